// Each level's entries, defined by the unit that builds the kernel on it;
// only the levels this build has are defined (see Method30EncodersFor).
#ifndef PAGECOLOR_COMPRESS_ENCODER_LEVELS_H
#define PAGECOLOR_COMPRESS_ENCODER_LEVELS_H

#include "compress/band_encoder.h"

namespace pagecolor {

extern const Method30Encoders kPortableEncoders;
extern const Method30Encoders kSse2Encoders;
extern const Method30Encoders kAvx2Encoders;

}  // namespace pagecolor

#endif

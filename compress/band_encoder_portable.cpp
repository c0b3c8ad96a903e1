// The kernel on the portable word scans: the only level of a build without
// SSE2, and the reference the tests hold the others to.
#include "compress/band_encoder_kernel.h"
#include "compress/encoder_levels.h"

namespace pagecolor {

extern const Method30Encoders kPortableEncoders =
    KernelEncoders<scans::PortableScans>(EncoderPath::kPortable);

}  // namespace pagecolor

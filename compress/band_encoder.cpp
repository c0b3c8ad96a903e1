// Placeholder until the encoder lands.
#include "compress/band_encoder.h"

namespace pagecolor {
int32_t encodeLineAligned(const uint8_t*, int32_t, int32_t, uint8_t*, int32_t, uint8_t*) { return 0; }
int32_t encodeContinuous(const uint8_t*, int32_t, int32_t, uint8_t*, int32_t, uint8_t*) { return 0; }
}  // namespace pagecolor

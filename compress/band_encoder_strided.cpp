// The strided entries, in a unit of their own (see band_encoder_kernel.h).
#include "compress/band_encoder.h"
#include "compress/band_encoder_kernel.h"

namespace pagecolor {

// Both entries hand their arguments unchanged to the shared Encode template and return its result
// as is; they differ only in the first template flag, false for line-aligned and true for
// continuous output.
int32_t encodeLineAlignedStrided(const uint8_t* band, ptrdiff_t rowStride, int32_t lineBytes,
                                 int32_t lineTotal, uint8_t* out, int32_t capacity,
                                 uint8_t* reference) {
  return Encode<false, true>(band, rowStride, lineBytes, lineTotal, out, capacity, reference);
}

int32_t encodeContinuousStrided(const uint8_t* band, ptrdiff_t rowStride, int32_t lineBytes,
                                int32_t lineTotal, uint8_t* out, int32_t capacity,
                                uint8_t* reference) {
  // The second flag stays true, as in the line-aligned entry, because rowStride comes from the
  // caller.
  return Encode<true, true>(band, rowStride, lineBytes, lineTotal, out, capacity, reference);
}

}  // namespace pagecolor

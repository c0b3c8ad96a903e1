// The plain entries: lines follow each other, rowStride == lineBytes.
#include "compress/band_encoder.h"

#include "compress/band_encoder_kernel.h"

namespace pagecolor {

int32_t encodeLineAligned(const uint8_t* band, int32_t lineBytes, int32_t lineTotal, uint8_t* out,
                          int32_t capacity, uint8_t* reference) {
  return Encode<false, false>(band, lineBytes, lineBytes, lineTotal, out, capacity, reference);
}

int32_t encodeContinuous(const uint8_t* band, int32_t lineBytes, int32_t lineTotal, uint8_t* out,
                         int32_t capacity, uint8_t* reference) {
  return Encode<true, false>(band, lineBytes, lineBytes, lineTotal, out, capacity, reference);
}

}  // namespace pagecolor

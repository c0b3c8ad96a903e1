// Placeholder until the decoder lands.
#include "compress/band_decoder.h"

namespace pagecolor {
Method30DecodeResult DecodeMethod30(Method30Variant, const uint8_t*, size_t, int32_t, int32_t, uint8_t*) {
  return {false, 0, "not built yet"};
}
}  // namespace pagecolor

// The kernel on 16-byte SSE2 scans, which every x86-64 build and the 32-bit
// Windows build target: the level of a CPU without AVX2.
#include "compress/simd.h"

#ifdef PAGECOLOR_HAVE_SSE2
#include "compress/band_encoder_kernel.h"
#include "compress/encoder_levels.h"

namespace pagecolor {

extern const Method30Encoders kSse2Encoders = KernelEncoders<scans::Sse2Scans>(EncoderPath::kSse2);

}  // namespace pagecolor
#endif

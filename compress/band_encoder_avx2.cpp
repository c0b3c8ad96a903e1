// The kernel on 32-byte AVX2 scans, the whole of it built for AVX2 (the
// scans inline only into code of their target); called only where the CPU
// has AVX2.
#include "compress/byte_scans.h"

#if PAGECOLOR_HAVE_WIDE_SCANS
#define PAGECOLOR_KERNEL_TARGET __attribute__((target("avx2")))
#include "compress/band_encoder_kernel.h"
#include "compress/encoder_levels.h"

namespace pagecolor {

extern const Method30Encoders kAvx2Encoders = KernelEncoders<scans::Avx2Scans>(EncoderPath::kAvx2);

}  // namespace pagecolor
#endif

// Chooses the level of the kernel: the widest the CPU has, once; the
// exported entries forward to it.
#include "compress/band_encoder.h"

#include <initializer_list>

#include "compress/byte_scans.h"
#include "compress/encoder_levels.h"
#include "compress/simd.h"

namespace pagecolor {

// Maps each path to a table of four encoder functions and sends the public encode calls through
// the widest one available. A path whose case is not compiled in falls to the default and gives
// null. AVX2 also needs a CPU test at run time, while SSE2 counts as present wherever it is built.
const Method30Encoders* Method30EncodersFor(EncoderPath path) {
  switch (path) {
    case EncoderPath::kPortable: return &kPortableEncoders;
#ifdef PAGECOLOR_HAVE_SSE2
    case EncoderPath::kSse2: return &kSse2Encoders;
#endif
#if PAGECOLOR_HAVE_WIDE_SCANS
    case EncoderPath::kAvx2: return CpuHasAvx2() ? &kAvx2Encoders : nullptr;
#endif
    default: return nullptr;
  }
}

const Method30Encoders& WidestMethod30Encoders() {
  // The static is initialised on the first call, safely across threads, so later calls skip the
  // CPU test.
  static const Method30Encoders& widest = []() -> const Method30Encoders& {
    // Widest first, since the first non-null table wins: without AVX2 on the CPU, kAvx2 gives null
    // and kSse2 is tried next.
    for (EncoderPath path : {EncoderPath::kAvx2, EncoderPath::kSse2})
      if (const Method30Encoders* encoders = Method30EncodersFor(path)) return *encoders;
    return kPortableEncoders;
  }();
  return widest;
}

const char* EncoderPathName(EncoderPath path) {
  switch (path) {
    case EncoderPath::kPortable: return "portable";
    case EncoderPath::kSse2: return "sse2";
    case EncoderPath::kAvx2: return "avx2";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

// reference needs lineBytes writable bytes even when lineTotal is 0: the kernel clears it before
// testing the other arguments.
int32_t encodeLineAligned(const uint8_t* band, int32_t lineBytes, int32_t lineTotal, uint8_t* out,
                          int32_t capacity, uint8_t* reference) {
  return WidestMethod30Encoders().lineAligned(band, lineBytes, lineTotal, out, capacity,
                                              reference);
}

// Shares its function type with the line-aligned entry, so the compiler would not catch a mix-up
// of the two.
int32_t encodeContinuous(const uint8_t* band, int32_t lineBytes, int32_t lineTotal, uint8_t* out,
                         int32_t capacity, uint8_t* reference) {
  return WidestMethod30Encoders().continuous(band, lineBytes, lineTotal, out, capacity, reference);
}

int32_t encodeLineAlignedStrided(const uint8_t* band, ptrdiff_t rowStride, int32_t lineBytes,
                                 int32_t lineTotal, uint8_t* out, int32_t capacity,
                                 uint8_t* reference) {
  return WidestMethod30Encoders().lineAlignedStrided(band, rowStride, lineBytes, lineTotal, out,
                                                     capacity, reference);
}

int32_t encodeContinuousStrided(const uint8_t* band, ptrdiff_t rowStride, int32_t lineBytes,
                                int32_t lineTotal, uint8_t* out, int32_t capacity,
                                uint8_t* reference) {
  return WidestMethod30Encoders().continuousStrided(band, rowStride, lineBytes, lineTotal, out,
                                                    capacity, reference);
}

}  // namespace pagecolor

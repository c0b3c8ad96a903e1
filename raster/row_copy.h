// Copies host rows into the driver's buffers. A plain memcpy can fall into a
// slow path for some host alignments (on one x86 C library, rep movsb ran
// three times slower when the destination sat 16 bytes past the source
// modulo the page size), so with SSE2 the copy stores aligned 16-byte blocks
// whatever the source alignment.
#ifndef PAGECOLOR_RASTER_ROW_COPY_H
#define PAGECOLOR_RASTER_ROW_COPY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compress/simd.h"

namespace pagecolor {

inline void CopyRow(uint8_t* dst, const uint8_t* src, size_t bytes) {
#if PAGECOLOR_HAVE_SSE2
  if (bytes >= 64) {
    // The first and last 16 bytes go unaligned; everything between aligned.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    size_t at = 16 - (reinterpret_cast<uintptr_t>(dst) & 15);
    for (; at + 64 <= bytes; at += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at + 32));
      const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at + 48));
      _mm_store_si128(reinterpret_cast<__m128i*>(dst + at), a);
      _mm_store_si128(reinterpret_cast<__m128i*>(dst + at + 16), b);
      _mm_store_si128(reinterpret_cast<__m128i*>(dst + at + 32), c);
      _mm_store_si128(reinterpret_cast<__m128i*>(dst + at + 48), e);
    }
    for (; at + 16 <= bytes; at += 16)
      _mm_store_si128(reinterpret_cast<__m128i*>(dst + at),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + bytes - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + bytes - 16)));
    return;
  }
#endif
  std::memcpy(dst, src, bytes);
}

}  // namespace pagecolor

#endif

// The row primitives of the held page: streamed and gathered copies of
// tile rows, white tests and fills, and the one-bit rows' shifted copies,
// on SSE2 where the build has it (and one AVX2 copy for the CPUs whose turn
// kernels take AVX2), else portable.
#ifndef PAGECOLOR_RASTER_HELD_ROWS_H
#define PAGECOLOR_RASTER_HELD_ROWS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compress/simd.h"
#include "raster/held_tiles.h"

namespace pagecolor {

// Host lines scattered together: a tile gets 16 rows of 64 bytes (1 KiB
// streamed in one go), or 16 rows of 8 bytes, per visit, and touches one
// page per visit. With streamed stores 16 lines measured fastest: 8 left the
// write-combining short of whole runs, 24 and 32 let the lines fall out of L2.
constexpr int32_t kGroupLines = 16;
constexpr int32_t kBitGroupLines = 16;


inline void PrefetchRows(const uint8_t* at, ptrdiff_t step, int32_t rows) {
#if defined(__GNUC__) || defined(__clang__)
  for (int32_t i = 0; i < rows; ++i, at += step) __builtin_prefetch(at);
#else
  (void)at, (void)step, (void)rows;
#endif
}

inline void PrefetchRowsForWrite(uint8_t* at, ptrdiff_t step, int32_t rows) {
#if defined(__GNUC__) || defined(__clang__)
  for (int32_t i = 0; i < rows; ++i, at += step) __builtin_prefetch(at, 1);
#else
  (void)at, (void)step, (void)rows;
#endif
}

// The held page is far larger than the caches and is read back only once the
// page is complete, so tile rows bypass the cache: a plain store would first
// read each line of the cache it fills, doubling the memory traffic.
#if PAGECOLOR_HAVE_SSE2
inline void StreamLine(uint8_t* dst, const uint8_t* src) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
  const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
  _mm_stream_si128(reinterpret_cast<__m128i*>(dst), a);
  _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), b);
  _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), c);
  _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 48), e);
}

// Streams the whole lines of the cache in a block; the partial lines at its
// ends go through the cache (a streamed store to a line that is cached
// flushes it, so no line may take both kinds).
inline void StreamBytes(uint8_t* dst, const uint8_t* src, size_t bytes) {
  const size_t head = std::min(bytes, (64 - (reinterpret_cast<uintptr_t>(dst) & 63)) & 63);
  std::memcpy(dst, src, head);
  size_t at = head;
  for (; at + 64 <= bytes; at += 64) StreamLine(dst + at, src + at);
  std::memcpy(dst + at, src + at, bytes - at);
}
#endif

// rows (at most kGroupLines) tile rows of 64 bytes, one after another at dst.
inline void StreamTileRows64(uint8_t* dst, const uint8_t* src, ptrdiff_t srcStep, int32_t rows) {
#if PAGECOLOR_HAVE_SSE2
  if ((reinterpret_cast<uintptr_t>(dst) & 63) == 0) {
    for (int32_t i = 0; i < rows; ++i, dst += 64, src += srcStep) StreamLine(dst, src);
    return;
  }
  // Tile rows that straddle lines of the cache (the heap's alignment and
  // the first tile's width decide): gather them in L1, stream them as one block.
  alignas(16) uint8_t gathered[kGroupLines * 64];
  for (int32_t i = 0; i < rows; ++i, src += srcStep) std::memcpy(gathered + 64 * i, src, 64);
  StreamBytes(dst, gathered, size_t(rows) * 64);
#else
  for (int32_t i = 0; i < rows; ++i, dst += 64, src += srcStep) std::memcpy(dst, src, 64);
#endif
}

// Zeros for the rows of a cell that was blank until now, streamed like the
// tile rows that follow them.
inline void ZeroTileRows(uint8_t* dst, size_t bytes, bool streamed) {
#if PAGECOLOR_HAVE_SSE2
  if (streamed) {
    const size_t head = std::min(bytes, (64 - (reinterpret_cast<uintptr_t>(dst) & 63)) & 63);
    std::memset(dst, 0, head);
    const __m128i zero = _mm_setzero_si128();
    size_t at = head;
    for (; at + 64 <= bytes; at += 64) {
      for (size_t k = 0; k < 64; k += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + at + k), zero);
    }
    std::memset(dst + at, 0, bytes - at);
    return;
  }
#endif
  (void)streamed;
  std::memset(dst, 0, bytes);
}

// Whether rows of width bytes are all white; stops at the first row with
// ink, so a dense page pays about one row per cell.
inline bool RowsAreBlank(const uint8_t* src, ptrdiff_t srcStep, size_t width, int32_t rows) {
#if PAGECOLOR_HAVE_SSE2
  if (width >= 16) {
    // The last 16 bytes, then whole pieces from the front; they may overlap.
    const __m128i zero = _mm_setzero_si128();
    for (int32_t i = 0; i < rows; ++i, src += srcStep) {
      __m128i ink = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + width - 16));
      for (size_t k = 0; k + 16 < width; k += 16)
        ink = _mm_or_si128(ink, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(ink, zero)) != 0xFFFF) return false;
    }
    return true;
  }
#endif
  for (int32_t i = 0; i < rows; ++i, src += srcStep) {
    uint64_t ink = 0;
    size_t k = 0;
    for (; k + 8 <= width; k += 8) {
      uint64_t word;
      std::memcpy(&word, src + k, 8);
      ink |= word;
    }
    for (; k < width; ++k) ink |= src[k];
    if (ink) return false;
  }
  return true;
}

// bytes of white in each of rows turned lines, step apart. Runs are as
// short as one cell, too short for a call of memset per line; whole lines
// (a strip white from end to end) are one block.
inline void FillWhite(uint8_t* at, size_t step, size_t bytes, int32_t rows) {
  if (bytes == step) {
    std::memset(at, 0, bytes * size_t(rows));
    return;
  }
#if PAGECOLOR_HAVE_SSE2
  if (bytes >= 16) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t r = 0; r < rows; ++r, at += step) {
      for (size_t k = 0; k + 16 < bytes; k += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + k), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + bytes - 16), zero);
    }
    return;
  }
#endif
  const uint64_t zero = 0;
  if (bytes >= 8) {
    for (int32_t r = 0; r < rows; ++r, at += step) {
      for (size_t k = 0; k + 8 < bytes; k += 8) std::memcpy(at + k, &zero, 8);
      std::memcpy(at + bytes - 8, &zero, 8);
    }
    return;
  }
  for (int32_t r = 0; r < rows; ++r, at += step)
    for (size_t k = 0; k < bytes; ++k) at[k] = 0;
}

// Makes the streamed stores visible before the held page is read.
inline void EndStreaming() {
#if PAGECOLOR_HAVE_SSE2
  _mm_sfence();
#endif
}

inline void CopyTileRows(uint8_t* dst, size_t width, const uint8_t* src, ptrdiff_t srcStep,
                         int32_t rows) {
  for (int32_t i = 0; i < rows; ++i, dst += width, src += srcStep) std::memcpy(dst, src, width);
}

// Two one-bit tiles side by side, two lines at a time: one 16-byte load per
// line serves both tiles, and each tile takes both lines' rows in one store.
inline void CopyTilePairRows(uint8_t* left, uint8_t* right, const uint8_t* src,
                             ptrdiff_t srcStep, int32_t rows) {
  int32_t i = 0;
#if PAGECOLOR_HAVE_SSE2
  for (; i + 2 <= rows; i += 2, src += 2 * srcStep, left += 16, right += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + srcStep));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(left), _mm_unpacklo_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(right), _mm_unpackhi_epi64(a, b));
  }
#endif
  for (; i < rows; ++i, src += srcStep, left += kBitTileBytes, right += kBitTileBytes) {
    std::memcpy(left, src, kBitTileBytes);
    std::memcpy(right, src + kBitTileBytes, kBitTileBytes);
  }
}

// Pixels p..p+63 of a one-bit row, the first in the top bit; p + 64 <= W.
inline uint64_t LoadBits64(const uint8_t* row, int32_t p) {
  const uint8_t* b = row + (p >> 3);
  uint64_t v = 0;
  for (int32_t k = 0; k < 8; ++k) v = (v << 8) | b[k];
  const int s = p & 7;
  return s ? (v << s) | (b[8] >> (8 - s)) : v;
}

// The same for count (at most 64) pixels, reading none past them; the bits
// past count are 0.
inline uint64_t LoadBitsUpTo(const uint8_t* row, int32_t p, int32_t count) {
  if (count == 0) return 0;
  const uint8_t* b = row + (p >> 3);
  const int s = p & 7;
  const int32_t n = (s + count + 7) >> 3;
  uint64_t v = 0;
  for (int32_t k = 0; k < 8; ++k) v = (v << 8) | (k < n ? b[k] : 0);
  if (s) v = (v << s) | (n > 8 ? b[8] >> (8 - s) : 0);
  return count == 64 ? v : v & ~(~uint64_t(0) >> count);
}

inline void StoreBits(uint8_t* to, uint64_t v, int32_t bytes) {
  for (int32_t k = 0; k < bytes; ++k) to[k] = uint8_t(v >> (56 - 8 * k));
}

// CopyTilePairRows for rows that start s (1..7) pixels into a byte: each
// byte joins two of the line, and 17 bytes of each line are read.
inline void CopyShiftedTilePairRows(uint8_t* left, uint8_t* right, const uint8_t* src,
                                    ptrdiff_t srcStep, int32_t rows, int s) {
  int32_t i = 0;
#if PAGECOLOR_HAVE_SSE2
  const __m128i up = _mm_cvtsi32_si128(s), down = _mm_cvtsi32_si128(8 - s);
  const __m128i high = _mm_set1_epi8(char(0xFF << s)), low = _mm_set1_epi8(char(0xFF >> (8 - s)));
  const auto join = [&](const uint8_t* at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    return _mm_or_si128(_mm_and_si128(_mm_sll_epi16(a, up), high),
                        _mm_and_si128(_mm_srl_epi16(b, down), low));
  };
  for (; i + 2 <= rows; i += 2, src += 2 * srcStep, left += 16, right += 16) {
    const __m128i a = join(src), b = join(src + srcStep);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(left), _mm_unpacklo_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(right), _mm_unpackhi_epi64(a, b));
  }
#endif
  for (; i < rows; ++i, src += srcStep, left += kBitTileBytes, right += kBitTileBytes) {
    StoreBits(left, LoadBits64(src, s), kBitTileBytes);
    StoreBits(right, LoadBits64(src, s + 64), kBitTileBytes);
  }
}

#if PAGECOLOR_HAVE_X86_TARGETS
// 32 bytes from at, each byte joined with the next one's top bits.
__attribute__((target("avx2"), always_inline)) inline __m256i JoinBytes(const uint8_t* at,
                                                                        __m128i up, __m128i down,
                                                                        __m256i high,
                                                                        __m256i low) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  return _mm256_or_si256(_mm256_and_si256(_mm256_sll_epi16(a, up), high),
                         _mm256_and_si256(_mm256_srl_epi16(b, down), low));
}

// Four tiles side by side, two lines at a time, for the CPUs whose turn
// kernels take AVX2: one join per 32 bytes of a line.
__attribute__((target("avx2"))) inline void CopyShiftedTileQuadRows(
    uint8_t* tile, size_t tileBytes, const uint8_t* src, ptrdiff_t srcStep, int32_t rows, int s) {
  const __m128i up = _mm_cvtsi32_si128(s), down = _mm_cvtsi32_si128(8 - s);
  const __m256i high = _mm256_set1_epi8(char(0xFF << s));
  const __m256i low = _mm256_set1_epi8(char(0xFF >> (8 - s)));
  uint8_t* t0 = tile;
  int32_t i = 0;
  // Four lines: a 4 x 4 transpose of 64-bit lanes gives each tile 32 bytes
  // in one store.
  for (; i + 4 <= rows; i += 4, src += 4 * srcStep, t0 += 32) {
    const __m256i a = JoinBytes(src, up, down, high, low);
    const __m256i b = JoinBytes(src + srcStep, up, down, high, low);
    const __m256i c = JoinBytes(src + 2 * srcStep, up, down, high, low);
    const __m256i d = JoinBytes(src + 3 * srcStep, up, down, high, low);
    const __m256i ab0 = _mm256_unpacklo_epi64(a, b), ab1 = _mm256_unpackhi_epi64(a, b);
    const __m256i cd0 = _mm256_unpacklo_epi64(c, d), cd1 = _mm256_unpackhi_epi64(c, d);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t0), _mm256_permute2x128_si256(ab0, cd0, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t0 + tileBytes),
                        _mm256_permute2x128_si256(ab1, cd1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t0 + 2 * tileBytes),
                        _mm256_permute2x128_si256(ab0, cd0, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t0 + 3 * tileBytes),
                        _mm256_permute2x128_si256(ab1, cd1, 0x31));
  }
  for (; i + 2 <= rows; i += 2, src += 2 * srcStep, t0 += 16) {
    const __m256i a = JoinBytes(src, up, down, high, low);
    const __m256i b = JoinBytes(src + srcStep, up, down, high, low);
    // Lane halves: tiles 0 and 2 of both lines, then tiles 1 and 3.
    const __m256i even = _mm256_unpacklo_epi64(a, b), odd = _mm256_unpackhi_epi64(a, b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t0), _mm256_castsi256_si128(even));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t0 + tileBytes), _mm256_castsi256_si128(odd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t0 + 2 * tileBytes),
                     _mm256_extracti128_si256(even, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t0 + 3 * tileBytes),
                     _mm256_extracti128_si256(odd, 1));
  }
  if (i < rows) {
    CopyShiftedTilePairRows(t0, t0 + tileBytes, src, srcStep, 1, s);
    CopyShiftedTilePairRows(t0 + 2 * tileBytes, t0 + 3 * tileBytes, src + 16, srcStep, 1, s);
  }
}
#endif

}  // namespace pagecolor

#endif

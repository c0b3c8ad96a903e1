// Host rows are scattered into the tiles a few lines at a time: each tile
// then gets a run of whole rows in one place, and each host line is read
// front to back once.
#include "raster/held_page.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "raster/held_page_testing.h"
#include "raster/row_copy.h"
#include "raster/turn_kernels.h"
#include "raster/turn_kernels_testing.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define PAGECOLOR_HOLD_AVX2 1
#include <immintrin.h>
#endif

namespace pagecolor {
namespace {

// Host lines scattered together: a tile gets 16 rows of 64 bytes (1 KiB
// streamed in one go), or 16 rows of 8 bytes, per visit, and touches one
// page per visit. With streamed stores 16 lines measured fastest: 8 left the
// write-combining short of whole runs, 24 and 32 let the lines fall out of L2.
constexpr int32_t kGroupLines = 16;
constexpr int32_t kBitGroupLines = 16;

constexpr int32_t kStripLines = 64;
constexpr int32_t kBitTileBytes = 8;

// Reading a group's lines tile by tile interleaves more streams than the
// hardware prefetchers follow, so the bytes a few tiles ahead are asked for:
// about 6 visits ahead for 8-bit tiles, 16 for one-bit ones.
constexpr int32_t kPrefetchBytes = 384;
constexpr int32_t kBitPrefetchBytes = 128;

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
#if PAGECOLOR_ROW_COPY_SSE2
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
#if PAGECOLOR_ROW_COPY_SSE2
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
#if PAGECOLOR_ROW_COPY_SSE2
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
#if PAGECOLOR_ROW_COPY_SSE2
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
#if PAGECOLOR_ROW_COPY_SSE2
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
#if PAGECOLOR_ROW_COPY_SSE2
  _mm_sfence();
#endif
}

inline void CopyTileRows(uint8_t* dst, size_t width, const uint8_t* src, ptrdiff_t srcStep,
                         int32_t rows) {
  for (int32_t i = 0; i < rows; ++i, dst += width, src += srcStep) std::memcpy(dst, src, width);
}

// Two one-bit tiles side by side, two lines at a time: one 16-byte load per
// line serves both tiles, and each tile takes both lines' rows in one store.
void CopyTilePairRows(uint8_t* left, uint8_t* right, const uint8_t* src, ptrdiff_t srcStep,
                      int32_t rows) {
  int32_t i = 0;
#if PAGECOLOR_ROW_COPY_SSE2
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
void CopyShiftedTilePairRows(uint8_t* left, uint8_t* right, const uint8_t* src,
                             ptrdiff_t srcStep, int32_t rows, int s) {
  int32_t i = 0;
#if PAGECOLOR_ROW_COPY_SSE2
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

#if PAGECOLOR_HOLD_AVX2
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
__attribute__((target("avx2"))) void CopyShiftedTileQuadRows(uint8_t* tile, size_t tileBytes,
                                                             const uint8_t* src,
                                                             ptrdiff_t srcStep, int32_t rows,
                                                             int s) {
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

// Follows the turn kernels' path, so tests that pin one pin both; that path
// is AVX2 only where the CPU has it.
bool HoldWithAvx2() { return ActiveTurnKernelPath() == TurnKernelPath::kAvx2; }
#else
bool HoldWithAvx2() { return false; }
#endif

// Rows of one group of one-bit lines into the tiles of one plane, each row
// turned by phase pixels (see held_page.h): the tiles whose pixels all lie
// right of the phase are shifted copies; the pixels past the last of them
// and then those left of the phase fill the last one or two tiles.
// admit(t, n, from, bytes) tells whether tiles t..t+n-1, fed by bytes bytes
// of each row from from on, take the rows.
template <class Admit>
void CopyBitTiles(uint8_t* plane, size_t h, int32_t l, int32_t w, int32_t phase, size_t line,
                  const uint8_t* src, ptrdiff_t srcStep, int32_t rows, Admit admit) {
  const int32_t whole = (w - phase) / 64;
  const int32_t first = phase >> 3;
  const int shift = phase & 7;
  const bool quads = shift != 0 && HoldWithAvx2();
  int32_t t = 0;
  for (int32_t step = 2; t + 2 <= whole; t += step) {
    step = quads && t + 4 <= whole ? 4 : 2;
    const int32_t c0 = 8 * t;
    // One line of the cache serves eight tiles.
    if (c0 % 64 == 0 && first + c0 + kBitPrefetchBytes < l)
      PrefetchRows(src + first + c0 + kBitPrefetchBytes, srcStep, rows);
    uint8_t* const left = plane + h * size_t(c0) + line * kBitTileBytes;
    uint8_t* const right = left + h * kBitTileBytes;
    // The tiles' rows for the next group, two lines of the cache each.
    if (line + size_t(rows) + 16 <= h) {
      for (int32_t k = 0; k < step; ++k)
        PrefetchRowsForWrite(left + h * kBitTileBytes * k + rows * kBitTileBytes, 64, 2);
    }
    if (!admit(t, step, src + first + c0, size_t(8 * step + (shift ? 1 : 0)))) continue;
#if PAGECOLOR_HOLD_AVX2
    if (step == 4) {
      CopyShiftedTileQuadRows(left, h * kBitTileBytes, src + first + c0, srcStep, rows, shift);
      continue;
    }
#endif
    if (shift == 0) {
      CopyTilePairRows(left, right, src + first + c0, srcStep, rows);
    } else {
      CopyShiftedTilePairRows(left, right, src + first + c0, srcStep, rows, shift);
    }
  }
  for (; t < whole; ++t) {
    if (!admit(t, 1, src + first + 8 * t, size_t(8 + (shift ? 1 : 0)))) continue;
    uint8_t* to = plane + h * size_t(8 * t) + line * kBitTileBytes;
    const uint8_t* from = src;
    for (int32_t i = 0; i < rows; ++i, to += kBitTileBytes, from += srcStep)
      StoreBits(to, LoadBits64(from, phase + 64 * t), kBitTileBytes);
  }
  const int32_t rest = l - 8 * whole;  // bytes of the held row left, at most 16
  if (rest == 0) return;
  const int32_t right = w - phase - 64 * whole;  // pixels past the whole tiles, < 64
  const int32_t width0 = std::min(rest, kBitTileBytes), width1 = rest - width0;
  uint8_t* to0 = plane + h * size_t(8 * whole) + line * size_t(width0);
  uint8_t* to1 = plane + h * size_t(8 * whole + 8) + line * size_t(width1);
  for (int32_t i = 0; i < rows; ++i, src += srcStep, to0 += width0, to1 += width1) {
    uint64_t tail, head;
    if (l >= 16) {
      // The pixels past the whole tiles lie in the row's last 16 bytes,
      // from bit q of them on (58 <= q <= 128 - right).
      const int32_t q = phase + 64 * whole - 8 * (l - 16);
      const uint64_t w0 = LoadBits64(src + l - 16, 0), w1 = LoadBits64(src + l - 8, 0);
      tail = q >= 64 ? w1 << (q - 64) : (w0 << q) | (w1 >> (64 - q));
      tail &= right == 0 ? 0 : ~uint64_t(0) << (64 - right);
      head = LoadBits64(src, 0) & (phase == 0 ? 0 : ~uint64_t(0) << (64 - phase));
    } else {
      tail = LoadBitsUpTo(src, phase + 64 * whole, right);
      head = LoadBitsUpTo(src, 0, phase);
    }
    const uint64_t v0 = tail | (head >> right), v1 = right == 0 ? 0 : head << (64 - right);
    if (line + size_t(i) + 8 < h) {
      // Whole words: what spills into the next rows of the tile is written
      // again with those rows.
      StoreBits(to0, v0, kBitTileBytes);
      if (width1 > 0) StoreBits(to1, v1, kBitTileBytes);
    } else {
      StoreBits(to0, v0, width0);
      StoreBits(to1, v1, width1);
    }
  }
}

uint8_t* PlaneOf(const PageDriverState& d, int32_t p) {
  return d.pageBuffer + size_t(p) * size_t(d.pageLines) * size_t(d.heldLineBytes);
}

// One-bit rows are held turned so that the strips' edges fall on the tile
// grid: clockwise the strips start at pixel 64 - bandTopOffset + 64k,
// counter-clockwise they end at pixel W - (64 - bandTopOffset) - 64k.
int32_t BitPhase(const PageDriverState& d) {
  const int32_t w = d.rotatedLines;
  const int32_t first = kStripLines - d.bandTopOffset;
  const int32_t phase = d.turnClockwise ? first % 64 : ((w - first) % 64 + 64) % 64;
  return phase % w;
}

std::atomic<int32_t> blankCellLimit{kBlankCellCount};

int32_t TileCount(const PageDriverState& d, const HeldTiles& tiles) {
  const int32_t l = d.heldLineBytes;
  return l <= tiles.firstBytes ? 1 : 1 + (l - tiles.firstBytes + tiles.bytes - 1) / tiles.bytes;
}

int32_t TileAt(const HeldTiles& tiles, int32_t c0) {
  return c0 < tiles.firstBytes ? 0 : 1 + (c0 - tiles.firstBytes) / tiles.bytes;
}

// Cells in the order the intake meets them: a run of lines, a plane, then
// its tiles side by side, so that a visit finds all of a plane's cells in a
// word or two. The turn reads one bit per cell, and the stride costs it
// nothing.
size_t CellIndex(const PageDriverState& d, int32_t p, int32_t tile, int32_t cell) {
  return (size_t(cell) * size_t(d.planes) + size_t(p)) * size_t(d.cellTiles) + size_t(tile);
}

bool CellIsBlank(const PageDriverState& d, size_t cell) {
  return (d.blankCells[cell >> 6] >> (cell & 63)) & 1;
}

// Whether any of cells first..first+count-1 is blank.
bool AnyCellBlank(const PageDriverState& d, size_t first, size_t count) {
  const size_t end = first + count;
  for (size_t word = first >> 6; word <= (end - 1) >> 6; ++word) {
    uint64_t bits = d.blankCells[word];
    if (word == first >> 6) bits &= ~uint64_t(0) << (first & 63);
    if (word == (end - 1) >> 6 && (end & 63)) bits &= (uint64_t(1) << (end & 63)) - 1;
    if (bits) return true;
  }
  return false;
}

void MarkCellInked(PageDriverState& d, size_t cell) {
  d.blankCells[cell >> 6] &= ~(uint64_t(1) << (cell & 63));
}

void MarkCellsInked(PageDriverState& d, size_t first, size_t count) {
  for (size_t cell = first; cell < first + count; ++cell) MarkCellInked(d, cell);
}

// The cell of held line y, and the lines it starts and ends at.
int32_t CellOf(const PageDriverState& d, int32_t y) {
  return int32_t((int64_t(y) + d.cellOffset) / d.cellLines);
}

int32_t CellTop(const PageDriverState& d, int32_t y) {
  return int32_t(std::max<int64_t>(0, int64_t(CellOf(d, y)) * d.cellLines - d.cellOffset));
}

int32_t CellEnd(const PageDriverState& d, int32_t y) {
  return int32_t(
      std::min<int64_t>(d.pageLines, (int64_t(CellOf(d, y)) + 1) * d.cellLines - d.cellOffset));
}

// One-bit tiles whose rows are all shifted copies of the line; the last one
// or two also take the pixels left of the phase.
int32_t WholeBitTiles(const PageDriverState& d) { return (d.rotatedLines - BitPhase(d)) / 64; }

// A new page: every cell blank. Cells are runs of u k lines of one tile, the
// smallest k that lets the map cover the page. 8-bit cells take whole
// visits (u = 16): running text leaves white between its lines that cells of
// 64 lines miss. One-bit cells take whole blocks of the turn (u = 64), which
// costs a shorter run as much as a whole block, and are counted from the
// last line when turning clockwise, so that each run of cells turns into
// whole bytes of the turned lines; their last tiles, which take the pixels
// left of the phase, are held whole.
void MapBlankCells(PageDriverState& d) {
  d.cellLines = 0;
  const int64_t limit = std::min(blankCellLimit.load(std::memory_order_relaxed), kBlankCellCount);
  const int32_t tiles = TileCount(d, HeldTilesOf(d));
  const int64_t columns = int64_t(d.planes) * tiles;
  if (d.pageLines < 1 || columns > limit) return;
  const int64_t h = d.pageLines;
  const int64_t unit = d.oneBit ? kStripLines : kGroupLines;
  const int64_t blocks = (h + unit - 1) / unit;
  const int64_t cellsPerTile = limit / columns;
  for (int64_t k = (blocks + cellsPerTile - 1) / cellsPerTile;; ++k) {
    // One cell per tile takes the whole height, which u k may pass.
    d.cellLines = k >= blocks ? d.pageLines : int32_t(unit * k);
    d.cellOffset =
        d.oneBit && d.turnClockwise ? (d.cellLines - d.pageLines % d.cellLines) % d.cellLines : 0;
    d.cellsPerTile = int32_t((h + d.cellOffset + d.cellLines - 1) / d.cellLines);
    if (d.cellsPerTile <= cellsPerTile) break;
  }
  d.cellTiles = tiles;
  const size_t cells = size_t(columns) * size_t(d.cellsPerTile);
  std::fill(d.blankCells, d.blankCells + cells / 64, ~uint64_t(0));
  if (cells % 64) d.blankCells[cells / 64] = (uint64_t(1) << (cells % 64)) - 1;
  if (!d.oneBit) return;
  for (int32_t p = 0; p < d.planes; ++p)
    for (int32_t t = WholeBitTiles(d); t < tiles; ++t)
      for (int32_t c = 0; c < d.cellsPerTile; ++c) MarkCellInked(d, CellIndex(d, p, t, c));
}

// Whether one-bit tiles t0..t0+n-1 of plane p take this visit's rows: not
// while all their cells are blank and the bytes that feed them are white.
// The tiles are stored together, so the blank ones among them take ink
// together.
// row is the plane's first cell of the visit's lines.
inline bool AdmitBitTiles(PageDriverState& d, int32_t p, size_t row, int32_t top, int32_t line,
                   int32_t rows, int32_t t0, int32_t n, const uint8_t* from, size_t bytes) {
  int32_t blank = 0;
  for (int32_t t = t0; t < t0 + n; ++t) blank += CellIsBlank(d, row + size_t(t));
  if (blank == 0) return true;
  if (blank == n && RowsAreBlank(from, d.hostLineBytes, bytes, rows)) return false;
  uint8_t* const plane = PlaneOf(d, p);
  for (int32_t t = t0; t < t0 + n; ++t) {
    const size_t cellIndex = row + size_t(t);
    if (!CellIsBlank(d, cellIndex)) continue;
    if (line > top)
      std::memset(plane + size_t(d.pageLines) * size_t(8 * t) + size_t(top) * kBitTileBytes, 0,
                  size_t(line - top) * kBitTileBytes);
    MarkCellInked(d, cellIndex);
  }
  return true;
}

// Calls run(y0, y1, blank) for each run [y0, y1) of blank or of inked cells
// down a tile, whose first cell is first.
template <class Run>
void ForEachCellRun(const PageDriverState& d, size_t first, Run run) {
  const int64_t h = d.pageLines, cellLines = d.cellLines, offset = d.cellOffset;
  const int32_t cells = d.cellsPerTile;
  const size_t step = size_t(d.planes) * size_t(d.cellTiles);
  for (int32_t c0 = 0, c1; c0 < cells; c0 = c1) {
    const bool blank = CellIsBlank(d, first + step * size_t(c0));
    for (c1 = c0 + 1; c1 < cells && CellIsBlank(d, first + step * size_t(c1)) == blank;) ++c1;
    run(int32_t(std::max<int64_t>(0, c0 * cellLines - offset)),
        int32_t(std::min<int64_t>(h, c1 * cellLines - offset)), blank);
  }
}

// The held one-bit tile that holds turned lines [s, e) whole, or -1 (the
// strips that reach into the last tiles).
int32_t StripTile(const PageDriverState& d, int32_t s, int32_t e) {
  const int32_t w = d.rotatedLines, phase = BitPhase(d);
  const int32_t x0 = d.turnClockwise ? s : w - e;
  const int32_t held = ((x0 - phase) % w + w) % w;
  if (held % 64 + (e - s) > 64 || held + (e - s) > 64 * WholeBitTiles(d)) return -1;
  return held / 64;
}

// Null lines: stored only where a cell already holds ink.
void HoldBlankLines(PageDriverState& d, int32_t count) {
  const HeldTiles tiles = HeldTilesOf(d);
  const int32_t l = d.heldLineBytes;
  const size_t h = size_t(d.pageLines);
  for (int32_t g = 0, rows; g < count; g += rows) {
    const int32_t line = d.lineCount + g;
    rows = d.cellLines ? std::min(count - g, CellEnd(d, line) - line) : count - g;
    const int32_t cell = d.cellLines ? CellOf(d, line) : 0;
    for (int32_t p = 0; p < d.planes; ++p) {
      uint8_t* const plane = PlaneOf(d, p);
      for (int32_t c0 = 0, t = 0, w = std::min(tiles.firstBytes, l); c0 < l;
           c0 += w, ++t, w = std::min(tiles.bytes, l - c0)) {
        if (d.cellLines && CellIsBlank(d, CellIndex(d, p, t, cell))) continue;
        std::memset(plane + h * size_t(c0) + size_t(line) * size_t(w), 0,
                    size_t(rows) * size_t(w));
      }
    }
  }
}

}  // namespace

void SetBlankCellLimitForTesting(int32_t cells) {
  blankCellLimit.store(cells > 0 ? std::min(cells, kBlankCellCount) : kBlankCellCount,
                       std::memory_order_relaxed);
}

HeldTiles HeldTilesOf(const PageDriverState& d) {
  if (d.oneBit) return {kBitTileBytes, kBitTileBytes};
  const int32_t first = kStripLines - d.bandTopOffset;
  const int32_t l = d.heldLineBytes;
  if (d.turnClockwise || l <= first) return {first, kStripLines};
  // Counter-clockwise the strips run from the right edge: the leftmost tile
  // is the last strip.
  return {(l - first - 1) % kStripLines + 1, kStripLines};
}

void HoldLines(PageDriverState& d, const uint8_t* lines, int32_t count) {
  if (d.lineCount == 0) MapBlankCells(d);
  if (!lines) return HoldBlankLines(d, count);
  const HeldTiles tiles = HeldTilesOf(d);
  const int32_t l = d.heldLineBytes;
  const size_t h = size_t(d.pageLines);
  const int32_t group = d.oneBit ? kBitGroupLines : kGroupLines;
  const int32_t phase = d.oneBit ? BitPhase(d) : 0;
  // The cell of the visit's lines; visits end at the cells' edges.
  int32_t cell = 0, top = 0, cellEnd = d.pageLines;
  if (d.cellLines) {
    cell = CellOf(d, d.lineCount);
    top = CellTop(d, d.lineCount);
    cellEnd = CellEnd(d, d.lineCount);
  }
  for (int32_t g = 0, rows; g < count; g += rows) {
    const int32_t line = d.lineCount + g;
    if (line == cellEnd) {
      ++cell;
      top = cellEnd;
      cellEnd = int32_t(std::min<int64_t>(d.pageLines, int64_t(cellEnd) + d.cellLines));
    }
    rows = std::min({group, count - g, cellEnd - line});
    for (int32_t p = 0; p < d.planes; ++p) {
      uint8_t* const plane = PlaneOf(d, p);
      const uint8_t* const src =
          lines + size_t(g) * size_t(d.hostLineBytes) + size_t(p) * size_t(d.srcStride);
      // Inked pages find all of a plane's cells inked and test nothing: a
      // run of lines inked in every tile of the plane (photographs, charts;
      // text leaves its margins white) foretells another, which is stored
      // from its first line on without a test.
      const size_t tileCount = d.cellLines ? size_t(d.cellTiles) : 0;
      const size_t row = d.cellLines ? CellIndex(d, p, 0, cell) : 0;
      bool someBlank = d.cellLines && AnyCellBlank(d, row, tileCount);
      if (someBlank && line == top && cell > 0 &&
          !AnyCellBlank(d, CellIndex(d, p, 0, cell - 1), tileCount)) {
        MarkCellsInked(d, row, tileCount);
        someBlank = false;
      }
      if (d.oneBit) {
        CopyBitTiles(plane, h, l, d.rotatedLines, phase, size_t(line), src, d.hostLineBytes, rows,
                     [&](int32_t t0, int32_t n, const uint8_t* from, size_t bytes) {
                       return !someBlank ||
                              AdmitBitTiles(d, p, row, top, line, rows, t0, n, from, bytes);
                     });
        continue;
      }
      for (int32_t c0 = 0, t = 0, w = std::min(tiles.firstBytes, l); c0 < l;
           c0 += w, ++t, w = std::min(tiles.bytes, l - c0)) {
        uint8_t* const dst = plane + h * size_t(c0) + size_t(line) * size_t(w);
        const bool whole = w == kStripLines;
        if (whole && c0 + kPrefetchBytes < l)
          PrefetchRows(src + c0 + kPrefetchBytes, d.hostLineBytes, rows);
        if (someBlank && CellIsBlank(d, row + size_t(t))) {
          if (RowsAreBlank(src + c0, d.hostLineBytes, size_t(w), rows)) continue;
          // The first ink: the cell's rows held so far were white.
          if (line > top)
            ZeroTileRows(plane + h * size_t(c0) + size_t(top) * size_t(w),
                         size_t(line - top) * size_t(w), whole);
          MarkCellInked(d, row + size_t(t));
        }
        if (whole) {
          StreamTileRows64(dst, src + c0, d.hostLineBytes, rows);
        } else {
          CopyTileRows(dst, size_t(w), src + c0, d.hostLineBytes, rows);
        }
      }
    }
  }
  EndStreaming();
}

void TurnHeldStrip(PageDriverState& d) {
  const int32_t h = d.pageLines, l = d.heldLineBytes;
  const int32_t s = d.bandStart, e = d.bandEnd;
  const int32_t w = e - s;
  for (int32_t p = 0; p < d.planes; ++p) {
    const uint8_t* const plane = PlaneOf(d, p);
    uint8_t* const band = d.planeBand[p];
    // Runs of blank or inked cells down the strip's tile; a run of held
    // lines [y0, y1) is [h - y1, h - y0) of each turned line clockwise,
    // [y0, y1) counter-clockwise (in pixels for one-bit pages, which the
    // cells' grid keeps on whole bytes).
    int32_t tile = -1;
    if (d.cellLines)
      tile = d.oneBit ? StripTile(d, s, e) : TileAt(HeldTilesOf(d), d.turnClockwise ? s : l - e);
    if (d.oneBit) {
      const auto turn = d.turnClockwise ? TurnBitTilesClockwise : TurnBitTilesCounterClockwise;
      const int32_t rowBytes = d.rotatedLineBytes, phase = BitPhase(d);
      if (tile < 0) {
        turn(plane, h, d.rotatedLines, phase, s, e, band, 0, h, rowBytes);
        continue;
      }
      ForEachCellRun(d, CellIndex(d, p, tile, 0), [&](int32_t y0, int32_t y1, bool blank) {
        uint8_t* const at = band + (d.turnClockwise ? h - y1 : y0) / 8;
        if (!blank) {
          turn(plane, h, d.rotatedLines, phase, s, e, at, y0, y1, rowBytes);
        } else {
          FillWhite(at, size_t(rowBytes), size_t(y1 - y0 + 7) / 8, w);
        }
      });
      continue;
    }
    // The strip's tile is a page of its own, w bytes wide.
    const int32_t c0 = d.turnClockwise ? s : l - e;
    const uint8_t* const held = plane + size_t(h) * size_t(c0);
    const auto turn = d.turnClockwise ? TurnBytesClockwise : TurnBytesCounterClockwise;
    if (tile < 0) {
      turn(held, w, h, w, 0, w, band, h);
      continue;
    }
    ForEachCellRun(d, CellIndex(d, p, tile, 0), [&](int32_t y0, int32_t y1, bool blank) {
      const int32_t at = d.turnClockwise ? h - y1 : y0;
      if (!blank) {
        turn(held + size_t(y0) * size_t(w), w, y1 - y0, w, 0, w, band + at, h);
      } else {
        FillWhite(band + at, h, size_t(y1 - y0), w);
      }
    });
  }
}

}  // namespace pagecolor

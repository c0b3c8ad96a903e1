// Quarter turns of a held page, one strip of turned lines per call.
//
// Both directions are one transpose, dst[j * dstStep + i] = src[i * srcStep + j],
// with i over the source lines and j over the strip's columns; the direction
// only picks the starting points and the signs of the two steps. A strip reads
// a narrow band of every source line, so the vector paths walk the lines in
// blocks, transpose whole tiles in registers and prefetch the lines a few
// blocks ahead: with 4 KiB pages each line of a wide page lies on a page of its
// own, and the hardware prefetchers do not cross pages.
//
// One-bit planes are turned pixel by pixel. On the SSE2 path a byte transpose
// first gathers one byte column of 16 lines into a vector; each movemask then
// yields one pixel column of those lines, 16 bits of one turned line. Runs
// that are one whole tile, as the driver's strips are, go 64 lines at a time
// with shifts and masks instead (see GatherTurned64), and so does the AVX2
// path for all column tiles of 8 bytes (see TurnBitBlock64). A run of 64
// pixel columns reads one tile when it lies on the tile grid, else two.
#include "raster/turn_kernels.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "compress/simd.h"

#if PAGECOLOR_HAVE_X86_TARGETS
#define PAGECOLOR_SSE2 __attribute__((target("sse2")))
#define PAGECOLOR_AVX2 __attribute__((target("avx2")))
#define PAGECOLOR_GFNI __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi,gfni")))
#define PAGECOLOR_INLINE inline __attribute__((always_inline))
#endif

namespace pagecolor {
namespace {

#if PAGECOLOR_HAVE_X86_TARGETS
// Keeps a pointer walk a walk: left alone, the compiler turns an unrolled walk
// into one precomputed offset per step and spills most of them.
template <class T>
PAGECOLOR_INLINE void Step(T*& p, ptrdiff_t step) {
  p += step;
  __asm__("" : "+r"(p));
}
#endif

// Longest run of turned lines handed to one byte kernel call, 256 bytes of
// each source line. The driver's strips are shorter; longer runs are split so
// the lines of a block stay in L1.
constexpr int32_t kByteChunkColumns = 256;

// How far ahead of the block being turned the source lines are prefetched.
constexpr int32_t kPrefetchLines = 32;

using BytesKernel = void (*)(const uint8_t* src, ptrdiff_t srcStep, int32_t rows, int32_t cols,
                             uint8_t* dst, ptrdiff_t dstStep);

// Two neighbouring column tiles of a one-bit plane, 8 bytes (64 pixels) a
// row at most: lo holds the tile a run starts in, hi the next one (or lo
// again when the run does not reach it). Both point at the first line of the
// walk; the steps carry its direction.
struct TilePair {
  const uint8_t* lo;
  const uint8_t* hi;
  ptrdiff_t loStep, hiStep;
  int32_t loBytes, hiBytes;
};

// Pixel columns x..x+cols-1 of a tile pair (x < 64, cols <= 64).
using BitTilesKernel = void (*)(const TilePair& pair, int32_t rows, int32_t x, int32_t cols,
                                uint8_t* dst, ptrdiff_t dstStep);

}  // namespace

struct TurnKernels {
  TurnKernelPath path;
  BytesKernel bytes;
  BitTilesKernel bitTiles;
};

namespace {


// ---- Portable path ----

void TransposeBytesScalar(const uint8_t* src, ptrdiff_t srcStep, int32_t rows, int32_t cols,
                          uint8_t* dst, ptrdiff_t dstStep) {
  int32_t i = 0;
  for (; i + 8 <= rows; i += 8) {
    const uint8_t* s = src + ptrdiff_t(i) * srcStep;
    uint8_t* d = dst + i;
    for (int32_t j = 0; j < cols; ++j, d += dstStep) {
      uint8_t column[8];
      for (int l = 0; l < 8; ++l) column[l] = s[l * srcStep + j];
      std::memcpy(d, column, 8);
    }
  }
  for (; i < rows; ++i) {
    const uint8_t* s = src + ptrdiff_t(i) * srcStep;
    uint8_t* d = dst + i;
    for (int32_t j = 0; j < cols; ++j) d[j * dstStep] = s[j];
  }
}

// 8x8 bit matrix in a word, row r in byte 7 - r, column c in bit 7 - c of it.
uint64_t TransposeBits8x8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// Turns the first cols (at most 64) pixels of up to 8 lines, leftmost pixel
// in the top bit of each word, into bytes of cols turned rows.
void StorePixelBlock(const uint64_t (&pixels)[8], int32_t cols, uint8_t* d, ptrdiff_t dstStep) {
  const int32_t groups = (cols + 7) >> 3;
  for (int32_t g = 0; g < groups; ++g) {
    uint64_t block = 0;
    for (int l = 0; l < 8; ++l) block |= ((pixels[l] >> (56 - 8 * g)) & 0xFF) << (56 - 8 * l);
    block = TransposeBits8x8(block);
    const int32_t count = std::min<int32_t>(8, cols - 8 * g);
    for (int32_t t = 0; t < count; ++t) d[(8 * g + t) * dstStep] = uint8_t(block >> (56 - 8 * t));
  }
}

// A tile row of up to 8 bytes, first byte in the top bits. Whole rows, all
// but the last tile's, take a loop of fixed length, which compilers make one
// load and a byte swap.
uint64_t LoadTileRow(const uint8_t* row, int32_t bytes) {
  uint64_t v = 0;
  if (bytes == 8) {
    for (int32_t k = 0; k < 8; ++k) v |= uint64_t(row[k]) << (56 - 8 * k);
    return v;
  }
  for (int32_t k = 0; k < bytes; ++k) v |= uint64_t(row[k]) << (56 - 8 * k);
  return v;
}

void TurnBitTilesScalar(const TilePair& pair, int32_t rows, int32_t x, int32_t cols, uint8_t* dst,
                        ptrdiff_t dstStep) {
  for (int32_t i = 0; i < rows; i += 8) {
    const int32_t lines = std::min<int32_t>(8, rows - i);
    uint64_t pixels[8] = {};
    for (int32_t l = 0; l < lines; ++l) {
      const uint64_t lo = LoadTileRow(pair.lo + ptrdiff_t(i + l) * pair.loStep, pair.loBytes);
      pixels[l] = lo << x;
      if (x > 0 && x + cols > 64) {
        const uint64_t hi = LoadTileRow(pair.hi + ptrdiff_t(i + l) * pair.hiStep, pair.hiBytes);
        pixels[l] |= hi >> (64 - x);
      }
    }
    StorePixelBlock(pixels, cols, dst + (i >> 3), dstStep);
  }
}

constexpr TurnKernels kScalarOps{TurnKernelPath::kScalar, TransposeBytesScalar,
                             TurnBitTilesScalar};

#if PAGECOLOR_HAVE_X86_TARGETS

// Line feeding vector byte i of a one-bit block: movemask puts byte i in bit
// i, and the little-endian store puts bit 7 of each byte (the first pixel) at
// the lowest line of its group of eight.
constexpr int MaskLine(int i) { return (i & ~7) | (7 - (i & 7)); }

// Prefetches lines first..end-1 (at most count of them) of a block, bytes
// wide each. A tile prefetches its share of the block ahead, so the misses
// stay spread over the walk.
PAGECOLOR_SSE2 PAGECOLOR_INLINE void PrefetchLines(const uint8_t* block, ptrdiff_t step,
                                                   int32_t bytes, int32_t first, int32_t end,
                                                   int32_t count) {
  const char* line = reinterpret_cast<const char*>(block + first * step);
  const int32_t last = std::min(end, first + count);
  if (bytes <= 65) {
    for (int32_t l = first; l < last; ++l, Step(line, step)) {
      _mm_prefetch(line, _MM_HINT_T0);
      _mm_prefetch(line + bytes - 1, _MM_HINT_T0);
    }
    return;
  }
  for (int32_t l = first; l < last; ++l, Step(line, step))
    for (int32_t offset = 0; offset < bytes + 63; offset += 64)
      _mm_prefetch(line + std::min(offset, bytes - 1), _MM_HINT_T0);
}

// Prefetches the whole-tile block pair two pairs past the one at walk line i0
// (backwards when the walk runs backwards): with four planes the held page
// comes from memory, and the prefetchers stop at each 4 KiB page.
PAGECOLOR_SSE2 PAGECOLOR_INLINE void PrefetchBlockPairAhead(const uint8_t* tile, bool forward,
                                                            int32_t i0, int32_t rows) {
  if (i0 + 256 + 128 > rows) return;
  const uint8_t* ahead =
      forward ? tile + ptrdiff_t(i0 + 256) * 8 : tile - ptrdiff_t(i0 + 256 + 127) * 8;
  for (int32_t k = 0; k < 16; ++k)
    _mm_prefetch(reinterpret_cast<const char*>(ahead + 64 * k), _MM_HINT_T0);
}

// Lines first..first+lines-1 of the walk of one tile as rows of 8 bytes in
// walk order, with zeros where the tile row is narrower or a line is missing.
template <int kLines>
PAGECOLOR_INLINE void StageTile(const uint8_t* tile, ptrdiff_t step, int32_t bytes, int32_t first,
                                int32_t lines, uint8_t* stage) {
  std::memset(stage, 0, size_t(kLines) * 8);
  for (int32_t l = 0; l < lines; ++l)
    std::memcpy(stage + 8 * l, tile + ptrdiff_t(first + l) * step, size_t(bytes));
}

// Whole 8-byte rows in both tiles can be read in place.
inline bool TilePairDirect(const TilePair& pair) { return pair.loBytes == 8 && pair.hiBytes == 8; }

// ---- SSE2 path ----

// 16x16 byte transpose: four rounds of interleaving the first half of the
// registers with the second half rotate the 8-bit (register, byte) address by
// four, which swaps row and column.
PAGECOLOR_SSE2 PAGECOLOR_INLINE void Transpose16(__m128i* r) {
#pragma GCC unroll 4
  for (int round = 0; round < 4; ++round) {
    __m128i t[16];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      t[2 * k] = _mm_unpacklo_epi8(r[k], r[k + 8]);
      t[2 * k + 1] = _mm_unpackhi_epi8(r[k], r[k + 8]);
    }
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) r[k] = t[k];
  }
}

PAGECOLOR_SSE2 PAGECOLOR_INLINE void TileBytes16(const uint8_t* s, ptrdiff_t ss, uint8_t* d,
                                                 ptrdiff_t ds) {
  __m128i r[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i, Step(s, ss))
    r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  Transpose16(r);
#pragma GCC unroll 16
  for (int c = 0; c < 16; ++c, Step(d, ds)) _mm_storeu_si128(reinterpret_cast<__m128i*>(d), r[c]);
}

PAGECOLOR_SSE2 void TransposeBytesSse2(const uint8_t* src, ptrdiff_t srcStep, int32_t rows,
                                       int32_t cols, uint8_t* dst, ptrdiff_t dstStep) {
  if (rows < 16 || cols < 16) return TransposeBytesScalar(src, srcStep, rows, cols, dst, dstStep);
  const int32_t tiles = (cols + 15) / 16;
  const int32_t prefetchShare = (16 + tiles - 1) / tiles;
  for (int32_t i0 = 0; i0 < rows; i0 += 16) {
    // The last block is moved back to end at the last line; the lines it
    // shares with the block before are simply turned twice. Likewise the
    // last tile of a ragged strip.
    const int32_t i = std::min(i0, rows - 16);
    const bool prefetch = i + kPrefetchLines + 16 <= rows;
    const uint8_t* s = src + ptrdiff_t(i) * srcStep;
    uint8_t* d = dst + i;
    for (int32_t t = 0; t < tiles; ++t) {
      if (prefetch)
        PrefetchLines(s + kPrefetchLines * srcStep, srcStep, cols, t * prefetchShare, 16,
                      prefetchShare);
      const int32_t j = std::min(t * 16, cols - 16);
      TileBytes16(s + j, srcStep, d + j * dstStep, dstStep);
    }
  }
}

// Takes the pixel columns of one block, one movemask each, starting at bit
// shift of byte column 0. Shifting 16-bit lanes is enough: only the top bit of
// each byte is read, and of the bits that cross from the low byte none reaches
// the top before the next byte column replaces the register.
template <class Store>
PAGECOLOR_SSE2 PAGECOLOR_INLINE void EmitPixelsSse2(const __m128i* columns, int shift, int32_t cols,
                                                    uint8_t* d, ptrdiff_t ds, Store store) {
  __m128i reg = _mm_sll_epi16(columns[0], _mm_cvtsi32_si128(shift));
  const int32_t head = std::min<int32_t>(8 - shift, cols);
  for (int32_t t = 0; t < head; ++t, Step(d, ds)) {
    store(d, uint32_t(_mm_movemask_epi8(reg)));
    reg = _mm_add_epi8(reg, reg);
  }
  int32_t j = head;
  int k = 1;
  for (; j + 8 <= cols; j += 8, ++k) {
    reg = columns[k];
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t, Step(d, ds)) {
      store(d, uint32_t(_mm_movemask_epi8(reg)));
      reg = _mm_add_epi8(reg, reg);
    }
  }
  if (j < cols) {
    reg = columns[k];
    for (; j < cols; ++j, Step(d, ds)) {
      store(d, uint32_t(_mm_movemask_epi8(reg)));
      reg = _mm_add_epi8(reg, reg);
    }
  }
}

// The same for a whole run of 64 pixel columns, unrolled for one shift, so
// the columns stay in registers and the unused ones are never computed.
template <int kShift, class Store>
PAGECOLOR_SSE2 PAGECOLOR_INLINE void EmitPixels64Sse2(const __m128i* columns, uint8_t* d,
                                                      ptrdiff_t ds, Store store) {
  __m128i reg = kShift ? _mm_slli_epi16(columns[0], kShift) : columns[0];
  // Rows in fours from one pointer: one step per four stores, the rest in
  // the addressing.
  const ptrdiff_t ds3 = 3 * ds;
#pragma GCC unroll 64
  for (int j = 0; j < 64; ++j) {
    if (j > 0) reg = (j + kShift) % 8 == 0 ? columns[(j + kShift) / 8] : _mm_add_epi8(reg, reg);
    const uint32_t mask = uint32_t(_mm_movemask_epi8(reg));
    switch (j % 4) {
      case 0: store(d, mask); break;
      case 1: store(d + ds, mask); break;
      case 2: store(d + 2 * ds, mask); break;
      default: store(d + ds3, mask); Step(d, 4 * ds);
    }
  }
}

template <class Store>
PAGECOLOR_SSE2 PAGECOLOR_INLINE void EmitAnyPixelsSse2(const __m128i* columns, int shift,
                                                       int32_t cols, uint8_t* d, ptrdiff_t ds,
                                                       Store store) {
  if (cols != 64) return EmitPixelsSse2(columns, shift, cols, d, ds, store);
  switch (shift) {
    case 0: return EmitPixels64Sse2<0>(columns, d, ds, store);
    case 1: return EmitPixels64Sse2<1>(columns, d, ds, store);
    case 2: return EmitPixels64Sse2<2>(columns, d, ds, store);
    case 3: return EmitPixels64Sse2<3>(columns, d, ds, store);
    case 4: return EmitPixels64Sse2<4>(columns, d, ds, store);
    case 5: return EmitPixels64Sse2<5>(columns, d, ds, store);
    case 6: return EmitPixels64Sse2<6>(columns, d, ds, store);
    default: return EmitPixels64Sse2<7>(columns, d, ds, store);
  }
}

// 16 x 8 byte transpose of eight registers of two 8-byte rows each: four
// rounds of interleaving rotate the 7-bit (register, byte) address by four,
// so register c ends up with byte c of every row, half h of register k at
// byte 2k + h.
PAGECOLOR_SSE2 PAGECOLOR_INLINE void Transpose8Pairs(__m128i* r) {
#pragma GCC unroll 4
  for (int round = 0; round < 4; ++round) {
    __m128i t[8];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      t[2 * k] = _mm_unpacklo_epi8(r[k], r[k + 4]);
      t[2 * k + 1] = _mm_unpackhi_epi8(r[k], r[k + 4]);
    }
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) r[k] = t[k];
  }
}

// Sixteen 8-byte tile rows of a walk, two per register, so that after
// Transpose8Pairs byte i of each register comes from walk line MaskLine(i):
// register k holds lines m and m - 1, m = MaskLine(2k), which lie next to
// each other in the tile, in that order when the walk runs backwards.
template <bool kForward>
PAGECOLOR_SSE2 PAGECOLOR_INLINE void LoadTileRows16(const uint8_t* first, __m128i* r) {
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const int m = MaskLine(2 * k);
    if (kForward) {
      r[k] = _mm_shuffle_epi32(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 8 * (m - 1))), 0x4E);
    } else {
      r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first - 8 * m));
    }
  }
}

// A run that is one whole tile, 64 walk lines at a time and without
// movemask, which at one per 16 bits bounds the blocks of 16 lines: each
// group of 16 lines is turned in 8 x 8 bit blocks, one per byte of the tile
// row and half of the group, with masked shifts between registers; the four
// groups wait in L1 and three interleave rounds join their bytes into 8-byte
// pieces of the turned lines.

// Register a holds walk lines 7 - a and 15 - a of a group, a tile row each.
// Exchanging the register's bits with those of the bit position in each byte
// leaves in register 7 - p, byte b, bit 7 - w the pixel 8b + p of line w (of
// the lane's eight): byte b is turned line 8b + p's byte for those lines.
template <bool kForward>
PAGECOLOR_SSE2 PAGECOLOR_INLINE void GatherTurned64(const uint8_t* tile, __m128i (*pieces)[4]) {
  const ptrdiff_t step = kForward ? 8 : -8;
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) {
    const uint8_t* group = tile + 16 * g * step;
    __m128i r[8];
#pragma GCC unroll 8
    for (int a = 0; a < 8; ++a) {
      const uint8_t* near = group + (7 - a) * step;
      const uint8_t* far = group + (15 - a) * step;
      const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(near));
      r[a] = _mm_castps_si128(
          _mm_loadh_pi(_mm_castsi128_ps(low), reinterpret_cast<const __m64*>(far)));
    }
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
      const int s = 1 << i;
      const __m128i mask = _mm_set1_epi8(char(i == 0 ? 0x55 : i == 1 ? 0x33 : 0x0F));
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) {
        if (j & s) continue;
        const __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi64(r[j], s), r[j | s]), mask);
        r[j | s] = _mm_xor_si128(r[j | s], t);
        r[j] = _mm_xor_si128(r[j], _mm_slli_epi64(t, s));
      }
    }
#pragma GCC unroll 8
    for (int p = 0; p < 8; ++p) _mm_store_si128(&pieces[p][g], r[7 - p]);
  }
}

// pieces[p][g] holds byte 8h + b of turned line 8b + p, lines 16g + 8h.. of
// the block; each round of interleaves moves one bit of the group and lane
// into the byte address, so the bytes of a turned line come out as 2g + h.
// z[k]: the pieces of turned lines 8 * 2k + p (low half) and 8 * (2k + 1) + p.
PAGECOLOR_SSE2 PAGECOLOR_INLINE void JoinGroups(const __m128i (*pieces)[4], int p, __m128i* z) {
  const __m128i r0 = _mm_load_si128(&pieces[p][0]), r1 = _mm_load_si128(&pieces[p][1]);
  const __m128i r2 = _mm_load_si128(&pieces[p][2]), r3 = _mm_load_si128(&pieces[p][3]);
  // Indexed by lane h, then the group's low bit.
  const __m128i x00 = _mm_unpacklo_epi8(r0, r2), x10 = _mm_unpackhi_epi8(r0, r2);
  const __m128i x01 = _mm_unpacklo_epi8(r1, r3), x11 = _mm_unpackhi_epi8(r1, r3);
  // Indexed by h, then b / 4.
  const __m128i y00 = _mm_unpacklo_epi8(x00, x01), y01 = _mm_unpackhi_epi8(x00, x01);
  const __m128i y10 = _mm_unpacklo_epi8(x10, x11), y11 = _mm_unpackhi_epi8(x10, x11);
  z[0] = _mm_unpacklo_epi8(y00, y10);
  z[1] = _mm_unpackhi_epi8(y00, y10);
  z[2] = _mm_unpacklo_epi8(y01, y11);
  z[3] = _mm_unpackhi_epi8(y01, y11);
}

PAGECOLOR_SSE2 PAGECOLOR_INLINE void EmitTurned64x64Sse2(const __m128i (*pieces)[4], uint8_t* d,
                                                         ptrdiff_t ds) {
  const ptrdiff_t ds8 = 8 * ds;
  for (int p = 0; p < 8; ++p, Step(d, ds)) {
    __m128i z[4];
    JoinGroups(pieces, p, z);
    uint8_t* at = d;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k, Step(at, 2 * ds8)) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at), z[k]);
      _mm_storeh_pi(reinterpret_cast<__m64*>(at + ds8), _mm_castsi128_ps(z[k]));
    }
  }
}

// Two blocks in a row of the walk: their pieces of a turned line lie side by
// side, so each takes one 16-byte store, not two of 8.
PAGECOLOR_SSE2 PAGECOLOR_INLINE void EmitTurned128x64Sse2(const __m128i (*first)[4],
                                                          const __m128i (*second)[4], uint8_t* d,
                                                          ptrdiff_t ds) {
  const ptrdiff_t ds8 = 8 * ds;
  for (int p = 0; p < 8; ++p, Step(d, ds)) {
    __m128i z[4], w[4];
    JoinGroups(first, p, z);
    JoinGroups(second, p, w);
    uint8_t* at = d;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k, Step(at, 2 * ds8)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi64(z[k], w[k]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + ds8), _mm_unpackhi_epi64(z[k], w[k]));
    }
  }
}

// One run of at most 64 pixel columns from a tile pair; each block of 16
// lines gives 8 byte columns of each tile. Whole tiles go 64 lines at a time.
PAGECOLOR_SSE2 void TurnBitTilesSse2(const TilePair& pair, int32_t rows, int32_t x, int32_t cols,
                                     uint8_t* dst, ptrdiff_t dstStep) {
  const int32_t firstByte = x >> 3;
  const int shift = x & 7;
  const bool direct = TilePairDirect(pair);
  const bool forward = pair.loStep > 0;
  // A run inside the first tile never reads the byte columns of the second.
  const bool two = x + cols > 64;
  alignas(16) uint8_t stage[2][16 * 8];
  int32_t i0 = 0;
  if (direct && x == 0 && pair.hi == pair.lo && cols == 64) {
    __m128i pieces[2][8][4];
    const ptrdiff_t blockStep = 64 * pair.loStep;
    for (; i0 + 128 <= rows; i0 += 128) {
      PrefetchBlockPairAhead(pair.lo, forward, i0, rows);
      const uint8_t* lo = pair.lo + i0 * pair.loStep;
      if (forward) {
        GatherTurned64<true>(lo, pieces[0]);
        GatherTurned64<true>(lo + blockStep, pieces[1]);
      } else {
        GatherTurned64<false>(lo, pieces[0]);
        GatherTurned64<false>(lo + blockStep, pieces[1]);
      }
      EmitTurned128x64Sse2(pieces[0], pieces[1], dst + (i0 >> 3), dstStep);
    }
    if (i0 + 64 <= rows) {
      const uint8_t* lo = pair.lo + i0 * pair.loStep;
      forward ? GatherTurned64<true>(lo, pieces[0]) : GatherTurned64<false>(lo, pieces[0]);
      EmitTurned64x64Sse2(pieces[0], dst + (i0 >> 3), dstStep);
      i0 += 64;
    }
  }
  for (; i0 < rows; i0 += 16) {
    const int32_t lines = std::min<int32_t>(16, rows - i0);
    __m128i c[16];
    if (direct && lines == 16) {
      const uint8_t* lo = pair.lo + i0 * pair.loStep;
      const uint8_t* hi = pair.hi + i0 * pair.hiStep;
      if (forward) {
        LoadTileRows16<true>(lo, c);
        if (two) LoadTileRows16<true>(hi, c + 8);
      } else {
        LoadTileRows16<false>(lo, c);
        if (two) LoadTileRows16<false>(hi, c + 8);
      }
    } else {
      StageTile<16>(pair.lo, pair.loStep, pair.loBytes, i0, lines, stage[0]);
      LoadTileRows16<true>(stage[0], c);
      if (two) {
        StageTile<16>(pair.hi, pair.hiStep, pair.hiBytes, i0, lines, stage[1]);
        LoadTileRows16<true>(stage[1], c + 8);
      }
    }
    Transpose8Pairs(c);
    if (two) Transpose8Pairs(c + 8);
    uint8_t* d = dst + (i0 >> 3);
    if (lines == 16) {
      EmitAnyPixelsSse2(c + firstByte, shift, cols, d, dstStep,
                        [](uint8_t* p, uint32_t m) { std::memcpy(p, &m, 2); });
    } else {
      const size_t tailBytes = size_t((lines + 7) >> 3);
      EmitAnyPixelsSse2(c + firstByte, shift, cols, d, dstStep,
                        [tailBytes](uint8_t* p, uint32_t m) { std::memcpy(p, &m, tailBytes); });
    }
  }
}

constexpr TurnKernels kSse2Ops{TurnKernelPath::kSse2, TransposeBytesSse2,
                           TurnBitTilesSse2};

// ---- AVX2 path ----

// Sixteen 16x16 transposes side by side, one in each 128-bit lane.
PAGECOLOR_AVX2 PAGECOLOR_INLINE void Transpose16Lanes(__m256i* r) {
#pragma GCC unroll 4
  for (int round = 0; round < 4; ++round) {
    __m256i t[16];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      t[2 * k] = _mm256_unpacklo_epi8(r[k], r[k + 8]);
      t[2 * k + 1] = _mm256_unpackhi_epi8(r[k], r[k + 8]);
    }
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) r[k] = t[k];
  }
}

// Lines l and l + 16 share a register, one per lane, so each transposed
// register is a whole 32-byte piece of one turned line and needs no shuffle
// across lanes.
PAGECOLOR_AVX2 PAGECOLOR_INLINE void LoadLinePairs(const uint8_t* s, ptrdiff_t ss, __m256i* r) {
  const uint8_t* t = s + 16 * ss;
#pragma GCC unroll 16
  for (int l = 0; l < 16; ++l, Step(s, ss), Step(t, ss)) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    r[l] = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  }
}

// 32 lines by 16 columns into 16 turned pieces of 32 bytes.
PAGECOLOR_AVX2 PAGECOLOR_INLINE void TileBytes32x16(const uint8_t* s, ptrdiff_t ss, uint8_t* d,
                                                    ptrdiff_t ds) {
  __m256i r[16];
  LoadLinePairs(s, ss, r);
  Transpose16Lanes(r);
#pragma GCC unroll 16
  for (int c = 0; c < 16; ++c, Step(d, ds))
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), r[c]);
}

PAGECOLOR_AVX2 void TransposeBytesAvx2(const uint8_t* src, ptrdiff_t srcStep, int32_t rows,
                                       int32_t cols, uint8_t* dst, ptrdiff_t dstStep) {
  if (rows < 32 || cols < 16) return TransposeBytesSse2(src, srcStep, rows, cols, dst, dstStep);
  const int32_t tiles = (cols + 15) / 16;
  const int32_t prefetchShare = (32 + tiles - 1) / tiles;
  for (int32_t i0 = 0; i0 < rows; i0 += 32) {
    const int32_t i = std::min(i0, rows - 32);
    const bool prefetch = i + kPrefetchLines + 32 <= rows;
    const uint8_t* s = src + ptrdiff_t(i) * srcStep;
    uint8_t* d = dst + i;
    for (int32_t t = 0; t < tiles; ++t) {
      if (prefetch)
        PrefetchLines(s + kPrefetchLines * srcStep, srcStep, cols, t * prefetchShare, 32,
                      prefetchShare);
      const int32_t j = std::min(t * 16, cols - 16);
      TileBytes32x16(s + j, srcStep, d + j * dstStep, dstStep);
    }
  }
}

// One-bit runs from tiles without movemask: a block of 64 walk lines by 64
// pixel columns is 16 registers of four tile rows each, and the turn is a
// 64 x 64 bit transpose. Two of the six bits of a line number start in the
// register's lanes; a 4 x 4 transpose of 64-bit lanes moves them out, three
// rounds of masked shifts between registers swap the low three bits of line
// and column, and one byte shuffle round swaps the high three. That takes
// fewer vector instructions than gathering byte columns and one movemask per
// 32 output bits, and each turned line gets 8 bytes per store, not 4.

// Rows of a tile as 64-bit words with the first pixel in the top bit, the
// run's first column x there: tile rows are bytes in pixel order, so each
// word is byte-swapped before the shift that joins the two tiles.
PAGECOLOR_AVX2 PAGECOLOR_INLINE __m256i JoinTileRows(const uint8_t* lo, const uint8_t* hi,
                                                   __m128i left, __m128i right, __m256i swap) {
  const __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo)), swap);
  const __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi)), swap);
  return _mm256_or_si256(_mm256_sll_epi64(a, left), _mm256_srl_epi64(b, right));
}

// Registers k and k + 8 after the bit rounds: lane q (of four) of either
// holds walk lines with bits 4 and 5 equal to q, byte 7 - g column bits 3..5
// equal to g. Out: for each of the 64 columns c, the 8 bytes of its turned
// line piece, column k + 8i in 64-bit lane i of lo (i < 4) or of hi (i >= 4).
// Rows kept in memory order (not swapped) hold column bits 3..5 = g in byte g.
template <bool kSwapped>
PAGECOLOR_AVX2 PAGECOLOR_INLINE void SwapBytePlanes(__m256i x, __m256i y, __m256i& lo,
                                                    __m256i& hi) {
  // Per 128-bit lane: byte 2g + q (q the lane's 64-bit half) from 8q + 7 - g.
  const __m256i gather =
      kSwapped ? _mm256_setr_epi8(7, 15, 6, 14, 5, 13, 4, 12, 3, 11, 2, 10, 1, 9, 0, 8, 7, 15, 6,
                                  14, 5, 13, 4, 12, 3, 11, 2, 10, 1, 9, 0, 8)
               : _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1,
                                  9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  const __m256i pairs = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  x = _mm256_shuffle_epi8(x, gather);
  y = _mm256_shuffle_epi8(y, gather);
  lo = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi8(x, y), pairs);
  hi = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi8(x, y), pairs);
}

// Lane i of v is the piece of turned line i * 8 after d's.
PAGECOLOR_AVX2 PAGECOLOR_INLINE void StoreTurned4(__m256i v, uint8_t* d, ptrdiff_t ds) {
  const __m128i low = _mm256_castsi256_si128(v);
  const __m128i high = _mm256_extracti128_si256(v, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), low);
  _mm_storeh_pi(reinterpret_cast<__m64*>(d + 8 * ds), _mm_castsi128_ps(low));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16 * ds), high);
  _mm_storeh_pi(reinterpret_cast<__m64*>(d + 24 * ds), _mm_castsi128_ps(high));
}

// Walk lines w, w + 1 (in the low half) and w + 32, w + 33 (in the high
// half) of a block of 8-byte tile rows at lo, w even; backwards each pair
// comes second line first.
template <bool kForward>
PAGECOLOR_AVX2 PAGECOLOR_INLINE __m256i PairLanes(const uint8_t* lo, int w) {
  const auto at = [lo](int v) {
    return reinterpret_cast<const __m128i*>(lo + 8 * (kForward ? v : 62 - v));
  };
  const __m256i low = _mm256_castsi128_si256(_mm_loadu_si128(at(w)));
  const __m256i high = _mm256_broadcastsi128_si256(_mm_loadu_si128(at(w + 32)));
  return _mm256_blend_epi32(low, high, 0xF0);
}

// The low and high 128-bit halves of v to at and at + apart.
PAGECOLOR_AVX2 PAGECOLOR_INLINE void StorePieces16(__m256i v, uint8_t* at, ptrdiff_t apart) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at + apart), _mm256_extracti128_si256(v, 1));
}

// Turns 64 walk lines of a tile pair, the block's lowest tile rows at lo and
// hi, 8 bytes a row. Forward: walk line w is tile row w; otherwise row 63 - w.
// col[c] gets the 8 bytes of turned line c, walk line 0 in the top bit of its
// first byte.
// kJoin false: the run is one whole tile (x is 0, hi unused), whose rows are
// taken as they are.
// sink(k, first, second) takes the pieces of turned lines k + 8i: i = 0..3
// in the 64-bit lanes of first, i = 4..7 in those of second.
template <bool kForward, bool kJoin, class Sink>
PAGECOLOR_AVX2 PAGECOLOR_INLINE void TurnBitBlock64(const uint8_t* lo, const uint8_t* hi, int x,
                                                    Sink sink) {
  const __m128i left = _mm_cvtsi32_si128(x), right = _mm_cvtsi32_si128(64 - x);
  const __m256i swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                        5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  // Register j of the load holds walk lines 4j..4j+3 (the top one first when
  // the walk runs backwards). The 4 x 4 transpose of groups a, a+4, a+8, a+12
  // puts walk line w in register w % 16, lane w / 16. The bit rounds pair
  // registers within each half (line bit 3 fixed), so one half is finished
  // before the other is loaded and fewer registers are live.
  const __m256i masks[3] = {_mm256_set1_epi8(0x55), _mm256_set1_epi8(0x33),
                            _mm256_set1_epi8(0x0F)};
  __m256i t[16];
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    if (!kJoin) {
      // Walk lines r and r + 1 lie side by side in the tile: 16-byte loads
      // of such pairs 32 lines apart make two registers, and one interleave
      // of 64-bit lanes splits them. The halves come from broadcast loads and
      // blends, which leave the shuffle units to the rest of the turn.
#pragma GCC unroll 4
      for (int r = 8 * half; r < 8 * half + 8; r += 2) {
        const __m256i near = PairLanes<kForward>(lo, r), far = PairLanes<kForward>(lo, r + 16);
        t[r + (kForward ? 0 : 1)] = _mm256_unpacklo_epi64(near, far);
        t[r + (kForward ? 1 : 0)] = _mm256_unpackhi_epi64(near, far);
      }
    }
#pragma GCC unroll 2
    for (int a = 2 * half; a < 2 * half + 2 && kJoin; ++a) {
      __m256i g[4];
#pragma GCC unroll 4
      for (int b = 0; b < 4; ++b) {
        const int j = a + 4 * b;
        const ptrdiff_t at = 32 * (kForward ? j : 15 - j);
        g[b] = kJoin ? JoinTileRows(lo + at, hi + at, left, right, swap)
                     : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo + at));
      }
      const __m256i u0 = _mm256_unpacklo_epi64(g[0], g[1]);
      const __m256i u1 = _mm256_unpackhi_epi64(g[0], g[1]);
      const __m256i u2 = _mm256_unpacklo_epi64(g[2], g[3]);
      const __m256i u3 = _mm256_unpackhi_epi64(g[2], g[3]);
      // Lane q of the loads is walk line 4j + q, or 4j + 3 - q backwards.
      const int q0 = kForward ? 0 : 3, q1 = kForward ? 1 : 2, q2 = kForward ? 2 : 1,
                q3 = kForward ? 3 : 0;
      t[4 * a + q0] = _mm256_permute2x128_si256(u0, u2, 0x20);
      t[4 * a + q1] = _mm256_permute2x128_si256(u1, u3, 0x20);
      t[4 * a + q2] = _mm256_permute2x128_si256(u0, u2, 0x31);
      t[4 * a + q3] = _mm256_permute2x128_si256(u1, u3, 0x31);
    }
    // Register bit i (line bit i) against bit 7 - (column bit i) of each byte.
    __m256i* const r = t + 8 * half;
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
      const int s = 1 << i;
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) {
        if (k & s) continue;
        const __m256i m =
            _mm256_and_si256(_mm256_xor_si256(r[k], _mm256_srli_epi64(r[k | s], s)), masks[i]);
        r[k] = _mm256_xor_si256(r[k], m);
        // Doubling is a shift by one off the shift units.
        const __m256i back = s == 1 ? _mm256_add_epi64(m, m) : _mm256_slli_epi64(m, s);
        r[k | s] = _mm256_xor_si256(r[k | s], back);
      }
    }
  }
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    __m256i first, second;
    SwapBytePlanes<kJoin>(t[k], t[k + 8], first, second);
    sink(k, first, second);
  }
}

// The pieces of one block straight to their turned lines, 8 bytes each.
struct StoreBlock {
  uint8_t* d;
  ptrdiff_t ds;
  PAGECOLOR_AVX2 PAGECOLOR_INLINE void operator()(int, __m256i first, __m256i second) {
    StoreTurned4(first, d, ds);
    StoreTurned4(second, d + 32 * ds, ds);
    Step(d, ds);
  }
};

template <bool kForward, bool kJoin>
PAGECOLOR_AVX2 PAGECOLOR_INLINE void TurnBitBlock64(const uint8_t* lo, const uint8_t* hi, int x,
                                                    uint8_t* d, ptrdiff_t ds) {
  TurnBitBlock64<kForward, kJoin>(lo, hi, x, StoreBlock{d, ds});
}

// Two blocks in a row of the walk, the second's lowest rows step bytes from
// the first's: their pieces of a turned line lie side by side, so the
// first block's wait in L1 and each turned line takes one 16-byte store, not
// two of 8. The stores bound the single block.
struct HoldBlock {
  __m256i* held;
  PAGECOLOR_AVX2 PAGECOLOR_INLINE void operator()(int k, __m256i first, __m256i second) {
    _mm256_store_si256(held + 2 * k, first);
    _mm256_store_si256(held + 2 * k + 1, second);
  }
};

struct StoreBlockPair {
  const __m256i* held;
  uint8_t* d;
  ptrdiff_t ds;
  PAGECOLOR_AVX2 PAGECOLOR_INLINE void operator()(int k, __m256i first, __m256i second) {
    uint8_t* const at = d;
    Step(d, ds);
    const __m256i a = _mm256_load_si256(held + 2 * k), b = _mm256_load_si256(held + 2 * k + 1);
    // Lanes 0 and 2 of a piece register: turned lines k and k + 16 after
    // its first; lanes 1 and 3 those 8 on.
    StorePieces16(_mm256_unpacklo_epi64(a, first), at, 16 * ds);
    StorePieces16(_mm256_unpackhi_epi64(a, first), at + 8 * ds, 16 * ds);
    StorePieces16(_mm256_unpacklo_epi64(b, second), at + 32 * ds, 16 * ds);
    StorePieces16(_mm256_unpackhi_epi64(b, second), at + 40 * ds, 16 * ds);
    // Left alone, the compiler holds every piece back to store them all at
    // the end, spilling most of them.
    __asm__("" : : : "memory");
  }
};

template <bool kForward>
PAGECOLOR_AVX2 PAGECOLOR_INLINE void TurnBitBlockPair64(const uint8_t* lo, ptrdiff_t step,
                                                        uint8_t* d, ptrdiff_t ds) {
  alignas(32) __m256i held[16];
  TurnBitBlock64<kForward, false>(lo, lo, 0, HoldBlock{held});
  TurnBitBlock64<kForward, false>(lo + step, lo + step, 0, StoreBlockPair{held, d, ds});
}

PAGECOLOR_AVX2 void TurnBitTilesAvx2(const TilePair& pair, int32_t rows, int32_t x, int32_t cols,
                                     uint8_t* dst, ptrdiff_t dstStep) {
  const bool direct = TilePairDirect(pair);
  const bool forward = pair.loStep > 0;
  // A strip on the tile grid: one tile, nothing to join.
  const bool single = x == 0 && pair.hi == pair.lo;
  alignas(32) uint8_t stage[2][64 * 8];
  alignas(32) uint64_t turned[64];
  for (int32_t i0 = 0; i0 < rows; i0 += 64) {
    const int32_t lines = std::min<int32_t>(64, rows - i0);
    uint8_t* d = dst + (i0 >> 3);
    if (direct && single && cols == 64 && i0 + 128 <= rows) {
      PrefetchBlockPairAhead(pair.lo, forward, i0, rows);
      if (forward) {
        TurnBitBlockPair64<true>(pair.lo + ptrdiff_t(i0) * 8, 512, d, dstStep);
      } else {
        TurnBitBlockPair64<false>(pair.lo - ptrdiff_t(i0 + 63) * 8, -512, d, dstStep);
      }
      i0 += 64;
      continue;
    }
    // Whole pieces go straight to the band; others through a copy.
    const bool whole = lines == 64 && cols == 64;
    uint8_t* const to = whole ? d : reinterpret_cast<uint8_t*>(turned);
    const ptrdiff_t toStep = whole ? dstStep : 8;
    if (direct && lines == 64) {
      // The block's lowest rows: walk line i0 forwards, i0 + 63 backwards.
      const ptrdiff_t first = forward ? i0 : -(i0 + 63);
      const uint8_t* lo = pair.lo + first * 8;
      const uint8_t* hi = pair.hi + first * 8;
      if (single) {
        forward ? TurnBitBlock64<true, false>(lo, lo, 0, to, toStep)
                : TurnBitBlock64<false, false>(lo, lo, 0, to, toStep);
      } else {
        forward ? TurnBitBlock64<true, true>(lo, hi, x, to, toStep)
                : TurnBitBlock64<false, true>(lo, hi, x, to, toStep);
      }
    } else {
      StageTile<64>(pair.lo, pair.loStep, pair.loBytes, i0, lines, stage[0]);
      StageTile<64>(pair.hi, pair.hiStep, pair.hiBytes, i0, lines, stage[1]);
      TurnBitBlock64<true, true>(stage[0], stage[1], x, to, toStep);
    }
    if (whole) continue;
    if (lines == 64) {
      for (int32_t c = 0; c < cols; ++c, d += dstStep) std::memcpy(d, &turned[c], 8);
      continue;
    }
    const size_t bytes = size_t((lines + 7) >> 3);
    for (int32_t c = 0; c < cols; ++c, d += dstStep) std::memcpy(d, &turned[c], bytes);
  }
}

constexpr TurnKernels kAvx2Ops{TurnKernelPath::kAvx2, TransposeBytesAvx2,
                           TurnBitTilesAvx2};

// ---- AVX-512 and GFNI path ----

// GCC 12 warns inside its own AVX-512 headers, whose unmasked forms pass an
// undefined register as the unused merge source.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// A 64 x 64 bit block is 64 sub-blocks of 8 x 8 bits, and one affine
// product of GFNI transposes eight of them at once, one per 64-bit lane.
// Around it, two byte permutes gather each sub-block into a lane and put
// the turned bytes in line order, and three rounds of lane interleaves move
// sub-block (a, b) of the source to (b, a). About 60 vector instructions a
// block, half the AVX2 path's shifts and shuffles.

// Byte i of an 8 x 8 sub-block's lane picks bit 7 - i of every byte of the
// matrix, so the product is the sub-block transposed.
constexpr uint64_t kTransposeBits = 0x0102040810204080ull;

// Walk lines 8a..8a+7 of a block of 8-byte tile rows, with each line's byte
// b at lane byte b, or at 7 - b when the lines are joined from lo and hi at
// pixel x (the words are shifted big-endian).
template <bool kForward, bool kJoin>
PAGECOLOR_GFNI PAGECOLOR_INLINE __m512i LoadEightLines(const uint8_t* lo, const uint8_t* hi,
                                                       int a, __m128i left, __m128i right,
                                                       __m512i swap) {
  const ptrdiff_t at = 64 * (kForward ? a : 7 - a);
  const __m512i v = _mm512_loadu_si512(lo + at);
  if (!kJoin) return v;
  const __m512i l = _mm512_shuffle_epi8(v, swap);
  const __m512i h = _mm512_shuffle_epi8(_mm512_loadu_si512(hi + at), swap);
  return _mm512_or_si512(_mm512_sll_epi64(l, left), _mm512_srl_epi64(h, right));
}

// The byte index of LoadEightLines' register that sub-block lane b, byte u
// (walk line 8a + u, byte b of it) comes from.
template <bool kForward, bool kJoin>
constexpr char GatherIndex(int i) {
  const int b = i >> 3, u = i & 7;
  return char(8 * (kForward ? u : 7 - u) + (kJoin ? 7 - b : b));
}

template <bool kForward, bool kJoin, int... I>
PAGECOLOR_GFNI PAGECOLOR_INLINE __m512i GatherIndices(std::integer_sequence<int, I...>) {
  // _mm512_set_epi8 lists byte 63 first.
  return _mm512_set_epi8(GatherIndex<kForward, kJoin>(63 - I)...);
}

// The sub-blocks of walk lines 8a..8a+7 turned: lane b is sub-block (a, b).
template <bool kForward, bool kJoin>
PAGECOLOR_GFNI PAGECOLOR_INLINE __m512i TurnSubBlocks(const uint8_t* lo, const uint8_t* hi, int a,
                                                      __m128i left, __m128i right, __m512i swap,
                                                      __m512i gather, __m512i transpose) {
  const __m512i v = LoadEightLines<kForward, kJoin>(lo, hi, a, left, right, swap);
  return _mm512_gf2p8affine_epi64_epi8(transpose, _mm512_permutexvar_epi8(gather, v), 0);
}

// i686 has eight vector registers, which the block below fills with its rows
// alone; this form keeps at most seven live. Its lane exchange is the 8 x 8
// transpose of 64-bit lanes by immediate shuffles, in two halves of four rows:
// the first half goes through two rounds and waits in L1, where the third
// round reads it as memory operands beside the second half in registers.
// Sub-block (a, b) ends in lane a ^ 4 of output b.
template <bool kForward, bool kJoin, class Sink>
PAGECOLOR_GFNI PAGECOLOR_INLINE void TurnBitBlockGfniNarrow(const uint8_t* lo, const uint8_t* hi,
                                                            int x, Sink sink) {
  const __m128i left = _mm_cvtsi32_si128(x), right = _mm_cvtsi32_si128(64 - x);
  const __m512i swap = _mm512_set4_epi32(0x08090A0B, 0x0C0D0E0F, 0x00010203, 0x04050607);
  const __m512i gather = GatherIndices<kForward, kJoin>(std::make_integer_sequence<int, 64>());
  const __m512i transpose = _mm512_set1_epi64(int64_t(kTransposeBits));
  alignas(64) __m512i first[4];
  __m512i u[4];
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    // Rounds one and two: lane bit 0 with row bit 0, then 128-bit lanes
    // with row bit 1. u[2g + m] lane 4f + 2n + e is row 4h + 2f + e's lane
    // 4n + 2m + g.
    const __m512i r0 = TurnSubBlocks<kForward, kJoin>(lo, hi, 4 * h, left, right, swap, gather,
                                                      transpose);
    const __m512i r1 = TurnSubBlocks<kForward, kJoin>(lo, hi, 4 * h + 1, left, right, swap,
                                                      gather, transpose);
    const __m512i t0 = _mm512_unpacklo_epi64(r0, r1), t1 = _mm512_unpackhi_epi64(r0, r1);
    const __m512i r2 = TurnSubBlocks<kForward, kJoin>(lo, hi, 4 * h + 2, left, right, swap,
                                                      gather, transpose);
    const __m512i r3 = TurnSubBlocks<kForward, kJoin>(lo, hi, 4 * h + 3, left, right, swap,
                                                      gather, transpose);
    const __m512i t2 = _mm512_unpacklo_epi64(r2, r3), t3 = _mm512_unpackhi_epi64(r2, r3);
    u[0] = _mm512_shuffle_i64x2(t0, t2, 0x88);
    u[1] = _mm512_shuffle_i64x2(t0, t2, 0xDD);
    u[2] = _mm512_shuffle_i64x2(t1, t3, 0x88);
    u[3] = _mm512_shuffle_i64x2(t1, t3, 0xDD);
    if (h == 0) {
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) _mm512_store_si512(first + k, u[k]);
    }
  }
  // As the wide form's final permute, with lane a read from lane a ^ 4.
  const __m512i lines = _mm512_set_epi64(0x1F170F073F372F27, 0x1E160E063E362E26,
                                         0x1D150D053D352D25, 0x1C140C043C342C24,
                                         0x1B130B033B332B23, 0x1A120A023A322A22,
                                         0x1911090139312921, 0x1810080038302820);
  // Round three, 128-bit lane pairs with row bit 2: output 4n + 2m + g from
  // u[2g + m], its low lanes from the second half.
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const int b = 2 * (k & 1) + (k >> 1);
    const __m512i from = _mm512_load_si512(first + k);
    sink(b, _mm512_permutexvar_epi8(lines, _mm512_shuffle_i64x2(u[k], from, 0x88)));
    sink(b + 4, _mm512_permutexvar_epi8(lines, _mm512_shuffle_i64x2(u[k], from, 0xDD)));
  }
}

// Turns 64 walk lines of a tile pair, laid out as TurnBitBlock64's; sink(b,
// v) takes turned lines 8b..8b+7, 8 bytes each in its 64-bit lanes.
template <bool kForward, bool kJoin, class Sink>
PAGECOLOR_GFNI PAGECOLOR_INLINE void TurnBitBlockGfni(const uint8_t* lo, const uint8_t* hi, int x,
                                                      Sink sink) {
#if defined(__i386__)
  TurnBitBlockGfniNarrow<kForward, kJoin>(lo, hi, x, sink);
#else
  const __m128i left = _mm_cvtsi32_si128(x), right = _mm_cvtsi32_si128(64 - x);
  const __m512i swap = _mm512_set4_epi32(0x08090A0B, 0x0C0D0E0F, 0x00010203, 0x04050607);
  const __m512i gather = GatherIndices<kForward, kJoin>(std::make_integer_sequence<int, 64>());
  const __m512i transpose = _mm512_set1_epi64(int64_t(kTransposeBits));
  __m512i r[8];
#pragma GCC unroll 8
  for (int a = 0; a < 8; ++a) {
    const __m512i v = LoadEightLines<kForward, kJoin>(lo, hi, a, left, right, swap);
    r[a] = _mm512_gf2p8affine_epi64_epi8(transpose, _mm512_permutexvar_epi8(gather, v), 0);
  }
  // Each round rotates the 6-bit (register, lane) address left by one.
  const __m512i zipLow = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
  const __m512i zipHigh = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
#pragma GCC unroll 3
  for (int round = 0; round < 3; ++round) {
    __m512i t[8];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      t[2 * k] = _mm512_permutex2var_epi64(r[k], zipLow, r[k + 4]);
      t[2 * k + 1] = _mm512_permutex2var_epi64(r[k], zipHigh, r[k + 4]);
    }
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) r[k] = t[k];
  }
  // Lane a byte t is turned line 8b + t's byte a: swap lane and byte.
  const __m512i lines = _mm512_set_epi64(0x3F372F271F170F07, 0x3E362E261E160E06,
                                         0x3D352D251D150D05, 0x3C342C241C140C04,
                                         0x3B332B231B130B03, 0x3A322A221A120A02,
                                         0x3931292119110901, 0x3830282018100800);
#pragma GCC unroll 8
  for (int b = 0; b < 8; ++b) sink(b, _mm512_permutexvar_epi8(lines, r[b]));
#endif
}

// Eight turned lines' pieces to their rows, 8 bytes each.
struct StoreLinesGfni {
  uint8_t* d;
  ptrdiff_t ds;
  PAGECOLOR_GFNI PAGECOLOR_INLINE void operator()(int b, __m512i v) {
    uint8_t* at = d + 8 * b * ds;
    // The lane index must be an immediate, also in unoptimised builds.
    const __m128i quarters[4] = {_mm512_castsi512_si128(v), _mm512_extracti32x4_epi32(v, 1),
                                 _mm512_extracti32x4_epi32(v, 2), _mm512_extracti32x4_epi32(v, 3)};
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at), quarters[q]);
      _mm_storeh_pi(reinterpret_cast<__m64*>(at + ds), _mm_castsi128_ps(quarters[q]));
      at += 2 * ds;
    }
  }
};

// The pieces of one block kept in L1 for the blocks after it.
struct HoldLinesGfni {
  __m512i* held;
  PAGECOLOR_GFNI PAGECOLOR_INLINE void operator()(int b, __m512i v) {
    _mm512_store_si512(held + b, v);
  }
};

// 32 bytes of a turned line.
PAGECOLOR_GFNI PAGECOLOR_INLINE void StoreAt(uint8_t* at, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
}

// Four blocks in a row of the walk, step bytes apart: each turned line takes
// its 32 bytes in one store rather than four of 8, and the stores bound a
// lone block.
template <bool kForward>
PAGECOLOR_GFNI PAGECOLOR_INLINE void TurnBitBlockQuadGfni(const uint8_t* lo, ptrdiff_t step,
                                                          uint8_t* d, ptrdiff_t ds) {
  alignas(64) __m512i held[4][8];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k)
    TurnBitBlockGfni<kForward, false>(lo + k * step, lo + k * step, 0, HoldLinesGfni{held[k]});
  // Turned lines t and t + 2 of a group of eight, 32 bytes each, from the
  // four blocks in order: t = 0 from lanes 0 and 1, t = 4 from lanes 2 and 3.
  const __m512i front = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i back = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  for (int b = 0; b < 8; ++b) {
    // Lines 8b + {0, 2, 4, 6} from the low lanes, {1, 3, 5, 7} from the high.
    const __m512i b01 = _mm512_unpacklo_epi64(held[0][b], held[1][b]);
    const __m512i b23 = _mm512_unpacklo_epi64(held[2][b], held[3][b]);
    const __m512i c01 = _mm512_unpackhi_epi64(held[0][b], held[1][b]);
    const __m512i c23 = _mm512_unpackhi_epi64(held[2][b], held[3][b]);
    const __m512i even0 = _mm512_permutex2var_epi64(b01, front, b23);
    const __m512i even1 = _mm512_permutex2var_epi64(b01, back, b23);
    const __m512i odd0 = _mm512_permutex2var_epi64(c01, front, c23);
    const __m512i odd1 = _mm512_permutex2var_epi64(c01, back, c23);
    uint8_t* const at = d + 8 * b * ds;
    StoreAt(at, _mm512_castsi512_si256(even0));
    StoreAt(at + 1 * ds, _mm512_castsi512_si256(odd0));
    StoreAt(at + 2 * ds, _mm512_extracti64x4_epi64(even0, 1));
    StoreAt(at + 3 * ds, _mm512_extracti64x4_epi64(odd0, 1));
    StoreAt(at + 4 * ds, _mm512_castsi512_si256(even1));
    StoreAt(at + 5 * ds, _mm512_castsi512_si256(odd1));
    StoreAt(at + 6 * ds, _mm512_extracti64x4_epi64(even1, 1));
    StoreAt(at + 7 * ds, _mm512_extracti64x4_epi64(odd1, 1));
  }
}

// Prefetches the four-block group two groups past the one at walk line i0.
PAGECOLOR_GFNI PAGECOLOR_INLINE void PrefetchBlockQuadAhead(const uint8_t* tile, bool forward,
                                                            int32_t i0, int32_t rows) {
  if (i0 + 512 + 256 > rows) return;
  const uint8_t* ahead =
      forward ? tile + ptrdiff_t(i0 + 512) * 8 : tile - ptrdiff_t(i0 + 512 + 255) * 8;
  for (int32_t k = 0; k < 32; ++k)
    _mm_prefetch(reinterpret_cast<const char*>(ahead + 64 * k), _MM_HINT_T0);
}

PAGECOLOR_GFNI void TurnBitTilesGfni(const TilePair& pair, int32_t rows, int32_t x, int32_t cols,
                                     uint8_t* dst, ptrdiff_t dstStep) {
  const bool direct = TilePairDirect(pair);
  const bool forward = pair.loStep > 0;
  const bool single = x == 0 && pair.hi == pair.lo;
  alignas(64) uint8_t stage[2][64 * 8];
  alignas(64) uint64_t turned[64];
  for (int32_t i0 = 0; i0 < rows; i0 += 64) {
    const int32_t lines = std::min<int32_t>(64, rows - i0);
    uint8_t* d = dst + (i0 >> 3);
    if (direct && single && cols == 64 && i0 + 256 <= rows) {
      PrefetchBlockQuadAhead(pair.lo, forward, i0, rows);
      if (forward) {
        TurnBitBlockQuadGfni<true>(pair.lo + ptrdiff_t(i0) * 8, 512, d, dstStep);
      } else {
        TurnBitBlockQuadGfni<false>(pair.lo - ptrdiff_t(i0 + 63) * 8, -512, d, dstStep);
      }
      i0 += 192;
      continue;
    }
    const bool whole = lines == 64 && cols == 64;
    uint8_t* const to = whole ? d : reinterpret_cast<uint8_t*>(turned);
    const StoreLinesGfni sink{to, whole ? dstStep : 8};
    if (direct && lines == 64) {
      const ptrdiff_t first = forward ? i0 : -(i0 + 63);
      const uint8_t* lo = pair.lo + first * 8;
      const uint8_t* hi = pair.hi + first * 8;
      if (single) {
        forward ? TurnBitBlockGfni<true, false>(lo, lo, 0, sink)
                : TurnBitBlockGfni<false, false>(lo, lo, 0, sink);
      } else {
        forward ? TurnBitBlockGfni<true, true>(lo, hi, x, sink)
                : TurnBitBlockGfni<false, true>(lo, hi, x, sink);
      }
    } else {
      StageTile<64>(pair.lo, pair.loStep, pair.loBytes, i0, lines, stage[0]);
      StageTile<64>(pair.hi, pair.hiStep, pair.hiBytes, i0, lines, stage[1]);
      TurnBitBlockGfni<true, true>(stage[0], stage[1], x, sink);
    }
    if (whole) continue;
    const size_t bytes = size_t((lines + 7) >> 3);
    for (int32_t c = 0; c < cols; ++c, d += dstStep) std::memcpy(d, &turned[c], bytes);
  }
}

// Byte turns: the AVX2 kernel's sixteen 16 x 16 transposes in four lanes
// instead of two, lines l, l + 16, l + 32 and l + 48 in one register, so each
// transposed register is 64 bytes of one turned line, one store.
PAGECOLOR_GFNI PAGECOLOR_INLINE void Transpose16Lanes4(__m512i* r) {
#pragma GCC unroll 4
  for (int round = 0; round < 4; ++round) {
    __m512i t[16];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      t[2 * k] = _mm512_unpacklo_epi8(r[k], r[k + 8]);
      t[2 * k + 1] = _mm512_unpackhi_epi8(r[k], r[k + 8]);
    }
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) r[k] = t[k];
  }
}

PAGECOLOR_GFNI PAGECOLOR_INLINE __m128i LoadLine16(const uint8_t* s) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
}

// 64 lines by 16 columns into 16 turned pieces of 64 bytes.
PAGECOLOR_GFNI PAGECOLOR_INLINE void TileBytes64x16(const uint8_t* s, ptrdiff_t ss, uint8_t* d,
                                                    ptrdiff_t ds) {
  __m512i r[16];
  const ptrdiff_t quarter = 16 * ss;
#pragma GCC unroll 16
  for (int l = 0; l < 16; ++l, Step(s, ss)) {
    __m512i v = _mm512_castsi128_si512(LoadLine16(s));
    v = _mm512_inserti32x4(v, LoadLine16(s + quarter), 1);
    v = _mm512_inserti32x4(v, LoadLine16(s + 2 * quarter), 2);
    r[l] = _mm512_inserti32x4(v, LoadLine16(s + 3 * quarter), 3);
  }
  Transpose16Lanes4(r);
#pragma GCC unroll 16
  for (int c = 0; c < 16; ++c, Step(d, ds))
    _mm512_storeu_si512(reinterpret_cast<void*>(d), r[c]);
}

PAGECOLOR_GFNI void TransposeBytesAvx512(const uint8_t* src, ptrdiff_t srcStep, int32_t rows,
                                         int32_t cols, uint8_t* dst, ptrdiff_t dstStep) {
  if (rows < 64 || cols < 16) return TransposeBytesAvx2(src, srcStep, rows, cols, dst, dstStep);
  const int32_t tiles = (cols + 15) / 16;
  const int32_t prefetchShare = (64 + tiles - 1) / tiles;
  for (int32_t i0 = 0; i0 < rows; i0 += 64) {
    const int32_t i = std::min(i0, rows - 64);
    // The next block ahead, a block being as tall as the distance.
    const bool prefetch = i + 2 * 64 <= rows;
    const uint8_t* s = src + ptrdiff_t(i) * srcStep;
    uint8_t* d = dst + i;
    for (int32_t t = 0; t < tiles; ++t) {
      if (prefetch)
        PrefetchLines(s + 64 * srcStep, srcStep, cols, t * prefetchShare, 64,
                      prefetchShare);
      const int32_t j = std::min(t * 16, cols - 16);
      TileBytes64x16(s + j, srcStep, d + j * dstStep, dstStep);
    }
  }
}

constexpr TurnKernels kGfniOps{TurnKernelPath::kAvx512Gfni, TransposeBytesAvx512,
                               TurnBitTilesGfni};
#pragma GCC diagnostic pop

#endif  // PAGECOLOR_HAVE_X86_TARGETS

}  // namespace

void TurnBytesClockwise(const TurnKernels& ops, const uint8_t* src, ptrdiff_t srcLineStride,
                        int32_t lines, int32_t /*columns*/, int32_t firstTurned, int32_t endTurned,
                        uint8_t* dst, ptrdiff_t dstRowBytes) {
  if (lines <= 0) return;
  const uint8_t* lastLine = src + ptrdiff_t(lines - 1) * srcLineStride;
  for (int32_t r = firstTurned; r < endTurned; r += kByteChunkColumns) {
    const int32_t n = std::min(endTurned - r, kByteChunkColumns);
    ops.bytes(lastLine + r, -srcLineStride, lines, n,
              dst + ptrdiff_t(r - firstTurned) * dstRowBytes, dstRowBytes);
  }
}

void TurnBytesCounterClockwise(const TurnKernels& ops, const uint8_t* src,
                               ptrdiff_t srcLineStride, int32_t lines, int32_t columns,
                               int32_t firstTurned, int32_t endTurned, uint8_t* dst,
                               ptrdiff_t dstRowBytes) {
  if (lines <= 0) return;
  for (int32_t r = firstTurned; r < endTurned; r += kByteChunkColumns) {
    const int32_t n = std::min(endTurned - r, kByteChunkColumns);
    // Column columns - r - n is the chunk's last turned line.
    ops.bytes(src + (columns - r - n), srcLineStride, lines, n,
              dst + ptrdiff_t(r - firstTurned + n - 1) * dstRowBytes, -dstRowBytes);
  }
}

namespace {

// Runs of at most 64 pixel columns [x0, x0 + n) of a tiled one-bit plane,
// each from the two tiles it can touch, over source lines [firstLine,
// endLine) of the lines tiles hold; turned line k of a run goes to
// dst + k * dstStep.
void TurnBitTileRun(const TurnKernels& ops, const uint8_t* src, int32_t lines, int32_t firstLine,
                    int32_t endLine, int32_t rowBytes, bool fromLastLine, int32_t x0, int32_t n,
                    uint8_t* dst, ptrdiff_t dstStep) {
  const int32_t tile = x0 >> 6;
  const int32_t x = x0 & 63;
  const int32_t rows = endLine - firstLine;
  TilePair pair;
  pair.loBytes = std::min(8, rowBytes - 8 * tile);
  pair.lo = src + ptrdiff_t(lines) * 8 * tile;
  if (x + n > 64) {
    pair.hiBytes = std::min(8, rowBytes - 8 * (tile + 1));
    pair.hi = pair.lo + ptrdiff_t(lines) * pair.loBytes + ptrdiff_t(firstLine) * pair.hiBytes;
  } else {
    pair.hiBytes = pair.loBytes;
    pair.hi = pair.lo + ptrdiff_t(firstLine) * pair.loBytes;
  }
  pair.lo += ptrdiff_t(firstLine) * pair.loBytes;
  pair.loStep = pair.loBytes;
  pair.hiStep = pair.hiBytes;
  if (fromLastLine) {
    pair.lo += ptrdiff_t(rows - 1) * pair.loStep;
    pair.hi += ptrdiff_t(rows - 1) * pair.hiStep;
    pair.loStep = -pair.loStep;
    pair.hiStep = -pair.hiStep;
  }
  ops.bitTiles(pair, rows, x, n, dst, dstStep);
}

// Pixel columns [x0, x0 + n) of the source lines; the piece left of the
// phase lies at the end of the held rows.
void TurnBitPixelRun(const TurnKernels& ops, const uint8_t* src, int32_t lines, int32_t firstLine,
                     int32_t endLine, int32_t columns, int32_t phase, bool fromLastLine,
                     int32_t x0, int32_t n, uint8_t* dst, ptrdiff_t dstStep) {
  const int32_t rowBytes = (columns + 7) / 8;
  if (x0 < phase) {
    const int32_t m = std::min(n, phase - x0);
    TurnBitTileRun(ops, src, lines, firstLine, endLine, rowBytes, fromLastLine,
                   x0 + columns - phase, m, dst, dstStep);
    x0 += m, n -= m, dst += m * dstStep;
  }
  if (n > 0)
    TurnBitTileRun(ops, src, lines, firstLine, endLine, rowBytes, fromLastLine, x0 - phase, n,
                   dst, dstStep);
}

}  // namespace

void TurnBitTilesClockwise(const TurnKernels& ops, const uint8_t* src, int32_t lines,
                           int32_t columns, int32_t phase, int32_t firstTurned, int32_t endTurned,
                           uint8_t* dst, int32_t firstLine, int32_t endLine,
                           ptrdiff_t dstRowBytes) {
  if (endLine <= firstLine) return;
  for (int32_t r = firstTurned; r < endTurned;) {
    // Any 64 pixel columns lie in at most two tiles, or in two pieces of
    // the held rows.
    const int32_t n = std::min(endTurned - r, 64);
    TurnBitPixelRun(ops, src, lines, firstLine, endLine, columns, phase, true, r, n,
                    dst + ptrdiff_t(r - firstTurned) * dstRowBytes, dstRowBytes);
    r += n;
  }
}

void TurnBitTilesCounterClockwise(const TurnKernels& ops, const uint8_t* src, int32_t lines,
                                  int32_t columns, int32_t phase, int32_t firstTurned,
                                  int32_t endTurned, uint8_t* dst, int32_t firstLine,
                                  int32_t endLine, ptrdiff_t dstRowBytes) {
  if (endLine <= firstLine) return;
  for (int32_t r = firstTurned; r < endTurned;) {
    const int32_t n = std::min(endTurned - r, 64);
    TurnBitPixelRun(ops, src, lines, firstLine, endLine, columns, phase, false, columns - r - n,
                    n, dst + ptrdiff_t(r - firstTurned + n - 1) * dstRowBytes, -dstRowBytes);
    r += n;
  }
}

const TurnKernels* TurnKernelsFor(TurnKernelPath path) {
  switch (path) {
    case TurnKernelPath::kScalar: return &kScalarOps;
#if PAGECOLOR_HAVE_X86_TARGETS
    case TurnKernelPath::kSse2: return CpuHasSse2() ? &kSse2Ops : nullptr;
    case TurnKernelPath::kAvx2: return CpuHasAvx2() ? &kAvx2Ops : nullptr;
    case TurnKernelPath::kAvx512Gfni:
      return CpuHasAvx2() && CpuHasAvx512bw() && CpuHasAvx512vbmi() && CpuHasGfni() ? &kGfniOps
                                                                                    : nullptr;
#endif
    default: return nullptr;
  }
}

const TurnKernels& WidestTurnKernels() {
  for (TurnKernelPath path :
       {TurnKernelPath::kAvx512Gfni, TurnKernelPath::kAvx2, TurnKernelPath::kSse2})
    if (const TurnKernels* kernels = TurnKernelsFor(path)) return *kernels;
  return kScalarOps;
}

TurnKernelPath PathOf(const TurnKernels& kernels) { return kernels.path; }

const char* TurnKernelPathName(TurnKernelPath path) {
  switch (path) {
    case TurnKernelPath::kScalar: return "scalar";
    case TurnKernelPath::kSse2: return "sse2";
    case TurnKernelPath::kAvx2: return "avx2";
    case TurnKernelPath::kAvx512Gfni: return "avx512gfni";
  }
  return "unknown";
}

}  // namespace pagecolor

// Host rows are scattered into the tiles a few lines at a time: each tile
// then gets a run of whole rows in one place, and each host line is read
// front to back once.
#include "raster/held_page.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "raster/row_copy.h"
#include "raster/turn_kernels.h"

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

// Rows of one group of one-bit lines into the tiles of one plane.
void CopyBitTiles(uint8_t* plane, size_t h, int32_t l, size_t line, const uint8_t* src,
                  ptrdiff_t srcStep, int32_t rows) {
  int32_t c0 = 0;
  for (; c0 + 2 * kBitTileBytes <= l; c0 += 2 * kBitTileBytes) {
    // One line of the cache serves eight tiles.
    if (c0 % 64 == 0 && c0 + kBitPrefetchBytes < l)
      PrefetchRows(src + c0 + kBitPrefetchBytes, srcStep, rows);
    uint8_t* const left = plane + h * size_t(c0) + line * kBitTileBytes;
    uint8_t* const right = left + h * kBitTileBytes;
    // The tiles' rows for the next group, two lines of the cache each.
    if (line + size_t(rows) + 16 <= h) {
      PrefetchRowsForWrite(left + rows * kBitTileBytes, 64, 2);
      PrefetchRowsForWrite(right + rows * kBitTileBytes, 64, 2);
    }
    CopyTilePairRows(left, right, src + c0, srcStep, rows);
  }
  for (; c0 < l; c0 += kBitTileBytes) {
    const size_t w = size_t(std::min(kBitTileBytes, l - c0));
    CopyTileRows(plane + h * size_t(c0) + line * w, w, src + c0, srcStep, rows);
  }
}

uint8_t* PlaneOf(const PageDriverState& d, int32_t p) {
  return d.pageBuffer + size_t(p) * size_t(d.pageLines) * size_t(d.heldLineBytes);
}

}  // namespace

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
  const HeldTiles tiles = HeldTilesOf(d);
  const int32_t l = d.heldLineBytes;
  const size_t h = size_t(d.pageLines);
  const int32_t group = d.oneBit ? kBitGroupLines : kGroupLines;
  for (int32_t g = 0; g < count; g += group) {
    const int32_t rows = lines ? std::min(group, count - g) : count;
    const size_t line = size_t(d.lineCount) + size_t(g);
    for (int32_t p = 0; p < d.planes; ++p) {
      uint8_t* const plane = PlaneOf(d, p);
      const uint8_t* src = lines ? lines + size_t(g) * size_t(d.hostLineBytes) +
                                       size_t(p) * size_t(d.srcStride)
                                 : nullptr;
      if (src && d.oneBit) {
        CopyBitTiles(plane, h, l, line, src, d.hostLineBytes, rows);
        continue;
      }
      for (int32_t c0 = 0, w = std::min(tiles.firstBytes, l); c0 < l;
           c0 += w, w = std::min(tiles.bytes, l - c0)) {
        uint8_t* const dst = plane + h * size_t(c0) + line * size_t(w);
        if (!src) {
          std::memset(dst, 0, size_t(rows) * size_t(w));
        } else if (w == kStripLines) {
          if (c0 + kPrefetchBytes < l)
            PrefetchRows(src + c0 + kPrefetchBytes, d.hostLineBytes, rows);
          StreamTileRows64(dst, src + c0, d.hostLineBytes, rows);
        } else {
          CopyTileRows(dst, size_t(w), src + c0, d.hostLineBytes, rows);
        }
      }
    }
    if (!lines) break;
  }
  EndStreaming();
}

void TurnHeldStrip(PageDriverState& d) {
  const int32_t h = d.pageLines, l = d.heldLineBytes;
  const int32_t s = d.bandStart, e = d.bandEnd;
  for (int32_t p = 0; p < d.planes; ++p) {
    const uint8_t* const plane = PlaneOf(d, p);
    if (d.oneBit) {
      (d.turnClockwise ? TurnBitTilesClockwise : TurnBitTilesCounterClockwise)(
          plane, h, d.rotatedLines, s, e, d.planeBand[p]);
      continue;
    }
    // The strip's tile is a page of its own, e - s bytes wide.
    const int32_t c0 = d.turnClockwise ? s : l - e;
    (d.turnClockwise ? TurnBytesClockwise : TurnBytesCounterClockwise)(
        plane + size_t(h) * size_t(c0), e - s, h, e - s, 0, e - s, d.planeBand[p]);
  }
}

}  // namespace pagecolor

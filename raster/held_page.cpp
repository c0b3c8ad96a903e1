// Host rows are scattered into the tiles a few lines at a time: each tile
// then gets a run of whole rows in one place, and each host line is read
// front to back once.
#include "raster/held_page.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "raster/turn_kernels.h"

namespace pagecolor {
namespace {

// Host lines scattered together: a tile gets 8 rows, 512 or 64 bytes, per
// visit, while the lines' 8 x L bytes stay in L1 or L2.
constexpr int32_t kGroupLines = 8;

constexpr int32_t kStripLines = 64;
constexpr int32_t kBitTileBytes = 8;

template <size_t kWidth>
inline void CopyTileRows(uint8_t* dst, const uint8_t* src, ptrdiff_t srcStep, int32_t rows) {
  for (int32_t i = 0; i < rows; ++i, dst += kWidth, src += srcStep) std::memcpy(dst, src, kWidth);
}

inline void CopyTileRows(uint8_t* dst, size_t width, const uint8_t* src, ptrdiff_t srcStep,
                         int32_t rows) {
  for (int32_t i = 0; i < rows; ++i, dst += width, src += srcStep) std::memcpy(dst, src, width);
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
  for (int32_t g = 0; g < count; g += kGroupLines) {
    const int32_t rows = lines ? std::min(kGroupLines, count - g) : count;
    const size_t line = size_t(d.lineCount) + size_t(g);
    for (int32_t p = 0; p < d.planes; ++p) {
      uint8_t* const plane = PlaneOf(d, p);
      const uint8_t* src = lines ? lines + size_t(g) * size_t(d.hostLineBytes) +
                                       size_t(p) * size_t(d.srcStride)
                                 : nullptr;
      for (int32_t c0 = 0, w = std::min(tiles.firstBytes, l); c0 < l;
           c0 += w, w = std::min(tiles.bytes, l - c0)) {
        uint8_t* const dst = plane + h * size_t(c0) + line * size_t(w);
        if (!src) {
          std::memset(dst, 0, size_t(rows) * size_t(w));
        } else if (w == kStripLines) {
          CopyTileRows<kStripLines>(dst, src + c0, d.hostLineBytes, rows);
        } else if (w == kBitTileBytes) {
          CopyTileRows<kBitTileBytes>(dst, src + c0, d.hostLineBytes, rows);
        } else {
          CopyTileRows(dst, size_t(w), src + c0, d.hostLineBytes, rows);
        }
      }
    }
    if (!lines) break;
  }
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

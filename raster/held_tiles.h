// How the held page of rotated mode is cut into column tiles, so that turning
// a strip reads one contiguous block rather than a narrow band of every line.
//
// Plane p takes H x L bytes from pageBuffer + p * H * L (H the page's lines,
// L the held row length). Its byte columns are cut into tiles; the tile of
// columns [c0, c1) starts at byte H * c0 of the plane and holds H rows of
// c1 - c0 bytes, source line 0 first. 8-bit pages are cut where the turned
// page's strips end, so each strip is one tile. One-bit rows are held turned
// by a phase of up to 63 pixels (held pixel i is pixel (i + phase) % W of the
// line) and cut every 8 bytes (64 pixels) from column 0; the phase puts the
// strips' edges on that grid, so each whole strip is one tile, and the
// pixels left of the phase, stored after the row's last ones, keep the held
// row at L bytes.
#ifndef PAGECOLOR_RASTER_HELD_TILES_H
#define PAGECOLOR_RASTER_HELD_TILES_H

#include <algorithm>
#include <cstdint>

#include "raster/raster_plan.h"

namespace pagecolor {

constexpr int32_t kBitTileBytes = 8;

struct HeldTiles {
  int32_t firstBytes;  // width of the tile at column 0
  int32_t bytes;       // width of every further tile; the last one is cut at L
};

HeldTiles HeldTilesOf(const RasterPlan& plan);
int32_t TileCount(const RasterPlan& plan, const HeldTiles& tiles);
// The tile that starts at or holds byte column c0.
int32_t TileAt(const HeldTiles& tiles, int32_t c0);

// One-bit pages: the phase of the held rows, the tiles whose rows are all
// shifted copies of the line (the last one or two also take the pixels left
// of the phase), and the tile that holds turned lines [s, e) whole, or -1
// (the strips that reach into the last tiles).
int32_t BitPhase(const RasterPlan& plan);
int32_t WholeBitTiles(const RasterPlan& plan);
int32_t StripTile(const RasterPlan& plan, int32_t s, int32_t e);

// Calls visit(t, c0, w) for each tile t of a held row of l bytes, of columns
// [c0, c0 + w).
template <class Visit>
inline void ForEachTile(const HeldTiles& tiles, int32_t l, Visit visit) {
  for (int32_t c0 = 0, t = 0, w = std::min(tiles.firstBytes, l); c0 < l;
       c0 += w, ++t, w = std::min(tiles.bytes, l - c0))
    visit(t, c0, w);
}

}  // namespace pagecolor

#endif

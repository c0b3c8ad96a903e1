// The held page of rotated mode, kept as column tiles so that turning a
// strip reads one contiguous block rather than a narrow band of every line.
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
//
// Most pages are largely white, so the held page is followed in cells, each
// a run of lines of one tile (16 k lines, one-bit pages 64 k, k as small as
// the driver's fixed map allows). A cell is not written at all while every
// row it got was white; its first ink zero-fills the rows before, and from
// then on it is stored whole. The turn writes white for a white cell without
// reading it.
#ifndef PAGECOLOR_RASTER_HELD_PAGE_H
#define PAGECOLOR_RASTER_HELD_PAGE_H

#include <cstdint>

#include "plugin/driver_state.h"

namespace pagecolor {

struct HeldTiles {
  int32_t firstBytes;  // width of the tile at column 0
  int32_t bytes;       // width of every further tile; the last one is cut at L
};

// Needs the geometry, the turn decision and bandTopOffset.
HeldTiles HeldTilesOf(const PageDriverState& driver);

// Stores count lines (null: blank lines) as held lines lineCount and on;
// line 0 starts a new page with every cell white.
void HoldLines(PageDriverState& driver, const uint8_t* lines, int32_t count);

// Turns held lines into the band buffers: turned lines bandStart..bandEnd-1.
void TurnHeldStrip(PageDriverState& driver);

}  // namespace pagecolor

#endif

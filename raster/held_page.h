// The held page of rotated mode: the host's lines kept as column tiles
// (held_tiles.h) with their blank cells (blank_cells.h) until the page is
// complete, then turned strip by strip into the band buffers.
#ifndef PAGECOLOR_RASTER_HELD_PAGE_H
#define PAGECOLOR_RASTER_HELD_PAGE_H

#include <cstdint>

#include "raster/blank_cells.h"
#include "raster/raster_plan.h"

namespace pagecolor {

struct HeldPage {
  uint8_t* bytes;  // plan.pageBufferBytes, owned by the driver
  BlankCells cells;
};

// Stores count lines (null: blank lines) as held lines firstLine and on;
// line 0 starts a new page with every cell white.
void HoldLines(HeldPage& page, const RasterPlan& plan, int32_t firstLine, const uint8_t* lines,
               int32_t count);

// Turns held lines into turned lines first..end-1 of each plane's band
// buffer, rows of plan.band.lineBytes.
void TurnHeldStrip(const HeldPage& page, const RasterPlan& plan, int32_t first, int32_t end,
                   uint8_t* const (&bands)[4]);

}  // namespace pagecolor

#endif

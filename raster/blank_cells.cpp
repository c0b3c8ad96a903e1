#include "raster/blank_cells.h"

#include "raster/held_tiles.h"

namespace pagecolor {

// Cells are runs of u k lines of one tile, the smallest k that lets the map
// cover the page. 8-bit cells take whole visits (u = 16): running text
// leaves white between its lines that cells of 64 lines miss. One-bit cells
// take whole blocks of the turn (u = 64), which costs a shorter run as much
// as a whole block, and are counted from the last line when turning
// clockwise, so that each run of cells turns into whole bytes of the turned
// lines; their last tiles, which take the pixels left of the phase, are held
// whole.
void MapBlankCells(BlankCells& d, const RasterPlan& plan) {
  d.cellLines = 0;
  const int64_t limit = std::min(d.limit, kBlankCellCount);
  const int32_t tiles = TileCount(plan, HeldTilesOf(plan));
  const int64_t columns = int64_t(plan.planes) * tiles;
  const int32_t pageLines = plan.pageLines;
  if (pageLines < 1 || columns > limit) return;
  const int64_t h = pageLines;
  const int64_t unit = plan.oneBit ? kBitCellUnit : kByteCellUnit;
  const int64_t blocks = (h + unit - 1) / unit;
  const int64_t cellsPerTile = limit / columns;
  for (int64_t k = (blocks + cellsPerTile - 1) / cellsPerTile;; ++k) {
    // One cell per tile takes the whole height, which u k may pass.
    d.cellLines = k >= blocks ? pageLines : int32_t(unit * k);
    d.cellOffset =
        plan.oneBit && plan.clockwise ? (d.cellLines - pageLines % d.cellLines) % d.cellLines : 0;
    d.cellsPerTile = int32_t((h + d.cellOffset + d.cellLines - 1) / d.cellLines);
    if (d.cellsPerTile <= cellsPerTile) break;
  }
  d.cellTiles = tiles;
  d.planes = plan.planes;
  const size_t cells = size_t(columns) * size_t(d.cellsPerTile);
  std::fill(d.bits, d.bits + cells / 64, ~uint64_t(0));
  if (cells % 64) d.bits[cells / 64] = (uint64_t(1) << (cells % 64)) - 1;
  if (!plan.oneBit) return;
  for (int32_t p = 0; p < plan.planes; ++p)
    for (int32_t t = WholeBitTiles(plan); t < tiles; ++t)
      for (int32_t c = 0; c < d.cellsPerTile; ++c) d.MarkInked(d.Index(p, t, c));
}

}  // namespace pagecolor

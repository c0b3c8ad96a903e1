// Most pages are largely white, so the held page is followed in cells, each
// a run of lines of one tile (16 k lines, one-bit pages 64 k, k as small as
// the map allows). A cell is not written at all while every row it got was
// white; its first ink zero-fills the rows before, and from then on it is
// stored whole. The turn writes white for a white cell without reading it.
//
// Cells lie in the order the intake meets them: a run of lines, a plane,
// then its tiles side by side, so that a visit finds all of a plane's cells
// in a word or two. The turn reads one bit per cell, and the stride costs it
// nothing.
#ifndef PAGECOLOR_RASTER_BLANK_CELLS_H
#define PAGECOLOR_RASTER_BLANK_CELLS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "raster/raster_plan.h"

namespace pagecolor {

// Cells the map can follow, whatever the page's size: the map is part of the
// driver object, not of the held page.
constexpr int32_t kBlankCellCount = 65536;

// Lines of an 8-bit cell's unit (one visit of the intake) and of a one-bit
// cell's (one block of the turn).
constexpr int32_t kByteCellUnit = 16;
constexpr int32_t kBitCellUnit = 64;

struct BlankCells {
  int32_t limit;      // cells the map may use: kBlankCellCount but in tests
  int32_t cellLines;  // 0: no map, every held row is stored
  int32_t cellOffset;  // lines the first cell lacks
  int32_t cellsPerTile;
  int32_t cellTiles;  // tiles of a plane
  int32_t planes;
  uint64_t bits[kBlankCellCount / 64];  // set: blank

  size_t Index(int32_t p, int32_t tile, int32_t cell) const {
    return (size_t(cell) * size_t(planes) + size_t(p)) * size_t(cellTiles) + size_t(tile);
  }
  bool IsBlank(size_t cell) const { return (bits[cell >> 6] >> (cell & 63)) & 1; }
  // Whether any of cells first..first+count-1 is blank.
  bool AnyBlank(size_t first, size_t count) const {
    const size_t end = first + count;
    for (size_t word = first >> 6; word <= (end - 1) >> 6; ++word) {
      uint64_t b = bits[word];
      if (word == first >> 6) b &= ~uint64_t(0) << (first & 63);
      if (word == (end - 1) >> 6 && (end & 63)) b &= (uint64_t(1) << (end & 63)) - 1;
      if (b) return true;
    }
    return false;
  }
  void MarkInked(size_t cell) { bits[cell >> 6] &= ~(uint64_t(1) << (cell & 63)); }
  void MarkInked(size_t first, size_t count) {
    for (size_t cell = first; cell < first + count; ++cell) MarkInked(cell);
  }

  // The cell of held line y, and the lines it starts and ends at, of a page
  // of h lines.
  int32_t CellOf(int32_t y) const { return int32_t((int64_t(y) + cellOffset) / cellLines); }
  int32_t CellTop(int32_t y) const {
    return int32_t(std::max<int64_t>(0, int64_t(CellOf(y)) * cellLines - cellOffset));
  }
  int32_t CellEnd(int32_t y, int32_t h) const {
    return int32_t(std::min<int64_t>(h, (int64_t(CellOf(y)) + 1) * cellLines - cellOffset));
  }

  // Calls run(y0, y1, blank) for each run [y0, y1) of blank or of inked
  // cells down a tile of a page of h lines, whose first cell is first.
  template <class Run>
  void ForEachRun(size_t first, int32_t h, Run run) const {
    const size_t step = size_t(planes) * size_t(cellTiles);
    for (int32_t c0 = 0, c1; c0 < cellsPerTile; c0 = c1) {
      const bool blank = IsBlank(first + step * size_t(c0));
      for (c1 = c0 + 1; c1 < cellsPerTile && IsBlank(first + step * size_t(c1)) == blank;) ++c1;
      run(int32_t(std::max<int64_t>(0, int64_t(c0) * cellLines - cellOffset)),
          int32_t(std::min<int64_t>(h, int64_t(c1) * cellLines - cellOffset)), blank);
    }
  }
};

// A new page: every cell blank, in at most cells.limit cells (the map's own
// size at most). Too many tiles for the limit: no map.
void MapBlankCells(BlankCells& cells, const RasterPlan& plan);

}  // namespace pagecolor

#endif

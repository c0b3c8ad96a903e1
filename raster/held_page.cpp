// Host rows are scattered into the tiles a few lines at a time: each tile
// then gets a run of whole rows in one place, and each host line is read
// front to back once.
#include "raster/held_page.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "raster/held_rows.h"
#include "raster/held_tiles.h"
#include "raster/turn_kernels.h"

namespace pagecolor {
namespace {

// Reading a group's lines tile by tile interleaves more streams than the
// hardware prefetchers follow, so the bytes a few tiles ahead are asked for:
// about 6 visits ahead for 8-bit tiles, 16 for one-bit ones.
constexpr int32_t kPrefetchBytes = 384;
constexpr int32_t kBitPrefetchBytes = 128;

// Rows of one group of one-bit lines into the tiles of one plane, each row
// turned by phase pixels (see held_tiles.h): the tiles whose pixels all lie
// right of the phase are shifted copies; the pixels past the last of them
// and then those left of the phase fill the last one or two tiles.
// admit(t, n, from, bytes) tells whether tiles t..t+n-1, fed by bytes bytes
// of each row from from on, take the rows. quadsOnAvx2: four tiles at a
// time, for the jobs whose turn kernels take AVX2.
template <class Admit>
void CopyBitTiles(uint8_t* plane, size_t h, int32_t l, int32_t w, int32_t phase, bool quadsOnAvx2,
                  size_t line, const uint8_t* src, ptrdiff_t srcStep, int32_t rows, Admit admit) {
  const int32_t whole = (w - phase) / 64;
  const int32_t first = phase >> 3;
  const int shift = phase & 7;
  const bool quads = shift != 0 && quadsOnAvx2;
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
#if PAGECOLOR_HAVE_X86_TARGETS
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

uint8_t* PlaneOf(const HeldPage& page, const RasterPlan& plan, int32_t p) {
  return page.bytes + size_t(p) * size_t(plan.pageLines) * size_t(plan.lineBytes);
}

// Whether one-bit tiles t0..t0+n-1 of plane p take this visit's rows: not
// while all their cells are blank and the bytes that feed them are white.
// The tiles are stored together, so the blank ones among them take ink
// together.
// row is the plane's first cell of the visit's lines.
inline bool AdmitBitTiles(HeldPage& page, const RasterPlan& plan, int32_t p, size_t row,
                          int32_t top, int32_t line, int32_t rows, int32_t t0, int32_t n,
                          const uint8_t* from, size_t bytes) {
  BlankCells& cells = page.cells;
  int32_t blank = 0;
  for (int32_t t = t0; t < t0 + n; ++t) blank += cells.IsBlank(row + size_t(t));
  if (blank == 0) return true;
  if (blank == n && RowsAreBlank(from, plan.hostLineBytes, bytes, rows)) return false;
  uint8_t* const plane = PlaneOf(page, plan, p);
  for (int32_t t = t0; t < t0 + n; ++t) {
    const size_t cellIndex = row + size_t(t);
    if (!cells.IsBlank(cellIndex)) continue;
    if (line > top)
      std::memset(plane + size_t(plan.pageLines) * size_t(8 * t) + size_t(top) * kBitTileBytes, 0,
                  size_t(line - top) * kBitTileBytes);
    cells.MarkInked(cellIndex);
  }
  return true;
}

// Null lines: stored only where a cell already holds ink.
void HoldBlankLines(HeldPage& page, const RasterPlan& plan, int32_t firstLine, int32_t count) {
  const BlankCells& cells = page.cells;
  const HeldTiles tiles = HeldTilesOf(plan);
  const size_t h = size_t(plan.pageLines);
  for (int32_t g = 0, rows; g < count; g += rows) {
    const int32_t line = firstLine + g;
    rows = cells.cellLines ? std::min(count - g, cells.CellEnd(line, plan.pageLines) - line)
                           : count - g;
    const int32_t cell = cells.cellLines ? cells.CellOf(line) : 0;
    for (int32_t p = 0; p < plan.planes; ++p) {
      uint8_t* const plane = PlaneOf(page, plan, p);
      ForEachTile(tiles, plan.lineBytes, [&](int32_t t, int32_t c0, int32_t w) {
        if (cells.cellLines && cells.IsBlank(cells.Index(p, t, cell))) return;
        std::memset(plane + h * size_t(c0) + size_t(line) * size_t(w), 0,
                    size_t(rows) * size_t(w));
      });
    }
  }
}

}  // namespace

void HoldLines(HeldPage& page, const RasterPlan& plan, int32_t firstLine, const uint8_t* lines,
               int32_t count) {
  BlankCells& cells = page.cells;
  if (firstLine == 0) MapBlankCells(cells, plan);
  if (!lines) return HoldBlankLines(page, plan, firstLine, count);
  const HeldTiles tiles = HeldTilesOf(plan);
  const int32_t l = plan.lineBytes;
  const size_t h = size_t(plan.pageLines);
  const int32_t group = plan.oneBit ? kBitGroupLines : kGroupLines;
  const int32_t phase = plan.oneBit ? BitPhase(plan) : 0;
  const bool quadsOnAvx2 = PathOf(*plan.kernels) >= TurnKernelPath::kAvx2;
  // The cell of the visit's lines; visits end at the cells' edges.
  int32_t cell = 0, top = 0, cellEnd = plan.pageLines;
  if (cells.cellLines) {
    cell = cells.CellOf(firstLine);
    top = cells.CellTop(firstLine);
    cellEnd = cells.CellEnd(firstLine, plan.pageLines);
  }
  for (int32_t g = 0, rows; g < count; g += rows) {
    const int32_t line = firstLine + g;
    if (line == cellEnd) {
      ++cell;
      top = cellEnd;
      cellEnd = int32_t(std::min<int64_t>(plan.pageLines, int64_t(cellEnd) + cells.cellLines));
    }
    rows = std::min({group, count - g, cellEnd - line});
    for (int32_t p = 0; p < plan.planes; ++p) {
      uint8_t* const plane = PlaneOf(page, plan, p);
      const uint8_t* const src =
          lines + size_t(g) * size_t(plan.hostLineBytes) + size_t(p) * size_t(plan.srcStride);
      // Inked pages find all of a plane's cells inked and test nothing: a
      // run of lines inked in every tile of the plane (photographs, charts;
      // text leaves its margins white) foretells another, which is stored
      // from its first line on without a test.
      const size_t tileCount = cells.cellLines ? size_t(cells.cellTiles) : 0;
      const size_t row = cells.cellLines ? cells.Index(p, 0, cell) : 0;
      bool someBlank = cells.cellLines && cells.AnyBlank(row, tileCount);
      if (someBlank && line == top && cell > 0 &&
          !cells.AnyBlank(cells.Index(p, 0, cell - 1), tileCount)) {
        cells.MarkInked(row, tileCount);
        someBlank = false;
      }
      if (plan.oneBit) {
        CopyBitTiles(plane, h, l, plan.turnedLines, phase, quadsOnAvx2, size_t(line), src,
                     plan.hostLineBytes, rows,
                     [&](int32_t t0, int32_t n, const uint8_t* from, size_t bytes) {
                       return !someBlank || AdmitBitTiles(page, plan, p, row, top, line, rows,
                                                          t0, n, from, bytes);
                     });
        continue;
      }
      ForEachTile(tiles, l, [&](int32_t t, int32_t c0, int32_t w) {
        uint8_t* const dst = plane + h * size_t(c0) + size_t(line) * size_t(w);
        const bool whole = w == kBandLines;
        if (whole && c0 + kPrefetchBytes < l)
          PrefetchRows(src + c0 + kPrefetchBytes, plan.hostLineBytes, rows);
        if (someBlank && cells.IsBlank(row + size_t(t))) {
          if (RowsAreBlank(src + c0, plan.hostLineBytes, size_t(w), rows)) return;
          // The first ink: the cell's rows held so far were white.
          if (line > top)
            ZeroTileRows(plane + h * size_t(c0) + size_t(top) * size_t(w),
                         size_t(line - top) * size_t(w), whole);
          cells.MarkInked(row + size_t(t));
        }
        if (whole) {
          StreamTileRows64(dst, src + c0, plan.hostLineBytes, rows);
        } else {
          CopyTileRows(dst, size_t(w), src + c0, plan.hostLineBytes, rows);
        }
      });
    }
  }
  EndStreaming();
}

void TurnHeldStrip(const HeldPage& page, const RasterPlan& plan, int32_t s, int32_t e,
                   uint8_t* const (&bands)[4]) {
  const BlankCells& cells = page.cells;
  const TurnKernels& kernels = *plan.kernels;
  const int32_t h = plan.pageLines, l = plan.lineBytes;
  const int32_t w = e - s;
  const bool clockwise = plan.clockwise;
  for (int32_t p = 0; p < plan.planes; ++p) {
    const uint8_t* const plane = PlaneOf(page, plan, p);
    uint8_t* const band = bands[p];
    // Runs of blank or inked cells down the strip's tile; a run of held
    // lines [y0, y1) is [h - y1, h - y0) of each turned line clockwise,
    // [y0, y1) counter-clockwise (in pixels for one-bit pages, which the
    // cells' grid keeps on whole bytes).
    int32_t tile = -1;
    if (cells.cellLines)
      tile = plan.oneBit ? StripTile(plan, s, e) : TileAt(HeldTilesOf(plan), clockwise ? s : l - e);
    if (plan.oneBit) {
      const auto turn = clockwise ? TurnBitTilesClockwise : TurnBitTilesCounterClockwise;
      const int32_t rowBytes = plan.band.lineBytes, phase = BitPhase(plan);
      if (tile < 0) {
        turn(kernels, plane, h, plan.turnedLines, phase, s, e, band, 0, h, rowBytes);
        continue;
      }
      cells.ForEachRun(cells.Index(p, tile, 0), h, [&](int32_t y0, int32_t y1, bool blank) {
        uint8_t* const at = band + (clockwise ? h - y1 : y0) / 8;
        if (!blank) {
          turn(kernels, plane, h, plan.turnedLines, phase, s, e, at, y0, y1, rowBytes);
        } else {
          FillWhite(at, size_t(rowBytes), size_t(y1 - y0 + 7) / 8, w);
        }
      });
      continue;
    }
    // The strip's tile is a page of its own, w bytes wide.
    const int32_t c0 = clockwise ? s : l - e;
    const uint8_t* const held = plane + size_t(h) * size_t(c0);
    const auto turn = clockwise ? TurnBytesClockwise : TurnBytesCounterClockwise;
    if (tile < 0) {
      turn(kernels, held, w, h, w, 0, w, band, h);
      continue;
    }
    cells.ForEachRun(cells.Index(p, tile, 0), h, [&](int32_t y0, int32_t y1, bool blank) {
      const int32_t at = clockwise ? h - y1 : y0;
      if (!blank) {
        turn(kernels, held + size_t(y0) * size_t(w), w, y1 - y0, w, 0, w, band + at, h);
      } else {
        FillWhite(band + at, h, size_t(y1 - y0), w);
      }
    });
  }
}

}  // namespace pagecolor

// Holds the page in pageBuffer (each line's planes back to back, rows of the
// held row length) and, once the last line is in, turns it strip by strip
// into the band buffers. 8-bit planes turn byte by byte; one-bit planes turn
// pixel by pixel, so a turned page has one line per source pixel column.
#include "raster/rotated_page.h"

#include <algorithm>
#include <cstring>

#include "raster/band_emitter.h"
#include "raster/row_copy.h"
#include "raster/turn_kernels.h"

namespace pagecolor {
namespace {

struct FeedDirection {
  int32_t feedFlag;  // 1: the printer's lines run along the paper's short edge
  int32_t paperCode;
};
constexpr FeedDirection kFeedDirections[] = {
    {1, 13}, {0, 14}, {0, 15}, {1, 24}, {0, 25}, {0, 30}, {0, 31}, {1, 32}, {0, 33}, {1, 34},
    {0, 35}, {1, 36}, {1, 37}, {1, 75}, {0, 80}, {0, 81}, {0, 90}, {1, 91}, {0, 92}, {0, 99},
};

using TurnKernel = void (*)(const uint8_t* src, ptrdiff_t srcLineStride, int32_t lines,
                            int32_t columns, int32_t firstTurned, int32_t endTurned,
                            uint8_t* dst);

void RotateStrip(PageDriverState& d, TurnKernel bytes, TurnKernel bits) {
  const ptrdiff_t heldLineStride = ptrdiff_t(d.heldLineBytes) * d.planes;
  for (int32_t p = 0; p < d.planes; ++p) {
    const uint8_t* plane = d.pageBuffer + ptrdiff_t(p) * d.heldLineBytes;
    if (d.oneBit) {
      bits(plane, heldLineStride, d.pageLines, d.rotatedLines, d.bandStart, d.bandEnd,
           d.planeBand[p]);
    } else {
      bytes(plane, heldLineStride, d.pageLines, d.heldLineBytes, d.bandStart, d.bandEnd,
            d.planeBand[p]);
    }
  }
}

// While the page is sent, lineBytes and bandLineBytes describe the turned
// page and lineCount the end of the strip in hand; pageLines keeps the held
// height, which the kernels read.
bool EmitRotatedPage(PageDriverState& d) {
  const int32_t keptLineBytes = d.lineBytes;
  const int32_t keptBandLineBytes = d.bandLineBytes;
  const int32_t keptLineCount = d.lineCount;
  const int32_t turnedLines = d.rotatedLines;
  d.lineBytes = d.rotatedLineBytes;
  d.bandLineBytes = d.planes * d.rotatedLineBytes;
  d.bandStart = 0;
  d.bandEnd = std::min(64 - d.bandTopOffset, turnedLines);
  bool sent = true;
  for (;;) {
    d.lineCount = d.bandEnd;
    d.rotateStrip(d);
    if (!BandEmitter(d)) {
      sent = false;
      break;
    }
    d.bandStart = d.bandEnd;
    d.bandEnd = int32_t(std::min<int64_t>(int64_t(d.bandEnd) + 64, turnedLines));
    if (d.lineCount >= turnedLines) break;
  }
  d.lineBytes = keptLineBytes;
  d.bandLineBytes = keptBandLineBytes;
  d.lineCount = keptLineCount;
  return sent;
}

// A page handed over whole in one call is turned straight from the host's
// rows: pageBuffer and the held row length point at them while it is sent.
bool EmitHostPage(PageDriverState& d, const uint8_t* lines) {
  uint8_t* const pageBuffer = d.pageBuffer;
  const int32_t heldLineBytes = d.heldLineBytes;
  d.pageBuffer = const_cast<uint8_t*>(lines);  // only read while turning
  d.heldLineBytes = d.srcStride;
  d.lineCount = d.pageLines;
  const bool sent = EmitRotatedPage(d);
  d.pageBuffer = pageBuffer;
  d.heldLineBytes = heldLineBytes;
  return sent;
}

}  // namespace

void DecideTurn(PageDriverState& d, const JobSettings& s) {
  d.rotateStrip = nullptr;
  d.rotatedLineBytes = 0;
  d.rotatedLines = 0;
  for (const FeedDirection& row : kFeedDirections) {
    if (row.paperCode != s.paperCode) continue;
    const bool turn = (row.feedFlag == 1) == (s.orientation != 0);
    if (!turn) return;
    d.rotateStrip = s.orientation == 0 ? RotateStripClockwise : RotateStripCounterClockwise;
    // One-bit pages turn pixel by pixel: one turned line per pixel column.
    d.rotatedLineBytes =
        d.oneBit ? int32_t((int64_t(s.heightLines) + 7) / 8) : s.heightLines;
    d.rotatedLines = d.oneBit ? s.widthPixels : d.lineBytes;
    return;
  }
}

bool WriteLinesRotated(PageDriverState& d, const uint8_t* lines, int32_t count) {
  // 8-bit host rows are exactly as long as held rows; the one-bit turn
  // reads only the pixels of a row, not its padding.
  if (lines && d.lineCount == 0 && count == d.pageLines) return EmitHostPage(d, lines);
  const size_t rowBytes = size_t(d.heldLineBytes);
  if (lines) {
    for (int32_t i = 0; i < count; ++i) {
      for (int32_t p = 0; p < d.planes; ++p) {
        CopyRow(d.pageWritePos, lines, rowBytes);
        d.pageWritePos += rowBytes;
        lines += d.srcStride;
      }
    }
  } else {
    const size_t blankBytes = rowBytes * size_t(d.planes) * size_t(count);
    std::memset(d.pageWritePos, 0, blankBytes);
    d.pageWritePos += blankBytes;
  }
  d.lineCount += count;
  if (count > 0 && d.lineCount == d.pageLines) return EmitRotatedPage(d);
  return true;
}

void RotateStripClockwise(PageDriverState& d) {
  RotateStrip(d, TurnBytesClockwise, TurnBitsClockwise);
}

void RotateStripCounterClockwise(PageDriverState& d) {
  RotateStrip(d, TurnBytesCounterClockwise, TurnBitsCounterClockwise);
}

}  // namespace pagecolor

// Holds the page in pageBuffer (as column tiles, see held_page.h) and, once
// the last line is in, turns it strip by strip into the band buffers. 8-bit
// planes turn byte by byte; one-bit planes turn pixel by pixel, so a turned
// page has one line per source pixel column.
#include "raster/rotated_page.h"

#include <algorithm>
#include <cassert>

#include "raster/band_emitter.h"
#include "raster/held_page.h"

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

}  // namespace

void DecideTurn(PageDriverState& d, const JobSettings& s) {
  d.rotateStrip = nullptr;
  d.rotatedLineBytes = 0;
  d.rotatedLines = 0;
  d.turnClockwise = s.orientation == 0;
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
  HoldLines(d, lines, count);
  d.lineCount += count;
  if (count > 0 && d.lineCount == d.pageLines) return EmitRotatedPage(d);
  return true;
}

// The held page's tiles already follow the direction.
void RotateStripClockwise(PageDriverState& d) {
  assert(d.turnClockwise);
  TurnHeldStrip(d);
}

void RotateStripCounterClockwise(PageDriverState& d) {
  assert(!d.turnClockwise);
  TurnHeldStrip(d);
}

}  // namespace pagecolor

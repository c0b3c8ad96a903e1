// Bands follow a fixed grid: the first band of a page is 64 - bandTopOffset
// lines, every further one 64, and the last ends at the page's last line, so
// the stream does not depend on how the host splits the page into calls.
#include "raster/band_intake.h"

#include <algorithm>
#include <cstring>

#include "raster/band_emitter.h"
#include "raster/row_copy.h"

namespace pagecolor {
namespace {

// Copies rows [row, row + count) of the band in hand, all planes.
void StoreLines(PageDriverState& d, const uint8_t* lines, int32_t row, int32_t count) {
  const size_t rowBytes = size_t(d.lineBytes);
  if (!lines) {
    for (int32_t p = 0; p < d.planes; ++p)
      std::memset(d.planeBand[p] + size_t(row) * rowBytes, 0, rowBytes * size_t(count));
    return;
  }
  if (d.planes == 1 && d.srcStride == d.lineBytes) {
    CopyRow(d.planeBand[0] + size_t(row) * rowBytes, lines, rowBytes * size_t(count));
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t p = 0; p < d.planes; ++p) {
      CopyRow(d.planeBand[p] + size_t(row + i) * rowBytes, lines, rowBytes);
      lines += d.srcStride;
    }
  }
}

// A one-plane band that one call hands over whole is sent from the host's
// lines, already laid out as the band buffer would hold them. Four planes
// are copied into the band first even then: packed straight from the host's
// lines, each plane re-read a band of 64 x 4 planes (1.3 MB at A4, more than
// L2) from further out, and a whole page in one call ran up to 1.6 x slower
// than the same page in calls of 32 lines.
bool EmitHostBand(PageDriverState& d, const uint8_t* lines) {
  uint8_t* const band = d.planeBand[0];
  d.planeBand[0] = const_cast<uint8_t*>(lines);  // only read while emitting
  const bool sent = BandEmitter(d);
  d.planeBand[0] = band;
  return sent;
}

}  // namespace

void ResetPageCounters(PageDriverState& d) {
  d.lineCount = 0;
  d.bandStart = 0;
  d.bandEnd = std::min(64 - d.bandTopOffset, d.pageLines);
  if (d.rotateStrip) d.pageWritePos = d.pageBuffer;
}

bool WriteLinesBanded(PageDriverState& d, const uint8_t* lines, int32_t count) {
  const bool fromHost = d.planes == 1 && d.srcStride == d.lineBytes;
  while (count > 0) {
    const int32_t row = d.lineCount - d.bandStart;
    const int32_t taken = std::min(count, d.bandEnd - d.lineCount);
    const bool whole = lines && fromHost && row == 0 && taken == d.bandEnd - d.bandStart;
    if (!whole) StoreLines(d, lines, row, taken);
    const uint8_t* const bandLines = lines;
    if (lines) lines += size_t(taken) * size_t(d.hostLineBytes);
    d.lineCount += taken;
    count -= taken;
    if (d.lineCount != d.bandEnd) break;
    if (!(whole ? EmitHostBand(d, bandLines) : BandEmitter(d))) return false;
    d.bandStart = d.bandEnd;
    d.bandEnd = int32_t(std::min<int64_t>(int64_t(d.bandEnd) + 64, d.pageLines));
  }
  return true;
}

}  // namespace pagecolor

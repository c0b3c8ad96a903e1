// A band that one call hands over whole is sent from the host's lines: a
// one-plane band is already laid out as the band buffer would hold it, and
// four compressed planes are packed from the host's lines, plane by plane.
// Every other band is copied into the band buffers first.
#include "raster/band_intake.h"

#include <algorithm>
#include <cstring>

#include "raster/band_emitter.h"
#include "raster/row_copy.h"

namespace pagecolor {
namespace {

// Copies rows [row, row + count) of the band in hand, all planes.
void StoreLines(const RasterPlan& plan, const BandBuffers& buffers, const uint8_t* lines,
                int32_t row, int32_t count) {
  const size_t rowBytes = size_t(plan.lineBytes);
  if (!lines) {
    for (int32_t p = 0; p < plan.planes; ++p)
      std::memset(buffers.plane[p] + size_t(row) * rowBytes, 0, rowBytes * size_t(count));
    return;
  }
  if (plan.planes == 1 && plan.srcStride == plan.lineBytes) {
    CopyRow(buffers.plane[0] + size_t(row) * rowBytes, lines, rowBytes * size_t(count));
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t p = 0; p < plan.planes; ++p) {
      CopyRow(buffers.plane[p] + size_t(row + i) * rowBytes, lines, rowBytes);
      lines += plan.srcStride;
    }
  }
}

}  // namespace

// A one-plane band that one call hands over whole is sent from the host's
// lines, already laid out as the band buffer would hold them. Four planes
// are copied into the band first even then: packed straight from the host's
// lines, each plane re-read a band of 64 x 4 planes (1.3 MB at A4, more than
// L2) from further out, and a whole page in one call ran up to 1.6 x slower
// than the same page in calls of 32 lines.
bool WriteLinesBanded(OutputStream* output, const RasterPlan& plan, const BandBuffers& buffers,
                      PageCursor& c, const uint8_t* lines, int32_t count) {
  const bool fromHost = plan.planes == 1 && plan.srcStride == plan.lineBytes;
  while (count > 0) {
    const int32_t row = c.lineCount - c.bandStart;
    const int32_t taken = std::min(count, c.bandEnd - c.lineCount);
    const bool whole = lines && fromHost && row == 0 && taken == c.bandEnd - c.bandStart;
    if (!whole) StoreLines(plan, buffers, lines, row, taken);
    const uint8_t* const bandLines = lines;
    if (lines) lines += size_t(taken) * size_t(plan.hostLineBytes);
    c.lineCount += taken;
    count -= taken;
    if (c.lineCount != c.bandEnd) break;
    Band band{c.bandStart,
              c.bandEnd - c.bandStart,
              {buffers.plane[0], buffers.plane[1], buffers.plane[2], buffers.plane[3]},
              plan.lineBytes};
    if (whole) {
      for (int32_t p = 0; p < plan.planes; ++p)
        band.plane[p] = bandLines + size_t(p) * size_t(plan.srcStride);
      band.rowStride = plan.hostLineBytes;
    }
    if (!EmitBand(output, plan.band, buffers, band)) return false;
    c.bandStart = c.bandEnd;
    c.bandEnd = NextBandEnd(c.bandEnd, plan.pageLines);
  }
  return true;
}

}  // namespace pagecolor

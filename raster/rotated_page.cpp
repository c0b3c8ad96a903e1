// Once the last line is in, the held page is turned strip by strip into the
// band buffers; each strip is one band of the turned page. 8-bit planes turn
// byte by byte; one-bit planes turn pixel by pixel, so a turned page has one
// line per source pixel column.
#include "raster/rotated_page.h"

#include "raster/band_emitter.h"

namespace pagecolor {
namespace {

bool EmitTurnedPage(OutputStream* output, const RasterPlan& plan, const BandBuffers& buffers,
                    const HeldPage& page) {
  const int32_t turnedLines = plan.turnedLines;
  for (int32_t first = 0, end = FirstBandEnd(plan.band, turnedLines);;
       first = end, end = NextBandEnd(end, turnedLines)) {
    TurnHeldStrip(page, plan, first, end, buffers.plane);
    const Band band{first,
                    end - first,
                    {buffers.plane[0], buffers.plane[1], buffers.plane[2], buffers.plane[3]},
                    plan.band.lineBytes};
    if (!EmitBand(output, plan.band, buffers, band)) return false;
    if (end >= turnedLines) return true;
  }
}

}  // namespace

bool WriteLinesRotated(OutputStream* output, const RasterPlan& plan, const BandBuffers& buffers,
                       HeldPage& page, PageCursor& cursor, const uint8_t* lines, int32_t count) {
  HoldLines(page, plan, cursor.lineCount, lines, count);
  cursor.lineCount += count;
  if (count > 0 && cursor.lineCount == plan.pageLines)
    return EmitTurnedPage(output, plan, buffers, page);
  return true;
}

}  // namespace pagecolor

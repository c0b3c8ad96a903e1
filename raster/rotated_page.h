// Rotated mode: when the host's raster lies across the way the printer takes
// the paper, whole pages are held and sent turned through 90 degrees, strip
// by strip, as bands of the turned page's own format.
#ifndef PAGECOLOR_RASTER_ROTATED_PAGE_H
#define PAGECOLOR_RASTER_ROTATED_PAGE_H

#include <cstdint>

#include "include/pagecolor.h"
#include "raster/held_page.h"
#include "raster/raster_plan.h"

namespace pagecolor {

// Holds count lines (0 < count <= pageLines - lineCount; null: blank
// lines); the call that delivers the page's last line sends the whole page.
bool WriteLinesRotated(OutputStream* output, const RasterPlan& plan, const BandBuffers& buffers,
                       HeldPage& page, PageCursor& cursor, const uint8_t* lines, int32_t count);

}  // namespace pagecolor

#endif

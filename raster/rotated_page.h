// Rotated mode: when the host's raster lies across the way the printer takes
// the paper, whole pages are held and sent turned through 90 degrees, strip
// by strip, through the ordinary band emitter.
#ifndef PAGECOLOR_RASTER_ROTATED_PAGE_H
#define PAGECOLOR_RASTER_ROTATED_PAGE_H

#include <cstdint>

#include "include/pagecolor.h"
#include "plugin/driver_state.h"

namespace pagecolor {

// Sets rotateStrip (null: not turned), rotatedLineBytes and rotatedLines.
// Needs the geometry.
void DecideTurn(PageDriverState& driver, const JobSettings& settings);

// Holds count lines (0 < count <= pageLines - lineCount); the call that
// delivers the page's last line sends the whole page.
bool WriteLinesRotated(PageDriverState& driver, const uint8_t* lines, int32_t count);

void RotateStripClockwise(PageDriverState& driver);
void RotateStripCounterClockwise(PageDriverState& driver);

}  // namespace pagecolor

#endif

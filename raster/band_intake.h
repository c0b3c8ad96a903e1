// Banded mode: host lines go straight into the band buffers, and the call
// that delivers a band's last line sends the band.
#ifndef PAGECOLOR_RASTER_BAND_INTAKE_H
#define PAGECOLOR_RASTER_BAND_INTAKE_H

#include <cstdint>

#include "include/pagecolor.h"
#include "raster/raster_plan.h"

namespace pagecolor {

// Takes count lines (0 < count <= pageLines - lineCount; null: blank lines).
// False when a band failed; the lines after it are not taken.
bool WriteLinesBanded(OutputStream* output, const RasterPlan& plan, const BandBuffers& buffers,
                      PageCursor& cursor, const uint8_t* lines, int32_t count);

}  // namespace pagecolor

#endif

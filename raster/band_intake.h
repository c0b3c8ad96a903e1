// Banded mode: host lines go straight into the band buffers, and the call
// that delivers a band's last line sends the band.
#ifndef PAGECOLOR_RASTER_BAND_INTAKE_H
#define PAGECOLOR_RASTER_BAND_INTAKE_H

#include <cstdint>

#include "plugin/driver_state.h"

namespace pagecolor {

// Resets the counters for a new page (and, when turning, pageWritePos).
void ResetPageCounters(PageDriverState& driver);

// Takes count lines (0 < count <= pageLines - lineCount). False when a band
// failed; the lines after it are not taken.
bool WriteLinesBanded(PageDriverState& driver, const uint8_t* lines, int32_t count);

}  // namespace pagecolor

#endif

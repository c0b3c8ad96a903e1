// Sends one band (page lines bandStart..lineCount-1 in the band buffers) as
// its command text, data block and band end. Changes no counter.
#ifndef PAGECOLOR_RASTER_BAND_EMITTER_H
#define PAGECOLOR_RASTER_BAND_EMITTER_H

#include "plugin/driver_state.h"

namespace pagecolor {

bool BandEmitter(PageDriverState& driver);

}  // namespace pagecolor

#endif

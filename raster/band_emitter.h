// Sends one band (page lines bandStart..lineCount-1 in the band buffers) as
// its command text, data block and band end. Changes no counter.
#ifndef PAGECOLOR_RASTER_BAND_EMITTER_H
#define PAGECOLOR_RASTER_BAND_EMITTER_H

#include <cstddef>
#include <cstdint>

#include "plugin/driver_state.h"

namespace pagecolor {

bool BandEmitter(PageDriverState& driver);

// The same in two steps, for bands packed from somewhere else than the band
// buffers: line i of plane p at plane[p] + i * rowStride.
struct BandPlanes {
  const uint8_t* plane[4];
  ptrdiff_t rowStride;
};
// Packs the band's planes into packArea (needs an encoder): the data block's
// length, or 0 when a plane's stream exceeds a full uncompressed plane.
int32_t PackBand(PageDriverState& driver, const BandPlanes& planes);
// Sends the band: packArea's block when packed > 0, else the band buffers
// uncompressed.
bool SendBand(PageDriverState& driver, int32_t packed);

}  // namespace pagecolor

#endif

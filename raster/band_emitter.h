// Sends one band as its command text, data block and band end.
#ifndef PAGECOLOR_RASTER_BAND_EMITTER_H
#define PAGECOLOR_RASTER_BAND_EMITTER_H

#include <cstddef>
#include <cstdint>

#include "include/pagecolor.h"
#include "raster/raster_plan.h"

namespace pagecolor {

// Lines firstLine..firstLine+lines-1 of the page (turned or not): line i of
// plane p at plane[p] + i * rowStride, in the band buffers or in the host's
// lines. rowStride is at least the format's lineBytes; wider rows take the
// encoder's strided twin.
struct Band {
  int32_t firstLine;
  int32_t lines;
  const uint8_t* plane[4];
  ptrdiff_t rowStride;
};

// Compressed when the format has an encoder and every plane fits; else
// uncompressed, from the band's own rows when they lie as the band buffers
// would hold them and from the band buffers, gathered there, when not.
bool EmitBand(OutputStream* output, const BandFormat& format, const BandBuffers& buffers,
              const Band& band);

}  // namespace pagecolor

#endif

// The geometry and buffer plan of a job: derived once in StartJob from the
// settings, fixed until the job ends. All sizes are computed in 64-bit
// arithmetic and checked against what one allocation may hold.
#ifndef PAGECOLOR_RASTER_BUFFER_PLAN_H
#define PAGECOLOR_RASTER_BUFFER_PLAN_H

#include <cstdint>

#include "include/pagecolor.h"
#include "plugin/driver_state.h"

namespace pagecolor {

struct BufferPlan {
  int64_t workAreaBytes;
  int64_t pageBufferBytes;  // 0 when the job is not turned
};

// Sets planes, srcStride, lineBytes, hostLineBytes, bandLineBytes, oneBit,
// heldLineBytes and encoder.
void DeriveGeometry(PageDriverState& driver, const JobSettings& settings);

// The sizes of workArea and pageBuffer, after DeriveGeometry and the turn
// decision; also sets bandBytes, refBytes and packClearBytes. False when the
// raster is empty or any size or command value would exceed int32.
bool PlanBuffers(PageDriverState& driver, const JobSettings& settings, BufferPlan& plan);

// Points planeBand, packArea and refArea into workArea and fixes the five
// band parameters.
void DivideWorkArea(PageDriverState& driver, const JobSettings& settings);

}  // namespace pagecolor

#endif

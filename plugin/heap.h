// The plug-in's only source of memory. Sizes arrive as 64-bit counts and
// anything above kMaxBufferBytes fails like an exhausted heap, so no size is
// ever taken modulo a 32-bit size_t. The plug-in takes the C heap; the core
// library the tests link takes hooks instead (heap_testing.h).
#ifndef PAGECOLOR_PLUGIN_HEAP_H
#define PAGECOLOR_PLUGIN_HEAP_H

#include <cstddef>
#include <cstdint>

#include "raster/raster_plan.h"

namespace pagecolor {

// Null when bytes is below 1, above kMaxBufferBytes, or the heap is out.
void* AllocateBytes(int64_t bytes);
void ReleaseBytes(void* block);

// The size of a request both heaps serve, or 0 for one they refuse.
inline size_t AllocationSize(int64_t bytes) {
  if (bytes < 1 || bytes > kMaxBufferBytes) return 0;
  if (uint64_t(bytes) > uint64_t(SIZE_MAX)) return 0;
  return size_t(bytes);
}

}  // namespace pagecolor

#endif

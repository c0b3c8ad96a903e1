// The plug-in's only source of memory. Sizes arrive as 64-bit counts and
// anything above 2147483647 bytes fails like an exhausted heap, so no size is
// ever taken modulo a 32-bit size_t. Tests replace the allocator to count
// allocations or to fail a chosen one.
#ifndef PAGECOLOR_PLUGIN_HEAP_H
#define PAGECOLOR_PLUGIN_HEAP_H

#include <cstddef>
#include <cstdint>

namespace pagecolor {

constexpr int64_t kMaxAllocationBytes = 2147483647;

// Null when bytes is below 1, above kMaxAllocationBytes, or the heap is out.
void* AllocateBytes(int64_t bytes);
void ReleaseBytes(void* block);

struct HeapHooks {
  void* (*allocate)(size_t bytes);
  void (*release)(void* block);
};
// Installs hooks (null members restore malloc/free). Not for production use:
// the hooks are process-wide.
void SetHeapHooksForTesting(HeapHooks hooks);

}  // namespace pagecolor

#endif

/*
 * Accepted requests go to an installed hook, else to the C heap. Hooks must not change while
 * blocks are out, or a block returns to the wrong heap.
 */
#include "plugin/heap_testing.h"

#include <cstdlib>

namespace pagecolor {
namespace {

HeapHooks gHooks = {nullptr, nullptr};

}  // namespace

void* AllocateBytes(int64_t bytes) {
  const size_t size = AllocationSize(bytes);
  if (!size) return nullptr;
  return gHooks.allocate ? gHooks.allocate(size) : std::malloc(size);
}

void ReleaseBytes(void* block) {
  if (!block) return;
  if (gHooks.release) {
    gHooks.release(block);
  } else {
    std::free(block);
  }
}

void SetHeapHooksForTesting(HeapHooks hooks) { gHooks = hooks; }

}  // namespace pagecolor

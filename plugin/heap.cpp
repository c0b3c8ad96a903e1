#include "plugin/heap.h"

#include <cstdlib>

namespace pagecolor {
namespace {

HeapHooks gHooks = {nullptr, nullptr};

}  // namespace

void* AllocateBytes(int64_t bytes) {
  if (bytes < 1 || bytes > kMaxAllocationBytes) return nullptr;
  if (uint64_t(bytes) > uint64_t(SIZE_MAX)) return nullptr;
  const size_t size = size_t(bytes);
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

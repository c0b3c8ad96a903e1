/*
 * Blocks come from the C heap once AllocationSize has accepted the request's size.
 */
#include "plugin/heap.h"

#include <cstdlib>

namespace pagecolor {

void* AllocateBytes(int64_t bytes) {
  const size_t size = AllocationSize(bytes);
  return size ? std::malloc(size) : nullptr;
}

void ReleaseBytes(void* block) { std::free(block); }

}  // namespace pagecolor

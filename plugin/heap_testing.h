// The heap of the core library the tests, fuzzers and benchmarks link: the
// same as the plug-in's, but hooks may take its place to count allocations
// or to fail a chosen one. The plug-in itself is built without it.
#ifndef PAGECOLOR_PLUGIN_HEAP_TESTING_H
#define PAGECOLOR_PLUGIN_HEAP_TESTING_H

#include <cstddef>

#include "plugin/heap.h"

namespace pagecolor {

struct HeapHooks {
  void* (*allocate)(size_t bytes);
  void (*release)(void* block);
};
// Installs hooks (null members restore malloc/free); they are process-wide.
void SetHeapHooksForTesting(HeapHooks hooks);

}  // namespace pagecolor

#endif

// Loads the built plug-in at run time, the way a host does: the shared
// library from the folder of the running test executable on Linux, and
// LoadLibraryA("pagecolor.dll") on Windows, which searches that folder
// first. The library stays loaded until the process ends.
#ifndef PAGECOLOR_TESTS_PLUGIN_LOADER_H
#define PAGECOLOR_TESTS_PLUGIN_LOADER_H

#include <string>

#include "include/pagecolor.h"

namespace pagecolor_test {

// The library's exported InitializeDriver, looked up by exactly that name,
// or null with the reason in *error. Loads the library on the first call.
InitializeDriverFunction LoadPlugin(std::string* error = nullptr);

}  // namespace pagecolor_test

#endif

/*
 * Finds the plug-in's entry point at run time, with one Load per platform behind a common
 * LoadPlugin. Each Load opens the library, looks up InitializeDriver, and returns either the
 * function or the reason it failed. Nothing closes the library, so the returned pointer stays
 * usable.
 */
#include "support/plugin_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace pagecolor_test {
namespace {

struct Loaded {
  InitializeDriverFunction initialize = nullptr;
  std::string error;
};

#if defined(_WIN32)

Loaded Load() {
  Loaded loaded;
  HMODULE library = LoadLibraryA("pagecolor.dll");
  if (library == nullptr) {
    loaded.error = "LoadLibraryA(\"pagecolor.dll\") failed, error " + std::to_string(GetLastError());
    return loaded;
  }
  FARPROC symbol = GetProcAddress(library, "InitializeDriver");
  if (symbol == nullptr) {
    loaded.error = "pagecolor.dll exports no InitializeDriver";
    return loaded;
  }
  // Through void (*)(), which converts to any function pointer without a warning.
  loaded.initialize = reinterpret_cast<InitializeDriverFunction>(reinterpret_cast<void (*)()>(symbol));
  return loaded;
}

#else

std::string ExecutableFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length. Cutting
  // at the last slash turns /a/b/tests into /a/b.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string folder(path, size_t(length));
  return folder.substr(0, folder.find_last_of('/'));
}

Loaded Load() {
  Loaded loaded;
  const std::string path = ExecutableFolder() + "/libpagecolor.so";
  // RTLD_LOCAL: the library resolves its own symbols, not the copies of the
  // statically linked core inside the test executable.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    loaded.error = "dlopen failed: " + std::string(dlerror());
    return loaded;
  }
  void* symbol = dlsym(library, "InitializeDriver");
  if (symbol == nullptr) {
    loaded.error = path + " exports no InitializeDriver";
    return loaded;
  }
  loaded.initialize = reinterpret_cast<InitializeDriverFunction>(symbol);
  return loaded;
}

#endif

}  // namespace

InitializeDriverFunction LoadPlugin(std::string* error) {
  // The static runs Load once, even with concurrent first callers, and a failure is remembered
  // too: later calls return the same null and error without trying again. On success *error is
  // cleared.
  static const Loaded loaded = Load();
  if (error != nullptr) *error = loaded.error;
  return loaded.initialize;
}

}  // namespace pagecolor_test

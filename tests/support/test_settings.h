// Settings and driver helpers shared by the tests: a plain job to start from
// and a driver obtained through the library's own export.
#ifndef PAGECOLOR_TESTS_TEST_SETTINGS_H
#define PAGECOLOR_TESTS_TEST_SETTINGS_H

#include <memory>

#include "include/pagecolor.h"

namespace pagecolor_test {

// printerLevel 2, A4 at 600 dpi, orientation 1 (not turned), gray 8-bit,
// one copy, everything else 0.
JobSettings DefaultSettings(int32_t widthPixels = 64, int32_t heightLines = 100);

DriverFactory* Factory();

struct DriverDeleter {
  void operator()(PageDriver* driver) const;
};
using DriverPtr = std::unique_ptr<PageDriver, DriverDeleter>;
DriverPtr NewDriver();

}  // namespace pagecolor_test

#endif

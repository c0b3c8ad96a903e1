/*
 * Builds a plain job and hands out drivers in a smart pointer that gives them back through the
 * factory's operation table.
 */
#include "support/test_settings.h"

namespace pagecolor_test {

JobSettings DefaultSettings(int32_t widthPixels, int32_t heightLines) {
  JobSettings s{};
  s.printerLevel = 2;
  s.orientation = 1;
  s.paperCode = 14;
  s.widthPixels = widthPixels;
  s.heightLines = heightLines;
  s.xResolution = 600;
  s.yResolution = 600;
  s.colorMode = 1;
  s.copies = 1;
  return s;
}

DriverFactory* Factory() {
  DriverFactory* factory = nullptr;
  InitializeDriver(&factory);
  return factory;
}

// DriverPtr runs this only for a non-null pointer, so a null from CreateDriver is never destroyed.
void DriverDeleter::operator()(PageDriver* driver) const {
  Factory()->ops->DestroyDriver(Factory(), driver);
}

DriverPtr NewDriver() { return DriverPtr(Factory()->ops->CreateDriver(Factory())); }

}  // namespace pagecolor_test

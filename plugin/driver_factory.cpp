// The library's one export and the stateless factory behind it.
#include "include/pagecolor.h"
#include "plugin/page_driver.h"

namespace pagecolor {
namespace {

PageDriver* PAGECOLOR_CALL CreateDriver(DriverFactory*) { return NewPageDriver(); }

void PAGECOLOR_CALL DestroyDriver(DriverFactory*, PageDriver* driver) { DeletePageDriver(driver); }

constexpr DriverFactoryOps kFactoryOps = {CreateDriver, DestroyDriver};
DriverFactory gFactory = {&kFactoryOps};

}  // namespace
}  // namespace pagecolor

extern "C" PAGECOLOR_EXPORT DriverFactory** InitializeDriver(DriverFactory** slot) {
  if (slot) *slot = &pagecolor::gFactory;
  return slot;
}

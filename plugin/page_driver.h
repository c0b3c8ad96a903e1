// The PageDriver's operation table and the object's creation.
#ifndef PAGECOLOR_PLUGIN_PAGE_DRIVER_H
#define PAGECOLOR_PLUGIN_PAGE_DRIVER_H

#include "include/pagecolor.h"

namespace pagecolor {

// A new idle driver from the plug-in heap, or null.
PageDriver* NewPageDriver();
// Releases the driver's buffers and the driver itself.
void DeletePageDriver(PageDriver* driver);

}  // namespace pagecolor

#endif

// Lets tests shrink the blank-cell map of the held page, so that small pages
// take the cells of several blocks of lines, or no map at all, that only
// very large pages need otherwise. The driver never calls this.
#ifndef PAGECOLOR_RASTER_HELD_PAGE_TESTING_H
#define PAGECOLOR_RASTER_HELD_PAGE_TESTING_H

#include <cstdint>

namespace pagecolor {

// At most cells cells from the next page on; 0 or less: the driver's map.
void SetBlankCellLimitForTesting(int32_t cells);

}  // namespace pagecolor

#endif

// Puts one host line of the raster CUPS sent into its place on the job's
// page line. CUPS may send a raster narrower than the page (an image fitted
// into it), wider, or shifted; the job's lines always have the page's width.
#ifndef PAGECOLOR_CUPS_LINE_PLACEMENT_H
#define PAGECOLOR_CUPS_LINE_PLACEMENT_H

#include <cstdint>

namespace pagecolor_cups {

// rasterLine and jobLine are host lines of colorMode (planes rows of
// srcStride bytes) rasterWidth and jobWidth pixels wide. Raster pixel x
// lands on job pixel left + x; job pixels it does not reach are blank, and
// raster pixels that fall off the page are dropped.
void PlaceLine(const uint8_t* rasterLine, int32_t rasterWidth, int64_t left, int32_t colorMode,
               int32_t jobWidth, uint8_t* jobLine);

}  // namespace pagecolor_cups

#endif

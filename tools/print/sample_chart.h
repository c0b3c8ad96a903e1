// The built-in test chart: one CMYK page drawn at exactly the raster size,
// so its fine lines land on whole device pixels.
#ifndef PAGECOLOR_TOOLS_PRINT_SAMPLE_CHART_H
#define PAGECOLOR_TOOLS_PRINT_SAMPLE_CHART_H

#include <memory>

#include "print_pages.h"

namespace pagecolor_print {

// Frame, corner marks, a title, colour bars (C, M, Y, K, R, G, B), C/M/Y/K
// gradients, groups of fine lines 1 to 4 pixels wide, lines of lettering,
// and a black step wedge; laid out in proportion to the raster.
std::unique_ptr<PageSource> NewSampleChart(int32_t widthPixels, int32_t heightLines,
                                           int32_t resolution);

}  // namespace pagecolor_print

#endif

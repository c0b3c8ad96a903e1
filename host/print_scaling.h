// Where a document's page lands on the raster, by the IPP print-scaling
// keywords: the same rule for images and for rendered PDF and PostScript
// pages, in every host.
#ifndef PAGECOLOR_HOST_PRINT_SCALING_H
#define PAGECOLOR_HOST_PRINT_SCALING_H

#include <cstdint>
#include <string_view>

namespace pagecolor_host {

enum class PrintScaling {
  kAuto,     // 100 % when the page fits the paper, else fit
  kAutoFit,  // 100 % when the page fits the printable area, else fit
  kFit,      // largest size inside the printable area, aspect kept
  kFill,     // smallest size covering the printable area, aspect kept, cropped
  kNone,     // 100 %, cropped to the printable area
};

// The keyword ("auto", "auto-fit", "fit", "fill", "none"); false when unknown.
bool ParsePrintScaling(std::string_view keyword, PrintScaling* scaling);
const char* PrintScalingName(PrintScaling scaling);

// The page's rectangle in raster pixels, centred; it may reach beyond the
// raster on any side (what lies outside is cropped). When turned, the page
// is given a quarter turn anticlockwise (its top edge to the left) before
// it is scaled, and width x height are those of the turned page.
struct Placement {
  int64_t x = 0, y = 0, width = 0, height = 0;
  bool turned = false;
  // Given a half turn as well (after any quarter turn): the reverse
  // orientations. Width x height stay those of the quarter-turned page.
  bool reversed = false;
};

// pageWidth x pageHeight is the page at 100 % in raster pixels; the raster
// is the printable area, centred on a paper of paperWidth x paperHeight
// pixels (the raster's own size when the paper has no margins).
//
// With mayTurn, a page of the other orientation than the raster's is turned
// where it would otherwise be shrunk or cropped (any scaling but kNone, and
// not when kAuto or kAutoFit print it upright at 100 %): a landscape page
// on portrait paper then prints whole and as large as it can. A host that
// passes mayTurn must turn the page's pixels when the result says turned
// (PageTurner does).
Placement PlacePage(int64_t pageWidth, int64_t pageHeight, int64_t rasterWidth,
                    int64_t rasterHeight, int64_t paperWidth, int64_t paperHeight,
                    PrintScaling scaling, bool mayTurn = false);

}  // namespace pagecolor_host

#endif

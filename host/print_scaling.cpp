// The print-scaling rule declared in print_scaling.h.
#include "print_scaling.h"

#include <algorithm>

namespace pagecolor_host {

namespace {

struct Keyword {
  const char* name;
  PrintScaling scaling;
};

constexpr Keyword kKeywords[] = {{"auto", PrintScaling::kAuto},
                                 {"auto-fit", PrintScaling::kAutoFit},
                                 {"fit", PrintScaling::kFit},
                                 {"fill", PrintScaling::kFill},
                                 {"none", PrintScaling::kNone}};

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// other * num / den rounded to the nearest pixel, at least 1.
int64_t Scaled(int64_t other, int64_t num, int64_t den) {
  return std::max<int64_t>(1, (other * num * 2 + den) / (2 * den));
}

Placement PlaceUpright(int64_t pageWidth, int64_t pageHeight, int64_t rasterWidth,
                       int64_t rasterHeight, int64_t paperWidth, int64_t paperHeight,
                       PrintScaling scaling) {
  // A pixel and a quarter of a percent over still fits: PDF page sizes are
  // often whole points, and A4's 842 pt is 0.04 mm more than its 297 mm.
  auto fits = [&](int64_t width, int64_t height) {
    return pageWidth <= width + 1 + width / 400 && pageHeight <= height + 1 + height / 400;
  };
  bool fitsPaper = fits(paperWidth, paperHeight);
  bool fitsRaster = fits(rasterWidth, rasterHeight);
  bool oneToOne = scaling == PrintScaling::kNone ||
                  (scaling == PrintScaling::kAuto && fitsPaper) ||
                  (scaling == PrintScaling::kAutoFit && fitsRaster);
  Placement place;
  if (oneToOne) {
    place.width = pageWidth;
    place.height = pageHeight;
  } else {
    // The page is relatively taller than the raster when its height limits a fit.
    bool tall = pageWidth * rasterHeight <= pageHeight * rasterWidth;
    bool byHeight = scaling == PrintScaling::kFill ? !tall : tall;
    if (byHeight) {
      place.height = rasterHeight;
      place.width = Scaled(pageWidth, rasterHeight, pageHeight);
    } else {
      place.width = rasterWidth;
      place.height = Scaled(pageHeight, rasterWidth, pageWidth);
    }
  }
  place.x = FloorDiv(rasterWidth - place.width, 2);
  place.y = FloorDiv(rasterHeight - place.height, 2);
  return place;
}

}  // namespace

bool ParsePrintScaling(std::string_view keyword, PrintScaling* scaling) {
  for (const Keyword& entry : kKeywords) {
    if (keyword == entry.name) {
      *scaling = entry.scaling;
      return true;
    }
  }
  return false;
}

const char* PrintScalingName(PrintScaling scaling) {
  for (const Keyword& entry : kKeywords)
    if (entry.scaling == scaling) return entry.name;
  return "auto";
}

Placement PlacePage(int64_t pageWidth, int64_t pageHeight, int64_t rasterWidth,
                    int64_t rasterHeight, int64_t paperWidth, int64_t paperHeight,
                    PrintScaling scaling, bool mayTurn) {
  Placement upright = PlaceUpright(pageWidth, pageHeight, rasterWidth, rasterHeight, paperWidth,
                                   paperHeight, scaling);
  const bool atFullSize = upright.width == pageWidth && upright.height == pageHeight &&
                          scaling != PrintScaling::kFit && scaling != PrintScaling::kFill;
  const bool across = (pageWidth > pageHeight && rasterWidth < rasterHeight) ||
                      (pageWidth < pageHeight && rasterWidth > rasterHeight);
  if (!mayTurn || scaling == PrintScaling::kNone || atFullSize || !across) return upright;
  // Across the raster, turning always fits larger and crops less.
  Placement turned = PlaceUpright(pageHeight, pageWidth, rasterWidth, rasterHeight, paperWidth,
                                  paperHeight, scaling);
  turned.turned = true;
  return turned;
}

}  // namespace pagecolor_host

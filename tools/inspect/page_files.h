// Writes decoded pages as pictures (PNG) and as ink values (PGM/PAM), each
// to a temporary name beside its target and renamed only once complete, so
// an error never leaves a partial file behind.
#ifndef PAGECOLOR_TOOLS_INSPECT_PAGE_FILES_H
#define PAGECOLOR_TOOLS_INSPECT_PAGE_FILES_H

#include <cstdint>
#include <string>

#include "reader/job_reader.h"

namespace pagecolor::inspect {

using reader::PageRaster;

// A page as it is shown: the raster as sent, or turned back a quarter turn
// counter-clockwise (undoing the clockwise turn of a portrait page on paper
// the printer takes long edge first), so that it lies as on the sheet.
struct PageView {
  const PageRaster* page = nullptr;
  bool turnedBack = false;
  int32_t width() const { return turnedBack ? page->heightLines : page->widthPixels; }
  int32_t height() const { return turnedBack ? page->widthPixels : page->heightLines; }
};

// Widths and heights the PNG writer takes (libpng's own limits).
bool PngCanTake(int32_t width, int32_t height);

// The page as it would print: CMYK as RGB (R = 255 - min(255, C + K), and so
// on), gray ink as 255 - ink, one-bit ink as black on white. On failure
// returns false with a message in *error.
bool WritePagePng(const PageView& view, const std::string& path, std::string* error);

// One plane alone as grayscale, 255 - ink (one-bit ink as 0).
bool WritePlanePng(const PageView& view, int plane, const std::string& path, std::string* error);

// The ink values themselves: one plane as PGM (P5), four as PAM (P7,
// TUPLTYPE CMYK). MAXVAL is 255 for 8-bit planes and 1 for one-bit planes,
// whose samples are the ink bits 0 or 1. The extension (.pgm or .pam) is
// added to the path.
bool WritePageInk(const PageView& view, const std::string& pathWithoutExtension,
                  std::string* error);

// "c", "m", "y", "k" for four planes; "k" for a single plane.
const char* PlaneLetter(const PageRaster& page, int plane);

}  // namespace pagecolor::inspect

#endif

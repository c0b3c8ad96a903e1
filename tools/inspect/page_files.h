// Writes decoded pages as pictures (PNG) and as ink values (PGM/PAM).
#ifndef PAGECOLOR_TOOLS_INSPECT_PAGE_FILES_H
#define PAGECOLOR_TOOLS_INSPECT_PAGE_FILES_H

#include <string>

#include "reader/job_reader.h"

namespace pagecolor::inspect {

using reader::PageRaster;

// The page as it would print: CMYK as RGB (R = 255 - min(255, C + K), and so
// on), gray ink as 255 - ink, one-bit ink as black on white. On failure
// returns false with a message in *error.
bool WritePagePng(const PageRaster& page, const std::string& path, std::string* error);

// One plane alone as grayscale, 255 - ink (one-bit ink as 0).
bool WritePlanePng(const PageRaster& page, int plane, const std::string& path, std::string* error);

// The ink values themselves: one plane as PGM (P5), four as PAM (P7,
// TUPLTYPE CMYK). MAXVAL is 255 for 8-bit planes and 1 for one-bit planes,
// whose samples are the ink bits 0 or 1. The extension (.pgm or .pam) is
// added to the path.
bool WritePageInk(const PageRaster& page, const std::string& pathWithoutExtension,
                  std::string* error);

// "c", "m", "y", "k" for four planes; "k" for a single plane.
const char* PlaneLetter(const PageRaster& page, int plane);

}  // namespace pagecolor::inspect

#endif

// Turns a CUPS page header and the job's options into the plug-in's
// JobSettings. The header says what the renderer made of the page (size,
// resolution, colour format, duplex, tray, media, output face); the options
// say what only the driver knows (printer level, compression, toner save).
#ifndef PAGECOLOR_CUPS_SETTINGS_H
#define PAGECOLOR_CUPS_SETTINGS_H

#include <cups/raster.h>

#include <cstdint>
#include <string>

#include "line_converter.h"
#include "page_settings.h"
#include "pagecolor.h"

namespace pagecolor_cups {

// What the job asks for beyond the raster header. -1 in an int field means
// "not given": the header's value is used.
struct FilterOptions {
  int printerLevel = 2;
  bool compression = true;
  bool tonerSave = false;
  bool resolutionImprovement = true;
  int paperSource = -1;  // 0 automatic, 1..4 tray
  int mediaType = -1;    // 0..13
  int outputFace = -1;   // 1 face down, 0 face up
  int collate = -1;      // 0 or 1
  int copies = 1;
  // 1: 8-bit raster is halftoned into a one-bit mode (ColorModel CMYK1 or
  // Mono); 0 or -1: the raster's own bit depth decides.
  int oneBit = -1;
};

using pagecolor_host::DescribeSettings;
using pagecolor_host::FindPaperSize;
using pagecolor_host::HeaderValue;
using pagecolor_host::LineConverter;
using pagecolor_host::PageFrame;
using pagecolor_host::SameJob;

// Media type and input slot choice names as the PPD offers them, or
// decimal numbers; -1 for anything else.
int MediaTypeCode(const std::string& name);
int InputSlotCode(const std::string& name);

// Colour mode for a header's colour space and bit depth, or -1 with a reason
// in *error for a format the filter cannot convert.
int ColorModeFor(const cups_page_header2_t& header, bool compression, std::string* error);

// The settings for a page with this header, and where its raster goes when
// frame is given: the header's page through page_settings.h. False, with a
// reason in *error, for a header the plug-in cannot print (format, size or
// resolution).
bool MapPageSettings(const cups_page_header2_t& header, const FilterOptions& options,
                     JobSettings* settings, std::string* error, PageFrame* frame = nullptr);

}  // namespace pagecolor_cups

#endif

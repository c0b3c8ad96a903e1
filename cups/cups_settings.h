// Turns a CUPS page header and the job's options into the plug-in's
// JobSettings. The header says what the renderer made of the page (size,
// resolution, colour format, duplex, tray, media, output face); the options
// say what only the driver knows (printer level, compression, toner save).
#ifndef PAGECOLOR_CUPS_SETTINGS_H
#define PAGECOLOR_CUPS_SETTINGS_H

#include <cups/raster.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "pagecolor.h"
#include "paper_sizes.h"

namespace pagecolor_cups {

// The header's enum fields (colour space and order, the booleans) may hold
// any 32-bit value in a broken stream; they are read as plain numbers.
template <class Field>
unsigned HeaderValue(const Field& field) {
  static_assert(sizeof(Field) == sizeof(unsigned), "32-bit header field");
  unsigned value;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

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

// The named paper whose size matches widthPoints x heightPoints in either
// orientation within 3 points per edge, or null for a custom size.
const pagecolor_host::Paper* FindPaperSize(double widthPoints, double heightPoints);

// The job's page raster for a header, and where the raster CUPS sent lies
// on it. The page raster is the whole paper less 0.2 inch on every side,
// as for every host; CUPS may send a raster that covers only part of it
// (an image fitted into the page), more than it, or one shifted on it.
struct PageFrame {
  int32_t widthPixels = 0;
  int32_t heightLines = 0;
  // Page pixel and line under the raster's first pixel; negative or past
  // the page where the raster reaches beyond the printable area.
  int64_t rasterLeft = 0;
  int64_t rasterTop = 0;
};

// Media type and input slot choice names as the PPD offers them, or
// decimal numbers; -1 for anything else.
int MediaTypeCode(const std::string& name);
int InputSlotCode(const std::string& name);

// Colour mode for a header's colour space and bit depth, or -1 with a reason
// in *error for a format the filter cannot convert.
int ColorModeFor(const cups_page_header2_t& header, bool compression, std::string* error);

// The settings for a page with this header, and where its raster goes when
// frame is given. False, with a reason in *error, for a header the plug-in
// cannot print (format, size or resolution).
bool MapPageSettings(const cups_page_header2_t& header, const FilterOptions& options,
                     JobSettings* settings, std::string* error, PageFrame* frame = nullptr);

// Whether two pages can share one job: every field the plug-in reads.
bool SameJob(const JobSettings& a, const JobSettings& b);

// One line describing settings, for DEBUG messages.
std::string DescribeSettings(const JobSettings& settings);

}  // namespace pagecolor_cups

#endif

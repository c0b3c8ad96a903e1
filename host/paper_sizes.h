// The printers' named papers as hosts offer them: code, usual name and
// aliases, size, and the raster a named paper gets at a resolution.
// The plug-in keeps its own table of codes; this one adds what a host
// needs to show and size them.
#ifndef PAGECOLOR_HOST_PAPER_SIZES_H
#define PAGECOLOR_HOST_PAPER_SIZES_H

#include <cstdint>
#include <string_view>
#include <vector>

namespace pagecolor_host {

struct Paper {
  int32_t code;
  const char* name;      // the usual name, as --help lists it
  const char* aliases;   // further accepted names, space-separated
  int32_t widthMicrons;  // portrait: the short edge
  int32_t heightMicrons;
};

constexpr int32_t kMicronsPerInch = 25400;

// The named papers, in paper-code order.
const std::vector<Paper>& Papers();
// By name, alias or code, ignoring case; null when unknown.
const Paper* FindPaper(std::string_view name);
// By code; null when no named paper has it.
const Paper* FindPaperByCode(int32_t code);

// Rounded to the nearest pixel.
int32_t MicronsToPixels(int64_t microns, int32_t resolution);

// Raster of a named paper: the paper at the resolution less 0.2 inch on
// every side; landscape swaps width and height.
void PaperRaster(const Paper& paper, int32_t resolution, bool landscape, int32_t* widthPixels,
                 int32_t* heightLines);

// Bytes of one page of raster as the plug-in takes it.
int64_t PageBytes(int32_t colorMode, int64_t widthPixels, int64_t heightLines);

}  // namespace pagecolor_host

#endif

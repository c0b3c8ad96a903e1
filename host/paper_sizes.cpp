// The host-side paper table and the raster sizes that follow from it.
#include "paper_sizes.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "pagecolor.h"

namespace pagecolor_host {

namespace {

// Holds the named papers and derives lookups, raster sizes and byte counts from them. The lookups
// scan the table in order and return pointers into it, which stay valid because the vector is
// never changed after it is built. PaperRaster rounds each side through MicronsToPixels before it
// takes off the margin. The width has to be the short edge in each entry, since FindPaperSize
// compares it with the shorter side of a page.
const std::vector<Paper> kPapers = {
    {13, "A3", "", 297000, 420000},
    {14, "A4", "", 210000, 297000},
    {15, "A5", "", 148000, 210000},
    {24, "B4", "JIS-B4", 257000, 364000},
    {25, "B5", "JIS-B5", 182000, 257000},
    {30, "letter", "LT", 215900, 279400},
    {31, "half-letter", "HLT statement", 139700, 215900},
    {32, "legal", "LGL", 215900, 355600},
    {33, "executive", "EXE", 184150, 266700},
    {34, "government-legal", "GLG", 215900, 330200},
    {35, "government-letter", "GLT", 203200, 266700},
    {36, "ledger", "tabloid B", 279400, 431800},
    {37, "F4", "", 210000, 330000},
    {75, "A3-wide", "A3WIDE", 304800, 457200},
    {80, "monarch", "MON", 98425, 190500},
    {81, "envelope-10", "C10 #10 com10", 104775, 241300},
    {90, "DL", "", 110000, 220000},
    {91, "C5", "", 162000, 229000},
    {92, "C6", "", 114000, 162000},
    {99, "international-B5", "IB5 ISO-B5", 176000, 250000},
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, which a plain char above 127
           // may be.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

const std::vector<Paper>& Papers() { return kPapers; }

const Paper* FindPaperByCode(int32_t code) {
  for (const Paper& paper : kPapers)
    if (paper.code == code) return &paper;
  return nullptr;
}

const Paper* FindPaper(std::string_view name) {
  int64_t code;
  const char* end = name.data() + name.size();
  auto [ptr, ec] = std::from_chars(name.data(), end, code);
  // A name that is a number from end to end is taken as a code and not tried as an alias: "10"
  // finds nothing, though "#10" is envelope-10. A code outside 32 bits gives null instead of being
  // narrowed to another paper's code.
  if (!name.empty() && ec == std::errc() && ptr == end)
    return code >= INT32_MIN && code <= INT32_MAX ? FindPaperByCode(static_cast<int32_t>(code))
                                                  : nullptr;
  for (const Paper& paper : kPapers) {
    if (EqualsIgnoreCase(name, paper.name)) return &paper;
    std::string_view aliases = paper.aliases;
    while (!aliases.empty()) {
      size_t space = aliases.find(' ');
      if (EqualsIgnoreCase(name, aliases.substr(0, space))) return &paper;
      // After the last alias there is no space left, so the view is emptied to end the loop.
      aliases = space == std::string_view::npos ? std::string_view() : aliases.substr(space + 1);
    }
  }
  return nullptr;
}

int32_t MicronsToPixels(int64_t microns, int32_t resolution) {
  // Half the divisor is added first so that the division rounds to nearest. A4's 210000 microns at
  // 600 dpi are 4960.6 pixels and become 4961; PaperRaster then takes off 240, leaving 4721.
  return static_cast<int32_t>((microns * resolution + kMicronsPerInch / 2) / kMicronsPerInch);
}

void PaperRaster(const Paper& paper, int32_t resolution, bool landscape, int32_t* widthPixels,
                 int32_t* heightLines) {
  // 0.4 inch in all, the same margin the plug-in adds to a custom size.
  int32_t margin = resolution * 2 / 5;
  int32_t width = MicronsToPixels(paper.widthMicrons, resolution) - margin;
  int32_t height = MicronsToPixels(paper.heightMicrons, resolution) - margin;
  *widthPixels = landscape ? height : width;
  *heightLines = landscape ? width : height;
}

int64_t PageBytes(int32_t colorMode, int64_t widthPixels, int64_t heightLines) {
  return int64_t{PAGECOLOR_SRC_STRIDE(colorMode, widthPixels)} * PAGECOLOR_PLANES(colorMode) *
         heightLines;
}

}  // namespace pagecolor_host

// Command line of pagecolor-print: every JobSettings field by a readable
// name or its number, the paper table with its sizes, and the page
// geometry that follows from paper, resolution and orientation.
#ifndef PAGECOLOR_TOOLS_PRINT_OPTIONS_H
#define PAGECOLOR_TOOLS_PRINT_OPTIONS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pagecolor.h"

namespace pagecolor_print {

struct Paper {
  int32_t code;
  const char* name;     // the usual name, as --help lists it
  const char* aliases;  // further accepted names, space-separated
  int32_t widthMicrons;  // portrait: the short edge
  int32_t heightMicrons;
};

// The named papers, in paper-code order.
const std::vector<Paper>& Papers();
// By name, alias or code, ignoring case; null when unknown.
const Paper* FindPaper(std::string_view name);

enum class ScaleMode { kFit, kNone };

// Largest raster side and largest page the tool accepts.
constexpr int64_t kMaxSidePixels = 100000;
constexpr int64_t kMaxPageBytes = int64_t{1} << 31;

struct PrintOptions {
  // Everything the plug-in gets; widthPixels and heightLines are derived.
  JobSettings settings{};
  const Paper* paper = nullptr;  // null: custom size
  int32_t customWidth = 0;
  int32_t customHeight = 0;
  std::vector<std::string> inputs;
  bool sample = false;
  std::string output;  // empty: standard output
  std::string jobName;
  bool jobNameSet = false;
  ScaleMode scale = ScaleMode::kFit;
  std::string pluginPath;  // empty: the plug-in beside the executable
  std::string dumpDir;
  bool quiet = false;
  bool help = false;
};

PrintOptions DefaultOptions();

// Parses args (without the program name) into *options. Returns an empty
// string on success, else one line saying what is wrong.
std::string ParseOptions(const std::vector<std::string>& args, PrintOptions* options);

// Raster of a named paper: the paper at the resolution less 0.2 inch on
// every side; landscape swaps width and height.
void PaperRaster(const Paper& paper, int32_t resolution, bool landscape, int32_t* widthPixels,
                 int32_t* heightLines);

// Bytes of one page of raster as the plug-in takes it.
int64_t PageBytes(int32_t colorMode, int64_t widthPixels, int64_t heightLines);

std::string HelpText();

}  // namespace pagecolor_print

#endif

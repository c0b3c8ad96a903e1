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
#include "paper_sizes.h"

namespace pagecolor_print {

using pagecolor_host::FindPaper;
using pagecolor_host::PageBytes;
using pagecolor_host::Paper;
using pagecolor_host::PaperRaster;
using pagecolor_host::Papers;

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

std::string HelpText();

}  // namespace pagecolor_print

#endif

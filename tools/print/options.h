// Command line of pagecolor-print: every JobSettings field by a readable
// name or its number, the paper table with its sizes, and the page
// geometry that follows from paper, resolution and orientation.
#ifndef PAGECOLOR_TOOLS_PRINT_OPTIONS_H
#define PAGECOLOR_TOOLS_PRINT_OPTIONS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ghostscript_runner.h"
#include "halftone.h"
#include "pagecolor.h"
#include "paper_sizes.h"
#include "print_scaling.h"

namespace pagecolor_print {

using pagecolor_host::FindPaper;
using pagecolor_host::PageBytes;
using pagecolor_host::Paper;
using pagecolor_host::PaperRaster;
using pagecolor_host::Papers;

using pagecolor_host::PrintScaling;

// Largest raster side and largest page the tool accepts.
constexpr int64_t kMaxSidePixels = 100000;
constexpr int64_t kMaxPageBytes = int64_t{1} << 31;

constexpr int kMaxGhostscriptJobs = 64;

struct PrintOptions {
  // Everything the plug-in gets; widthPixels and heightLines are derived.
  JobSettings settings{};
  const Paper* paper = nullptr;  // null: custom size
  // A custom size in pixels, or in microns (converted at the resolution).
  int64_t customWidth = 0;
  int64_t customHeight = 0;
  bool customInMicrons = false;
  // The paper in pixels: the raster and its margins (the raster alone for
  // a custom size).
  int32_t paperWidth = 0;
  int32_t paperHeight = 0;
  std::vector<std::string> inputs;  // "-" is standard input
  bool sample = false;
  std::string output;  // empty or "-": standard output
  std::string jobName;
  bool jobNameSet = false;
  PrintScaling scale = PrintScaling::kAuto;
  // reverse-portrait or reverse-landscape: every page given a half turn.
  bool reversed = false;
  pagecolor_host::Halftone halftone = pagecolor_host::Halftone::kScreen;  // one-bit modes
  std::string iccPath;  // empty: the colour rule alone
  std::string password;  // for encrypted PDFs
  bool passwordSet = false;
  bool passwordFromStdin = false;
  pagecolor_host::GhostscriptLimits limits;
  int ghostscriptJobs = 1;  // gs processes for a PDF (--jobs)
  std::string pluginPath;  // empty: the plug-in beside the executable
  std::string dumpDir;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

PrintOptions DefaultOptions();

// Parses args (without the program name) into *options. Returns an empty
// string on success, else one line saying what is wrong.
std::string ParseOptions(const std::vector<std::string>& args, PrintOptions* options);

std::string HelpText();
std::string VersionText();

}  // namespace pagecolor_print

#endif

// Parsing of the command line into PrintOptions and the page geometry.
#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace pagecolor_print {

namespace {

struct Named {
  const char* name;
  int32_t value;
};

const Named kModes[] = {{"mono", 0},      {"gray", 1},     {"grey", 1},
                        {"gray-compressed", 2}, {"grey-compressed", 2}, {"cmyk-1bit", 3},
                        {"cmyk", 4},      {"cmyk-compressed", 5}};
const Named kDuplex[] = {{"off", 0}, {"short", 1}, {"short-edge", 1}, {"long", 2}, {"long-edge", 2}};
const Named kOrientations[] = {{"portrait", 0}, {"landscape", 1}};
const Named kOnOff[] = {{"on", 0}, {"off", 1}};  // resolutionImprovement: 0 is on
const Named kTrays[] = {{"auto", 0}};
const Named kMedia[] = {
    {"plain", 0},        {"plain-1", 1},      {"plain-2", 2},           {"plain-3", 3},
    {"plain-4", 4},      {"plain-5", 5},      {"plain-6", 6},           {"plain-7", 7},
    {"transparency", 8}, {"thick", 9},        {"thick-front", 10},      {"thick-back", 11},
    {"extra-thick-front", 12}, {"extra-thick-back", 13}};

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool ParseInt(std::string_view text, int64_t* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

// A name from the table or a number from min to max.
template <size_t N>
bool ParseNamed(std::string_view text, const Named (&table)[N], int32_t min, int32_t max,
                int32_t* value) {
  for (const Named& entry : table) {
    if (EqualsIgnoreCase(text, entry.name)) {
      *value = entry.value;
      return true;
    }
  }
  int64_t number;
  if (!ParseInt(text, &number) || number < min || number > max) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

template <size_t N>
std::string Choices(const Named (&table)[N], const char* numbers) {
  std::string text;
  for (const Named& entry : table) text += std::string(entry.name) + ", ";
  return text + numbers;
}

bool ParseCustomSize(std::string_view text, int32_t* width, int32_t* height, std::string* error) {
  size_t x = text.find_first_of("xX");
  int64_t w, h;
  if (x == std::string_view::npos || !ParseInt(text.substr(0, x), &w) ||
      !ParseInt(text.substr(x + 1), &h)) {
    *error = "custom paper size must be custom:WIDTHxHEIGHT in pixels, e.g. custom:2400x3300";
    return false;
  }
  if (w < 1 || h < 1) {
    *error = "custom paper size " + std::string(text) + ": width and height must be at least 1";
    return false;
  }
  if (w > kMaxSidePixels || h > kMaxSidePixels) {
    *error = "custom paper size " + std::string(text) + " is too large (at most " +
             std::to_string(kMaxSidePixels) + " pixels per side)";
    return false;
  }
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

}  // namespace

PrintOptions DefaultOptions() {
  PrintOptions options;
  JobSettings& s = options.settings;
  s.printerLevel = 2;
  s.duplexMode = 0;
  s.orientation = 0;
  s.paperCode = 14;
  s.mediaType = 0;
  s.xResolution = s.yResolution = 600;
  s.colorMode = 5;
  s.paperSource = 0;
  s.outputFace = 1;
  s.resolutionImprovement = 0;
  s.copies = 1;
  options.paper = FindPaper("A4");
  return options;
}

std::string ParseOptions(const std::vector<std::string>& args, PrintOptions* options) {
  JobSettings& s = options->settings;
  bool duplexSet = false, mediaSet = false, improvementSet = false;
  bool onlyInputs = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (onlyInputs || arg == "-" || arg.empty() || arg[0] != '-') {
      options->inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyInputs = true;
      continue;
    }
    std::string value;
    bool hasInlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
        hasInlineValue = true;
      }
    }
    auto flag = [&](const char* name) {
      return arg == name && !hasInlineValue;
    };
    if (flag("--help") || flag("-h")) { options->help = true; continue; }
    if (flag("--sample")) { options->sample = true; continue; }
    if (flag("--face-up")) { s.outputFace = 0; continue; }
    if (flag("--face-down")) { s.outputFace = 1; continue; }
    if (flag("--toner-save")) { s.tonerSave = 1; continue; }
    if (flag("--collate")) { s.collate = 1; continue; }
    if (flag("--raster-attribute")) { s.rasterAttribute = 1; continue; }
    if (flag("--quiet") || flag("-q")) { options->quiet = true; continue; }

    static const char* const kWithValue[] = {
        "-o", "--output", "--level", "--paper", "--orientation", "--resolution", "--mode",
        "--duplex", "--tray", "--media", "--resolution-improvement", "--copies", "--job-name",
        "--scale", "--plugin", "--dump-raster"};
    bool known = std::any_of(std::begin(kWithValue), std::end(kWithValue),
                             [&](const char* name) { return arg == name; });
    if (!known) {
      bool isFlag = arg == "--help" || arg == "--sample" || arg == "--face-up" ||
                    arg == "--face-down" || arg == "--toner-save" || arg == "--collate" ||
                    arg == "--raster-attribute" || arg == "--quiet";
      return isFlag ? arg + " takes no value" : "unknown option " + arg;
    }
    if (!hasInlineValue) {
      if (i + 1 >= args.size()) return arg + " needs a value";
      value = args[++i];
    }
    int32_t number = 0;
    if (arg == "-o" || arg == "--output") {
      if (value.empty()) return arg + " needs a file name";
      options->output = value;
    } else if (arg == "--level") {
      int64_t level;
      if (!ParseInt(value, &level) || level < 0 || level > 3)
        return "--level " + value + ": expected 0, 1, 2 or 3";
      s.printerLevel = static_cast<int32_t>(level);
    } else if (arg == "--paper") {
      if (value.size() > 7 && EqualsIgnoreCase(std::string_view(value).substr(0, 7), "custom:")) {
        std::string error;
        if (!ParseCustomSize(std::string_view(value).substr(7), &options->customWidth,
                             &options->customHeight, &error))
          return "--paper: " + error;
        options->paper = nullptr;
      } else {
        const Paper* paper = FindPaper(value);
        if (paper == nullptr)
          return "--paper " + value + ": unknown paper (see --help for the list, or custom:WxH)";
        options->paper = paper;
      }
    } else if (arg == "--orientation") {
      if (!ParseNamed(value, kOrientations, 0, 1, &number))
        return "--orientation " + value + ": expected portrait, landscape, 0 or 1";
      s.orientation = number;
    } else if (arg == "--resolution") {
      int64_t dpi;
      if (!ParseInt(value, &dpi) || (dpi != 300 && dpi != 600))
        return "--resolution " + value + ": expected 300 or 600";
      s.xResolution = s.yResolution = static_cast<int32_t>(dpi);
    } else if (arg == "--mode") {
      if (!ParseNamed(value, kModes, 0, 5, &number))
        return "--mode " + value + ": expected " + Choices(kModes, "or 0..5");
      s.colorMode = number;
    } else if (arg == "--duplex") {
      if (!ParseNamed(value, kDuplex, 0, 2, &number))
        return "--duplex " + value + ": expected off, short, long, 0, 1 or 2";
      s.duplexMode = number;
      duplexSet = true;
    } else if (arg == "--tray") {
      if (!ParseNamed(value, kTrays, 0, 4, &number))
        return "--tray " + value + ": expected auto or 1..4";
      s.paperSource = number;
    } else if (arg == "--media") {
      if (!ParseNamed(value, kMedia, 0, 13, &number))
        return "--media " + value + ": expected " + Choices(kMedia, "or 0..13");
      s.mediaType = number;
      mediaSet = true;
    } else if (arg == "--resolution-improvement") {
      if (!ParseNamed(value, kOnOff, -1, -1, &number))
        return "--resolution-improvement " + value + ": expected on or off";
      s.resolutionImprovement = number;
      improvementSet = true;
    } else if (arg == "--copies") {
      int64_t copies;
      if (!ParseInt(value, &copies) || copies < 1 || copies > INT32_MAX)
        return "--copies " + value + ": expected a number from 1 to " + std::to_string(INT32_MAX);
      s.copies = static_cast<int32_t>(copies);
    } else if (arg == "--job-name") {
      options->jobName = value;
      options->jobNameSet = true;
    } else if (arg == "--scale") {
      if (value == "fit") options->scale = ScaleMode::kFit;
      else if (value == "none") options->scale = ScaleMode::kNone;
      else return "--scale " + value + ": expected fit or none";
    } else if (arg == "--plugin") {
      if (value.empty()) return "--plugin needs a file name";
      options->pluginPath = value;
    } else if (arg == "--dump-raster") {
      if (value.empty()) return "--dump-raster needs a folder";
      options->dumpDir = value;
    }
  }
  if (options->help) return std::string();

  // Settings the printer level would silently drop are refused instead.
  if (duplexSet && s.duplexMode != 0 && s.printerLevel < 2)
    return "--duplex needs --level 2 or more";
  if (mediaSet && s.mediaType >= 12 && s.printerLevel < 3)
    return "--media extra-thick-front and extra-thick-back need --level 3";
  if (improvementSet && s.printerLevel == 0)
    return "--resolution-improvement needs --level 1 or more";

  if (options->paper != nullptr) {
    s.paperCode = options->paper->code;
    PaperRaster(*options->paper, s.xResolution, s.orientation != 0, &s.widthPixels,
                &s.heightLines);
  } else {
    s.paperCode = 0;
    s.widthPixels = options->customWidth;
    s.heightLines = options->customHeight;
  }
  if (PageBytes(s.colorMode, s.widthPixels, s.heightLines) > kMaxPageBytes)
    return "page of " + std::to_string(s.widthPixels) + "x" + std::to_string(s.heightLines) +
           " pixels is too large in this mode (more than 2 GiB of raster per page)";
  if (options->inputs.empty() && !options->sample)
    return "no input: name one or more files, or use --sample";
  return std::string();
}

std::string HelpText() {
  std::string papers;
  for (const Paper& paper : Papers()) {
    std::string entry = "  " + std::to_string(paper.code) + " " + paper.name;
    if (*paper.aliases) entry += std::string(" (") + paper.aliases + ")";
    char size[48];
    // Papers defined in inches are whole eighths of an inch.
    if (paper.widthMicrons % (pagecolor_host::kMicronsPerInch / 8) == 0 && paper.heightMicrons % (pagecolor_host::kMicronsPerInch / 8) == 0)
      std::snprintf(size, sizeof size, " %gx%g in", paper.widthMicrons / double{pagecolor_host::kMicronsPerInch},
                    paper.heightMicrons / double{pagecolor_host::kMicronsPerInch});
    else
      std::snprintf(size, sizeof size, " %gx%g mm", paper.widthMicrons / 1000.0,
                    paper.heightMicrons / 1000.0);
    entry += size;
    papers += entry + "\n";
  }
  return
      "Usage: pagecolor-print [OPTION]... FILE...\n"
      "       pagecolor-print --sample [OPTION]...\n"
      "Turns pages into a printer job through the pagecolor plug-in. Every page of\n"
      "every FILE is one page of the job. FILE may be PNG, PNM/PAM (P1-P7, including\n"
      "CMYK PAM), TIFF (multi-page), PDF or PostScript (rendered by Ghostscript);\n"
      "the type is recognised by content. The job goes to -o FILE or to standard\n"
      "output when that is not a terminal.\n"
      "\n"
      "Output and input:\n"
      "  -o, --output FILE    write the job to FILE (replaced only when complete)\n"
      "  --sample             print the built-in test chart (before any FILE)\n"
      "  --scale fit|none     images: fit the raster keeping the aspect ratio\n"
      "                       (default), or place 1:1, centred and cropped;\n"
      "                       PDF and PostScript pages are always fitted\n"
      "  --job-name NAME      job name (default: the first FILE's name)\n"
      "  --plugin PATH        plug-in to load (default: libpagecolor.so beside\n"
      "                       this program)\n"
      "  --dump-raster DIR    also write every page's raster as handed to the\n"
      "                       plug-in into DIR (see README)\n"
      "  -q, --quiet          no progress and no summary\n"
      "  -h, --help           this text\n"
      "\n"
      "Job settings (name or number):\n"
      "  --level 0..3         printer capability level (default 2)\n"
      "  --paper NAME|CODE    paper (default A4), or custom:WxH in raster pixels\n"
      "  --orientation portrait|landscape (0|1)   default portrait\n"
      "  --resolution 300|600 dots per inch, both directions (default 600)\n"
      "  --mode MODE          mono (0), gray (1), gray-compressed (2), cmyk-1bit (3),\n"
      "                       cmyk (4), cmyk-compressed (5, default)\n"
      "  --duplex off|short|long (0|1|2)   needs level 2 or more (default off)\n"
      "  --tray auto|1..4     paper source (default auto)\n"
      "  --face-up, --face-down   output face (default face down)\n"
      "  --media TYPE|0..13   plain (0), plain-1 .. plain-7 (1-7), transparency (8),\n"
      "                       thick (9), thick-front (10), thick-back (11),\n"
      "                       extra-thick-front (12), extra-thick-back (13);\n"
      "                       12 and 13 need level 3 (default plain)\n"
      "  --resolution-improvement on|off   needs level 1 or more (default on)\n"
      "  --toner-save         save toner\n"
      "  --copies N           copies, 1 or more (default 1)\n"
      "  --collate            collate copies\n"
      "  --raster-attribute   set the raster attribute of the page setup\n"
      "\n"
      "Papers (code, name, other names, portrait size). The raster is the paper\n"
      "less 0.2 inch on every side, at the resolution; landscape swaps its sides.\n" +
      papers +
      "\n"
      "Exit status: 0 done, 1 an input, the plug-in or the output failed (no\n"
      "output file is left behind), 2 a usage error.\n";
}

}  // namespace pagecolor_print

// Parsing of the command line into PrintOptions by getopt_long, and the page
// geometry. Only the option tables and the meaning of each value are here.
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "option_error.h"

namespace pagecolor_print {

namespace {

// One accepted spelling of an option value. Several rows may share a value, as "gray" and "grey"
// do.
struct Named {
  const char* name;
  int32_t value;
};

// The values go into colorMode as they are. A new one also needs the upper bound raised where
// ApplyOption calls ParseNamed, and the number range in the message beside it.
const Named kModes[] = {{"mono", 0},      {"gray", 1},     {"grey", 1},
                        {"gray-compressed", 2}, {"grey-compressed", 2}, {"cmyk-1bit", 3},
                        {"cmyk", 4},      {"cmyk-compressed", 5}};
const Named kDuplex[] = {{"off", 0}, {"short", 1}, {"short-edge", 1}, {"long", 2}, {"long-edge", 2}};
const Named kOrientations[] = {{"portrait", 0}, {"landscape", 1}};
const Named kOnOff[] = {{"on", 0}, {"off", 1}};  // resolutionImprovement: 0 is on
const Named kTrays[] = {{"auto", 0}};
// ParseOptions refuses values from 12 up below printer level 3, so the place of a type in this
// numbering matters, not only its name.
const Named kMedia[] = {
    {"plain", 0},        {"plain-1", 1},      {"plain-2", 2},           {"plain-3", 3},
    {"plain-4", 4},      {"plain-5", 5},      {"plain-6", 6},           {"plain-7", 7},
    {"transparency", 8}, {"thick", 9},        {"thick-front", 10},      {"thick-back", 11},
    {"extra-thick-front", 12}, {"extra-thick-back", 13}};

// The sizes are compared first because std::equal is told only where a ends and would otherwise
// run past a shorter b. The casts keep tolower defined for negative chars.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The whole text must be one decimal number: from_chars takes no leading space or plus sign and
// reports overflow through ec, and the ptr test refuses a tail. "-1" parses, "+5" and "12x" do
// not. After a failure *value may already hold the leading digits, so callers use it only on
// success.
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
  // Names are tried before numbers, and the first match wins.
  for (const Named& entry : table) {
    if (EqualsIgnoreCase(text, entry.name)) {
      *value = entry.value;
      return true;
    }
  }
  // The range is tested on the 64-bit number before it is narrowed, so 4294967296 is refused
  // rather than wrapping to 0. A number in range need not have a name: "3" is a valid tray though
  // kTrays names only auto. *value stays untouched on failure.
  int64_t number;
  if (!ParseInt(text, &number) || number < min || number > max) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

// Lists the names in table order for an error message, each followed by a comma, then the closing
// words: for kModes "mono, gray, grey, ... cmyk-compressed, or 0..5".
template <size_t N>
std::string Choices(const Named (&table)[N], const char* numbers) {
  std::string text;
  for (const Named& entry : table) text += std::string(entry.name) + ", ";
  return text + numbers;
}

// strtod needs a terminated string, hence the copy, and it skips leading white space, hence the
// test before it. The end test refuses trailing characters, and isfinite refuses "inf", "nan" and
// numbers too large for a double, such as 1e999.
bool ParseNumber(std::string_view text, double* value) {
  std::string copy(text);
  if (copy.empty() || std::isspace(static_cast<unsigned char>(copy[0]))) return false;
  char* end = nullptr;
  *value = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size() && std::isfinite(*value);
}

// custom:WxH in pixels, or custom:WxHmm / custom:WxHin (decimals allowed).
bool ParseCustomSize(std::string_view text, PrintOptions* options, std::string* error) {
  // Zero stands for a size in pixels. Every later choice in this method, from the parser used to
  // the rounding, hangs on this test.
  int64_t micronsPerUnit = 0;
  auto endsWith = [&](std::string_view unit) {
    // The text must be longer than the unit, so a bare "mm" is not taken for a size with a unit.
    return text.size() > unit.size() &&
           EqualsIgnoreCase(text.substr(text.size() - unit.size()), unit);
  };
  if (endsWith("mm")) micronsPerUnit = 1000;
  else if (endsWith("in")) micronsPerUnit = pagecolor_host::kMicronsPerInch;
  const std::string typed(text);  // as given, unit and all, for the messages
  // Both units are two characters long; a unit of another length would need this line and the
  // message for the size limit changed.
  if (micronsPerUnit != 0) text.remove_suffix(2);
  // Splits at the first x. In "4x6x8" the second part is then "6x8", which the number parser
  // refuses.
  size_t x = text.find_first_of("xX");
  double w = 0, h = 0;
  bool parsed = x != std::string_view::npos;
  // Pixels go through the integer parser, so 2400.5 is refused without a unit, while 100.5x150mm
  // is fine. Both forms end up in w and h as doubles, so the range checks below serve them alike.
  if (parsed && micronsPerUnit == 0) {
    int64_t wi = 0, hi = 0;
    parsed = ParseInt(text.substr(0, x), &wi) && ParseInt(text.substr(x + 1), &hi);
    w = static_cast<double>(wi);
    h = static_cast<double>(hi);
  } else if (parsed) {
    parsed = ParseNumber(text.substr(0, x), &w) && ParseNumber(text.substr(x + 1), &h);
  }
  if (!parsed) {
    *error = "custom paper size must be custom:WIDTHxHEIGHT in pixels, or with mm or in, e.g. "
             "custom:2400x3300, custom:100x150mm, custom:4x6in";
    return false;
  }
  // Zero and negative sizes parse as numbers and are stopped here.
  if (!(w > 0) || !(h > 0)) {
    *error = "custom paper size " + typed + ": width and height must be " +
             (micronsPerUnit == 0 ? "at least 1" : "more than 0");
    return false;
  }
  // 100,000 pixels at 300 dpi is the limit in length too.
  double limit = micronsPerUnit == 0 ? double{kMaxSidePixels}
                                     : kMaxSidePixels / 300.0 * pagecolor_host::kMicronsPerInch / micronsPerUnit;
  // For inches the limit comes to 100,000 / 300 = 333.33, whatever the resolution. A size that
  // passes can still be too large at 600 dpi, which ParseOptions checks once the resolution is
  // known.
  if (w > limit || h > limit) {
    char most[64];
    // Rounded down so that the size named in the message is itself accepted: 333.33 inches is
    // shown as 333in. The unit is copied from the text as typed.
    std::snprintf(most, sizeof most, "%.0f%s", std::floor(limit),
                  micronsPerUnit == 0 ? " pixels" : typed.substr(typed.size() - 2).c_str());
    *error = "custom paper size " + typed + " is too large (at most " + most + " per side)";
    return false;
  }
  // Lengths are kept in microns, not turned into pixels, because --resolution may still follow on
  // the command line; 100x150mm is stored as 100000 by 150000. The options are written only here,
  // after all checks, so a refused size leaves them as they were.
  options->customInMicrons = micronsPerUnit != 0;
  options->customWidth = micronsPerUnit == 0 ? static_cast<int64_t>(w) : std::llround(w * micronsPerUnit);
  options->customHeight = micronsPerUnit == 0 ? static_cast<int64_t>(h) : std::llround(h * micronsPerUnit);
  return true;
}

// Long options without a short form get codes above every character.
enum OptionCode {
  kOptLevel = 256, kOptPaper, kOptOrientation, kOptResolution, kOptMode, kOptDuplex, kOptTray, kOptFaceUp, kOptFaceDown,
  kOptMedia, kOptImprovement, kOptTonerSave, kOptCopies, kOptCollate, kOptRasterAttribute, kOptJobName, kOptScale,
  kOptPlugin, kOptDumpRaster, kOptSample, kOptPassword, kOptPasswordFile, kOptTimeout, kOptMaxMemory, kOptMaxPages,
  kOptJobs,
  kOptVersion, kOptHalftone, kOptIcc,
};

// With a null flag member getopt_long returns the last member, so --output and -o reach the same
// case in ApplyOption. A new option needs a row here, a code in OptionCode unless it has a letter,
// and a case there. The all-null row ends the table for getopt_long.
const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
    {"sample", no_argument, nullptr, kOptSample},
    {"level", required_argument, nullptr, kOptLevel},
    {"paper", required_argument, nullptr, kOptPaper},
    {"orientation", required_argument, nullptr, kOptOrientation},
    {"resolution", required_argument, nullptr, kOptResolution},
    {"mode", required_argument, nullptr, kOptMode},
    {"duplex", required_argument, nullptr, kOptDuplex},
    {"tray", required_argument, nullptr, kOptTray},
    {"face-up", no_argument, nullptr, kOptFaceUp},
    {"face-down", no_argument, nullptr, kOptFaceDown},
    {"media", required_argument, nullptr, kOptMedia},
    {"resolution-improvement", required_argument, nullptr, kOptImprovement},
    {"toner-save", no_argument, nullptr, kOptTonerSave},
    {"copies", required_argument, nullptr, kOptCopies},
    {"collate", no_argument, nullptr, kOptCollate},
    {"raster-attribute", no_argument, nullptr, kOptRasterAttribute},
    {"job-name", required_argument, nullptr, kOptJobName},
    {"scale", required_argument, nullptr, kOptScale},
    {"plugin", required_argument, nullptr, kOptPlugin},
    {"dump-raster", required_argument, nullptr, kOptDumpRaster},
    {"halftone", required_argument, nullptr, kOptHalftone},
    {"icc", required_argument, nullptr, kOptIcc},
    {"password", required_argument, nullptr, kOptPassword},
    {"password-file", required_argument, nullptr, kOptPasswordFile},
    {"timeout", required_argument, nullptr, kOptTimeout},
    {"max-memory", required_argument, nullptr, kOptMaxMemory},
    {"max-pages", required_argument, nullptr, kOptMaxPages},
    {"jobs", required_argument, nullptr, kOptJobs},
    {nullptr, 0, nullptr, 0},
};
// The leading colon makes getopt_long report a missing value as ':' rather than '?', so
// ParseOptions can pass on which of the two errors it was. The colon after o says that it takes a
// value.
constexpr char kShortOptions[] = ":o:qh";

// Codes below 256 are the short letters themselves, so 'q' gives "-q"; higher ones are looked up
// in the long table, whose closing row has no name and is skipped.
std::string OptionName(int code) {
  if (code < 256) return std::string("-") + static_cast<char>(code);
  for (const option& entry : kLongOptions)
    if (entry.name != nullptr && entry.val == code) return std::string("--") + entry.name;
  return "option";
}

constexpr size_t kMaxPasswordBytes = 4096;

// The first line of a password file, without its line end.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
  // Standard input is only borrowed here, so it is not closed below. The bytes taken from it are
  // gone for later readers, which is why ApplyOption records that the password came from there.
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "--password-file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  int c;
  // Lets the text grow to one byte over the limit, 4097, and stops. That extra byte is what tells
  // a line that is too long from one of exactly 4096 bytes, while an endless input is still left
  // early.
  while ((c = std::fgetc(file)) != EOF && c != '\n' && text.size() <= kMaxPasswordBytes)
    text += static_cast<char>(c);
  // A folder opens but cannot be read; a device may give bytes without end.
  const int readError = std::ferror(file) ? errno : 0;
  // readError was taken before this call, which may change errno.
  if (file != stdin) std::fclose(file);
  // Drops the carriage return of a file with CRLF line ends. It comes before the length check, so
  // a password of 4096 bytes followed by CRLF is still accepted.
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (readError != 0) *error = "--password-file " + path + ": " + std::strerror(readError);
  else if (text.size() > kMaxPasswordBytes)
    *error = "--password-file " + path + ": the first line is longer than " +
             std::to_string(kMaxPasswordBytes) + " bytes";
  else if (text.find('\0') != std::string::npos)
    *error = "--password-file " + path + ": the first line holds a NUL byte";
  // The error string doubles as the failure flag, so it must be empty when this method is called.
  // The password is written only on success; an empty first line is a success and gives an empty
  // password.
  if (!error->empty()) return false;
  *password = text;
  return true;
}

// Applies one option and its value; returns "" or the usage error.
std::string ApplyOption(int code, const std::string& value, PrintOptions* options,
                        bool* duplexSet, bool* mediaSet, bool* improvementSet) {
  // Each value is checked before it is stored, and a repeated option overwrites the earlier one.
  // Rules that span two options are left to ParseOptions, since the other option may come later.
  // The three Set flags tell it that the user asked for a setting, which the stored value alone
  // cannot show when it equals the default.
  JobSettings& s = options->settings;
  int32_t number = 0;
  int64_t integer = 0;
  double real = 0;
  switch (code) {
    case 'o':
      if (value.empty()) return "-o needs a file name (- for standard output)";
      options->output = value;
      break;
    case 'q': options->quiet = true; break;
    case 'h': options->help = true; break;
    case kOptVersion: options->version = true; break;
    case kOptSample: options->sample = true; break;
    case kOptFaceUp: s.outputFace = 0; break;
    case kOptFaceDown: s.outputFace = 1; break;
    case kOptTonerSave: s.tonerSave = 1; break;
    case kOptCollate: s.collate = 1; break;
    case kOptRasterAttribute: s.rasterAttribute = 1; break;
    case kOptLevel:
      if (!ParseInt(value, &integer) || integer < 0 || integer > 3)
        return "--level " + value + ": expected 0, 1, 2 or 3";
      s.printerLevel = static_cast<int32_t>(integer);
      break;
    case kOptPaper:
      // The prefix is 7 characters long. A bare "custom:" has no size after it and goes to
      // FindPaper like any other name.
      if (value.size() > 7 && EqualsIgnoreCase(std::string_view(value).substr(0, 7), "custom:")) {
        std::string error;
        if (!ParseCustomSize(std::string_view(value).substr(7), options, &error)) return "--paper: " + error;
        // A null paper is the sign for a custom size, which ParseOptions reads when it works out
        // the geometry. A named paper given later sets the pointer again, and the custom size is
        // then ignored.
        options->paper = nullptr;
      } else {
        const Paper* paper = FindPaper(value);
        if (paper == nullptr)
          return "--paper " + value + ": unknown paper (see --help for the list, or custom:WxH)";
        options->paper = paper;
      }
      break;
    case kOptOrientation:
      // Assigned on every --orientation, not only set, so a plain "portrait" after
      // "reverse-portrait" clears the half turn.
      options->reversed = EqualsIgnoreCase(value, "reverse-portrait") ||
                          EqualsIgnoreCase(value, "reverse-landscape");
      // The settings hold just portrait (0) or landscape (1); the half turn is kept apart in
      // reversed. So reverse-landscape gives orientation 1 with reversed true.
      if (options->reversed) {
        s.orientation = EqualsIgnoreCase(value, "reverse-landscape") ? 1 : 0;
      } else if (!ParseNamed(value, kOrientations, 0, 1, &number)) {
        return "--orientation " + value +
               ": expected portrait, landscape, reverse-portrait, reverse-landscape, 0 or 1";
      } else {
        s.orientation = number;
      }
      break;
    case kOptResolution:
      if (!ParseInt(value, &integer) || (integer != 300 && integer != 600))
        return "--resolution " + value + ": expected 300 or 600";
      // Both directions are set together, and ParseOptions relies on their being equal when it
      // swaps the sides of a landscape sheet.
      s.xResolution = s.yResolution = static_cast<int32_t>(integer);
      break;
    case kOptMode:
      if (!ParseNamed(value, kModes, 0, 5, &number))
        return "--mode " + value + ": expected " + Choices(kModes, "or 0..5");
      s.colorMode = number;
      break;
    case kOptDuplex:
      if (!ParseNamed(value, kDuplex, 0, 2, &number))
        return "--duplex " + value + ": expected off, short, long, 0, 1 or 2";
      s.duplexMode = number;
      *duplexSet = true;
      break;
    case kOptTray:
      if (!ParseNamed(value, kTrays, 0, 4, &number)) return "--tray " + value + ": expected auto or 1..4";
      s.paperSource = number;
      break;
    case kOptMedia:
      if (!ParseNamed(value, kMedia, 0, 13, &number))
        return "--media " + value + ": expected " + Choices(kMedia, "or 0..13");
      s.mediaType = number;
      *mediaSet = true;
      break;
    case kOptImprovement:
      if (!ParseNamed(value, kOnOff, -1, -1, &number))
        return "--resolution-improvement " + value + ": expected on or off";
      s.resolutionImprovement = number;
      *improvementSet = true;
      break;
    case kOptCopies:
      if (!ParseInt(value, &integer) || integer < 1 || integer > INT32_MAX)
        return "--copies " + value + ": expected a number from 1 to " + std::to_string(INT32_MAX);
      s.copies = static_cast<int32_t>(integer);
      break;
    case kOptJobName:
      // The separate flag keeps a name given as empty apart from no name given.
      options->jobName = value;
      options->jobNameSet = true;
      break;
    case kOptScale:
      if (!pagecolor_host::ParsePrintScaling(value, &options->scale))
        return "--scale " + value + ": expected auto, auto-fit, fit, fill or none";
      break;
    case kOptPlugin:
      if (value.empty()) return "--plugin needs a file name";
      options->pluginPath = value;
      break;
    case kOptDumpRaster:
      if (value.empty()) return "--dump-raster needs a folder";
      options->dumpDir = value;
      break;
    case kOptHalftone:
      if (!pagecolor_host::ParseHalftone(value, &options->halftone))
        return "--halftone " + value + ": expected screen or diffusion";
      break;
    case kOptIcc:
      if (value.empty()) return "--icc needs a file name";
      options->iccPath = value;
      break;
    case kOptPassword:
      options->password = value;
      options->passwordSet = true;
      break;
    case kOptPasswordFile: {
      std::string error;
      // On success the password is already in the options. passwordFromStdin lets ParseOptions
      // refuse "-" as an input when the password came from standard input.
      if (!ReadPasswordFile(value, &options->password, &error)) return error;
      options->passwordSet = true;
      options->passwordFromStdin = value == "-";
      break;
    }
    case kOptTimeout:
      if (!ParseNumber(value, &real) || real < 0 || real > 1e7)
        return "--timeout " + value + ": expected seconds (0 for no limit)";
      options->limits.timeoutSeconds = real;
      break;
    case kOptMaxMemory:
      // The upper bound keeps the shift from overflowing: 2^40 MiB becomes 2^60 bytes, which fits
      // 64 bits. A value of 4096 is stored as 4294967296 bytes, and 0 stays 0, meaning no limit.
      if (!ParseInt(value, &integer) || integer < 0 || integer > (int64_t{1} << 40))
        return "--max-memory " + value + ": expected MiB (0 for no limit)";
      options->limits.memoryBytes = static_cast<uint64_t>(integer) << 20;
      break;
    case kOptMaxPages:
      if (!ParseInt(value, &integer) || integer < 0)
        return "--max-pages " + value + ": expected a number of pages (0 for no limit)";
      options->limits.maxPages = integer;
      break;
    case kOptJobs:
      if (!ParseInt(value, &integer) || integer < 1 || integer > kMaxGhostscriptJobs)
        return "--jobs " + value + ": expected 1 to " + std::to_string(kMaxGhostscriptJobs) +
               " Ghostscript processes";
      options->ghostscriptJobs = static_cast<int>(integer);
      break;
    // Reached only when an option has a row in kLongOptions, or a letter in kShortOptions, but no
    // case here.
    default: return "unknown option " + OptionName(code);
  }
  return std::string();
}

}  // namespace

// ParseOptions changes these values only where an option or the page geometry calls for it, so
// they have to be in place before it runs. The raster and sheet sizes are not set here: they
// depend on the paper, resolution and orientation together, and ParseOptions derives them, along
// with the final paperCode. HelpText states the defaults in its own words and must be kept in
// step.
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

// Applies the options in the order given, then checks the ones that depend on each other, then
// derives the page geometry, then checks the inputs. Returns "" or the usage error. After an error
// the options may be partly changed, and inputs are added to those already there.
std::string ParseOptions(const std::vector<std::string>& args, PrintOptions* options) {
  JobSettings& s = options->settings;
  bool duplexSet = false, mediaSet = false, improvementSet = false;

  // getopt_long wants writable strings with a program name in front, so it works on copies. argv
  // points into these strings, so the name is inserted before the pointers are taken, and copies
  // must not grow or shrink until the parse is over.
  std::vector<std::string> copies = args;
  copies.insert(copies.begin(), "pagecolor-print");
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());
  optind = 0;  // GNU: start afresh, also for a second parse in one process
  // Stops getopt_long from printing messages of its own; errors go back to the caller as text.
  opterr = 0;
  for (;;) {
    int index = -1;
    int code = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, &index);
    if (code == -1) break;
    if (code == ':' || code == '?') {
      // getopt_long permutes argv, not copies.
      const std::string typed = optind > 0 && optind <= argc ? argv[static_cast<size_t>(optind - 1)] : "";
      return pagecolor_tools::OptionError(code, typed, kLongOptions);
    }
    // optarg is null for an option that takes no value, and a std::string cannot be made from a
    // null pointer.
    std::string error = ApplyOption(code, optarg != nullptr ? optarg : "", options, &duplexSet,
                                    &mediaSet, &improvementSet);
    if (!error.empty()) return error;
  }
  // By the end of the loop getopt_long has moved the arguments that are not options behind the
  // options, keeping their order, so the inputs start at optind.
  for (int i = optind; i < argc; ++i) options->inputs.push_back(argv[static_cast<size_t>(i)]);
  // Leaves before the remaining checks, so --help works without an input. The page geometry is not
  // worked out in this case. A bad option value has already been reported by the loop.
  if (options->help || options->version) return std::string();

  // Settings the printer level would silently drop are refused instead.
  if (duplexSet && s.duplexMode != 0 && s.printerLevel < 2)
    return "--duplex needs --level 2 or more";
  // Types 12 and 13 are the two extra-thick ones.
  if (mediaSet && s.mediaType >= 12 && s.printerLevel < 3)
    return "--media extra-thick-front and extra-thick-back need --level 3";
  // The flag matters here: improvement is on by default, and without it a plain --level 0 would be
  // refused for something the user never asked for.
  if (improvementSet && s.printerLevel == 0)
    return "--resolution-improvement needs --level 1 or more";

  // Two sizes come out of each branch: the raster in widthPixels and heightLines, and the whole
  // sheet in paperWidth and paperHeight. For a listed paper the raster is smaller by the margins,
  // while for a custom size the two are the same.
  if (options->paper != nullptr) {
    s.paperCode = options->paper->code;
    PaperRaster(*options->paper, s.xResolution, s.orientation != 0, &s.widthPixels,
                &s.heightLines);
    // Papers are listed in portrait, so the width is taken as the short side and landscape swaps
    // the two.
    int32_t shortSide = pagecolor_host::MicronsToPixels(options->paper->widthMicrons, s.xResolution);
    int32_t longSide = pagecolor_host::MicronsToPixels(options->paper->heightMicrons, s.yResolution);
    options->paperWidth = s.orientation != 0 ? longSide : shortSide;
    options->paperHeight = s.orientation != 0 ? shortSide : longSide;
  } else {
    // Custom sizes carry paper code 0. Orientation does not swap their sides: they stay as typed,
    // width first.
    s.paperCode = 0;
    int64_t w = options->customWidth, h = options->customHeight;
    if (options->customInMicrons) {
      // A tiny length may round to nothing, and a page needs at least one pixel each way. A width
      // of 0.0001mm, for instance, is stored as 0 microns and still gives 1 pixel.
      w = std::max<int64_t>(1, pagecolor_host::MicronsToPixels(w, s.xResolution));
      h = std::max<int64_t>(1, pagecolor_host::MicronsToPixels(h, s.yResolution));
    }
    // Needed although ParseCustomSize has a limit, since that one assumes 300 dpi: 200in passes
    // there but makes 120,000 pixels at 600 dpi. It also guarantees that the casts to 32 bits
    // below lose nothing.
    if (w > kMaxSidePixels || h > kMaxSidePixels)
      return "custom paper size of " + std::to_string(w) + "x" + std::to_string(h) +
             " pixels is too large (at most " + std::to_string(kMaxSidePixels) + " per side)";
    s.widthPixels = options->paperWidth = static_cast<int32_t>(w);
    s.heightLines = options->paperHeight = static_cast<int32_t>(h);
  }
  // Sides within their limits can still make too large a page: 100,000 by 100,000 is 10^10 pixels,
  // far over 2 GiB at one byte a pixel. The colour mode counts too, so this waits until all
  // options are in.
  if (PageBytes(s.colorMode, s.widthPixels, s.heightLines) > kMaxPageBytes)
    return "page of " + std::to_string(s.widthPixels) + "x" + std::to_string(s.heightLines) +
           " pixels is too large in this mode (more than 2 GiB of raster per page)";
  // The sample chart is a page of its own, so it needs no input file.
  if (options->inputs.empty() && !options->sample)
    return "no input: name one or more files (- for standard input), or use --sample";
  // Standard input can be used up once. If the password took it, no "-" is allowed among the
  // inputs, otherwise one is; two are refused because the second would find nothing left.
  if (std::count(options->inputs.begin(), options->inputs.end(), "-") > (options->passwordFromStdin ? 0 : 1))
    return options->passwordFromStdin ? "the password was read from standard input; it cannot be an input too"
                                      : "standard input (-) can be read only once";
  return std::string();
}

// The paper list is built from Papers(), so a paper added there appears here by itself. The rest
// is fixed text, and new options, ranges and defaults have to be entered by hand.
std::string HelpText() {
  std::string papers;
  for (const Paper& paper : Papers()) {
    std::string entry = "  " + std::to_string(paper.code) + " " + paper.name;
    // Papers without other names hold an empty string here, not a null pointer, and get no
    // brackets.
    if (*paper.aliases) entry += std::string(" (") + paper.aliases + ")";
    // Room enough for both forms: %g prints at most 13 characters, so two numbers with the
    // separators and the unit stay well below 48. It also drops trailing zeros, so a width of 8.5
    // inches shows as 8.5 and one of 210 mm as 210.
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
      "CMYK PAM), TIFF (multi-page), JPEG, PDF or PostScript (rendered by\n"
      "Ghostscript); the type is recognised by content. FILE - is standard input.\n"
      "The job goes to -o FILE, or to standard output (-o -, or no -o when it is\n"
      "not a terminal).\n"
      "Short options may be bundled (-qo job.prn); -- ends the options.\n"
      "\n"
      "Output and input:\n"
      "  -o, --output FILE    write the job to FILE, replaced only when complete and\n"
      "                       keeping its mode; a device, FIFO or socket is written\n"
      "                       in place, a symbolic link is followed; - is standard\n"
      "                       output\n"
      "  --sample             print the built-in test chart (before any FILE)\n"
      "  --scale MODE         where pages land (IPP print-scaling): auto (default:\n"
      "                       100 % when the page fits the paper, else fit),\n"
      "                       auto-fit (100 % when it fits the printable area, else\n"
      "                       fit), fit (largest size inside the printable area),\n"
      "                       fill (cover the printable area, cropped), none (100 %,\n"
      "                       centred, cropped); all but none turn a PDF or\n"
      "                       PostScript page that lies across the paper rather\n"
      "                       than shrink or crop it; an image has the size its own\n"
      "                       resolution gives it (PNG pHYs, TIFF); without one it\n"
      "                       has none: auto and auto-fit fit it, none prints one\n"
      "                       pixel per dot\n"
      "  --job-name NAME      job name (default: the first FILE's name)\n"
      "  --plugin PATH        plug-in to load (default: libpagecolor.so beside\n"
      "                       this program)\n"
      "  --halftone screen|diffusion   one-bit modes: clustered-dot screen\n"
      "                       (default) or error diffusion\n"
      "  --icc FILE           convert through this ICC output profile (CMYK for\n"
      "                       the CMYK modes, gray for the others); neutrals\n"
      "                       stay on black ink where the profile allows\n"
      "  --dump-raster DIR    also write every page's raster as handed to the\n"
      "                       plug-in into DIR (see README)\n"
      "  -q, --quiet          no progress and no summary\n"
      "  -h, --help           this text\n"
      "  --version            the version\n"
      "\n"
      "PDF and PostScript (Ghostscript runs in a private temporary folder):\n"
      "  --password PASSWORD  password of an encrypted PDF (handed to Ghostscript in\n"
      "                       a private file, never on its command line)\n"
      "  --password-file FILE the password is the first line of FILE (- for\n"
      "                       standard input)\n"
      "  --timeout SECONDS    longest time Ghostscript may compute (default 900; the\n"
      "                       time spent printing its pages does not count; 0: none)\n"
      "  --max-memory MIB     Ghostscript's address space (default 4096; 0: none)\n"
      "  --max-pages N        refuse documents of more than N pages (default: none)\n"
      "  --jobs N             render a PDF in N Ghostscript processes at once, pages\n"
      "                       taken in turn; the job is the same (default 1; the\n"
      "                       limits hold for each process)\n"
      "\n"
      "Job settings (name or number):\n"
      "  --level 0..3         printer capability level (default 2)\n"
      "  --paper NAME|CODE    paper (default A4), or custom:WxH in raster pixels,\n"
      "                       custom:WxHmm or custom:WxHin (converted at the\n"
      "                       resolution; a custom raster has no margins)\n"
      "  --orientation portrait|landscape (0|1)|reverse-portrait|reverse-landscape\n"
      "                                          default portrait; reverse: turned half\n"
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
      "Exit status: 0 done, 1 an input, a limit, the plug-in or the output failed\n"
      "(no output file is left behind), 2 a usage error, 128+N stopped by signal N\n"
      "(SIGINT, SIGTERM, SIGHUP, SIGQUIT; an existing output is kept).\n";
}

// Ends with its own line break, as HelpText does, so it can be printed as it stands.
std::string VersionText() { return std::string("pagecolor-print ") + PAGECOLOR_VERSION + "\n"; }

}  // namespace pagecolor_print

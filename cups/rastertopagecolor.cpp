// rastertopagecolor: CUPS filter that prints CUPS raster through the pagecolor
// plug-in.
//
//   rastertopagecolor job-id user title copies options [file]
//
// Reads CUPS raster from file or standard input and writes the printer job to
// standard output; messages go to standard error with the prefixes cupsd
// reads (ERROR:, WARNING:, INFO:, DEBUG:, PAGE:). The plug-in is loaded at
// run time like any host loads it: from $PAGECOLOR_PLUGIN, from beside the
// filter, or from the folder it was installed to.
//
// Every page gets the whole raster of its paper, and the raster CUPS sent
// is put where its header places it (an image comes as a raster of the
// picture alone). One plug-in job holds pages of one size and format. When
// a later page differs in anything the job settings carry, the job is ended
// and a new one started in the same output, so mixed documents print
// correctly.
//
// When the input fails (a cut stream, a damaged header, a page it cannot
// print), the page under way is completed with blank lines and the job
// ends with its trailer before the ERROR: line: the backend sends bytes to
// the printer as they come, so they cannot be taken back, and a job cut off
// in the middle of a band would leave the printer waiting inside a page.
#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cups_settings.h"
#include "halftone.h"
#include "icc_profile.h"
#include "line_converter.h"
#include "line_placement.h"
#include "plugin_host.h"
#include "raster_input.h"

#ifndef PAGECOLOR_PLUGIN_INSTALL_PATH
#define PAGECOLOR_PLUGIN_INSTALL_PATH ""
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAGECOLOR_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(PAGECOLOR_ASAN)
// libcups keeps a few PPD cache strings until exit; a sanitizer build run by
// cupsd, which passes no ASAN_OPTIONS, must not fail the job for them.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libcups.so\n";
}
#endif

namespace {

using pagecolor_cups::FilterOptions;
using pagecolor_cups::LineConverter;
using pagecolor_cups::PageFrame;
using pagecolor_cups::RasterInput;

// The most a planar page may hold of the colours that come before its last:
// all three of A3 Wide at 600 dpi fit. Blank rows cost nothing.
constexpr size_t kMaxHeldBytes = size_t{256} << 20;

volatile sig_atomic_t gCanceled = 0;

void CancelJob(int) { gCanceled = 1; }

// Choice values of the job: the option as given, else the PPD's marked
// choice (which cupsMarkOptions also derived from IPP attributes such as
// sides or media-type), else empty.
class JobChoices {
 public:
  JobChoices(int argc, char** argv) {
    numOptions_ = cupsParseOptions(argv[5], 0, &options_);
    const char* ppdPath = std::getenv("PPD");
    if (ppdPath != nullptr && *ppdPath != '\0') {
      ppd_ = ppdOpenFile(ppdPath);
      if (ppd_ == nullptr) {
        std::fprintf(stderr, "WARNING: cannot read the PPD file %s; using default options\n", ppdPath);
      } else {
        ppdMarkDefaults(ppd_);
        cupsMarkOptions(ppd_, numOptions_, options_);
      }
    }
  }
  ~JobChoices() {
    if (ppd_ != nullptr) ppdClose(ppd_);
    cupsFreeOptions(numOptions_, options_);
  }
  JobChoices(const JobChoices&) = delete;
  JobChoices& operator=(const JobChoices&) = delete;

  std::string Get(const char* keyword) const {
    if (const char* value = cupsGetOption(keyword, numOptions_, options_)) return value;
    if (ppd_ != nullptr) {
      if (ppd_choice_t* choice = ppdFindMarkedChoice(ppd_, keyword)) return choice->choice;
    }
    return std::string();
  }

  // An option given by name, else a PPD attribute of the model.
  std::string Setting(const char* keyword) const {
    if (const char* value = cupsGetOption(keyword, numOptions_, options_)) return value;
    if (ppd_ != nullptr) {
      if (ppd_attr_t* attr = ppdFindAttr(ppd_, keyword, nullptr); attr && attr->value) return attr->value;
    }
    return std::string();
  }

  bool Flag(const char* keyword, bool fallback) const {
    std::string value = Get(keyword);
    for (const char* yes : {"True", "true", "yes", "on", "1"}) {
      if (value == yes) return true;
    }
    for (const char* no : {"False", "false", "no", "off", "0"}) {
      if (value == no) return false;
    }
    return fallback;
  }

 private:
  int numOptions_ = 0;
  cups_option_t* options_ = nullptr;
  ppd_file_t* ppd_ = nullptr;
};

FilterOptions ReadFilterOptions(const JobChoices& choices, const char* copiesArgument) {
  FilterOptions options;
  std::string level = choices.Setting("PagecolorLevel");
  if (!level.empty()) options.printerLevel = std::atoi(level.c_str());
  options.compression = choices.Flag("PagecolorCompression", true);
  options.tonerSave = choices.Flag("PagecolorTonerSave", false);
  options.resolutionImprovement = choices.Flag("PagecolorResolutionImprovement", true);
  options.paperSource = pagecolor_cups::InputSlotCode(choices.Get("InputSlot"));
  options.mediaType = pagecolor_cups::MediaTypeCode(choices.Get("MediaType"));
  std::string bin = choices.Get("OutputBin");
  if (bin == "FaceDown") options.outputFace = 1;
  if (bin == "FaceUp") options.outputFace = 0;
  std::string collate = choices.Get("Collate");
  if (!collate.empty()) options.collate = choices.Flag("Collate", false) ? 1 : 0;
  options.copies = std::atoi(copiesArgument);
  if (options.copies < 1) options.copies = 1;
  // The PPDs ask for 8-bit raster in every mode; these choices want dots.
  std::string model = choices.Get("ColorModel");
  if (model == "CMYK1" || model == "Mono") options.oneBit = 1;
  return options;
}

// Halftone and ICC profile of the job: PagecolorHalftone Screen or
// Diffusion; PagecolorProfile None or a file name in $PAGECOLOR_ICC_DIR,
// CUPS's profiles folder or the system's colour folder.
struct ColourChoices {
  pagecolor_host::Halftone halftone = pagecolor_host::Halftone::kScreen;
  std::string profileName;
};

ColourChoices ReadColourChoices(const JobChoices& choices) {
  ColourChoices colour;
  std::string halftone = choices.Get("PagecolorHalftone");
  if (!halftone.empty() && !pagecolor_host::ParseHalftone(halftone, &colour.halftone)) {
    std::fprintf(stderr, "WARNING: unknown PagecolorHalftone %s; using Screen\n", halftone.c_str());
  }
  std::string profile = choices.Get("PagecolorProfile");
  if (!profile.empty() && profile != "None") colour.profileName = profile;
  return colour;
}

// The profile's file, or "" with a reason in *error. Only names, no paths:
// a job must not make the filter read files of its choosing.
std::string FindProfile(const std::string& name, std::string* error) {
  if (name.find('/') != std::string::npos || name == "." || name == "..") {
    *error = "PagecolorProfile " + name + ": give the name of a profile, not a path";
    return std::string();
  }
  std::vector<std::string> folders;
  if (const char* dir = std::getenv("PAGECOLOR_ICC_DIR"); dir != nullptr && *dir != '\0') folders.push_back(dir);
  if (const char* data = std::getenv("CUPS_DATADIR"); data != nullptr && *data != '\0')
    folders.push_back(std::string(data) + "/profiles");
  if (folders.empty() || folders.back() != "/usr/share/cups/profiles") folders.push_back("/usr/share/cups/profiles");
  folders.push_back("/usr/local/share/color/icc");
  folders.push_back("/usr/share/color/icc");
  for (const std::string& folder : folders) {
    std::string path = folder + "/" + name;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  std::string searched;
  for (const std::string& folder : folders) searched += (searched.empty() ? "" : ", ") + folder;
  *error = "PagecolorProfile " + name + ": no such profile in " + searched;
  return std::string();
}

std::string PluginPath() {
  if (const char* path = std::getenv("PAGECOLOR_PLUGIN"); path != nullptr && *path != '\0') return path;
  std::string beside = pagecolor_host::DefaultPluginPath();
  if (access(beside.c_str(), R_OK) == 0 || PAGECOLOR_PLUGIN_INSTALL_PATH[0] == '\0') return beside;
  return PAGECOLOR_PLUGIN_INSTALL_PATH;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n", message.c_str());
  return 1;
}

std::string WriteError(const pagecolor_host::FileOutputStream& output) {
  return std::string("cannot write the printer job: ") +
         std::strerror(output.errorNumber() != 0 ? output.errorNumber() : EIO);
}

// Rows of the colours a planar page sends before its last, kept until the
// last colour's row of the same line comes. A row of one repeated byte (a
// blank row) keeps only that byte.
class HeldPlanes {
 public:
  HeldPlanes(size_t colors, size_t rows, size_t rowBytes)
      : rows_(rows), rowBytes_(rowBytes), data_(colors * rows), fill_(colors * rows, 0) {}

  // False when the page would hold more than kMaxHeldBytes.
  bool Store(size_t color, size_t row, const uint8_t* bytes) {
    size_t slot = color * rows_ + row;
    if (std::all_of(bytes, bytes + rowBytes_, [&](uint8_t b) { return b == bytes[0]; })) {
      fill_[slot] = bytes[0];
      return true;
    }
    if (heldBytes_ + rowBytes_ > kMaxHeldBytes) return false;
    data_[slot].reset(new (std::nothrow) uint8_t[rowBytes_]);
    if (!data_[slot]) return false;
    std::memcpy(data_[slot].get(), bytes, rowBytes_);
    heldBytes_ += rowBytes_;
    return true;
  }

  // The row, in scratch when it was kept as one byte; released once read.
  const uint8_t* Take(size_t color, size_t row, uint8_t* scratch) {
    size_t slot = color * rows_ + row;
    if (!data_[slot]) {
      std::memset(scratch, fill_[slot], rowBytes_);
      return scratch;
    }
    std::memcpy(scratch, data_[slot].get(), rowBytes_);
    data_[slot].reset();
    heldBytes_ -= rowBytes_;
    return scratch;
  }

 private:
  size_t rows_;
  size_t rowBytes_;
  std::vector<std::unique_ptr<uint8_t[]>> data_;
  std::vector<uint8_t> fill_;
  size_t heldBytes_ = 0;
};

struct PageError {
  std::string message;
  bool output = false;  // the printer job could not be written
};

// Reads one page and sends it, placed on the job's page. The lines after
// the raster's last are left to EndPage, which adds them blank.
PageError PrintPage(RasterInput& input, const cups_page_header2_t& header, const PageFrame& frame,
                    const JobSettings& settings, const LineConverter& converter,
                    pagecolor_host::Job& job, const pagecolor_host::FileOutputStream& output) {
  const size_t height = header.cupsHeight;
  const size_t rawBytes = converter.rawLineBytes();
  const size_t colors = static_cast<size_t>(converter.rasterColors());
  const int32_t rasterWidth = static_cast<int32_t>(header.cupsWidth);
  const bool direct = frame.rasterLeft == 0 && rasterWidth == settings.widthPixels;
  const int64_t jobLineBytes = pagecolor_host::HostLineBytes(settings);
  if (jobLineBytes <= 0) return {"the page is too large for the plug-in"};

  // Raster rows first..last-1 land on the page.
  const int64_t top = frame.rasterTop;
  const size_t first = static_cast<size_t>(std::clamp<int64_t>(-top, 0, static_cast<int64_t>(height)));
  const size_t last = static_cast<size_t>(
      std::clamp<int64_t>(int64_t{settings.heightLines} - top, static_cast<int64_t>(first),
                          static_cast<int64_t>(height)));

  std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[rawBytes * (converter.planar() ? colors : 1)]);
  std::unique_ptr<uint8_t[]> rasterLine(new (std::nothrow) uint8_t[converter.hostLineBytes()]);
  std::unique_ptr<uint8_t[]> jobLine(new (std::nothrow) uint8_t[static_cast<size_t>(jobLineBytes)]);
  if (!raw || !rasterLine || !jobLine) return {"not enough memory for the page"};

  if (first < last && top + static_cast<int64_t>(first) > 0) {
    if (!job.WriteLines(nullptr, static_cast<int32_t>(top + static_cast<int64_t>(first)))) {
      return {WriteError(output), true};
    }
  }
  auto send = [&](const uint8_t* const rows[4]) -> bool {
    if (direct) {
      converter.ConvertLine(rows, jobLine.get());
    } else {
      converter.ConvertLine(rows, rasterLine.get());
      pagecolor_cups::PlaceLine(rasterLine.get(), rasterWidth, frame.rasterLeft, settings.colorMode,
                                settings.widthPixels, jobLine.get());
    }
    return job.WriteLines(jobLine.get(), 1);
  };
  auto cut = [&] { return PageError{gCanceled ? std::string() : input.ReadError()}; };

  if (converter.planar()) {
    // Every row of one colour comes before the next colour: hold all but
    // the last colour's rows that land on the page.
    HeldPlanes held(colors - 1, last - first, rawBytes);
    for (size_t c = 0; c + 1 < colors; ++c) {
      for (size_t y = 0; y < height; ++y) {
        if (gCanceled) return {};
        if (!input.ReadPixels(raw.get(), rawBytes)) return cut();
        if (y >= first && y < last && !held.Store(c, y - first, raw.get())) {
          return {"a planar page holds more than " + std::to_string(kMaxHeldBytes >> 20) +
                  " MB before its last colour arrives; send chunked or banded raster"};
        }
      }
    }
    uint8_t* lastRow = raw.get() + (colors - 1) * rawBytes;
    for (size_t y = 0; y < height; ++y) {
      if (gCanceled) return {};
      if (!input.ReadPixels(lastRow, rawBytes)) return cut();
      if (y < first || y >= last) continue;
      const uint8_t* rows[4];
      for (size_t c = 0; c + 1 < colors; ++c) rows[c] = held.Take(c, y - first, raw.get() + c * rawBytes);
      rows[colors - 1] = lastRow;
      for (size_t c = colors; c < 4; ++c) rows[c] = rows[0];
      if (!send(rows)) return {WriteError(output), true};
    }
    return {};
  }

  const size_t rowBytes = rawBytes / colors;
  for (size_t y = 0; y < height; ++y) {
    if (gCanceled) return {};
    if (!input.ReadPixels(raw.get(), rawBytes)) return cut();
    if (y < first || y >= last) continue;
    const uint8_t* rows[4];
    for (size_t c = 0; c < colors; ++c) rows[c] = raw.get() + c * rowBytes;
    for (size_t c = colors; c < 4; ++c) rows[c] = rows[0];
    if (!send(rows)) return {WriteError(output), true};
  }
  return {};
}

// Ends what is open normally, so that the output is a whole job, then
// reports. Nothing more is written after a failed write.
int FailClosing(pagecolor_host::Job& job, const pagecolor_host::FileOutputStream& output,
                const std::string& message) {
  if (!output.failed()) {
    if (job.pageOpen()) job.EndPage();
    if (job.jobOpen()) job.Finish();
  }
  return Fail(message);
}

// CUPS gives the copies as a whole number of at least 1; anything else
// (atoi would wrap 99999999999 into a billion copies) is refused.
bool ValidCopies(const char* text) {
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long long copies = std::strtoll(text, &end, 10);
  return errno == 0 && *end == '\0' && copies >= 1 && copies <= INT32_MAX;
}

int RunFilter(int argc, char** argv, int inputFd) {
  if (!ValidCopies(argv[4]))
    return Fail(std::string("copies '") + argv[4] + "' is not a whole number from 1 to " +
                std::to_string(INT32_MAX));
  JobChoices choices(argc, argv);
  const std::string level = choices.Setting("PagecolorLevel");
  if (!level.empty() && (level.size() != 1 || level[0] < '0' || level[0] > '3'))
    return Fail("PagecolorLevel '" + level + "' is not a printer level from 0 to 3");
  FilterOptions options = ReadFilterOptions(choices, argv[4]);
  const ColourChoices colourChoices = ReadColourChoices(choices);
  std::string profilePath;
  if (!colourChoices.profileName.empty()) {
    std::string error;
    profilePath = FindProfile(colourChoices.profileName, &error);
    if (profilePath.empty()) return Fail(error);
  }
  // Opened once per plane count the job's pages need.
  std::unique_ptr<pagecolor_host::IccProfile> profiles[5];

  RasterInput input(inputFd, &gCanceled);
  std::string openError;
  if (!input.Open(&openError)) return gCanceled ? 0 : Fail(openError);

  std::string loadError;
  std::unique_ptr<pagecolor_host::Plugin> plugin = pagecolor_host::Plugin::Load(PluginPath(), &loadError);
  if (!plugin) return Fail(loadError);
  // The stream outlives the job, which aborts itself on every early return.
  pagecolor_host::FileOutputStream output(stdout);
  pagecolor_host::Job job(*plugin);
  if (!job.ok()) return Fail("the plug-in could not create a driver");

  JobSettings jobSettings{};
  cups_page_header2_t header;
  int page = 0;
  for (;;) {
    std::string error;
    RasterInput::Next next = input.ReadHeader(&header, &error);
    if (next == RasterInput::Next::kEnd) break;
    ++page;
    const std::string where = "page " + std::to_string(page) + ": ";
    if (next == RasterInput::Next::kFailed) return FailClosing(job, output, where + error);
    JobSettings settings;
    PageFrame frame;
    if (!pagecolor_cups::MapPageSettings(header, options, &settings, &error, &frame)) {
      return FailClosing(job, output, where + error);
    }
    pagecolor_host::ColourOptions colour;
    colour.halftone = colourChoices.halftone;
    colour.originX = frame.rasterLeft;
    colour.originY = frame.rasterTop;
    if (!profilePath.empty()) {
      const int planes = PAGECOLOR_PLANES(settings.colorMode);
      if (!profiles[planes]) {
        profiles[planes] = pagecolor_host::IccProfile::Open(profilePath, planes, &error);
        if (!profiles[planes]) return FailClosing(job, output, where + error);
        if (!profiles[planes]->preservesBlack())
          std::fprintf(stderr, "WARNING: %s cannot keep neutrals on black toner\n", profilePath.c_str());
      }
      colour.profile = profiles[planes].get();
    }
    LineConverter converter;
    if (!converter.Configure(header, settings.colorMode, &error, colour)) return FailClosing(job, output, where + error);
    // libcups counts a planar page's rows by cupsNumColors.
    unsigned numColors = header.cupsNumColors;
    if (converter.planar() && numColors != 0 && numColors != static_cast<unsigned>(converter.rasterColors())) {
      return FailClosing(job, output, where + "damaged page header (" + std::to_string(numColors) +
                                          " colours for a colour space of " +
                                          std::to_string(converter.rasterColors()) + ")");
    }
    if (job.jobOpen() && !pagecolor_cups::SameJob(settings, jobSettings)) {
      std::fprintf(stderr, "DEBUG: page %d changes the job settings; starting a new printer job\n", page);
      if (!job.Finish()) return Fail(WriteError(output));
    }
    if (!job.jobOpen()) {
      std::fprintf(stderr, "DEBUG: pagecolor job: %s\n", pagecolor_cups::DescribeSettings(settings).c_str());
      if (!job.Start(output.stream(), argv[3], settings)) {
        if (output.failed()) return Fail(WriteError(output));
        return Fail(where + "the plug-in could not start a job of " + std::to_string(settings.widthPixels) +
                    "x" + std::to_string(settings.heightLines) + " pixels: not enough memory");
      }
      jobSettings = settings;
    }
    std::fprintf(stderr, "DEBUG: page %d: raster %ux%u at %lld,%lld on a page of %dx%d\n", page,
                 header.cupsWidth, header.cupsHeight, static_cast<long long>(frame.rasterLeft),
                 static_cast<long long>(frame.rasterTop), settings.widthPixels, settings.heightLines);
    std::fprintf(stderr, "INFO: Printing page %d\n", page);
    if (!job.StartPage()) return FailClosing(job, output, where + "the plug-in refused to start the page");
    PageError pageError = PrintPage(input, header, frame, settings, converter, job, output);
    if (pageError.output) return Fail(pageError.message);
    if (!pageError.message.empty()) return FailClosing(job, output, where + pageError.message);
    // A canceled page is still completed and ejected, so the printer ends cleanly.
    if (!job.EndPage()) return Fail(WriteError(output));
    std::fprintf(stderr, "PAGE: %d %d\n", page, settings.copies);
    if (gCanceled) break;
  }
  if (page == 0) {
    if (gCanceled) return 0;
    return Fail("no pages found in the raster input");
  }
  if (job.jobOpen() && !job.Finish()) return Fail(WriteError(output));
  std::fprintf(stderr, gCanceled ? "INFO: Job canceled\n" : "INFO: Ready to print\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setbuf(stderr, nullptr);
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = CancelJob;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  // A reader that goes away must fail the next write, not kill the filter.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);  // likewise a file size limit on the output

  int inputFd = 0;
  if (argc == 7) {
    inputFd = open(argv[6], O_RDONLY);
    if (inputFd < 0) return Fail(std::string("cannot open ") + argv[6] + ": " + std::strerror(errno));
  }
  int status = RunFilter(argc, argv, inputFd);
  if (inputFd != 0) close(inputFd);
  return status;
}

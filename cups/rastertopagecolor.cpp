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
// One plug-in job holds pages of one size and format. When a later page
// differs in anything the job settings carry, the job is ended and a new one
// started in the same output, so mixed documents print correctly.
#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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
#include "line_converter.h"
#include "plugin_host.h"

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
  return options;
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

// Reads and sends one page. Returns an error message, empty on success.
std::string PrintPage(cups_raster_t* raster, const cups_page_header2_t& header,
                      const LineConverter& converter, pagecolor_host::Job& job,
                      const pagecolor_host::FileOutputStream& output, int page) {
  const size_t height = header.cupsHeight;
  const size_t rawBytes = converter.rawLineBytes();
  const int colors = converter.rasterColors();

  // Planar raster sends each colour for the whole page, so the page is kept.
  size_t bufferBytes = rawBytes;
  if (converter.planar()) {
    if (height > SIZE_MAX / rawBytes / static_cast<size_t>(colors)) {
      return "page " + std::to_string(page) + " is too large to hold";
    }
    bufferBytes = rawBytes * height * static_cast<size_t>(colors);
  }
  std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[bufferBytes]);
  std::unique_ptr<uint8_t[]> hostLine(new (std::nothrow) uint8_t[converter.hostLineBytes()]);
  if (!raw || !hostLine) return "not enough memory for page " + std::to_string(page);

  auto truncated = [&] { return "raster data ends in the middle of page " + std::to_string(page); };
  if (converter.planar()) {
    for (size_t row = 0; row < height * static_cast<size_t>(colors) && !gCanceled; ++row) {
      if (cupsRasterReadPixels(raster, raw.get() + row * rawBytes, static_cast<unsigned>(rawBytes)) !=
          rawBytes) {
        return gCanceled ? std::string() : truncated();
      }
    }
  }
  for (size_t y = 0; y < height && !gCanceled; ++y) {
    const uint8_t* rows[4];
    if (converter.planar()) {
      for (int c = 0; c < colors; ++c) rows[c] = raw.get() + (c * height + y) * rawBytes;
    } else {
      if (cupsRasterReadPixels(raster, raw.get(), static_cast<unsigned>(rawBytes)) != rawBytes) {
        return gCanceled ? std::string() : truncated();
      }
      size_t rowBytes = rawBytes / static_cast<size_t>(colors);
      for (int c = 0; c < colors; ++c) rows[c] = raw.get() + c * rowBytes;
    }
    for (int c = colors; c < 4; ++c) rows[c] = rows[0];
    converter.ConvertLine(rows, hostLine.get());
    if (!job.WriteLines(hostLine.get(), 1)) return WriteError(output);
  }
  return std::string();
}

int RunFilter(int argc, char** argv, int inputFd) {
  JobChoices choices(argc, argv);
  FilterOptions options = ReadFilterOptions(choices, argv[4]);

  cups_raster_t* raster = cupsRasterOpen(inputFd, CUPS_RASTER_READ);
  if (raster == nullptr) return Fail("the input is not a CUPS raster stream");
  std::unique_ptr<cups_raster_t, void (*)(cups_raster_t*)> rasterCloser(raster, cupsRasterClose);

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
  while (!gCanceled && cupsRasterReadHeader2(raster, &header)) {
    ++page;
    JobSettings settings;
    std::string error;
    if (!pagecolor_cups::MapPageSettings(header, options, &settings, &error)) {
      return Fail("page " + std::to_string(page) + ": " + error);
    }
    LineConverter converter;
    if (!converter.Configure(header, settings.colorMode, &error)) {
      return Fail("page " + std::to_string(page) + ": " + error);
    }
    if (job.jobOpen() && !pagecolor_cups::SameJob(settings, jobSettings)) {
      std::fprintf(stderr, "DEBUG: page %d changes the job settings; starting a new printer job\n", page);
      if (!job.Finish()) return Fail(WriteError(output));
    }
    if (!job.jobOpen()) {
      std::fprintf(stderr, "DEBUG: pagecolor job: %s\n", pagecolor_cups::DescribeSettings(settings).c_str());
      if (!job.Start(output.stream(), argv[3], settings)) {
        if (output.failed()) return Fail(WriteError(output));
        return Fail("the plug-in could not start a job for page " + std::to_string(page) + " (" +
                    std::to_string(settings.widthPixels) + "x" + std::to_string(settings.heightLines) +
                    " pixels): not enough memory");
      }
      jobSettings = settings;
    }
    std::fprintf(stderr, "INFO: Printing page %d\n", page);
    if (!job.StartPage()) return Fail("the plug-in refused to start page " + std::to_string(page));
    error = PrintPage(raster, header, converter, job, output, page);
    if (!error.empty()) return Fail(error);
    // A canceled page is still completed and ejected, so the printer ends cleanly.
    if (!job.EndPage()) return Fail(WriteError(output));
    std::fprintf(stderr, "PAGE: %d %d\n", page, settings.copies);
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

  int inputFd = 0;
  if (argc == 7) {
    inputFd = open(argv[6], O_RDONLY);
    if (inputFd < 0) return Fail(std::string("cannot open ") + argv[6] + ": " + std::strerror(errno));
  }
  int status = RunFilter(argc, argv, inputFd);
  if (inputFd != 0) close(inputFd);
  return status;
}

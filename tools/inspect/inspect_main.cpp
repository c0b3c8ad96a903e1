// pagecolor-inspect: reads printer jobs (a file may hold several, one after
// another), checks each strictly and prints what it holds (EJL options, page
// setup, pages, optionally bands, totals) as text or JSON; optionally writes
// every page as PNG and its ink values as PGM/PAM.
// Exit status: 0 for sound jobs, 1 for a faulty job or a file error, 2 for a
// usage error, 128 + N when signal N stopped it (what it was writing is gone).
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "reader/job_reader.h"
#include "reader/paper_names.h"
#include "tools/option_error.h"
#include "tools/inspect/page_files.h"
#include "tools/inspect/report.h"
#include "tools/inspect/stop_signals.h"

namespace {

using pagecolor::reader::Job;
using pagecolor::reader::PageInfo;
using pagecolor::reader::PageRaster;

constexpr char kProgram[] = "pagecolor-inspect";
// The largest named paper at 600 dpi is about 7,800 x 11,400 pixels; a third
// more leaves room for custom sizes. A held CMYK page is at most 600 MB.
constexpr int32_t kDefaultMaxWidth = 10000;
constexpr int32_t kDefaultMaxHeight = 15000;
// Both sides may become a picture's width once a page is turned back.
constexpr int64_t kLargestSide = 1000000;
constexpr uint64_t kDefaultMaxInput = uint64_t{512} << 20;

constexpr char kUsage[] =
    "usage: pagecolor-inspect [OPTION]... JOB\n"
    "\n"
    "Reads printer jobs, checks each strictly and prints its EJL options, page\n"
    "setup, pages and totals. A file may hold several jobs one after another\n"
    "(as a spooler sends two documents or a banner page); they are listed job\n"
    "by job. JOB - is standard input.\n"
    "\n"
    "Listing:\n"
    "  -s, --summary          only a line per job and a line per page (size,\n"
    "                         bands, compression ratio); with --json, no EJL\n"
    "                         options and no page setup\n"
    "  -b, --bands            also list every band of every page\n"
    "  -j, --json             print the listing as JSON: a list of jobs\n"
    "\n"
    "Pictures:\n"
    "  -p, --png=DIR          write each page as DIR/page-001.png, ... (CMYK shown\n"
    "                         as RGB); pages are numbered through the whole file\n"
    "  -P, --planes           with --png, also write each plane alone as\n"
    "                         page-001-c.png, ...\n"
    "  -r, --raw=DIR          write each page's ink values as DIR/page-001.pgm (one\n"
    "                         plane) or .pam (four planes, CMYK); one-bit planes\n"
    "                         have MAXVAL 1\n"
    "  -a, --as-sent          write pages as the printer receives the raster; by\n"
    "                         default a page on paper the printer takes long edge\n"
    "                         first is turned back a quarter turn, so that it lies\n"
    "                         as on the sheet held upright\n"
    "      --max-width=PIXELS widest raster a picture is made of (default 10000)\n"
    "      --max-height=LINES most lines of such a raster (default 15000)\n"
    "\n"
    "Input:\n"
    "      --max-input=BYTES  most bytes read from a pipe, device or anything else\n"
    "                         that is not a regular file (default 512M; K, M and G\n"
    "                         multiply by 1024)\n"
    "\n"
    "  -h, --help             show this text\n"
    "  -V, --version          show the version\n"
    "\n"
    "Exit status: 0 sound jobs, 1 faulty job or file error, 2 usage error,\n"
    "128+N stopped by signal N (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE; the\n"
    "picture being written and the folders left empty are removed).\n";

struct Args {
  std::string job;
  std::string pngDir;
  std::string rawDir;
  bool planes = false;
  bool json = false;
  bool asSent = false;
  pagecolor::inspect::ReportOptions report;
  int32_t maxWidth = kDefaultMaxWidth;
  int32_t maxHeight = kDefaultMaxHeight;
  uint64_t maxInput = kDefaultMaxInput;
};

// What a file name or argument adds to stderr or the listing stays one
// line and sends the terminal nothing: control characters show as '?'.
std::string Printable(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
               Printable(message).c_str(), kProgram);
  return 2;
}

// A count with an optional K, M or G (powers of 1024), from 1 to max.
bool ParseCount(const char* text, uint64_t max, uint64_t* out) {
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0) return false;
  unsigned shift = 0;
  if (*end == 'K' || *end == 'k') shift = 10;
  if (*end == 'M' || *end == 'm') shift = 20;
  if (*end == 'G' || *end == 'g') shift = 30;
  if (shift != 0) ++end;
  if (*end != '\0' || value == 0 || value > (max >> shift)) return false;
  *out = static_cast<uint64_t>(value) << shift;
  return true;
}

// Text asked for (--help, --version); a full disk or a closed standard
// output is an error, as for the listing.
int PrintToStandardOutput(const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) == 0 && written) return 0;
  std::fprintf(stderr, "%s: standard output: cannot write: %s\n", kProgram, std::strerror(errno));
  return 1;
}

enum LongOnly { kMaxWidth = 256, kMaxHeight, kMaxInput };

// Returns -1 when the arguments are good, else the exit status.
int ParseArgs(int argc, char** argv, Args* args) {
  static const option kOptions[] = {{"summary", no_argument, nullptr, 's'},
                                    {"bands", no_argument, nullptr, 'b'},
                                    {"json", no_argument, nullptr, 'j'},
                                    {"png", required_argument, nullptr, 'p'},
                                    {"planes", no_argument, nullptr, 'P'},
                                    {"raw", required_argument, nullptr, 'r'},
                                    {"as-sent", no_argument, nullptr, 'a'},
                                    {"max-width", required_argument, nullptr, kMaxWidth},
                                    {"max-height", required_argument, nullptr, kMaxHeight},
                                    {"max-input", required_argument, nullptr, kMaxInput},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, ":sbjp:Pr:ahV", kOptions, nullptr);
    if (c == -1) break;
    uint64_t n = 0;
    switch (c) {
      case 's':
        args->report.summary = true;
        break;
      case 'b':
        args->report.bands = true;
        break;
      case 'j':
        args->json = true;
        break;
      case 'p':
      case 'r':
        // An empty name would quietly write no pictures.
        if (*optarg == '\0')
          return UsageError(std::string(c == 'p' ? "--png" : "--raw") + " needs a folder name");
        (c == 'p' ? args->pngDir : args->rawDir) = optarg;
        break;
      case 'P':
        args->planes = true;
        break;
      case 'a':
        args->asSent = true;
        break;
      case kMaxWidth:
      case kMaxHeight:
        if (!ParseCount(optarg, kLargestSide, &n)) {
          return UsageError(std::string(c == kMaxWidth ? "--max-width" : "--max-height") +
                            " needs a number of pixels from 1 to " + std::to_string(kLargestSide) +
                            ", not '" + optarg + "'");
        }
        (c == kMaxWidth ? args->maxWidth : args->maxHeight) = static_cast<int32_t>(n);
        break;
      case kMaxInput:
        if (!ParseCount(optarg, std::numeric_limits<size_t>::max() / 2, &n)) {
          return UsageError(std::string("--max-input needs a byte count such as 64M, not '") +
                            optarg + "'");
        }
        args->maxInput = n;
        break;
      case 'h':
        return PrintToStandardOutput(kUsage);
      case 'V':
        return PrintToStandardOutput(std::string(kProgram) + " " + PAGECOLOR_VERSION + "\n");
      default:
        return UsageError(pagecolor_tools::OptionError(c, argv[optind - 1], kOptions));
    }
  }
  if (optind == argc) return UsageError("no JOB given");
  if (argc - optind > 1) return UsageError("only one JOB may be given");
  args->job = argv[optind];
  if (args->planes && args->pngDir.empty()) return UsageError("--planes needs --png DIR");
  return -1;
}

// The whole input. A regular file is read as it is; anything else (a pipe,
// a device, a FIFO) through maxInput, so an endless stream cannot take all
// memory.
bool ReadInput(const Args& args, std::vector<uint8_t>* bytes, std::string* error) {
  const bool standardInput = args.job == "-";
  const int fd = standardInput ? 0 : open(args.job.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (!ok) *error = std::string("cannot read: ") + std::strerror(errno);
  const bool regular = ok && S_ISREG(st.st_mode);
  if (ok && S_ISDIR(st.st_mode)) {
    ok = false;
    *error = std::string("cannot read: ") + std::strerror(EISDIR);
  }
  if (ok && regular && static_cast<uint64_t>(st.st_size) < std::numeric_limits<size_t>::max()) {
    bytes->reserve(static_cast<size_t>(st.st_size));
  }
  uint8_t buffer[1 << 16];
  while (ok) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = std::string("cannot read: ") + std::strerror(errno);
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!regular && bytes->size() + static_cast<size_t>(got) > args.maxInput) {
      *error = "cannot read: more than " + std::to_string(args.maxInput) +
               " bytes from something that is not a regular file (see --max-input)";
      ok = false;
      break;
    }
    bytes->insert(bytes->end(), buffer, buffer + got);
  }
  if (!standardInput) close(fd);
  return ok;
}

// The folders this run made, innermost last. A run that fails, or that a
// stopping signal ends, removes those it left empty, so that nothing of it
// stays but the pages it finished; a folder that was there before is never
// touched.
class MadeDirectories {
 public:
  ~MadeDirectories() {
    pagecolor::inspect::StopSignalsHeld held;
    if (!kept_)
      for (auto it = made_.rbegin(); it != made_.rend(); ++it) rmdir(it->c_str());
    pagecolor::inspect::ForgetMadeDirectories();
  }
  void Keep() {
    pagecolor::inspect::StopSignalsHeld held;
    kept_ = true;
    pagecolor::inspect::ForgetMadeDirectories();
  }

  bool Make(const std::string& dir, std::string* error) {
    std::filesystem::path at;
    for (const std::filesystem::path& part : std::filesystem::path(dir)) {
      at /= part;
      if (part.empty() || part == "." || part == "..") continue;
      std::error_code ec;
      pagecolor::inspect::StopSignalsHeld held;
      if (std::filesystem::create_directory(at, ec)) {
        made_.push_back(at.string());
        pagecolor::inspect::NoteMadeDirectory(at.string());
      } else if (ec) {
        const bool blocked = ec == std::errc::file_exists && !std::filesystem::is_directory(at);
        *error = dir + ": cannot create directory: " +
                 (blocked ? at.string() + " is not a directory" : ec.message());
        return false;
      }
    }
    if (!std::filesystem::is_directory(dir)) {
      *error = dir + ": cannot create directory: " + std::strerror(ENOTDIR);
      return false;
    }
    return true;
  }

 private:
  std::vector<std::string> made_;
  bool kept_ = false;
};

// Paper the printer takes long edge first gets portrait pages turned
// clockwise; turning such pages back shows the sheet upright. The stream
// does not say whether the host's raster was turned, so a landscape page on
// such paper is shown as it lies on the upright sheet, on its side.
bool TurnedBack(const Args& args, const Job& job) {
  return !args.asSent && pagecolor::reader::FeedFlagOf(job.setup.paperCode) == 0;
}

bool WritePageFiles(const Args& args, const Job& job, int number, const PageRaster& raster,
                    std::string* error) {
  char base[32];
  std::snprintf(base, sizeof base, "page-%03d", number);
  const pagecolor::inspect::PageView view{&raster, TurnedBack(args, job)};
  if (!args.pngDir.empty()) {
    const std::string dir = args.pngDir + "/";
    if (!pagecolor::inspect::WritePagePng(view, dir + base + ".png", error)) return false;
    for (int p = 0; args.planes && p < raster.planes; ++p) {
      const std::string name =
          dir + base + "-" + pagecolor::inspect::PlaneLetter(raster, p) + ".png";
      if (!pagecolor::inspect::WritePlanePng(view, p, name, error)) return false;
    }
  }
  if (!args.rawDir.empty() &&
      !pagecolor::inspect::WritePageInk(view, args.rawDir + "/" + base, error)) {
    return false;
  }
  return true;
}

int Run(const Args& args) {
  const std::string jobName = args.job == "-" ? "standard input" : args.job;
  const std::string shownName = Printable(jobName);
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadInput(args, &bytes, &error)) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, shownName.c_str(), error.c_str());
    return 1;
  }
  MadeDirectories made;
  for (const std::string* dir : {&args.pngDir, &args.rawDir}) {
    if (!dir->empty() && !made.Make(*dir, &error)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, Printable(error).c_str());
      return 1;
    }
  }

  // The listing keeps no page: bands are checked as they are read. Pictures
  // hold one page at a time, within the limits.
  pagecolor::reader::ReadOptions options;
  options.keepBands = args.report.bands;
  std::string fileError;
  int pageNumber = 0;
  if (!args.pngDir.empty() || !args.rawDir.empty()) {
    options.maxWidthPixels = args.maxWidth;
    options.maxHeightLines = args.maxHeight;
    options.maxJobBytes = std::numeric_limits<uint64_t>::max();
    options.limitNote = " for pictures (see --max-width and --max-height)";
    options.onPage = [&](const Job& job, const PageInfo&, const PageRaster& raster) {
      return WritePageFiles(args, job, ++pageNumber, raster, &fileError);
    };
  }
  std::vector<Job> jobs;
  pagecolor::reader::ReadError readError;
  if (!pagecolor::reader::ReadJobs(bytes.data(), bytes.size(), options, &jobs, &readError)) {
    if (!fileError.empty()) {
      std::fprintf(stderr, "%s: %s\n", kProgram, Printable(fileError).c_str());
    } else {
      std::fprintf(stderr, "%s: %s: offset %zu: %s\n", kProgram, shownName.c_str(),
                   readError.offset, readError.message.c_str());
    }
    return 1;
  }
  const std::string report = args.json
                                 ? pagecolor::inspect::FormatJson(jobName, jobs, args.report)
                                 : pagecolor::inspect::FormatText(shownName, jobs, args.report);
  std::fwrite(report.data(), 1, report.size(), stdout);
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "%s: standard output: cannot write the listing: %s\n", kProgram,
                 std::strerror(errno));
    return 1;
  }
  made.Keep();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Past the file size limit write() fails with EFBIG and the partial file is removed.
  signal(SIGXFSZ, SIG_IGN);
  pagecolor::inspect::CleanUpOnStopSignals();
  Args args;
  const int status = ParseArgs(argc, argv, &args);
  if (status >= 0) return status;
  try {
    return Run(args);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: %s: out of memory\n", kProgram, Printable(args.job).c_str());
    return 1;
  }
}

// pagecolor-print: fills a JobSettings from the command line, turns every
// page of the inputs (or the built-in chart) into raster lines and streams
// the job through the plug-in to a file or to standard output.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ghostscript_input.h"
#include "image_input.h"
#include "options.h"
#include "plugin_host.h"
#include "raster_convert.h"
#include "raster_dump.h"
#include "sample_chart.h"

namespace {

using namespace pagecolor_print;

constexpr char kProgram[] = "pagecolor-print";

volatile std::sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) { gInterrupted = 1; }

// A failure with its one-line message (already naming the file).
struct Failure {
  std::string message;
};

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Input {
  std::string path;
  FileType type;
};

pagecolor_host::GhostscriptRequest GhostscriptRequestFor(const std::string& path,
                                                        const JobSettings& settings) {
  pagecolor_host::GhostscriptRequest request;
  request.path = path;
  request.color = PAGECOLOR_PLANES(settings.colorMode) == 4 ? pagecolor_host::RasterColor::kCmyk
                                                            : pagecolor_host::RasterColor::kGray;
  request.xResolution = settings.xResolution;
  request.yResolution = settings.yResolution;
  request.rasterWidth = request.paperWidth = settings.widthPixels;
  request.rasterHeight = request.paperHeight = settings.heightLines;
  request.scaling = pagecolor_host::PrintScaling::kFit;
  return request;
}

std::unique_ptr<PageSource> OpenInput(const Input& input, const JobSettings& settings) {
  switch (input.type) {
    case FileType::kPng: return OpenPng(input.path);
    case FileType::kPnm: return OpenPnm(input.path);
    case FileType::kTiff: return OpenTiff(input.path);
    case FileType::kPdf:
    case FileType::kPostScript: return OpenWithGhostscript(GhostscriptRequestFor(input.path, settings));
    case FileType::kUnknown: break;
  }
  throw InputError("unrecognised file type");
}

// Where the job goes: a temporary file beside the target, renamed into place
// only when the job is complete, or standard output.
class Output {
 public:
  explicit Output(const std::string& path) : path_(path) {
    if (path_.empty()) {
      file_ = stdout;
      static char buffer[1 << 20];
      setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
      return;
    }
    struct stat info;
    if (stat(path_.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      throw Failure{path_ + ": is a folder; -o needs a file name"};
    temp_ = path_ + ".tmp-XXXXXX";
    int fd = mkstemp(temp_.data());
    if (fd < 0) throw Failure{path_ + ": cannot create output file: " + std::strerror(errno)};
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
      close(fd);
      unlink(temp_.c_str());
      throw Failure{path_ + ": cannot open output file: " + std::strerror(errno)};
    }
  }
  ~Output() { Discard(false); }

  std::FILE* file() const { return file_; }
  std::string name() const { return path_.empty() ? "standard output" : path_; }

  // After the job: closes and renames. Returns an error text or "".
  std::string Commit() {
    if (path_.empty()) {
      if (std::fflush(stdout) != 0) return std::strerror(errno);
      return std::string();
    }
    std::FILE* file = file_;
    file_ = nullptr;
    int error = std::fflush(file) != 0 ? errno : 0;
    if (fsync(fileno(file)) != 0 && error == 0 && errno != EINVAL) error = errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temp_.c_str(), path_.c_str()) != 0) error = errno;
    if (error != 0) {
      unlink(temp_.c_str());
      return std::strerror(error);
    }
    temp_.clear();
    return std::string();
  }

  // What became of the output after a failure, for the error line.
  std::string Discard(bool written) {
    if (path_.empty())
      return written ? "the job on standard output is incomplete" : "nothing was written";
    if (file_ != nullptr) {
      std::fclose(file_);
      file_ = nullptr;
    }
    if (!temp_.empty()) {
      unlink(temp_.c_str());
      temp_.clear();
    }
    return path_ + " was not written";
  }

 private:
  std::string path_;
  std::string temp_;
  std::FILE* file_ = nullptr;
};

std::string StreamError(const pagecolor_host::FileOutputStream& stream, const Output& output) {
  return output.name() + ": write error: " + std::strerror(stream.errorNumber());
}

int Run(const PrintOptions& options) {
  const JobSettings& settings = options.settings;
  const bool progress = !options.quiet && isatty(STDERR_FILENO);

  // Everything that can be checked before the job starts is checked first.
  std::vector<Input> inputs;
  for (const std::string& path : options.inputs) {
    try {
      inputs.push_back({path, DetectFileType(path)});
    } catch (const InputError& error) {
      throw Failure{path + ": " + error.what()};
    }
  }
  std::string pluginPath =
      options.pluginPath.empty() ? pagecolor_host::DefaultPluginPath() : options.pluginPath;
  std::string loadError;
  std::unique_ptr<pagecolor_host::Plugin> plugin = pagecolor_host::Plugin::Load(pluginPath, &loadError);
  if (!plugin) throw Failure{loadError};
  std::unique_ptr<RasterDump> dump;
  if (!options.dumpDir.empty()) {
    try {
      dump = std::make_unique<RasterDump>(options.dumpDir, settings.colorMode, settings.widthPixels,
                                          settings.heightLines);
    } catch (const std::runtime_error& error) {
      throw Failure{error.what()};
    }
  }
  std::string jobName = options.jobNameSet ? options.jobName
                        : !inputs.empty()  ? BaseName(inputs.front().path)
                                           : std::string("pagecolor sample chart");

  auto started = std::chrono::steady_clock::now();
  Output output(options.output);
  pagecolor_host::FileOutputStream stream(output.file());
  pagecolor_host::Job job(*plugin);
  int pages = 0;
  try {
    if (!job.ok()) throw Failure{pluginPath + ": the plug-in could not create a driver"};
    // The job starts with its first page, so an input that fails before
    // yielding one leaves even standard output untouched.
    auto startJob = [&]() {
      if (job.jobOpen()) return;
      if (!job.Start(stream.stream(), jobName.c_str(), settings)) {
        if (stream.failed()) throw Failure{StreamError(stream, output)};
        throw Failure{pluginPath + ": the plug-in refused the job (StartJob failed)"};
      }
    };
    PageRenderer renderer(settings, options.scale);
    std::string sinkError;
    LineSink sink = [&](const uint8_t* lines, int32_t count) {
      if (gInterrupted) {
        sinkError = "interrupted";
        return false;
      }
      if (dump) dump->Lines(lines, count);
      if (job.WriteLines(lines, count)) return true;
      sinkError = stream.failed() ? StreamError(stream, output)
                                  : pluginPath + ": the plug-in refused raster lines (WriteLines failed)";
      return false;
    };
    auto printPage = [&](PageSource& source, const PageInfo& info, const std::string& what) {
      startJob();
      ++pages;
      if (progress)
        std::fprintf(stderr, "%s: page %d: %s (%lldx%lld)\n", kProgram, pages, what.c_str(),
                     static_cast<long long>(info.width), static_cast<long long>(info.height));
      if (dump) dump->BeginPage(pages);
      if (!job.StartPage()) throw Failure{pluginPath + ": the plug-in refused a page (StartPage failed)"};
      if (!renderer.RenderPage(source, info, sink)) throw Failure{sinkError};
      if (!job.EndPage()) {
        if (stream.failed()) throw Failure{StreamError(stream, output)};
        throw Failure{pluginPath + ": the plug-in failed to end a page (EndPage failed)"};
      }
      if (dump) dump->EndPage();
    };

    if (options.sample) {
      std::unique_ptr<PageSource> chart =
          NewSampleChart(settings.widthPixels, settings.heightLines, settings.xResolution);
      PageInfo info;
      chart->NextPage(&info);
      printPage(*chart, info, "sample chart");
    }
    for (const Input& input : inputs) {
      try {
        std::unique_ptr<PageSource> source = OpenInput(input, settings);
        PageInfo info;
        for (int page = 1; source->NextPage(&info); ++page)
          printPage(*source, info, input.path + " page " + std::to_string(page));
      } catch (const InputError& error) {
        throw Failure{input.path + ": " + error.what()};
      }
    }
    startJob();
    if (!job.Finish()) {
      if (stream.failed()) throw Failure{StreamError(stream, output)};
      throw Failure{pluginPath + ": the plug-in failed to end the job (EndJob failed)"};
    }
    std::string commitError = output.Commit();
    if (!commitError.empty()) throw Failure{output.name() + ": " + commitError};
  } catch (const std::runtime_error& error) {  // the raster dump
    job.Abort();
    throw Failure{std::string(error.what()) + "; " + output.Discard(stream.bytesWritten() > 0)};
  } catch (Failure& failure) {
    job.Abort();
    failure.message += "; " + output.Discard(stream.bytesWritten() > 0);
    throw;
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!options.quiet)
    std::fprintf(stderr, "%s: %d page%s, %llu bytes to %s in %.2f s\n", kProgram, pages,
                 pages == 1 ? "" : "s", static_cast<unsigned long long>(stream.bytesWritten()),
                 output.name().c_str(), seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe becomes a write error with a message
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  PrintOptions options = DefaultOptions();
  std::string usage = ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options);
  if (!usage.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, usage.c_str(),
                 kProgram);
    return 2;
  }
  if (options.help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (options.output.empty() && isatty(STDOUT_FILENO)) {
    std::fprintf(stderr,
                 "%s: not writing printer data to a terminal; use -o FILE or redirect standard "
                 "output\n",
                 kProgram);
    return 2;
  }
  try {
    return Run(options);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "%s: %s\n", kProgram, failure.message.c_str());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", kProgram);
  }
  return 1;
}

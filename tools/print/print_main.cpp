// pagecolor-print: fills a JobSettings from the command line, turns every
// page of the inputs (or the built-in chart) into raster lines and streams
// the job through the plug-in to a file or to standard output. Inputs that
// cannot be read twice are spooled to a private file first; SIGINT, SIGTERM,
// SIGHUP and SIGQUIT stop Ghostscript at once and leave the old output as it
// was.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "die_by_signal.h"
#include "ghostscript_input.h"
#include "ghostscript_pages.h"
#include "icc_profile.h"
#include "image_input.h"
#include "options.h"
#include "page_pipeline.h"
#include "plugin_host.h"
#include "print_pages.h"
#include "raster_dump.h"
#include "sample_chart.h"

namespace {

using namespace pagecolor_print;

constexpr char kProgram[] = "pagecolor-print";

// Buffers of host lines (about 4 MB each) a single page source may convert
// ahead of the plug-in.
constexpr size_t kBuffersAheadOneLane = 8;

// Longest error line, so that a hostile file cannot flood the terminal.
constexpr size_t kMaxErrorLine = 400;
// Largest input taken from a pipe or a device.
constexpr int64_t kMaxSpoolBytes = int64_t{2} << 30;

volatile std::sig_atomic_t gInterrupted = 0;  // the signal's number

void OnInterrupt(int signal) {
  gInterrupted = signal;
  pagecolor_host::StopAllGhostscript();
}

// A failure with its one-line message (already naming the file).
struct Failure {
  std::string message;
};

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The name a chain of symbolic links ends at, whether or not it exists.
std::string FollowLinks(std::string path) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return path;
    target.resize(static_cast<size_t>(n));
    path = !target.empty() && target[0] == '/' ? target : DirName(path) + "/" + target;
  }
  return path;
}

struct Input {
  std::string path;  // what the user named; "-" for standard input
  std::string read;  // the file read: path itself, or its spooled copy
  FileType type;
  std::string name() const { return path == "-" ? "standard input" : path; }
};

// Copies of inputs that cannot be read twice (standard input, pipes,
// devices), in a private folder removed with the object.
class Spool {
 public:
  ~Spool() {
    for (const std::string& file : files_) unlink(file.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }

  // Reads fd to its end into a new file; checks the type once the first
  // bytes are in, so that an endless stream of no known type stops early.
  std::string Take(int fd, const std::string& name, FileType* type) {
    if (dir_.empty()) {
      const char* base = std::getenv("TMPDIR");
      std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") +
                            "/pagecolor-print-XXXXXX";
      if (mkdtemp(pattern.data()) == nullptr)
        throw InputError(std::string("cannot create a temporary folder: ") + std::strerror(errno));
      dir_ = pattern;
    }
    std::string file = dir_ + "/input-" + std::to_string(files_.size() + 1);
    int out = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) throw InputError(std::string("cannot spool: ") + std::strerror(errno));
    files_.push_back(file);
    std::vector<char> buffer(1 << 16);
    int64_t total = 0;
    bool checked = false;
    for (;;) {
      ssize_t n = read(fd, buffer.data(), buffer.size());
      if (gInterrupted) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        close(out);
        throw InputError(std::string("read error: ") + std::strerror(errno));
      }
      if (n > 0) {
        if (write(out, buffer.data(), static_cast<size_t>(n)) != n) {
          int error = errno;
          close(out);
          throw InputError(std::string("cannot spool: ") + std::strerror(error));
        }
        total += n;
        if (total > kMaxSpoolBytes) {
          close(out);
          throw InputError("more than " + std::to_string(kMaxSpoolBytes >> 20) +
                           " MiB from a pipe or device; give the document as a file");
        }
      }
      if (!checked && (total >= 1024 || n == 0)) {
        checked = true;
        *type = DetectFileType(file, name);
      }
      if (n == 0) break;
    }
    close(out);
    return file;
  }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

pagecolor_host::GhostscriptRequest GhostscriptRequestFor(const std::string& path,
                                                        const PrintOptions& options) {
  pagecolor_host::GhostscriptRequest request = pagecolor_host::RequestForJob(
      path, options.settings, options.paperWidth, options.paperHeight, options.scale,
      options.reversed);
  request.password = options.password;
  request.limits = options.limits;
  return request;
}

std::unique_ptr<PageSource> OpenInput(const Input& input, const PrintOptions& options) {
  switch (input.type) {
    case FileType::kPng: return OpenPng(input.read);
    case FileType::kPnm: return OpenPnm(input.read);
    case FileType::kTiff: return OpenTiff(input.read);
    case FileType::kJpeg: return OpenJpeg(input.read);
    case FileType::kPdf:
    case FileType::kPostScript: return OpenWithGhostscript(GhostscriptRequestFor(input.read, options));
    case FileType::kUnknown: break;
  }
  throw InputError("unrecognised file type");
}

// The input's page sources, one a thread: a PDF under --jobs has a lane for
// each Ghostscript process.
std::vector<std::unique_ptr<PageSource>> OpenInputLanes(const Input& input, const PrintOptions& options) {
  if (input.type == FileType::kPdf && options.ghostscriptJobs > 1)
    return OpenGhostscriptLanes(GhostscriptRequestFor(input.read, options), options.ghostscriptJobs);
  std::vector<std::unique_ptr<PageSource>> sources;
  sources.push_back(OpenInput(input, options));
  return sources;
}

// Where the job goes. A regular file (or a new name) gets a temporary file
// beside it, renamed into place only when the job is complete and given the
// old file's mode and owner; a symbolic link is followed, so the file it
// names is replaced and the link stays. A device, FIFO or socket is written
// in place. Standard output is written as it is.
class Output {
 public:
  explicit Output(const std::string& path) : path_(path == "-" ? std::string() : path) {
    if (path_.empty()) {
      file_ = stdout;
      static char buffer[1 << 20];
      setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
      return;
    }
    target_ = FollowLinks(path_);
    struct stat info;
    bool exists = stat(target_.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) throw Failure{path_ + ": is a folder; -o needs a file name"};
    if (exists && !S_ISREG(info.st_mode)) {
      OpenInPlace(S_ISSOCK(info.st_mode));
      return;
    }
    // Replacing a file the user may not write would get round its mode, as
    // "> FILE" does not.
    if (exists && access(target_.c_str(), W_OK) != 0 && errno == EACCES)
      throw Failure{path_ + ": cannot write output file: " + std::strerror(errno)};
    temp_ = target_ + ".tmp-XXXXXX";
    int fd = mkostemp(temp_.data(), O_CLOEXEC);
    if (fd < 0) throw Failure{path_ + ": cannot create output file: " + std::strerror(errno)};
    if (exists) {
      // The owner can be kept only by root, the group where the user is in it;
      // otherwise the new file is the user's own, as any new file would be.
      bool owned = fchown(fd, info.st_uid, info.st_gid) == 0 ||
                   fchown(fd, static_cast<uid_t>(-1), info.st_gid) == 0;
      (void)owned;
      fchmod(fd, info.st_mode & 07777);
    } else {
      mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, 0666 & ~mask);
    }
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
    if (!inPlace_ && fsync(fileno(file)) != 0 && error == 0 && errno != EINVAL) error = errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (!inPlace_ && error == 0 && std::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
    if (error != 0) {
      if (!inPlace_) unlink(temp_.c_str());
      temp_.clear();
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
    if (inPlace_) return written ? "the job written to " + path_ + " is incomplete" : "nothing was written";
    if (!temp_.empty()) {
      unlink(temp_.c_str());
      temp_.clear();
    }
    return path_ + " was not written";
  }

 private:
  void OpenInPlace(bool socket) {
    inPlace_ = true;
    int fd = -1;
    if (socket) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (target_.size() >= sizeof address.sun_path) throw Failure{path_ + ": socket name too long"};
      std::memcpy(address.sun_path, target_.c_str(), target_.size() + 1);
      fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        fd = -1;
      }
    } else {
      fd = open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    }
    if (fd < 0) throw Failure{path_ + ": cannot open output: " + std::strerror(errno)};
    // As on standard output: a job on a terminal is never what was meant.
    if (isatty(fd)) {
      close(fd);
      throw Failure{path_ + ": is a terminal; not writing printer data to it"};
    }
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
      close(fd);
      throw Failure{path_ + ": cannot open output: " + std::strerror(errno)};
    }
  }

  std::string path_;
  std::string target_;
  std::string temp_;
  bool inPlace_ = false;
  std::FILE* file_ = nullptr;
};

std::string StreamError(const pagecolor_host::FileOutputStream& stream, const Output& output) {
  return output.name() + ": write error: " + std::strerror(stream.errorNumber());
}

// Refuses an output that is one of the inputs, before anything is written.
void CheckOutputIsNoInput(const PrintOptions& options) {
  struct stat out;
  bool toStdout = options.output.empty() || options.output == "-";
  if (toStdout ? fstat(STDOUT_FILENO, &out) != 0 : stat(options.output.c_str(), &out) != 0) return;
  if (!S_ISREG(out.st_mode)) return;
  for (const std::string& path : options.inputs) {
    struct stat in;
    bool known = path == "-" ? fstat(STDIN_FILENO, &in) == 0 : stat(path.c_str(), &in) == 0;
    if (known && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      throw Failure{(toStdout ? std::string("standard output") : options.output) + " is the input " +
                    (path == "-" ? std::string("standard input") : path) + "; nothing was written"};
  }
}

int Run(const PrintOptions& options) {
  const JobSettings& settings = options.settings;
  const bool progress = !options.quiet && isatty(STDERR_FILENO);

  // Everything that can be checked before the job starts is checked first.
  CheckOutputIsNoInput(options);
  Spool spool;
  std::vector<Input> inputs;
  for (const std::string& path : options.inputs) {
    Input input{path, path, FileType::kUnknown};
    try {
      struct stat info;
      bool isStdin = path == "-";
      if (!isStdin && stat(path.c_str(), &info) != 0) throw InputError(std::strerror(errno));
      if (isStdin || (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))) {
        int fd = isStdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) throw InputError(std::strerror(errno));
        try {
          input.read = spool.Take(fd, path, &input.type);
        } catch (...) {
          if (!isStdin) close(fd);
          throw;
        }
        if (!isStdin) close(fd);
        if (gInterrupted) throw Failure{"interrupted"};
      } else {
        input.type = DetectFileType(path);
      }
    } catch (const InputError& error) {
      throw Failure{input.name() + ": " + error.what()};
    }
    inputs.push_back(input);
  }
  std::string pluginPath =
      options.pluginPath.empty() ? pagecolor_host::DefaultPluginPath() : options.pluginPath;
  std::string loadError;
  std::unique_ptr<pagecolor_host::Plugin> plugin = pagecolor_host::Plugin::Load(pluginPath, &loadError);
  if (!plugin) throw Failure{loadError};
  std::unique_ptr<pagecolor_host::IccProfile> profile;
  if (!options.iccPath.empty()) {
    std::string profileError;
    profile = pagecolor_host::IccProfile::Open(options.iccPath,
                                               PAGECOLOR_PLANES(settings.colorMode), &profileError);
    if (!profile) throw Failure{profileError};
    if (!profile->preservesBlack() && !options.quiet)
      std::fprintf(stderr, "%s: %s: warning: neutrals cannot be kept on black ink with this profile\n",
                   kProgram, options.iccPath.c_str());
  }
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
                        : !inputs.empty()  ? BaseName(inputs.front().name())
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
    // A renderer for each lane; lanes past the first get profiles of their
    // own, since a profile's transform is not for two threads at once.
    std::vector<std::unique_ptr<pagecolor_host::IccProfile>> laneProfiles;
    auto renderersFor = [&](size_t count) {
      std::vector<std::unique_ptr<PageRenderer>> renderers;
      for (size_t i = 0; i < count; ++i) {
        pagecolor_host::ColourOptions colour;
        colour.halftone = options.halftone;
        colour.profile = profile.get();
        if (i > 0 && profile) {
          while (laneProfiles.size() < i) {
            std::string profileError;
            laneProfiles.push_back(pagecolor_host::IccProfile::Open(
                options.iccPath, PAGECOLOR_PLANES(settings.colorMode), &profileError));
            if (!laneProfiles.back()) throw Failure{profileError};
          }
          colour.profile = laneProfiles[i - 1].get();
        }
        renderers.push_back(std::make_unique<PageRenderer>(settings, options.scale, colour));
        renderers.back()->SetPaper(options.paperWidth, options.paperHeight);
        renderers.back()->SetReversed(options.reversed);
      }
      return renderers;
    };
    // One lane reads a few buffers ahead, enough to keep its reading and
    // conversion beside the plug-in's work; lanes of several processes
    // hold a page each, so that every process renders while another
    // lane's page is printed.
    auto buffersAhead = [&](size_t lanes, int64_t chunkLines) -> size_t {
      if (lanes <= 1) return kBuffersAheadOneLane;
      return static_cast<size_t>((settings.heightLines + chunkLines - 1) / chunkLines + 1);
    };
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
    auto printPage = [&](PagePipeline& pipeline, const PageInfo& info, const std::string& what) {
      startJob();
      ++pages;
      if (progress)
        std::fprintf(stderr, "%s: page %d: %s (%lldx%lld)\n", kProgram, pages, what.c_str(),
                     static_cast<long long>(info.width), static_cast<long long>(info.height));
      if (dump) dump->BeginPage(pages);
      if (!job.StartPage()) throw Failure{pluginPath + ": the plug-in refused a page (StartPage failed)"};
      if (!pipeline.DeliverPage(sink)) throw Failure{sinkError};
      if (!job.EndPage()) {
        if (stream.failed()) throw Failure{StreamError(stream, output)};
        throw Failure{pluginPath + ": the plug-in failed to end a page (EndPage failed)"};
      }
      if (dump) dump->EndPage();
    };
    auto pipelineFor = [&](std::vector<std::unique_ptr<PageSource>> sources) {
      std::vector<std::unique_ptr<PageRenderer>> renderers = renderersFor(sources.size());
      const size_t ahead = buffersAhead(sources.size(), renderers.front()->chunkLines());
      return std::make_unique<PagePipeline>(std::move(sources), std::move(renderers), ahead);
    };

    if (options.sample) {
      std::vector<std::unique_ptr<PageSource>> chart;
      chart.push_back(NewSampleChart(settings.widthPixels, settings.heightLines, settings.xResolution));
      std::unique_ptr<PagePipeline> pipeline = pipelineFor(std::move(chart));
      PageInfo info;
      if (pipeline->NextPage(&info)) printPage(*pipeline, info, "sample chart");
    }
    for (const Input& input : inputs) {
      try {
        std::unique_ptr<PagePipeline> pipeline = pipelineFor(OpenInputLanes(input, options));
        PageInfo info;
        int page = 1;
        for (; pipeline->NextPage(&info); ++page)
          printPage(*pipeline, info, input.name() + " page " + std::to_string(page));
        if (page == 1) throw InputError("holds no page to print");
      } catch (const InputError& error) {
        std::string message = error.what();
        if (!options.passwordSet && message.find("password") != std::string::npos)
          message += " (give it with --password)";
        throw Failure{input.name() + ": " + message};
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

// One line, printable, of a sensible length.
std::string ErrorLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  if (text.size() > kMaxErrorLine) text = text.substr(0, kMaxErrorLine - 3) + "...";
  return text;
}

// The password leaves the process's own command line as soon as it is read.
void HidePassword(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    char* secret = nullptr;
    if (arg == "--password" && i + 1 < argc) secret = argv[i + 1];
    else if (arg.rfind("--password=", 0) == 0) secret = argv[i] + std::strlen("--password=");
    if (secret != nullptr) std::memset(secret, 'x', std::strlen(secret));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe becomes a write error with a message
  std::signal(SIGXFSZ, SIG_IGN);  // so does the file size limit, and the temporary job goes
  struct sigaction action {};
  action.sa_handler = OnInterrupt;  // no SA_RESTART: a blocked read or write returns
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);

  PrintOptions options = DefaultOptions();
  std::string usage = ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options);
  HidePassword(argc, argv);
  if (!usage.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
                 ErrorLine(usage).c_str(), kProgram);
    return 2;
  }
  if (options.help || options.version) {
    // A full disk or a closed standard output is an error here too.
    const std::string text = options.help ? HelpText() : VersionText();
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) == 0 && written) return 0;
    std::fprintf(stderr, "%s: standard output: cannot write: %s\n", kProgram, std::strerror(errno));
    return 1;
  }
  if ((options.output.empty() || options.output == "-") && isatty(STDOUT_FILENO)) {
    std::fprintf(stderr,
                 "%s: not writing printer data to a terminal; use -o FILE or redirect standard "
                 "output\n",
                 kProgram);
    return 2;
  }
  int status = 1;
  std::string message;
  try {
    status = Run(options);
  } catch (const Failure& failure) {
    message = failure.message;
  } catch (const std::bad_alloc&) {
    message = "out of memory";
  }
  if (gInterrupted) {
    std::fflush(stderr);
    pagecolor_tools::DieBySignal(gInterrupted);
  }
  if (!message.empty()) std::fprintf(stderr, "%s: %s\n", kProgram, ErrorLine(message).c_str());
  return status;
}

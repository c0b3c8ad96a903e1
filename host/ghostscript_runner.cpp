// Runs gs as declared in ghostscript_runner.h. The child is forked so that
// its limits and signals are set before exec; its pages and its messages
// are read by one poll loop, so neither pipe can fill up and stall the other,
// and the time the host waits is the time gs computes.
#include "ghostscript_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "page_turner.h"

extern char** environ;

namespace pagecolor_host {

namespace {

constexpr size_t kMaxMessageBytes = 16384;
constexpr size_t kMaxMessageLine = 300;
// Page bytes taken per read, and the pipe asked for: a page row of RGB is
// some 14 KB at 600 dpi, so the default 64 KB pipe had gs and the host
// switching every few rows.
constexpr size_t kBufferBytes = size_t{1} << 20;
constexpr int kPipeBytes = 1 << 20;
// Largest side of a page gs may hand back, in pixels (a 200-inch page at
// 5000 dpi is still below it).
constexpr int64_t kMaxPageSide = 1000000;

// Children of this process, for StopAllGhostscript.
constexpr int kMaxChildren = 64;
std::atomic<pid_t> gChildren[kMaxChildren];
// Set by StopAllGhostscript, so that a child started after it is stopped too.
std::atomic<bool> gStopRequested{false};

void Register(pid_t pid) {
  for (auto& slot : gChildren) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
}

void Unregister(pid_t pid) {
  for (auto& slot : gChildren) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The program's absolute path, searched in PATH like a shell; empty when
// there is none.
std::string FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos)
    return access(program.c_str(), X_OK) == 0 ? program : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::string();
}

void RemoveTree(int parent, const char* name) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    DIR* dir = fdopendir(fd);
    if (dir != nullptr) {
      while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (unlinkat(fd, entry->d_name, 0) != 0) RemoveTree(fd, entry->d_name);
      }
      closedir(dir);
    } else {
      close(fd);
    }
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// gs's first error line (or its first line) without its banner, its
// asterisks and its blanks; what a document printed itself comes before.
std::string FirstMessageLine(const std::string& text) {
  size_t start = 0;
  size_t error = text.find("Error: ");
  size_t flagged = text.find("****");
  size_t marked = std::min(error, flagged);
  if (marked != std::string::npos) {
    size_t lineStart = text.rfind('\n', marked);
    start = lineStart == std::string::npos ? 0 : lineStart + 1;
  }
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t product = line.find("Ghostscript ");
    if (product != std::string::npos && product < 40) {
      size_t colon = line.find(':', product);
      if (colon != std::string::npos) line = line.substr(colon + 1);
    }
    size_t first = line.find_first_not_of(" \t\r*");
    if (first == std::string::npos) continue;
    line = line.substr(first);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '.'))
      line.pop_back();
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    if (line.size() > kMaxMessageLine) line = line.substr(0, kMaxMessageLine) + "...";
    return line;
  }
  return std::string();
}

// The samples of eight PBM pixels (a set bit is black), for each byte.
template <int kChannels>
struct BitsTable {
  uint8_t samples[256][8 * kChannels];
  constexpr BitsTable() : samples() {
    for (int bits = 0; bits < 256; ++bits)
      for (int pixel = 0; pixel < 8; ++pixel)
        for (int c = 0; c < kChannels; ++c)
          samples[bits][pixel * kChannels + c] = (bits >> (7 - pixel)) & 1 ? 0 : 0xff;
  }
};
template <int kChannels>
constexpr BitsTable<kChannels> kBits{};

// A PBM row to width pixels of kChannels samples. Sixty-four white pixels
// at a time, the common case of a text page.
template <int kChannels>
void WidenBits(const uint8_t* wire, int64_t width, uint8_t* row) {
  const auto& table = kBits<kChannels>.samples;
  const int64_t whole = width / 8;
  int64_t i = 0;
  for (; i + 8 <= whole; i += 8) {
    uint64_t eight;
    std::memcpy(&eight, wire + i, 8);
    if (eight == 0) {
      std::memset(row + i * 8 * kChannels, 0xff, 64 * kChannels);
      continue;
    }
    for (int64_t b = i; b < i + 8; ++b) std::memcpy(row + b * 8 * kChannels, table[wire[b]], 8 * kChannels);
  }
  for (; i < whole; ++i) std::memcpy(row + i * 8 * kChannels, table[wire[i]], 8 * kChannels);
  // The last byte's pixels past width are padding.
  if (whole * 8 < width)
    std::memcpy(row + whole * 8 * kChannels, table[wire[whole]],
                static_cast<size_t>((width - whole * 8) * kChannels));
}

}  // namespace

int RasterChannels(RasterColor color) {
  return color == RasterColor::kGray ? 1 : color == RasterColor::kRgb ? 3 : 4;
}

void StopAllGhostscript() {
  gStopRequested = true;
  for (auto& slot : gChildren) {
    pid_t pid = slot.load();
    if (pid > 0) kill(pid, SIGKILL);
  }
}

std::string GhostscriptFileArgument(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return "./" + path;
}

bool PasswordArgumentLine(const std::string& password, std::string* line) {
  // Inside quotes gs takes \" for a quote and every other byte as it is.
  std::string text = "\"-sPDFPassword=";
  for (size_t i = 0; i < password.size(); ++i) {
    char c = password[i];
    if (c == '\n' || c == '\r' || c == '\0') return false;
    if (c == '\\' && i + 1 < password.size() && password[i + 1] == '"') return false;
    if (c == '"') text += '\\';
    text += c;
  }
  if (!password.empty() && password.back() == '\\') return false;
  *line = text + "\"\n";
  return true;
}

bool IsEpsFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char head[64] = {};
  size_t got = std::fread(head, 1, sizeof head - 1, file);
  std::fclose(file);
  static const unsigned char kDosEps[] = {0xc5, 0xd0, 0xd3, 0xc6};
  if (got >= 4 && std::memcmp(head, kDosEps, 4) == 0) return true;
  std::string line(head, got);
  line = line.substr(0, line.find_first_of("\r\n"));
  return line.compare(0, 11, "%!PS-Adobe-") == 0 && line.find(" EPSF-") != std::string::npos;
}

namespace {

// Whether gs fits the pages to the raster itself (its FitPage may turn them).
bool GhostscriptFits(const GhostscriptRequest& request) {
  return request.scaling == PrintScaling::kFit && !request.eps && !request.keepUpright;
}

}  // namespace

std::vector<std::string> GhostscriptArguments(const GhostscriptRequest& request,
                                              const std::string& argumentFile,
                                              const std::string& fileArgument) {
  // pnmraw and pgnmraw choose PBM, PGM or PPM for each page by the colours
  // it uses (see the header).
  const bool rgb = request.color == RasterColor::kRgb;
  const char* device = request.color == RasterColor::kCmyk ? "-sDEVICE=pamcmyk32"
                       : request.plainDevice               ? (rgb ? "-sDEVICE=ppmraw" : "-sDEVICE=pgmraw")
                                                           : (rgb ? "-sDEVICE=pnmraw" : "-sDEVICE=pgnmraw");
  std::vector<std::string> args = {
      "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET",
      "-sstdout=%stderr",  // PostScript's own output must not mix with the pages
      device,
      "-r" + std::to_string(request.xResolution) + "x" + std::to_string(request.yResolution),
  };
  if (GhostscriptFits(request)) {
    // gs fits every page into the raster itself, turning it where that fits better.
    args.push_back("-g" + std::to_string(request.fitToPaper ? request.paperWidth : request.rasterWidth) + "x" +
                   std::to_string(request.fitToPaper ? request.paperHeight : request.rasterHeight));
    args.push_back("-dFIXEDMEDIA");
    args.push_back("-dFitPage");
  } else {
    // Pages at their own size; one that names none is taken to be on the paper.
    char size[96];
    std::snprintf(size, sizeof size, "%.3f", request.paperWidth * 72.0 / request.xResolution);
    args.push_back(std::string("-dDEVICEWIDTHPOINTS=") + size);
    std::snprintf(size, sizeof size, "%.3f", request.paperHeight * 72.0 / request.yResolution);
    args.push_back(std::string("-dDEVICEHEIGHTPOINTS=") + size);
  }
  // gs does not fit an EPS figure to a fixed page; PlacePage does.
  if (request.eps) args.push_back("-dEPSCrop");
  args.push_back("-dTextAlphaBits=1");
  args.push_back("-dGraphicsAlphaBits=1");
  args.push_back("-sOutputFile=-");
  if (!request.pageList.empty()) args.push_back("-sPageList=" + request.pageList);
  if (!argumentFile.empty()) args.push_back("@" + argumentFile);
  args.push_back(fileArgument.empty() ? GhostscriptFileArgument(request.path) : fileArgument);
  return args;
}

GhostscriptRunner::GhostscriptRunner(GhostscriptRequest request) : request_(std::move(request)) {}

GhostscriptRunner::~GhostscriptRunner() { Stop(); }

void GhostscriptRunner::Cancel() {
  cancelled_ = true;
  pid_t pid = pid_.load();
  if (pid > 0) kill(pid, SIGKILL);
}

bool GhostscriptRunner::Fail(GhostscriptFailure failure, const std::string& message) {
  if (failure_ == GhostscriptFailure::kNone) {
    failure_ = cancelled_ ? GhostscriptFailure::kCancelled : failure;
    error_ = failure_ == GhostscriptFailure::kCancelled ? "Ghostscript was stopped" : message;
  }
  Stop();
  return false;
}

std::string GhostscriptRunner::Messages() const {
  std::string line = FirstMessageLine(messages_);
  return line.empty() ? std::string() : ": " + line;
}

bool GhostscriptRunner::Start() {
  started_ = true;
  if (gStopRequested) cancelled_ = true;
  if (cancelled_) return Fail(GhostscriptFailure::kCancelled, "");
  std::string program = FindProgram(request_.program);
  if (program.empty())
    return Fail(GhostscriptFailure::kNotInstalled,
                "Ghostscript (" + request_.program +
                    ") is not installed; it is needed to print PDF and PostScript");
  if (request_.rasterWidth < 1 || request_.rasterHeight < 1 || request_.xResolution < 1 ||
      request_.yResolution < 1)
    return Fail(GhostscriptFailure::kSetup, "no raster size for Ghostscript");
  if (request_.paperWidth < 1 || request_.paperHeight < 1) {
    request_.paperWidth = request_.rasterWidth;
    request_.paperHeight = request_.rasterHeight;
  }

  // A private, empty folder: gs's own temporary files, and the one folder
  // besides the document that SAFER lets a document write to.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") +
                        "/pagecolor-gs-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    return Fail(GhostscriptFailure::kSetup,
                "cannot create a temporary folder for Ghostscript: " + std::string(std::strerror(errno)));
  tempDir_ = pattern;

  std::string argumentFile;
  if (!request_.password.empty()) {
    std::string line;
    if (!PasswordArgumentLine(request_.password, &line))
      return Fail(GhostscriptFailure::kSetup,
                  "the password holds a line break or a backslash before a quote, which "
                  "Ghostscript cannot be given");
    argumentFile = tempDir_ + "/arguments";
    int fd = open(argumentFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool written = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0) close(fd);
    if (!written)
      return Fail(GhostscriptFailure::kSetup, "cannot write Ghostscript's argument file: " +
                                                  std::string(std::strerror(errno)));
  }

  // gs reads the document through a descriptor it inherits read-only, so
  // it never sees the user's name; SAFER lets it write to none but its folder.
  inputFd_ = open(request_.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (inputFd_ < 0)
    return Fail(GhostscriptFailure::kSetup, request_.path + ": " + std::strerror(errno));
  const bool byDescriptor = access("/proc/self/fd", X_OK) == 0;
  const std::string fileArgument = byDescriptor ? "/proc/self/fd/3" : "";

  // The child's environment: the private folder as every temporary folder,
  // and nothing that would add options behind our back.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    if (key == "TMPDIR" || key == "TEMP" || key == "TMP" || key == "GS_OPTIONS" ||
        key == "GS_DEVICE")
      continue;
    environment_.push_back(entry);
  }
  for (const char* key : {"TMPDIR=", "TEMP=", "TMP="}) environment_.push_back(key + tempDir_);
  program_ = program;

  char head[1024];
  ssize_t n = pread(inputFd_, head, sizeof head, 0);
  const bool pdf =
      n > 0 && std::string_view(head, static_cast<size_t>(n)).find("%PDF-") != std::string_view::npos;
  // Pages kept upright that fit nowhere are fitted by PlacePage, not gs.
  const bool chooseScaling = !request_.keepUpright && (request_.scaling == PrintScaling::kAuto ||
                                                       request_.scaling == PrintScaling::kAutoFit);
  const bool narrowing = request_.color != RasterColor::kCmyk && !request_.plainDevice;
  if (pdf && (chooseScaling || narrowing)) {
    if (byDescriptor) {
      if (!LookIntoPdf(argumentFile, chooseScaling)) return false;
    } else {
      request_.plainDevice = true;
    }
  }
  return Launch(GhostscriptArguments(request_, argumentFile, fileArgument));
}

// A first, short run of gs reads each page's size and whether it uses
// transparency. A PDF whose pages all need fitting is fitted by gs itself:
// sharper than fitting its full-size pages, and turned where that fits
// better; when the sizes cannot be had, the pages are placed one by one. A
// page that blends, or a document that cannot be looked into, gets the
// plain devices (see the header).
bool GhostscriptRunner::LookIntoPdf(const std::string& argumentFile, bool chooseScaling) {
  std::vector<std::string> args = {"-dSAFER", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", "-dQUIET",
                                   "--permit-file-read=/proc/self/fd/3"};
  if (!argumentFile.empty()) args.push_back("@" + argumentFile);
  args.push_back("-sFile=/proc/self/fd/3");
  args.push_back("-c");
  // Each page's MediaBox, turned by its Rotate, and T where it uses
  // transparency: "width height T" in points.
  args.push_back(
      "File (r) file runpdfbegin 1 1 pdfpagecount { pdfgetpage dup dup /MediaBox pget "
      "{ aload pop 3 -1 roll sub abs 3 1 roll exch sub abs exch } { 612 792 } ifelse "
      "3 -1 roll /Rotate pget { 90 idiv 2 mod 0 ne { exch } if } if "
      "exch =only ( ) print =only ( ) print "
      "/UsesTransparency pget { { (T) } { (-) } ifelse } { (-) } ifelse = } for quit");
  if (!Launch(args)) return false;
  std::string sizes;
  uint8_t byte;
  while (sizes.size() < (size_t{1} << 20) && ReadBytes(&byte, 1)) sizes += static_cast<char>(byte);
  if (cancelled_ || timedOut_) return FailFromChild("");
  int status = Reap();
  if (messagesFd_ >= 0) close(messagesFd_);
  messagesFd_ = -1;
  messages_.clear();
  if (status != 0) {
    request_.plainDevice = true;
    return true;
  }

  const bool toPaper = request_.scaling == PrintScaling::kAuto;
  const double limitWidth = (toPaper ? request_.paperWidth : request_.rasterWidth) * 72.0 / request_.xResolution;
  const double limitHeight = (toPaper ? request_.paperHeight : request_.rasterHeight) * 72.0 / request_.yResolution;
  int pages = 0, fitting = 0, turnedFull = 0;
  size_t at = 0;
  while (at < sizes.size()) {
    size_t end = sizes.find('\n', at);
    if (end == std::string::npos) end = sizes.size();
    double width = 0, height = 0;
    char blends = '-';
    // Lines that are no size are the interpreter's own warnings.
    if (std::sscanf(sizes.substr(at, end - at).c_str(), "%lf %lf %c", &width, &height, &blends) == 3) {
      ++pages;
      if (blends == 'T') request_.plainDevice = true;
      // Within a point: 595.28 pt is A4 as PDFs give it.
      if (width <= limitWidth + 1 && height <= limitHeight + 1) ++fitting;
      // The paper's own size turned (A4 landscape on A4): gs turns it and
      // fits it to the paper at 100 %, where fitting the raster would
      // shrink it.
      if (toPaper && height <= limitWidth + 1 && width <= limitHeight + 1 &&
          std::min(limitWidth / height, limitHeight / width) <= 1.0025)
        ++turnedFull;
    }
    at = end + 1;
  }
  if (pages == 0) request_.plainDevice = true;
  if (chooseScaling && pages > 0 && fitting == 0) {
    request_.fitToPaper = turnedFull == pages;
    request_.scaling = PrintScaling::kFit;
  }
  return true;
}

bool GhostscriptRunner::Launch(std::vector<std::string> args) {
  std::vector<char*> argv;
  std::string name = "gs";
  argv.push_back(name.data());
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment_) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int input = inputFd_;

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    return Fail(GhostscriptFailure::kSetup, std::string("pipe: ") + std::strerror(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return Fail(GhostscriptFailure::kSetup, std::string("pipe: ") + std::strerror(errno));
  }
#ifdef F_SETPIPE_SZ
  // Fails where the system's limit is lower; the default pipe still works.
  (void)fcntl(out[0], F_SETPIPE_SZ, kPipeBytes);
#endif
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  struct rlimit memory;
  memory.rlim_cur = memory.rlim_max =
      request_.limits.memoryBytes > 0 ? static_cast<rlim_t>(request_.limits.memoryBytes) : RLIM_INFINITY;
  const pid_t parent = getpid();
  const char* program = program_.c_str();

  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    if (devNull >= 0) dup2(devNull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (input == 3) fcntl(3, F_SETFD, 0);
    else dup2(input, 3);
    if (request_.limits.memoryBytes > 0) setrlimit(RLIMIT_AS, &memory);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program, argv.data(), envp.data());
    _exit(127);
  }
  int forkError = errno;
  if (devNull >= 0) close(devNull);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return Fail(GhostscriptFailure::kSetup, std::string("cannot start Ghostscript: ") +
                                                std::strerror(forkError));
  }
  pid_ = pid;
  reaped_ = false;
  waitStatus_ = 0;
  endOfPages_ = false;
  bufferStart_ = bufferEnd_ = 0;
  Register(pid);
  if (gStopRequested) cancelled_ = true;
  if (cancelled_) kill(pid, SIGKILL);
  pagesFd_ = out[0];
  messagesFd_ = err[0];
  buffer_.resize(kBufferBytes);
  return true;
}

// Waits for page bytes, reading messages meanwhile; false at the end of the
// page stream or when the time limit is spent.
bool GhostscriptRunner::Fill() {
  if (endOfPages_) return false;
  const double limit = request_.limits.timeoutSeconds;
  for (;;) {
    if (gStopRequested && !cancelled_) Cancel();
    if (cancelled_) return false;
    pollfd fds[2] = {{pagesFd_, POLLIN, 0}, {messagesFd_, POLLIN, 0}};
    int count = messagesFd_ >= 0 ? 2 : 1;
    int timeoutMs = -1;
    if (limit > 0) {
      double left = limit - waitedSeconds_;
      if (left <= 0) {
        timedOut_ = true;
        return false;
      }
      timeoutMs = static_cast<int>(std::min(left * 1000.0 + 1, 3600000.0));
    }
    double before = Now();
    int ready = poll(fds, static_cast<nfds_t>(count), timeoutMs);
    waitedSeconds_ += Now() - before;
    if (cancelled_) return false;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ready == 0) continue;  // the budget is checked above
    if (count == 2 && fds[1].revents != 0) {
      char text[4096];
      ssize_t n = read(messagesFd_, text, sizeof text);
      if (n > 0) {
        size_t room = kMaxMessageBytes - std::min(kMaxMessageBytes, messages_.size());
        messages_.append(text, std::min(room, static_cast<size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        close(messagesFd_);
        messagesFd_ = -1;
      }
    }
    if (fds[0].revents != 0) {
      // What is left of a row moves to the front, so that a row read in
      // place is whole in the buffer.
      if (bufferStart_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + bufferStart_, bufferEnd_ - bufferStart_);
        bufferEnd_ -= bufferStart_;
        bufferStart_ = 0;
      }
      ssize_t n = read(pagesFd_, buffer_.data() + bufferEnd_, buffer_.size() - bufferEnd_);
      if (n > 0) {
        bufferEnd_ += static_cast<size_t>(n);
        return true;
      }
      if (n == 0 || errno != EINTR) {
        endOfPages_ = true;
        return false;
      }
    }
  }
}

bool GhostscriptRunner::ReadBytes(uint8_t* data, size_t length) {
  while (length > 0) {
    if (bufferStart_ == bufferEnd_ && !Fill()) return false;
    size_t n = std::min(length, bufferEnd_ - bufferStart_);
    std::memcpy(data, &buffer_[bufferStart_], n);
    bufferStart_ += n;
    data += n;
    length -= n;
  }
  return true;
}

int GhostscriptRunner::PeekByte() {
  if (bufferStart_ == bufferEnd_ && !Fill()) return -1;
  return buffer_[bufferStart_];
}

// Reaps the child once; returns its wait status.
int GhostscriptRunner::Reap() {
  pid_t pid = pid_.load();
  if (!reaped_ && pid > 0) {
    if (pagesFd_ >= 0) {
      close(pagesFd_);  // a child still writing pages gets EPIPE
      pagesFd_ = -1;
    }
    // Drain what is left of its messages before it exits.
    while (messagesFd_ >= 0) {
      char text[4096];
      ssize_t n = read(messagesFd_, text, sizeof text);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      size_t room = kMaxMessageBytes - std::min(kMaxMessageBytes, messages_.size());
      messages_.append(text, std::min(room, static_cast<size_t>(n)));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    waitStatus_ = status;
    reaped_ = true;
    Unregister(pid);
    pid_ = -1;
  }
  return waitStatus_;
}

void GhostscriptRunner::Stop() {
  finished_ = true;
  pid_t pid = pid_.load();
  if (!reaped_ && pid > 0) {
    kill(pid, SIGKILL);
    Reap();
  }
  if (pagesFd_ >= 0) close(pagesFd_);
  if (messagesFd_ >= 0) close(messagesFd_);
  if (inputFd_ >= 0) close(inputFd_);
  pagesFd_ = messagesFd_ = inputFd_ = -1;
  if (!tempDir_.empty()) {
    RemoveTree(AT_FDCWD, tempDir_.c_str());
    tempDir_.clear();
  }
}

// After the page stream broke or ended early: the cause in one line.
bool GhostscriptRunner::FailFromChild(const std::string& what) {
  if (cancelled_) return Fail(GhostscriptFailure::kCancelled, "");
  if (timedOut_) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", request_.limits.timeoutSeconds);
    return Fail(GhostscriptFailure::kTimeout,
                "Ghostscript stopped at the time limit of " + std::string(seconds) +
                    " s (--timeout) in page " + std::to_string(pages_ + 1));
  }
  int status = Reap();
  // A limit too small even to load gs shows as the loader failing to map.
  bool memoryMessage = messages_.find("VMerror") != std::string::npos ||
                       messages_.find("out of memory") != std::string::npos ||
                       messages_.find("Out of memory") != std::string::npos ||
                       messages_.find("annot allocate memory") != std::string::npos ||
                       messages_.find("failed to map segment") != std::string::npos;
  if (request_.limits.memoryBytes > 0 && status != 0 &&
      (memoryMessage || (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)))
    return Fail(GhostscriptFailure::kMemory,
                "Ghostscript ran out of its memory limit of " +
                    std::to_string(request_.limits.memoryBytes >> 20) + " MiB (--max-memory)" +
                    Messages());
  if (status != 0)
    return Fail(GhostscriptFailure::kFailed,
                "Ghostscript failed (" + Describe(status) + ")" + Messages());
  if (pages_ == 0 && what.empty())
    return Fail(GhostscriptFailure::kNoPages, "Ghostscript rendered no pages" + Messages());
  if (what.empty()) return false;
  return Fail(GhostscriptFailure::kBadOutput, "bad page data from Ghostscript: " + what);
}

bool GhostscriptRunner::ReadHeader(RenderedPage* page) {
  // gs writes "P5\n# comment\nW H\n255\n", the same with P6, or a PAM header.
  auto line = [&](std::string* text) {
    text->clear();
    uint8_t c;
    while (ReadBytes(&c, 1)) {
      if (c == '\n') return true;
      if (text->size() > 200) return false;
      *text += static_cast<char>(c);
    }
    return false;
  };
  std::string magic;
  if (!line(&magic)) return false;
  int64_t width = -1, height = -1, maxval = -1, depth = -1;
  std::string tuple;
  std::string text;
  if (magic == "P4" || magic == "P5" || magic == "P6") {
    // PBM has no maxval.
    const size_t count = magic == "P4" ? 2 : 3;
    std::vector<int64_t> numbers;
    while (numbers.size() < count) {
      if (!line(&text)) return false;
      if (!text.empty() && text[0] == '#') continue;
      char* at = text.data();
      while (*at != '\0') {
        char* end;
        long long value = std::strtoll(at, &end, 10);
        if (end == at) return false;
        numbers.push_back(value);
        at = end;
        while (*at == ' ' || *at == '\t' || *at == '\r') ++at;
      }
    }
    if (numbers.size() != count) return false;
    width = numbers[0], height = numbers[1];
    maxval = magic == "P4" ? 255 : numbers[2];
    depth = magic == "P6" ? 3 : 1;
  } else if (magic == "P7") {
    for (int lines = 0;; ++lines) {
      if (lines > 20 || !line(&text)) return false;
      if (text == "ENDHDR") break;
      size_t space = text.find(' ');
      std::string key = text.substr(0, space);
      std::string value = space == std::string::npos ? "" : text.substr(space + 1);
      if (key == "WIDTH") width = std::atoll(value.c_str());
      else if (key == "HEIGHT") height = std::atoll(value.c_str());
      else if (key == "DEPTH") depth = std::atoll(value.c_str());
      else if (key == "MAXVAL") maxval = std::atoll(value.c_str());
      else if (key == "TUPLTYPE") tuple = value;
    }
  } else {
    return false;
  }
  const int channels = RasterChannels(request_.color);
  // Narrower than asked is widened; CMYK only ever comes as itself.
  const bool narrower = request_.color != RasterColor::kCmyk && depth == 1;
  if (width < 1 || height < 1 || width > kMaxPageSide || height > kMaxPageSide || maxval != 255 ||
      (depth != channels && !narrower) || (magic == "P7" && tuple != "CMYK"))
    return false;
  page->width = width;
  page->height = height;
  page->color = request_.color;
  if (GhostscriptFits(request_)) {
    page->place = PlacePage(width, height, request_.rasterWidth, request_.rasterHeight,
                            request_.rasterWidth, request_.rasterHeight, PrintScaling::kNone);
  } else {
    page->place = PlacePage(width, height, request_.rasterWidth, request_.rasterHeight,
                            request_.paperWidth, request_.paperHeight, request_.scaling,
                            request_.mayTurn && !request_.keepUpright &&
                                MayTurnPage(width, height, channels));
  }
  page->place.reversed = request_.reversed && MayTurnPage(width, height, channels);
  page->bits = magic == "P4";
  page->gray = magic == "P5" && request_.color == RasterColor::kRgb;
  width_ = width;
  wireBits_ = magic == "P4" ? 1 : 8;
  wireChannels_ = static_cast<int>(depth);
  rowBytes_ = magic == "P4" ? (width + 7) / 8 : width * depth;
  hostRowBytes_ = width * channels;
  if (rowBytes_ != hostRowBytes_) wide_.resize(static_cast<size_t>(hostRowBytes_));
  rowsLeft_ = height;
  return true;
}

// A row as the host wants it: wire itself, or widened into row.
const uint8_t* GhostscriptRunner::Widen(const uint8_t* wire, uint8_t* row) const {
  if (rowBytes_ == hostRowBytes_) return wire;
  if (wireBits_ == 1) {
    if (request_.color == RasterColor::kRgb) WidenBits<3>(wire, width_, row);
    else WidenBits<1>(wire, width_, row);
    return row;
  }
  // One gray sample to the three of RGB.
  for (int64_t x = 0; x < width_; ++x) {
    const uint8_t value = wire[x];
    row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = value;
  }
  return row;
}

bool GhostscriptRunner::Launch() { return started_ ? failure_ == GhostscriptFailure::kNone : Start(); }

bool GhostscriptRunner::NextPage(RenderedPage* page) {
  if (!started_ && !Start()) return false;
  if (finished_) return false;
  // Rows of the page before that the host did not want.
  std::vector<uint8_t> skip(static_cast<size_t>(std::min<int64_t>(rowBytes_, 1 << 20)));
  while (rowsLeft_ > 0) {
    for (int64_t left = rowBytes_; left > 0;) {
      size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(skip.size())));
      if (!ReadBytes(skip.data(), n)) return FailFromChild("a page ends early");
      left -= static_cast<int64_t>(n);
    }
    --rowsLeft_;
  }
  if (PeekByte() < 0) {
    if (cancelled_ || timedOut_) return FailFromChild("");
    int status = Reap();
    if (status != 0 || pages_ == 0) return FailFromChild("");
    Stop();
    return false;
  }
  if (request_.limits.maxPages > 0 && pages_ >= request_.limits.maxPages)
    return Fail(GhostscriptFailure::kTooManyPages,
                "the document has more than " + std::to_string(request_.limits.maxPages) +
                    " pages (--max-pages)");
  if (!ReadHeader(page)) return FailFromChild("no page header");
  ++pages_;
  return true;
}

// The next row as gs sent it, left in the buffer; null on failure.
const uint8_t* GhostscriptRunner::TakeWireRow() {
  if (finished_ || rowsLeft_ <= 0) {
    if (failure_ == GhostscriptFailure::kNone)
      Fail(GhostscriptFailure::kBadOutput, "read past the end of a page from Ghostscript");
    return nullptr;
  }
  const size_t bytes = static_cast<size_t>(rowBytes_);
  if (buffer_.size() < bytes) buffer_.resize(bytes);
  while (bufferEnd_ - bufferStart_ < bytes) {
    if (!Fill()) {
      FailFromChild("page " + std::to_string(pages_) + " ends early");
      return nullptr;
    }
  }
  const uint8_t* row = &buffer_[bufferStart_];
  bufferStart_ += bytes;
  --rowsLeft_;
  return row;
}

const uint8_t* GhostscriptRunner::ReadRowInPlace() {
  const uint8_t* wire = TakeWireRow();
  return wire != nullptr ? Widen(wire, wide_.data()) : nullptr;
}

const uint8_t* GhostscriptRunner::ReadNarrowRow() {
  if (rowBytes_ == hostRowBytes_) {
    if (failure_ == GhostscriptFailure::kNone)
      Fail(GhostscriptFailure::kBadOutput, "a page from Ghostscript has no narrow rows");
    return nullptr;
  }
  return TakeWireRow();
}

bool GhostscriptRunner::ReadRow(uint8_t* row) {
  if (rowBytes_ != hostRowBytes_) {
    const uint8_t* wire = TakeWireRow();
    if (wire == nullptr) return false;
    Widen(wire, row);
    return true;
  }
  if (finished_ || rowsLeft_ <= 0) {
    if (failure_ == GhostscriptFailure::kNone)
      Fail(GhostscriptFailure::kBadOutput, "read past the end of a page from Ghostscript");
    return false;
  }
  if (!ReadBytes(row, static_cast<size_t>(rowBytes_)))
    return FailFromChild("page " + std::to_string(pages_) + " ends early");
  --rowsLeft_;
  return true;
}

}  // namespace pagecolor_host

// Ghostscript runner declared in ghostscript_raster.h.
#include "ghostscript_raster.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace pagecolor_app {

namespace {

// cupsColorSpace values of the PWG raster types.
constexpr int kSpaceSGray = 18;
constexpr int kSpaceSRgb = 19;

// The monotonic clock keeps a change of the system time from moving the deadline.
int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string Points(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The first line gs wrote that says what went wrong.
std::string FirstError(const std::string& path) {
  std::ifstream in(path);
  std::string line, first;
  while (std::getline(in, line)) {
    // Skips blank and informational lines. A later line that mentions an error wins over the first
    // one kept; a file that cannot be read gives an empty string.
    if (line.empty() || line.rfind("INFO:", 0) == 0 || line.rfind("DEBUG", 0) == 0) continue;
    if (first.empty()) first = line;
    if (line.find("Error") != std::string::npos || line.find("error") != std::string::npos) return line;
  }
  return first;
}

}  // namespace

std::vector<std::string> GhostscriptArguments(const RenderRequest& request) {
  std::vector<std::string> args = {
      "gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE", "-sDEVICE=pwgraster",
      "-r" + std::to_string(request.xdpi) + "x" + std::to_string(request.ydpi),
      "-dDEVICEWIDTHPOINTS=" + Points(request.widthPoints),
      "-dDEVICEHEIGHTPOINTS=" + Points(request.lengthPoints), "-dFIXEDMEDIA",
      "-dcupsColorSpace=" + std::to_string(request.gray ? kSpaceSGray : kSpaceSRgb),
      "-dcupsBitsPerColor=8",
      // The raster owns standard output; the document's own output goes
      // with the messages.
      "-sstdout=%stderr", "-sOutputFile=%stdout"};
  if (request.fit) args.push_back(request.postScript ? "-dPSFitPage" : "-dPDFFitPage");
  // Pages 2 to 4 give -dFirstPage=2 and -dLastPage=4; a zero leaves the option out.
  if (request.firstPage > 0) args.push_back("-dFirstPage=" + std::to_string(request.firstPage));
  if (request.lastPage > 0) args.push_back("-dLastPage=" + std::to_string(request.lastPage));
  args.push_back("-f");
  args.push_back(request.path);
  return args;
}

GhostscriptRaster::~GhostscriptRaster() {
  // Killing first keeps the wait in Finish from lasting as long as the rendering; Finish then
  // reaps the process.
  Kill();
  std::string ignored;
  Finish(&ignored);
}

bool GhostscriptRaster::Start(const RenderRequest& request, const std::string& stderrPath,
                              std::string* error) {
  // argv points into these strings, so args must stay alive and unchanged until the fork. Both are
  // built before it because the child may not allocate memory.
  std::vector<std::string> args = GhostscriptArguments(request);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  // Close-on-exec keeps these descriptors out of other programs the process starts; the copies
  // dup2 makes on 0, 1 and 2 stay open across exec.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = std::string("cannot create a pipe for Ghostscript: ") + std::strerror(errno);
    return false;
  }
  int errFd = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (errFd < 0 || nullFd < 0) {
    *error = "cannot create " + stderrPath + ": " + std::strerror(errno);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (errFd >= 0) close(errFd);
    if (nullFd >= 0) close(nullFd);
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    dup2(nullFd, 0);
    dup2(pipeFds[1], 1);
    dup2(errFd, 2);
    rlimit memory{kGhostscriptMemoryBytes, kGhostscriptMemoryBytes};
    setrlimit(RLIMIT_AS, &memory);
    // gs gets SIGXCPU after 300 seconds of CPU time and is killed outright at 305. The limits set
    // here carry over exec.
    rlimit cpu{kGhostscriptSeconds, kGhostscriptSeconds + 5};
    setrlimit(RLIMIT_CPU, &cpu);
    execvp("gs", argv.data());
    // Reached only when exec fails; Finish turns status 127 into the "not installed" message.
    // _exit leaves the parent's exit handlers and buffered output alone.
    _exit(127);
  }
  // While the parent held the write end, reading would never reach the end of the raster after gs
  // exits.
  close(pipeFds[1]);
  close(errFd);
  close(nullFd);
  if (pid < 0) {
    close(pipeFds[0]);
    *error = std::string("cannot start Ghostscript: ") + std::strerror(errno);
    return false;
  }
  pid_ = pid;
  fd_ = pipeFds[0];
  stderrPath_ = stderrPath;
  timedOut_ = false;
  // The time counts from the start of gs and includes whatever the caller spends between reads.
  deadlineMs_ = NowMs() + int64_t{kGhostscriptSeconds} * 1000;
  return true;
}

ssize_t GhostscriptRaster::ReadThunk(void* self, unsigned char* buffer, size_t bytes) {
  auto* gs = static_cast<GhostscriptRaster*>(self);
  if (gs->fd_ < 0) return -1;
  for (;;) {
    int64_t left = gs->deadlineMs_ - NowMs();
    if (left <= 0) {
      gs->timedOut_ = true;
      gs->Kill();
      return -1;
    }
    pollfd p{gs->fd_, POLLIN, 0};
    // Waits at most a second at a time and then checks the deadline again: with 2500 ms left it
    // waits 1000, 1000 and about 500.
    int ready = poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) continue;
    // poll also reports a closed write end, where read returns 0 for the end of the raster.
    ssize_t got = read(gs->fd_, buffer, bytes);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

void GhostscriptRaster::Kill() {
  // Only sends the signal. pid_ stays set until Finish reaps the process, so the number cannot
  // have passed to another process; after that this does nothing.
  if (pid_ > 0) kill(pid_, SIGKILL);
}

bool GhostscriptRaster::Finish(std::string* error) {
  // Closed before waiting: a gs still writing to a full pipe would otherwise block, and waitpid
  // with it.
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  // Nothing was started, or an earlier call already reaped it, so a failure is reported only once.
  if (pid_ <= 0) return true;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // Tested before the status, which would show only the SIGKILL sent at the deadline.
  if (timedOut_) {
    *error = "Ghostscript took longer than " + std::to_string(kGhostscriptSeconds) + " seconds";
    return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    *error = "Ghostscript (gs) is not installed";
    return false;
  }
  std::string why = FirstError(stderrPath_);
  if (WIFSIGNALED(status)) {
    *error = "Ghostscript was stopped by signal " + std::to_string(WTERMSIG(status));
  } else {
    *error = "Ghostscript cannot read the document";
  }
  if (!why.empty()) *error += ": " + why;
  return false;
}

}  // namespace pagecolor_app

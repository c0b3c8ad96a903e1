// Runs gs as a child process with an argument vector (no shell), reads its
// pages from a pipe and drains its messages on a thread, so that neither
// pipe can fill up and stall the other.
#include "ghostscript_input.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace pagecolor_print {

namespace {

// Messages kept from gs for the error line.
constexpr size_t kMaxMessageBytes = 16384;

std::string FirstMessageLine(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    size_t first = line.find_first_not_of(" \t\r*");
    if (first != std::string::npos) {
      line = line.substr(first);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
      return line;
    }
    start = end + 1;
  }
  return std::string();
}

class GhostscriptSource final : public PageSource {
 public:
  GhostscriptSource(std::vector<std::string> args) : args_(std::move(args)) {}

  ~GhostscriptSource() override {
    if (pid_ > 0) kill(pid_, SIGKILL);  // our own child, stopped when its pages are not wanted
    Stop();
  }

  bool NextPage(PageInfo* info) override {
    if (pid_ < 0 && !finished_) Start();
    if (finished_) return false;
    int c = std::fgetc(pages_);
    if (c == EOF) {
      int status = Stop();
      if (status != 0)
        throw InputError("Ghostscript failed (" + Describe(status) + ")" + Messages());
      if (count_ == 0) throw InputError("Ghostscript rendered no pages" + Messages());
      return false;
    }
    std::ungetc(c, pages_);
    try {
      if (!reader_->NextPage(info)) return false;
    } catch (const InputError& error) {
      throw Broken(error);
    }
    ++count_;
    return true;
  }

  void ReadRow(uint8_t* row) override {
    try {
      reader_->ReadRow(row);
    } catch (const InputError& error) {
      throw Broken(error);
    }
  }

 private:
  static std::string Describe(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
  }

  std::string Messages() const {
    std::string line = FirstMessageLine(messages_);
    return line.empty() ? std::string() : ": " + line;
  }

  // A broken page stream: what gs said about it beats what the reader saw.
  InputError Broken(const InputError& error) {
    int status = Stop();
    if (status != 0)
      return InputError("Ghostscript failed in page " + std::to_string(count_) + " (" +
                        Describe(status) + ")" + Messages());
    return InputError(std::string("bad page data from Ghostscript: ") + error.what());
  }

  void Start() {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw InputError(std::string("pipe: ") + std::strerror(errno));
    if (pipe2(err, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      throw InputError(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // this process ignores it; gs must not
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    static char program[] = "gs";
    argv.push_back(program);
    for (std::string& arg : args_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int result = posix_spawnp(&pid, "gs", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    close(err[1]);
    if (result != 0) {
      close(out[0]);
      close(err[0]);
      finished_ = true;
      if (result == ENOENT)
        throw InputError("Ghostscript (gs) is not installed; it is needed to print PDF and PostScript");
      throw InputError(std::string("cannot start Ghostscript (gs): ") + std::strerror(result));
    }
    pid_ = pid;
    pages_ = fdopen(out[0], "rb");
    if (pages_ == nullptr) close(out[0]);
    errorFd_ = err[0];
    drainer_ = std::thread([this] {
      char buffer[4096];
      ssize_t n;
      while ((n = read(errorFd_, buffer, sizeof buffer)) != 0) {
        if (n < 0) {
          if (errno == EINTR) continue;
          break;
        }
        size_t room = kMaxMessageBytes - std::min(kMaxMessageBytes, messages_.size());
        messages_.append(buffer, std::min(room, static_cast<size_t>(n)));
      }
    });
    if (pages_ == nullptr) {
      kill(pid_, SIGKILL);
      Stop();
      throw InputError("cannot read from Ghostscript");
    }
    reader_ = NewPnmReader(pages_);
  }

  // Closes the pipes and reaps gs; returns its wait status (0 once reaped).
  int Stop() {
    finished_ = true;
    reader_.reset();
    if (pages_ != nullptr) {
      std::fclose(pages_);
      pages_ = nullptr;
    }
    int status = 0;
    if (pid_ > 0) {
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    if (drainer_.joinable()) drainer_.join();
    if (errorFd_ >= 0) {
      close(errorFd_);
      errorFd_ = -1;
    }
    return status;
  }

  std::vector<std::string> args_;
  pid_t pid_ = -1;
  bool finished_ = false;
  std::FILE* pages_ = nullptr;
  int errorFd_ = -1;
  std::thread drainer_;
  std::string messages_;
  std::unique_ptr<PageSource> reader_;
  int count_ = 0;
};

}  // namespace

std::vector<std::string> GhostscriptArguments(const std::string& path, FileType type,
                                              const JobSettings& settings) {
  bool cmyk = PAGECOLOR_PLANES(settings.colorMode) == 4;
  // gs would take a name starting with - or @ for an option or a list file.
  std::string file = (!path.empty() && (path[0] == '-' || path[0] == '@')) ? "./" + path : path;
  return {
      "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q",
      "-sstdout=%stderr",
      cmyk ? "-sDEVICE=pamcmyk32" : "-sDEVICE=pgmraw",
      "-r" + std::to_string(settings.xResolution) + "x" + std::to_string(settings.yResolution),
      "-g" + std::to_string(settings.widthPixels) + "x" + std::to_string(settings.heightLines),
      "-dFIXEDMEDIA",
      type == FileType::kPdf ? "-dPDFFitPage" : "-dPSFitPage",
      "-dTextAlphaBits=1", "-dGraphicsAlphaBits=1",
      "-sOutputFile=-",
      file,
  };
}

std::unique_ptr<PageSource> OpenWithGhostscript(const std::string& path, FileType type,
                                                const JobSettings& settings) {
  return std::make_unique<GhostscriptSource>(GhostscriptArguments(path, type, settings));
}

}  // namespace pagecolor_print

// pagecolor-print with the real Ghostscript: hostile file names, the
// private temporary folder, the limits, signals, PDF passwords and the
// print-scaling keywords on PDF pages, each through the built tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_images.h"

extern char** environ;

namespace {

using print_test::ReadFile;
using print_test::RunResult;
using print_test::RunTool;
using print_test::ScratchDir;
using print_test::WriteFile;

bool HaveGhostscript() { return std::system("gs --version > /dev/null 2>&1") == 0; }

#define NEED_GHOSTSCRIPT() \
  if (!HaveGhostscript()) GTEST_SKIP() << "gs is not installed"

// A one-inch PostScript page, black on its left half.
const char kPage[] = "%!PS\n<< /PageSize [72 72] >> setpagedevice\n0 0 36 72 rectfill showpage\n";

std::vector<std::string> Job(const ScratchDir& dir, std::vector<std::string> args) {
  std::vector<std::string> head = {"--plugin", FAKE_DRIVER, "-q", "--paper", "custom:30x30",
                                   "--resolution", "300", "--mode", "gray", "-o", dir / "job.prn"};
  head.insert(head.end(), args.begin(), args.end());
  return head;
}

int PagesOf(const std::string& job) {
  if (job.rfind("job ", 0) != 0 || job.size() < 7 || job.compare(job.size() - 7, 7, "endjob\n") != 0)
    return -1;
  int pages = 0;
  for (size_t at = job.find("\npage\n"); at != std::string::npos; at = job.find("\npage\n", at + 1))
    ++pages;
  return pages;
}

TEST(PrintGhostscript, FileNamesAreNeverOptionsOrDevices) {
  NEED_GHOSTSCRIPT();
  ScratchDir dir;
  // Every name is a real file holding one page, run from its folder. Were
  // a name taken for a device or an option, a command would run (creating
  // "ran") or another file would be read (other.ps creates "read").
  WriteFile(dir / "other.ps", "%!PS\n(read) (w) file closefile showpage showpage\n");
  const std::vector<std::string> kNames = {
      "%pipe%touch ran",
      "%pipe%touch ran; echo ran",
      "|touch ran",
      "%stdin",
      "%os%other.ps",
      "%rom%gs_init.ps",
      "%ram%other.ps",
      "-sOutputFile=ran",
      "-dNOSAFER",
      "@other.ps",
      "--help",
      "-q",
      "a name with spaces, 'quotes\" and %percent.ps",
  };
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  for (const std::string& name : kNames) {
    WriteFile(dir / name, kPage);
    for (const std::string& given : {name, dir / name}) {
      SCOPED_TRACE(given);
      RunResult run = RunTool(Job(dir, {"--", given}));
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(PagesOf(ReadFile(dir / "job.prn")), 1) << "the file itself, one page";
      EXPECT_NE(access((dir / "ran").c_str(), F_OK), 0) << "nothing ran";
      EXPECT_NE(access((dir / "read").c_str(), F_OK), 0) << "nothing else was read";
    }
    unlink((dir / name).c_str());
  }
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST(PrintGhostscript, DocumentsWriteOnlyIntoAPrivateFolderThatIsRemoved) {
  NEED_GHOSTSCRIPT();
  ScratchDir dir;
  const std::string tmp = dir / "tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  WriteFile(tmp + "/victim", "keep me");
  // The document writes into gs's temporary folder, tries to delete a file
  // beside it, and to write outside it.
  WriteFile(dir / "writer.ps",
            "%!PS\n"
            "{ (pwned) (w) .tempfile exch pop dup (x) writestring closefile } stopped pop\n"
            "{ (" + tmp + "/victim) deletefile } stopped pop\n"
            "{ (" + dir / "outside" + ") (w) file closefile } stopped pop\n" +
            "0 0 10 10 rectfill showpage\n");
  RunResult run = RunTool(Job(dir, {dir / "writer.ps"}), {"TMPDIR=" + tmp});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(tmp + "/victim"), "keep me");
  EXPECT_NE(access((dir / "outside").c_str(), F_OK), 0);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(tmp)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, (std::vector<std::string>{"victim"})) << "the private folder is gone";
}

TEST(PrintGhostscript, EachLimitIsOneClearErrorAndLeavesNoOutput) {
  NEED_GHOSTSCRIPT();
  ScratchDir dir;
  WriteFile(dir / "loop.ps", "%!PS\n{ } loop\n");
  WriteFile(dir / "memory.ps", "%!PS\n[ { 10000000 string } loop ]\n");
  WriteFile(dir / "pages.ps", "%!PS\n<< /PageSize [72 72] >> setpagedevice\n{ showpage } loop\n");
  WriteFile(dir / "three.ps", std::string(kPage) + "showpage showpage\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  const Case kCases[] = {
      {"time", {"--timeout", "1", dir / "loop.ps"}, 1, "time limit of 1 s (--timeout)"},
      {"memory", {"--max-memory", "256", dir / "memory.ps"}, 1, "memory limit of 256 MiB (--max-memory)"},
      {"memory too small to start gs", {"--max-memory", "8", dir / "three.ps"}, 1, "memory limit of 8 MiB (--max-memory)"},
      {"endless pages", {"--max-pages", "5", dir / "pages.ps"}, 1, "more than 5 pages (--max-pages)"},
      {"pages over the limit", {"--max-pages", "2", dir / "three.ps"}, 1, "more than 2 pages"},
      {"pages at the limit", {"--max-pages", "3", dir / "three.ps"}, 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto started = std::chrono::steady_clock::now();
    RunResult run = RunTool(Job(dir, c.args));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(PagesOf(ReadFile(dir / "job.prn")), 3);
      unlink((dir / "job.prn").c_str());
      continue;
    }
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("job.prn was not written"), std::string::npos) << run.err;
    EXPECT_LT(seconds, 30) << "the limit stopped it";
    for (const std::string& name : dir.List()) EXPECT_EQ(name.find("job.prn"), std::string::npos) << name;
  }
}

// Starts the tool, sends the signal once it runs, and waits.
struct Interrupted {
  int status = 0;
  double secondsAfterSignal = 0;
};

// The tool runs in a process group of its own; toGroup sends the signal to
// the whole group, Ghostscript included, as a terminal's Ctrl-C and Ctrl-\ do.
Interrupted RunAndSignal(const std::vector<std::string>& args, const std::string& tmp, int signal,
                         bool toGroup) {
  std::vector<std::string> argStrings = {PRINT_TOOL};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = {"TMPDIR=" + tmp, "PATH=" + std::string(std::getenv("PATH"))};
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid;
  Interrupted result;
  const int spawned = posix_spawn(&pid, PRINT_TOOL, &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return result;
  // Wait until Ghostscript's private folder exists: gs is running.
  for (int i = 0; i < 400; ++i) {
    bool running = false;
    for (const auto& entry : std::filesystem::directory_iterator(tmp))
      running = running || entry.path().filename().string().rfind("pagecolor-gs-", 0) == 0;
    if (running) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto sent = std::chrono::steady_clock::now();
  kill(toGroup ? -pid : pid, signal);
  waitpid(pid, &result.status, 0);
  result.secondsAfterSignal = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  return result;
}

TEST(PrintGhostscript, SignalsStopAtOnceAndKeepTheOldOutput) {
  NEED_GHOSTSCRIPT();
  ScratchDir dir;
  const std::string tmp = dir / "tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  WriteFile(dir / "loop.ps", "%!PS\n{ } loop\n");
  WriteFile(dir / "pages.ps", "%!PS\n<< /PageSize [612 792] >> setpagedevice\n{ showpage } loop\n");
  struct Case {
    const char* name;
    const char* file;
    int signal;
    bool toGroup;
  };
  const Case kCases[] = {
      {"SIGINT while gs computes", "loop.ps", SIGINT, false},
      {"SIGTERM while gs computes", "loop.ps", SIGTERM, false},
      {"SIGHUP while gs computes", "loop.ps", SIGHUP, false},
      {"SIGQUIT while gs computes", "loop.ps", SIGQUIT, false},
      {"SIGINT while pages flow", "pages.ps", SIGINT, false},
      {"SIGTERM while pages flow", "pages.ps", SIGTERM, false},
      {"SIGHUP while pages flow", "pages.ps", SIGHUP, false},
      {"SIGQUIT while pages flow", "pages.ps", SIGQUIT, false},
      {"Ctrl-C while gs computes", "loop.ps", SIGINT, true},
      {"Ctrl-\\ while gs computes", "loop.ps", SIGQUIT, true},
      {"Ctrl-\\ while pages flow", "pages.ps", SIGQUIT, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "job.prn", "the old job");
    Interrupted run = RunAndSignal({"--plugin", FAKE_DRIVER, "-q", "--paper", "letter", "--mode",
                                    "gray", "--timeout", "60", "-o", dir / "job.prn", dir / c.file},
                                   tmp, c.signal, c.toGroup);
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.signal) << run.status;
    EXPECT_LT(run.secondsAfterSignal, 1.0);
    EXPECT_EQ(ReadFile(dir / "job.prn"), "the old job");
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"job.prn", "loop.ps", "pages.ps", "tmp"}))
        << "no temporary job";
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "gs's folder is removed";
  }
}

TEST(PrintGhostscript, PasswordReachesGhostscriptButNoCommandLine) {
  NEED_GHOSTSCRIPT();
  ScratchDir dir;
  const std::string password = "open \"se\\same\" 7";
  WriteFile(dir / "doc.ps", kPage);
  int made = std::system(("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOwnerPassword=owner "
                          "'-sUserPassword=" + password + "' -sOutputFile='" + dir / "locked.pdf" +
                          "' '" + dir / "doc.ps" + "'").c_str());
  ASSERT_EQ(made, 0);
  WriteFile(dir / "password.txt", password + "\n");
  WriteFile(dir / "crlf.txt", password + "\r\nsecond line\r\n");
  WriteFile(dir / "nul.txt", password + std::string(1, '\0') + "\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  const Case kCases[] = {
      {"no password", {}, 1, "requires a password"},
      {"wrong password", {"--password", "guess"}, 1, "Password did not work"},
      {"--password", {"--password", password}, 0, ""},
      {"--password=", {"--password=" + password}, 0, ""},
      {"--password-file", {"--password-file", dir / "password.txt"}, 0, ""},
      {"--password-file, CRLF", {"--password-file", dir / "crlf.txt"}, 0, ""},
      {"--password-file, a folder", {"--password-file", dir.path()}, 2, ": Is a directory"},
      {"--password-file, missing", {"--password-file", dir / "none.txt"}, 2, "none.txt: No such file"},
      {"--password-file, endless", {"--password-file", "/dev/zero"}, 2, "longer than 4096 bytes"},
      {"--password-file, NUL", {"--password-file", dir / "nul.txt"}, 2, "holds a NUL byte"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back(dir / "locked.pdf");
    RunResult run = RunTool(Job(dir, args));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(PagesOf(ReadFile(dir / "job.prn")), 1);
    }
    if (c.args.empty()) {
      EXPECT_NE(run.err.find("--password"), std::string::npos) << "the hint";
    }
  }

  // A stand-in gs records its command line and the argument file it gets.
  const std::string bin = dir / "bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  WriteFile(bin + "/gs",
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + dir / "argv" + "\n"
            "for a in \"$@\"; do case \"$a\" in @*) f=${a#@}; stat -c %a \"$f\" > " + dir / "mode" +
            "; cat \"$f\" > " + dir / "argfile" + ";; esac; done\nexit 1\n");
  ASSERT_EQ(chmod((bin + "/gs").c_str(), 0700), 0);
  RunResult run = RunTool(Job(dir, {"--password", password, dir / "locked.pdf"}),
                          {"PATH=" + bin + ":/usr/bin:/bin"});
  EXPECT_EQ(run.exitCode, 1);
  std::string argv = ReadFile(dir / "argv");
  EXPECT_EQ(argv.find("se\\same"), std::string::npos) << argv;
  EXPECT_NE(ReadFile(dir / "argfile").find("se\\same"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "mode"), "600\n");
}

// Longest run of ink along any row or column of a gray raster.
int64_t LongestBar(const std::string& page, int64_t width, int64_t height) {
  int64_t best = 0;
  for (int64_t y = 0; y < height; y += 4) {
    int64_t run = 0;
    for (int64_t x = 0; x < width; ++x) {
      run = static_cast<uint8_t>(page[y * width + x]) > 128 ? run + 1 : 0;
      best = std::max(best, run);
    }
  }
  for (int64_t x = 0; x < width; x += 4) {
    int64_t run = 0;
    for (int64_t y = 0; y < height; ++y) {
      run = static_cast<uint8_t>(page[y * width + x]) > 128 ? run + 1 : 0;
      best = std::max(best, run);
    }
  }
  return best;
}

TEST(PrintGhostscript, PdfPagesScaleAsPrintDialogsMeanIt) {
  NEED_GHOSTSCRIPT();
  ScratchDir dir;
  // An A4 page with a 100 mm bar across its middle.
  WriteFile(dir / "bar.ps",
            "%!PS\n<< /PageSize [595.276 841.89] >> setpagedevice\n"
            "155.9 411 283.465 20 rectfill showpage\n");
  // A4 in whole points, as many PDFs give it: 0.04 mm taller than A4.
  WriteFile(dir / "points.ps",
            "%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
            "155.8 411 283.465 20 rectfill showpage\n");
  // A4 landscape, the same bar: turned onto upright A4 at 100 %.
  WriteFile(dir / "landscape.ps",
            "%!PS\n<< /PageSize [841.89 595.276] >> setpagedevice\n"
            "279.2 287.6 283.465 20 rectfill showpage\n");
  // A letter page, wider than A4, with the same bar.
  WriteFile(dir / "letter.ps",
            "%!PS\n<< /PageSize [612 792] >> setpagedevice\n164 386 283.465 20 rectfill showpage\n");
  for (const char* name : {"bar", "points", "landscape", "letter"})
    ASSERT_EQ(std::system(("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile='" +
                           dir / name + ".pdf' '" + dir / name + ".ps'").c_str()),
              0);
  // 100 mm at 600 dpi is 2362.2 pixels; A4's raster is 4721 x 6776, A3's 6776 x 9681.
  struct Case {
    const char* file;
    const char* paper;
    const char* scale;
    int64_t width, height;
    int64_t low, high;
  };
  const Case kCases[] = {
      {"bar.pdf", "A4", "auto", 4721, 6776, 2360, 2364},
      {"bar.pdf", "A4", "none", 4721, 6776, 2360, 2364},
      {"points.pdf", "A4", "auto", 4721, 6776, 2360, 2364},
      {"landscape.pdf", "A4", "auto", 4721, 6776, 2360, 2364},
      {"landscape.pdf", "A3", "auto", 6776, 9681, 2360, 2364},
      {"bar.pdf", "A3", "auto", 6776, 9681, 2360, 2364},
      {"bar.pdf", "A3", "auto-fit", 6776, 9681, 2360, 2364},
      {"bar.pdf", "A3", "none", 6776, 9681, 2360, 2364},
      // Fitted to A4's printable area: 4721 / 4961 of the page.
      {"bar.pdf", "A4", "fit", 4721, 6776, 2245, 2252},
      {"bar.pdf", "A4", "auto-fit", 4721, 6776, 2245, 2252},
      // A3 fitted: 6776 / 4961 of the page by width.
      {"bar.pdf", "A3", "fit", 6776, 9681, 3223, 3230},
      {"bar.pdf", "A4", "fill", 4721, 6776, 2277, 2285},
      // Letter on A4 does not fit the paper: fitted, 4721 / 5100 of the page.
      {"letter.pdf", "A4", "auto", 4721, 6776, 2183, 2190},
      {"letter.pdf", "A4", "none", 4721, 6776, 2360, 2364},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " on " + c.paper + " " + c.scale);
    RunResult run = RunTool({"--plugin", FAKE_DRIVER, "-q", "--paper", c.paper, "--mode", "gray",
                             "--scale", c.scale, "-o", dir / "job.prn", dir / c.file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string job = ReadFile(dir / "job.prn");
    size_t at = job.find("\npage\n");
    ASSERT_NE(at, std::string::npos);
    std::string page = job.substr(at + 6, static_cast<size_t>(c.width * c.height));
    ASSERT_EQ(page.size(), static_cast<size_t>(c.width * c.height));
    int64_t bar = LongestBar(page, c.width, c.height);
    EXPECT_GE(bar, c.low);
    EXPECT_LE(bar, c.high);
  }
}

// dir/mixed.pdf: an upright A4 page and a landscape one, each with a thin
// frame 20 mm inside its edges, a 20 mm square in its top-left corner and a
// 5 mm one in its bottom-right corner.
void WriteMixedPdf(const ScratchDir& dir) {
  WriteFile(dir / "mixed.ps",
            "%!PS\n"
            "/marks { /h exch def /w exch def << /PageSize [w h] >> setpagedevice\n"
            "  56.69 h 113.39 sub 56.69 56.69 rectfill\n"
            "  w 70.87 sub 56.69 14.17 14.17 rectfill\n"
            "  0.5 setlinewidth 56.69 56.69 w 113.39 sub h 113.39 sub rectstroke showpage } def\n"
            "595.276 841.89 marks 841.89 595.276 marks\n");
  ASSERT_EQ(std::system(("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile='" +
                         dir / "mixed.pdf' '" + dir / "mixed.ps'").c_str()),
            0);
}

// A document of an upright A4 page and a landscape one: neither is lost in
// part when the landscape page is turned to the paper, by gs (fit) or by
// the tool (auto and fill, which place pages one by one), and both turns go
// the same way; none crops it as documented.
TEST(PrintGhostscript, LandscapePagesOfAnUprightDocumentAreTurnedWhole) {
  NEED_GHOSTSCRIPT();
  ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(WriteMixedPdf(dir));
  // A4 at 300 dpi is 2480 x 3508 pixels, its printable area 2360 x 3388.
  constexpr int64_t kWidth = 2360, kHeight = 3388;
  enum class Corner { kTopLeft, kBottomLeft, kCropped };
  struct Case {
    const char* scale;
    int page;
    int64_t x, y, width, height;  // where the page lands
    Corner square;                // where its top-left square does
  };
  const Case kCases[] = {
      {"auto", 0, -60, -60, 2480, 3508, Corner::kTopLeft},
      {"auto", 1, -60, -60, 2480, 3508, Corner::kBottomLeft},
      {"fit", 0, 0, 25, 2360, 3338, Corner::kTopLeft},
      {"fit", 1, 0, 25, 2360, 3338, Corner::kBottomLeft},
      {"fill", 0, -18, 0, 2395, 3388, Corner::kTopLeft},
      {"fill", 1, -18, 0, 2395, 3388, Corner::kBottomLeft},
      {"none", 1, -574, 454, 3508, 2480, Corner::kCropped},
  };
  std::string job;
  const char* jobScale = "";
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.scale) + " page " + std::to_string(c.page + 1));
    if (std::string(jobScale) != c.scale) {
      jobScale = c.scale;
      RunResult run = RunTool({"--plugin", FAKE_DRIVER, "-q", "--paper", "A4", "--resolution", "300",
                               "--mode", "gray", "--scale", c.scale, "-o", dir / "job.prn",
                               dir / "mixed.pdf"});
      ASSERT_EQ(run.exitCode, 0) << run.err;
      job = ReadFile(dir / "job.prn");
    }
    size_t at = job.find("\npage\n");
    for (int k = 0; k < c.page && at != std::string::npos; ++k) at = job.find("\npage\n", at + 1);
    ASSERT_NE(at, std::string::npos);
    const std::string page = job.substr(at + 6, static_cast<size_t>(kWidth * kHeight));
    ASSERT_EQ(page.size(), static_cast<size_t>(kWidth * kHeight));
    auto ink = [&](int64_t x, int64_t y) { return static_cast<uint8_t>(page[y * kWidth + x]) > 128; };
    int64_t x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;
    for (int64_t y = 0; y < kHeight; ++y)
      for (int64_t x = 0; x < kWidth; ++x)
        if (ink(x, y)) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    // The frame on the page as it lands, cropped to the raster.
    const double across = c.width < c.height ? 210 : 297, down = c.width < c.height ? 297 : 210;
    auto clip = [](double v, int64_t size) { return std::clamp<double>(v, 0, size - 1); };
    EXPECT_NEAR(x0, clip(c.x + c.width * 20 / across, kWidth), 4);
    EXPECT_NEAR(x1, clip(c.x + c.width * (across - 20) / across, kWidth), 4);
    EXPECT_NEAR(y0, clip(c.y + c.height * 20 / down, kHeight), 4);
    EXPECT_NEAR(y1, clip(c.y + c.height * (down - 20) / down, kHeight), 4);
    // 100 pixels inside a corner of the ink: in the 20 mm square, not the 5 mm one.
    if (c.square == Corner::kTopLeft) {
      EXPECT_TRUE(ink(x0 + 100, y0 + 100));
    } else if (c.square == Corner::kBottomLeft) {
      EXPECT_TRUE(ink(x0 + 100, y1 - 100));
    }
    if (c.square != Corner::kCropped) {
      EXPECT_FALSE(ink(x1 - 100, y0 + 100));
    }
  }
}

// The orientation asked for decides the raster (the printer turns a
// landscape one onto the paper): pages on it stay upright, whatever their
// shape or scaling, and the reverse orientations turn them half. Only a
// portrait job turns a landscape page to its paper.
TEST(PrintGhostscript, OrientationsTurnPagesOnceOrNotAtAll) {
  NEED_GHOSTSCRIPT();
  ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(WriteMixedPdf(dir));
  enum Corner { kTopLeft, kTopRight, kBottomLeft, kBottomRight };
  struct Case {
    const char* orientation;
    const char* scale;
    int page;
    bool tall;      // the frame on the raster taller than wide
    Corner square;  // where the 20 mm square lands on the raster
  };
  const Case kCases[] = {
      {"portrait", "auto", 0, true, kTopLeft},
      {"portrait", "auto", 1, true, kBottomLeft},  // turned to the paper
      {"landscape", "auto", 0, true, kTopLeft},
      {"landscape", "auto", 1, false, kTopLeft},
      {"landscape", "fit", 0, true, kTopLeft},
      {"landscape", "fit", 1, false, kTopLeft},
      {"reverse-landscape", "auto", 0, true, kBottomRight},
      {"reverse-landscape", "auto", 1, false, kBottomRight},
      {"reverse-landscape", "fit", 0, true, kBottomRight},
      {"reverse-portrait", "auto", 0, true, kBottomRight},
      {"reverse-portrait", "auto", 1, true, kTopRight},
      {"reverse-portrait", "fit", 1, true, kTopRight},
  };
  std::string job, jobName;
  for (const Case& c : kCases) {
    const std::string name = std::string(c.orientation) + " " + c.scale;
    SCOPED_TRACE(name + " page " + std::to_string(c.page + 1));
    if (name != jobName) {
      jobName = name;
      RunResult run = RunTool({"--plugin", FAKE_DRIVER, "-q", "--paper", "A4", "--resolution", "300",
                               "--mode", "gray", "--orientation", c.orientation, "--scale", c.scale,
                               "-o", dir / "job.prn", dir / "mixed.pdf"});
      ASSERT_EQ(run.exitCode, 0) << run.err;
      job = ReadFile(dir / "job.prn");
    }
    // A4 at 300 dpi less the margins: 2360 x 3388, landscape turned.
    const bool landscape = std::string(c.orientation).find("landscape") != std::string::npos;
    const int64_t width = landscape ? 3388 : 2360, height = landscape ? 2360 : 3388;
    size_t at = job.find("\npage\n");
    for (int k = 0; k < c.page && at != std::string::npos; ++k) at = job.find("\npage\n", at + 1);
    ASSERT_NE(at, std::string::npos);
    const std::string page = job.substr(at + 6, static_cast<size_t>(width * height));
    ASSERT_EQ(page.size(), static_cast<size_t>(width * height));
    auto ink = [&](int64_t x, int64_t y) { return static_cast<uint8_t>(page[y * width + x]) > 128; };
    int64_t x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int64_t y = 0; y < height; ++y)
      for (int64_t x = 0; x < width; ++x)
        if (ink(x, y)) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    ASSERT_GE(x1, x0);
    EXPECT_EQ(y1 - y0 > x1 - x0, c.tall);
    // 100 pixels inside each corner of the ink: only the 20 mm square's is inked.
    const bool inked[] = {ink(x0 + 100, y0 + 100), ink(x1 - 100, y0 + 100), ink(x0 + 100, y1 - 100),
                          ink(x1 - 100, y1 - 100)};
    for (int corner = kTopLeft; corner <= kBottomRight; ++corner)
      EXPECT_EQ(inked[corner], corner == c.square) << "corner " << corner;
  }
}

// An EPS figure drawn at the origin is its bounding box, placed as a page
// of that size; the same drawing as a plain PostScript page sits in the
// paper's corner, cut by the margin.
TEST(PrintGhostscript, EpsFiguresPrintWhole) {
  NEED_GHOSTSCRIPT();
  ScratchDir dir;
  const std::string drawing = "%%BoundingBox: 0 0 144 72\n0 0 144 72 rectfill showpage\n";
  WriteFile(dir / "figure.eps", "%!PS-Adobe-3.0 EPSF-3.0\n" + drawing);
  WriteFile(dir / "page.ps", "%!PS-Adobe-3.0\n" + drawing);
  // A4 at 300 dpi: a raster of 2360 x 3388 pixels, 60 inside the paper.
  constexpr int64_t kWidth = 2360, kHeight = 3388;
  struct Case {
    const char* file;
    const char* scale;
    int64_t width, height;  // of the ink
  };
  const Case kCases[] = {
      {"figure.eps", "auto", 600, 300},
      {"figure.eps", "none", 600, 300},
      // Lying across the paper: turned and fitted, as any PostScript page.
      {"figure.eps", "fit", 1694, 3388},
      {"page.ps", "auto", 540, 240},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.scale);
    RunResult run = RunTool({"--plugin", FAKE_DRIVER, "-q", "--paper", "A4", "--resolution", "300",
                             "--mode", "gray", "--scale", c.scale, "-o", dir / "job.prn", dir / c.file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string job = ReadFile(dir / "job.prn");
    size_t at = job.find("\npage\n");
    ASSERT_NE(at, std::string::npos);
    const std::string page = job.substr(at + 6, static_cast<size_t>(kWidth * kHeight));
    ASSERT_EQ(page.size(), static_cast<size_t>(kWidth * kHeight));
    int64_t x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;
    for (int64_t y = 0; y < kHeight; ++y)
      for (int64_t x = 0; x < kWidth; ++x)
        if (static_cast<uint8_t>(page[y * kWidth + x]) > 128)
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    EXPECT_NEAR(x1 - x0 + 1, c.width, 3);
    EXPECT_NEAR(y1 - y0 + 1, c.height, 3);
  }
}

}  // namespace

namespace {

// Pages in several Ghostscript processes make the job of one process: the
// same pages in the same order, whether the document has fewer pages than
// processes, one page per process or more, and the page limit still counts
// all of them.
TEST(PrintGhostscript, JobsInSeveralProcessesAreTheJobOfOne) {
  NEED_GHOSTSCRIPT();
  ScratchDir dir;
  // Seven one-inch pages, page k black up to k eighths of its width.
  std::string ps = "%!PS\n<< /PageSize [72 72] >> setpagedevice\n";
  for (int k = 1; k <= 7; ++k) ps += "0 0 " + std::to_string(9 * k) + " 72 rectfill showpage\n";
  WriteFile(dir / "pages.ps", ps);
  ASSERT_EQ(std::system(("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile='" +
                         dir / "pages.pdf' '" + dir / "pages.ps'").c_str()),
            0);
  RunResult one = RunTool(Job(dir, {"--jobs", "1", dir / "pages.pdf"}));
  ASSERT_EQ(one.exitCode, 0) << one.err;
  const std::string reference = ReadFile(dir / "job.prn");
  ASSERT_EQ(PagesOf(reference), 7);
  for (const char* jobs : {"2", "3", "7", "12"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    RunResult run = RunTool(Job(dir, {"--jobs", jobs, dir / "pages.pdf"}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(ReadFile(dir / "job.prn") == reference);
  }
  // A document after another: the second one's pages follow in order.
  RunResult twice = RunTool(Job(dir, {"--jobs", "3", dir / "pages.pdf", dir / "pages.pdf"}));
  ASSERT_EQ(twice.exitCode, 0) << twice.err;
  EXPECT_EQ(PagesOf(ReadFile(dir / "job.prn")), 14);

  std::filesystem::remove(dir / "job.prn");
  RunResult limited = RunTool(Job(dir, {"--jobs", "3", "--max-pages", "5", dir / "pages.pdf"}));
  EXPECT_EQ(limited.exitCode, 1);
  EXPECT_NE(limited.err.find("more than 5 pages"), std::string::npos) << limited.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "job.prn"));
  RunResult exact = RunTool(Job(dir, {"--jobs", "3", "--max-pages", "7", dir / "pages.pdf"}));
  EXPECT_EQ(exact.exitCode, 0) << exact.err;
}

// Each process renders blocks of 16 pages of its own and is followed by a
// new one for the next block: the pages across the blocks' edges keep their
// order, and a document that ends on an edge ends there.
TEST(PrintGhostscript, JobsKeepTheOrderAcrossBlocksOfPages) {
  NEED_GHOSTSCRIPT();
  ScratchDir dir;
  for (int pages : {35, 32}) {
    SCOPED_TRACE(std::to_string(pages) + " pages");
    std::string ps = "%!PS\n<< /PageSize [72 72] >> setpagedevice\n";
    for (int k = 1; k <= pages; ++k) ps += "0 0 " + std::to_string(2 * k) + " 72 rectfill showpage\n";
    WriteFile(dir / "pages.ps", ps);
    ASSERT_EQ(std::system(("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile='" +
                           dir / "pages.pdf' '" + dir / "pages.ps'").c_str()),
              0);
    RunResult one = RunTool(Job(dir, {"--jobs", "1", dir / "pages.pdf"}));
    ASSERT_EQ(one.exitCode, 0) << one.err;
    const std::string reference = ReadFile(dir / "job.prn");
    ASSERT_EQ(PagesOf(reference), pages);
    for (const char* jobs : {"2", "3"}) {
      SCOPED_TRACE(std::string("--jobs ") + jobs);
      RunResult run = RunTool(Job(dir, {"--jobs", jobs, dir / "pages.pdf"}));
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_TRUE(ReadFile(dir / "job.prn") == reference);
    }
  }
}

// A broken PDF is an error in several processes as in one.
TEST(PrintGhostscript, JobsReportABrokenDocument) {
  NEED_GHOSTSCRIPT();
  ScratchDir dir;
  WriteFile(dir / "broken.pdf", "%PDF-1.4\nthis is no PDF\n%%EOF\n");
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    RunResult run = RunTool(Job(dir, {"--jobs", jobs, dir / "broken.pdf"}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("broken.pdf"), std::string::npos) << run.err;
  }
}

}  // namespace

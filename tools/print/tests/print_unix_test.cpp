// pagecolor-print as a Unix tool, run as a process against the stand-in
// plug-in: getopt_long conventions, standard input and output, an output
// that is also an input, and output targets that are not plain files.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_images.h"

namespace {

using print_test::ReadFile;
using print_test::RunResult;
using print_test::RunTool;
using print_test::ScratchDir;
using print_test::WriteFile;

// The fake's job for a custom:4x4 gray page: a header line, then per page
// "page\n" and 16 bytes and "endpage\n", then "endjob\n".
int PagesOf(const std::string& job) {
  // Returns -1 for a job without its header or its end, which matches no expected count. The
  // length is tested before the subtraction, since size() - 7 would wrap round on a shorter
  // string.
  if (job.rfind("job ", 0) != 0 || job.size() < 7 || job.compare(job.size() - 7, 7, "endjob\n") != 0)
    return -1;
  int pages = 0;
  // The newline in front keeps "endpage" from counting as a page. The one that ends "endpage" also
  // serves as the start of the next match.
  for (size_t at = job.find("\npage\n"); at != std::string::npos; at = job.find("\npage\n", at + 1))
    ++pages;
  return pages;
}

// Writes a 2 x 2 black and white checkerboard and returns its path, the input for most tests here.
std::string GrayPng(const ScratchDir& dir, const std::string& name) {
  print_test::WritePng(dir / name, 2, 2, PNG_COLOR_TYPE_GRAY, 8, {0, 255, 255, 0});
  return dir / name;
}

// Arguments for the small fixed job that PagesOf understands. FAKE_DRIVER comes from the build.
const std::vector<std::string> kJob = {"--plugin", FAKE_DRIVER, "--paper", "custom:4x4", "--mode",
                                       "gray"};

// The common options go in front, so a "--" among args cannot turn them into file names.
std::vector<std::string> Job(std::vector<std::string> args) {
  args.insert(args.begin(), kJob.begin(), kJob.end());
  return args;
}

TEST(PrintCommandLine, GetoptConventions) {
  ScratchDir dir;
  const std::string png = GrayPng(dir, "in.png");
  WriteFile(dir / "-dash.png", ReadFile(png));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string output;  // file expected to hold the job; "" for standard output
    int pages;
  };
  // The job goes to a file or to standard output, never to both. The case with --copies=2 still
  // expects 2 pages, one for each input: copies are not repeated as pages in the job.
  const Case kCases[] = {
      {"bundled -qo", {"-qo", dir / "a.prn", png}, dir / "a.prn", 1},
      {"-o value attached", {"-q", "-o" + dir / "b.prn", png}, dir / "b.prn", 1},
      {"--output=value", {"-q", "--output=" + dir / "c.prn", png}, dir / "c.prn", 1},
      {"options after files", {png, png, "-q", "--copies=2", "-o", dir / "d.prn"}, dir / "d.prn", 2},
      {"-- before a name with a dash", {"-q", "-o", dir / "e.prn", "--", dir / "-dash.png"},
       dir / "e.prn", 1},
      {"-o - is standard output", {"-q", "-o", "-", png}, "", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunResult run = RunTool(Job(c.args));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // With -q a successful run says nothing at all.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(PagesOf(c.output.empty() ? run.out : ReadFile(c.output)), c.pages);
    if (!c.output.empty()) {
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_FALSE(print_test::ReadFile(dir / "a.prn").empty());
  for (const std::string& name : dir.List()) EXPECT_NE(name, "-") << "no file named -";
}

TEST(PrintCommandLine, VersionHelpAndUsageErrors) {
  RunResult run = RunTool({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, std::string("pagecolor-print ") + PAGECOLOR_VERSION + "\n");
  run = RunTool({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* option : {"--scale", "--password", "--timeout", "--max-memory", "--max-pages",
                             "--version", "custom:WxHmm", "-o, --output"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;

  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Nothing here creates x.png, so the complaint has to come from reading the options, before any
  // input is opened. Messages name the full option even for an abbreviation, as --out is reported
  // as --output, and an ambiguous one lists its candidates.
  const Case kCases[] = {
      {{"--frobnicate", "x.png"}, "unknown option --frobnicate"},
      {{"-Z", "x.png"}, "unknown option -Z"},
      {{"x.png", "-o"}, "option -o needs a value"},
      {{"x.png", "--out"}, "option --output needs a value"},
      {{"--collate=yes", "x.png"}, "option --collate takes no value"},
      {{"--help=me"}, "option --help takes no value"},
      {{"--quiet=1", "x.png"}, "option --quiet takes no value"},
      {{"x.png", "--bogus"}, "unknown option --bogus"},
      {{"--m", "mono", "x.png"}, "option --m is ambiguous (--mode, --media, --max-memory, --max-pages)"},
      {{"-qZ", "x.png"}, "unknown option -Z"},
      {{"--scale", "stretch", "x.png"}, "--scale stretch"},
      {{"--timeout", "soon", "x.png"}, "--timeout soon"},
      {{"--max-pages", "-1", "x.png"}, "--max-pages -1"},
      {{"--paper", "custom:10x10ft", "x.png"}, "custom:WIDTHxHEIGHT"},
      {{"-", "-"}, "standard input (-) can be read only once"},
  };
  // Abbreviations getopt_long takes.
  run = RunTool({"--vers"});
  EXPECT_EQ(run.out, std::string("pagecolor-print ") + PAGECOLOR_VERSION + "\n");
  // Asked-for text that cannot be written is an error, as for a job.
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    // /dev/full accepts the open and fails writes with ENOSPC, so the tool must notice the failure
    // of the write itself.
    run = RunTool({option}, {}, "/dev/full");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "pagecolor-print: standard output: cannot write: No space left on device\n");
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    run = RunTool(c.args);
    // Usage errors exit with 2; failures while running, such as the full device above, exit with
    // 1.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.rfind("pagecolor-print: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The newline in front pins the hint to the start of its own line. With the count of 2 below,
    // the message itself must fit on one line.
    EXPECT_NE(run.err.find("\nTry 'pagecolor-print --help' for more information.\n"), std::string::npos);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  }
}

TEST(PrintCommandLine, CustomSizesInMillimetresAndInches) {
  ScratchDir dir;
  const std::string png = GrayPng(dir, "in.png");
  struct Case {
    const char* paper;
    const char* resolution;
    const char* width;
    const char* height;
  };
  // Sizes round to the nearest dot: 150 mm at 300 dpi is 150 / 25.4 * 300 = 1771.65, so 1772. The
  // unit is read without regard to case. Without a unit the numbers are dots and the resolution
  // does not change them.
  const Case kCases[] = {
      {"custom:100x150mm", "600", "2362", "3543"},
      {"custom:100x150mm", "300", "1181", "1772"},
      {"custom:4x6in", "600", "2400", "3600"},
      {"CUSTOM:2.5x1IN", "300", "750", "300"},
      {"custom:20x30", "600", "20", "30"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.paper) + " at " + c.resolution);
    RunResult run = RunTool({"--plugin", FAKE_DRIVER, "-q", "--mode", "mono", "--paper", c.paper,
                             "--resolution", c.resolution, "-o", dir / "job.prn", png});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string job = ReadFile(dir / "job.prn");
    // Only the first line is text to search; page bytes follow it.
    std::string header = job.substr(0, job.find('\n'));
    // The space after the number keeps width=20 from matching a width of 200.
    EXPECT_NE(header.find(std::string(" width=") + c.width + " "), std::string::npos) << header;
    EXPECT_NE(header.find(std::string(" height=") + c.height + " "), std::string::npos) << header;
  }
}

TEST(PrintCommandLine, StandardInputIsRecognisedByContent) {
  ScratchDir dir;
  const std::string png = ReadFile(GrayPng(dir, "in.png"));
  // The length is given because the pixels contain NUL bytes, at which a plain C string would end:
  // 11 bytes of header and 4 of pixels.
  const std::string pgm("P5 2 2 255\n\x00\xff\xff\x00", 15);
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  const Case kCases[] = {
      {"PNG as -", png, {"-q", "-"}, 0, ""},
      {"PNG through /dev/stdin", png, {"-q", "/dev/stdin"}, 0, ""},
      {"PNM as - among files", pgm, {"-q", dir / "in.png", "-", dir / "in.png"}, 0, ""},
      {"nothing", "", {"-q", "-"}, 1, "pagecolor-print: standard input: empty file"},
      {"text", std::string(5000, 'z'), {"-q", "-"}, 1, "standard input: unrecognised file type"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Even for the empty case the pointer is not null, so the tool gets a pipe that ends at once
    // and not /dev/null.
    RunResult run = RunTool(Job(c.args), {}, "", &c.bytes);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.exitCode == 0) {
      // Each argument except -q is one input with one page.
      EXPECT_EQ(PagesOf(run.out), static_cast<int>(c.args.size()) - 1);
    } else {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
      // An input that is refused leaves no started job on standard output.
      EXPECT_EQ(run.out, "");
    }
  }
}

TEST(PrintCommandLine, AnOutputThatIsAnInputIsRefused) {
  ScratchDir dir;
  const std::string png = GrayPng(dir, "in.png");
  const std::string original = ReadFile(png);
  // The target is relative, so it resolves inside the scratch folder.
  ASSERT_EQ(symlink("in.png", (dir / "link.png").c_str()), 0);
  // A hard link shares no part of its name with the input and is not a link to follow. Only the
  // identity of the file shows that both are the same.
  ASSERT_EQ(link(png.c_str(), (dir / "hard.png").c_str()), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdoutPath;
  };
  const Case kCases[] = {
      {"same name", {"-o", png, png}, ""},
      {"through a symbolic link", {"-o", dir / "link.png", png}, ""},
      {"input through a link", {"-o", png, dir / "link.png"}, ""},
      {"a hard link", {"-o", dir / "hard.png", png}, ""},
      {"second input", {"-o", png, dir / "hard.png", png}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunResult run = RunTool(Job(c.args), {}, c.stdoutPath);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(" is the input "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;
    // The input must be unharmed, not merely reported.
    EXPECT_EQ(ReadFile(png), original);
    // List is sorted, so this also shows that no temporary file was left.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"hard.png", "in.png", "link.png"}));
  }
}

TEST(PrintCommandLine, StandardOutputThatIsAnInputIsRefused) {
  ScratchDir dir;
  const std::string png = GrayPng(dir, "in.png");
  const std::string original = ReadFile(png);
  // No -o is given, so the job goes to standard output, here a device.
  RunResult run = RunTool(Job({png}), {}, "/dev/null");
  ASSERT_EQ(run.exitCode, 0) << "a device is not an input";
  // As "pagecolor-print in.png >> in.png": the input is not truncated first.
  std::vector<std::string> args = Job({png});
  // The shell is needed for ">>": RunTool opens its output path with O_TRUNC and would empty the
  // input before the tool could look at it. Single quotes suffice as long as no argument contains
  // one.
  std::string shell = "'" + std::string(PRINT_TOOL) + "'";
  for (const std::string& arg : args) shell += " '" + arg + "'";
  shell += " >> '" + png + "' 2> '" + dir / "err" + "'";
  int status = std::system(shell.c_str());
  // The tool is the shell's last command, so its exit code is the shell's too.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadFile(dir / "err").find("standard output is the input"), std::string::npos)
      << ReadFile(dir / "err");
  EXPECT_EQ(ReadFile(png), original);
}

TEST(PrintCommandLine, OutputTargetsThatAreNotPlainFiles) {
  ScratchDir dir;
  const std::string png = GrayPng(dir, "in.png");

  // A FIFO is written in place: its reader gets the whole job.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::string fromFifo;
  // Opening a FIFO blocks until the other end is open as well, so the reader has to run beside the
  // tool.
  std::thread reader([&] { fromFifo = ReadFile(dir / "fifo"); });
  RunResult run = RunTool(Job({"-q", "-o", dir / "fifo", png}));
  // Joined before fromFifo is read, as the thread writes to it.
  reader.join();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(PagesOf(fromFifo), 1);
  struct stat info;
  // lstat looks at the name itself. A tool that wrote a temporary file and renamed it over the
  // FIFO would leave a regular file here.
  ASSERT_EQ(lstat((dir / "fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "still a FIFO";

  // A character device stays one.
  run = RunTool(Job({"-q", "-o", "/dev/null", png}));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  // Failure on a device must not remove or replace it either, hence the second S_ISCHR check.
  run = RunTool(Job({"-q", "-o", "/dev/full", png}));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  ASSERT_EQ(stat("/dev/full", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));

  // Past the file size limit (ulimit -f) the write fails like a full disk:
  // no SIGXFSZ death, and neither a file nor a temporary one is left behind.
  const std::string limited = dir / "limited.prn";
  const std::string errPath = dir / "limited.err";
  // A 100 x 100 gray page has 10000 bytes, more than 4 blocks of 512 or 1024. exec puts the tool
  // in the shell's place, so a death by signal reaches the status unchanged. The limit holds for
  // that process only.
  const std::string command = "ulimit -f 4; exec '" + std::string(PRINT_TOOL) + "' --plugin '" +
                              FAKE_DRIVER + "' --paper custom:100x100 --mode gray -q --sample -o '" +
                              limited + "' 2>'" + errPath + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string limitedErr = ReadFile(errPath);
  EXPECT_NE(limitedErr.find("File too large"), std::string::npos) << limitedErr;
  EXPECT_NE(limitedErr.find("was not written"), std::string::npos) << limitedErr;
  // A successful lstat would mean that a partial job was left under its final name.
  EXPECT_NE(lstat(limited.c_str(), &info), 0);
  // Removed so that the later run, which writes to the same path, starts with a new file.
  std::remove(errPath.c_str());

  // A listening socket gets the job through a connection.
  int server = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = dir / "sock";
  // sun_path is a short fixed array and strcpy adds a NUL, so the path must be strictly shorter.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening starts before the tool does, so its connection can queue even if the thread has not
  // reached accept yet.
  ASSERT_EQ(listen(server, 1), 0);
  std::string fromSocket;
  // Reads until the tool closes its end, which marks the end of the job. A failed accept leaves
  // fromSocket empty, and the page count below then fails.
  std::thread acceptor([&] {
    int client = accept(server, nullptr, nullptr);
    char buffer[4096];
    ssize_t n;
    while (client >= 0 && (n = read(client, buffer, sizeof buffer)) > 0) fromSocket.append(buffer, n);
    if (client >= 0) close(client);
  });
  run = RunTool(Job({"-q", "-o", socketPath, png}));
  acceptor.join();
  close(server);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(PagesOf(fromSocket), 1);

  // A symbolic link is followed: the file it names is replaced, the link stays.
  WriteFile(dir / "real.prn", "old");
  // A mode set by hand, so that keeping it can be told from creating a file with default
  // permissions.
  ASSERT_EQ(chmod((dir / "real.prn").c_str(), 0600), 0);
  ASSERT_EQ(symlink("real.prn", (dir / "link.prn").c_str()), 0);
  run = RunTool(Job({"-q", "-o", dir / "link.prn", png}));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // lstat sees the link and stat, further down, the file behind it; exchanged, neither check would
  // prove its point.
  ASSERT_EQ(lstat((dir / "link.prn").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays";
  EXPECT_EQ(PagesOf(ReadFile(dir / "real.prn")), 1);
  ASSERT_EQ(stat((dir / "real.prn").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "the replaced file keeps its mode";

  // A dangling link: the file it names is created.
  ASSERT_EQ(symlink("later.prn", (dir / "dangling.prn").c_str()), 0);
  run = RunTool(Job({"-q", "-o", dir / "dangling.prn", png}));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(PagesOf(ReadFile(dir / "later.prn")), 1);
  ASSERT_EQ(lstat((dir / "dangling.prn").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));

  // Modes of replaced files, and no temporary file left beside them.
  for (mode_t mode : {0600, 0640, 0604, 0755}) {
    // The trace prints the mode in decimal: 0600 shows as 384.
    SCOPED_TRACE(mode);
    WriteFile(dir / "mode.prn", "old");
    // chmod is not subject to the umask, so the file has exactly this mode before the run. Each
    // mode lets the owner write, so WriteFile can reuse the file in the next round.
    ASSERT_EQ(chmod((dir / "mode.prn").c_str(), mode), 0);
    run = RunTool(Job({"-q", "-o", dir / "mode.prn", png}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(stat((dir / "mode.prn").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
  // Looks over the whole folder, and so also covers the failed run past the size limit.
  for (const std::string& name : dir.List()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;

  // A read-only file is not replaced by a user who may not write it, though
  // the folder would let the tool rename over it. Root may, as with "> FILE".
  WriteFile(dir / "readonly.prn", "old");
  ASSERT_EQ(chmod((dir / "readonly.prn").c_str(), 0444), 0);
  std::vector<std::string> asUser = Job({"-q", "-o", dir / "readonly.prn", png});
  // Root passes permission checks, so under root the tool has to run as another user for the
  // refusal to appear.
  if (geteuid() == 0) {
    // mkdtemp makes the folder accessible to its owner only. Opening it lets the other user in,
    // and lets that user rename files there, which is the way round the read-only mode that must
    // not be taken.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    // The file belongs to the user the tool will run as, so its own mode 0444 is what forbids the
    // write.
    ASSERT_EQ(chown((dir / "readonly.prn").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((dir / "in.png").c_str(), 0644), 0);
    // The build folder may be closed to other users (a private temporary
    // clone): the tool and the plug-in run from copies in the open folder.
    ASSERT_EQ(std::system(("cp '" + std::string(PRINT_TOOL) + "' '" + std::string(dir / "tool") + "' && cp '" +
                           FAKE_DRIVER + "' '" + std::string(dir / "driver.so") + "' && chmod 0755 '" +
                           std::string(dir / "tool") + "' '" + std::string(dir / "driver.so") + "'")
                              .c_str()),
              0);
    // setpriv drops user, group and supplementary groups before it starts the tool. The shell
    // opens the error file first, still as root.
    const std::string asNobodyCommand = "exec setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                                std::string(dir / "tool") + "' --plugin '" + std::string(dir / "driver.so") +
                                "' --paper custom:4x4 --mode gray -q -o '" + std::string(dir / "readonly.prn") +
                                "' '" + png + "' 2>'" + errPath + "'";
    const int asNobody = std::system(asNobodyCommand.c_str());
    ASSERT_TRUE(WIFEXITED(asNobody));
    EXPECT_EQ(WEXITSTATUS(asNobody), 1);
    // Put where RunTool would leave it, so both branches share the checks below.
    run.err = ReadFile(errPath);
  } else {
    run = RunTool(asUser);
    EXPECT_EQ(run.exitCode, 1);
  }
  EXPECT_NE(run.err.find("readonly.prn: cannot write output file: Permission denied"), std::string::npos)
      << run.err;
  // The old content must still be there, not a truncated file.
  EXPECT_EQ(ReadFile(dir / "readonly.prn"), "old");
  for (const std::string& name : dir.List()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}


TEST(PrintCommandLine, ErrorLinesAreOneLineOfASensibleLength) {
  ScratchDir dir;
  const std::string png = GrayPng(dir, "in.png");
  std::string deep = dir.path();
  // Eight parts of 200 characters make a path of over 1600. Each part stays below the usual limit
  // of 255 for a name and the whole below 4096, so the file is missing rather than its name too
  // long.
  for (int i = 0; i < 8; ++i) deep += "/" + std::string(200, 'a' + i);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case kCases[] = {
      {"a very long missing name", {deep + "/in.png"}},
      {"a name with line breaks", {dir / "two\nlines\rand\x1b[31m.png"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunResult run = RunTool(Job(c.args));
    EXPECT_EQ(run.exitCode, 1);
    // The line breaks in the second name must not reach the output as such, or one error would
    // look like several.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // Far shorter than the first path, so the name has to be cut for the message.
    EXPECT_LE(run.err.size(), 420u);
    // A raw escape character would let a file name control the terminal that shows the error.
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
  }
}

}  // namespace

// pagecolor-inspect as a user runs it: bad input of every kind gives one
// clear line and status 1, usage errors one line and a hint with status 2;
// the command line follows getopt_long; files of several jobs are listed
// job by job; the JSON reads back with Python's json; the PNG and ink files
// hold the pages, upright or as sent; hostile jobs stay within their
// limits and leave no partial file, nor does a stopping signal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "job_writer.h"
#include "plugin_job.h"
#include "tool_runner.h"

namespace pagecolor_tool_test {
namespace {

// Runs the built pagecolor-inspect as a child process and checks its exit status, its output
// streams and the files it leaves. Jobs come from SampleJob, BlankJob or a JobWriter and are
// written to a FreshDir folder. RunTool starts the tool directly, Shell goes through sh where a
// pipe, limit or redirect is needed, and RunAndStop forks by itself because it needs the process
// id to send a signal. Results are read back by other readers: Python's json, libpng and ReadPnm.
// Many checks walk a table of cases, with SCOPED_TRACE naming the one that failed.
const std::string kInspect = PAGECOLOR_INSPECT;

// A duplex CMYK job at level 2 with two pages of 45 x 150, compressed.
std::string SampleJob(std::vector<InkPage>* pages = nullptr) {
  // Several tests count on these numbers: two pages of three bands each, the name "Round trip",
  // and a raw raster of 2 x 45 x 150 x 4 = 54000 bytes. A change here has to be carried into their
  // expected text.
  JobSettings settings = BaseSettings(5, 45, 150);
  settings.printerLevel = 2;
  settings.duplexMode = 2;
  std::vector<InkPage> sources = {MakeTestPage(5, 45, 150, 1), MakeTestPage(5, 45, 150, 2)};
  if (pages) *pages = sources;
  return PrintThroughPlugin(settings, sources);
}

// Each case writes one damaged file, or none, and expects empty standard output and a message that
// names the path and, for damage, the byte offset.
TEST(InspectCli, BadInputGivesOneLineAndStatus1) {
  const std::string dir = FreshDir("bad-input");
  const std::string job = SampleJob();
  ASSERT_FALSE(job.empty());
  std::string corrupted = job;
  // Changes the byte three places before the first "dcrI"; the job has to contain that text, or
  // find gives npos and the index means nothing.
  corrupted[corrupted.find("dcrI") - 3] = 'x';
  struct Case {
    const char* name;
    std::string content;  // written to the file unless missing
    bool missing;
    const char* pattern;  // what follows "pagecolor-inspect: PATH: "
  };
  // The patterns are regular expressions, so four backslashes in the source stand for one in the
  // message: the tool is expected to show a line feed as \n and a carriage return as \x0d, which
  // keeps the quoted bytes on one line.
  const Case kCases[] = {
      {"empty", "", false, "offset 0: expected EJL job header \".*\", found end of file"},
      {"text", "Dear printer,\nplease print.\n", false,
       "offset 0: expected EJL job header \".*\", found \"Dear printer,\\\\n.*"},
      {"truncated", job.substr(0, job.size() / 2), false, "offset [0-9]+: expected .*"},
      {"trailer cut", job.substr(0, job.size() - 1), false,
       "offset [0-9]+: expected EJL trailer .*"},
      {"corrupted", corrupted, false, "offset [0-9]+: expected .*, found .*"},
      {"bytes after the job", job + "\r\n", false,
       "offset [0-9]+: expected end of file or the EJL header of another job, found "
       "\"\\\\x0d\\\\n\""},
      {"second job cut", job + job.substr(0, 100), false, "offset [0-9]+: expected .*"},
      {"missing", "", true, "cannot open: No such file or directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".prn";
    if (!c.missing) WriteFileBytes(path, c.content);
    const ToolResult r = RunTool({kInspect, path});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    // regex_match has to cover all of standard error and a dot does not match a line feed, so a
    // second line would fail the match.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("pagecolor-inspect: " + path + ": " +
                                                   c.pattern + "\n")))
        << r.err;
  }
  // A folder is no job either; the message is expected to say "cannot read", not the "cannot open"
  // of a missing file.
  const ToolResult r = RunTool({kInspect, dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;

  // Control characters of a name reach neither the terminal nor a second
  // line, in errors and in the listing; the JSON keeps the name exactly.
  struct Named {
    const char* name;
    std::string content;
    const char* err;  // after "pagecolor-inspect: DIR/"
    const char* out;  // start of standard output
  };
  const Named kNames[] = {
      {"new\nline.prn", "", "new?line.prn: offset 0: expected EJL job header", ""},
      {"esc\x1b[2J.prn", "text", "esc?[2J.prn: offset 0: expected EJL job header", ""},
      {"tab\tbell\a.prn", job, "", "tab?bell?.prn: @0 "},
  };
  for (const Named& c : kNames) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    WriteFileBytes(path, c.content);
    const ToolResult listed = RunTool({kInspect, "-s", path});
    // An empty err marks the name whose job is good: status 0 and no line on standard error.
    EXPECT_EQ(listed.status, c.err[0] == '\0' ? 0 : 1) << listed.err;
    const std::string err = c.err[0] == '\0' ? "" : "pagecolor-inspect: " + dir + "/" + c.err;
    EXPECT_EQ(listed.err.substr(0, err.size()), err);
    EXPECT_EQ(std::count(listed.err.begin(), listed.err.end(), '\n'), err.empty() ? 0 : 1) << listed.err;
    // With an empty c.out the whole output has to be empty, since any text would make the
    // substring differ from "".
    EXPECT_EQ(listed.out.substr(0, dir.size() + 1 + std::strlen(c.out)), c.out[0] ? dir + "/" + c.out : "");
  }
  // ESC and BEL, which here would set a terminal's title, each become one question mark. The file
  // does not exist, so the message is known in full.
  const ToolResult missing = RunTool({kInspect, dir + "/gone\x1b]0;title\a"});
  EXPECT_EQ(missing.err, "pagecolor-inspect: " + dir + "/gone?]0;title?: cannot open: No such file or directory\n");
  // The usage error concerns the option's value, so that text needs the same masking. The check is
  // for the absence of ESC, not for the wording.
  const ToolResult usage = RunTool({kInspect, "--max-input=\x1b[5m", dir + "/empty.prn"});
  EXPECT_EQ(usage.err.find('\x1b'), std::string::npos) << usage.err;
}

// Runs a shell line (for pipes, limits and standard input).
ToolResult Shell(const std::string& line) { return RunTool({"/bin/sh", "-c", line}); }

// For sh. The text must not hold a single quote, which would end the quoting early.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Standard error is compared in full, message plus hint, so a change of wording in the tool has to
// be made here too.
TEST(InspectCli, UsageErrorsGiveOneLineAndAHint) {
  const std::string dir = FreshDir("usage");
  const std::string job = dir + "/job.prn";
  WriteFileBytes(job, SampleJob());
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Long options may be cut short while a single option fits: --max-w is --max-width and its
  // message uses the full name, but --max fits three and is refused. In a bundle such as -sp the
  // last letter may take a value, and the x of -sx is reported by itself.
  const Case kCases[] = {
      {{}, "no JOB given"},
      {{"--bogus", job}, "unknown option --bogus"},
      {{"-x", job}, "unknown option -x"},
      {{"-sx", job}, "unknown option -x"},
      {{job, job}, "only one JOB may be given"},
      {{"--planes", job}, "--planes needs --png DIR"},
      {{job, "--png"}, "option --png needs a value"},
      {{job, "-sp"}, "option -p needs a value"},
      {{"--png=", job}, "--png needs a folder name"},
      {{"-r", "", job}, "--raw needs a folder name"},
      {{job, "--max-w"}, "option --max-width needs a value"},
      {{job, "--bogus"}, "unknown option --bogus"},
      {{"--help=me"}, "option --help takes no value"},
      {{"--sum=yes", job}, "option --summary takes no value"},
      {{"--max=5", job}, "option --max is ambiguous (--max-width, --max-height, --max-input)"},
      {{"--=5", job}, "unknown option --=5"},
      {{"--max-width=0", job}, "--max-width needs a number of pixels from 1 to 1000000, not '0'"},
      {{"--max-height", "2000000", job},
       "--max-height needs a number of pixels from 1 to 1000000, not '2000000'"},
      {{"--max-input=lots", job}, "--max-input needs a byte count such as 64M, not 'lots'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> argv = {kInspect};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ToolResult r = RunTool(argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("pagecolor-inspect: ") + c.message +
                         "\nTry 'pagecolor-inspect --help' for more information.\n");
    EXPECT_TRUE(r.out.empty());
  }
  // --help and --version need no JOB. rfind with position 0 tests that the text starts with the
  // usage line.
  const ToolResult help = RunTool({kInspect, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: pagecolor-inspect", 0), 0u) << help.out;
  const ToolResult version = RunTool({kInspect, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("pagecolor-inspect ") + PAGECOLOR_VERSION + "\n");

  // Text that cannot be written, asked for or the listing, is an error.
  struct Unwritten {
    const char* args;
    const char* redirect;
    const char* reason;
  };
  // /dev/full fails each write with ENOSPC, and >&- starts the tool with descriptor 1 closed, so
  // writing gives EBADF. These are failures of the run, status 1, not usage errors.
  const Unwritten kUnwritten[] = {
      {"--help", ">/dev/full", "cannot write: No space left on device"},
      {"--version", ">&-", "cannot write: Bad file descriptor"},
      {"-s", ">/dev/full", "cannot write the listing: No space left on device"},
      {"--json", ">&-", "cannot write the listing: Bad file descriptor"},
  };
  for (const Unwritten& c : kUnwritten) {
    SCOPED_TRACE(std::string(c.args) + " " + c.redirect);
    const ToolResult r = Shell(Quote(kInspect) + " " + c.args + " " + Quote(job) + " " + c.redirect);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("pagecolor-inspect: standard output: ") + c.reason + "\n");
  }
}

// The same job named in every way getopt_long allows gives the same listing.
TEST(InspectCli, CommandLineFollowsGetoptConventions) {
  const std::string dir = FreshDir("getopt");
  const std::string job = dir + "/job.prn";
  WriteFileBytes(job, SampleJob());
  // A job whose own name looks like an option; by that bare name it can be reached only after --.
  WriteFileBytes(dir + "/-s", SampleJob());
  // The long options set the reference: the short, bundled, moved and abbreviated forms have to
  // give the same bytes once the name is replaced.
  const ToolResult reference = RunTool({kInspect, "--summary", "--json", job});
  ASSERT_EQ(reference.status, 0) << reference.err;
  struct Case {
    const char* name;
    std::string line;  // a shell command
  };
  // sed puts X for the name where the job is not given by its path. Those lines end with sed's
  // status, so there a failing tool shows in the comparison of the output, not in the status.
  const Case kCases[] = {
      {"bundled", Quote(kInspect) + " -sj " + Quote(job)},
      {"separate", Quote(kInspect) + " -s -j " + Quote(job)},
      {"after the job", Quote(kInspect) + " " + Quote(job) + " -j --summary"},
      {"abbreviated", Quote(kInspect) + " --sum --js " + Quote(job)},
      {"standard input", "cat " + Quote(job) + " | " + Quote(kInspect) + " -sj - | sed s/standard\\ input/" + "X/"},
      {"-- then a name like an option",
       "cd " + Quote(dir) + " && " + Quote(kInspect) + " -sj -- -s | sed s/-s/X/"},
  };
  std::string expected = reference.out;
  // Each turn replaces one occurrence of the path by X, which lets listings made under different
  // names be compared. The loop ends because X does not contain the path.
  for (size_t at; (at = expected.find(job)) != std::string::npos;) expected.replace(at, job.size(), "X");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ToolResult r = Shell(c.line);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = r.out;
    for (size_t at; (at = out.find(job)) != std::string::npos;) out.replace(at, job.size(), "X");
    EXPECT_EQ(out, expected);
  }
  // --png=DIR and -pDIR name the same folder.
  for (const std::string& form : {"--png=" + dir + "/a", "-p" + dir + "/b"}) {
    ASSERT_EQ(RunTool({kInspect, "-s", form, job}).status, 0) << form;
  }
  // The sample has two pages, so page-002.png shows that its last page reached the folder.
  EXPECT_TRUE(std::filesystem::exists(dir + "/a/page-002.png"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/b/page-002.png"));
}

// What Python's json makes of a file, as printed by `expression` over d.
std::string PythonJson(const std::string& path, const std::string& expression) {
  // Decoding is strict, so a byte that is not UTF-8 makes Python exit with an error and the status
  // check fail. Values separated by commas in the expression come out separated by blanks, with a
  // line feed at the end.
  const ToolResult r = RunTool(
      {"/usr/bin/python3", "-c",
       "import json,sys\n"
       "d=json.load(open(sys.argv[1],encoding='utf-8',errors='strict'))\n"
       "print(" + expression + ")",
       path});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(InspectCli, ListsEveryJobOfAFile) {
  const std::string dir = FreshDir("several");
  const std::string first = SampleJob();
  JobShape shape;
  shape.name = "Banner";
  JobWriter banner(shape);
  banner.AddPage(MakePage(shape, 20, 30, 1));
  const std::string second = banner.Finish();
  const std::string path = dir + "/two.prn";
  // The jobs follow each other without a separator, so each offset is the sum of the sizes before
  // it: 0, n1 and n1 + n2.
  WriteFileBytes(path, first + second + first);

  const ToolResult text = RunTool({kInspect, "--summary", path});
  ASSERT_EQ(text.status, 0) << text.err;
  const std::string n1 = std::to_string(first.size());
  const std::string n2 = std::to_string(second.size());
  const std::string at3 = std::to_string(first.size() + second.size());
  EXPECT_NE(text.out.find(path + ": job 1 of 3 @0 \"Round trip\": 2 pages, 6 bands, " + n1 + " bytes"),
            std::string::npos) << text.out;
  EXPECT_NE(text.out.find(path + ": job 2 of 3 @" + n1 + " \"Banner\": 1 page, 1 band, " + n2 + " bytes"),
            std::string::npos) << text.out;
  EXPECT_NE(text.out.find(path + ": job 3 of 3 @" + at3 + " \"Round trip\""), std::string::npos);

  const std::string json = dir + "/two.json";
  const ToolResult r = RunTool({kInspect, "--json", path});
  ASSERT_EQ(r.status, 0) << r.err;
  WriteFileBytes(json, r.out);
  // The top level of the JSON is a list with one entry per job, also for a file of one job, which
  // is why other tests read d[0].
  EXPECT_EQ(PythonJson(json, "[(j['jobName'], j['offset'], j['bytes'], j['totals']['pages']) for j in d]"),
            "[('Round trip', 0, " + n1 + ", 2), ('Banner', " + n1 + ", " + n2 + ", 1), ('Round trip', " +
                at3 + ", " + n1 + ", 2)]\n");
  // Pictures are numbered through the file.
  ASSERT_EQ(RunTool({kInspect, "--png", dir + "/png", path}).status, 0);
  // 2 + 1 + 2 pages give five pictures: the numbers go on across jobs, and a sixth must not
  // appear.
  EXPECT_TRUE(std::filesystem::exists(dir + "/png/page-005.png"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/png/page-006.png"));
}

TEST(InspectCli, JsonKeepsTextAndBytes) {
  struct Case {
    const char* name;
    std::string jobName;
    const char* shown;  // Python's ascii() of jobName; null: only that U+FFFD stands in it
    const char* hex;    // jobNameHex, None when absent
  };
  // Valid UTF-8 needs no hex copy. The other names lose bytes to U+FFFD, so jobNameHex carries
  // them: c0 af is a too long form of the slash, ed a0 80 stands for a surrogate and e2 82 lacks
  // its third byte. For these three the number of U+FFFD is left open.
  const Case kCases[] = {
      {"UTF-8 passes through", "R\xc3\xa9sum\xc3\xa9", "'R\\xe9sum\\xe9'", "None"},
      {"ASCII with a backslash", "back\\slash", "'back\\\\slash'", "None"},
      {"Latin-1 byte", "caf\xe9", "'caf\\ufffd'", "636166e9"},
      {"overlong slash", "a\xc0\xaf", nullptr, "61c0af"},
      {"surrogate", "x\xed\xa0\x80", nullptr, "78eda080"},
      {"cut sequence", "\xe2\x82", nullptr, "e282"},
  };
  const std::string dir = FreshDir("json-text");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    JobShape shape;
    shape.name = c.jobName;
    JobWriter writer(shape);
    writer.AddPage(MakePage(shape, 8, 10, 1));
    const std::string job = dir + "/job.prn";
    WriteFileBytes(job, writer.Finish());
    const ToolResult r = RunTool({kInspect, "--json", job});
    ASSERT_EQ(r.status, 0) << r.err;
    WriteFileBytes(dir + "/job.json", r.out);
    const std::string got = PythonJson(
        dir + "/job.json", "ascii(d[0]['jobName']), d[0].get('jobNameHex'), "
                           "'\\ufffd' in d[0]['jobName']");
    if (c.shown) {
      // A replacement character has to appear exactly when the hex copy does: the Latin-1 case
      // prints its name, then 636166e9 and True, the valid names None and False.
      EXPECT_EQ(got, std::string(c.shown) + " " + c.hex + (std::string(c.hex) == "None" ? " False" : " True") + "\n");
    } else {
      EXPECT_NE(got.find(std::string(" ") + c.hex + " True\n"), std::string::npos) << got;
    }
  }
  // Command text is the bytes as sent, in the EJL options and the setup alike.
  const ToolResult r = RunTool({kInspect, "--json", dir + "/job.prn"});
  WriteFileBytes(dir + "/job.json", r.out);
  // Control bytes of a command come back as code points of the same number, which ascii() prints
  // in the form \x1d. Index -3 is the third command from the end of the setup.
  EXPECT_EQ(PythonJson(dir + "/job.json",
                       "ascii(d[0]['ejlOptions'][0]['text']), "
                       "ascii(d[0]['setup']['commands'][0]['text']), "
                       "ascii(d[0]['setup']['commands'][-3]['text'])"),
            "'RS=FN' '\\x1d12pmE' '\\x1d2;30bct{I\\x01\\x04'\n");
}

TEST(InspectCli, SummaryAndBandListing) {
  const std::string dir = FreshDir("summary");
  const std::string path = dir + "/job.prn";
  const std::string job = SampleJob();
  WriteFileBytes(path, job);
  struct Case {
    std::vector<std::string> options;
    bool setup;        // EJL options and page setup listed
    size_t bandLines;  // "  band " lines
  };
  // Setup and bands switch separately: --summary drops the setup, --bands adds a line per band,
  // and -s with -b does both. Two pages of three bands give the 6.
  const Case kCases[] = {
      {{}, true, 0}, {{"--bands"}, true, 6}, {{"--summary"}, false, 0}, {{"-s", "-b"}, false, 6}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options.size() ? c.options[0] : "default");
    std::vector<std::string> argv = {kInspect};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(path);
    const ToolResult r = RunTool(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    // The headline is checked up to "ratio "; the figure after it is left open, as it depends on
    // how well the pages compress.
    EXPECT_EQ(r.out.rfind(path + ": @0 \"Round trip\": 2 pages, 6 bands, " +
                              std::to_string(job.size()) + " bytes, raw raster " +
                              std::to_string(2 * 45 * 150 * 4) + " bytes, ratio ", 0),
              0u) << r.out;
    EXPECT_NE(r.out.find("Page 2 @"), std::string::npos);
    EXPECT_NE(r.out.find("45 x 150 pixels, 3 bands"), std::string::npos);
    // Comparing two truth values checks both ways: the text has to be there with the setup and
    // gone without it.
    EXPECT_EQ(r.out.find("duplex, long-edge binding") != std::string::npos, c.setup);
    EXPECT_EQ(r.out.find("four planes (CMYK), eight bits each") != std::string::npos, c.setup);
    size_t bands = 0;
    // The line feed in the search text makes this count lines that start with "  band "; ++at
    // steps past the match just found.
    for (size_t at = 0; (at = r.out.find("\n  band ", at)) != std::string::npos; ++at) ++bands;
    EXPECT_EQ(bands, c.bandLines);
  }
  for (const bool withBands : {false, true}) {
    const ToolResult r = withBands ? RunTool({kInspect, "--json", "--bands", path})
                                   : RunTool({kInspect, "--json", path});
    ASSERT_EQ(r.status, 0) << r.err;
    WriteFileBytes(dir + "/job.json", r.out);
    // bandCount is given in both runs, while the bands list appears on request. wireBytes has to
    // equal the size of the file, which holds this one job.
    EXPECT_EQ(PythonJson(dir + "/job.json",
                         "[p['bandCount'] for p in d[0]['pages']], d[0]['totals']['wireBytes'], "
                         "[len(p['bands']) for p in d[0]['pages'] if 'bands' in p]"),
              "[3, 3] " + std::to_string(job.size()) + (withBands ? " [3, 3]\n" : " []\n"));
  }
}
// RGB or gray samples of a PNG, by libpng's simplified reader.
std::vector<uint8_t> ReadPng(const std::string& path, int channels, int* width, int* height) {
  // A failed read adds a test failure, returns an empty vector and leaves width and height
  // untouched.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << path << ": " << image.message;
    return {};
  }
  // libpng converts what the file holds to this format, so the caller chooses the channels.
  // PNG_IMAGE_SIZE depends on it and has to come after.
  image.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // Row stride 0 means rows without padding, so with c channels pixel (x, y) starts at (y * width
  // + x) * c.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << path << ": " << image.message;
    return {};
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return pixels;
}

TEST(InspectCli, WritesPagesAsPngAndInkValues) {
  struct Case {
    const char* name;
    int colorMode;
  };
  const Case kCases[] = {{"CMYK 8-bit", 5}, {"CMYK one-bit", 3}, {"gray", 2}, {"mono", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = FreshDir(std::string("files-") + std::to_string(c.colorMode));
    const int w = 45;
    const int h = 70;
    const bool oneBit = PAGECOLOR_ONE_BIT(c.colorMode);
    const int planes = PAGECOLOR_PLANES(c.colorMode);
    const InkPage page = MakeTestPage(c.colorMode, w, h, 9);
    // The same page goes in twice: the ink values are read from page 2 and the pictures from page
    // 1, so one source page checks both.
    WriteFileBytes(dir + "/job.prn",
                   PrintThroughPlugin(BaseSettings(c.colorMode, w, h), {page, page}));
    const ToolResult r = RunTool({kInspect, "--as-sent", "--png", dir + "/png", "--planes",
                                  "--raw", dir + "/raw", dir + "/job.prn"});
    ASSERT_EQ(r.status, 0) << r.err;

    Pnm ink;
    std::string error;
    ASSERT_TRUE(ReadPnm(dir + "/raw/page-002" + (planes == 4 ? ".pam" : ".pgm"), &ink, &error))
        << error;
    ASSERT_EQ(ink.width, w);
    ASSERT_EQ(ink.height, h);
    ASSERT_EQ(ink.depth, planes);
    // One-bit ink is stored as 0 or 1, not stretched to 255. The loop below therefore compares the
    // raw value with the ink file and v * 255 with the pictures.
    EXPECT_EQ(ink.maxval, oneBit ? 1 : 255);
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rgb =
        ReadPng(dir + "/png/page-001.png", planes == 4 ? 3 : 1, &width, &height);
    const std::vector<uint8_t> firstPlane = ReadPng(
        dir + "/png/page-001-" + (planes == 4 ? "c" : "k") + ".png", 1, &width, &height);
    ASSERT_EQ(width, w);
    ASSERT_EQ(height, h);
    // Counted rather than checked one by one, so a wrong page gives one failure instead of
    // thousands.
    int mismatches = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int value[4] = {};
        for (int p = 0; p < planes; ++p) {
          const int v = InkAt(page, p, x, y, oneBit);
          mismatches += ink.at(x, y, p) != v;
          value[p] = oneBit ? v * 255 : v;
        }
        const size_t at = static_cast<size_t>(y) * w + x;
        // Pictures show ink as darkness: no ink is 255, full ink 0. value[0] is cyan with four
        // planes and black with one, matching the -c and -k files.
        mismatches += firstPlane[at] != 255 - value[0];
        if (planes == 1) {
          mismatches += rgb[at] != 255 - value[0];
        } else {
          for (int k = 0; k < 3; ++k) {
            // Black is added to each colour before inverting: ink 50 with black 30 gives 255 - 80
            // = 175, while 200 with 100 is capped at 255 and gives 0.
            mismatches += rgb[3 * at + k] != 255 - std::min(255, value[k] + value[3]);
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// Paper the printer takes long edge first (A4) is shown turned back a
// quarter turn, upright; other paper, and --as-sent, as sent.
TEST(InspectCli, PagesLieAsOnTheSheet) {
  struct Case {
    const char* name;
    int paperCode;
    bool asSent;
    bool turnedBack;
  };
  const Case kCases[] = {
      {"A4", 14, false, true},          {"A4 as sent", 14, true, false},
      {"A3", 13, false, false},         {"code without a name", 16, false, false},
      {"custom size", 0, false, false},
  };
  // Unequal sides make a quarter turn show in the size of the picture, and 21 is no multiple of 8,
  // so one-bit rows end inside a byte.
  const int w = 21;
  const int h = 50;
  for (const int planes : {1, 4}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << planes << " planes");
      const std::string dir = FreshDir("sheet");
      JobShape shape;
      shape.planes = planes;
      // One-bit samples go with four planes and deeper ones with a single plane, so the two rounds
      // cover the turning of both kinds.
      shape.oneBit = planes == 4;
      shape.paperCode = c.paperCode;
      JobWriter writer(shape, w + 240, h + 240);
      const InkPage page = MakePage(shape, w, h, 3);
      writer.AddPage(page);
      WriteFileBytes(dir + "/job.prn", writer.Finish());
      std::vector<std::string> argv = {kInspect, "--raw", dir, "--png", dir, dir + "/job.prn"};
      if (c.asSent) argv.push_back("--as-sent");
      const ToolResult r = RunTool(argv);
      ASSERT_EQ(r.status, 0) << r.err;
      Pnm ink;
      std::string error;
      ASSERT_TRUE(ReadPnm(dir + (planes == 4 ? "/page-001.pam" : "/page-001.pgm"), &ink, &error))
          << error;
      int pngWidth = 0;
      int pngHeight = 0;
      ReadPng(dir + "/page-001.png", planes == 4 ? 3 : 1, &pngWidth, &pngHeight);
      ASSERT_EQ(ink.width, c.turnedBack ? h : w);
      ASSERT_EQ(ink.height, c.turnedBack ? w : h);
      EXPECT_EQ(pngWidth, ink.width);
      EXPECT_EQ(pngHeight, ink.height);
      int mismatches = 0;
      for (int y = 0; y < ink.height; ++y) {
        for (int x = 0; x < ink.width; ++x) {
          // Turned back: pixel (x, y) is sent line x, pixel w - 1 - y.
          const int sx = c.turnedBack ? w - 1 - y : x;
          const int sy = c.turnedBack ? x : y;
          for (int p = 0; p < planes; ++p) {
            mismatches += ink.at(x, y, p) != InkAt(page, p, sx, sy, shape.oneBit);
          }
        }
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
}

// A page of blank compressed lines (one byte each) of a given width: tiny on
// the wire, any size decoded.
std::string BlankJob(int planes, int widthPixels, int bandsPerPage, int pages = 1) {
  // The compressed lines cost one byte per line and plane whatever the width, so the width can
  // grow without making the job larger.
  JobShape shape;
  shape.planes = planes;
  JobWriter writer(shape);
  for (int page = 0; page < pages; ++page) {
    for (int k = 0; k < bandsPerPage; ++k) {
      // The first band of a page has 44 lines and the following ones 64, so three bands make 172.
      const int lines = k == 0 ? 44 : 64;
      const std::string stream(static_cast<size_t>(lines), '\x7e');  // each line: copy the one above
      writer.AddBand(k, lines, widthPixels, 30,
                     planes == 1 ? stream
                                 : FourPlaneBlock({stream, stream, stream, stream}, widthPixels,
                                                  lines));
    }
    writer.AddFormFeed();
  }
  return writer.Finish();
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  // The error code keeps a missing folder from throwing: it gives an empty list, the same as an
  // empty folder.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each name is followed by a blank, the last one too, which is why the expected lists end in a
// blank and an empty list gives "".
std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += n + " ";
  return out;
}

// Jobs under 1 MB that stand for hundreds of gigabytes of raster list band by
// band in bounded memory (a child limited to 64 MB of address space).
TEST(InspectCli, HostileJobsListWithinBoundedMemory) {
  const std::string dir = FreshDir("hostile-list");
  struct Case {
    const char* name;
    int planes;
    int widthPixels;
    int bands;
    int pages;
  };
  // At one byte a line, 8000 bands are 44 + 7999 x 64 = 511980 lines and about as many bytes of
  // job, yet each line stands for 2^20 pixels.
  const Case kCases[] = {
      {"gray, widest band", 1, 1 << 20, 8000, 1},
      {"CMYK, widest band", 4, 1 << 20, 2500, 1},
      {"many pages", 1, 1 << 20, 20, 400},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string job = BlankJob(c.planes, c.widthPixels, c.bands, c.pages);
    ASSERT_LT(job.size(), size_t{1} << 20);
    WriteFileBytes(dir + "/job.prn", job);
    for (const char* format : {"", "--json"}) {
#if defined(__SANITIZE_ADDRESS__)
      const std::string limits = "ulimit -t 60; ";  // ASan reserves terabytes of address space
#else
      // ulimit -v counts KB, so 65536 is 64 MB; a single band of 64 lines with 2^20 one-byte
      // pixels would fill all of it. -t ends a run that uses 60 seconds of processor time.
      const std::string limits = "ulimit -v 65536; ulimit -t 60; ";
#endif
      const ToolResult r = Shell(limits + Quote(kInspect) + " -s " + format + " " +
                                 Quote(dir + "/job.prn") + " > " + Quote(dir + "/out"));
      ASSERT_EQ(r.status, 0) << format << ": " << r.err;
      const std::string out = ReadFileBytes(dir + "/out");
      // The band total has to appear, such as 8000 for 20 bands on each of 400 pages, which shows
      // that the whole job was counted.
      EXPECT_NE(out.find(std::to_string(c.bands * c.pages)), std::string::npos) << out.substr(0, 300);
    }
  }
}

TEST(InspectCli, PicturesStayWithinTheirLimits) {
  struct Case {
    const char* name;
    std::string job;
    std::vector<std::string> options;
    const char* error;  // in the message; null: succeeds
    const char* files;  // left in the folder
  };
  JobShape gray;
  JobWriter twoPages(gray);
  twoPages.AddPage(MakePage(gray, 30, 20, 1));
  const std::string tall = BlankJob(1, 100, 240);  // 44 + 239 x 64 = 15340 lines
  // Limits are tried from both sides: 10000 pixels pass and 10001 fail; 15340 lines fail at the
  // default of 15000 and pass with --max-height=16000.
  const Case kCases[] = {
      {"band wider than the default", BlankJob(1, 10001, 2), {},
       "expected a band width from 1 to 10000 pixels for pictures (see --max-width and "
       "--max-height), found \"10001\"",
       ""},
      {"band at the default", BlankJob(1, 10000, 2), {}, nullptr, "page-001.pgm page-001.png "},
      {"page taller than the default", tall, {}, "expected a page of at most 15000 lines", ""},
      {"taller page allowed", tall, {"--max-height=16000"}, nullptr,
       "page-001.pgm page-001.png "},
      {"band one pixel over a set limit", BlankJob(1, 500, 2, 2), {"--max-width=499"},
       "from 1 to 499 pixels", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = FreshDir("hostile-pictures");
    WriteFileBytes(dir + "/job.prn", c.job);
    std::vector<std::string> argv = {kInspect, "-s", "--png", dir + "/out", "--raw", dir + "/out"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(dir + "/job.prn");
    const ToolResult r = RunTool(argv);
    if (c.error) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
    }
    // After an error the list has to be empty. Whether the folder itself remains is not seen here,
    // as FilesIn gives the same for a missing one.
    EXPECT_EQ(Joined(FilesIn(dir + "/out")), c.files);
  }
}

// A write that fails (here: the file size limit, as a full disk would) leaves
// the files already finished and nothing of the one being written.
TEST(InspectCli, FailedWritesLeaveNoPartialFile) {
  const std::string dir = FreshDir("partial");
  JobShape shape;
  JobWriter writer(shape);
  writer.AddPage(MakePage(shape, 20, 20, 1));
  writer.AddPage(MakePage(shape, 20, 20, 2));
  // 20 x 1800 pixels at a byte each are 36000 bytes, over the limit of 40 x 512 = 20480 set below,
  // while the 400 pixels of each earlier page fit.
  writer.AddPage(MakePage(shape, 20, 1800, 3));  // 36 KB of noise
  WriteFileBytes(dir + "/job.prn", writer.Finish());
  for (const char* kind : {"--png", "--raw"}) {
    SCOPED_TRACE(kind);
    // kind[2] is the p of --png or the r of --raw; it picks the folder here and the expected names
    // below.
    const std::string out = dir + "/" + (kind[2] == 'p' ? "png" : "raw");
    // 40 blocks of 512 bytes: the tool itself must take EFBIG, not die of SIGXFSZ.
    const ToolResult r = Shell("ulimit -f 40; " + Quote(kInspect) + " " + kind + " " +
                               Quote(out) + " " + Quote(dir + "/job.prn"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("page-003"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(Joined(FilesIn(out)), kind[2] == 'p' ? "page-001.png page-002.png "
                                                   : "page-001.pgm page-002.pgm ");
  }
  // A new file is readable as usual; a replaced one keeps nothing of the
  // old one but its mode, as cp keeps it.
  const std::string again = dir + "/again";
  ASSERT_EQ(RunTool({kInspect, "--raw", again, dir + "/job.prn"}).status, 0);
  struct stat st {};
  ASSERT_EQ(stat((again + "/page-001.pgm").c_str(), &st), 0);
  // All three read bits are expected, which supposes a umask that clears none of them.
  EXPECT_EQ(st.st_mode & 0444, 0444u);
  const std::string fresh = ReadFileBytes(again + "/page-001.pgm");
  // The next run has to replace this content in full and yet keep mode 0640, which a new file
  // would not get.
  WriteFileBytes(again + "/page-001.pgm", "old picture");
  ASSERT_EQ(chmod((again + "/page-001.pgm").c_str(), 0640), 0);
  ASSERT_EQ(RunTool({kInspect, "--raw", again, dir + "/job.prn"}).status, 0);
  ASSERT_EQ(stat((again + "/page-001.pgm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFileBytes(again + "/page-001.pgm"), fresh);
  // The full list also shows that no temporary file stays behind.
  EXPECT_EQ(Joined(FilesIn(again)), "page-001.pgm page-002.pgm page-003.pgm ");
}

// A run that fails before it finishes a picture leaves none of the folders
// it made, and every folder that was there before with all it holds.
TEST(InspectCli, FailedRunsRemoveTheFoldersTheyMade) {
  const std::string dir = FreshDir("made");
  WriteFileBytes(dir + "/job.prn", SampleJob());
  WriteFileBytes(dir + "/bad.prn", "Dear printer,\n");
  // A regular file, so the folder file/x below it cannot be made.
  WriteFileBytes(dir + "/file", "");
  struct Case {
    const char* name;
    std::string args;     // after the program, file names under dir
    const char* message;  // in the error line
    const char* left;     // what the run left of new, old/new and file/x
  };
  const Case kCases[] = {
      {"a bad job, nested folders", "--png new/a/b bad.prn", "expected EJL job header", ""},
      {"a bad job, a folder inside one of the user's", "--png old/new bad.prn",
       "expected EJL job header", ""},
      {"a bad job, the user's own folder", "--raw old bad.prn", "expected EJL job header", ""},
      {"the second folder cannot be made", "--png new --raw file/x job.prn",
       "file/x: cannot create directory: file is not a directory", ""},
      {"the first picture cannot be written", "--raw new/a job.prn", "File too large", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same state: no new, and an old folder with one file that has to
    // survive.
    std::filesystem::remove_all(dir + "/new");
    std::filesystem::remove_all(dir + "/old");
    std::filesystem::create_directory(dir + "/old");
    WriteFileBytes(dir + "/old/mine", "kept");
    // The limit is chosen by a word in the case name, so renaming that case changes what it tests.
    // One block of 512 bytes is far less than the 45 x 150 x 4 = 27000 ink values of the first
    // page.
    const std::string limit = std::strstr(c.name, "written") ? "ulimit -f 1; " : "";
    const ToolResult r = Shell("cd " + Quote(dir) + " && " + limit + Quote(kInspect) + " " + c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::string left;
    // file/x lies below a regular file; exists reports false for such a path instead of throwing.
    for (const char* name : {"new", "old/new", "file/x"})
      if (std::filesystem::exists(dir + "/" + name)) left += std::string(name) + " ";
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(ReadFileBytes(dir + "/old/mine"), "kept");
  }
}

// Every entry below dir, folders with a slash, sorted; jobs left out.
std::string TreeOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = std::filesystem::relative(entry.path(), dir).string();
    if (entry.path().extension() == ".prn") continue;
    // The slash tells a folder left behind, even an empty one, from a file.
    names.push_back(name + (entry.is_directory() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return Joined(names);
}

// What RunAndStop learned about the child. With caught false no signal was sent, and status tells
// how the run ended by itself, or is 0 if none was started.
struct Stopped {
  int status = 0;       // as waitpid gives it
  bool caught = false;  // the signal came while a picture was being written
};

// Runs the tool in cwd, where a core file would land, with core files
// allowed and the stopping signals at their defaults. Once a temporary file
// of the picture `writing` shows in cwd/watch, sends it `signal`; with no
// picture to wait for, standard output is a pipe with no reader instead.
Stopped RunAndStop(const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& watch, const char* writing, int signal) {
  int pipeEnds[2] = {-1, -1};
  if (!writing && pipe(pipeEnds) != 0) return {};
  // Closed before the fork, so neither process holds the reading end and the child's first write
  // to the pipe raises SIGPIPE.
  if (!writing) close(pipeEnds[0]);
  std::vector<std::string> strings = {kInspect};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into strings, which must not change until execv has used them. execv finds
  // the end of the list by the null pointer.
  for (std::string& arg : strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    struct rlimit core {};
    getrlimit(RLIMIT_CORE, &core);
    // With a soft limit of 0 the system would write no core file whatever the tool does, and the
    // check for one would prove nothing.
    core.rlim_cur = core.rlim_max;
    setrlimit(RLIMIT_CORE, &core);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and ignored signals survive exec, so the tool would inherit them from the
    // test runner; both are reset here.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) std::signal(s, SIG_DFL);
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(writing ? devNull : pipeEnds[1], 1);
    dup2(devNull, 2);
    // A relative program path would be looked up in cwd after this chdir, so kInspect has to be
    // absolute.
    if (chdir(cwd.c_str()) == 0) execv(argv[0], argv.data());
    // Reached when chdir or execv fails. _exit skips the exit handlers and stream buffers copied
    // from the test process.
    _exit(127);
  }
  if (!writing) close(pipeEnds[1]);
  Stopped result;
  if (pid < 0) return result;
  const std::string prefix = writing ? std::string(writing) + "." : "";
  // Polls for about 6000 x 5 ms = 30 s. If no temporary file shows by then, no signal is sent and
  // the last waitpid waits for the tool to end.
  for (int i = 0; writing && i < 6000 && !result.caught; ++i) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(cwd + "/" + watch, ec)) {
      const std::string name = entry.path().filename().string();
      // A temporary file has the picture's name, a dot and six more characters, 19 in all for
      // page-001.png. The finished picture lacks the second dot and does not match.
      result.caught = result.caught || (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 6);
    }
    if (result.caught) break;
    // The tool ended before it was caught. waitpid has reaped it here, so its process id must not
    // be signalled or waited for again.
    if (waitpid(pid, &result.status, WNOHANG) == pid) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (result.caught) kill(pid, signal);
  waitpid(pid, &result.status, 0);
  // Nothing has to be caught in this mode; the status alone shows whether SIGPIPE ended the tool.
  if (!writing) result.caught = true;
  return result;
}

// A stopping signal removes the picture being written and the folders the
// run made where they are empty, keeps the pictures finished and the user's
// own folders, and ends the tool by that signal (128 + N in a shell) with
// no core file.
TEST(InspectCli, StopSignalsLeaveOnlyFinishedPictures) {
  const std::string dir = FreshDir("signal");
  JobShape shape;
  JobWriter big(shape);
  big.AddPage(MakePage(shape, 3000, 3000, 1));  // noise: long enough to be caught writing
  WriteFileBytes(dir + "/big.prn", big.Finish());
  JobWriter two(shape);
  // Eight lines are written quickly, so the signal can fall in the second page while the first
  // stays as a finished picture.
  two.AddPage(MakePage(shape, 3000, 8, 2));
  two.AddPage(MakePage(shape, 3000, 3000, 3));
  WriteFileBytes(dir + "/two.prn", two.Finish());
  struct Case {
    const char* name;
    int signal;
    std::vector<std::string> args;
    const char* watch;    // the folder the picture is written to
    const char* writing;  // the picture the signal interrupts; none: a closed pipe
    const char* left;     // what stays below dir
  };
  // In the --planes case the plane's picture is listed before the page's because a hyphen sorts
  // before a dot. With the closed pipe both pages are expected to stay, as no picture is
  // interrupted.
  const Case kCases[] = {
      {"SIGINT, nested new folders", SIGINT, {"--png", "new/a/b", "big.prn"}, "new/a/b",
       "page-001.png", "old/ old/mine "},
      {"SIGTERM in the second picture", SIGTERM, {"--png", "new", "two.prn"}, "new",
       "page-002.png", "new/ new/page-001.png old/ old/mine "},
      {"SIGHUP, the user's own folder", SIGHUP, {"--raw", "old", "big.prn"}, "old", "page-001.pgm",
       "old/ old/mine "},
      {"SIGQUIT, no core file", SIGQUIT, {"--raw", "new", "-s", "two.prn"}, "new", "page-002.pgm",
       "new/ new/page-001.pgm old/ old/mine "},
      {"SIGQUIT, a folder inside the user's", SIGQUIT, {"--png", "old/new", "big.prn"}, "old/new",
       "page-001.png", "old/ old/mine "},
      {"SIGPIPE sent", SIGPIPE, {"--png", "new", "--planes", "two.prn"}, "new", "page-002.png",
       "new/ new/page-001-k.png new/page-001.png old/ old/mine "},
      {"the listing to a closed pipe", SIGPIPE, {"--png", "new", "two.prn"}, "new", nullptr,
       "new/ new/page-001.png new/page-002.png old/ old/mine "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // core is cleared too, so one left by an earlier case is not charged to this one.
    for (const char* name : {"new", "old", "core"}) std::filesystem::remove_all(dir + "/" + name);
    std::filesystem::create_directory(dir + "/old");
    WriteFileBytes(dir + "/old/mine", "kept");
    const Stopped r = RunAndStop(c.args, dir, c.watch, c.writing, c.signal);
    // Without a catch the checks below would judge a run that ended by itself, so the test stops
    // here and shows the status.
    ASSERT_TRUE(r.caught) << "finished before the signal, status " << r.status;
    // The tool has to die of the signal itself; a plain exit with 128 + N would not count as
    // signalled.
    EXPECT_TRUE(WIFSIGNALED(r.status)) << r.status;
    EXPECT_EQ(WTERMSIG(r.status), c.signal);
    EXPECT_FALSE(WCOREDUMP(r.status));
    // TreeOf leaves out just the .prn files, so a core file written to dir would show in this list
    // as well.
    EXPECT_EQ(TreeOf(dir), c.left);
    EXPECT_EQ(ReadFileBytes(dir + "/old/mine"), "kept");
  }
}

TEST(InspectCli, InputThatIsNotARegularFileIsCapped) {
  const std::string dir = FreshDir("cap");
  const std::string job = dir + "/job.prn";
  WriteFileBytes(job, SampleJob());
  struct Case {
    const char* name;
    std::string line;
    int status;
    const char* err;
  };
  const std::string inspect = Quote(kInspect);
  // Sizes count in powers of two: 64K is 65536 and 1M is 1048576. The cap holds for devices and
  // pipes, while the regular file is listed in spite of it; that case needs a sample job of more
  // than 1024 bytes.
  const Case kCases[] = {
      {"endless device", inspect + " --max-input=64K /dev/zero", 1,
       "pagecolor-inspect: /dev/zero: cannot read: more than 65536 bytes from something that is "
       "not a regular file (see --max-input)\n"},
      {"long pipe", "head -c 3000000 /dev/zero | " + inspect + " --max-input=1M -", 1,
       "pagecolor-inspect: standard input: cannot read: more than 1048576 bytes from something "
       "that is not a regular file (see --max-input)\n"},
      {"pipe under the cap", "cat " + Quote(job) + " | " + inspect + " -s --max-input=1M - >/dev/null",
       0, ""},
      {"regular file over the cap", inspect + " -s --max-input=1K " + Quote(job) + " >/dev/null", 0,
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ToolResult r = Shell(c.line);
    EXPECT_EQ(r.status, c.status);
    // Compared in full, so the successful cases must print nothing on standard error.
    EXPECT_EQ(r.err, c.err);
  }
}
}  // namespace
}  // namespace pagecolor_tool_test

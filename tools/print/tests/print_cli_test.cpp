// pagecolor-print as a whole, run as a process against a stand-in plug-in
// that writes back exactly what the tool handed it: settings reaching the
// plug-in, the raster dump matching the lines sent, multi-file jobs, output
// to a file or a pipe, PDF and PostScript through Ghostscript, and the
// error paths that must leave no output behind.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "raster_dump.h"
#include "test_images.h"

namespace {

using print_test::ReadFile;
using print_test::RunResult;
using print_test::RunTool;
using print_test::ScratchDir;
using print_test::WriteFile;

// What the stand-in plug-in wrote: the settings line and each page's lines.
struct Recording {
  std::map<std::string, std::string> settings;
  std::vector<std::string> pages;
  bool ended = false;
};

Recording Parse(const std::string& bytes, size_t pageBytes) {
  Recording r;
  size_t eol = bytes.find('\n');
  std::istringstream line(bytes.substr(0, eol));
  std::string word;
  line >> word;
  EXPECT_EQ(word, "job");
  while (line >> word) {
    size_t eq = word.find('=');
    // A word without an equals sign becomes a key with itself as value, since npos + 1 is 0.
    r.settings[word.substr(0, eq)] = word.substr(eq + 1);
  }
  size_t at = eol + 1;
  while (bytes.compare(at, 5, "page\n") == 0) {
    r.pages.push_back(bytes.substr(at + 5, pageBytes));
    at += 5 + pageBytes;
    EXPECT_EQ(bytes.compare(at, 8, "endpage\n"), 0);
    at += 8;
  }
  // Compares all that is left, so bytes after endjob make ended false too.
  r.ended = bytes.compare(at, std::string::npos, "endjob\n") == 0;
  return r;
}

std::vector<std::string> WithFake(std::vector<std::string> args) {
  args.insert(args.begin(), {"--plugin", FAKE_DRIVER, "-q"});
  return args;
}

// Each channel steps with x, y and c and wraps at 256: pixel (1, 1) is 140, 210, 24.
void WriteRgbPng(const std::string& path, int width, int height) {
  std::vector<uint8_t> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) pixels.push_back(static_cast<uint8_t>((x * 50 + y * 90 + c * 70) % 256));
  print_test::WritePng(path, width, height, PNG_COLOR_TYPE_RGB, 8, pixels);
}

// system gives 0 only when the shell ran gs and gs succeeded; a missing gs makes the shell return
// an error status.
bool HaveGhostscript() { return std::system("gs --version > /dev/null 2>&1") == 0; }

TEST(PrintTool, EveryOptionReachesTheJobSettings) {
  ScratchDir dir;
  WriteRgbPng(dir / "photo.png", 4, 4);
  RunResult run = RunTool(WithFake({"--level", "3", "--paper", "monarch", "--orientation", "landscape",
                                    "--resolution", "300", "--mode", "cmyk-1bit", "--duplex", "short",
                                    "--tray", "3", "--face-up", "--media", "thick-front",
                                    "--resolution-improvement", "off", "--toner-save", "--copies",
                                    "4", "--collate", "--raster-attribute", "-o", dir / "job.prn",
                                    dir / "photo.png"}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // 2130 pixels at one bit are 267 bytes, padded to 268; each of the 1043 lines comes in four
  // planes.
  Recording r = Parse(ReadFile(dir / "job.prn"), 4 * 268 * 1043);
  EXPECT_EQ(r.pages.size(), 1u);
  const std::map<std::string, std::string> expected = {
      {"name", "photo.png"}, {"level", "3"}, {"duplex", "1"}, {"orientation", "1"},
      {"paper", "80"}, {"media", "10"}, {"width", "2130"}, {"height", "1043"}, {"xres", "300"},
      {"yres", "300"}, {"mode", "3"}, {"tray", "3"}, {"face", "0"}, {"ri", "1"}, {"copies", "4"},
      {"collate", "1"}, {"toner", "1"}, {"raster", "1"}};
  // Comparing the whole map also fails on a setting that is missing or that the test does not
  // know.
  EXPECT_EQ(r.settings, expected);

  run = RunTool(WithFake({"--paper", "custom:30x20", "--job-name", "Quarterly report", "-o",
                          dir / "named.prn", dir / "photo.png"}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  r = Parse(ReadFile(dir / "named.prn"), 30 * 20 * 4);
  EXPECT_EQ(r.settings["name"], "Quarterly");  // the fake's line splits at spaces
  EXPECT_EQ(r.settings["paper"], "0");
  // Neither --mode nor --level was given in this run, so 5 and 2 are the tool's defaults.
  EXPECT_EQ(r.settings["mode"], "5");
  EXPECT_EQ(r.settings["level"], "2");
  EXPECT_EQ(r.pages.size(), 1u);
  EXPECT_TRUE(r.ended);
}

TEST(PrintTool, DumpedRasterIsExactlyWhatThePluginReceived) {
  ScratchDir dir;
  WriteRgbPng(dir / "in.png", 9, 5);
  struct Case {
    const char* mode;
    int colorMode, planes, stride, rowBytes;
  };
  // custom:37x11: one-bit rows are 5 bytes, padded to 8.
  const Case kCases[] = {{"gray", 1, 1, 37, 37},      {"mono", 0, 1, 8, 5},
                         {"cmyk-1bit", 3, 4, 8, 5},   {"cmyk-compressed", 5, 4, 37, 37}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    std::string dump = dir / (std::string("dump-") + c.mode);
    std::string out = dir / (std::string(c.mode) + ".prn");
    RunResult run = RunTool(WithFake({"--paper", "custom:37x11", "--mode", c.mode, "--dump-raster",
                                      dump, "-o", out, dir / "in.png", dir / "in.png"}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Recording r = Parse(ReadFile(out), static_cast<size_t>(11 * c.planes * c.stride));
    ASSERT_EQ(r.pages.size(), 2u);
    for (int page = 1; page <= 2; ++page) {
      std::vector<std::string> names = pagecolor_print::DumpFileNames(page, c.colorMode);
      ASSERT_EQ(names.size(), static_cast<size_t>(c.planes));
      // Set when a plane of the page has a non-zero byte; without it a blank dump matching a blank
      // page would pass.
      bool ink = false;
      for (int p = 0; p < c.planes; ++p) {
        std::string file = ReadFile(dump + "/" + names[p]);
        // Modes 0 and 3 have one bit a pixel and are dumped as PBM (P4), the others as PGM (P5).
        std::string header = c.colorMode == 0 || c.colorMode == 3 ? "P4\n37 11\n" : "P5\n37 11\n255\n";
        ASSERT_EQ(file.compare(0, header.size(), header), 0) << names[p];
        ASSERT_EQ(file.size(), header.size() + 11 * c.rowBytes);
        for (int y = 0; y < 11; ++y) {
          std::string sent = r.pages[page - 1].substr((y * c.planes + p) * c.stride, c.stride);
          // The dump leaves out the padding, so only the first rowBytes of a sent row have a
          // counterpart in the file.
          EXPECT_EQ(file.substr(header.size() + y * c.rowBytes, c.rowBytes), sent.substr(0, c.rowBytes));
          EXPECT_EQ(sent.find_first_not_of('\0', c.rowBytes), std::string::npos) << "padding is zero";
          ink = ink || sent.find_first_not_of('\0') != std::string::npos;
        }
      }
      EXPECT_TRUE(ink);
    }
    // The folder holds in.png and, for each case so far, a dump folder and a .prn file: 3 names
    // after the first case, 9 after the fourth.
    EXPECT_EQ(dir.List().size(), 3u + 2 * (&c - kCases)) << "no .part files left";
  }
}

TEST(PrintTool, EveryPageOfEveryFileInOrderToAFileOrAPipe) {
  ScratchDir dir;
  WriteRgbPng(dir / "a.png", 3, 3);
  print_test::WriteTiff(dir / "b.tiff", {{2, 2, PHOTOMETRIC_MINISBLACK, 8, 1, {0, 0, 0, 0}},
                                        {2, 2, PHOTOMETRIC_MINISBLACK, 8, 1, {255, 255, 255, 255}}});
  // Two images in one PGM, 12 bytes each. The length of 24 is given because the last sample is a
  // zero byte, which would otherwise end the string.
  WriteFile(dir / "c.pgm", std::string("P5 1 1 255\n\x80P5 1 1 255\n\x00", 24));
  std::vector<std::string> args = WithFake({"--paper", "custom:4x4", "--mode", "gray", dir / "a.png",
                                            dir / "b.tiff", dir / "c.pgm"});
  RunResult run = RunTool(args);  // standard output is a pipe here
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Recording r = Parse(run.out, 16);
  ASSERT_EQ(r.pages.size(), 5u);
  EXPECT_EQ(r.pages[1], std::string(16, '\xff')) << "black TIFF page";
  EXPECT_EQ(r.pages[2], std::string(16, '\0')) << "white TIFF page";
  // The PGM sample 0x80 is 128 of light, so the page has 255 - 128 = 127 of ink, 0x7f.
  EXPECT_EQ(r.pages[3], std::string(16, '\x7f'));
  EXPECT_EQ(r.pages[4], std::string(16, '\xff'));
  EXPECT_EQ(r.settings["name"], "a.png");
  EXPECT_TRUE(r.ended);

  // The summary names pages and bytes; progress lines need a terminal.
  run = RunTool({"--plugin", FAKE_DRIVER, "--paper", "custom:4x4", "-o", dir / "out.prn", dir / "a.png"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("1 page, " + std::to_string(ReadFile(dir / "out.prn").size()) + " bytes to "),
            std::string::npos) << run.err;
}

TEST(PrintTool, RefusesATerminalAndShowsProgressOnOne) {
  ScratchDir dir;
  WriteRgbPng(dir / "in.png", 4, 4);
  RunResult run = print_test::RunToolOnTerminal({"--plugin", FAKE_DRIVER, dir / "in.png"});
  // Exit code 2 here, where no output was named; the same terminal given with -o counts as a
  // failure of that output and gives 1.
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("not writing printer data to a terminal"), std::string::npos) << run.err;
  // The same terminal named with -o (here through /dev/stdout).
  run = print_test::RunToolOnTerminal({"--plugin", FAKE_DRIVER, "-o", "/dev/stdout", dir / "in.png"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("/dev/stdout: is a terminal; not writing printer data to it"), std::string::npos)
      << run.err;

  run = print_test::RunToolOnTerminal({"--plugin", FAKE_DRIVER, "--paper", "custom:8x8", "-o",
                                       dir / "out.prn", dir / "in.png", dir / "in.png"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("page 1: " + dir / "in.png page 1 (4x4)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("page 2: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("2 pages, "), std::string::npos) << run.err;
}

TEST(PrintTool, SampleChartNeedsNoInputAndHalftonesInMono) {
  ScratchDir dir;
  RunResult run = RunTool(WithFake({"--sample", "--paper", "custom:400x300", "--mode", "mono", "-o",
                                    dir / "sample.prn"}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // 400 pixels at one bit are 50 bytes, padded to 52.
  Recording r = Parse(ReadFile(dir / "sample.prn"), 300 * 52);
  ASSERT_EQ(r.pages.size(), 1u);
  // The chart's job name has spaces, and Parse keeps only the part before the first one.
  EXPECT_EQ(r.settings["name"], "pagecolor");
  const std::string& page = r.pages[0];
  EXPECT_EQ(page.substr(0, 50), std::string(50, '\xff')) << "the frame's top edge";
  size_t dots = 0;
  // The cast matters where char is signed: a byte over 0x7f would be sign-extended and count 24
  // extra bits.
  for (char byte : page) dots += __builtin_popcount(static_cast<unsigned char>(byte));
  // Between a tenth and half of the 120000 pixels must be inked, which neither a blank nor a solid
  // page meets.
  EXPECT_GT(dots, 400u * 300 / 10);
  EXPECT_LT(dots, 400u * 300 / 2);
}

TEST(PrintTool, BadInputsFailWithOneLineAndKeepTheOldOutput) {
  ScratchDir dir;
  WriteRgbPng(dir / "good.png", 16, 16);
  std::string png = ReadFile(dir / "good.png");
  // The closing IEND chunk is 12 bytes, so a cut of 40 reaches past it into what comes before.
  WriteFile(dir / "cut.png", png.substr(0, png.size() - 40));
  WriteFile(dir / "notes.pdf", "Dear printer,\nthis is not a PDF.\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    std::string message;
  };
  const std::string out = dir / "out.prn";
  const std::string good = dir / "good.png";
  // Three cases name good.png first, so the failure comes with a later file or page, and the old
  // output must survive that as well.
  const Case kCases[] = {
      {"missing file", {dir / "missing.png"}, {}, 1, dir / "missing.png: No such file or directory"},
      {"truncated PNG", {good, dir / "cut.png"}, {}, 1, dir / "cut.png: truncated PNG (libpng: "},
      {"text named .pdf", {dir / "notes.pdf"}, {}, 1, dir / "notes.pdf: not a PDF file"},
      {"absurd size", {"--paper", "custom:100000x100000", good}, {}, 2, "too large"},
      {"zero width", {"--paper", "custom:0x100", good}, {}, 2, "at least 1"},
      {"negative copies", {"--copies", "-3", good}, {}, 2, "--copies -3"},
      {"unknown paper", {"--paper", "A9", good}, {}, 2, "--paper A9: unknown paper"},
      {"no plug-in", {"--plugin", dir / "nothing.so", good}, {}, 1,
       dir / "nothing.so: cannot load plug-in"},
      {"output is a folder", {"-o", dir.path(), good}, {}, 1, dir.path() + ": is a folder"},
      {"input is a folder", {good, dir.path()}, {}, 1, dir.path() + ": is a folder, not a file"},
      {"plug-in fails page 2", {good, good}, {"FAKE_DRIVER_FAIL_PAGE=2"}, 1,
       "the plug-in refused raster lines (WriteLines failed); " + out + " was not written"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so the check at the end sees only what this run did.
    WriteFile(out, "the good job");
    std::vector<std::string> args = {"-q", "--paper", "custom:50x40", "-o", out};
    // The case without a plug-in brings its own --plugin. The case's arguments go last, since some
    // give a second --paper or -o that has to win over the common one.
    if (c.name != std::string("no plug-in")) args.insert(args.end(), {"--plugin", FAKE_DRIVER});
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult run = RunTool(args, c.env);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err.rfind("pagecolor-print: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (c.exitCode == 1) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"cut.png", "good.png", "notes.pdf", "out.prn"}))
        << "no temporary file";
    EXPECT_EQ(ReadFile(out), "the good job") << "a failed job leaves the old output as it was";
  }
}

TEST(PrintTool, WriteErrorsOnStandardOutputSayTheJobIsIncomplete) {
  ScratchDir dir;
  WriteRgbPng(dir / "in.png", 8, 8);
  // /dev/full refuses every write with ENOSPC. Bytes sent to standard output cannot be taken back,
  // so the message has to say that the job is incomplete.
  RunResult run = RunTool(WithFake({"--paper", "custom:64x64", dir / "in.png"}), {}, "/dev/full");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("standard output: write error: No space left on device; the job on "
                         "standard output is incomplete"),
            std::string::npos)
      << run.err;
}

std::string MinimalPdf() {
  // One 100 x 50 pt page with a black box in its left half.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 50] /Contents 4 0 R >>",
      "<< /Length 22 >>\nstream\n0 0 0 rg 0 0 50 50 re f\nendstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The xref table needs the byte offset at which each object begins, so it is noted before the
    // object is added. Objects count from 1; entry 0 is the head of the free list.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[32];
    // A PDF xref entry must be exactly 20 bytes: ten digits, five digits, the letter, the spaces
    // between and a two-byte end, here space and newline.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

TEST(PrintTool, PdfAndPostScriptPagesComeThroughGhostscript) {
  if (!HaveGhostscript()) GTEST_SKIP() << "gs is not installed";
  ScratchDir dir;
  WriteFile(dir / "box.pdf", MinimalPdf());
  WriteFile(dir / "two.ps",
            "%!PS\n<< /PageSize [72 72] >> setpagedevice\n0 0 72 72 rectfill showpage\n"
            "36 0 36 72 rectfill showpage\n");
  // 200 x 100 pixels at 300 dpi: the 100 x 50 pt PDF page fits exactly.
  RunResult run = RunTool(WithFake({"--paper", "custom:200x100", "--resolution", "300", "--mode",
                                    "gray", "-o", dir / "pdf.prn", dir / "box.pdf"}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Recording r = Parse(ReadFile(dir / "pdf.prn"), 200 * 100);
  ASSERT_EQ(r.pages.size(), 1u);
  const std::string& page = r.pages[0];
  EXPECT_EQ(static_cast<uint8_t>(page[50 * 200 + 20]), 255) << "inside the box";
  EXPECT_EQ(static_cast<uint8_t>(page[50 * 200 + 180]), 0) << "outside the box";

  run = RunTool(WithFake({"--paper", "custom:100x100", "--resolution", "300", "--mode", "cmyk",
                          "-o", dir / "ps.prn", dir / "two.ps"}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  r = Parse(ReadFile(dir / "ps.prn"), 100 * 100 * 4);
  ASSERT_EQ(r.pages.size(), 2u);
  // Black on a CMYK device is K only; the second page is black on its right half.
  EXPECT_EQ(static_cast<uint8_t>(r.pages[0][(50 * 4 + 3) * 100 + 10]), 255);
  EXPECT_EQ(static_cast<uint8_t>(r.pages[0][(50 * 4 + 0) * 100 + 10]), 0);
  EXPECT_EQ(static_cast<uint8_t>(r.pages[1][(50 * 4 + 3) * 100 + 10]), 0);
  EXPECT_EQ(static_cast<uint8_t>(r.pages[1][(50 * 4 + 3) * 100 + 90]), 255);
}

TEST(PrintTool, GhostscriptFailuresAreNamed) {
  ScratchDir dir;
  WriteFile(dir / "fake.pdf", "%PDF-1.4\nthis is not really a PDF\n");
  WriteFile(dir / "bad.ps", "%!PS\n/undefinedthing load\n");
  // fake.pdf has a valid first line, so it is taken for a PDF and reaches the Ghostscript step.
  // With this PATH no gs can be found, so the first check works on a machine with or without it.
  RunResult run = RunTool(WithFake({"--paper", "custom:50x50", "-o", dir / "out.prn", dir / "fake.pdf"}),
                          {"PATH=/nonexistent"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("fake.pdf: Ghostscript (gs) is not installed"), std::string::npos) << run.err;
  if (HaveGhostscript()) {
    for (const char* name : {"fake.pdf", "bad.ps"}) {
      SCOPED_TRACE(name);
      run = RunTool(WithFake({"--paper", "custom:50x50", "-o", dir / "out.prn", dir / name}));
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_NE(run.err.find(std::string(name) + ": Ghostscript"), std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
  }
  // out.prn is not in the list: none of the runs left an output.
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"bad.ps", "fake.pdf"}));
}

TEST(PrintTool, RealPluginFramesTheSampleJob) {
  if (access(REAL_DRIVER, R_OK) != 0) GTEST_SKIP() << "plug-in not built beside the tool";
  ScratchDir dir;
  // No --plugin is given, so the tool has to find the built plug-in by itself.
  RunResult run = RunTool({"-q", "--sample", "--paper", "A5", "--resolution", "300", "-o",
                           dir / "sample.prn"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string job = ReadFile(dir / "sample.prn");
  EXPECT_EQ(job.rfind("\x1b\x01@EJL \n@EJL SJ ID=\"pagecolor sample chart\"\n", 0), 0u);
  const std::string trailer = "\x1drhE@EJL \n\x1b\x01@EJL \n@EJL EJ \n\x1b\x01@EJL \n";
  // Guards the subtraction below, which would wrap round on a shorter job.
  ASSERT_GT(job.size(), trailer.size());
  EXPECT_EQ(job.substr(job.size() - trailer.size()), trailer);
  // Raster data may contain this byte as well, so the count can only be bounded from below.
  EXPECT_EQ(std::count(job.begin(), job.end(), '\x0c') >= 1, true) << "one form feed per page";
}

}  // namespace

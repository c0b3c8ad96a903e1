// Neutral documents print on black toner alone in every colour mode: a PDF
// the test makes itself (RGB black text and a 50 % RGB grey field) goes
// through pagecolor-print, and pagecolor-inspect --raw shows what the
// printer gets. The one-bit modes keep the field's mean ink with either
// halftone and leave white paper clean.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace pagecolor_tool_test {
namespace {

#if defined(PAGECOLOR_PRINT) && defined(PAGECOLOR_GHOSTSCRIPT)

const std::string kPrint = PAGECOLOR_PRINT;
const std::string kInspect = PAGECOLOR_INSPECT;

// 144 x 192 points: 600 x 800 pixels at 300 dpi. The field is points
// (20, 20) to (124, 80); the text runs along the top.
constexpr char kNeutralPage[] =
    "%!PS\n<< /PageSize [144 192] >> setpagedevice\n"
    "0.5 0.5 0.5 setrgbcolor 20 20 104 60 rectfill\n"
    "0 0 0 setrgbcolor /Helvetica-Bold findfont 20 scalefont setfont\n"
    "14 160 moveto (Black text) show\n"
    "0.2 0.2 0.2 setrgbcolor 10 100 124 30 rectfill\n"
    "showpage\n";

// Half-open: x1 and y1 are the first column and row outside. One point is 300 / 72 = 4.17 pixels,
// and PostScript's y counts from the bottom, so the field's top edge at 80 points lies at row (192
// - 80) * 4.17 = 467.
struct Box {
  int x0, y0, x1, y1;
};
// In pixels from the top left, inside the shapes by a few pixels.
constexpr Box kField = {93, 476, 507, 707};
// The bar spans 10 to 134 points across, which is about pixel 42 to 558.
constexpr Box kDarkBar = {52, 258, 550, 375};
// The baseline at 160 points is row 133, so the box holds the lower part of the letters and a
// little paper below them.
constexpr Box kText = {50, 100, 560, 140};
// 40 pixels are 9.6 points, and no shape starts left of 10 points.
constexpr Box kWhite = {0, 0, 40, 40};

// The path is cached in a static, so Ghostscript runs once per process however many tests ask. The
// other tests use different directory names, which keeps this one for the PDF.
std::string MakeNeutralPdf() {
  static std::string pdf;
  if (!pdf.empty()) return pdf;
  const std::string dir = FreshDir("neutral-doc");
  WriteFileBytes(dir + "/page.ps", kNeutralPage);
  ToolResult made = RunTool({PAGECOLOR_GHOSTSCRIPT, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                             "-sDEVICE=pdfwrite", "-sOutputFile=" + dir + "/page.pdf", dir + "/page.ps"});
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function returning a string.
  EXPECT_EQ(made.status, 0) << made.err;
  pdf = dir + "/page.pdf";
  return pdf;
}

// Ghostscript's CMYK profile, or "" when it is not installed.
std::string GhostscriptCmykProfile() {
  // With the error code a missing directory gives a loop without turns instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/ghostscript", ec)) {
    std::filesystem::path candidate = entry.path() / "iccprofiles" / "default_cmyk.icc";
    if (std::filesystem::exists(candidate, ec)) return candidate.string();
  }
  return std::string();
}

// Average ink from 0 to 1. Dividing by maxval puts pages of different depth on one scale: half the
// pixels full and half empty gives 0.5, as does an even mid tone. The box must not be empty and
// must lie within the page.
double MeanInk(const Pnm& page, int plane, const Box& box) {
  double sum = 0;
  for (int y = box.y0; y < box.y1; ++y)
    for (int x = box.x0; x < box.x1; ++x) sum += page.at(x, y, plane);
  return sum / page.maxval / ((box.x1 - box.x0) * (box.y1 - box.y0));
}

struct Case {
  const char* name;
  std::vector<std::string> args;
};

// Every case runs the whole chain of print, inspect and read back. The ASSERT checks end the test
// at the first broken step, so cases after it do not run.
TEST(PrintColour, NeutralsPrintOnBlackAloneInEveryMode) {
  const std::string pdf = MakeNeutralPdf();
  std::vector<Case> cases = {
      {"mono screen", {"--mode", "mono"}},
      {"mono diffusion", {"--mode", "mono", "--halftone", "diffusion"}},
      {"gray", {"--mode", "gray"}},
      {"gray compressed", {"--mode", "gray-compressed"}},
      {"cmyk one-bit screen", {"--mode", "cmyk-1bit"}},
      {"cmyk one-bit diffusion", {"--mode", "cmyk-1bit", "--halftone", "diffusion"}},
      {"cmyk", {"--mode", "cmyk"}},
      {"cmyk compressed", {"--mode", "cmyk-compressed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = FreshDir("neutral");
    std::vector<std::string> argv = {kPrint, "-q", "--resolution", "300", "--paper", "custom:600x800",
                                     "-o", dir + "/job.prn"};
    // Mode options follow the shared ones, and the document comes last.
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(pdf);
    ToolResult printed = RunTool(argv);
    ASSERT_EQ(printed.status, 0) << printed.err;
    ToolResult inspected = RunTool({kInspect, "--raw", dir + "/raw", dir + "/job.prn"});
    ASSERT_EQ(inspected.status, 0) << inspected.err;
    Pnm page;
    std::string error;
    // The .pgm file is tried only when the .pam file cannot be read, so one check serves pages of
    // either kind.
    ASSERT_TRUE(ReadPnm(dir + "/raw/page-001.pam", &page, &error) ||
                ReadPnm(dir + "/raw/page-001.pgm", &page, &error))
        << error;
    // The boxes are fixed pixel coordinates, so the size has to be right before any pixel is read.
    ASSERT_EQ(page.width, 600);
    ASSERT_EQ(page.height, 800);
    // Black is the last plane. Depth 1 gives k = 0 and the colour loop has no turns; depth 4 gives
    // k = 3 and planes 0 to 2 are checked.
    const int k = page.depth - 1;
    for (int p = 0; p < k; ++p) {
      // Counts pixels rather than amounts, so even the faintest tint is a failure.
      int64_t colour = 0;
      for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) colour += page.at(x, y, p) != 0;
      EXPECT_EQ(colour, 0) << "pixels with colour toner in plane " << p;
    }
    // Ink is the reverse of RGB grey: 0.5 stays 0.5, and the bar's 0.2 becomes 0.8, or 204 / 255.
    // The tolerance accepts 0.48 to 0.52 here, as halftone dots only approximate a tone.
    EXPECT_NEAR(MeanInk(page, k, kField), 127.5 / 255, 0.02) << "50 % grey field";
    EXPECT_NEAR(MeanInk(page, k, kDarkBar), 204.0 / 255, 0.02) << "80 % grey bar";
    EXPECT_EQ(MeanInk(page, k, kWhite), 0.0) << "white paper";
    // Only pixels at full maxval count, so text printed as dark grey would fail. The box has 510 *
    // 40 = 20400 pixels, and 2000 is about a tenth of them.
    int64_t solid = 0;
    for (int y = kText.y0; y < kText.y1; ++y)
      for (int x = kText.x0; x < kText.x1; ++x) solid += page.at(x, y, k) == page.maxval;
    EXPECT_GT(solid, 2000) << "black text is solid black";
  }
}

TEST(PrintColour, IccProfileKeepsNeutralsOnBlack) {
  const std::string profile = GhostscriptCmykProfile();
  // The profile comes with the Ghostscript installation, so its absence skips the test instead of
  // failing it.
  if (profile.empty()) GTEST_SKIP() << "no Ghostscript CMYK profile installed";
  const std::string dir = FreshDir("neutral-icc");
  ToolResult printed = RunTool({kPrint, "-q", "--resolution", "300", "--paper", "custom:600x800",
                                "--mode", "cmyk", "--icc", profile, "-o", dir + "/job.prn",
                                MakeNeutralPdf()});
  ASSERT_EQ(printed.status, 0) << printed.err;
  ASSERT_EQ(RunTool({kInspect, "--raw", dir + "/raw", dir + "/job.prn"}).status, 0);
  Pnm page;
  std::string error;
  ASSERT_TRUE(ReadPnm(dir + "/raw/page-001.pam", &page, &error)) << error;
  // The box is the full page, and a mean of exactly zero means that no pixel in these three planes
  // has ink.
  for (int p = 0; p < 3; ++p) EXPECT_EQ(MeanInk(page, p, {0, 0, 600, 800}), 0.0) << "plane " << p;
  // Just a lower limit, since the profile influences how much black stands for the grey.
  EXPECT_GT(MeanInk(page, 3, kField), 0.2);
  EXPECT_EQ(MeanInk(page, 3, kWhite), 0.0);
}

// An unknown halftone word must end with status 2 and profile trouble with status 1, each with its
// own message.
TEST(PrintColour, BadColourOptionsAreRefused) {
  const std::string dir = FreshDir("colour-options");
  // 700 bytes are more than the 128-byte ICC header, so the refusal has to come from the content
  // and not from a short file.
  WriteFileBytes(dir + "/not-a-profile.icc", std::string(700, 'x'));
  struct Bad {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Bad kBad[] = {
      {{"--halftone", "dither"}, 2, "--halftone dither: expected screen or diffusion"},
      {{"--icc", dir + "/missing.icc"}, 1, "missing.icc: cannot read an ICC profile"},
      {{"--icc", dir + "/not-a-profile.icc"}, 1, "not-a-profile.icc: cannot read an ICC profile"},
      {{"--mode", "gray", "--icc", GhostscriptCmykProfile()}, 1, "gray output profile"},
  };
  for (const Bad& b : kBad) {
    SCOPED_TRACE(b.message);
    // Only the last row can end in an empty argument, when no CMYK profile was found; the other
    // rows still run.
    if (b.args.back().empty()) continue;  // no profile installed
    std::vector<std::string> argv = {kPrint, "--sample", "-o", dir + "/job.prn"};
    argv.insert(argv.end(), b.args.begin(), b.args.end());
    ToolResult result = RunTool(argv);
    // EXPECT lets the remaining rows run after a mismatch.
    EXPECT_EQ(result.status, b.status);
    EXPECT_NE(result.err.find(b.message), std::string::npos) << result.err;
    // All rows write to the same path, so a job left by one row could also fail the rows after it.
    EXPECT_TRUE(ReadFileBytes(dir + "/job.prn").empty()) << "no job is left behind";
  }
}

#endif

}  // namespace
}  // namespace pagecolor_tool_test

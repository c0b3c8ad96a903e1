// Round trips through both tools: pagecolor-print makes a job and dumps the
// raster it hands to the plug-in, pagecolor-inspect --raw decodes the job,
// and the two rasters agree pixel for pixel (turned pages after a reference
// turn back), for every colour mode, several printer levels and layouts.
// PostScript printed in gray decodes to Ghostscript's own rendering of it,
// also an A4 page at 100 % on A4, cropped to the printable area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"

namespace pagecolor_tool_test {
namespace {

#ifdef PAGECOLOR_PRINT
const std::string kPrint = PAGECOLOR_PRINT;
#else
const std::string kPrint;
#endif
const std::string kInspect = PAGECOLOR_INSPECT;

enum class Turn { kNone, kClockwise, kCounterClockwise };

struct Layout {
  const char* name;
  const char* paper;
  const char* orientation;
  Turn turn;
};

// C6 is taken long edge first and C5 short edge first, so portrait C6 and
// landscape C5 rasters are turned.
constexpr Layout kLayouts[] = {
    {"C6 portrait", "92", "portrait", Turn::kClockwise},
    {"C6 landscape", "92", "landscape", Turn::kNone},
    {"C5 landscape", "91", "landscape", Turn::kCounterClockwise},
    {"custom", "custom:203x157", "portrait", Turn::kNone},
};

const char* const kPlaneLetters[] = {"c", "m", "y", "k"};

// The dump of page 1: one file per plane; P4 samples are 1 for ink.
std::vector<Pnm> ReadDump(const std::string& dir, int planes) {
  std::vector<Pnm> out(planes);
  for (int p = 0; p < planes; ++p) {
    std::string error;
    const std::string stem = dir + "/page-0001" + (planes == 4 ? std::string("-") +
                                                                     kPlaneLetters[p]
                                                               : std::string());
    if (!ReadPnm(stem + ".pgm", &out[p], &error) && !ReadPnm(stem + ".pbm", &out[p], &error)) {
      ADD_FAILURE() << error;
      return {};
    }
  }
  return out;
}

// Decoded pixel (x, y) against source (clockwise: turned line r, pixel j is
// source (line H-1-j, column r); counter-clockwise: source (line j, column W-1-r)).
void ExpectTurnedCopy(const std::vector<Pnm>& source, Turn turn, const Pnm& decoded) {
  const int w = source[0].width;
  const int h = source[0].height;
  const bool turned = turn != Turn::kNone;
  ASSERT_EQ(decoded.width, turned ? h : w);
  ASSERT_EQ(decoded.height, turned ? w : h);
  ASSERT_EQ(decoded.depth, static_cast<int>(source.size()));
  const int depth = decoded.depth;
  int mismatches = 0;
  for (int p = 0; p < depth; ++p) {
    const uint8_t* from = source[p].samples.data();
    for (int y = 0; y < decoded.height; ++y) {
      const uint8_t* got = decoded.samples.data() + static_cast<size_t>(y) * decoded.width * depth;
      // Source pixel of decoded (0, y) and the step from one x to the next.
      ptrdiff_t at = y * static_cast<ptrdiff_t>(w);
      ptrdiff_t step = 1;
      if (turn == Turn::kClockwise) {
        at = static_cast<ptrdiff_t>(h - 1) * w + y;
        step = -w;
      } else if (turn == Turn::kCounterClockwise) {
        at = w - 1 - y;
        step = w;
      }
      for (int x = 0; x < decoded.width; ++x, at += step) {
        if (got[x * depth + p] != from[at] && ++mismatches <= 5) {
          ADD_FAILURE() << "plane " << p << " pixel (" << x << ", " << y << "): "
                        << int{got[x * depth + p]} << ", expected " << int{from[at]};
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Prints with the arguments, decodes the job; returns page 1 as decoded.
bool PrintAndDecode(const std::string& dir, const std::vector<std::string>& printArgs,
                    Pnm* decoded) {
  std::vector<std::string> argv = {kPrint, "-q", "-o", dir + "/job.prn"};
  argv.insert(argv.end(), printArgs.begin(), printArgs.end());
  const ToolResult printed = RunTool(argv);
  if (printed.status != 0) {
    ADD_FAILURE() << "pagecolor-print: status " << printed.status << ": " << printed.err;
    return false;
  }
  const ToolResult inspected = RunTool({kInspect, "--as-sent", "--raw", dir + "/raw", dir + "/job.prn"});
  if (inspected.status != 0) {
    ADD_FAILURE() << "pagecolor-inspect: status " << inspected.status << ": " << inspected.err;
    return false;
  }
  std::string error;
  if (!ReadPnm(dir + "/raw/page-001.pam", decoded, &error) &&
      !ReadPnm(dir + "/raw/page-001.pgm", decoded, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  return true;
}

class PrintRoundTrip : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (kPrint.empty()) GTEST_SKIP() << "pagecolor-print is not built";
  }
};

TEST_P(PrintRoundTrip, SampleChartDecodesToTheDumpedRaster) {
  const int colorMode = GetParam();
  const int planes = colorMode >= 3 ? 4 : 1;
  int caseNumber = 0;
  for (const Layout& layout : kLayouts) {
    // Level 0 (continuous method 30) and level 3 (line-aligned) by turns.
    const int level = caseNumber++ % 2 == 0 ? 0 : 3;
    SCOPED_TRACE(std::string(layout.name) + ", level " + std::to_string(level));
    const std::string dir = FreshDir("print-" + std::to_string(colorMode) + "-" +
                                     std::to_string(caseNumber));
    Pnm decoded;
    ASSERT_TRUE(PrintAndDecode(dir,
                               {"--sample", "--mode", std::to_string(colorMode), "--level",
                                std::to_string(level), "--paper", layout.paper, "--orientation",
                                layout.orientation, "--resolution", "300", "--dump-raster",
                                dir + "/dump"},
                               &decoded));
    const std::vector<Pnm> dump = ReadDump(dir + "/dump", planes);
    ASSERT_EQ(dump.size(), static_cast<size_t>(planes));
    ExpectTurnedCopy(dump, layout.turn, decoded);
  }
}

TEST_P(PrintRoundTrip, ImagePlacedOneToOneDecodesToItsInk) {
  // A gray image at the exact raster size with --scale none: every mode
  // prints a defined function of it; the gray modes print 255 - gray itself.
  const int colorMode = GetParam();
  const std::string dir = FreshDir("image-" + std::to_string(colorMode));
  Pnm image;
  image.width = 203;
  image.height = 157;
  image.depth = 1;
  image.maxval = 255;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      image.samples.push_back(static_cast<uint8_t>((x / 10 + y / 10) % 2 ? x + y : 255 - x));
    }
  }
  WritePnm(dir + "/image.pgm", image);
  Pnm decoded;
  ASSERT_TRUE(PrintAndDecode(dir,
                             {"--mode", std::to_string(colorMode), "--level", "1", "--paper",
                              "custom:203x157", "--scale", "none", "--dump-raster",
                              dir + "/dump", dir + "/image.pgm"},
                             &decoded));
  const int planes = colorMode >= 3 ? 4 : 1;
  ExpectTurnedCopy(ReadDump(dir + "/dump", planes), Turn::kNone, decoded);
  if (colorMode == 1 || colorMode == 2) {
    Pnm ink = image;
    for (uint8_t& s : ink.samples) s = static_cast<uint8_t>(255 - s);
    ExpectTurnedCopy({ink}, Turn::kNone, decoded);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, PrintRoundTrip, ::testing::Range(0, 6),
                         [](const ::testing::TestParamInfo<int>& mode) {
                           return "mode" + std::to_string(mode.param);
                         });

TEST(PrintRoundTripPostScript, TestPageDecodesToGhostscriptsRaster) {
#ifndef PAGECOLOR_GHOSTSCRIPT
  GTEST_SKIP() << "Ghostscript is not installed";
#else
  if (kPrint.empty()) GTEST_SKIP() << "pagecolor-print is not built";
  const std::string dir = FreshDir("postscript");
  const std::string page = std::string(PAGECOLOR_TOOLS_TEST_DATA) + "/testpage.ps";
  // 2 x 1.5 inches at 300 dpi.
  const ToolResult rendered =
      RunTool({PAGECOLOR_GHOSTSCRIPT, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw",
               "-r300", "-g600x450", "-dFIXEDMEDIA", "-dTextAlphaBits=1", "-dGraphicsAlphaBits=1",
               "-sOutputFile=" + dir + "/gs.pgm", page});
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  Pnm ink;
  std::string error;
  ASSERT_TRUE(ReadPnm(dir + "/gs.pgm", &ink, &error)) << error;
  for (uint8_t& s : ink.samples) s = static_cast<uint8_t>(255 - s);
  Pnm decoded;
  ASSERT_TRUE(PrintAndDecode(dir,
                             {"--mode", "1", "--level", "2", "--resolution", "300", "--paper",
                              "custom:600x450", page},
                             &decoded));
  ExpectTurnedCopy({ink}, Turn::kNone, decoded);
#endif
}

TEST(PrintRoundTripPostScript, A4PageOnA4IsGhostscriptsOwnPageAtFullSizeCropped) {
#ifndef PAGECOLOR_GHOSTSCRIPT
  GTEST_SKIP() << "Ghostscript is not installed";
#else
  if (kPrint.empty()) GTEST_SKIP() << "pagecolor-print is not built";
  const std::string dir = FreshDir("a4-auto");
  // The test page's shapes on an A4 page, reaching into the margins.
  std::string page = ReadFileBytes(std::string(PAGECOLOR_TOOLS_TEST_DATA) + "/testpage.ps");
  const std::string size = "<< /PageSize [144 108] >> setpagedevice";
  ASSERT_NE(page.find(size), std::string::npos);
  page.replace(page.find(size), size.size(),
               "<< /PageSize [595 842] >> setpagedevice 0 setgray 0 0 595 6 rectfill "
               "0 836 595 6 rectfill 220 360 translate 2 2 scale");
  WriteFileBytes(dir + "/a4.ps", page);
  // Ghostscript's own rendering of the whole page at 300 dpi: 2479 x 3508.
  const ToolResult rendered =
      RunTool({PAGECOLOR_GHOSTSCRIPT, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw",
               "-r300", "-dTextAlphaBits=1", "-dGraphicsAlphaBits=1", "-sOutputFile=" + dir + "/gs.pgm",
               dir + "/a4.ps"});
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  Pnm full;
  std::string error;
  ASSERT_TRUE(ReadPnm(dir + "/gs.pgm", &full, &error)) << error;
  // A4's raster at 300 dpi is 2360 x 3388, centred: the page less its margins.
  Pnm ink;
  ink.width = 2360;
  ink.height = 3388;
  ink.depth = 1;
  ink.maxval = 255;
  // An odd difference leaves the extra pixel on the left and top.
  const int left = (full.width - ink.width + 1) / 2, top = (full.height - ink.height + 1) / 2;
  ASSERT_GE(left, 59);
  for (int y = 0; y < ink.height; ++y)
    for (int x = 0; x < ink.width; ++x)
      ink.samples.push_back(static_cast<uint8_t>(255 - full.at(x + left, y + top, 0)));
  for (const char* scale : {"auto", "none"}) {
    SCOPED_TRACE(scale);
    Pnm decoded;
    ASSERT_TRUE(PrintAndDecode(dir,
                               {"--mode", "1", "--resolution", "300", "--paper", "A4", "--scale",
                                scale, dir + "/a4.ps"},
                               &decoded));
    ExpectTurnedCopy({ink}, Turn::kClockwise, decoded);
  }
#endif
}

}  // namespace
}  // namespace pagecolor_tool_test

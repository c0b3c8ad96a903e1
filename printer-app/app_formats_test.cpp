// What the printer application decides before a document is read: a JPEG's
// frame header (so a huge image is refused before a decoder allocates), a
// sized media keyword PAPPL would drop, and whether a document is grey for
// print-color-mode auto.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "custom_media.h"
#include "document_color.h"
#include "job_progress.h"
#include "jpeg_header.h"

namespace pagecolor_app {
namespace {

// A start-of-frame segment: marker, 8-bit samples, height, width, components.
std::vector<uint8_t> Sof(uint8_t marker, uint16_t width, uint16_t height, uint8_t components) {
  // The length field counts itself but not the marker: 2 length bytes, 1 for sample depth, 4 for
  // the size, 1 for the component count and 3 for each component, so 17 for three components.
  // Height precedes width in the segment, the reverse of the parameters.
  std::vector<uint8_t> s = {0xFF, marker, 0, uint8_t(8 + 3 * components), 8, uint8_t(height >> 8), uint8_t(height),
                            uint8_t(width >> 8), uint8_t(width), components};
  // Three bytes a component: an id counting from 1, sampling factors of 1 by 1, and quantization
  // table 0.
  for (uint8_t c = 0; c < components; ++c) s.insert(s.end(), {uint8_t(c + 1), 0x11, 0});
  return s;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::vector<uint8_t> kSoi = {0xFF, 0xD8};
// An APP14 "Adobe" segment and a Huffman table (C4, which is no frame).
const std::vector<uint8_t> kApp14 = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 2};
// The length 5 covers itself and three bytes, too few for a real table, so the parser has to step
// over it by length. C4 lies among the C0 to CF frame markers, so a test of that range alone would
// take it for a frame.
const std::vector<uint8_t> kDht = {0xFF, 0xC4, 0, 5, 0, 1, 0};

TEST(JpegFrame, ReadsTheFrameHeaderPastOtherSegments) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool ok;
    uint32_t width, height;
    int components;
  } cases[] = {
      {"baseline grey", Cat({kSoi, Sof(0xC0, 640, 480, 1)}), true, 640, 480, 1},
      {"progressive CMYK after APP14 and DHT", Cat({kSoi, kApp14, kDht, Sof(0xC2, 300, 200, 4)}), true, 300, 200, 4},
      {"fill bytes before the marker", Cat({kSoi, {0xFF, 0xFF}, Sof(0xC1, 7, 9, 3)}), true, 7, 9, 3},
      {"huge declared size", Cat({kSoi, Sof(0xC0, 65500, 65500, 3)}), true, 65500, 65500, 3},
      {"not a JPEG", {'%', 'P', 'D', 'F', '-', '1'}, false, 0, 0, 0},
      {"empty", {}, false, 0, 0, 0},
      {"ends inside the frame header", Cat({kSoi, {0xFF, 0xC0, 0, 17, 8, 1}}), false, 0, 0, 0},
      {"scan before any frame", Cat({kSoi, {0xFF, 0xDA, 0, 2}, Sof(0xC0, 1, 1, 1)}), false, 0, 0, 0},
      {"garbage where a marker should be", Cat({kSoi, {0x12, 0x34, 0x56, 0x78}}), false, 0, 0, 0},
      {"segment shorter than its length field", Cat({kSoi, {0xFF, 0xE0, 0, 1}, Sof(0xC0, 1, 1, 1)}), false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    JpegFrame frame;
    std::string error;
    EXPECT_EQ(ParseJpegFrame(c.data.data(), c.data.size(), &frame, &error), c.ok) << c.name << ": " << error;
    if (!c.ok) {
      // A refusal must say why; the frame's fields are compared only after a success.
      EXPECT_FALSE(error.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(frame.width, c.width) << c.name;
    EXPECT_EQ(frame.height, c.height) << c.name;
    EXPECT_EQ(frame.components, c.components) << c.name;
  }
}

// A job loaded with the state: the attribute added as it was created, then
// its saved attributes read after it. One job-pages-completed stays, the
// first, and nothing else goes.
TEST(JobProgress, LoadedJobKeepsOnePagesCompleted) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int>> attrs;  // in order
    int expectedPages;                               // -1: none
  } const cases[] = {
      {"none", {{"job-id", 3}, {"job-impressions", 2}}, -1},
      {"new", {{"job-id", 3}, {"job-pages-completed", 0}}, 0},
      {"loaded", {{"job-id", 3}, {"job-pages-completed", 0}, {"job-impressions", 2}, {"job-pages-completed", 4},
                  {"job-pages-completed", 6}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ipp_t* ipp = ippNew();
    // ippAddInteger appends without looking for an attribute of the same name, which is how the
    // repeats get in.
    for (const auto& [name, value] : c.attrs) ippAddInteger(ipp, IPP_TAG_JOB, IPP_TAG_INTEGER, name, value);
    DropRepeatedPagesCompleted(ipp);
    std::vector<std::string> names, expected;
    for (ipp_attribute_t* a = ippFirstAttribute(ipp); a != nullptr; a = ippNextAttribute(ipp)) names.push_back(ippGetName(a));
    bool seen = false;
    for (const auto& [name, value] : c.attrs) {
      // exchange returns the old flag and sets it, so the first job-pages-completed is kept and
      // later ones are skipped; other names leave the flag alone. The loaded case shrinks from
      // five names to three, in their original order.
      if (std::string(name) == "job-pages-completed" && std::exchange(seen, true)) continue;
      expected.push_back(name);
    }
    EXPECT_EQ(names, expected);
    ipp_attribute_t* pages = ippFindAttribute(ipp, "job-pages-completed", IPP_TAG_INTEGER);
    // The value shows which one survived: 0 is the first in the loaded case, 4 and 6 the repeats.
    EXPECT_EQ(pages != nullptr ? ippGetInteger(pages, 0) : -1, c.expectedPages);
    ippDelete(ipp);
  }
}

// A sized keyword has a class, a name and a size, as in om_small-photo_100x150mm. custom_100x150mm
// lacks the name and _x_10x10mm the class, and a zero dimension is no size. The min and max names
// state the limits of a range, so they are refused although they end in dimensions.
TEST(CustomMedia, TakesKeywordsThatCarryTheirSize) {
  struct Case {
    const char* keyword;
    bool sized;
  } cases[] = {
      {"custom_100x150mm_100x150mm", true}, {"custom_photo_4x6in", true},
      {"om_small-photo_100x150mm", true},    // the web interface's name for a custom size
      {"custom_big_20x30in", true},          // out of range: refused later, with a reason
      {"iso_a4_210x297mm", true},            {"custom_min_75x120mm", false},
      {"custom_max_12x18in", false},         {"roll_max_12x600in", false},
      {"custom_100x150mm", false},           {"custom_foo_bar", false},
      {"custom_zero_0x150mm", false},        {"_x_10x10mm", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSizedMediaKeyword(c.keyword), c.sized) << c.keyword;
  EXPECT_FALSE(IsSizedMediaKeyword(nullptr));
}

// The rows bracket the tolerance: 147, 149, 152 has channels 5 apart and passes, while 100, 107,
// 100 is 7 apart and fails. A difference of 6 is not pinned down here.
TEST(DocumentColor, NeutralRowsWithinTheTolerance) {
  struct Case {
    const char* name;
    std::vector<uint8_t> rgb;
    bool neutral;
  } cases[] = {
      {"white, grey, black", {255, 255, 255, 128, 128, 128, 0, 0, 0}, true},
      {"black-only CMYK through gs's profiles", {147, 149, 152, 35, 31, 32}, true},
      {"a tint past the tolerance", {100, 107, 100}, false},
      {"one red pixel last", {9, 9, 9, 9, 9, 9, 255, 0, 0}, false},
      {"blue on black", {0, 0, 7}, false},
  };
  // The count is in pixels, three bytes each. The red pixel in last place catches a scan that
  // stops early.
  for (const Case& c : cases) EXPECT_EQ(RowIsNeutral(c.rgb.data(), c.rgb.size() / 3), c.neutral) << c.name;
}

TEST(DocumentColor, FirstPassKeepsPagesAndPlacementAtALowResolution) {
  pagecolor_host::GhostscriptRequest render;
  render.path = "/doc.pdf";
  render.color = pagecolor_host::RasterColor::kGray;
  render.xResolution = 600;
  render.yResolution = 300;
  render.rasterWidth = 4720;   // A4 less the margins, landscape at 600 x 300 dpi
  render.rasterHeight = 1665;
  render.paperWidth = 7016;
  render.paperHeight = 2480;
  render.pageList = "2-3";
  render.limits.maxPages = 7;
  pagecolor_host::GhostscriptRequest check = ColorCheckRequest(render, 72);
  // The check renders in RGB even for a grey request, since a grey raster could not show any
  // colour.
  EXPECT_EQ(check.color, pagecolor_host::RasterColor::kRgb);
  EXPECT_EQ(check.xResolution, 72);
  EXPECT_EQ(check.yResolution, 72);
  EXPECT_EQ(check.rasterWidth, 566);
  EXPECT_EQ(check.rasterHeight, 400);
  EXPECT_EQ(check.paperWidth, 842);
  EXPECT_EQ(check.paperHeight, 595);
  EXPECT_EQ(check.pageList, "2-3");
  EXPECT_EQ(check.limits.maxPages, 7);
  EXPECT_EQ(check.path, "/doc.pdf");
}

// Documents through gs: grey, colour on the second page only, and one gs
// cannot read, which is not taken for grey.
TEST(DocumentColor, TellsGreyDocumentsFromColourOnes) {
  if (std::system("gs --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "gs not installed";
  // mkdtemp writes the final name over the Xs, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/pagecolor-color-test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  struct Case {
    const char* name;
    const char* postscript;
    bool gray;
  } cases[] = {
      {"grey.ps", "%!PS\n0.4 setgray 72 72 200 200 rectfill showpage 0 setgray 72 72 moveto 300 300 lineto stroke "
                  "showpage\n", true},
      {"colour-later.ps", "%!PS\n0.5 setgray 72 72 200 200 rectfill showpage 0 0 1 setrgbcolor 300 300 3 3 rectfill "
                          "showpage\n", false},
      {"cmyk-grey-ink.ps", "%!PS\n0 0 0 0.5 setcmykcolor 72 72 200 200 rectfill showpage\n", true},
      {"broken.ps", "%!PS\nnosuchoperator showpage\n", false},
  };
  for (const Case& c : cases) {
    std::string path = std::string(dir) + "/" + c.name;
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(c.postscript, file);
    std::fclose(file);
    pagecolor_host::GhostscriptRequest render;
    render.path = path;
    render.xResolution = render.yResolution = 300;
    // US Letter at 300 dpi: 8.5 * 300 = 2550 and 11 * 300 = 3300, with no margins taken off.
    render.rasterWidth = render.paperWidth = 2550;
    render.rasterHeight = render.paperHeight = 3300;
    EXPECT_EQ(DocumentIsGray(render, [] { return false; }), c.gray) << c.name;
    // A check told to stop must answer false even for the grey documents, so that an unfinished
    // look is not taken as proof of grey.
    EXPECT_FALSE(DocumentIsGray(render, [] { return true; })) << c.name << ": stopped";
    unlink(path.c_str());
  }
  // rmdir removes only an empty directory, hence the unlink after each case.
  rmdir(dir);
}

}  // namespace
}  // namespace pagecolor_app

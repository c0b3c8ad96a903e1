// Placement, scaling, ink conversion, halftoning and the packing of host
// lines, driven through PageRenderer with an in-memory page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "print_pages.h"

namespace pagecolor_print {
namespace {

// Feeds small in-memory pages to PageRenderer and compares placement rectangles and raster bytes
// with worked values. Render takes the PageInfo from NextPage first, because RenderPage needs it
// as an argument; the renderer then pulls rows through ReadRow and hands lines to a callback,
// which gathers them in a Raster. Tests look into that Raster by plane, column and line. The
// Placement tests render nothing and check the rectangle alone.
class MemoryPage final : public PageSource {
 public:
  MemoryPage(int64_t width, int64_t height, PixelFormat format, std::vector<uint8_t> pixels)
      : pixels_(std::move(pixels)) {
    info_.width = width;
    info_.height = height;
    info_.format = format;
  }
  bool NextPage(PageInfo* info) override {
    // The source holds a single page, so a second call reports the end and leaves *info untouched.
    if (given_) return false;
    given_ = true;
    *info = info_;
    return true;
  }
  void ReadRow(uint8_t* row) override {
    // Rows are packed without padding, one byte a sample, so a 33 pixel CMYK row takes 132 bytes.
    // The vector given to the constructor must hold height such rows.
    size_t bytes = static_cast<size_t>(info_.width * Channels(info_.format));
    // A failed ASSERT returns from this function, so asking for a row too many fails the test
    // before memcpy can read past pixels_.
    ASSERT_LT(rowsRead_, info_.height);
    std::memcpy(row, &pixels_[rowsRead_ * bytes], bytes);
    ++rowsRead_;
  }
  // The page placed by its source, as Ghostscript's pages are.
  MemoryPage& Placed(const Placement& place) {
    info_.placed = true;
    info_.place = place;
    return *this;
  }
  // Serves both as the index of the next row and as the count Render compares with the page
  // height.
  int64_t rowsRead_ = 0;

 private:
  PageInfo info_;
  std::vector<uint8_t> pixels_;
  bool given_ = false;
};

// The collected output of one Render call. stride is the bytes of one plane's line, and lines are
// interleaved by plane: all planes of line y come before line y + 1.
struct Raster {
  int32_t width = 0, height = 0, planes = 0, stride = 0;
  std::vector<uint8_t> bytes;  // the page as the plug-in received it
  int calls = 0;
  uint8_t At(int plane, int x, int y) const { return bytes[(y * planes + plane) * stride + x]; }
  // The leftmost pixel is the top bit: x 10 is in byte 1, shifted down by 7 - 2 = 5.
  bool Bit(int plane, int x, int y) const { return (At(plane, x / 8, y) >> (7 - x % 8)) & 1; }
};

// Runs one page through a fresh renderer and returns what came out. In these tests colour mode 0
// gives one plane of dots, 1 one plane of bytes and 3 four planes of dots. The page is taken by
// value, so its row count can be checked here after rendering.
Raster Render(int32_t width, int32_t height, int32_t colorMode, PrintScaling scale, MemoryPage page,
              pagecolor_host::Halftone halftone = pagecolor_host::Halftone::kScreen) {
  JobSettings settings{};
  settings.widthPixels = width;
  settings.heightLines = height;
  settings.colorMode = colorMode;
  pagecolor_host::ColourOptions colour;
  colour.halftone = halftone;
  PageRenderer renderer(settings, scale, colour);
  Raster raster;
  raster.width = width;
  raster.height = height;
  raster.planes = renderer.planes();
  raster.stride = renderer.srcStride();
  // One line of the page in all its planes, the unit in which the callback counts.
  const size_t lineBytes = static_cast<size_t>(raster.planes * raster.stride);
  PageInfo info;
  page.NextPage(&info);
  bool ok = renderer.RenderPage(page, info, [&](const uint8_t* lines, int32_t count) {
    // Blank runs count as calls too, which the Chunks test relies on.
    ++raster.calls;
    // A null pointer stands for count blank lines. Writing them out as zero bytes, which mean no
    // ink, keeps At and Bit valid for every line.
    if (lines == nullptr) raster.bytes.insert(raster.bytes.end(), lineBytes * count, 0);
    else raster.bytes.insert(raster.bytes.end(), lines, lines + lineBytes * count);
    return true;
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(raster.bytes.size(), lineBytes * height) << "every line of the page, no more";
  EXPECT_EQ(page.rowsRead_, info.height) << "the source is read to its end";
  return raster;
}

TEST(Placement, FitsKeepingAspectOrPlacesOneToOne) {
  struct Case {
    int64_t w, h;
    int32_t rw, rh;
    PrintScaling scale;
    Placement expected;
  };
  // The fit scale is the smaller of the two ratios: 100 x 50 on 400 x 400 takes min(4, 8) = 4,
  // giving 400 x 200 at y (400 - 200) / 2 = 100. For 3 x 1 the height 3.33 rounds to 3. Unscaled,
  // a page wider than the raster gets a negative x: (400 - 500) / 2 = -50.
  const Case kCases[] = {
      {100, 50, 400, 400, PrintScaling::kFit, {0, 100, 400, 200}},
      {50, 100, 400, 400, PrintScaling::kFit, {100, 0, 200, 400}},
      {1000, 1000, 300, 200, PrintScaling::kFit, {50, 0, 200, 200}},
      {3, 1, 10, 10, PrintScaling::kFit, {0, 3, 10, 3}},
      {100, 50, 400, 400, PrintScaling::kNone, {150, 175, 100, 50}},
      {500, 30, 400, 400, PrintScaling::kNone, {-50, 185, 500, 30}},
  };
  for (const Case& c : kCases) {
    Placement p = PlaceImage(c.w, c.h, c.rw, c.rh, c.scale);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
    EXPECT_EQ(p.width, c.expected.width);
    EXPECT_EQ(p.height, c.expected.height);
  }
}

TEST(Placement, PrintScalingKeywordsOnAPageOfItsOwnSize) {
  // A raster of 400 x 300 centred on a paper of 440 x 340.
  struct Case {
    const char* name;
    int64_t w, h;
    PrintScaling scale;
    Placement expected;
  };
  // Auto keeps the size while the page fits the paper, with a small allowance: 441 passes, 443
  // does not and is fitted at 300 / 340 to 391 x 300. Auto-fit keeps it only within the raster.
  // Fill takes the larger ratio, so 200 x 100 grows by 3 to 600 x 300. Half pixels round down when
  // centring, on both sides of zero: -20.5 becomes -21 and 4.5 becomes 4.
  const Case kCases[] = {
      {"auto, fits the raster", 200, 100, PrintScaling::kAuto, {100, 100, 200, 100}},
      {"auto, fits the paper only", 440, 340, PrintScaling::kAuto, {-20, -20, 440, 340}},
      {"auto, a rounding over the paper", 441, 341, PrintScaling::kAuto, {-21, -21, 441, 341}},
      {"auto, just over the paper", 443, 340, PrintScaling::kAuto, {4, 0, 391, 300}},
      {"auto, larger than the paper", 880, 340, PrintScaling::kAuto, {0, 72, 400, 155}},
      {"auto-fit, fits the raster", 400, 300, PrintScaling::kAutoFit, {0, 0, 400, 300}},
      {"auto-fit, fits the paper only", 440, 340, PrintScaling::kAutoFit, {6, 0, 388, 300}},
      {"fit enlarges", 200, 100, PrintScaling::kFit, {0, 50, 400, 200}},
      {"fit, tall page", 100, 200, PrintScaling::kFit, {125, 0, 150, 300}},
      {"fill, wide page", 200, 100, PrintScaling::kFill, {-100, 0, 600, 300}},
      {"fill, tall page", 100, 200, PrintScaling::kFill, {0, -250, 400, 800}},
      {"none, larger", 880, 340, PrintScaling::kNone, {-240, -20, 880, 340}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The raster size comes before the paper size; swapped, the auto cases would test the wrong
    // limits.
    Placement p = pagecolor_host::PlacePage(c.w, c.h, 400, 300, 440, 340, c.scale);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
    EXPECT_EQ(p.width, c.expected.width);
    EXPECT_EQ(p.height, c.expected.height);
  }
  // Each keyword must survive the way to the enum and back, so the parser and the name table
  // cannot drift apart.
  for (const char* keyword : {"auto", "auto-fit", "fit", "fill", "none"}) {
    PrintScaling scaling;
    // ASSERT, because scaling has no value until a parse succeeds.
    ASSERT_TRUE(pagecolor_host::ParsePrintScaling(keyword, &scaling)) << keyword;
    EXPECT_STREQ(pagecolor_host::PrintScalingName(scaling), keyword);
  }
  PrintScaling scaling;
  // Keywords are matched with their case.
  EXPECT_FALSE(pagecolor_host::ParsePrintScaling("Fit", &scaling));
}

TEST(Placement, PagesAcrossThePaperAreTurnedWhereTheyWouldShrinkOrCrop) {
  // A portrait raster of 300 x 400 on a paper of 340 x 440.
  struct Case {
    const char* name;
    int64_t w, h;
    PrintScaling scale;
    bool mayTurn;
    Placement expected;
  };
  // Width and height are those on the raster, after turning. 880 x 680 turned is 680 x 880, scaled
  // by 300 / 680 to 300 x 388; upright it would be only 300 x 232. A square gains nothing and
  // stays upright. With kNone the page stays upright even though turning is allowed.
  const Case kCases[] = {
      {"auto, the paper turned", 440, 340, PrintScaling::kAuto, true, {-20, -20, 340, 440, true}},
      {"auto, fits upright", 300, 200, PrintScaling::kAuto, true, {0, 100, 300, 200, false}},
      {"auto, larger than the paper", 880, 680, PrintScaling::kAuto, true, {0, 6, 300, 388, true}},
      {"auto, turning not allowed", 440, 340, PrintScaling::kAuto, false, {0, 84, 300, 232, false}},
      {"auto-fit, the raster turned", 400, 300, PrintScaling::kAutoFit, true, {0, 0, 300, 400, true}},
      {"fit, wide page", 200, 100, PrintScaling::kFit, true, {50, 0, 200, 400, true}},
      {"fit, tall page stays", 100, 200, PrintScaling::kFit, true, {50, 0, 200, 400, false}},
      {"fit, square page stays", 100, 100, PrintScaling::kFit, true, {0, 50, 300, 300, false}},
      {"fill, wide page", 200, 100, PrintScaling::kFill, true, {0, -100, 300, 600, true}},
      {"none, the paper turned", 440, 340, PrintScaling::kNone, true, {-70, 30, 440, 340, false}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Placement p = pagecolor_host::PlacePage(c.w, c.h, 300, 400, 340, 440, c.scale, c.mayTurn);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
    EXPECT_EQ(p.width, c.expected.width);
    EXPECT_EQ(p.height, c.expected.height);
    EXPECT_EQ(p.turned, c.expected.turned);
  }
}

TEST(Placement, ImagesWithAResolutionHaveASizeOnPaper) {
  // A 600 dpi raster of 400 x 300 on a paper of 440 x 340.
  JobSettings settings{};
  settings.widthPixels = 400;
  settings.heightLines = 300;
  settings.xResolution = settings.yResolution = 600;
  settings.colorMode = 1;
  struct Case {
    const char* name;
    int64_t w, h;
    double dpi;
    PrintScaling scale;
    Placement expected;
  };
  // The resolution sets the natural size: 100 x 50 at 300 dpi is 200 x 100 dots at 600. Without
  // one, auto enlarges to fit instead of keeping the pixels. One dpi would make 60000 dots of 100
  // pixels, and is treated like no resolution.
  const Case kCases[] = {
      {"300 dpi, auto: 100 %", 100, 50, 300, PrintScaling::kAuto, {100, 100, 200, 100}},
      {"300 dpi, none: 100 %, cropped", 300, 100, 300, PrintScaling::kNone, {-100, 50, 600, 200}},
      {"300 dpi, auto, larger than the paper: fit", 300, 100, 300, PrintScaling::kAuto, {0, 83, 400, 133}},
      {"1200 dpi, auto: half the pixels", 400, 200, 1200, PrintScaling::kAuto, {100, 100, 200, 100}},
      {"no resolution, auto: fit", 100, 50, 0, PrintScaling::kAuto, {0, 50, 400, 200}},
      {"no resolution, none: one pixel a dot", 100, 50, 0, PrintScaling::kNone, {150, 125, 100, 50}},
      {"absurd resolution is none", 100, 50, 1, PrintScaling::kNone, {150, 125, 100, 50}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PageRenderer renderer(settings, c.scale);
    // Place has no paper argument, so the paper must be set on the renderer beforehand.
    renderer.SetPaper(440, 340);
    PageInfo info;
    info.width = c.w;
    info.height = c.h;
    info.xDpi = info.yDpi = c.dpi;
    Placement p = renderer.Place(info);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
    EXPECT_EQ(p.width, c.expected.width);
    EXPECT_EQ(p.height, c.expected.height);
  }
}

TEST(Halftone, FlatToneGivesItsShareOfDotsInBothHalftones) {
  // Page and raster have the same size, so no scaling disturbs the tone that is counted.
  const int size = 104;
  for (pagecolor_host::Halftone kind : {pagecolor_host::Halftone::kScreen, pagecolor_host::Halftone::kDiffusion}) {
    for (int gray : {0, 64, 128, 191, 255}) {
      SCOPED_TRACE(std::string(pagecolor_host::HalftoneName(kind)) + " " + std::to_string(gray));
      Raster r = Render(size, size, 0, PrintScaling::kFit,
                        MemoryPage(size, size, PixelFormat::kGray, std::vector<uint8_t>(size * size, gray)),
                        kind);
      int dots = 0;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) dots += r.Bit(0, x, y);
      // Gray 0 is black, so the share of dots is the inverse of the value: gray 64 expects 191 /
      // 255 of 10816 dots, about 8102, give or take 216.
      double expected = (255.0 - gray) / 255.0 * size * size;
      EXPECT_NEAR(dots, expected, size * size * 0.02);
    }
  }
}

TEST(Packing, OneBitRowsMsbFirstPaddedToWordsPlanesInOrder) {
  // 33 pixels: srcStride 8. One pixel per colorant, in CMYK order.
  std::vector<uint8_t> pixels(33 * 1 * 4, 0);
  pixels[0 * 4 + 0] = 255;   // x 0: cyan
  pixels[7 * 4 + 1] = 255;   // x 7: magenta
  pixels[8 * 4 + 2] = 255;   // x 8: yellow
  pixels[32 * 4 + 3] = 255;  // x 32: black
  Raster r = Render(33, 1, 3, PrintScaling::kFit, MemoryPage(33, 1, PixelFormat::kCmyk, pixels));
  // 33 dots need 5 bytes, padded to 8. With another stride the byte table below would not line up.
  ASSERT_EQ(r.stride, 8);
  // x 7 is the last bit of byte 0 (0x01), x 8 the first of byte 1 (0x80) and x 32 the first of
  // byte 4. CMYK samples are ink already, so 255 sets a dot.
  const std::vector<uint8_t> expected = {
      0x80, 0, 0, 0, 0, 0, 0, 0,     // C
      0x01, 0, 0, 0, 0, 0, 0, 0,     // M
      0, 0x80, 0, 0, 0, 0, 0, 0,     // Y
      0, 0, 0, 0, 0x80, 0, 0, 0};    // K
  EXPECT_EQ(r.bytes, expected);
}

TEST(Scaling, EnlargesByWholeBlocksAndCentresWithBlankMargins) {
  // 2 x 2 gray onto 8 x 4: fitted to 4 x 4 at x 2, each pixel a 2 x 2 block.
  Raster r = Render(8, 4, 1, PrintScaling::kFit,
                    MemoryPage(2, 2, PixelFormat::kGray, {255, 0, 155, 55}));
  // Ink is 255 minus gray: 155 becomes 100 and 55 becomes 200.
  const uint8_t kInk[2][2] = {{0, 255}, {100, 200}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      // Taking off the margin of 2 and halving finds the source pixel: x 5, y 3 is kInk[1][1],
      // 200.
      uint8_t expected = x < 2 || x >= 6 ? 0 : kInk[y / 2][(x - 2) / 2];
      EXPECT_EQ(r.At(0, x, y), expected) << x << "," << y;
    }
}

TEST(Scaling, ATurnedPageIsReadWholeAndDrawnTurned) {
  // 3 x 2 gray placed turned at 100 % on a 2 x 3 raster: its top row
  // becomes the left column, read upwards.
  MemoryPage page(3, 2, PixelFormat::kGray, {255, 250, 245, 240, 235, 230});
  // The rectangle has the size after turning, 2 x 3 for a 3 x 2 page.
  page.Placed({0, 0, 2, 3, true});
  Raster r = Render(2, 3, 1, PrintScaling::kAuto, std::move(page));
  EXPECT_EQ(r.bytes, (std::vector<uint8_t>{10, 25, 5, 20, 0, 15}));
}

TEST(Scaling, ShrinksByAveragingAndCropsWhenNotScaled) {
  // A 4 x 4 checkerboard of black and white shrinks to 2 x 2 mid grey.
  std::vector<uint8_t> checker(16);
  // White where x + y is odd, so each 2 x 2 block has two black and two white pixels and averages
  // 127.5. The tolerance of 1 below allows either rounding.
  for (int i = 0; i < 16; ++i) checker[i] = ((i % 4) + (i / 4)) % 2 ? 255 : 0;
  Raster small = Render(2, 2, 1, PrintScaling::kFit, MemoryPage(4, 4, PixelFormat::kGray, checker));
  for (uint8_t v : small.bytes) EXPECT_NEAR(v, 128, 1);

  // Unscaled, a 4 x 4 ramp on a 2 x 2 raster keeps its centre pixels.
  std::vector<uint8_t> ramp(16);
  // The ink of pixel i is i itself, so the output names the source pixels it came from.
  for (int i = 0; i < 16; ++i) ramp[i] = static_cast<uint8_t>(255 - i);
  Raster cropped = Render(2, 2, 1, PrintScaling::kNone, MemoryPage(4, 4, PixelFormat::kGray, ramp));
  // Centring gives an offset of (2 - 4) / 2 = -1 both ways, which leaves columns and rows 1 and 2.
  EXPECT_EQ(cropped.bytes, (std::vector<uint8_t>{5, 6, 9, 10}));
}

TEST(Chunks, BlankMarginsGoAsBlankLinesAndNoCallExceedsABand) {
  // A wide image centred on a tall raster: blank lines above and below.
  Raster r = Render(16, 300, 4, PrintScaling::kFit,
                    MemoryPage(16, 2, PixelFormat::kRgb, std::vector<uint8_t>(16 * 2 * 3, 0)));
  // The two image lines land at (300 - 2) / 2 = 149. Plane 3 is black, where RGB 0 shows up as
  // full ink.
  EXPECT_EQ(r.At(3, 0, 149), 255);
  EXPECT_EQ(r.At(3, 0, 150), 255);
  EXPECT_EQ(r.At(3, 0, 148), 0);
  EXPECT_EQ(r.At(3, 0, 151), 0);
  // One call for each blank margin and one for the image: a run of 149 blank lines is not cut into
  // 64-line pieces.
  EXPECT_EQ(r.calls, 3);

  Raster tall = Render(8, 200, 1, PrintScaling::kFit,
                       MemoryPage(8, 200, PixelFormat::kGray, std::vector<uint8_t>(1600, 0)));
  EXPECT_EQ(tall.calls, 4) << "64-line chunks: 64 + 64 + 64 + 8";
}

}  // namespace
}  // namespace pagecolor_print

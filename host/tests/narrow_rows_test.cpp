// Pages sent as one bit or one gray sample a pixel: the writer's shortcut
// and the renderer's page path must give the bytes and dots of the general
// path, which widens every row first, in every colour mode, halftone and
// with profiles whose inks lie between none and full.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host_line_writer.h"
#include "icc_profile.h"
#include "page_renderer.h"
#include "test_profiles.h"

namespace pagecolor_host {
namespace {

constexpr int64_t kWidth = 203;  // not whole bytes, several screen tiles
constexpr int64_t kLines = 61;   // more than every tile's rows

// Rows of a text-like page: white runs of 64 pixels and more, lone dots,
// solid strokes; the padding bits past the last pixel set.
std::vector<std::vector<uint8_t>> BitsRows(uint32_t seed, int64_t width, int64_t lines) {
  std::mt19937 random(seed);
  std::vector<std::vector<uint8_t>> rows;
  for (int64_t y = 0; y < lines; ++y) {
    std::vector<uint8_t> row(static_cast<size_t>((width + 7) / 8), 0);
    const int kind = static_cast<int>(random() % 4);
    for (int64_t x = 0; x < (width + 7) / 8 * 8; ++x) {
      bool black = x >= width || (kind == 1 && random() % 5 == 0) || (kind == 2 && x % 37 < 11) ||
                   (kind == 3 && x > 70 && x < 150);
      if (black) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::vector<uint8_t>> GrayRows(uint32_t seed, int64_t width, int64_t lines) {
  std::mt19937 random(seed);
  std::vector<std::vector<uint8_t>> rows;
  for (int64_t y = 0; y < lines; ++y) {
    std::vector<uint8_t> row(static_cast<size_t>(width));
    for (int64_t x = 0; x < width; ++x)
      row[x] = y % 3 == 0 ? 255 : y % 3 == 1 ? static_cast<uint8_t>(x + y) : static_cast<uint8_t>(random());
    rows.push_back(row);
  }
  return rows;
}

// A row of light samples as the runner widens it: one or three a pixel.
std::vector<uint8_t> Widened(const std::vector<uint8_t>& row, bool bits, int64_t width, int samples) {
  std::vector<uint8_t> wide;
  for (int64_t x = 0; x < width; ++x) {
    const uint8_t value = bits ? ((row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255) : row[x];
    wide.insert(wide.end(), static_cast<size_t>(samples), value);
  }
  return wide;
}

// Profiles whose black is ink between none and full, so that a
// black-and-white page's black is a tint to be halftoned: a CMYK printer
// with no black ink, and a gray one that is black from device value 55 down.
std::unique_ptr<IccProfile> MixedInkProfile(int planes) {
  std::vector<uint8_t> data;
  if (planes == 4) {
    data = CmyOnlyPrinterProfile();
  } else {
    std::vector<cmsUInt16Number> luminance(256);
    for (int d = 0; d < 256; ++d)
      luminance[d] = static_cast<cmsUInt16Number>(65535.0 * std::pow(std::max(0, d - 55) / 200.0, 2.2));
    data = GrayPrinterProfile(luminance);
  }
  std::string error;
  std::unique_ptr<IccProfile> profile = IccProfile::FromMemory(data.data(), data.size(), planes, &error);
  EXPECT_TRUE(profile) << error;
  return profile;
}

struct Mode {
  const char* name;
  int32_t colorMode;
  Halftone halftone;
  bool profile;
};
const Mode kModes[] = {
    {"mono screen", 0, Halftone::kScreen, false},
    {"mono diffusion", 0, Halftone::kDiffusion, false},
    {"mono screen, profile", 0, Halftone::kScreen, true},
    {"mono diffusion, profile", 0, Halftone::kDiffusion, true},
    {"gray", 1, Halftone::kScreen, false},
    {"gray, profile", 1, Halftone::kScreen, true},
    {"cmyk-1bit screen", 3, Halftone::kScreen, false},
    {"cmyk-1bit diffusion", 3, Halftone::kDiffusion, false},
    {"cmyk-1bit screen, profile", 3, Halftone::kScreen, true},
    {"cmyk-1bit diffusion, profile", 3, Halftone::kDiffusion, true},
    {"cmyk", 4, Halftone::kScreen, false},
    {"cmyk, profile", 4, Halftone::kScreen, true},
};

// Spans of the line: whole, inside it at odd bits, reaching past both
// sides, one pixel, the last few.
struct Span {
  int64_t x0, count;
};
const Span kSpans[] = {{0, kWidth}, {5, 150}, {-11, kWidth + 30}, {8, 64}, {3, 1}, {kWidth - 3, 10}};

TEST(NarrowRows, WriterGivesTheBytesOfTheWidenedRow) {
  for (const Mode& mode : kModes) {
    const int planes = PAGECOLOR_PLANES(mode.colorMode);
    std::unique_ptr<IccProfile> profile = mode.profile ? MixedInkProfile(planes) : nullptr;
    ASSERT_TRUE(!mode.profile || profile);
    ColourOptions colour;
    colour.halftone = mode.halftone;
    colour.profile = profile.get();
    const InputFormat wide = planes == 4 ? InputFormat::kRgb : InputFormat::kGray;
    const int samples = planes == 4 ? 3 : 1;
    for (bool bits : {true, false}) {
      for (const Span& span : kSpans) {
        const uint32_t seed = static_cast<uint32_t>(span.x0 * 131 + span.count);
        SCOPED_TRACE(std::string(mode.name) + (bits ? ", bits" : ", gray") + ", span " +
                     std::to_string(span.x0) + "+" + std::to_string(span.count) + ", seed " +
                     std::to_string(seed));
        const auto rows = bits ? BitsRows(seed, span.count, kLines) : GrayRows(seed, span.count, kLines);
        HostLineWriter general(mode.colorMode, kWidth, colour), narrow(mode.colorMode, kWidth, colour);
        general.StartPage();
        narrow.StartPage();
        std::mt19937 random(seed);
        for (int64_t y = 0; y < kLines; ++y) {
          // What the line held before: the span must leave it be outside.
          std::vector<uint8_t> expected(general.lineBytes());
          for (uint8_t& byte : expected) byte = static_cast<uint8_t>(random());
          std::vector<uint8_t> actual = expected;
          const std::vector<uint8_t> wideRow = Widened(rows[y], bits, span.count, samples);
          general.WriteSpan(wide, wideRow.data(), span.x0, span.count, y, expected.data());
          if (bits) {
            narrow.WriteBitsSpan(wide, rows[y].data(), span.x0, span.count, y, actual.data());
          } else {
            narrow.WriteGraySpan(wide, rows[y].data(), span.x0, span.count, y, actual.data());
          }
          ASSERT_EQ(actual, expected) << "line " << y;
        }
      }
    }
  }
}

// A page that offers its rows narrow, or only widened.
class NarrowPage final : public PageSource {
 public:
  NarrowPage(bool bits, bool offerNarrow, int samples, const Placement& place,
             std::vector<std::vector<uint8_t>> rows, int64_t width)
      : bits_(bits), samples_(samples), rows_(std::move(rows)), width_(width) {
    info_.width = width;
    info_.height = static_cast<int64_t>(rows_.size());
    info_.format = samples == 3 ? PixelFormat::kRgb : PixelFormat::kGray;
    info_.placed = true;
    info_.place = place;
    if (offerNarrow) info_.narrow = bits ? NarrowRows::kBits : NarrowRows::kGray;
  }
  bool NextPage(PageInfo* info) override {
    if (given_) return false;
    given_ = true;
    *info = info_;
    return true;
  }
  void ReadRow(uint8_t* row) override {
    const std::vector<uint8_t> wide = Widened(rows_.at(static_cast<size_t>(read_++)), bits_, width_, samples_);
    std::memcpy(row, wide.data(), wide.size());
  }
  const uint8_t* ReadNarrowRow() override { return rows_.at(static_cast<size_t>(read_++)).data(); }
  int64_t rowsRead() const { return read_; }

 private:
  bool bits_;
  int samples_;
  std::vector<std::vector<uint8_t>> rows_;
  int64_t width_;
  PageInfo info_;
  bool given_ = false;
  int64_t read_ = 0;
};

struct Rendered {
  std::vector<uint8_t> lines;  // the page's every line; blank lines as zeros
  int64_t rowsRead = 0;
};

Rendered RenderNarrow(int32_t colorMode, bool bits, bool offerNarrow, const Placement& place,
                      int64_t pageWidth, int64_t pageHeight) {
  JobSettings settings{};
  settings.widthPixels = 150;
  settings.heightLines = 40;
  settings.colorMode = colorMode;
  settings.xResolution = settings.yResolution = 600;
  PageRenderer renderer(settings, PrintScaling::kNone);
  const int samples = PAGECOLOR_PLANES(colorMode) == 4 ? 3 : 1;
  NarrowPage page(bits, offerNarrow, samples, place,
                  bits ? BitsRows(7, pageWidth, pageHeight) : GrayRows(7, pageWidth, pageHeight), pageWidth);
  PageInfo info;
  EXPECT_TRUE(page.NextPage(&info));
  Rendered out;
  const size_t lineBytes = static_cast<size_t>(renderer.planes()) * static_cast<size_t>(renderer.srcStride());
  EXPECT_TRUE(renderer.RenderPage(page, info, [&](const uint8_t* lines, int32_t count) {
    if (lines == nullptr) {
      out.lines.insert(out.lines.end(), lineBytes * static_cast<size_t>(count), 0);
    } else {
      out.lines.insert(out.lines.end(), lines, lines + lineBytes * static_cast<size_t>(count));
    }
    return true;
  }));
  out.rowsRead = page.rowsRead();
  return out;
}

TEST(NarrowRows, RendererGivesThePageOfTheWidenedRows) {
  struct Case {
    const char* name;
    Placement place;
    int64_t width, height;
  };
  const Case kCases[] = {
      {"the raster itself", {0, 0, 150, 40, false, false}, 150, 40},
      {"inside, at odd offsets", {13, 5, 100, 21, false, false}, 100, 21},
      {"cropped on every side", {-9, -4, 170, 50, false, false}, 170, 50},
      {"off the raster", {200, 0, 30, 40, false, false}, 30, 40},
      // Turned and scaled pages take the general path from the widened rows.
      {"turned", {0, 0, 150, 40, true, false}, 40, 150},
      {"reversed", {0, 0, 150, 40, false, true}, 150, 40},
      {"scaled", {0, 0, 150, 40, false, false}, 75, 20},
  };
  for (int32_t colorMode : {0, 1, 3, 4}) {
    for (bool bits : {true, false}) {
      for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(colorMode) + (bits ? ", bits" : ", gray"));
        const Rendered expected = RenderNarrow(colorMode, bits, false, c.place, c.width, c.height);
        const Rendered actual = RenderNarrow(colorMode, bits, true, c.place, c.width, c.height);
        EXPECT_EQ(actual.lines, expected.lines);
        EXPECT_EQ(actual.rowsRead, c.height) << "every row read, so the next page starts in place";
      }
    }
  }
}

}  // namespace
}  // namespace pagecolor_host

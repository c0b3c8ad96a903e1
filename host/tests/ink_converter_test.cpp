// The colour rule, pixel by pixel, in both plane counts, and the layout of
// the host line around a span.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "host_line_writer.h"
#include "ink_converter.h"

namespace pagecolor_host {
namespace {

// Runs InkConverter over small pixel sets and checks the planar ink it writes, then checks where
// HostLineWriter puts those inks in a line. The first tests fix the rule itself with known values
// and all 256 neutrals. The later ones use the converter as its own reference: a row against its
// single pixels, and the SSE2 and AVX2 paths against the scalar path. Output buffers are
// prefilled, so a sample left unwritten or a byte written outside the row shows up in the
// comparison.
TEST(InkConverter, ConvertsEveryFormatByTheRule) {
  struct Case {
    const char* name;
    InputFormat format;
    std::vector<uint8_t> pixel;
    int planes;
    std::vector<uint8_t> ink;
  };
  // With four planes, K is 255 minus the largest of R, G and B, and each other ink is that largest
  // value minus its own sample. Dark orange {200, 100, 55} has largest 200, so K is 55, C 0, M 100
  // and Y 145. With one plane, pure green gives ink 106, which is 255 less a luminance of 149.
  const Case kCases[] = {
      {"white RGB", InputFormat::kRgb, {255, 255, 255}, 4, {0, 0, 0, 0}},
      {"black RGB", InputFormat::kRgb, {0, 0, 0}, 4, {0, 0, 0, 255}},
      {"red", InputFormat::kRgb, {255, 0, 0}, 4, {0, 255, 255, 0}},
      {"dark orange", InputFormat::kRgb, {200, 100, 55}, 4, {0, 100, 145, 55}},
      {"mid grey RGB", InputFormat::kRgb, {128, 128, 128}, 4, {0, 0, 0, 127}},
      {"gray to K only", InputFormat::kGray, {64}, 4, {0, 0, 0, 191}},
      {"black ink to K", InputFormat::kBlack, {64}, 4, {0, 0, 0, 64}},
      {"CMYK kept", InputFormat::kCmyk, {1, 2, 3, 4}, 4, {1, 2, 3, 4}},
      {"CMYK rich black kept", InputFormat::kCmyk, {200, 180, 170, 255}, 4, {200, 180, 170, 255}},
      {"gray to gray ink", InputFormat::kGray, {200}, 1, {55}},
      {"black ink kept", InputFormat::kBlack, {200}, 1, {200}},
      {"green luminance", InputFormat::kRgb, {0, 255, 0}, 1, {106}},
      {"white RGB to gray", InputFormat::kRgb, {255, 255, 255}, 1, {0}},
      {"black RGB to gray", InputFormat::kRgb, {0, 0, 0}, 1, {255}},
      {"CMYK black to gray", InputFormat::kCmyk, {0, 0, 0, 255}, 1, {255}},
      {"CMYK none to gray", InputFormat::kCmyk, {0, 0, 0, 0}, 1, {0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // No expected ink is 9, so a plane the converter fails to write cannot pass by chance.
    uint8_t planes[4] = {9, 9, 9, 9};
    InkConverter converter(c.planes);
    // The plane stride of 1 puts the single sample of plane p at planes[p].
    converter.Convert(c.format, c.pixel.data(), 1, planes, 1);
    EXPECT_EQ(std::vector<uint8_t>(planes, planes + c.planes), c.ink);
  }
}

TEST(InkConverter, EveryNeutralIsBlackInkAlone) {
  std::vector<uint8_t> rgb(256 * 3), gray(256);
  for (int v = 0; v < 256; ++v) {
    rgb[3 * v] = rgb[3 * v + 1] = rgb[3 * v + 2] = static_cast<uint8_t>(v);
    gray[v] = static_cast<uint8_t>(v);
  }
  for (InputFormat format : {InputFormat::kRgb, InputFormat::kGray}) {
    const uint8_t* pixels = format == InputFormat::kRgb ? rgb.data() : gray.data();
    std::vector<uint8_t> out(4 * 256, 7);
    // A stride of 256 starts plane p at out[256 * p], so K begins at 768. Neutral 64, for example,
    // must give 191 at out[832] and 0 in the three planes before it.
    InkConverter(4).Convert(format, pixels, 256, out.data(), 256);
    for (int v = 0; v < 256; ++v) {
      SCOPED_TRACE(v);
      EXPECT_EQ(out[v], 0);
      EXPECT_EQ(out[256 + v], 0);
      EXPECT_EQ(out[512 + v], 0);
      EXPECT_EQ(out[768 + v], 255 - v);
    }
  }
}

TEST(InkConverter, RowsMatchTheRulePixelByPixel) {
  // White runs of every length at every offset, between colours and near
  // whites: a row converted at once equals its pixels converted alone.
  const int64_t n = 311;
  std::srand(11);
  std::vector<uint8_t> rgb(static_cast<size_t>(3 * n));
  for (int64_t i = 0; i < n;) {
    int64_t run = 1 + std::rand() % 19;
    // A run that is not white draws each sample at random three times in four and takes 254
    // otherwise, which yields pixels that are almost white but must not be treated as white.
    bool white = std::rand() % 2;
    // The inner loop advances i, as the outer one has no step of its own, and cuts the last run at
    // the end of the row.
    for (; run > 0 && i < n; --run, ++i)
      for (int c = 0; c < 3; ++c)
        rgb[3 * i + c] = white ? 255 : static_cast<uint8_t>(std::rand() % 4 ? std::rand() % 256 : 254);
  }
  for (int planes : {4, 1}) {
    SCOPED_TRACE(planes);
    std::vector<uint8_t> whole(static_cast<size_t>(planes * n), 7), alone(whole.size(), 9);
    InkConverter converter(planes);
    converter.Convert(InputFormat::kRgb, rgb.data(), n, whole.data(), static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      uint8_t ink[4];
      converter.Convert(InputFormat::kRgb, &rgb[3 * i], 1, ink, 1);
      // Uses the layout of the whole row, plane p starting at p * n, so the two buffers compare
      // directly.
      for (int p = 0; p < planes; ++p) alone[p * n + i] = ink[p];
    }
    EXPECT_EQ(whole, alone);
  }
}

// The vector paths against the scalar rule: every 0/255 combination and the
// values next to the ends and the middle, every C with every K (the division
// by 255 of CMYK to gray), random pixels, rows of every length around the
// vector widths at unaligned addresses; guard bytes after each plane row must
// stay as they are.
TEST(InkConverter, VectorPathsGiveTheScalarBytes) {
  const uint8_t kEdges[] = {0, 1, 127, 128, 254, 255};
  std::vector<uint8_t> rgb, cmyk;
  for (uint8_t r : kEdges)
    for (uint8_t g : kEdges)
      for (uint8_t b : kEdges) {
        rgb.insert(rgb.end(), {r, g, b});
        for (uint8_t k : kEdges) cmyk.insert(cmyk.end(), {r, g, b, k});
      }
  // Gives 65536 pixels. The third sample peaks at 127 + 85 = 212, so the sum fits a byte without
  // wrapping.
  for (int c = 0; c < 256; ++c)
    for (int k = 0; k < 256; ++k)
      cmyk.insert(cmyk.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(255 - c),
                               static_cast<uint8_t>(k / 2 + c / 3), static_cast<uint8_t>(k)});
  std::srand(5);
  for (int i = 0; i < 3 * 4096; ++i) rgb.push_back(static_cast<uint8_t>(std::rand()));
  for (int i = 0; i < 4 * 4096; ++i) cmyk.push_back(static_cast<uint8_t>(std::rand()));

  struct Case {
    const char* name;
    InputFormat format;
    int planes;
    const std::vector<uint8_t>* pixels;
  };
  const Case kCases[] = {
      {"RGB to CMYK", InputFormat::kRgb, 4, &rgb}, {"RGB to gray", InputFormat::kRgb, 1, &rgb},
      {"CMYK kept", InputFormat::kCmyk, 4, &cmyk}, {"CMYK to gray", InputFormat::kCmyk, 1, &cmyk},
  };
  std::vector<int64_t> counts;
  for (int64_t n = 0; n <= 70; ++n) counts.push_back(n);
  // 1007 is 31 * 32 + 15, a long row that still leaves a remainder for 16-byte and 32-byte steps.
  counts.push_back(1007);

  int paths = 0;
  for (InkPath path : {InkPath::kSse2, InkPath::kAvx2}) {
    if (!InkPathAvailable(path)) continue;
    ++paths;
    SCOPED_TRACE(path == InkPath::kSse2 ? "SSE2" : "AVX2");
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      const int64_t samples = SamplesPerPixel(c.format);
      const int64_t pixels = static_cast<int64_t>(c.pixels->size()) / samples;
      InkConverter scalar(c.planes, nullptr, InkPath::kScalar), vector(c.planes, nullptr, path);
      auto convert = [&](InkConverter& converter, const uint8_t* from, int64_t n) {
        // The five extra bytes after each plane row keep their 0xA5 fill unless a path writes too
        // far. The whole buffer is returned, so they are compared too, and a count of 0 leaves
        // nothing but guard bytes.
        const size_t stride = static_cast<size_t>(n) + 5;
        std::vector<uint8_t> out(stride * static_cast<size_t>(c.planes), 0xA5);
        converter.Convert(c.format, from, n, out.data(), stride);
        return out;
      };
      // The whole set in one row, then rows of every short length.
      EXPECT_EQ(convert(vector, c.pixels->data(), pixels), convert(scalar, c.pixels->data(), pixels));
      for (int64_t offset : {0, 1, 3})
        for (int64_t n : counts) {
          if (offset + n > pixels) continue;
          // The halving is done in whole pixels before multiplying by samples, so the start stays
          // on a pixel boundary, and the row ends within the set. With 4312 RGB pixels, n 70 and
          // offset 3, the row starts at pixel 3 + 2119 = 2122, byte 6366.
          const uint8_t* from = c.pixels->data() + offset * samples + (pixels - n - offset) / 2 * samples;
          ASSERT_EQ(convert(vector, from, n), convert(scalar, from, n)) << "count " << n << " offset " << offset;
        }
    }
  }
  // Without this, a build or processor with neither path would report a pass though nothing was
  // compared.
  if (paths == 0) GTEST_SKIP() << "no vector path in this build";
}

TEST(HostLineWriter, SpansLandInPlaceAndLeaveTheRestOfTheLine) {
  struct Case {
    const char* name;
    int32_t colorMode;
    int64_t x0;
  };
  // 8-bit and one-bit modes, spans at byte and odd bit offsets, and a span
  // that starts left of the page and is cut.
  const Case kCases[] = {{"cmyk", 4, 3}, {"gray", 1, 0}, {"cmyk one-bit", 3, 5},
                         {"mono", 0, 16}, {"cut on the left", 3, -2}};
  const int64_t width = 40, count = 9;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HostLineWriter writer(c.colorMode, width, {});
    writer.StartPage();
    std::vector<uint8_t> line(writer.lineBytes(), 0);
    std::vector<uint8_t> black(count * 3, 0);  // RGB black: full K
    writer.WriteSpan(InputFormat::kRgb, black.data(), c.x0, count, 0, line.data());
    for (int p = 0; p < writer.planes(); ++p) {
      const uint8_t* plane = &line[p * writer.srcStride()];
      // K is the last plane of four, and a single plane is also the last, so one test serves both
      // layouts.
      const bool isBlack = p == writer.planes() - 1;
      // Walks the full stride, not just the width: by the header's stride rule a one-bit row of 40
      // pixels takes 8 bytes, so its 24 padding bits must stay zero too.
      for (int64_t x = 0; x < static_cast<int64_t>(writer.srcStride()) * (writer.oneBit() ? 8 : 1); ++x) {
        // The leftmost pixel is the top bit. The span at 5 covers pixels 5 to 13, so its K bytes
        // are 0x07 and 0xFC.
        int value = writer.oneBit() ? (plane[x / 8] >> (7 - x % 8)) & 1 : plane[x];
        int full = writer.oneBit() ? 1 : 255;
        // For the span starting at -2, only its last seven pixels, x 0 to 6, fall on the page.
        bool inside = x >= c.x0 && x < c.x0 + count && x < width;
        EXPECT_EQ(value, inside && isBlack ? full : 0) << "plane " << p << " x " << x;
      }
    }
  }
}

}  // namespace
}  // namespace pagecolor_host

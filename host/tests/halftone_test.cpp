// Both halftones: mean ink of flat tints and ramps, clean white and full
// black, exact one-bit input, clustered dots and distinct plane screens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "halftone.h"

namespace pagecolor_host {
namespace {

// A page of one plane's dots, pixel by pixel.
struct Dots {
  // Sizes are in pixels. dot holds one byte per pixel, 0 or 1, row by row from the top, so tests
  // can sum dots or AND two planes without unpacking bits.
  int64_t width, height;
  std::vector<uint8_t> dot;
  int At(int64_t x, int64_t y) const { return dot[static_cast<size_t>(y * width + x)]; }
};

// Halftones plane `plane` of a page whose ink at (x, y) is ink(x, y).
template <class Ink>
Dots Halftoned(Halftone kind, int planes, int plane, int64_t width, int64_t height, Ink ink) {
  // Each call builds its own Halftoner, so no diffusion error leaks from one tint or plane into
  // the next.
  Halftoner halftoner(kind, planes, width);
  halftoner.StartPage();
  Dots dots{width, height, std::vector<uint8_t>(static_cast<size_t>(width * height))};
  // The packed row rounds up to whole bytes: 203 pixels take 26. It is reused without clearing, so
  // HalftoneRow has to write the white pixels of its span as well as the dots.
  std::vector<uint8_t> row(static_cast<size_t>(width)), bits(static_cast<size_t>((width + 7) / 8));
  // Rows must go in order from the top, because diffusion hands its error down to the line below.
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) row[x] = ink(x, y);
    halftoner.HalftoneRow(plane, row.data(), 0, width, y, bits.data());
    // The leftmost pixel is the highest bit of its byte: pixel 9 is bit 6 of byte 1.
    for (int64_t x = 0; x < width; ++x) dots.dot[y * width + x] = (bits[x / 8] >> (7 - x % 8)) & 1;
  }
  return dots;
}

// Share of dots in the half-open box [x0, x1) by [y0, y1), 0 for blank and 1 for solid. The box
// must not be empty, since its area is the divisor.
double MeanDots(const Dots& d, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  int64_t sum = 0;
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) sum += d.At(x, y);
  return static_cast<double>(sum) / static_cast<double>((x1 - x0) * (y1 - y0));
}

struct Plane {
  const char* name;
  Halftone kind;
  int planes, plane;
};
// All four screens of a CMYK device are listed because each plane has a tile of its own; the
// one-plane screen is a separate case again.
const Plane kPlanes[] = {
    {"screen C", Halftone::kScreen, 4, 0},    {"screen M", Halftone::kScreen, 4, 1},
    {"screen Y", Halftone::kScreen, 4, 2},    {"screen K", Halftone::kScreen, 4, 3},
    {"screen mono", Halftone::kScreen, 1, 0}, {"diffusion K", Halftone::kDiffusion, 4, 3},
    {"diffusion mono", Halftone::kDiffusion, 1, 0},
};

// Counts thresholds directly, without a Halftoner. A pixel is lit when its ink reaches its
// threshold, so ink 51 has to reach a fifth of them.
TEST(ScreenTile, EveryInkLightsItsShareOfTheTile) {
  for (int plane = 0; plane < 4; ++plane) {
    const ScreenTile& tile = PlaneScreen(4, plane);
    SCOPED_TRACE(plane);
    ASSERT_GT(tile.size, 0);
    const double pixels = static_cast<double>(tile.size) * tile.size;
    // 16 cells of 25 pixels are 400 thresholds, a tile at least 20 pixels wide. A single cell of
    // 25 could only step the tint by 4 %, far too coarse for the 0.002 allowed below.
    EXPECT_GE(pixels / 25, 16) << "a supercell of 16 cells or more";
    for (int v = 0; v < 256; ++v) {
      int64_t lit = 0;
      for (uint8_t t : tile.thresholds) lit += v >= t;
      EXPECT_NEAR(lit / pixels, v / 255.0, 0.002) << "ink " << v;
    }
  }
}

TEST(Halftoner, FlatTintsKeepTheirMeanInk) {
  const int64_t size = 260;
  for (const Plane& p : kPlanes) {
    for (int v : {0, 1, 13, 64, 100, 128, 191, 242, 254, 255}) {
      SCOPED_TRACE(std::string(p.name) + " ink " + std::to_string(v));
      Dots d = Halftoned(p.kind, p.planes, p.plane, size, size, [&](int64_t, int64_t) { return v; });
      double mean = MeanDots(d, 0, size, 0, size);
      EXPECT_NEAR(mean, v / 255.0, 0.02);
      // The tolerance of 0.02 would let some 1350 stray dots through on these 67600 pixels, so
      // both ends of the scale are held to an exact mean.
      if (v == 0) {
        EXPECT_EQ(mean, 0.0) << "white paper has no dot";
      }
      if (v == 255) {
        EXPECT_EQ(mean, 1.0) << "full ink is every dot";
      }
    }
  }
}

TEST(Halftoner, GreyRampKeepsItsMeanAtEveryStep) {
  // 32 steps of 8 levels, each 78 pixels wide, 156 lines high.
  const int64_t step = 78, height = 156, steps = 33;
  // The 33rd step would be 32 * 8 = 256, which wraps to 0 in a byte, so it is capped at full ink.
  auto level = [](int64_t s) { return static_cast<int>(std::min<int64_t>(255, s * 8)); };
  for (const Plane& p : kPlanes) {
    SCOPED_TRACE(p.name);
    Dots d = Halftoned(p.kind, p.planes, p.plane, step * steps, height,
                       [&](int64_t x, int64_t) { return level(x / step); });
    for (int64_t s = 0; s < steps; ++s) {
      // Diffusion needs a few pixels to settle at each step's edge.
      double mean = MeanDots(d, s * step + 4, (s + 1) * step - 4, 0, height);
      EXPECT_NEAR(mean, level(s) / 255.0, 0.02) << "step " << s << " ink " << level(s);
    }
  }
}

// Ink of 0 or 255 is just what a pixel can print, so neither the screen nor diffusion has anything
// to approximate and every dot must equal its input. The width of 203 leaves 3 pixels in a last
// part-byte.
TEST(Halftoner, SeparatedOneBitInkPassesExactly) {
  const int64_t width = 203, height = 61;
  std::srand(5);
  std::vector<uint8_t> ink(static_cast<size_t>(width * height));
  // About a third of the pixels are inked, at random, so that dots and gaps meet in many patterns.
  for (uint8_t& v : ink) v = (std::rand() % 3 == 0) ? 255 : 0;
  for (const Plane& p : kPlanes) {
    SCOPED_TRACE(p.name);
    Dots d = Halftoned(p.kind, p.planes, p.plane, width, height,
                       [&](int64_t x, int64_t y) { return ink[y * width + x]; });
    for (int64_t i = 0; i < width * height; ++i) ASSERT_EQ(d.dot[i], ink[i] == 255) << "pixel " << i;
  }
}

TEST(Halftoner, WhiteNextToGreyStaysFreeOfDots) {
  // Diffusion carries error sideways and down; none may land on white.
  for (const Plane& p : kPlanes) {
    SCOPED_TRACE(p.name);
    // A chessboard of 10-pixel squares: the one at the corner has ink 120, its neighbours to the
    // right and below are white. White squares thus take whatever error leaves the grey on their
    // left or above them.
    Dots d = Halftoned(p.kind, p.planes, p.plane, 120, 120, [](int64_t x, int64_t y) {
      return (x / 10 + y / 10) % 2 ? 0 : 120;
    });
    for (int64_t y = 0; y < 120; ++y)
      for (int64_t x = 0; x < 120; ++x)
        if ((x / 10 + y / 10) % 2) {
          ASSERT_EQ(d.At(x, y), 0) << x << "," << y;
        }
  }
}

// Dots in 4-connected clusters: number of clusters.
int64_t Clusters(const Dots& d) {
  // A pixel is marked when it is pushed, not when it is popped, so it enters the stack once
  // however many neighbours reach it.
  std::vector<uint8_t> seen(d.dot.size(), 0);
  int64_t clusters = 0;
  std::vector<int64_t> stack;
  for (int64_t start = 0; start < static_cast<int64_t>(d.dot.size()); ++start) {
    // A dot not yet seen belongs to no earlier cluster, so it starts a new one; the loop below
    // then claims all the dots joined to it.
    if (!d.dot[start] || seen[start]) continue;
    ++clusters;
    stack.push_back(start);
    seen[start] = 1;
    while (!stack.empty()) {
      int64_t i = stack.back();
      stack.pop_back();
      int64_t x = i % d.width, y = i / d.width;
      // Only sides join. Two dots that touch at a corner count as two clusters, which keeps
      // diagonal patterns of diffusion apart.
      const int64_t next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& n : next) {
        if (n[0] < 0 || n[1] < 0 || n[0] >= d.width || n[1] >= d.height) continue;
        int64_t j = n[1] * d.width + n[0];
        if (d.dot[j] && !seen[j]) {
          seen[j] = 1;
          stack.push_back(j);
        }
      }
    }
  }
  return clusters;
}

TEST(Halftoner, ScreenDotsClusterOnePerCell) {
  // A quarter tint: a clustered screen makes about one dot per cell of 25
  // to 32 pixels; error diffusion scatters single pixels.
  const int64_t size = 208;
  for (int plane = 0; plane < 4; ++plane) {
    SCOPED_TRACE(plane);
    Dots d = Halftoned(Halftone::kScreen, 4, plane, size, size, [](int64_t, int64_t) { return 64; });
    // With one cluster in each 25-pixel cell, the 43264 pixels hold about 1730 clusters. The
    // limits of 20 and 40 leave room around the cell sizes for cells cut by the page edge.
    double pixelsPerCluster = static_cast<double>(size * size) / static_cast<double>(Clusters(d));
    EXPECT_GT(pixelsPerCluster, 20);
    EXPECT_LT(pixelsPerCluster, 40);
  }
  Dots diffused = Halftoned(Halftone::kDiffusion, 1, 0, size, size, [](int64_t, int64_t) { return 64; });
  // Ink 64 lights about one pixel in four, so wholly isolated dots would give 4 pixels per
  // cluster; below 8 means that few have joined.
  EXPECT_LT(static_cast<double>(size * size) / static_cast<double>(Clusters(diffused)), 8);
}

TEST(Halftoner, ColourPlanesUseDifferentScreens) {
  // Identical screens would put every plane's dots on top of each other.
  const int64_t size = 208;
  std::vector<Dots> planes;
  for (int plane = 0; plane < 4; ++plane)
    planes.push_back(Halftoned(Halftone::kScreen, 4, plane, size, size, [](int64_t, int64_t) { return 77; }));
  for (int a = 0; a < 4; ++a)
    for (int b = a + 1; b < 4; ++b) {
      int64_t both = 0;
      // Dots are 0 or 1, so the AND adds one just where both planes print. Unrelated screens would
      // share about 0.30 * 0.30 = 0.09 of the page, well under the limit.
      for (size_t i = 0; i < planes[a].dot.size(); ++i) both += planes[a].dot[i] & planes[b].dot[i];
      double overlap = static_cast<double>(both) / static_cast<double>(size * size);
      EXPECT_LT(overlap, 0.2) << "planes " << a << " and " << b;  // 0.3 if they coincided
    }
}

TEST(Halftoner, ScreenIsItsTileAtThePagePosition) {
  // Every pixel's dot is its ink against the tile's threshold at the page
  // position, for spans at any bit offset and lines placed anywhere on the
  // page (a raster CUPS put off the corner).
  struct Origin {
    int64_t x, y;
  };
  // The corner itself, a small shift, a negative one and one far down the page, so the tile lookup
  // has to wrap in both directions.
  const Origin kOrigins[] = {{0, 0}, {13, 7}, {-5, -40}, {623, 1001}};
  const int64_t width = 157;
  std::srand(3);
  std::vector<uint8_t> ink(static_cast<size_t>(width));
  for (const Origin& o : kOrigins)
    for (int planes : {4, 1})
      for (int plane = 0; plane < planes; ++plane) {
        SCOPED_TRACE(std::to_string(o.x) + "," + std::to_string(o.y) + " plane " + std::to_string(plane) +
                     " of " + std::to_string(planes));
        const ScreenTile& tile = PlaneScreen(planes, plane);
        Halftoner halftoner(Halftone::kScreen, planes, width, o.x, o.y);
        halftoner.StartPage();
        for (int64_t y = 0; y < 70; ++y) {
          for (uint8_t& v : ink) v = static_cast<uint8_t>(std::rand() % 256);
          // The span starts 0 to 19 pixels in and stops up to 19 short of the end, so it covers
          // 119 to 157 pixels and may begin and end inside a byte.
          const int64_t x0 = std::rand() % 20, count = width - x0 - std::rand() % 20;
          std::vector<uint8_t> bits(static_cast<size_t>((width + 7) / 8), 0);
          // Ink counts from the start of the span but bits from the start of the row: ink[0] is
          // the ink of pixel x0.
          halftoner.HalftoneRow(plane, ink.data(), x0, count, y, bits.data());
          for (int64_t x = 0; x < width; ++x) {
            // % keeps the sign in C++, so the size is added and the remainder taken again. For a
            // tile of 20, x 0 at origin -5 gives -5, then 15.
            int64_t px = ((x + o.x) % tile.size + tile.size) % tile.size;
            int64_t py = ((y + o.y) % tile.size + tile.size) % tile.size;
            // Pixels outside the span are expected blank because bits starts at zero for each
            // line, so a write past either end fails too.
            bool dot = x >= x0 && x < x0 + count && ink[x - x0] >= tile.At(px, py);
            ASSERT_EQ((bits[x / 8] >> (7 - x % 8)) & 1, dot ? 1 : 0) << "pixel " << x << " line " << y;
          }
        }
      }
}

TEST(Halftoner, SpansKeepTheBitsAroundThem) {
  for (Halftone kind : {Halftone::kScreen, Halftone::kDiffusion}) {
    SCOPED_TRACE(HalftoneName(kind));
    Halftoner halftoner(kind, 1, 64);
    halftoner.StartPage();
    // 0xA5 mixes ones and zeros, so a neighbour wrongly set shows up as well as one wrongly
    // cleared.
    std::vector<uint8_t> bits(8, 0xA5);
    std::vector<uint8_t> ink(13, 255);
    // Pixels 11 to 23 are inked, from the middle of byte 1 to the end of byte 2. Byte 1 goes from
    // 0xA5 to 0xBF, byte 2 becomes 0xFF and the other six stay 0xA5.
    halftoner.HalftoneRow(0, ink.data(), 11, 13, 0, bits.data());
    for (int x = 0; x < 64; ++x) {
      int bit = (bits[x / 8] >> (7 - x % 8)) & 1;
      int before = (0xA5 >> (7 - x % 8)) & 1;
      EXPECT_EQ(bit, x >= 11 && x < 24 ? 1 : before) << x;
    }
  }
}

}  // namespace
}  // namespace pagecolor_host

// Every code path of the quarter-turn kernels against a plain turn written
// here, byte by byte or pixel by pixel. Pages are random; the seed is printed
// and PAGECOLOR_TEST_SEED=<n> replays it.
#include "raster/turn_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "raster/held_page.h"
#include "raster/held_tiles.h"
#include "raster/raster_plan.h"

namespace {

using pagecolor::TurnKernelPath;
using pagecolor::TurnKernels;

using Kernel = void (*)(const TurnKernels&, const uint8_t*, ptrdiff_t, int32_t, int32_t, int32_t,
                        int32_t, uint8_t*, ptrdiff_t);

uint32_t Seed() {
  static const uint32_t seed = [] {
    const char* text = std::getenv("PAGECOLOR_TEST_SEED");
    const uint32_t s = text ? uint32_t(std::strtoul(text, nullptr, 10)) : std::random_device{}();
    std::printf("turn kernels: PAGECOLOR_TEST_SEED=%u\n", s);
    return s;
  }();
  return seed;
}

// A held page: lines of planes rows of rowBytes, every byte random (so the
// padding bits of one-bit rows are random too).
struct Page {
  int32_t lines, rowBytes, planes;
  std::vector<uint8_t> bytes;
  Page(int32_t h, int32_t rb, int32_t p, std::mt19937& rng)
      : lines(h), rowBytes(rb), planes(p), bytes(size_t(h) * rb * p) {
    for (uint8_t& b : bytes) b = uint8_t(rng());
  }
  ptrdiff_t stride() const { return ptrdiff_t(planes) * rowBytes; }
  const uint8_t* plane(int32_t p) const { return bytes.data() + ptrdiff_t(p) * rowBytes; }
  uint8_t At(int32_t line, int32_t p, int32_t byte) const {
    return bytes[size_t(line * planes + p) * rowBytes + byte];
  }
  int Pixel(int32_t line, int32_t p, int32_t x) const {
    return (At(line, p, x / 8) >> (7 - x % 8)) & 1;
  }
};

std::vector<uint8_t> ReferenceBytes(const Page& page, int32_t p, bool clockwise, int32_t first,
                                    int32_t end) {
  const int32_t h = page.lines, l = page.rowBytes;
  std::vector<uint8_t> out(size_t(end - first) * h);
  for (int32_t r = first; r < end; ++r)
    for (int32_t b = 0; b < h; ++b)
      out[size_t(r - first) * h + b] =
          clockwise ? page.At(h - 1 - b, p, r) : page.At(b, p, l - 1 - r);
  return out;
}

std::vector<uint8_t> ReferenceBits(const Page& page, int32_t p, int32_t width, bool clockwise,
                                   int32_t first, int32_t end) {
  const int32_t h = page.lines, rowBytes = (h + 7) / 8;
  std::vector<uint8_t> out(size_t(end - first) * rowBytes, 0);
  for (int32_t r = first; r < end; ++r)
    for (int32_t j = 0; j < h; ++j) {
      const int bit = clockwise ? page.Pixel(h - 1 - j, p, r) : page.Pixel(j, p, width - 1 - r);
      if (bit) out[size_t(r - first) * rowBytes + j / 8] |= uint8_t(0x80 >> (j % 8));
    }
  return out;
}

// Runs a kernel into a band buffer with guard bytes on both sides; fails the
// test if the kernel writes outside the strip.
std::vector<uint8_t> RunKernel(const TurnKernels& kernels, Kernel kernel, const Page& page,
                               int32_t p, int32_t columns, int32_t first, int32_t end,
                               size_t dstRowBytes) {
  constexpr size_t kGuard = 64;
  const size_t size = size_t(end - first) * dstRowBytes;
  std::vector<uint8_t> band(size + 2 * kGuard, 0xA5);
  kernel(kernels, page.plane(p), page.stride(), page.lines, columns, first, end, band.data() + kGuard,
         ptrdiff_t(dstRowBytes));
  for (size_t k = 0; k < kGuard; ++k) {
    EXPECT_EQ(band[k], 0xA5) << "write before the strip";
    EXPECT_EQ(band[kGuard + size + k], 0xA5) << "write after the strip";
  }
  return {band.begin() + kGuard, band.begin() + kGuard + ptrdiff_t(size)};
}

// The driver's strips: first 44 (or 54) turned lines, then 64 each.
std::vector<std::pair<int32_t, int32_t>> DriverStrips(int32_t turnedLines, int32_t firstStrip) {
  std::vector<std::pair<int32_t, int32_t>> strips;
  for (int32_t s = 0, e = std::min(firstStrip, turnedLines); s < turnedLines;
       s = e, e = std::min(e + 64, turnedLines))
    strips.emplace_back(s, e);
  return strips;
}

// The plan of a turned job of s's size, mode and resolution on kernels; the
// paper is picked so that either direction turns.
pagecolor::RasterPlan TurnedPlan(JobSettings s, bool clockwise, const TurnKernels& kernels) {
  s.orientation = clockwise ? 0 : 1;
  s.paperCode = clockwise ? 14 : 13;
  return pagecolor::PlanRaster(s, kernels);
}

// Turns every strip of the held page, as the driver does, into band buffers
// filled with garbage before each strip (every byte must be written), and
// wants each plane's strip to be the plain reference turn of host.
void ExpectStripsMatchReference(const pagecolor::RasterPlan& plan,
                                const pagecolor::HeldPage& held, const Page& host,
                                bool clockwise) {
  const size_t rowBytes = size_t(plan.band.lineBytes);
  std::vector<uint8_t> bands(size_t(plan.planes) * 64 * rowBytes);
  uint8_t* band[4] = {};
  for (int32_t p = 0; p < 4; ++p) band[p] = bands.data() + (p % plan.planes) * 64 * rowBytes;
  for (auto [first, end] : DriverStrips(plan.turnedLines, 64 - plan.band.topOffset)) {
    std::fill(bands.begin(), bands.end(), uint8_t(0xA5));
    pagecolor::TurnHeldStrip(held, plan, first, end, band);
    for (int32_t p = 0; p < plan.planes; ++p) {
      const std::vector<uint8_t> turned(band[p], band[p] + size_t(end - first) * rowBytes);
      ASSERT_EQ(turned, plan.oneBit
                            ? ReferenceBits(host, p, plan.turnedLines, clockwise, first, end)
                            : ReferenceBytes(host, p, clockwise, first, end))
          << "strip " << first << ".." << end << ", plane " << p;
    }
  }
}

// A held page on the heap (its cell map is 8 KiB) with the driver's map
// unless a test shrinks it.
std::unique_ptr<pagecolor::HeldPage> NewHeldPage(std::vector<uint8_t>& bytes,
                                                 int32_t cellLimit = 0) {
  auto held = std::make_unique<pagecolor::HeldPage>();
  held->bytes = bytes.data();
  held->cells.limit = cellLimit > 0 ? cellLimit : pagecolor::kBlankCellCount;
  return held;
}

class TurnKernelsTest : public testing::TestWithParam<TurnKernelPath> {
 protected:
  void SetUp() override {
    const TurnKernels* kernels = pagecolor::TurnKernelsFor(GetParam());
    if (!kernels) GTEST_SKIP() << "path not available here";
    kernels_ = kernels;
    rng_.seed(Seed());
  }
  const TurnKernels& kernels() const { return *kernels_; }
  const TurnKernels* kernels_ = nullptr;
  std::mt19937 rng_;
};

TEST_P(TurnKernelsTest, TwoLinesOfThreeBytes) {
  const uint8_t src[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  uint8_t out[6] = {};
  pagecolor::TurnBytesClockwise(kernels(), src, 3, 2, 3, 0, 3, out, 2);
  EXPECT_EQ(std::string(out, out + 6), "daebfc");
  pagecolor::TurnBytesCounterClockwise(kernels(), src, 3, 2, 3, 0, 3, out, 2);
  EXPECT_EQ(std::string(out, out + 6), "cfbead");
  // One strip inside the page: turned line 1 alone.
  pagecolor::TurnBytesClockwise(kernels(), src, 3, 2, 3, 1, 2, out, 2);
  EXPECT_EQ(std::string(out, out + 2), "eb");
  pagecolor::TurnBytesCounterClockwise(kernels(), src, 3, 2, 3, 2, 3, out, 2);
  EXPECT_EQ(std::string(out, out + 2), "ad");
}

struct Size {
  int32_t lines, width, planes;
};

// Lines and widths around and between the tile sizes (8, 16, 32, 64), one
// line, one column, and lines past the prefetch distance (up to a block of
// 64 lines ahead).
const Size kSizes[] = {{1, 1, 1},    {1, 70, 4},   {2, 3, 1},     {3, 1, 4},     {15, 17, 1},
                       {17, 15, 4},  {31, 33, 1},  {33, 31, 4},   {40, 100, 1},  {47, 200, 4},
                       {64, 16, 1},  {65, 129, 1}, {100, 77, 4}, {127, 18, 4},  {128, 64, 1},
                       {161, 300, 1}, {191, 47, 4}, {203, 140, 4}, {257, 523, 1}};

TEST_P(TurnKernelsTest, BytesMatchReference) {
  for (const Size& size : kSizes) {
    const Page page(size.lines, size.width, size.planes, rng_);
    for (bool clockwise : {true, false}) {
      const Kernel kernel =
          clockwise ? pagecolor::TurnBytesClockwise : pagecolor::TurnBytesCounterClockwise;
      for (int32_t firstStrip : {44, 54}) {
        for (auto [first, end] : DriverStrips(size.width, firstStrip)) {
          for (int32_t p = 0; p < size.planes; ++p) {
            SCOPED_TRACE(testing::Message()
                         << size.lines << " lines x " << size.width << " bytes, "
                         << (clockwise ? "cw" : "ccw") << ", strip " << first << ".." << end
                         << ", plane " << p << "/" << size.planes);
            ASSERT_EQ(RunKernel(kernels(), kernel, page, p, size.width, first, end, size_t(size.lines)),
                      ReferenceBytes(page, p, clockwise, first, end));
          }
        }
      }
    }
  }
}

// Strips that do not follow the driver's grid still land where they belong:
// odd starts and lengths, single turned lines, whole strips starting at eight
// neighbouring columns, and strips longer than the kernels take in one go.
TEST_P(TurnKernelsTest, ArbitraryStrips) {
  struct Case {
    Size size;
    std::vector<std::pair<int32_t, int32_t>> strips;
  };
  std::vector<Case> cases = {
      {{90, 300, 4}, {{0, 1}, {299, 300}, {3, 20}, {101, 166}, {7, 230}, {0, 300}}},
      {{40, 1100, 1}, {{0, 1100}, {5, 1031}, {513, 1100}}},
  };
  for (int32_t first = 100; first < 108; ++first) cases[0].strips.emplace_back(first, first + 64);
  for (const Case& c : cases) {
    const Size& size = c.size;
    const Page bytePage(size.lines, size.width, size.planes, rng_);
    for (auto [first, end] : c.strips) {
      for (bool clockwise : {true, false}) {
        SCOPED_TRACE(testing::Message() << size.lines << " x " << size.width << ", strip " << first
                                        << ".." << end << (clockwise ? " cw" : " ccw"));
        const int32_t p = first % size.planes;
        EXPECT_EQ(RunKernel(kernels(),
                            clockwise ? pagecolor::TurnBytesClockwise
                                      : pagecolor::TurnBytesCounterClockwise,
                            bytePage, p, size.width, first, end, size_t(size.lines)),
                  ReferenceBytes(bytePage, p, clockwise, first, end));
      }
    }
  }
}

// A run of held lines [y0, y1) turned alone lands in its part of the whole
// page's turned rows (bytes lines - y1.. clockwise, y0.. counter-clockwise),
// the rest of each row untouched: runs of one line, runs off and on the
// kernels' blocks of 16, 32 and 64 lines, the last run of a page and the whole
// page.
TEST_P(TurnKernelsTest, RunsOfLinesLandInLongerRows) {
  struct Case {
    Size size;
    std::vector<std::pair<int32_t, int32_t>> runs;
  };
  const Case cases[] = {
      {{168, 300, 4}, {{0, 64}, {64, 128}, {128, 168}, {5, 6}, {3, 40}, {17, 50}, {0, 168}}},
      {{40, 77, 1}, {{0, 1}, {39, 40}, {1, 33}, {8, 24}, {0, 40}}},
      {{300, 130, 1}, {{0, 256}, {100, 299}, {31, 64}, {63, 127}, {1, 193}}},
  };
  constexpr uint8_t kUntouched = 0xA5;
  for (const Case& c : cases) {
    const Size& size = c.size;
    const int32_t h = size.lines;
    const Page page(h, size.width, size.planes, rng_);
    for (auto [y0, y1] : c.runs) {
      for (bool clockwise : {true, false}) {
        const Kernel kernel =
            clockwise ? pagecolor::TurnBytesClockwise : pagecolor::TurnBytesCounterClockwise;
        const int32_t at = clockwise ? h - y1 : y0;
        for (auto [first, end] : DriverStrips(size.width, 44)) {
          const int32_t p = first % size.planes;
          SCOPED_TRACE(testing::Message()
                       << h << " x " << size.width << ", lines " << y0 << ".." << y1 << ", strip "
                       << first << ".." << end << (clockwise ? " cw" : " ccw"));
          std::vector<uint8_t> band(size_t(end - first) * h, kUntouched);
          kernel(kernels(), page.plane(p) + ptrdiff_t(y0) * page.stride(), page.stride(), y1 - y0,
                 size.width, first, end, band.data() + at, h);
          std::vector<uint8_t> expected = ReferenceBytes(page, p, clockwise, first, end);
          for (int32_t r = 0; r < end - first; ++r)
            for (int32_t b = 0; b < h; ++b)
              if (b < at || b >= at + (y1 - y0)) expected[size_t(r) * h + b] = kUntouched;
          ASSERT_EQ(band, expected);
        }
      }
    }
  }
}

// One plane of a page as the driver holds it for the one-bit turn: each row
// turned by phase pixels, cut into tiles of 8 bytes of every row, one after
// another, the last one narrower. Padding bits past the width are set, to be
// ignored. The buffer is exactly that large, so a read past the last tile is
// caught by the address sanitizer.
std::vector<uint8_t> BitTiles(const Page& page, int32_t p, int32_t width, int32_t phase) {
  std::vector<uint8_t> rows(size_t(page.lines) * page.rowBytes, 0xFF);
  for (int32_t line = 0; line < page.lines; ++line)
    for (int32_t i = 0; i < width; ++i) {
      uint8_t& byte = rows[size_t(line) * page.rowBytes + i / 8];
      const uint8_t bit = uint8_t(0x80 >> (i % 8));
      byte = page.Pixel(line, p, (i + phase) % width) ? byte | bit : byte & ~bit;
    }
  std::vector<uint8_t> tiles;
  tiles.reserve(rows.size());
  for (int32_t c0 = 0; c0 < page.rowBytes; c0 += 8)
    for (int32_t line = 0; line < page.lines; ++line)
      for (int32_t c = c0; c < std::min(c0 + 8, page.rowBytes); ++c)
        tiles.push_back(rows[size_t(line) * page.rowBytes + c]);
  return tiles;
}

using TileKernel = void (*)(const TurnKernels&, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                            int32_t, uint8_t*, int32_t, int32_t, ptrdiff_t);

std::vector<uint8_t> RunTileKernel(const TurnKernels& kernels, TileKernel kernel,
                                   const std::vector<uint8_t>& tiles,
                                   int32_t lines, int32_t width, int32_t phase, int32_t first,
                                   int32_t end) {
  constexpr size_t kGuard = 64;
  const size_t dstRowBytes = size_t(lines + 7) / 8;
  const size_t size = size_t(end - first) * dstRowBytes;
  std::vector<uint8_t> band(size + 2 * kGuard, 0xA5);
  kernel(kernels, tiles.data(), lines, width, phase, first, end, band.data() + kGuard, 0, lines,
         ptrdiff_t(dstRowBytes));
  for (size_t k = 0; k < kGuard; ++k) {
    EXPECT_EQ(band[k], 0xA5) << "write before the strip";
    EXPECT_EQ(band[kGuard + size + k], 0xA5) << "write after the strip";
  }
  return {band.begin() + kGuard, band.begin() + kGuard + ptrdiff_t(size)};
}

// The driver's strips and odd ones (single lines, runs that start at every
// pixel of a tile, runs across three tiles) from tiled planes, with widths
// that leave the last tile 1 to 8 bytes wide, and rows turned by phases on
// and off the byte and tile grid (the driver's at 600 dpi among them).
TEST_P(TurnKernelsTest, BitTilesMatchReferencePixelByPixel) {
  std::vector<Size> sizes(std::begin(kSizes), std::end(kSizes));
  sizes.push_back({70, 1100, 1});
  // Groups of four blocks of 64 lines, then lone blocks and a partial one.
  sizes.push_back({650, 70, 1});
  for (const Size& size : sizes) {
    const Page page(size.lines, (size.width + 7) / 8, size.planes, rng_);
    std::vector<std::pair<int32_t, int32_t>> strips = DriverStrips(size.width, 44);
    for (auto strip : DriverStrips(size.width, 54)) strips.push_back(strip);
    strips.emplace_back(0, size.width);
    strips.emplace_back(size.width - 1, size.width);
    for (int32_t first = 57; first < 66 && first + 64 <= size.width; ++first)
      strips.emplace_back(first, first + 64);
    for (int32_t phase : {0, 1, 44, 63, (size.width + 64 * 64 - 44) % 64}) {
      phase %= size.width;
      for (int32_t p = 0; p < size.planes; ++p) {
        const std::vector<uint8_t> tiles = BitTiles(page, p, size.width, phase);
        for (bool clockwise : {true, false}) {
          const TileKernel kernel = clockwise ? pagecolor::TurnBitTilesClockwise
                                              : pagecolor::TurnBitTilesCounterClockwise;
          for (auto [first, end] : strips) {
            SCOPED_TRACE(testing::Message()
                         << size.lines << " lines x " << size.width << " pixels, phase " << phase
                         << ", " << (clockwise ? "cw" : "ccw") << ", strip " << first << ".."
                         << end << ", plane " << p << "/" << size.planes);
            ASSERT_EQ(RunTileKernel(kernels(), kernel, tiles, size.lines, size.width, phase, first, end),
                      ReferenceBits(page, p, size.width, clockwise, first, end));
          }
        }
      }
    }
  }
}

// A run of source lines turned alone lands in whole bytes of the page's
// turned rows, the rest untouched: runs that end on a byte of the turned
// rows (counted from the last line clockwise) or at the rows' end, off and
// on the kernels' blocks of 64 lines, on a height that is no multiple of 8.
TEST_P(TurnKernelsTest, BitRunsOfLinesLandInLongerRows) {
  constexpr int32_t kLines = 170, kWidth = 300;
  constexpr uint8_t kUntouched = 0xA5;
  const Page page(kLines, (kWidth + 7) / 8, 1, rng_);
  const int32_t rowBytes = (kLines + 7) / 8;
  using Runs = std::vector<std::pair<int32_t, int32_t>>;
  const Runs clockwiseRuns = {{0, 10}, {10, 26}, {26, 170}, {90, 154}, {0, 170}};
  const Runs counterRuns = {{0, 16}, {16, 64}, {64, 170}, {8, 24}, {0, 170}};
  for (int32_t phase : {0, 44, 63}) {
    const std::vector<uint8_t> tiles = BitTiles(page, 0, kWidth, phase);
    for (bool clockwise : {true, false}) {
      const TileKernel kernel =
          clockwise ? pagecolor::TurnBitTilesClockwise : pagecolor::TurnBitTilesCounterClockwise;
      for (auto [y0, y1] : clockwise ? clockwiseRuns : counterRuns) {
        const int32_t at = (clockwise ? kLines - y1 : y0) / 8, bytes = (y1 - y0 + 7) / 8;
        for (auto [first, end] : DriverStrips(kWidth, 44)) {
          SCOPED_TRACE(testing::Message() << "phase " << phase << ", lines " << y0 << ".." << y1
                                          << ", strip " << first << ".." << end
                                          << (clockwise ? " cw" : " ccw"));
          std::vector<uint8_t> band(size_t(end - first) * rowBytes, kUntouched);
          kernel(kernels(), tiles.data(), kLines, kWidth, phase, first, end, band.data() + at, y0,
                 y1, rowBytes);
          std::vector<uint8_t> expected = ReferenceBits(page, 0, kWidth, clockwise, first, end);
          for (int32_t r = 0; r < end - first; ++r)
            for (int32_t b = 0; b < rowBytes; ++b)
              if (b < at || b >= at + bytes) expected[size_t(r) * rowBytes + b] = kUntouched;
          ASSERT_EQ(band, expected);
        }
      }
    }
  }
}

// One-bit pages through the driver's intake and strip turn on each path:
// host lines handed over in calls of a few lines, every plane, both
// directions, both strip grids, widths whose held rows end anywhere in a tile
// (and phases on and off the byte grid) and heights off the blocks of the turn.
TEST_P(TurnKernelsTest, HeldOneBitPagesMatchReference) {
  struct Case {
    int32_t width, height, colorMode, yResolution, callLines;
  };
  const Case cases[] = {{4960, 70, 0, 600, 7},   {1000, 131, 3, 600, 16}, {1100, 64, 0, 300, 1},
                        {700, 97, 3, 300, 33},   {200, 45, 0, 600, 64},   {60, 20, 3, 600, 3},
                        {1, 9, 0, 300, 2},       {577, 130, 0, 600, 130}, {170, 50, 3, 600, 5},
                        {1004, 40, 0, 600, 16}};
  for (const Case& c : cases) {
    for (bool clockwise : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " mode " << c.colorMode
                                      << " " << c.yResolution << " dpi, calls of " << c.callLines
                                      << (clockwise ? ", cw" : ", ccw"));
      JobSettings s{};
      s.colorMode = c.colorMode;
      s.widthPixels = c.width;
      s.heightLines = c.height;
      s.yResolution = c.yResolution;
      const pagecolor::RasterPlan plan = TurnedPlan(s, clockwise, kernels());
      ASSERT_TRUE(plan.turned);
      // Host lines: the planes' rows back to back, every byte random.
      const Page host(c.height, plan.srcStride, plan.planes, rng_);
      std::vector<uint8_t> bytes(size_t(plan.pageBufferBytes));
      const auto held = NewHeldPage(bytes);
      for (int32_t line = 0; line < c.height; line += c.callLines) {
        const int32_t count = std::min(c.callLines, c.height - line);
        pagecolor::HoldLines(*held, plan, line,
                             host.bytes.data() + size_t(line) * plan.hostLineBytes, count);
      }
      ExpectStripsMatchReference(plan, *held, host, clockwise);
    }
  }
}

// Pages through the intake and strip turn, mostly white as documents are:
// each block of 16 lines of a held tile (one-bit: of 8 bytes of the host's
// rows) is white, dense, white but for one byte somewhere past its first
// lines (a cell that takes ink after white visits) or inked only in its
// first line; the second page starts dense, inked in every tile. Lines go
// in by calls of odd counts and as null lines, and two pages follow each
// other on one held page that starts out as garbage, so that no white cell
// may be read and no inked one may keep a stale row. Cell maps of the
// driver's cells (16 lines, one-bit 64), of two and four of them, of one
// cell per tile, and none (too small for the page's tiles).
TEST_P(TurnKernelsTest, HeldPagesWithWhiteCellsMatchReference) {
  struct Case {
    int32_t width, height, colorMode, yResolution;
  };
  const Case cases[] = {{300, 200, 4, 600}, {1001, 131, 1, 600}, {130, 64, 4, 300},
                        {40, 70, 1, 600},   {700, 257, 1, 300},  {1000, 331, 0, 600},
                        {700, 197, 3, 300}, {577, 260, 0, 600},  {1100, 64, 3, 300},
                        {60, 20, 0, 600}};
  // Call counts in turn; 0 stands for 20 null lines.
  const int32_t calls[] = {1, 7, 33, 0, 64, 5, 1, 100, 16, 3};
  constexpr uint8_t kGarbage = 0xA5;
  for (const Case& c : cases) {
    JobSettings s{};
    s.colorMode = c.colorMode;
    s.widthPixels = c.width;
    s.heightLines = c.height;
    s.yResolution = c.yResolution;
    for (bool clockwise : {true, false}) {
      const pagecolor::RasterPlan plan = TurnedPlan(s, clockwise, kernels());
      ASSERT_TRUE(plan.turned);
      const int32_t l = plan.lineBytes;
      const pagecolor::HeldTiles tiles = pagecolor::HeldTilesOf(plan);
      const int32_t tileCount =
          l <= tiles.firstBytes ? 1 : 1 + (l - tiles.firstBytes + tiles.bytes - 1) / tiles.bytes;
      // One-bit inked blocks follow the host's bytes; the held tiles are turned by a phase.
      const pagecolor::HeldTiles blocksOf = plan.oneBit ? pagecolor::HeldTiles{8, 8} : tiles;
      // Cells are made of 16 lines (8-bit) or 64 (one-bit).
      const int32_t unit = plan.oneBit ? 64 : 16;
      const int32_t columns = tileCount * plan.planes, blocks = (c.height + unit - 1) / unit;
      for (int32_t limit : {0, columns * ((blocks + 1) / 2), columns * ((blocks + 3) / 4), columns,
                            columns - 1}) {
        std::vector<uint8_t> bytes(size_t(plan.pageBufferBytes), kGarbage);
        const auto held = NewHeldPage(bytes, limit);
        for (int32_t pageIndex = 0; pageIndex < 2; ++pageIndex) {
          SCOPED_TRACE(testing::Message()
                       << c.width << "x" << c.height << " mode " << c.colorMode << " "
                       << c.yResolution << " dpi" << (clockwise ? ", cw" : ", ccw")
                       << ", cell limit " << limit << ", page " << pageIndex);
          Page host(c.height, plan.srcStride, plan.planes, rng_);
          for (int32_t p = 0; p < plan.planes; ++p)
            for (int32_t c0 = 0, w = std::min(blocksOf.firstBytes, l); c0 < l;
                 c0 += w, w = std::min(blocksOf.bytes, l - c0))
              for (int32_t y0 = 0; y0 < c.height; y0 += 16) {
                const int32_t y1 = std::min(y0 + 16, c.height);
                const uint32_t kind = rng_() % 10;
                // The second page's top lines are dense across the page, so
                // that the cells below them are foretold inked.
                if (kind < 3 || (pageIndex == 1 && y0 < 48)) continue;  // dense
                const int32_t inkLine = kind < 5 ? y0 + int32_t(rng_() % uint32_t(y1 - y0))
                                        : kind < 6 ? y0
                                                   : -1;
                const int32_t inkByte = c0 + int32_t(rng_() % uint32_t(w));
                for (int32_t y = y0; y < y1; ++y)
                  for (int32_t b = c0; b < c0 + w; ++b)
                    host.bytes[size_t(y * plan.planes + p) * host.rowBytes + b] =
                        y == inkLine && b == inkByte ? uint8_t(1 + rng_() % 255) : 0;
              }
          for (int32_t line = 0, k = 0; line < c.height; ++k) {
            const int32_t call = calls[(size_t(k) + size_t(pageIndex)) % std::size(calls)];
            const int32_t count = std::min(call == 0 ? 20 : call, c.height - line);
            uint8_t* const from = host.bytes.data() + size_t(line) * plan.hostLineBytes;
            if (call == 0) std::fill(from, from + size_t(count) * plan.hostLineBytes, 0);
            pagecolor::HoldLines(*held, plan, line, call == 0 ? nullptr : from, count);
            line += count;
          }
          ExpectStripsMatchReference(plan, *held, host, clockwise);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, TurnKernelsTest,
                         testing::Values(TurnKernelPath::kScalar, TurnKernelPath::kSse2,
                                         TurnKernelPath::kAvx2, TurnKernelPath::kAvx512Gfni),
                         [](const testing::TestParamInfo<TurnKernelPath>& param) {
                           return std::string(pagecolor::TurnKernelPathName(param.param));
                         });

// A job's plan gets the widest path this CPU has; the pinned paths above are
// only worth testing if the default is one of them.
TEST(TurnKernelPaths, PlanTakesTheWidestAvailable) {
  TurnKernelPath widest = TurnKernelPath::kScalar;
  for (TurnKernelPath path :
       {TurnKernelPath::kSse2, TurnKernelPath::kAvx2, TurnKernelPath::kAvx512Gfni})
    if (pagecolor::TurnKernelsFor(path)) widest = path;
  JobSettings s{};
  s.colorMode = 1;
  s.widthPixels = s.heightLines = 8;
  const pagecolor::RasterPlan plan = pagecolor::PlanRaster(s);
  ASSERT_FALSE(plan.refused);
  EXPECT_EQ(pagecolor::PathOf(*plan.kernels), widest);
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_NE(widest, TurnKernelPath::kScalar) << "x86 builds always have SSE2";
#endif
}

}  // namespace

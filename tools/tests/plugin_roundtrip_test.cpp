// Pages through the plug-in and back through the job parser: for every colour
// mode, several printer levels, both resolutions, turned and unturned paper,
// the decoded pages equal the pages handed to the plug-in pixel for pixel
// (turned pages after a reference turn back).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "plugin_job.h"
#include "reader/job_reader.h"

namespace pagecolor_tool_test {
namespace {

using pagecolor::reader::Job;
using pagecolor::reader::PageInfo;
using pagecolor::reader::PageRaster;
using pagecolor::reader::ReadError;
using pagecolor::reader::ReadOptions;

enum class Turn { kNone, kClockwise, kCounterClockwise };

struct Layout {
  const char* name;
  int paperCode;
  int orientation;
  Turn turn;
};

// A4 is taken long edge first and A3 short edge first, so portrait A4 and
// landscape A3 rasters are turned; custom sizes never are.
constexpr Layout kLayouts[] = {
    {"A4 portrait", 14, 0, Turn::kClockwise},
    {"A4 landscape", 14, 1, Turn::kNone},
    {"A3 landscape", 13, 1, Turn::kCounterClockwise},
    {"A3 portrait", 13, 0, Turn::kNone},
    {"custom", 0, 0, Turn::kNone},
};

// Ink of decoded pixel (x, y), one-bit as 0/1.
int DecodedInk(const PageRaster& page, int plane, int x, int y) {
  const uint8_t* row = page.plane[plane].data() + static_cast<size_t>(y) * page.lineBytes;
  return page.oneBit ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
}

// Compares a decoded page with the source page turned as the printer takes
// it: clockwise, turned line r pixel j is source (line H-1-j, column r);
// counter-clockwise, source (line j, column W-1-r).
void ExpectSamePage(const InkPage& source, bool oneBit, int planes, Turn turn,
                    const PageRaster& decoded) {
  const int w = source.widthPixels;
  const int h = source.heightLines;
  const bool turned = turn != Turn::kNone;
  ASSERT_EQ(decoded.widthPixels, turned ? h : w);
  ASSERT_EQ(decoded.heightLines, turned ? w : h);
  ASSERT_EQ(decoded.planes, planes);
  int mismatches = 0;
  for (int p = 0; p < planes; ++p) {
    for (int y = 0; y < decoded.heightLines; ++y) {
      for (int x = 0; x < decoded.widthPixels; ++x) {
        int sx = x;
        int sy = y;
        if (turn == Turn::kClockwise) {
          sx = y;
          sy = h - 1 - x;
        } else if (turn == Turn::kCounterClockwise) {
          sx = w - 1 - y;
          sy = x;
        }
        const int want = InkAt(source, p, sx, sy, oneBit);
        const int got = DecodedInk(decoded, p, x, y);
        if (want != got && ++mismatches <= 5) {
          ADD_FAILURE() << "plane " << p << " pixel (" << x << ", " << y << "): " << got
                        << ", expected " << want;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

struct Decoded {
  bool ok = false;
  Job job;
  ReadError error;
  std::vector<PageRaster> pages;
};

Decoded Decode(const std::string& bytes) {
  Decoded d;
  ReadOptions options;
  options.onPage = [&](const Job&, const PageInfo&, const PageRaster& raster) {
    d.pages.push_back(raster);
    return true;
  };
  d.ok = pagecolor::reader::ReadJob(reinterpret_cast<const uint8_t*>(bytes.data()),
                                    bytes.size(), 0, options, &d.job, &d.error);
  return d;
}

// Parses without keeping pages, as the sweeps below need only the verdict.
Decoded Check(const std::string& bytes) {
  Decoded d;
  d.ok = pagecolor::reader::ReadJob(reinterpret_cast<const uint8_t*>(bytes.data()),
                                    bytes.size(), 0, ReadOptions(), &d.job, &d.error);
  return d;
}

TEST(PluginRoundTrip, EveryModeLevelAndLayoutDecodesToItsPages) {
  // 150 lines make bands of 44/54, 64 and the rest; 45 turned lines make a
  // full first strip and a one-line second one at 600 dpi.
  constexpr int kWidth = 45;
  constexpr int kHeight = 150;
  int caseNumber = 0;
  for (int colorMode = 0; colorMode <= 5; ++colorMode) {
    for (int level : {0, 1, 3}) {
      for (const Layout& layout : kLayouts) {
        const bool y600 = caseNumber++ % 2 == 0;
        SCOPED_TRACE("colorMode " + std::to_string(colorMode) + ", level " +
                     std::to_string(level) + ", " + layout.name + (y600 ? ", 600" : ", 300") +
                     " dpi");
        JobSettings settings = BaseSettings(colorMode, kWidth, kHeight);
        settings.printerLevel = level;
        settings.paperCode = layout.paperCode;
        settings.orientation = layout.orientation;
        settings.xResolution = settings.yResolution = y600 ? 600 : 300;
        const std::vector<InkPage> pages = {
            MakeTestPage(colorMode, kWidth, kHeight, 1, 40, 120),
            MakeTestPage(colorMode, kWidth, kHeight, 2)};
        const std::string bytes = PrintThroughPlugin(settings, pages);
        ASSERT_FALSE(bytes.empty());
        const Decoded d = Decode(bytes);
        ASSERT_TRUE(d.ok) << "offset " << d.error.offset << ": " << d.error.message;
        const bool oneBit = PAGECOLOR_ONE_BIT(colorMode);
        const int planes = PAGECOLOR_PLANES(colorMode);
        EXPECT_EQ(d.job.setup.levelZero, level == 0);
        EXPECT_EQ(d.job.setup.oneBit, oneBit);
        EXPECT_EQ(d.job.setup.yResolution600, y600);
        EXPECT_EQ(d.job.setup.paperCode, layout.paperCode > 0 ? layout.paperCode : -1);
        ASSERT_EQ(d.pages.size(), pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
          SCOPED_TRACE("page " + std::to_string(i + 1));
          ExpectSamePage(pages[i], oneBit, planes, layout.turn, d.pages[i]);
        }
        // Compressed modes compress what fits; noisy lines of an unturned page
        // leave at least one band that does not.
        int compressed = 0;
        int plain = 0;
        for (const auto& band : d.job.pages[0].bands) (band.method == 30 ? compressed : plain)++;
        const bool compresses = colorMode == 2 || colorMode == 5;
        EXPECT_EQ(compressed > 0, compresses);
        if (compresses && layout.turn == Turn::kNone) {
          EXPECT_GT(plain, 0);
        }
      }
    }
  }
}

TEST(PluginRoundTrip, BlankAndShortPagesDecodeAsZeroInk) {
  // EndPage completes a short page with blank lines; a wide blank compressed
  // page takes one byte per line.
  JobSettings settings = BaseSettings(5, 2000, 300);
  InkPage page = MakeTestPage(5, 2000, 100, 3);
  const std::string bytes = PrintThroughPlugin(settings, {page});
  ASSERT_FALSE(bytes.empty());
  const Decoded d = Decode(bytes);
  ASSERT_TRUE(d.ok) << "offset " << d.error.offset << ": " << d.error.message;
  ASSERT_EQ(d.pages.size(), 1u);
  EXPECT_EQ(d.pages[0].heightLines, 300);
  for (int p = 0; p < 4; ++p) {
    const std::vector<uint8_t>& rows = d.pages[0].plane[p];
    EXPECT_TRUE(std::equal(page.planes[p].begin(), page.planes[p].end(), rows.begin()));
    EXPECT_TRUE(
        std::all_of(rows.begin() + 100 * 2000, rows.end(), [](uint8_t b) { return b == 0; }));
  }
  const auto& bands = d.job.pages[0].bands;
  EXPECT_EQ(bands.back().dataBytes, 36u + 4 * bands.back().lines);  // 7E per line and plane
}

TEST(PluginRoundTrip, DamagedCompressedJobsFailCleanly) {
  // Compressed jobs of both variants, cut at every offset and with bytes
  // changed: a clear error inside the job, never a crash or a read past it.
  for (const auto& [level, colorMode] : {std::pair{0, 5}, std::pair{1, 2}}) {
    SCOPED_TRACE("level " + std::to_string(level));
    JobSettings settings = BaseSettings(colorMode, 24, 50);
    settings.printerLevel = level;
    const std::string job = PrintThroughPlugin(settings, {MakeTestPage(colorMode, 24, 50, 4)});
    ASSERT_FALSE(job.empty());
    ASSERT_TRUE(Decode(job).ok);
    for (size_t size = 0; size < job.size(); ++size) {
      const Decoded d = Check(job.substr(0, size));
      ASSERT_FALSE(d.ok) << "prefix of " << size << " bytes parsed";
      ASSERT_LE(d.error.offset, size) << d.error.message;
    }
    for (size_t at = 0; at < job.size(); ++at) {
      std::string bad = job;
      bad[at] = static_cast<char>(bad[at] ^ (1 << (at % 8)));
      const Decoded d = Check(bad);
      if (!d.ok) {
        ASSERT_LE(d.error.offset, bad.size()) << d.error.message;
      }
    }
  }
}

}  // namespace
}  // namespace pagecolor_tool_test

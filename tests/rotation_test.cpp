// Rotated mode: the turn decision, strips of turned pages, the byte-wise and
// the pixel-wise turn checked against a plain reference turn, call splits,
// several pages, and a failing strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "plugin/heap_testing.h"
#include "support/job_stream.h"
#include "support/recording_stream.h"
#include "support/test_settings.h"

namespace pagecolor_test {
namespace {

int32_t HostLineBytes(const JobSettings& s) {
  return PAGECOLOR_SRC_STRIDE(s.colorMode, s.widthPixels) * PAGECOLOR_PLANES(s.colorMode);
}

// A plain turn of one plane of a host page, to the turned rows the printer
// must receive: one string per turned line.
std::vector<std::string> ReferenceTurn(const JobSettings& s, const HostPage& page, int32_t plane) {
  const int32_t w = s.widthPixels, h = s.heightLines;
  const int32_t planes = PAGECOLOR_PLANES(s.colorMode);
  const int32_t stride = PAGECOLOR_SRC_STRIDE(s.colorMode, w);
  const bool oneBit = PAGECOLOR_ONE_BIT(s.colorMode);
  const bool clockwise = s.orientation == 0;
  auto row = [&](int32_t line) { return page.data() + (size_t(line) * planes + size_t(plane)) * size_t(stride); };
  std::vector<std::string> turned;
  for (int32_t r = 0; r < w; ++r) {
    if (!oneBit) {
      std::string out(size_t(h), '\0');
      for (int32_t b = 0; b < h; ++b)
        out[size_t(b)] = char(clockwise ? row(h - 1 - b)[r] : row(b)[w - 1 - r]);
      turned.push_back(out);
    } else {
      std::string out(size_t((h + 7) / 8), '\0');
      for (int32_t j = 0; j < h; ++j) {
        const int32_t line = clockwise ? h - 1 - j : j;
        const int32_t x = clockwise ? r : w - 1 - r;
        if ((row(line)[x / 8] >> (7 - x % 8)) & 1) out[size_t(j / 8)] |= char(0x80 >> (j % 8));
      }
      turned.push_back(out);
    }
  }
  return turned;
}

// Hands the driver blocks that sit `offset` bytes past a 16-byte boundary, as
// a heap that aligns to 8 bytes (32-bit Windows) does.
class OffsetHeap {
 public:
  explicit OffsetHeap(size_t offset) {
    offset_ = offset;
    pagecolor::SetHeapHooksForTesting({Allocate, Release});
  }
  ~OffsetHeap() { pagecolor::SetHeapHooksForTesting({nullptr, nullptr}); }

 private:
  static constexpr size_t kHeader = 16;
  static void* Allocate(size_t bytes) {
    auto* raw = static_cast<uint8_t*>(std::malloc(bytes + kHeader + offset_));
    if (!raw) return nullptr;
    uint8_t* block = raw + kHeader + offset_;
    std::memcpy(block - sizeof raw, &raw, sizeof raw);
    return block;
  }
  static void Release(void* block) {
    if (!block) return;
    uint8_t* raw;
    std::memcpy(&raw, static_cast<uint8_t*>(block) - sizeof raw, sizeof raw);
    std::free(raw);
  }
  static inline size_t offset_ = 0;
};

std::vector<std::string> SentRows(const ParsedJob& job, size_t pageIndex, int32_t plane, int64_t rowBytes) {
  std::vector<std::string> rows;
  for (const Band& band : job.pages[pageIndex].bands) {
    EXPECT_FALSE(band.compressed);
    for (int64_t r = 0; r < band.lines; ++r)
      rows.push_back(band.data.substr(size_t((plane * band.lines + r) * rowBytes), size_t(rowBytes)));
  }
  return rows;
}

TEST(Rotation, TurnDecision) {
  struct Case {
    int32_t paperCode, orientation;
    bool turned;
  };
  const Case kCases[] = {{14, 0, true}, {14, 1, false}, {13, 1, true}, {13, 0, false},
                         {0, 0, false}, {0, 1, false},  {16, 0, false}, {99, 0, true},
                         {91, 5, true}, {32, 0, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.paperCode << "/" << c.orientation);
    JobSettings s = DefaultSettings(30, 20);
    s.paperCode = c.paperCode;
    s.orientation = c.orientation;
    RecordingStream stream;
    DriverPtr driver = NewDriver();
    ASSERT_TRUE(RunJob(driver.get(), stream, s, {HostPage()}).ended);
    const ParsedJob job = ParseJob(stream);
    ASSERT_EQ(job.error, "");
    // A turned page is sent as 30 lines of 20 pixels.
    EXPECT_EQ(job.pages[0].bands[0].pixels, c.turned ? 20 : 30);
    EXPECT_EQ(job.pages[0].bands[0].lines, c.turned ? 30 : 20);
  }
}

TEST(Rotation, WorkedExampleTwoByThree) {
  for (int32_t orientation : {0, 1}) {
    JobSettings s = DefaultSettings(3, 2);
    s.paperCode = orientation == 0 ? 14 : 13;  // both turned
    s.orientation = orientation;
    const HostPage page = {'a', 'b', 'c', 'd', 'e', 'f'};
    RecordingStream stream;
    DriverPtr driver = NewDriver();
    ASSERT_TRUE(RunJob(driver.get(), stream, s, {page}).ended);
    const ParsedJob job = ParseJob(stream);
    ASSERT_EQ(job.pages[0].bands.size(), 1u);
    EXPECT_EQ(job.pages[0].bands[0].data, orientation == 0 ? "daebfc" : "cfbead");
  }
}

TEST(Rotation, StripLengths) {
  struct Case {
    int32_t width, yResolution;
    std::vector<int64_t> strips;
  };
  const Case kCases[] = {{100, 600, {44, 56}}, {100, 300, {54, 46}}, {200, 600, {44, 64, 64, 28}}, {30, 600, {30}}};
  for (const Case& c : kCases) {
    JobSettings s = DefaultSettings(c.width, 9);
    s.orientation = 0;
    s.yResolution = c.yResolution;
    RecordingStream stream;
    DriverPtr driver = NewDriver();
    ASSERT_TRUE(RunJob(driver.get(), stream, s, {HostPage()}).ended);
    const ParsedJob job = ParseJob(stream);
    std::vector<int64_t> strips;
    for (size_t b = 0; b < job.pages[0].bands.size(); ++b) {
      strips.push_back(job.pages[0].bands[b].lines);
      EXPECT_EQ(job.pages[0].bands[b].number, int64_t(b));
      EXPECT_EQ(job.pages[0].bands[b].firstValue, b == 0 ? job.pages[0].bands[b].topOffset : 0);
    }
    EXPECT_EQ(strips, c.strips);
  }
}

// Every mode, both directions, sizes that are no multiple of 8: the turned
// rows on the wire equal a plain reference turn, however the page is split.
TEST(Rotation, TurnedPagesMatchTheReferenceTurn) {
  std::mt19937 rng(20261222);
  // The held page's intake streams whole tile rows and must cope with any
  // alignment of pageBuffer.
  for (size_t heapOffset : {0, 8}) {
    const OffsetHeap heap(heapOffset);
    for (int32_t mode : {0, 1, 3, 4}) {
      for (int32_t orientation : {0, 1}) {
        // The first strip's length (44 or 54 lines) moves where the held page is cut.
        for (int32_t yResolution : {600, 300}) {
          for (auto [w, h] : {std::pair{37, 13}, std::pair{130, 71}, std::pair{9, 1},
                              std::pair{300, 40}, std::pair{1001, 17}}) {
            SCOPED_TRACE(testing::Message() << "heap offset " << heapOffset << " mode " << mode
                                            << " orientation " << orientation << " "
                                            << yResolution << " dpi " << w << "x" << h);
            JobSettings s = DefaultSettings(w, h);
            s.colorMode = mode;
            s.orientation = orientation;
            s.yResolution = yResolution;
            s.paperCode = orientation == 0 ? 14 : 13;
            // Random bytes, padding bits and padding bytes included: none may leak.
            HostPage first(size_t(h) * size_t(HostLineBytes(s)));
            for (uint8_t& byte : first) byte = uint8_t(rng());
            HostPage second = first;
            std::reverse(second.begin(), second.end());
            RecordingStream stream;
            DriverPtr driver = NewDriver();
            ASSERT_TRUE(
                RunJob(driver.get(), stream, s, {first, second}, RandomSplit(uint32_t(w))).ended);
            const ParsedJob job = ParseJob(stream);
            ASSERT_EQ(job.error, "");
            ASSERT_EQ(job.pages.size(), 2u);
            const int32_t planes = PAGECOLOR_PLANES(mode);
            const int64_t rowBytes = PAGECOLOR_ONE_BIT(mode) ? (h + 7) / 8 : h;
            for (size_t pageIndex = 0; pageIndex < 2; ++pageIndex) {
              EXPECT_EQ(job.pages[pageIndex].bands[0].pixels, h);
              for (int32_t p = 0; p < planes; ++p)
                ASSERT_EQ(SentRows(job, pageIndex, p, rowBytes),
                          ReferenceTurn(s, pageIndex == 0 ? first : second, p))
                    << "page " << pageIndex << " plane " << p;
            }
          }
        }
      }
    }
  }
}

TEST(Rotation, ShortPageIsTurnedWithBlankLines) {
  JobSettings s = DefaultSettings(5, 3);
  s.orientation = 0;
  const HostPage line = {1, 2, 3, 4, 5};
  RecordingStream stream;
  DriverPtr driver = NewDriver();
  PageDriver* d = driver.get();
  ASSERT_TRUE(d->ops->StartJob(d, stream.AsOutputStream(), "x", &s));
  ASSERT_TRUE(d->ops->StartPage(d));
  ASSERT_TRUE(d->ops->WriteLines(d, line.data(), 1));
  EXPECT_EQ(stream.writeCount(), 4);  // nothing before the page is whole
  ASSERT_TRUE(d->ops->EndPage(d, false));
  ASSERT_TRUE(d->ops->EndJob(d, false, &s));
  const ParsedJob job = ParseJob(stream);
  EXPECT_EQ(job.pages[0].bands[0].data, std::string("\0\0\x01\0\0\x02\0\0\x03\0\0\x04\0\0\x05", 15));
}

// A short page after a full one: the missing lines of every plane and
// every part of the held page are blank, not left over from the page before.
TEST(Rotation, ShortPageAfterFullPageHasOnlyBlankLines) {
  std::mt19937 rng(7);
  for (int32_t mode : {0, 1, 3, 4}) {
    for (int32_t orientation : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " orientation " << orientation);
      JobSettings s = DefaultSettings(300, 20);
      s.colorMode = mode;
      s.orientation = orientation;
      s.paperCode = orientation == 0 ? 14 : 13;
      const size_t lineBytes = size_t(HostLineBytes(s));
      HostPage full(20 * lineBytes);
      for (uint8_t& byte : full) byte = uint8_t(rng() | 1);
      HostPage shortPage = full;
      std::reverse(shortPage.begin(), shortPage.end());
      RecordingStream stream;
      DriverPtr driver = NewDriver();
      PageDriver* d = driver.get();
      ASSERT_TRUE(d->ops->StartJob(d, stream.AsOutputStream(), "x", &s));
      ASSERT_TRUE(d->ops->StartPage(d));
      ASSERT_TRUE(d->ops->WriteLines(d, full.data(), 20));
      ASSERT_TRUE(d->ops->EndPage(d, false));
      ASSERT_TRUE(d->ops->StartPage(d));
      ASSERT_TRUE(d->ops->WriteLines(d, shortPage.data(), 7));
      ASSERT_TRUE(d->ops->EndPage(d, false));
      ASSERT_TRUE(d->ops->EndJob(d, false, &s));
      std::fill(shortPage.begin() + ptrdiff_t(7 * lineBytes), shortPage.end(), uint8_t(0));
      const ParsedJob job = ParseJob(stream);
      ASSERT_EQ(job.pages.size(), 2u);
      const int64_t rowBytes = PAGECOLOR_ONE_BIT(mode) ? (20 + 7) / 8 : 20;
      for (int32_t p = 0; p < PAGECOLOR_PLANES(mode); ++p)
        ASSERT_EQ(SentRows(job, 1, p, rowBytes), ReferenceTurn(s, shortPage, p)) << "plane " << p;
    }
  }
}

TEST(Rotation, FailingStrip) {
  JobSettings s = DefaultSettings(200, 10);
  s.orientation = 0;
  s.colorMode = 4;
  const HostPage page = MakePage(0, 10, HostLineBytes(s), 9);
  // Strip 2 (64 lines, one data write) fails at its data.
  RecordingStream stream(4 + 6 + 2);
  DriverPtr driver = NewDriver();
  PageDriver* d = driver.get();
  ASSERT_TRUE(d->ops->StartJob(d, stream.AsOutputStream(), "x", &s));
  ASSERT_TRUE(d->ops->StartPage(d));
  EXPECT_TRUE(d->ops->WriteLines(d, page.data(), 9));
  EXPECT_FALSE(d->ops->WriteLines(d, page.data() + 9 * HostLineBytes(s), 1));
  EXPECT_EQ(stream.writeCount(), 12);
  EXPECT_FALSE(d->ops->WriteLines(d, nullptr, 0));
  // The page's lines are all in, so EndPage only ejects.
  EXPECT_TRUE(d->ops->EndPage(d, false));
  EXPECT_EQ(stream.writeCount(), 13);
  EXPECT_EQ(stream.writes()[12], "\x0c");
  // The next page is sent whole, from the start of the held page.
  RecordingStream next;
  ASSERT_TRUE(d->ops->EndJob(d, true, &s));
  ASSERT_TRUE(RunJob(d, next, s, {page}).ended);
  const ParsedJob job = ParseJob(next);
  ASSERT_EQ(job.pages[0].bands.size(), 4u);
  EXPECT_EQ(SentRows(job, 0, 0, 10), ReferenceTurn(s, page, 0));
}

}  // namespace
}  // namespace pagecolor_test

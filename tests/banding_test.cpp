// Whole pages in banded mode: the band grid, the band commands and data
// blocks, independence from how the host splits a page, failures inside a
// band, and no allocation after StartJob.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "plugin/heap_testing.h"
#include "support/job_stream.h"
#include "support/recording_stream.h"
#include "support/test_settings.h"

namespace pagecolor_test {
namespace {

// Bytes of one raster line as the host delivers it: the padded stride times the planes, whose rows
// follow one another within the line.
int32_t HostLineBytes(const JobSettings& s) {
  return PAGECOLOR_SRC_STRIDE(s.colorMode, s.widthPixels) * PAGECOLOR_PLANES(s.colorMode);
}

// Uses EXPECT because a function that returns a value cannot use ASSERT, so the job comes back
// even after a failure and callers check sizes before they index. The stream belongs to the
// caller, who can look at the single writes afterwards.
ParsedJob RunAndParse(const JobSettings& s, const std::vector<HostPage>& pages, RecordingStream& stream,
              const SplitFunction& split = WholePage) {
  DriverPtr driver = NewDriver();
  EXPECT_TRUE(RunJob(driver.get(), stream, s, pages, split).ended);
  ParsedJob job = ParseJob(stream);
  EXPECT_EQ(job.error, "");
  return job;
}

TEST(Banding, BandGrid) {
  struct Case {
    int32_t heightLines, yResolution;
    std::vector<int64_t> lines;
  };
  // Both tall pages have 7016 lines: 44 + 108 * 64 + 60 at 600 dpi and 54 + 108 * 64 + 50 at 300.
  std::vector<int64_t> tall600 = {44}, tall300 = {54};
  tall600.insert(tall600.end(), 108, 64);
  tall600.push_back(60);
  tall300.insert(tall300.end(), 108, 64);
  tall300.push_back(50);
  // The 108-line page ends exactly on a full band and must not grow an empty third one; the pages
  // of 30 and 1 lines end inside the first band.
  const Case kCases[] = {
      {200, 600, {44, 64, 64, 28}}, {200, 300, {54, 64, 64, 18}}, {7016, 600, tall600},
      {7016, 300, tall300},         {108, 600, {44, 64}},         {30, 600, {30}},
      {1, 300, {1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.heightLines);
    JobSettings s = DefaultSettings(8, c.heightLines);
    s.yResolution = c.yResolution;
    RecordingStream stream;
    // The host page is empty, yet the bands must add up to the full height, as the driver fills in
    // the lines not delivered.
    const ParsedJob job = RunAndParse(s, {HostPage()}, stream);
    ASSERT_EQ(job.pages.size(), 1u);
    std::vector<int64_t> lines;
    for (size_t b = 0; b < job.pages[0].bands.size(); ++b) {
      const Band& band = job.pages[0].bands[b];
      lines.push_back(band.lines);
      EXPECT_EQ(band.number, int64_t(b));
      EXPECT_EQ(band.topOffset, c.yResolution == 600 ? 20 : 10);
      // The top offset stands as the first value in band 0 alone; topOffset itself is the same in
      // all bands.
      EXPECT_EQ(band.firstValue, b == 0 ? band.topOffset : 0);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_TRUE(job.pages[0].formFeed);
  }
}

TEST(Banding, UncompressedMonochromeBands) {
  // 4900 one-bit pixels need 613 bytes, so the first band holds 44 * 613 = 26972 bytes and the
  // second 64 * 613 = 39232, the numbers in the texts below.
  JobSettings s = DefaultSettings(4900, 200);
  s.colorMode = 0;
  const HostPage page = MakePage(0, 200, HostLineBytes(s), 7);
  RecordingStream stream;
  const ParsedJob job = RunAndParse(s, {page}, stream);
  // Write 5 is the first band's text, then its rows, then the band end.
  ASSERT_GE(stream.writeCount(), 10);
  // The literals are split after \x1d because a hex escape takes in all hex digits that follow:
  // unsplit, the 0 here, or the e of ecrI, would become part of it.
  const std::string first =
      "\x1d" "0;0;1;1lbaI\x1d" "1;11;0;0;20;20;4900;44dcrI\x1d" "26972;44cu{I";
  EXPECT_EQ(first.size(), 52u);
  EXPECT_EQ(Escaped(stream.writes()[4]), Escaped(first));
  EXPECT_EQ(stream.writes()[5].size(), 26972u);
  EXPECT_EQ(stream.writes()[6], "\x1d" "ecrI");
  const std::string second =
      "\x1d" "0;1;1;1lbaI\x1d" "1;11;0;0;20;0;4900;64dcrI\x1d" "39232;64cu{I";
  EXPECT_EQ(second.size(), 51u);
  EXPECT_EQ(Escaped(stream.writes()[7]), Escaped(second));
  // Rows are the first 613 bytes of each 616-byte host row; padding never reaches a band.
  for (const Band& band : job.pages[0].bands) {
    const int64_t firstLine = band.number == 0 ? 0 : 44 + (band.number - 1) * 64;
    for (int64_t r = 0; r < band.lines; ++r)
      ASSERT_EQ(band.data.substr(size_t(r) * 613, 613),
                std::string(reinterpret_cast<const char*>(page.data()) + (firstLine + r) * 616, 613));
  }
}

// Four planes: each plane's rows in its own run, short bands in four writes.
TEST(Banding, FourPlaneUncompressed) {
  for (int32_t mode : {4, 3}) {
    SCOPED_TRACE(mode);
    JobSettings s = DefaultSettings(mode == 4 ? 8 : 40, 108);
    s.colorMode = mode;
    const int32_t stride = PAGECOLOR_SRC_STRIDE(mode, s.widthPixels);
    // Row length inside a band, without host padding: 8 bytes for 8 eight-bit pixels, 5 for 40
    // one-bit pixels.
    const int32_t lineBytes = mode == 4 ? 8 : 5;
    HostPage page(size_t(108) * 4 * size_t(stride));
    // The plane number goes into the top two bits and a running value of 0 to 60 below them, at
    // most 3 * 64 + 60 = 252. Swapped planes or shifted rows therefore give different bytes.
    for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i / size_t(stride) % 4 * 64 + i % 61);
    RecordingStream stream;
    const ParsedJob job = RunAndParse(s, {page}, stream);
    ASSERT_EQ(job.pages[0].bands.size(), 2u);
    const Band& first = job.pages[0].bands[0];
    EXPECT_EQ(first.formatCode, mode == 4 ? 901 : 902);
    EXPECT_EQ(first.planeCode, 9);
    EXPECT_EQ(first.pixels, s.widthPixels);
    EXPECT_EQ(first.dataBytes, 44 * 4 * lineBytes);  // 1408 for 8 pixels, 880 for 40 one-bit pixels
    // Text, four plane writes, band end; then text, one write, band end.
    const std::vector<size_t> lengths = WriteLengths(stream);
    // Indexes 5 to 8 are the plane writes of the first band, 9 is its end and 10 the text of the
    // second, whose 64 lines of all planes then go out together at 11.
    for (int p = 0; p < 4; ++p) EXPECT_EQ(lengths[5 + size_t(p)], size_t(44 * lineBytes));
    EXPECT_EQ(lengths[11], size_t(64 * 4 * lineBytes));
    for (const Band& band : job.pages[0].bands) {
      const int64_t firstLine = band.number == 0 ? 0 : 44;
      // The band holds one plane after the other, so row r of plane p is at p * lines + r. The
      // host interleaves planes line by line, so the same row is at line * 4 + p there, counted in
      // strides.
      for (int64_t p = 0; p < 4; ++p)
        for (int64_t r = 0; r < band.lines; ++r)
          ASSERT_EQ(band.data.substr(size_t((p * band.lines + r) * lineBytes), size_t(lineBytes)),
                    std::string(reinterpret_cast<const char*>(page.data()) +
                                    ((firstLine + r) * 4 + p) * stride, size_t(lineBytes)));
    }
  }
}

TEST(Banding, CompressedAllZeroBands) {
  // 54 lines at 300 dpi are exactly one full first band.
  JobSettings four = DefaultSettings(8, 54);
  four.colorMode = 5;
  four.yResolution = 300;
  RecordingStream stream;
  ParsedJob job = RunAndParse(four, {HostPage()}, stream);
  ASSERT_EQ(job.pages[0].bands.size(), 1u);
  const Band& band = job.pages[0].bands[0];
  EXPECT_EQ(Escaped(stream.writes()[4]),
            Escaped("\x1d" "0;0;1;1lbaI\x1d" "9;901;0;30;10;10;8;54dcrI\x1d" "252;54cr{I"));
  // These strings are built with an explicit length because they contain zero bytes, at which a
  // plain literal would be cut off.
  std::string expected("\x00\x04\x01\x01", 4);
  // Each plane adds 8 bytes and then one byte for each of its 54 blank lines, so the block is 4 +
  // 4 * (8 + 54) = 252 bytes, the count in the command above.
  for (int p = 0; p < 4; ++p) expected += std::string("\x00\x00\x00\x3e\x00\x08\x00\x36", 8) + std::string(54, '\x7e');
  EXPECT_EQ(band.data, expected);

  JobSettings one = DefaultSettings(8, 44);
  one.colorMode = 2;
  RecordingStream oneStream;
  job = RunAndParse(one, {HostPage()}, oneStream);
  EXPECT_EQ(Escaped(oneStream.writes()[4]),
            Escaped("\x1d" "0;0;1;1lbaI\x1d" "1;11;0;30;20;20;8;44dcrI\x1d" "44;44cr{I"));
  // With a single plane nothing precedes the rows: 44 blank lines make 44 bytes.
  EXPECT_EQ(job.pages[0].bands[0].data, std::string(44, '\x7e'));
}

// Every band of a job, as the reader decoded it, against the page's host
// rows (8-bit modes).
void ExpectBandsDecodeToPage(const ParsedJob& job, const JobSettings& s, const HostPage& page) {
  const int32_t planes = PAGECOLOR_PLANES(s.colorMode);
  // Also serves as the row length in bytes, for the host rows too, so this helper fits just those
  // modes and widths whose rows have no padding.
  const int32_t width = s.widthPixels;
  // Counts on across the bands, so the check at the end shows that they cover the page without a
  // gap or surplus.
  int64_t line = 0;
  for (const Band& band : job.pages[0].bands) {
    EXPECT_EQ(band.method, band.compressed ? 30 : 0);
    ASSERT_EQ(band.decoded.size(), size_t(band.lines * width * planes));
    for (int64_t r = 0; r < band.lines; ++r, ++line)
      for (int32_t p = 0; p < planes; ++p)
        ASSERT_EQ(band.decoded.substr(size_t((p * band.lines + r) * width), size_t(width)),
                  std::string(reinterpret_cast<const char*>(page.data()) + (line * planes + p) * width, size_t(width)))
            << "line " << line << " plane " << p;
  }
  EXPECT_EQ(line, s.heightLines);
}

TEST(Banding, CompressedBandsDecodeToTheHostLines) {
  for (int32_t mode : {2, 5}) {
    for (int32_t level : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " level " << level);
      // 150 lines make bands of 44, 64 and 42.
      JobSettings s = DefaultSettings(333, 150);
      s.colorMode = mode;
      s.printerLevel = level;
      // Text-like content compresses; the random band beside it does not fit
      // and goes out uncompressed as method 0.
      HostPage page = MakePage(2, 150, HostLineBytes(s), 11);
      const HostPage noise = MakePage(0, 150, HostLineBytes(s), 12);
      std::copy(noise.begin() + 44 * HostLineBytes(s), noise.begin() + 108 * HostLineBytes(s),
                page.begin() + 44 * HostLineBytes(s));
      RecordingStream stream;
      const ParsedJob job = RunAndParse(s, {page}, stream);
      ASSERT_EQ(job.pages[0].bands.size(), 3u);
      EXPECT_TRUE(job.pages[0].bands[0].compressed);
      EXPECT_FALSE(job.pages[0].bands[1].compressed);
      EXPECT_TRUE(job.pages[0].bands[2].compressed);
      ExpectBandsDecodeToPage(job, s, page);
    }
  }
}

TEST(Banding, StreamDoesNotDependOnTheSplit) {
  for (int32_t mode : {0, 1, 2, 3, 4, 5}) {
    SCOPED_TRACE(mode);
    JobSettings s = DefaultSettings(97, 230);
    s.colorMode = mode;
    const std::vector<HostPage> pages = {MakePage(2, 230, HostLineBytes(s), 1), HostPage(),
                                         MakePage(1, 100, HostLineBytes(s), 2)};  // short page
    RecordingStream whole;
    // One driver runs all the jobs of a mode, so anything left over from an earlier job would show
    // up as a difference too.
    DriverPtr driver = NewDriver();
    ASSERT_TRUE(RunJob(driver.get(), whole, s, pages).ended);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      for (const SplitFunction& split : {SplitFunction(LineByLine), RandomSplit(seed)}) {
        RecordingStream other;
        ASSERT_TRUE(RunJob(driver.get(), other, s, pages, split).ended);
        // Compares the list of writes, not the joined bytes, so the borders between writes must be
        // the same as well.
        ASSERT_EQ(other.writes(), whole.writes());
      }
    }
    // The short page was completed with zero rows: its last bands are blank.
    const ParsedJob job = ParseJob(whole);
    ASSERT_EQ(job.pages.size(), 3u);
    // 230 lines make 44 + 64 + 64 + 58. The short page delivers 100 lines, which end inside its
    // second band, and still gets all four.
    EXPECT_EQ(job.pages[2].bands.size(), 4u);
  }
}

TEST(Banding, ShortPageCompletedWithBlankLines) {
  JobSettings s = DefaultSettings(8, 200);
  const HostPage page(150 * 8, 0x55);
  RecordingStream stream;
  const ParsedJob job = RunAndParse(s, {page}, stream);
  const std::vector<Band>& bands = job.pages[0].bands;
  ASSERT_EQ(bands.size(), 4u);
  EXPECT_EQ(bands[2].data, std::string(42 * 8, '\x55') + std::string(22 * 8, '\0'));
  EXPECT_EQ(bands[3].data, std::string(28 * 8, '\0'));
}

// A write failing inside a band: WriteLines stops, nothing more is written,
// and the page cannot be completed (unless the lost band was its last).
TEST(Banding, FailedWriteInsideABand) {
  JobSettings s = DefaultSettings(8, 108);
  s.colorMode = 4;  // the first band goes out in six writes
  const HostPage page = MakePage(0, 108, HostLineBytes(s), 3);
  // Write 5 is the first band's text, 6 to 9 its planes and 10 its end; 11 to 13 are the text,
  // data and end of the second band. A failure after 10 thus hits the page's last band.
  for (int fail = 5; fail <= 13; ++fail) {
    SCOPED_TRACE(fail);
    RecordingStream stream(fail);
    DriverPtr driver = NewDriver();
    PageDriver* d = driver.get();
    ASSERT_TRUE(d->ops->StartJob(d, stream.AsOutputStream(), "x", &s));
    ASSERT_TRUE(d->ops->StartPage(d));
    EXPECT_FALSE(d->ops->WriteLines(d, page.data(), 108));
    EXPECT_EQ(stream.writeCount(), fail);
    // Asks for zero lines to show that the failure is remembered: the call is refused though it
    // has nothing to write.
    EXPECT_FALSE(d->ops->WriteLines(d, page.data(), 0));
    const bool lastBandLost = fail > 10;
    // When the last band is lost, all 108 lines have been taken in, so the page can still be
    // ended, with one more write. After an earlier loss, lines are missing and EndPage writes
    // nothing.
    EXPECT_EQ(d->ops->EndPage(d, false), lastBandLost);
    EXPECT_EQ(stream.writeCount(), fail + (lastBandLost ? 1 : 0));
    EXPECT_TRUE(d->ops->EndJob(d, true, &s));
    // Tested after EndJob, so it also shows that ending the job this way adds no write.
    EXPECT_EQ(stream.writesAfterFailure(), lastBandLost ? 1 : 0);
  }
}

// The counter runs on through both orientations and is never reset, so the test compares it with
// its value after StartJob, not with zero.
struct CountingHeap {
  static inline int allocations = 0;
  static void* Allocate(size_t bytes) {
    ++allocations;
    return std::malloc(bytes);
  }
};

TEST(Banding, NothingIsAllocatedAfterStartJob) {
  for (int32_t orientation : {0, 1}) {
    JobSettings s = DefaultSettings(300, 250);
    s.colorMode = 5;
    s.orientation = orientation;
    const HostPage page = MakePage(2, 250, HostLineBytes(s), 5);
    // Installed before the driver is made, so that its memory is counted and comes from the same
    // pair of functions that will free it.
    pagecolor::SetHeapHooksForTesting({CountingHeap::Allocate, std::free});
    RecordingStream stream;
    DriverPtr driver = NewDriver();
    PageDriver* d = driver.get();
    ASSERT_TRUE(d->ops->StartJob(d, stream.AsOutputStream(), "x", &s));
    const int afterStart = CountingHeap::allocations;
    for (int p = 0; p < 3; ++p) {
      ASSERT_TRUE(d->ops->StartPage(d));
      // Delivers 200 of 250 lines, so EndPage has to complete the page and that path is covered as
      // well.
      ASSERT_TRUE(d->ops->WriteLines(d, page.data(), 200));
      ASSERT_TRUE(d->ops->EndPage(d, false));
    }
    ASSERT_TRUE(d->ops->EndJob(d, false, &s));
    EXPECT_EQ(CountingHeap::allocations, afterStart);
    // The driver must go while the hooks are still in place, since its memory was allocated
    // through them.
    driver.reset();
    pagecolor::SetHeapHooksForTesting({nullptr, nullptr});
  }
}

}  // namespace
}  // namespace pagecolor_test

// The job lifecycle: what each operation writes, its failure paths, the
// calling-order guard, and the raster plan with its allocation failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/heap_testing.h"
#include "raster/raster_plan.h"
#include "support/job_stream.h"
#include "support/recording_stream.h"
#include "support/test_settings.h"

namespace pagecolor_test {
namespace {

// The hex escape stops at r, which is no hex digit, so this is four bytes: 0x1d, r, h, E.
// JobWithoutPages compares it and kTrailer with whole writes, so a byte that moves from one write
// into another fails the test too.
const std::string kReset = "\x1drhE";
const std::string kTrailer = "@EJL \n\x1b\x01@EJL \n@EJL EJ \n\x1b\x01@EJL \n";

// Fails the n-th allocation (1-based) of the plug-in and counts them all.
struct HeapProbe {
  // The hooks are plain functions without a context argument, so the counters have to be static.
  // Probes share them: with two alive at once, the later one resets the counts and the first to go
  // removes the hooks of both.
  static inline int failAt = 0;
  static inline int allocations = 0;
  static inline int live = 0;
  static void* Allocate(size_t bytes) {
    // Counted before the failure check, so failAt = 1 hits the first request and the default 0
    // hits none. A refused request adds to allocations but not to live.
    ++allocations;
    if (allocations == failAt) return nullptr;
    ++live;
    return std::malloc(bytes);
  }
  static void Release(void* block) {
    // The count drops without a look at the pointer, so live ends at 0 only when releases and
    // successful allocations balance.
    --live;
    std::free(block);
  }
  explicit HeapProbe(int fail = 0) {
    failAt = fail;
    allocations = live = 0;
    pagecolor::SetHeapHooksForTesting({Allocate, Release});
  }
  // Tests that hold a DriverPtr next to a probe declare the probe first. Locals are destroyed in
  // reverse order, so the driver still frees its blocks through Release.
  ~HeapProbe() { pagecolor::SetHeapHooksForTesting({nullptr, nullptr}); }
};

TEST(JobLifecycle, FactoryIsOneStatelessInstance) {
  DriverFactory* first = nullptr;
  DriverFactory* second = nullptr;
  EXPECT_EQ(InitializeDriver(&first), &first);
  EXPECT_EQ(InitializeDriver(&second), &second);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(InitializeDriver(nullptr), nullptr);
  first->ops->DestroyDriver(first, nullptr);

  HeapProbe heap;
  PageDriver* driver = first->ops->CreateDriver(first);
  ASSERT_NE(driver, nullptr);
  first->ops->DestroyDriver(first, driver);
  EXPECT_EQ(heap.live, 0);
}

TEST(JobLifecycle, JobWithoutPages) {
  const JobSettings s = DefaultSettings();
  RecordingStream stream;
  DriverPtr driver = NewDriver();
  ASSERT_TRUE(RunJob(driver.get(), stream, s, {}).ended);
  // StartJob makes four of these writes and EndJob two, the reset and the trailer.
  // EveryFailedWrite relies on the same split with its k > 4.
  ASSERT_EQ(stream.writeCount(), 6);
  // The fixed opening of the header, up to and including the quote after ID=, is 20 bytes long, so
  // the first write has room for nothing else.
  EXPECT_EQ(WriteLengths(stream)[0], 20u);
  EXPECT_EQ(WriteLengths(stream)[2], 27u);
  EXPECT_EQ(stream.writes()[4], kReset);
  EXPECT_EQ(stream.writes()[5], kTrailer);
  EXPECT_EQ(stream.flushCount(), 1);

  // The driver serves a second job the same way.
  RecordingStream again;
  // Equal writes, not just equal bytes, show that no state of the first job leaks into the second.
  ASSERT_TRUE(RunJob(driver.get(), again, s, {}).ended);
  EXPECT_EQ(again.writes(), stream.writes());
}

// Failing each write of a job: the failing operation returns false and
// writes nothing after it; Flush comes only after a whole trailer.
TEST(JobLifecycle, EveryFailedWrite) {
  const JobSettings s = DefaultSettings(16, 50);
  RecordingStream reference;
  DriverPtr driver = NewDriver();
  ASSERT_TRUE(RunJob(driver.get(), reference, s, {HostPage()}).ended);
  const int total = reference.writeCount();
  for (int k = 1; k <= total; ++k) {
    SCOPED_TRACE(k);
    HeapProbe heap;
    RecordingStream stream(k);
    DriverPtr d = NewDriver();
    const JobRun run = RunJob(d.get(), stream, s, {HostPage()});
    // The failing write is itself counted, so a total of exactly k means that nothing was
    // attempted after it.
    EXPECT_EQ(stream.writeCount(), k);
    EXPECT_EQ(stream.writesAfterFailure(), 0);
    EXPECT_EQ(stream.flushCount(), 0);
    // With k = 4 StartJob fails on its last write; with k = 5 it succeeds and a later call meets
    // the failure.
    EXPECT_EQ(run.started, k > 4);
    // This holds for the last k as well: when the trailer's own write fails, the job has not ended
    // successfully.
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(stream.bytes(), reference.bytes().substr(0, stream.bytes().size()));
    // The driver is released by hand because the leak count must be read after it is gone but
    // while the probe is still installed.
    d.reset();
    EXPECT_EQ(heap.live, 0);
  }
}

TEST(JobLifecycle, FlushResultIsTheResultOfEndJob) {
  const JobSettings s = DefaultSettings();
  // No write fails (0), but Flush returns 0. All six writes go out and EndJob still reports false.
  RecordingStream stream(0, 0);
  DriverPtr driver = NewDriver();
  ASSERT_TRUE(driver->ops->StartJob(driver.get(), stream.AsOutputStream(), "x", &s));
  EXPECT_FALSE(driver->ops->EndJob(driver.get(), false, &s));
  EXPECT_EQ(stream.writeCount(), 6);
  EXPECT_EQ(stream.flushCount(), 1);
  // Idle again: a new job starts.
  EXPECT_TRUE(driver->ops->StartJob(driver.get(), stream.AsOutputStream(), "x", &s));
}

// One driver is taken through three states: idle, job open and page open. A refused call must
// leave the state as it was, or the valid calls that follow it here would fail.
TEST(JobLifecycle, CallsOutOfOrderAreRefused) {
  const JobSettings s = DefaultSettings(8, 10);
  RecordingStream stream;
  DriverPtr driver = NewDriver();
  PageDriver* d = driver.get();
  const PageDriverOps* ops = d->ops;
  const uint8_t line[8] = {};

  // Idle.
  EXPECT_FALSE(ops->StartPage(d));
  EXPECT_FALSE(ops->WriteLines(d, line, 1));
  EXPECT_FALSE(ops->EndPage(d, false));
  EXPECT_FALSE(ops->EndPage(d, true));
  EXPECT_FALSE(ops->EndJob(d, false, &s));
  // While idle, ending with abort succeeds and writes nothing, unlike the calls above. A host can
  // therefore clean up after a failed StartJob without checking how far it got.
  EXPECT_TRUE(ops->EndJob(d, true, &s));
  EXPECT_EQ(stream.writeCount(), 0);

  // Job open.
  ASSERT_TRUE(ops->StartJob(d, stream.AsOutputStream(), "x", &s));
  const int afterStart = stream.writeCount();
  EXPECT_FALSE(ops->StartJob(d, stream.AsOutputStream(), "x", &s));
  EXPECT_FALSE(ops->WriteLines(d, line, 1));
  EXPECT_FALSE(ops->EndPage(d, false));

  // Page open.
  ASSERT_TRUE(ops->StartPage(d));
  EXPECT_FALSE(ops->StartPage(d));
  EXPECT_FALSE(ops->StartJob(d, stream.AsOutputStream(), "x", &s));
  EXPECT_FALSE(ops->EndJob(d, false, &s));
  EXPECT_FALSE(ops->WriteLines(d, line, -1));
  // The page has 10 lines, so 11 are refused as a whole. If some of them were taken, the call with
  // 10 below would no longer fit.
  EXPECT_FALSE(ops->WriteLines(d, nullptr, 11));
  EXPECT_TRUE(ops->WriteLines(d, line, 0));
  // StartPage writes nothing by itself; output for the page begins when a band is complete or the
  // page's last line arrives.
  EXPECT_EQ(stream.writeCount(), afterStart);
  EXPECT_TRUE(ops->WriteLines(d, nullptr, 10));  // the page's only band goes out
  EXPECT_FALSE(ops->WriteLines(d, line, 1));
  EXPECT_TRUE(ops->EndPage(d, false));
  EXPECT_TRUE(ops->EndJob(d, false, &s));
}

TEST(JobLifecycle, BadSettingsAndPointersFailWithoutWriting) {
  struct Case {
    const char* name;
    void (*change)(JobSettings&);
  };
  // The last two cases sit close to the limit. Four planes of 64 lines of 8388608 bytes make
  // exactly 2^31, one more than an int32 holds. The turned page needs 10000 x 53688 x 4 =
  // 2147520000 bytes, while one line less would give 2147480000 and fit.
  const Case kCases[] = {
      {"width 0", [](JobSettings& s) { s.widthPixels = 0; }},
      {"height -1", [](JobSettings& s) { s.heightLines = -1; }},
      {"custom width past int32", [](JobSettings& s) { s.paperCode = 0; s.widthPixels = 2147483647 - 239; s.colorMode = 0; s.heightLines = 1; }},
      {"custom height past int32", [](JobSettings& s) { s.paperCode = -1; s.heightLines = 2147483647 - 100; s.widthPixels = 1; s.yResolution = 300; }},
      {"band buffers above 2^31", [](JobSettings& s) { s.widthPixels = 8388608; s.colorMode = 4; }},
      {"page buffer above 2^31", [](JobSettings& s) { s.orientation = 0; s.colorMode = 4; s.widthPixels = 10000; s.heightLines = 53688; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    JobSettings s = DefaultSettings();
    c.change(s);
    HeapProbe heap;
    RecordingStream stream;
    DriverPtr driver = NewDriver();
    EXPECT_FALSE(driver->ops->StartJob(driver.get(), stream.AsOutputStream(), "x", &s));
    EXPECT_EQ(stream.writeCount(), 0);
    EXPECT_EQ(heap.live, 1);  // the driver itself
  }
  const JobSettings s = DefaultSettings();
  RecordingStream stream;
  DriverPtr driver = NewDriver();
  EXPECT_FALSE(driver->ops->StartJob(driver.get(), nullptr, "x", &s));
  EXPECT_FALSE(driver->ops->StartJob(driver.get(), stream.AsOutputStream(), "x", nullptr));
}

TEST(JobLifecycle, AllocationFailures) {
  JobSettings turned = DefaultSettings(100, 80);
  turned.orientation = 0;  // A4 portrait raster is turned: two buffers
  // The requests come in a fixed order: the driver in CreateDriver, then two buffers in StartJob.
  // Both buffers are obtained before the first write, so a failure leaves the stream untouched.
  for (int fail = 1; fail <= 3; ++fail) {
    SCOPED_TRACE(fail);
    HeapProbe heap(fail);
    RecordingStream stream;
    PageDriver* driver = Factory()->ops->CreateDriver(Factory());
    if (fail == 1) {
      EXPECT_EQ(driver, nullptr);
      continue;
    }
    ASSERT_NE(driver, nullptr);
    EXPECT_FALSE(driver->ops->StartJob(driver, stream.AsOutputStream(), "x", &turned));
    EXPECT_EQ(stream.writeCount(), 0);
    // With fail = 3 one buffer had already been granted, so a count of 1 shows that StartJob gave
    // it back and the driver alone remains.
    EXPECT_EQ(heap.live, 1);
    EXPECT_TRUE(driver->ops->EndJob(driver, true, &turned));
    Factory()->ops->DestroyDriver(Factory(), driver);
    EXPECT_EQ(heap.live, 0);
  }
}

TEST(JobLifecycle, DestroyInTheMiddleOfAJob) {
  JobSettings s = DefaultSettings(100, 80);
  s.orientation = 0;
  HeapProbe heap;
  RecordingStream stream;
  PageDriver* driver = Factory()->ops->CreateDriver(Factory());
  ASSERT_TRUE(driver->ops->StartJob(driver, stream.AsOutputStream(), "x", &s));
  ASSERT_TRUE(driver->ops->StartPage(driver));
  ASSERT_TRUE(driver->ops->WriteLines(driver, nullptr, 30));
  // The driver, the work area and the page buffer of a turned raster. With 30 of 80 lines
  // delivered the page is unfinished, and destroying the driver must free all three without
  // completing the output.
  EXPECT_EQ(heap.live, 3);
  const int writes = stream.writeCount();
  Factory()->ops->DestroyDriver(Factory(), driver);
  EXPECT_EQ(heap.live, 0);
  EXPECT_EQ(stream.writeCount(), writes);
  EXPECT_EQ(stream.flushCount(), 0);
}

// The raster plan: geometry, band format, buffer sizes and the places of the
// areas inside workArea; and the driver allocates what the plan says.
TEST(RasterPlan, GeometryAndLayout) {
  struct Case {
    const char* name;
    int32_t colorMode, widthPixels, heightLines, printerLevel, orientation, yResolution;
    // In one-bit rows srcStride is rounded up to 4 bytes and lineBytes is not: 4900 pixels need
    // 613 bytes and arrive in 616. bandBytes covers 64 rows of all planes, 64 x 613 x 4 = 156928
    // for one-bit CMYK. When turned, a band row is as long as the page is high: 100 lines give 13
    // bytes, so 64 x 13.
    int32_t planes, srcStride, lineBytes, bandBytes;
    // An offset of -1 stands for an absent area. For compressed gray the band takes 313600 bytes,
    // packArea starts there with as many again, and refArea at 627200 adds six rows of 4900, which
    // ends at 656600. With four planes packArea is 36 bytes longer than the band: 1254400 +
    // 1254436 = 2508836.
    int64_t workAreaBytes, packOffset, refOffset, pageBufferBytes;
    // method is 30 in the rows that must have an encoder, those with color modes 2 and 5.
    // topOffset is 20 in the rows at 600 and 10 in those at 300 and 1200.
    int32_t formatCode, method, topOffset, bandPixels;
  };
  // Orientation 1 on A4 is not turned, 0 is.
  const Case kCases[] = {
      {"mono 4900", 0, 4900, 10, 1, 1, 600, 1, 616, 613, 39232, 39232, -1, -1, 0, 11, 0, 20, 4900},
      {"cmyk 1-bit 4900", 3, 4900, 10, 1, 1, 600, 4, 616, 613, 156928, 156928, -1, -1, 0, 902, 0, 20, 4900},
      {"gray compressed 4900", 2, 4900, 10, 1, 1, 300, 1, 4900, 4900, 313600, 656600, 313600, 627200, 0, 11, 30, 10, 4900},
      {"cmyk compressed 4900 level 0", 5, 4900, 10, 0, 1, 1200, 4, 4900, 4900, 1254400, 2538236, 1254400, 2508836, 0, 901, 30, 10, 4900},
      {"turned cmyk compressed", 5, 4900, 7016, 2, 0, 600, 4, 4900, 4900, 1796096, 3634324, 1796096, 3592228, 137513600, 901, 30, 20, 7016},
      {"mono width 1", 0, 1, 5, 1, 1, 600, 1, 4, 1, 64, 64, -1, -1, 0, 11, 0, 20, 1},
      {"mono width 33", 0, 33, 5, 1, 1, 600, 1, 8, 5, 320, 320, -1, -1, 0, 11, 0, 20, 33},
      {"mono width 4960", 0, 4960, 5, 1, 1, 600, 1, 620, 620, 39680, 39680, -1, -1, 0, 11, 0, 20, 4960},
      {"turned mono", 0, 33, 100, 1, 0, 600, 1, 8, 5, 64 * 13, 64 * 13, -1, -1, 500, 11, 0, 20, 100},
      {"mode -1 like 1", -1, 10, 5, 1, 1, 600, 1, 10, 10, 640, 640, -1, -1, 0, 11, 0, 20, 10},
      {"mode 7 like 4", 7, 10, 5, 1, 1, 600, 4, 10, 10, 2560, 2560, -1, -1, 0, 901, 0, 20, 10},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    JobSettings s = DefaultSettings(c.widthPixels, c.heightLines);
    s.colorMode = c.colorMode;
    s.printerLevel = c.printerLevel;
    s.orientation = c.orientation;
    s.yResolution = c.yResolution;
    const pagecolor::RasterPlan plan = pagecolor::PlanRaster(s);
    ASSERT_FALSE(plan.refused);
    EXPECT_EQ(plan.planes, c.planes);
    EXPECT_EQ(plan.srcStride, c.srcStride);
    EXPECT_EQ(plan.lineBytes, c.lineBytes);
    EXPECT_EQ(plan.hostLineBytes, c.srcStride * c.planes);
    EXPECT_EQ(plan.turned, c.pageBufferBytes > 0);
    EXPECT_EQ(int64_t(64) * plan.band.planes * plan.band.lineBytes, c.bandBytes);
    EXPECT_EQ(plan.workAreaBytes, c.workAreaBytes);
    EXPECT_EQ(plan.pageBufferBytes, c.pageBufferBytes);
    std::vector<uint8_t> workArea(size_t(plan.workAreaBytes));
    const pagecolor::BandBuffers buffers = pagecolor::DivideWorkArea(plan, workArea.data());
    const int32_t rowBytes = c.bandBytes / 64 / c.planes;
    // A single-plane job has all four plane pointers at the start of the band; with four planes
    // they lie 64 rows apart.
    for (int p = 0; p < 4; ++p)
      EXPECT_EQ(buffers.plane[p] - workArea.data(), c.planes == 4 ? p * 64 * rowBytes : 0);
    EXPECT_EQ(buffers.packArea ? buffers.packArea - workArea.data() : -1, c.packOffset);
    EXPECT_EQ(buffers.refArea ? buffers.refArea - workArea.data() : -1, c.refOffset);
    // The encoder's six reference rows end the work area.
    if (buffers.refArea) {
      EXPECT_EQ(buffers.refArea + 6 * rowBytes, workArea.data() + workArea.size());
    }
    EXPECT_EQ(plan.band.formatCode, c.formatCode);
    EXPECT_EQ(plan.band.planeCode, c.planes == 1 ? 1 : 9);
    EXPECT_EQ(plan.band.encoder != nullptr, c.method == 30);
    EXPECT_EQ(plan.band.topOffset, c.topOffset);
    EXPECT_EQ(plan.band.pixels, c.bandPixels);
    if (c.method == 30) {
      EXPECT_EQ(plan.band.encoder,
                c.printerLevel == 0 ? pagecolor::encodeContinuous : pagecolor::encodeLineAligned);
    }

    HeapProbe heap;
    RecordingStream stream;
    DriverPtr driver = NewDriver();
    ASSERT_TRUE(driver->ops->StartJob(driver.get(), stream.AsOutputStream(), "x", &s));
    // Read while the job is still open, so its buffers are held: driver and work area make 2, and
    // a turned page adds its page buffer.
    EXPECT_EQ(heap.live, c.pageBufferBytes > 0 ? 3 : 2);
  }
}

struct Recorder {
  // Must point to a live vector before the hooks are installed, since Allocate uses it unchecked.
  static inline std::vector<int64_t>* sizes = nullptr;
  static void* Allocate(size_t bytes) {
    sizes->push_back(int64_t(bytes));
    // Only the driver object, the first, is used: the first write fails
    // before any band.
    return std::malloc(sizes->size() == 1 ? bytes : 1);
  }
};

// Sizes near 2^31 are refused by arithmetic, before anything is allocated.
TEST(RasterPlan, LimitsNear2To31) {
  // The largest one-bit width that starts gives 64 x 33554431 = 2147483584 bytes; one more pixel
  // adds a byte per row and reaches 2^31. For turned pages 46340 squared is 2147395600 and fits,
  // 46341 squared is 2147488281 and does not. The 1 x 2147483647 page would fit its page buffer,
  // but a band of 64 rows that long does not.
  struct Case {
    const char* name;
    int32_t colorMode, widthPixels, heightLines, orientation;
    bool starts;
  };
  const Case kCases[] = {
      // One-bit band buffers: 64 x ceil(w / 8) bytes.
      {"mono width 2^28", 0, 1 << 28, 1, 1, false},
      {"mono width 2^31 - 1", 0, 2147483647, 1, 1, false},
      {"mono width just fits", 0, 268435448, 1, 1, true},
      {"mono width one byte too many", 0, 268435449, 1, 1, false},
      // Turned gray page buffer: width x height bytes around 2^31.
      {"turned page buffer 2^31 - 1", 1, 1, 2147483647, 0, false},
      {"turned page buffer below 2^31", 1, 46340, 46340, 0, true},
      {"turned page buffer above 2^31", 1, 46341, 46341, 0, false},
      // Unturned: tall pages are fine, only one band is buffered.
      {"height 2^31 - 1 unturned", 1, 8, 2147483647, 1, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    JobSettings s = DefaultSettings(c.widthPixels, c.heightLines);
    s.colorMode = c.colorMode;
    s.orientation = c.orientation;
    std::vector<int64_t> requested;
    Recorder::sizes = &requested;
    pagecolor::SetHeapHooksForTesting({Recorder::Allocate, std::free});
    RecordingStream stream(1);  // the first write fails: no buffer is ever used
    PageDriver* driver = Factory()->ops->CreateDriver(Factory());
    // False in both kinds of case, so the write count tells them apart: 0 when the plan is
    // refused, 1 when StartJob got as far as the failing first write.
    EXPECT_FALSE(driver->ops->StartJob(driver, stream.AsOutputStream(), "x", &s));
    EXPECT_EQ(stream.writeCount(), c.starts ? 1 : 0);
    Factory()->ops->DestroyDriver(Factory(), driver);
    // Restored after the driver is destroyed, so its blocks go back through the matching free, and
    // before the ASSERT below, whose early return would leave the hooks pointing at a dead vector.
    pagecolor::SetHeapHooksForTesting({nullptr, nullptr});
    ASSERT_FALSE(requested.empty());
    for (size_t k = 1; k < requested.size(); ++k) EXPECT_LE(requested[k], 2147483647LL);
    // A refused job leaves the driver's request as the only one, which shows that the sizes were
    // checked before allocating.
    EXPECT_EQ(requested.size() > 1, c.starts);
    EXPECT_LE(requested.size(), 3u);  // the driver, workArea, pageBuffer
  }
}

}  // namespace
}  // namespace pagecolor_test

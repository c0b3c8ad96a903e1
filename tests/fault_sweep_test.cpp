// Fault sweeps over whole jobs: for representative jobs (every colour mode,
// turned and unturned paper, several pages, short pages, both encoder
// variants) every Write of the job fails once, and separately every
// allocation. Each time the failing operation must return false and write
// nothing more, the host's abort path (EndPage and EndJob with abort,
// DestroyDriver) must write nothing, nothing may leak, and the bytes the
// stream took must be the start of the complete job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/heap_testing.h"
#include "support/job_stream.h"
#include "support/recording_stream.h"
#include "support/test_settings.h"

namespace pagecolor_test {
namespace {

// Counts the plug-in's live blocks and fails the n-th allocation (1-based).
struct CountingHeap {
  static inline int failAt = 0;
  static inline int allocations = 0;
  static inline int live = 0;
  static void* Allocate(size_t bytes) {
    if (++allocations == failAt) return nullptr;
    ++live;
    return std::malloc(bytes);
  }
  static void Release(void* block) {
    --live;
    std::free(block);
  }
  explicit CountingHeap(int fail = 0) {
    failAt = fail;
    allocations = live = 0;
    pagecolor::SetHeapHooksForTesting({Allocate, Release});
  }
  ~CountingHeap() { pagecolor::SetHeapHooksForTesting({nullptr, nullptr}); }
};

struct SweepJob {
  const char* name;
  JobSettings settings;
  // Lines delivered per page; fewer than heightLines is a short page that
  // EndPage completes. Lines go in calls of `chunk` lines.
  std::vector<int32_t> pageLines;
  int32_t chunk;
};

JobSettings Settings(int32_t colorMode, bool turned, int32_t level, int32_t width, int32_t height,
                     int32_t yResolution = 600) {
  JobSettings s = DefaultSettings(width, height);
  s.colorMode = colorMode;
  s.printerLevel = level;
  s.orientation = turned ? 0 : 1;  // A4: orientation 0 is turned
  s.yResolution = yResolution;
  return s;
}

const std::vector<SweepJob>& Jobs() {
  static const std::vector<SweepJob> jobs = {
      {"mono turned, short second page", Settings(0, true, 2, 200, 150), {150, 40}, 150},
      {"mono unturned, three pages", Settings(0, false, 1, 300, 140), {140, 140, 0}, 9},
      {"gray unturned, 300 dpi", Settings(1, false, 2, 90, 160, 300), {160, 100}, 33},
      {"gray compressed turned, aligned", Settings(2, true, 2, 120, 130), {130, 130}, 64},
      {"gray compressed unturned, continuous", Settings(2, false, 0, 150, 140), {140, 12}, 20},
      {"cmyk 1-bit turned", Settings(3, true, 3, 100, 120), {120, 60}, 7},
      {"cmyk 1-bit unturned, short page", Settings(3, false, 2, 260, 150), {50, 150}, 50},
      {"cmyk 8-bit unturned", Settings(4, false, 2, 40, 150), {150, 150}, 44},
      {"cmyk compressed turned, continuous", Settings(5, true, 0, 70, 110), {110, 0}, 110},
      {"cmyk compressed unturned, aligned, 300 dpi", Settings(5, false, 3, 80, 200, 300),
       {200, 199, 1}, 25},
  };
  return jobs;
}

int32_t HostLineBytes(const JobSettings& s) {
  return PAGECOLOR_SRC_STRIDE(s.colorMode, s.widthPixels) * PAGECOLOR_PLANES(s.colorMode);
}

enum class Step { kNone, kStartJob, kWriteLines, kEndPage, kEndJob };

struct Outcome {
  Step failedIn = Step::kNone;
  int writesAtFailure = 0;   // writes the stream had seen when the false came
  int abortPathWrites = 0;   // writes made by the host's abort path
  bool abortsSucceeded = true;
};

// Runs the job as a host does; at the first false it ends page and job with
// abort and destroys the driver. The stream must outlive the driver.
Outcome Drive(const SweepJob& job, RecordingStream& stream) {
  Outcome run;
  const JobSettings& s = job.settings;
  DriverFactory* factory = Factory();
  PageDriver* driver = factory->ops->CreateDriver(factory);
  if (!driver) return run;
  const PageDriverOps* ops = driver->ops;
  const HostPage lines = MakePage(1, s.heightLines, HostLineBytes(s), 17);
  bool pageOpen = false;
  auto fail = [&](Step step) {
    run.failedIn = step;
    run.writesAtFailure = stream.writeCount();
    if (pageOpen) run.abortsSucceeded &= ops->EndPage(driver, true);
    run.abortsSucceeded &= ops->EndJob(driver, true, &s);
    factory->ops->DestroyDriver(factory, driver);
    run.abortPathWrites = stream.writeCount() - run.writesAtFailure;
    return run;
  };

  if (!ops->StartJob(driver, stream.AsOutputStream(), "sweep", &s)) return fail(Step::kStartJob);
  for (int32_t delivered : job.pageLines) {
    ops->StartPage(driver);
    pageOpen = true;
    for (int32_t line = 0; line < delivered; line += job.chunk) {
      const int32_t count = std::min(job.chunk, delivered - line);
      if (!ops->WriteLines(driver, lines.data() + size_t(line) * size_t(HostLineBytes(s)), count))
        return fail(Step::kWriteLines);
    }
    pageOpen = false;  // EndPage closes the page whatever its result
    if (!ops->EndPage(driver, false)) return fail(Step::kEndPage);
  }
  const bool ended = ops->EndJob(driver, false, &s);
  factory->ops->DestroyDriver(factory, driver);
  if (!ended) {
    run.failedIn = Step::kEndJob;
    run.writesAtFailure = stream.writeCount();
  }
  return run;
}

std::string Prefix(const RecordingStream& complete, int writes) {
  std::string bytes;
  for (int i = 0; i < writes; ++i) bytes += complete.writes()[size_t(i)];
  return bytes;
}

TEST(FaultSweep, EveryWriteFails) {
  int failurePoints = 0;
  for (const SweepJob& job : Jobs()) {
    SCOPED_TRACE(job.name);
    RecordingStream complete;
    {
      CountingHeap heap;
      ASSERT_EQ(Drive(job, complete).failedIn, Step::kNone);
      ASSERT_EQ(heap.live, 0);
    }
    ASSERT_EQ(complete.flushCount(), 1);
    const int writes = complete.writeCount();
    ASSERT_GT(writes, 8);
    for (int k = 1; k <= writes; ++k) {
      SCOPED_TRACE("failing write " + std::to_string(k) + " of " + std::to_string(writes));
      CountingHeap heap;
      RecordingStream stream(k);
      const Outcome run = Drive(job, stream);
      ++failurePoints;
      ASSERT_NE(run.failedIn, Step::kNone);
      // The failed Write was the operation's last; the abort path wrote nothing.
      EXPECT_EQ(run.writesAtFailure, k);
      EXPECT_EQ(run.abortPathWrites, 0);
      EXPECT_EQ(stream.writesAfterFailure(), 0);
      EXPECT_TRUE(run.abortsSucceeded);
      EXPECT_EQ(stream.flushCount(), 0);
      EXPECT_EQ(heap.live, 0);
      // What the stream took is the complete job's beginning, and the failed
      // Write carried the bytes the complete job has there.
      EXPECT_EQ(stream.bytes(), Prefix(complete, k - 1));
      ASSERT_EQ(stream.writeCount(), k);
      EXPECT_EQ(stream.writes()[size_t(k - 1)], complete.writes()[size_t(k - 1)]);
      // Only the first four writes belong to StartJob, and the last two to EndJob.
      const Step expected = k <= 4 ? Step::kStartJob : k > writes - 2 ? Step::kEndJob : Step::kNone;
      if (expected != Step::kNone) {
        EXPECT_EQ(run.failedIn, expected);
      } else {
        EXPECT_TRUE(run.failedIn == Step::kWriteLines || run.failedIn == Step::kEndPage);
      }
    }
  }
  std::printf("write failure points: %d\n", failurePoints);
}

TEST(FaultSweep, EveryAllocationFails) {
  int failurePoints = 0;
  for (const SweepJob& job : Jobs()) {
    SCOPED_TRACE(job.name);
    RecordingStream complete;
    int allocations = 0;
    {
      CountingHeap heap;
      ASSERT_EQ(Drive(job, complete).failedIn, Step::kNone);
      allocations = heap.allocations;
    }
    // The driver, the workArea and, for turned pages, the pageBuffer.
    EXPECT_EQ(allocations, job.settings.orientation == 0 ? 3 : 2);
    for (int k = 1; k <= allocations; ++k) {
      SCOPED_TRACE("failing allocation " + std::to_string(k));
      CountingHeap heap(k);
      RecordingStream stream;
      const Outcome run = Drive(job, stream);
      ++failurePoints;
      EXPECT_EQ(stream.writeCount(), 0);
      EXPECT_EQ(heap.live, 0);
      if (k == 1) {
        EXPECT_EQ(run.failedIn, Step::kNone);  // CreateDriver gave null; nothing ran
      } else {
        EXPECT_EQ(run.failedIn, Step::kStartJob);
        EXPECT_TRUE(run.abortsSucceeded);
      }
    }
    // A driver whose StartJob found no memory is idle and runs the next job whole.
    CountingHeap heap;
    DriverPtr driver = NewDriver();
    RecordingStream refused;
    CountingHeap::failAt = heap.allocations + 1;
    EXPECT_FALSE(driver->ops->StartJob(driver.get(), refused.AsOutputStream(), "sweep", &job.settings));
    EXPECT_EQ(refused.writeCount(), 0);
    EXPECT_EQ(heap.live, 1);
    const HostPage page = MakePage(1, job.settings.heightLines, HostLineBytes(job.settings), 17);
    RecordingStream again, fresh;
    EXPECT_TRUE(RunJob(driver.get(), again, job.settings, {page}).ended);
    EXPECT_TRUE(RunJob(NewDriver().get(), fresh, job.settings, {page}).ended);
    EXPECT_EQ(again.writes(), fresh.writes());
    driver.reset();
    EXPECT_EQ(heap.live, 0);
  }
  std::printf("allocation failure points: %d\n", failurePoints);
}

}  // namespace
}  // namespace pagecolor_test

// The lanes of PagePipeline against one renderer on one thread: the same
// lines in the same order whatever the number of lanes and buffers, errors
// met in their turn, and a pipeline that always stops.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "page_pipeline.h"

namespace pagecolor_print {
namespace {

constexpr int64_t kWidth = 40, kHeight = 150;

// Pixels that differ from page to page and row to row.
uint8_t Sample(int64_t page, int64_t row, int64_t x) {
  return static_cast<uint8_t>(page * 37 + row * 11 + x * 5);
}

// Pages lane, lane + lanes, ... of a document of pages pages of RGB (every
// third page smaller than the raster, so that it has margins); failAt
// (document page) throws when that page is asked for, or after failAfterRows
// of its rows.
class LanePages final : public PageSource {
 public:
  LanePages(int64_t lane, int64_t lanes, int64_t pages, int64_t failAt = -1, int64_t failAfterRows = -1)
      : next_(lane), lanes_(lanes), pages_(pages), failAt_(failAt), failAfterRows_(failAfterRows) {}

  bool NextPage(PageInfo* info) override {
    if (next_ >= pages_) return false;
    if (next_ == failAt_ && failAfterRows_ < 0) throw InputError("page " + std::to_string(next_) + " is broken");
    page_ = next_;
    next_ += lanes_;
    row_ = 0;
    info->width = page_ % 3 == 2 ? kWidth / 2 : kWidth;
    info->height = page_ % 3 == 2 ? kHeight / 3 : kHeight;
    info->format = PixelFormat::kRgb;
    info->placed = true;
    info->place = {(kWidth - info->width) / 2, (kHeight - info->height) / 2, info->width, info->height};
    width_ = info->width;
    return true;
  }

  void ReadRow(uint8_t* row) override {
    if (page_ == failAt_ && row_ == failAfterRows_) throw InputError("page " + std::to_string(page_) + " ends early");
    for (int64_t x = 0; x < width_ * 3; ++x) row[x] = Sample(page_, row_, x);
    ++row_;
  }

 private:
  int64_t next_, lanes_, pages_, failAt_, failAfterRows_;
  int64_t page_ = -1, row_ = 0, width_ = 0;
};

JobSettings Settings() {
  JobSettings settings{};
  settings.widthPixels = static_cast<int32_t>(kWidth);
  settings.heightLines = static_cast<int32_t>(kHeight);
  settings.colorMode = 4;  // CMYK 8-bit
  return settings;
}

std::vector<std::unique_ptr<PageRenderer>> Renderers(size_t count) {
  std::vector<std::unique_ptr<PageRenderer>> renderers;
  for (size_t i = 0; i < count; ++i)
    renderers.push_back(std::make_unique<PageRenderer>(Settings(), PrintScaling::kAuto));
  return renderers;
}

// Every page as the plug-in gets it from one renderer on this thread.
std::vector<uint8_t> OnOneThread(int64_t pages) {
  PageRenderer renderer(Settings(), PrintScaling::kAuto);
  const size_t lineBytes = static_cast<size_t>(renderer.planes() * renderer.srcStride());
  std::vector<uint8_t> bytes;
  LanePages source(0, 1, pages);
  PageInfo info;
  while (source.NextPage(&info))
    EXPECT_TRUE(renderer.RenderPage(source, info, [&](const uint8_t* lines, int32_t count) {
      if (lines == nullptr) bytes.insert(bytes.end(), lineBytes * static_cast<size_t>(count), 0);
      else bytes.insert(bytes.end(), lines, lines + lineBytes * static_cast<size_t>(count));
      return true;
    }));
  return bytes;
}

struct Delivered {
  std::vector<uint8_t> bytes;
  int64_t pages = 0;
  std::string error;  // what NextPage or DeliverPage threw
};

Delivered Drive(PagePipeline& pipeline) {
  const size_t lineBytes = static_cast<size_t>(Renderers(1).front()->planes() * kWidth);
  Delivered out;
  const LineSink sink = [&](const uint8_t* lines, int32_t count) {
    if (lines == nullptr) out.bytes.insert(out.bytes.end(), lineBytes * static_cast<size_t>(count), 0);
    else out.bytes.insert(out.bytes.end(), lines, lines + lineBytes * static_cast<size_t>(count));
    return true;
  };
  try {
    PageInfo info;
    while (pipeline.NextPage(&info)) {
      EXPECT_TRUE(pipeline.DeliverPage(sink));
      ++out.pages;
    }
  } catch (const InputError& error) {
    out.error = error.what();
  }
  return out;
}

std::vector<std::unique_ptr<PageSource>> Lanes(int64_t lanes, int64_t pages, int64_t failAt = -1,
                                               int64_t failAfterRows = -1) {
  std::vector<std::unique_ptr<PageSource>> sources;
  for (int64_t i = 0; i < lanes; ++i)
    sources.push_back(std::make_unique<LanePages>(i, lanes, pages, failAt, failAfterRows));
  return sources;
}

TEST(PagePipeline, GivesThePagesOfOneThreadInOrder) {
  struct Case {
    const char* name;
    int64_t lanes, pages;
    size_t buffersAhead;
  };
  // 150 lines are three buffers of at most 64: two buffers make a lane
  // wait for the caller in the middle of every page.
  const Case kCases[] = {
      {"one lane", 1, 5, 2},
      {"three lanes, pages not a multiple of three", 3, 7, 2},
      {"lanes a page ahead", 3, 7, 5},
      {"more lanes than pages", 4, 2, 3},
      {"no page", 2, 0, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PagePipeline pipeline(Lanes(c.lanes, c.pages), Renderers(static_cast<size_t>(c.lanes)), c.buffersAhead);
    Delivered got = Drive(pipeline);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.pages, c.pages);
    EXPECT_TRUE(got.bytes == OnOneThread(c.pages)) << "the lines differ from those of one thread";
  }
}

TEST(PagePipeline, ThrowsALanesErrorInItsTurn) {
  struct Case {
    const char* name;
    int64_t lanes, failAt, failAfterRows;
    const char* error;
  };
  const Case kCases[] = {
      {"first page missing", 1, 0, -1, "page 0 is broken"},
      {"a later lane's page", 3, 4, -1, "page 4 is broken"},
      {"a page ending early", 3, 5, 20, "page 5 ends early"},
      {"second lane, second round", 2, 3, 70, "page 3 ends early"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PagePipeline pipeline(Lanes(c.lanes, 8, c.failAt, c.failAfterRows),
                          Renderers(static_cast<size_t>(c.lanes)), 2);
    Delivered got = Drive(pipeline);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.pages, c.failAt) << "every page before the broken one";
    // The pages before it in full; of the broken page, what was converted.
    std::vector<uint8_t> before = OnOneThread(c.failAt);
    ASSERT_GE(got.bytes.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), got.bytes.begin()));
  }
}

// A source whose rows wait for Cancel, as a read from Ghostscript does.
class WaitingSource final : public PageSource {
 public:
  bool NextPage(PageInfo* info) override {
    info->width = kWidth;
    info->height = kHeight;
    info->format = PixelFormat::kGray;
    return true;
  }
  void ReadRow(uint8_t*) override {
    std::unique_lock<std::mutex> hold(mutex_);
    waiting_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(hold, std::chrono::seconds(20), [&] { return cancelled_; }))
      throw InputError("never cancelled");
    throw InputError("cancelled");
  }
  void AwaitRead() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return waiting_; });
  }
  void Cancel() override {
    std::lock_guard<std::mutex> hold(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool cancelled_ = false, waiting_ = false;
};

TEST(PagePipeline, StopsLanesThatWaitOnTheirSourceOrOnTheCaller) {
  const auto started = std::chrono::steady_clock::now();
  {
    std::vector<std::unique_ptr<PageSource>> sources;
    auto waiting = std::make_unique<WaitingSource>();
    WaitingSource* source = waiting.get();
    sources.push_back(std::move(waiting));
    PagePipeline pipeline(std::move(sources), Renderers(1), 2);
    PageInfo info;
    EXPECT_TRUE(pipeline.NextPage(&info));
    source->AwaitRead();
  }  // the lane waits in ReadRow
  {
    // The caller refuses the first lines; the lanes wait for buffers.
    PagePipeline pipeline(Lanes(3, 9), Renderers(3), 2);
    PageInfo info;
    ASSERT_TRUE(pipeline.NextPage(&info));
    EXPECT_FALSE(pipeline.DeliverPage([](const uint8_t*, int32_t) { return false; }));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace pagecolor_print

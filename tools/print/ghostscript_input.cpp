// The Ghostscript runner behind the PageSource interface, in one process
// (host/ghostscript_pages.h) or as lanes of several processes that share
// out the pages.
#include "ghostscript_input.h"

#include <mutex>
#include <vector>

#include "ghostscript_pages.h"

namespace pagecolor_print {

namespace {

using pagecolor_host::DescribeRenderedPage;
using pagecolor_host::GhostscriptFailure;
using pagecolor_host::GhostscriptRunner;

// Lane i of n: pages i+1, i+1+n, ... of the document (in blocks of
// n x kPagesEach pages, one process of each lane a block). The first page a
// process does not deliver is past the document's end.
class GhostscriptLane final : public PageSource {
 public:
  GhostscriptLane(const pagecolor_host::GhostscriptRequest& request, int lane, int lanes)
      : request_(request), lane_(lane), lanes_(lanes), maxPages_(request.limits.maxPages) {
    request_.limits.maxPages = 0;  // counted here, in document pages
  }

  bool NextPage(PageInfo* info) override {
    if (ended_) return false;
    const int64_t index = lane_ + delivered_ * lanes_;  // of the page asked for, from 0
    if (inBlock_ == kPagesEach) NewRunner(nullptr);
    if (!runner_) StartBlock(index);
    pagecolor_host::RenderedPage page;
    if (!runner_->NextPage(&page)) {
      // A process with no page at all was given only pages past the end;
      // but the document's first page missing is gs's own error.
      const GhostscriptFailure failure = runner_->failure();
      const bool pastEnd = failure == GhostscriptFailure::kNone ||
                           (failure == GhostscriptFailure::kNoPages && index > 0);
      if (!pastEnd) throw InputError(runner_->error());
      ended_ = true;
      NewRunner(nullptr);
      return false;
    }
    if (maxPages_ > 0 && index >= maxPages_)
      throw InputError("the document has more than " + std::to_string(maxPages_) +
                       " pages (--max-pages)");
    ++delivered_;
    ++inBlock_;
    DescribeRenderedPage(page, info);
    return true;
  }

  void ReadRow(uint8_t* row) override {
    if (!runner_ || !runner_->ReadRow(row)) throw InputError(runner_ ? runner_->error() : "no page");
  }

  const uint8_t* ReadRowInPlace(uint8_t*) override {
    const uint8_t* row = runner_ ? runner_->ReadRowInPlace() : nullptr;
    if (row == nullptr) throw InputError(runner_ ? runner_->error() : "no page");
    return row;
  }

  const uint8_t* ReadNarrowRow() override {
    const uint8_t* row = runner_ ? runner_->ReadNarrowRow() : nullptr;
    if (row == nullptr) throw InputError(runner_ ? runner_->error() : "no page");
    return row;
  }

  void Cancel() override {
    std::lock_guard<std::mutex> hold(mutex_);
    cancelled_ = true;
    if (runner_) runner_->Cancel();
  }

 private:
  static constexpr int64_t kPagesEach = 16;

  void StartBlock(int64_t index) {
    const int64_t block = int64_t{lanes_} * kPagesEach;
    const int64_t first = index / block * block + 1;
    pagecolor_host::GhostscriptRequest request = request_;
    request.pageList.clear();
    for (int64_t page = first + lane_; page < first + block; page += lanes_) {
      if (!request.pageList.empty()) request.pageList += ',';
      request.pageList += std::to_string(page);
    }
    NewRunner(std::make_unique<GhostscriptRunner>(request));
    inBlock_ = 0;
  }

  // Swapped under the lock, so that Cancel never meets a runner half gone.
  void NewRunner(std::unique_ptr<GhostscriptRunner> runner) {
    std::unique_ptr<GhostscriptRunner> old;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      old = std::move(runner_);
      runner_ = std::move(runner);
      if (cancelled_ && runner_) runner_->Cancel();
    }
  }

  pagecolor_host::GhostscriptRequest request_;
  int lane_, lanes_;
  int64_t maxPages_;
  std::mutex mutex_;
  bool cancelled_ = false;
  std::unique_ptr<GhostscriptRunner> runner_;
  int64_t delivered_ = 0, inBlock_ = 0;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<PageSource> OpenWithGhostscript(const pagecolor_host::GhostscriptRequest& request) {
  return std::make_unique<pagecolor_host::GhostscriptPages>(request);
}

std::vector<std::unique_ptr<PageSource>> OpenGhostscriptLanes(
    const pagecolor_host::GhostscriptRequest& request, int processes) {
  std::vector<std::unique_ptr<PageSource>> lanes;
  if (processes <= 1) {
    lanes.push_back(OpenWithGhostscript(request));
    return lanes;
  }
  for (int i = 0; i < processes; ++i) lanes.push_back(std::make_unique<GhostscriptLane>(request, i, processes));
  return lanes;
}

}  // namespace pagecolor_print

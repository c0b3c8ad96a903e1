// The Ghostscript runner behind the PageSource interface, in one process or
// in several that take turns page by page.
#include "ghostscript_input.h"

#include <vector>

namespace pagecolor_print {

namespace {

using pagecolor_host::GhostscriptFailure;
using pagecolor_host::GhostscriptRunner;
using pagecolor_host::RasterColor;

void Describe(const pagecolor_host::RenderedPage& page, PageInfo* info) {
  info->width = page.width;
  info->height = page.height;
  info->format = page.color == RasterColor::kCmyk  ? PixelFormat::kCmyk
                 : page.color == RasterColor::kRgb ? PixelFormat::kRgb
                                                   : PixelFormat::kGray;
  info->placed = true;
  info->place = page.place;
}

class GhostscriptSource final : public PageSource {
 public:
  explicit GhostscriptSource(const pagecolor_host::GhostscriptRequest& request) : runner_(request) {}

  bool NextPage(PageInfo* info) override {
    pagecolor_host::RenderedPage page;
    if (!runner_.NextPage(&page)) {
      if (runner_.failure() != GhostscriptFailure::kNone) throw InputError(runner_.error());
      return false;
    }
    Describe(page, info);
    return true;
  }

  void ReadRow(uint8_t* row) override {
    if (!runner_.ReadRow(row)) throw InputError(runner_.error());
  }

 private:
  GhostscriptRunner runner_;
};

// N processes render the document's pages in turn: in a block of
// N x kPagesEach pages, process i renders pages i+1, i+1+N, ... of it. The
// pages are read in the document's order, so each process is at most a pipe
// ahead and the memory stays that of N single runs. The first page a process
// does not deliver is past the document's end.
class ParallelGhostscriptSource final : public PageSource {
 public:
  ParallelGhostscriptSource(const pagecolor_host::GhostscriptRequest& request, int processes)
      : request_(request), processes_(processes), maxPages_(request.limits.maxPages) {
    request_.limits.maxPages = 0;  // counted here, over all processes
  }

  bool NextPage(PageInfo* info) override {
    if (ended_) return false;
    const int64_t block = int64_t{processes_} * kPagesEach;
    if (next_ % block == 0) StartBlock(next_ + 1, block);
    GhostscriptRunner& runner = *runners_[static_cast<size_t>(next_ % processes_)];
    pagecolor_host::RenderedPage page;
    if (!runner.NextPage(&page)) {
      // A process with no page at all was given only pages past the end;
      // but the document's first page missing is gs's own error.
      const bool pastEnd = runner.failure() == GhostscriptFailure::kNone ||
                           (runner.failure() == GhostscriptFailure::kNoPages && next_ > 0);
      if (!pastEnd) throw InputError(runner.error());
      ended_ = true;
      runners_.clear();
      return false;
    }
    if (maxPages_ > 0 && next_ >= maxPages_)
      throw InputError("the document has more than " + std::to_string(maxPages_) +
                       " pages (--max-pages)");
    current_ = &runner;
    ++next_;
    Describe(page, info);
    return true;
  }

  void ReadRow(uint8_t* row) override {
    if (!current_ || !current_->ReadRow(row)) throw InputError(current_ ? current_->error() : "no page");
  }

 private:
  static constexpr int64_t kPagesEach = 16;

  void StartBlock(int64_t first, int64_t block) {
    current_ = nullptr;
    runners_.clear();
    for (int i = 0; i < processes_; ++i) {
      pagecolor_host::GhostscriptRequest request = request_;
      request.pageList.clear();
      for (int64_t page = first + i; page < first + block; page += processes_)
        request.pageList += (request.pageList.empty() ? "" : ",") + std::to_string(page);
      runners_.push_back(std::make_unique<GhostscriptRunner>(request));
      if (!runners_.back()->Launch()) throw InputError(runners_.back()->error());
    }
  }

  pagecolor_host::GhostscriptRequest request_;
  int processes_;
  int64_t maxPages_;
  std::vector<std::unique_ptr<GhostscriptRunner>> runners_;
  GhostscriptRunner* current_ = nullptr;
  int64_t next_ = 0;  // pages delivered
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<PageSource> OpenWithGhostscript(const pagecolor_host::GhostscriptRequest& request,
                                                int processes) {
  if (processes > 1) return std::make_unique<ParallelGhostscriptSource>(request, processes);
  return std::make_unique<GhostscriptSource>(request);
}

}  // namespace pagecolor_print

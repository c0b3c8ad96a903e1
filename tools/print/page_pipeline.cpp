// The lanes and the ordered hand-over declared in page_pipeline.h. One lock
// guards every lane's queue and buffers: it is taken once per buffer of
// lines (some 64 host lines), not per line; each lane has its own condition,
// so that a buffer moving wakes only the two threads it concerns.
#include "page_pipeline.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <utility>

namespace pagecolor_print {

PagePipeline::PagePipeline(std::vector<std::unique_ptr<PageSource>> sources,
                           std::vector<std::unique_ptr<PageRenderer>> renderers, size_t buffersAhead)
    : buffersAhead_(std::max<size_t>(2, buffersAhead)),
      chunkBytes_(renderers.empty() ? 0 : renderers.front()->chunkBytes()) {
  for (size_t i = 0; i < sources.size() && i < renderers.size(); ++i) {
    auto lane = std::make_unique<Lane>();
    lane->source = std::move(sources[i]);
    lane->renderer = std::move(renderers[i]);
    lanes_.push_back(std::move(lane));
  }
  // The lanes start with every signal blocked, so that a signal always
  // reaches the caller's thread and breaks a write it is blocked in.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    for (auto& lane : lanes_) lane->thread = std::thread([this, raw = lane.get()] { Run(*raw); });
  } catch (...) {  // no thread to be had: those started are stopped
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    Stop();
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

PagePipeline::~PagePipeline() { Stop(); }

void PagePipeline::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  for (auto& lane : lanes_) lane->changed.notify_all();
  for (auto& lane : lanes_) lane->source->Cancel();
  for (auto& lane : lanes_)
    if (lane->thread.joinable()) lane->thread.join();
}

void PagePipeline::Push(Lane& lane, Item item) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    lane.items.push_back(std::move(item));
  }
  lane.changed.notify_all();
}

uint8_t* PagePipeline::TakeBuffer(Lane& lane) {
  std::unique_lock<std::mutex> hold(mutex_);
  lane.changed.wait(hold, [&] { return stopping_ || !lane.free.empty() || lane.buffers.size() < buffersAhead_; });
  if (stopping_) return nullptr;
  if (!lane.free.empty()) {
    uint8_t* buffer = lane.free.back();
    lane.free.pop_back();
    return buffer;
  }
  lane.buffers.push_back(std::make_unique<uint8_t[]>(chunkBytes_));
  return lane.buffers.back().get();
}

void PagePipeline::Run(Lane& lane) {
  const LineSink sink = [&](const uint8_t* lines, int32_t count) {
    Item item{Kind::kLines, {}, const_cast<uint8_t*>(lines), count, nullptr};
    Push(lane, std::move(item));
    return true;
  };
  const PageRenderer::ChunkTake take = [&] { return TakeBuffer(lane); };
  try {
    for (;;) {
      PageInfo info;
      if (!lane.source->NextPage(&info)) break;
      Push(lane, Item{Kind::kPage, info, nullptr, 0, nullptr});
      if (!lane.renderer->RenderPage(*lane.source, info, sink, take)) return;  // stopping
      Push(lane, Item{Kind::kPageEnd, {}, nullptr, 0, nullptr});
    }
    Push(lane, Item{Kind::kEnd, {}, nullptr, 0, nullptr});
  } catch (...) {
    Push(lane, Item{Kind::kError, {}, nullptr, 0, std::current_exception()});
  }
}

PagePipeline::Item PagePipeline::Pop(Lane& lane) {
  std::unique_lock<std::mutex> hold(mutex_);
  lane.changed.wait(hold, [&] { return !lane.items.empty(); });
  Item item = std::move(lane.items.front());
  // A lane's last word stays for whoever asks again.
  if (item.kind != Kind::kEnd && item.kind != Kind::kError) lane.items.pop_front();
  return item;
}

bool PagePipeline::NextPage(PageInfo* info) {
  if (ended_ || lanes_.empty()) return false;
  Lane& lane = *lanes_[static_cast<size_t>(page_ % static_cast<int64_t>(lanes_.size()))];
  Item item = Pop(lane);
  if (item.kind == Kind::kError) std::rethrow_exception(item.error);
  if (item.kind != Kind::kPage) {
    ended_ = true;
    return false;
  }
  *info = item.info;
  return true;
}

bool PagePipeline::DeliverPage(const LineSink& sink) {
  Lane& lane = *lanes_[static_cast<size_t>(page_ % static_cast<int64_t>(lanes_.size()))];
  ++page_;
  for (;;) {
    Item item = Pop(lane);
    if (item.kind == Kind::kError) std::rethrow_exception(item.error);
    if (item.kind != Kind::kLines) return true;  // kPageEnd
    const bool ok = sink(item.lines, item.count);
    if (item.lines != nullptr) {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        lane.free.push_back(item.lines);
      }
      lane.changed.notify_all();
    }
    if (!ok) return false;
  }
}

}  // namespace pagecolor_print

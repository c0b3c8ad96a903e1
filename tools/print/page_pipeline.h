// Pages read and converted ahead, on threads of their own, of the one
// thread that hands them to the plug-in: each lane (a page source and its
// renderer) runs on a thread and fills buffers of host lines, while the
// caller takes the pages in the document's order, page p from lane
// p mod lanes, and hands their lines on.
//
//   PagePipeline pipeline(std::move(sources), std::move(renderers), ahead);
//   while (pipeline.NextPage(&info)) pipeline.DeliverPage(sink);
//
// A lane holds at most its budget of line buffers. What a lane's source or
// renderer throws is thrown again by NextPage or DeliverPage when its turn
// comes, so the pages before it are all delivered first.
#ifndef PAGECOLOR_TOOLS_PRINT_PAGE_PIPELINE_H
#define PAGECOLOR_TOOLS_PRINT_PAGE_PIPELINE_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "print_pages.h"

namespace pagecolor_print {

class PagePipeline {
 public:
  // One renderer for each source, all with the same chunkBytes().
  // buffersAhead: line buffers each lane may fill before the caller takes
  // them (at least 2).
  PagePipeline(std::vector<std::unique_ptr<PageSource>> sources,
               std::vector<std::unique_ptr<PageRenderer>> renderers, size_t buffersAhead);
  // Stops the lanes (their sources cancelled) and waits for them.
  ~PagePipeline();
  PagePipeline(const PagePipeline&) = delete;
  PagePipeline& operator=(const PagePipeline&) = delete;

  // The next page of the document; false after the last one. The page
  // before must have been delivered.
  bool NextPage(PageInfo* info);
  // Hands every line of the current page to sink in order; false when sink
  // refused lines (then nothing more should be asked of the pipeline).
  bool DeliverPage(const LineSink& sink);

 private:
  enum class Kind { kPage, kLines, kPageEnd, kEnd, kError };
  struct Item {
    Kind kind;
    PageInfo info;                 // kPage
    uint8_t* lines = nullptr;      // kLines; null: count blank lines
    int32_t count = 0;             // kLines
    std::exception_ptr error;      // kError
  };
  struct Lane {
    std::unique_ptr<PageSource> source;
    std::unique_ptr<PageRenderer> renderer;
    std::deque<Item> items;
    std::vector<std::unique_ptr<uint8_t[]>> buffers;  // every one allocated
    std::vector<uint8_t*> free;
    std::condition_variable changed;  // items pushed, buffers freed, stopping
    std::thread thread;
  };

  void Stop();
  void Run(Lane& lane);
  void Push(Lane& lane, Item item);
  uint8_t* TakeBuffer(Lane& lane);
  Item Pop(Lane& lane);

  std::vector<std::unique_ptr<Lane>> lanes_;
  size_t buffersAhead_, chunkBytes_;
  std::mutex mutex_;
  bool stopping_ = false;
  int64_t page_ = 0;  // pages begun by the caller
  bool ended_ = false;
};

}  // namespace pagecolor_print

#endif

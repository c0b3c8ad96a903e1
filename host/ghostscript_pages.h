// Ghostscript's pages as a PageSource, placed on the raster by the runner;
// its failures are thrown as InputError, as every reader throws its own.
#ifndef PAGECOLOR_HOST_GHOSTSCRIPT_PAGES_H
#define PAGECOLOR_HOST_GHOSTSCRIPT_PAGES_H

#include "ghostscript_runner.h"
#include "page_source.h"

namespace pagecolor_host {

// The page as the renderer takes it: placed where the runner put it.
void DescribeRenderedPage(const RenderedPage& page, PageInfo* info);

// Starts gs on the first NextPage. Throws InputError when gs is missing,
// fails, meets a limit or renders no page.
class GhostscriptPages final : public PageSource {
 public:
  explicit GhostscriptPages(GhostscriptRequest request) : runner_(std::move(request)) {}

  bool NextPage(PageInfo* info) override;
  void ReadRow(uint8_t* row) override;
  const uint8_t* ReadRowInPlace(uint8_t* row) override;

  // Stops gs at once; any thread, any time.
  void Cancel() override { runner_.Cancel(); }
  int pagesRead() const { return runner_.pagesRead(); }

 private:
  GhostscriptRunner runner_;
};

}  // namespace pagecolor_host

#endif

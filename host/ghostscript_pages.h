// Ghostscript's pages as a PageSource, placed on the raster by the runner;
// its failures are thrown as InputError, as every reader throws its own.
#ifndef PAGECOLOR_HOST_GHOSTSCRIPT_PAGES_H
#define PAGECOLOR_HOST_GHOSTSCRIPT_PAGES_H

#include <cstdint>
#include <string>

#include "ghostscript_runner.h"
#include "page_source.h"
#include "pagecolor.h"
#include "print_scaling.h"

namespace pagecolor_host {

// The request that renders path for a job of settings, its pages placed
// by scaling on a paper of paperWidth x paperHeight pixels: RGB for the
// colour modes, so that the hosts' colour rule makes the ink (neutrals on
// K alone), gray for the others. Its pages may come back turned, which
// PageRenderer turns: a landscape job (its raster landscape) keeps them
// upright, and reversed gives every page a half turn.
GhostscriptRequest RequestForJob(const std::string& path, const JobSettings& settings,
                                 int32_t paperWidth, int32_t paperHeight, PrintScaling scaling,
                                 bool reversed = false);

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
  const uint8_t* ReadNarrowRow() override;

  // Stops gs at once; any thread, any time.
  void Cancel() override { runner_.Cancel(); }
  int pagesRead() const { return runner_.pagesRead(); }

 private:
  GhostscriptRunner runner_;
};

}  // namespace pagecolor_host

#endif

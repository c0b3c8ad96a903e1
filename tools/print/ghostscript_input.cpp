// The Ghostscript runner behind the PageSource interface.
#include "ghostscript_input.h"

namespace pagecolor_print {

namespace {

using pagecolor_host::GhostscriptFailure;
using pagecolor_host::RasterColor;

class GhostscriptSource final : public PageSource {
 public:
  explicit GhostscriptSource(const pagecolor_host::GhostscriptRequest& request) : runner_(request) {}

  bool NextPage(PageInfo* info) override {
    pagecolor_host::RenderedPage page;
    if (!runner_.NextPage(&page)) {
      if (runner_.failure() != GhostscriptFailure::kNone) throw InputError(runner_.error());
      return false;
    }
    info->width = page.width;
    info->height = page.height;
    info->format = page.color == RasterColor::kCmyk  ? PixelFormat::kCmyk
                   : page.color == RasterColor::kRgb ? PixelFormat::kRgb
                                                     : PixelFormat::kGray;
    info->placed = true;
    info->place = page.place;
    return true;
  }

  void ReadRow(uint8_t* row) override {
    if (!runner_.ReadRow(row)) throw InputError(runner_.error());
  }

 private:
  pagecolor_host::GhostscriptRunner runner_;
};

}  // namespace

std::unique_ptr<PageSource> OpenWithGhostscript(const pagecolor_host::GhostscriptRequest& request) {
  return std::make_unique<GhostscriptSource>(request);
}

}  // namespace pagecolor_print

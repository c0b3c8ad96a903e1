// The runner behind the PageSource interface, declared in ghostscript_pages.h.
#include "ghostscript_pages.h"

namespace pagecolor_host {

void DescribeRenderedPage(const RenderedPage& page, PageInfo* info) {
  info->width = page.width;
  info->height = page.height;
  info->format = page.color == RasterColor::kCmyk  ? PixelFormat::kCmyk
                 : page.color == RasterColor::kRgb ? PixelFormat::kRgb
                                                   : PixelFormat::kGray;
  info->placed = true;
  info->place = page.place;
}

bool GhostscriptPages::NextPage(PageInfo* info) {
  RenderedPage page;
  if (!runner_.NextPage(&page)) {
    if (runner_.failure() != GhostscriptFailure::kNone) throw InputError(runner_.error());
    return false;
  }
  DescribeRenderedPage(page, info);
  return true;
}

void GhostscriptPages::ReadRow(uint8_t* row) {
  if (!runner_.ReadRow(row)) throw InputError(runner_.error());
}

const uint8_t* GhostscriptPages::ReadRowInPlace(uint8_t*) {
  const uint8_t* row = runner_.ReadRowInPlace();
  if (row == nullptr) throw InputError(runner_.error());
  return row;
}

}  // namespace pagecolor_host

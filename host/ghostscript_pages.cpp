// The runner behind the PageSource interface, declared in ghostscript_pages.h.
#include "ghostscript_pages.h"

namespace pagecolor_host {

// Turns a job's settings into a rendering request, then passes the runner's pages on, each
// described by NextPage before its rows are read. The runner signals trouble by false or null,
// which becomes an InputError with its message.
GhostscriptRequest RequestForJob(const std::string& path, const JobSettings& settings,
                                 int32_t paperWidth, int32_t paperHeight, PrintScaling scaling,
                                 bool reversed) {
  GhostscriptRequest request;
  request.path = path;
  request.color = PAGECOLOR_PLANES(settings.colorMode) == 4 ? RasterColor::kRgb : RasterColor::kGray;
  request.xResolution = settings.xResolution;
  request.yResolution = settings.yResolution;
  request.rasterWidth = settings.widthPixels;
  request.rasterHeight = settings.heightLines;
  request.paperWidth = paperWidth;
  request.paperHeight = paperHeight;
  request.scaling = scaling;
  // Takes effect only while keepUpright is false and MayTurnPage accepts the page's size.
  request.mayTurn = true;
  // The printer turns a landscape raster onto the paper itself.
  request.keepUpright = settings.orientation != 0;
  request.reversed = reversed;
  request.eps = IsEpsFile(path);
  return request;
}

void DescribeRenderedPage(const RenderedPage& page, PageInfo* info) {
  info->width = page.width;
  info->height = page.height;
  info->format = page.color == RasterColor::kCmyk  ? PixelFormat::kCmyk
                 : page.color == RasterColor::kRgb ? PixelFormat::kRgb
                                                   : PixelFormat::kGray;
  info->placed = true;
  info->place = page.place;
  // A PGM page in a gray job gets kNone, since its rows need no widening and ReadNarrowRow would
  // fail on them.
  info->narrow = page.bits ? NarrowRows::kBits : page.gray ? NarrowRows::kGray : NarrowRows::kNone;
}

bool GhostscriptPages::NextPage(PageInfo* info) {
  RenderedPage page;
  if (!runner_.NextPage(&page)) {
    // False also marks the normal end, so without this check a failed run would pass for a
    // complete document.
    if (runner_.failure() != GhostscriptFailure::kNone) throw InputError(runner_.error());
    return false;
  }
  DescribeRenderedPage(page, info);
  return true;
}

void GhostscriptPages::ReadRow(uint8_t* row) {
  if (!runner_.ReadRow(row)) throw InputError(runner_.error());
}

// The caller's buffer stays untouched; the row lies in the runner's memory and may be overwritten
// by the next read.
const uint8_t* GhostscriptPages::ReadRowInPlace(uint8_t*) {
  const uint8_t* row = runner_.ReadRowInPlace();
  if (row == nullptr) throw InputError(runner_.error());
  return row;
}

// Rows come unwidened: for kBits, 4961 pixels take (4961 + 7) / 8 = 621 bytes.
const uint8_t* GhostscriptPages::ReadNarrowRow() {
  const uint8_t* row = runner_.ReadNarrowRow();
  if (row == nullptr) throw InputError(runner_.error());
  return row;
}

}  // namespace pagecolor_host

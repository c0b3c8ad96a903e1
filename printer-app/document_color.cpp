// The colour check declared in document_color.h.
#include "document_color.h"

#include <cmath>
#include <vector>

namespace pagecolor_app {

namespace {

// Rounds to the nearest pixel but keeps a positive size at 1 or more: from 600 to 72 dpi, 4960
// becomes 595, and 3 (0.36) becomes 1. A size or source resolution of zero or less returns the
// size unchanged, which also avoids dividing by zero.
int32_t Scaled(int32_t pixels, int32_t from, int32_t to) {
  if (pixels <= 0 || from <= 0) return pixels;
  int64_t scaled = std::llround(static_cast<double>(pixels) * to / from);
  return static_cast<int32_t>(scaled < 1 ? 1 : scaled);
}

}  // namespace

bool RowIsNeutral(const uint8_t* rgb, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, rgb += 3) {
    int r = rgb[0], g = rgb[1], b = rgb[2];
    // The test is the spread between the largest and smallest channel: 200, 206, 203 differs by 6
    // and passes, 200, 207, 203 does not.
    int high = r > g ? (r > b ? r : b) : (g > b ? g : b);
    int low = r < g ? (r < b ? r : b) : (g < b ? g : b);
    if (high - low > kNeutralTolerance) return false;
  }
  return true;
}

pagecolor_host::GhostscriptRequest ColorCheckRequest(const pagecolor_host::GhostscriptRequest& render, int32_t dpi) {
  pagecolor_host::GhostscriptRequest check = render;
  check.color = pagecolor_host::RasterColor::kRgb;
  check.xResolution = dpi;
  check.yResolution = dpi;
  // Widths scale by the horizontal resolution and heights by the vertical one, since the two may
  // differ.
  check.rasterWidth = Scaled(render.rasterWidth, render.xResolution, dpi);
  check.paperWidth = Scaled(render.paperWidth, render.xResolution, dpi);
  check.rasterHeight = Scaled(render.rasterHeight, render.yResolution, dpi);
  check.paperHeight = Scaled(render.paperHeight, render.yResolution, dpi);
  return check;
}

bool DocumentIsGray(const pagecolor_host::GhostscriptRequest& render, const std::function<bool()>& stopped) {
  pagecolor_host::GhostscriptRunner runner(ColorCheckRequest(render));
  pagecolor_host::RenderedPage page;
  std::vector<uint8_t> row;
  int pages = 0;
  while (runner.NextPage(&page)) {
    ++pages;
    if (page.color != pagecolor_host::RasterColor::kRgb) return false;
    for (int64_t y = 0; y < page.height; ++y) {
      const uint8_t* pixels = runner.ReadRowInPlace();
      // The null test comes first because RowIsNeutral reads the pointer.
      if (pixels == nullptr || stopped() || !RowIsNeutral(pixels, static_cast<size_t>(page.width))) {
        runner.Cancel();
        return false;
      }
    }
  }
  // The loop can also end because gs failed, so grey pages seen so far prove nothing without this
  // check.
  return pages > 0 && runner.failure() == pagecolor_host::GhostscriptFailure::kNone;
}

}  // namespace pagecolor_app

// The quarter turn declared in page_turner.h.
#include "page_turner.h"

namespace pagecolor_host {

// Holds a page's pixels in one buffer and hands out its rows turned. Every source row must be
// stored through SourceRow before TurnedRow is used, because a quarter-turned row takes a pixel
// from each of them. The size check divides the limit instead of multiplying the sides, so huge
// sizes cannot overflow it.
bool MayTurnPage(int64_t width, int64_t height, int channels) {
  return width > 0 && height > 0 && channels > 0 &&
         width <= kMaxTurnedPageBytes / height / channels;
}

PageTurner::PageTurner(int64_t width, int64_t height, int channels, bool quarter, bool half)
    : width_(width),
      height_(height),
      channels_(channels),
      quarter_(quarter),
      half_(half),
      rowBytes_(width * channels),
      pixels_(static_cast<size_t>(width * height * channels)) {}

void PageTurner::TurnedRow(int64_t y, uint8_t* out) const {
  // Start pixel and step through the held pixels, by the turn.
  const uint8_t* from;
  int64_t step, count;
  if (quarter_ && !half_) {
    from = &pixels_[static_cast<size_t>((width_ - 1 - y) * channels_)];
    step = rowBytes_;
    count = height_;
  } else if (quarter_) {
    // Both turns together go clockwise: on a page 3 wide and 2 high, row 0 is column 0 read
    // upwards.
    from = &pixels_[static_cast<size_t>((height_ - 1) * rowBytes_ + y * channels_)];
    step = -rowBytes_;
    count = height_;
  } else if (half_) {
    from = &pixels_[static_cast<size_t>((height_ - 1 - y) * rowBytes_ + (width_ - 1) * channels_)];
    step = -channels_;
    count = width_;
  } else {
    from = &pixels_[static_cast<size_t>(y * rowBytes_)];
    step = channels_;
    count = width_;
  }
  for (int64_t x = 0; x < count; ++x, from += step, out += channels_)
    for (int c = 0; c < channels_; ++c) out[c] = from[c];
}

}  // namespace pagecolor_host

// The quarter turn declared in page_turner.h.
#include "page_turner.h"

namespace pagecolor_host {

bool MayTurnPage(int64_t width, int64_t height, int channels) {
  return width > 0 && height > 0 && channels > 0 &&
         width <= kMaxTurnedPageBytes / height / channels;
}

PageTurner::PageTurner(int64_t width, int64_t height, int channels)
    : width_(width),
      height_(height),
      channels_(channels),
      rowBytes_(width * channels),
      pixels_(static_cast<size_t>(width * height * channels)) {}

void PageTurner::TurnedRow(int64_t y, uint8_t* out) const {
  const uint8_t* from = &pixels_[static_cast<size_t>((width_ - 1 - y) * channels_)];
  for (int64_t x = 0; x < height_; ++x, from += rowBytes_, out += channels_)
    for (int c = 0; c < channels_; ++c) out[c] = from[c];
}

}  // namespace pagecolor_host

// A page given the quarter turn anticlockwise that PlacePage asks for with
// Placement::turned, and the half turn of Placement::reversed: its rows are held whole, as they come, and handed out
// as the rows of the turned page. The one place a host holds a page whole.
#ifndef PAGECOLOR_HOST_PAGE_TURNER_H
#define PAGECOLOR_HOST_PAGE_TURNER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pagecolor_host {

// Largest page a host turns; a larger one is placed upright (an A3 page at
// 600 dpi in CMYK is 280 MB).
constexpr int64_t kMaxTurnedPageBytes = int64_t{1} << 30;

// Whether a page of width x height pixels of channels bytes may be turned.
bool MayTurnPage(int64_t width, int64_t height, int channels);

class PageTurner {
 public:
  // The page as its source gives it: width x height pixels of channels
  // bytes, turned a quarter anticlockwise when quarter, half when half
  // (both: a quarter clockwise). Throws std::bad_alloc when it cannot be held.
  PageTurner(int64_t width, int64_t height, int channels, bool quarter = true, bool half = false);

  // Where source row y goes: width x channels bytes.
  uint8_t* SourceRow(int64_t y) { return &pixels_[static_cast<size_t>(y * rowBytes_)]; }

  // Row y of the turned page: height x width pixels after a quarter turn
  // (row y is the source's column width - 1 - y, top to bottom), width x
  // height after a half turn alone. out holds a turned row's bytes.
  void TurnedRow(int64_t y, uint8_t* out) const;

 private:
  int64_t width_, height_;
  int channels_;
  bool quarter_, half_;
  int64_t rowBytes_;
  std::vector<uint8_t> pixels_;
};

}  // namespace pagecolor_host

#endif

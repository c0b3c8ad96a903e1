// The quarter turn a host gives a page PlacePage turned.
#include "page_turner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace pagecolor_host {
namespace {

TEST(PageTurner, TurnsAnticlockwiseKeepingEveryPixelsSamplesTogether) {
  // 3 x 2 pixels of two samples: pixel (x, y) is {10 y + x, 100 + 10 y + x}.
  PageTurner turner(3, 2, 2);
  for (int y = 0; y < 2; ++y) {
    uint8_t* row = turner.SourceRow(y);
    for (int x = 0; x < 3; ++x) {
      row[2 * x] = static_cast<uint8_t>(10 * y + x);
      row[2 * x + 1] = static_cast<uint8_t>(100 + 10 * y + x);
    }
  }
  // Turned, 2 x 3: the top edge goes to the left, the right column on top.
  const std::vector<std::vector<uint8_t>> kRows = {
      {2, 102, 12, 112}, {1, 101, 11, 111}, {0, 100, 10, 110}};
  for (int y = 0; y < 3; ++y) {
    std::vector<uint8_t> out(4);
    turner.TurnedRow(y, out.data());
    EXPECT_EQ(out, kRows[y]) << "row " << y;
  }
}

TEST(PageTurner, PagesPastTheLimitAreNotTurned) {
  struct Case {
    int64_t width, height;
    int channels;
    bool turned;
  };
  const Case kCases[] = {
      {7016, 9921, 4, true},              // A3 at 600 dpi in CMYK
      {1 << 15, 1 << 13, 4, true},        // exactly the limit
      {(1 << 15) + 1, 1 << 13, 4, false},  // a column over it
      {int64_t{1} << 40, 1 << 20, 3, false},  // would overflow a product
      {0, 100, 1, false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(MayTurnPage(c.width, c.height, c.channels), c.turned) << c.width << " x " << c.height;
}

}  // namespace
}  // namespace pagecolor_host

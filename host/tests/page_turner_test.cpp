// The turns a host gives a page PlacePage turned or reversed.
#include "page_turner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace pagecolor_host {
namespace {

TEST(PageTurner, EachTurnKeepsEveryPixelsSamplesTogether) {
  // 3 x 2 pixels of two samples: pixel (x, y) is {10 y + x, 100 + 10 y + x}.
  struct Case {
    const char* name;
    bool quarter, half;
    std::vector<std::vector<uint8_t>> rows;
  };
  const Case kCases[] = {
      // 2 x 3: the top edge goes to the left, the right column on top.
      {"quarter", true, false, {{2, 102, 12, 112}, {1, 101, 11, 111}, {0, 100, 10, 110}}},
      // 3 x 2: bottom row on top, right to left.
      {"half", false, true, {{12, 112, 11, 111, 10, 110}, {2, 102, 1, 101, 0, 100}}},
      // 2 x 3, clockwise: the top edge to the right, the left column on top.
      {"both", true, true, {{10, 110, 0, 100}, {11, 111, 1, 101}, {12, 112, 2, 102}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PageTurner turner(3, 2, 2, c.quarter, c.half);
    for (int y = 0; y < 2; ++y) {
      uint8_t* row = turner.SourceRow(y);
      for (int x = 0; x < 3; ++x) {
        row[2 * x] = static_cast<uint8_t>(10 * y + x);
        row[2 * x + 1] = static_cast<uint8_t>(100 + 10 * y + x);
      }
    }
    for (size_t y = 0; y < c.rows.size(); ++y) {
      std::vector<uint8_t> out(c.rows[y].size());
      turner.TurnedRow(static_cast<int64_t>(y), out.data());
      EXPECT_EQ(out, c.rows[y]) << "row " << y;
    }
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

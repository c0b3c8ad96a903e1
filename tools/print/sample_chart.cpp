// Draws the test chart row by row; nothing is held but one row.
#include "sample_chart.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace pagecolor_print {

namespace {

// Draws a one-page CMYK test chart on demand, one row at a time. The constructor turns the raster
// size into positions and a list of text lines; NextPage announces the page once, and each ReadRow
// clears the row buffer, has Draw add whatever crosses the current row, copies it out and steps
// down. Draw therefore tests every element against y, and it reaches the buffer through Put,
// directly or by way of Rect. Rows come strictly from top to bottom and cannot be rewound.
struct Ink {
  uint8_t c, m, y, k;
};

constexpr Ink kCyan{255, 0, 0, 0}, kMagenta{0, 255, 0, 0}, kYellow{0, 0, 255, 0},
    kBlack{0, 0, 0, 255}, kRed{0, 255, 255, 0}, kGreen{255, 0, 255, 0}, kBlue{255, 255, 0, 0};

// 5 x 7 capitals, digits and a few signs; bit 4 is the leftmost column.
struct Glyph {
  char ch;
  // Top row first: 'T' begins with 0x1F, all five columns, and goes on with 0x04, the middle one.
  uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
};

// The pointer refers to the constant table and stays valid. Lower-case letters are not in it, so
// they come out as blanks.
const uint8_t* GlyphRows(char ch) {
  for (const Glyph& glyph : kFont)
    if (glyph.ch == ch) return glyph.rows;
  return nullptr;  // space and anything unknown
}

// x and y are the top left pixel of the text, and scale is the pixels per font dot; it must be at
// least 1, since Draw divides by it.
struct TextLine {
  std::string text;
  int64_t x, y, scale;
  Ink ink;
};

class SampleChart final : public PageSource {
 public:
  // Positions and most sizes follow the raster; the minimums keep them usable on tiny ones. For
  // 4960 x 7016 the frame is 12 pixels, the corner marks 248, their inset 99 and the title's scale
  // 15.
  SampleChart(int32_t width, int32_t height, int32_t resolution) : w_(width), h_(height) {
    int64_t side = std::min(w_, h_);
    frame_ = std::max<int64_t>(1, side / 400);
    mark_ = std::max<int64_t>(2, side / 20);
    // At least one more than the frame, so a blank gap always separates it from the corner marks.
    inset_ = std::max<int64_t>(frame_ + 1, side / 50);
    left_ = w_ / 12;
    right_ = w_ - w_ / 12;
    int64_t big = std::max<int64_t>(1, h_ / 450);
    lines_.push_back({"PAGECOLOR TEST CHART", left_, At(5), big, kBlack});
    // The title is 7 * big high, so this leaves a gap of 2 * big below it.
    lines_.push_back({std::to_string(w_) + " X " + std::to_string(h_) + " PIXELS AT " +
                          std::to_string(resolution) + " DPI",
                      left_, At(5) + 9 * big, std::max<int64_t>(1, big / 2), kBlack});
    const std::string pangram = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789";
    // Each line takes 7 font rows and a gap of 3, times its scale: the offsets from here are 0,
    // 10, 30 and 60 in black, then 100 in cyan and 120 in magenta.
    int64_t y = At(71);
    for (int64_t scale = 1; scale <= 4; ++scale) {
      lines_.push_back({pangram, left_, y, scale, kBlack});
      y += 10 * scale;
    }
    lines_.push_back({pangram, left_, y, 2, kCyan});
    y += 20;
    lines_.push_back({pangram, left_, y, 2, kMagenta});
    row_.resize(static_cast<size_t>(w_) * 4);
  }

  bool NextPage(PageInfo* info) override {
    if (done_) return false;
    done_ = true;
    // The raster's own size, so a placement of equal size makes the resampler copy the rows
    // unscaled.
    info->width = w_;
    info->height = h_;
    info->format = PixelFormat::kCmyk;
    return true;
  }

  void ReadRow(uint8_t* out) override {
    // Put only ever raises ink values, so the previous row would otherwise show through.
    std::fill(row_.begin(), row_.end(), 0);
    Draw(y_);
    std::memcpy(out, row_.data(), row_.size());
    ++y_;
  }

 private:
  int64_t At(int percent) const { return h_ * percent / 100; }

  // Keeps the larger value of each ink, so overlapping shapes merge instead of overwriting,
  // nothing can overflow and the drawing order does not matter. Columns off the raster are
  // dropped, which lets long text run past the edge.
  void Put(int64_t x, Ink ink) {
    if (x < 0 || x >= w_) return;
    uint8_t* p = &row_[static_cast<size_t>(x * 4)];
    p[0] = std::max(p[0], ink.c);
    p[1] = std::max(p[1], ink.m);
    p[2] = std::max(p[2], ink.y);
    p[3] = std::max(p[3], ink.k);
  }

  // Columns x0 to x1 of row y, when y lies in rows y0 to y1.
  void Rect(int64_t y, int64_t x0, int64_t y0, int64_t x1, int64_t y1, Ink ink) {
    // The upper bounds are exclusive, so shapes that share a boundary do not overlap, and a
    // rectangle with x1 <= x0 draws nothing.
    if (y < y0 || y >= y1) return;
    for (int64_t x = std::max<int64_t>(0, x0); x < std::min<int64_t>(w_, x1); ++x) Put(x, ink);
  }

  void Draw(int64_t y) {
    // Frame on the raster's edge and an L-shaped mark in every corner.
    Rect(y, 0, 0, w_, frame_, kBlack);
    Rect(y, 0, h_ - frame_, w_, h_, kBlack);
    Rect(y, 0, 0, frame_, h_, kBlack);
    Rect(y, w_ - frame_, 0, w_, h_, kBlack);
    for (int corner = 0; corner < 4; ++corner) {
      // Bit 0 picks the right side and bit 1 the bottom, so corners 0 to 3 are top left, top
      // right, bottom left and bottom right. cx and cy start the mark's square; vx and hy put its
      // two strokes on the outer sides.
      bool right = corner & 1, bottom = corner & 2;
      int64_t cx = right ? w_ - inset_ - mark_ : inset_;
      int64_t cy = bottom ? h_ - inset_ - mark_ : inset_;
      int64_t vx = right ? w_ - inset_ - frame_ : inset_;
      int64_t hy = bottom ? h_ - inset_ - frame_ : inset_;
      Rect(y, cx, hy, cx + mark_, hy + frame_, kBlack);
      Rect(y, vx, cy, vx + frame_, cy + mark_, kBlack);
    }

    // Colour bars.
    const Ink bars[] = {kCyan, kMagenta, kYellow, kBlack, kRed, kGreen, kBlue};
    int64_t span = right_ - left_;
    // Both edges come from the whole span, so rounding does not add up: with span 4134 the first
    // bars start at 0, 590 and 1181. Taking off frame_ leaves a gap between them.
    for (int i = 0; i < 7; ++i)
      Rect(y, left_ + span * i / 7, At(12), left_ + span * (i + 1) / 7 - frame_, At(24), bars[i]);

    // Gradients from no ink to full ink, one per colorant.
    for (int i = 0; i < 4; ++i) {
      int64_t top = At(27 + 5 * i);
      // Tops are 5 percent apart and bands about 4 high, which leaves a gap. A span below 2 would
      // make the divisor span - 1 zero or negative.
      if (y < top || y >= top + At(4) || span < 2) continue;
      for (int64_t x = left_; x < right_; ++x) {
        // Dividing by span - 1 makes the last column exactly 255, the first being 0.
        uint8_t v = static_cast<uint8_t>((x - left_) * 255 / (span - 1));
        Put(x, Ink{static_cast<uint8_t>(i == 0 ? v : 0), static_cast<uint8_t>(i == 1 ? v : 0),
                   static_cast<uint8_t>(i == 2 ? v : 0), static_cast<uint8_t>(i == 3 ? v : 0)});
      }
    }

    // Fine lines 1 to 4 pixels wide with gaps as wide: vertical above,
    // horizontal below, one group per width.
    for (int64_t width = 1; width <= 4; ++width) {
      // Each width gets a quarter of the span, less a gap of four frame widths. Counting from x0
      // starts every group with a line: at width 3, columns 0 to 2 are inked and 3 to 5 blank.
      int64_t x0 = left_ + span * (width - 1) / 4, x1 = left_ + span * width / 4 - 4 * frame_;
      if (y >= At(48) && y < At(57))
        for (int64_t x = x0; x < x1; ++x)
          if ((x - x0) / width % 2 == 0) Put(x, kBlack);
      if (y >= At(58) && y < At(67) && (y - At(58)) / width % 2 == 0) Rect(y, x0, y, x1, y + 1, kBlack);
    }

    // Step wedge of black in tenths.
    for (int i = 0; i <= 10; ++i)
      Rect(y, left_ + span * i / 11, At(88), left_ + span * (i + 1) / 11, At(93),
           Ink{0, 0, 0, static_cast<uint8_t>(255 * i / 10)});

    for (const TextLine& line : lines_) {
      // Division truncates toward zero, so rows just above the text would also give 0; the test of
      // y < line.y rules them out. At scale 3, the row 7 pixels down gives font row 2.
      int64_t glyphRow = (y - line.y) / line.scale;
      if (y < line.y || glyphRow >= 7) continue;
      for (size_t i = 0; i < line.text.size(); ++i) {
        const uint8_t* rows = GlyphRows(line.text[i]);
        if (rows == nullptr) continue;
        // Five columns and one of spacing: at scale 2, character 3 starts 36 pixels in. Blanks
        // advance just as far, because the position comes from i.
        int64_t gx = line.x + static_cast<int64_t>(i) * 6 * line.scale;
        for (int col = 0; col < 5; ++col)
          if (rows[glyphRow] & (0x10 >> col))
            for (int64_t s = 0; s < line.scale; ++s) Put(gx + col * line.scale + s, line.ink);
      }
    }
  }

  int64_t w_, h_;
  int64_t frame_, mark_, inset_, left_, right_;
  std::vector<TextLine> lines_;
  std::vector<uint8_t> row_;
  int64_t y_ = 0;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<PageSource> NewSampleChart(int32_t widthPixels, int32_t heightLines,
                                           int32_t resolution) {
  return std::make_unique<SampleChart>(widthPixels, heightLines, resolution);
}

}  // namespace pagecolor_print

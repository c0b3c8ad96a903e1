// Placement, area-averaging resampling, ink conversion, halftoning and the
// chunked delivery of host lines declared in raster_convert.h.
#include "raster_convert.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace pagecolor_print {

namespace {

// Host lines handed over in one WriteLines call: a band's worth, or fewer
// when lines are very wide, so that the chunk stays near a few megabytes.
constexpr int64_t kChunkBytes = int64_t{4} << 20;
// Caps the chunk when lines are narrow: at 20000 bytes a host line, 4 MiB would hold 209 lines,
// and the clamp in RenderPage makes that 64.
constexpr int64_t kMaxChunkLines = 64;

// Area-averaging weights: destination pixel i of n covers source pixels of
// m in proportion to their overlap ("pixel mixing"); exact for 1:1, a box
// filter when shrinking, and at most two source pixels when enlarging.
struct AxisWeights {
  std::vector<int64_t> first;   // first source index of each destination pixel
  std::vector<int32_t> offset;  // into weight, count = offset[i + 1] - offset[i]
  std::vector<float> weight;

  // Positions stay integers until the last division, so nothing drifts along the axis. Shrinking 3
  // pixels to 2 gives first = {0, 1}, offset = {0, 2, 4} and weights 2/3, 1/3, 1/3, 2/3: the
  // middle source pixel is shared, and the weights of each destination pixel add up to 1.
  AxisWeights(int64_t sourceSize, int64_t destSize) {
    first.resize(static_cast<size_t>(destSize));
    offset.resize(static_cast<size_t>(destSize) + 1);
    for (int64_t i = 0; i < destSize; ++i) {
      // In units where a source pixel is destSize long and a destination pixel sourceSize.
      int64_t begin = i * sourceSize, end = (i + 1) * sourceSize;
      int64_t s = begin / destSize;
      first[i] = s;
      offset[i] = static_cast<int32_t>(weight.size());
      // Ends at the first source pixel that begins at or past end, so no zero weight is stored.
      for (; s * destSize < end; ++s) {
        int64_t overlap = std::min((s + 1) * destSize, end) - std::max(s * destSize, begin);
        weight.push_back(static_cast<float>(overlap) / static_cast<float>(sourceSize));
      }
    }
    // Closing entry, so that offset[i + 1] exists for the last pixel too.
    offset[destSize] = static_cast<int32_t>(weight.size());
  }
};

// Hands out the visible part of every image row, in the source's format.
class Resampler {
 public:
  // Size alone decides identity_, so an image that is merely shifted or cropped is still copied
  // unscaled. sourceRow_ is sized from channels_, which must stay declared before it.
  Resampler(PageSource& source, const PageInfo& info, const Placement& place, int64_t x0,
            int64_t x1)
      : source_(source),
        info_(info),
        place_(place),
        x0_(x0),
        x1_(x1),
        channels_(Channels(info.format)),
        identity_(info.width == place.width && info.height == place.height),
        sourceRow_(static_cast<size_t>(info.width * channels_)) {
    if (!identity_) {
      columns_ = std::make_unique<AxisWeights>(info.width, place.width);
      rows_ = std::make_unique<AxisWeights>(info.height, place.height);
      cached_.resize(static_cast<size_t>(place.width * channels_));
      sum_.resize(cached_.size());
    }
  }

  // The row of raster line y (inside the image), columns x0 to x1.
  void Row(int64_t y, uint8_t* out) {
    // y must not decrease from call to call, as the source is read forward only. Unscaled and with
    // place_.y = -10, the first visible line y = 0 gives j = 10, so eleven rows are read and the
    // last is used.
    int64_t j = y - place_.y;
    if (identity_) {
      while (rowsRead_ <= j) ReadSourceRow();
      std::memcpy(out, &sourceRow_[static_cast<size_t>((x0_ - place_.x) * channels_)],
                  static_cast<size_t>((x1_ - x0_) * channels_));
      return;
    }
    std::fill(sum_.begin(), sum_.end(), 0.0f);
    int64_t r = rows_->first[j];
    for (int32_t k = rows_->offset[j]; k < rows_->offset[j + 1]; ++k, ++r) {
      if (r != cachedIndex_) {
        while (rowsRead_ <= r) ReadSourceRow();
        ResampleColumns();
        cachedIndex_ = r;
      }
      float w = rows_->weight[k];
      for (size_t i = 0; i < sum_.size(); ++i) sum_[i] += w * cached_[i];
    }
    const float* from = &sum_[static_cast<size_t>((x0_ - place_.x) * channels_)];
    // Adding 0.5 makes the cast round, 127.6 becoming 128; the clamp catches sums that float error
    // pushes out of range.
    for (int64_t i = 0; i < (x1_ - x0_) * channels_; ++i)
      out[i] = static_cast<uint8_t>(std::clamp(from[i] + 0.5f, 0.0f, 255.0f));
  }

  // Reads the rows no raster line needed, so the next page starts in place.
  void Drain() {
    while (rowsRead_ < info_.height) ReadSourceRow();
  }

 private:
  // Overwrites the previous row: afterwards sourceRow_ holds row rowsRead_ - 1.
  void ReadSourceRow() {
    source_.ReadRow(sourceRow_.data());
    ++rowsRead_;
  }

  // Scales the full placed width, cropped columns included, which is why Row cuts out x0_ to x1_
  // afterwards. sourceRow_ must already hold the wanted row.
  void ResampleColumns() {
    for (int64_t i = 0; i < place_.width; ++i) {
      const uint8_t* from = &sourceRow_[static_cast<size_t>(columns_->first[i] * channels_)];
      float* to = &cached_[static_cast<size_t>(i * channels_)];
      for (int c = 0; c < channels_; ++c) to[c] = 0;
      for (int32_t k = columns_->offset[i]; k < columns_->offset[i + 1]; ++k, from += channels_) {
        float w = columns_->weight[k];
        for (int c = 0; c < channels_; ++c) to[c] += w * from[c];
      }
    }
  }

  PageSource& source_;
  PageInfo info_;
  Placement place_;
  int64_t x0_, x1_;
  int channels_;
  bool identity_;
  int64_t rowsRead_ = 0;
  std::vector<uint8_t> sourceRow_;
  // Null when identity_ is set.
  std::unique_ptr<AxisWeights> columns_, rows_;
  // cached_ is one source row already scaled across, sum_ the weighted total down the rows; both
  // stay empty when identity_ is set.
  std::vector<float> cached_, sum_;
  // -1 matches no source row, so the first one wanted is always resampled.
  int64_t cachedIndex_ = -1;
};

}  // namespace

Placement PlaceImage(int64_t imageWidth, int64_t imageHeight, int32_t rasterWidth,
                     int32_t rasterHeight, PrintScaling scale) {
  if (scale == PrintScaling::kAuto || scale == PrintScaling::kAutoFit) scale = PrintScaling::kFit;
  return pagecolor_host::PlacePage(imageWidth, imageHeight, rasterWidth, rasterHeight, rasterWidth,
                                   rasterHeight, scale);
}

// Gray input, and CMYK going to four planes, finish early; the rest passes through r, g, b to
// either a luminance or black extraction. With one plane only out[0] is touched, so the caller may
// leave the other pointers unset.
void ConvertToInk(PixelFormat format, const uint8_t* pixels, int64_t count, int planes,
                  uint8_t* const out[4]) {
  for (int64_t i = 0; i < count; ++i) {
    unsigned r, g, b;
    if (format == PixelFormat::kGray) {
      if (planes == 1) {
        out[0][i] = static_cast<uint8_t>(255 - pixels[i]);
      } else {
        out[0][i] = out[1][i] = out[2][i] = 0;
        out[3][i] = static_cast<uint8_t>(255 - pixels[i]);
      }
      continue;
    }
    if (format == PixelFormat::kCmyk) {
      const uint8_t* p = pixels + 4 * i;
      if (planes == 4) {
        for (int c = 0; c < 4; ++c) out[c][i] = p[c];
        continue;
      }
      // Black dims what the other inks let through: K = 255 makes r, g and b 0 whatever C, M and Y
      // are.
      unsigned white = 255 - p[3];
      r = (255 - p[0]) * white / 255;
      g = (255 - p[1]) * white / 255;
      b = (255 - p[2]) * white / 255;
    } else {
      r = pixels[3 * i];
      g = pixels[3 * i + 1];
      b = pixels[3 * i + 2];
    }
    if (planes == 1) {
      // The weights add up to 256, so white stays exact: (256 * 255 + 128) >> 8 = 255, ink 0. Pure
      // red gives luminance 77, ink 178.
      out[0][i] = static_cast<uint8_t>(255 - ((77 * r + 150 * g + 29 * b + 128) >> 8));
      continue;
    }
    unsigned c = 255 - r, m = 255 - g, y = 255 - b;
    // k never exceeds the smallest of the three while the percentage is at most 100, so the
    // subtractions cannot wrap. RGB 200, 100, 50 gives 55, 155, 205, hence k = 55 and inks 0, 100,
    // 150, 55.
    unsigned k = std::min({c, m, y}) * kGreyComponentReplacementPercent / 100;
    out[0][i] = static_cast<uint8_t>(c - k);
    out[1][i] = static_cast<uint8_t>(m - k);
    out[2][i] = static_cast<uint8_t>(y - k);
    out[3][i] = static_cast<uint8_t>(k);
  }
}

// Pixel x keeps its error in slot x + 1; the two extra slots let both edge pixels spread errors
// without a bounds test.
ErrorDiffusion::ErrorDiffusion(int64_t width)
    : width_(width),
      current_(static_cast<size_t>(width) + 2, 0),
      next_(static_cast<size_t>(width) + 2, 0) {}

// Restores the constructed state, direction included, so the same ink gives the same dots again.
void ErrorDiffusion::Reset() {
  std::fill(current_.begin(), current_.end(), 0);
  std::fill(next_.begin(), next_.end(), 0);
  leftToRight_ = true;
}

// Only sets bits and never clears one, so the caller must zero the line first.
void ErrorDiffusion::HalftoneRow(const uint8_t* ink, uint8_t* bits, int64_t x0) {
  const int64_t step = leftToRight_ ? 1 : -1;
  int64_t x = leftToRight_ ? 0 : width_ - 1;
  for (int64_t n = 0; n < width_; ++n, x += step) {
    // Errors are kept in sixteenths so the 7/3/5/1 split stays exact.
    int value = ink[x] * 16 + current_[static_cast<size_t>(x + 1)];
    int error = value;
    int64_t bit = x0 + x;
    // Errors stay between -2032 and 2047. A pixel collects at most sixteen sixteenths of such
    // errors, so one without ink stays below 2048 and gets no dot.
    if (value >= 128 * 16) {
      bits[bit >> 3] = static_cast<uint8_t>(bits[bit >> 3] | (0x80 >> (bit & 7)));
      error = value - 255 * 16;
    }
    size_t i = static_cast<size_t>(x + 1);
    // step mirrors the pattern on rows that run right to left. Ink 128 with no carried error makes
    // a dot and leaves 2048 - 4080 = -2032, spread as -889 ahead, then -381, -635 and -127 on the
    // next row.
    current_[i + step] += error * 7 / 16;
    next_[i - step] += error * 3 / 16;
    next_[i] += error * 5 / 16;
    next_[i + step] += error / 16;
  }
  current_.swap(next_);
  std::fill(next_.begin(), next_.end(), 0);
  // Guards collect what fell off the edges; it must not come back.
  current_.front() = current_.back() = 0;
  leftToRight_ = !leftToRight_;
}

PageRenderer::PageRenderer(const JobSettings& settings, PrintScaling scale)
    : width_(settings.widthPixels),
      height_(settings.heightLines),
      colorMode_(settings.colorMode),
      planes_(PAGECOLOR_PLANES(settings.colorMode)),
      srcStride_(PAGECOLOR_SRC_STRIDE(settings.colorMode, settings.widthPixels)),
      oneBit_(PAGECOLOR_ONE_BIT(settings.colorMode)),
      scale_(scale) {}

// Sends exactly height_ lines in order: blanks above the image, its lines in chunks, blanks below.
// No halftone state outlives the call. A refusal returns at once, leaving the source's remaining
// rows unread.
bool PageRenderer::RenderPage(PageSource& source, const PageInfo& info, const LineSink& sink) {
  const Placement place =
      info.placed ? info.place : PlaceImage(info.width, info.height, width_, height_, scale_);
  const int64_t x0 = std::max<int64_t>(0, place.x), x1 = std::min<int64_t>(width_, place.x + place.width);
  const int64_t y0 = std::max<int64_t>(0, place.y), y1 = std::min<int64_t>(height_, place.y + place.height);
  const bool visible = x0 < x1 && y0 < y1;
  const int64_t hostLineBytes = int64_t{planes_} * srcStride_;
  // At least one line, so that a host line larger than kChunkBytes still gets through.
  const int64_t chunkLines = std::clamp<int64_t>(kChunkBytes / hostLineBytes, 1, kMaxChunkLines);

  std::vector<uint8_t> chunk(static_cast<size_t>(chunkLines * hostLineBytes));
  int64_t pending = 0;
  // With nothing pending it succeeds without calling sink. The chunk is refilled afterwards, so
  // sink must be done with the bytes when it returns.
  auto flush = [&]() {
    bool ok = pending == 0 || sink(chunk.data(), static_cast<int32_t>(pending));
    pending = 0;
    return ok;
  };
  // Flushes first, or the blank lines would overtake image lines still waiting in chunk.
  auto blank = [&](int64_t count) {
    return flush() && (count == 0 || sink(nullptr, static_cast<int32_t>(count)));
  };

  // Built even when nothing is visible, because Drain must still consume the page's rows.
  Resampler resampler(source, info, place, x0, x1);
  if (visible) {
    const int64_t span = x1 - x0;
    const int channels = Channels(info.format);
    std::vector<uint8_t> row(static_cast<size_t>(span * channels));
    std::vector<uint8_t> inkRows(oneBit_ ? static_cast<size_t>(span * planes_) : 0);
    std::vector<ErrorDiffusion> halftone;
    if (oneBit_) halftone.assign(static_cast<size_t>(planes_), ErrorDiffusion(span));

    if (!blank(y0)) return false;
    for (int64_t y = y0; y < y1; ++y) {
      uint8_t* line = &chunk[static_cast<size_t>(pending * hostLineBytes)];
      // The chunk is reused, and neither the margins beside the image nor HalftoneRow's zero bits
      // are written later.
      std::memset(line, 0, static_cast<size_t>(hostLineBytes));
      resampler.Row(y, row.data());
      uint8_t* out[4];
      for (int p = 0; p < planes_; ++p)
        out[p] = oneBit_ ? &inkRows[static_cast<size_t>(p * span)] : line + p * srcStride_ + x0;
      ConvertToInk(info.format, row.data(), span, planes_, out);
      if (oneBit_)
        for (int p = 0; p < planes_; ++p) halftone[p].HalftoneRow(out[p], line + p * srcStride_, x0);
      if (++pending == chunkLines && !flush()) return false;
    }
    // Needed even when no blank lines follow: it also flushes the last, partly filled chunk.
    if (!blank(height_ - y1)) return false;
  } else if (!blank(height_)) {
    return false;
  }
  resampler.Drain();
  return true;
}

}  // namespace pagecolor_print

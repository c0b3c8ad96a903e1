// Placement, area-averaging resampling, ink conversion, halftoning and the
// chunked delivery of host lines declared in page_renderer.h.
#include "page_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "page_turner.h"

namespace pagecolor_host {

namespace {

// Host lines handed over in one WriteLines call: a band's worth, or fewer
// when lines are very wide, so that the chunk stays near a few megabytes.
constexpr int64_t kChunkBytes = int64_t{4} << 20;
constexpr int64_t kMaxChunkLines = 64;

// Area-averaging weights: destination pixel i of n covers source pixels of
// m in proportion to their overlap ("pixel mixing"); exact for 1:1, a box
// filter when shrinking, and at most two source pixels when enlarging.
struct AxisWeights {
  std::vector<int64_t> first;   // first source index of each destination pixel
  std::vector<int32_t> offset;  // into weight, count = offset[i + 1] - offset[i]
  std::vector<float> weight;

  AxisWeights(int64_t sourceSize, int64_t destSize) {
    first.resize(static_cast<size_t>(destSize));
    offset.resize(static_cast<size_t>(destSize) + 1);
    for (int64_t i = 0; i < destSize; ++i) {
      // In units where a source pixel is destSize long and a destination pixel sourceSize.
      int64_t begin = i * sourceSize, end = (i + 1) * sourceSize;
      int64_t s = begin / destSize;
      first[i] = s;
      offset[i] = static_cast<int32_t>(weight.size());
      for (; s * destSize < end; ++s) {
        int64_t overlap = std::min((s + 1) * destSize, end) - std::max(s * destSize, begin);
        weight.push_back(static_cast<float>(overlap) / static_cast<float>(sourceSize));
      }
    }
    offset[destSize] = static_cast<int32_t>(weight.size());
  }
};

// Hands out the visible part of every image row, in the source's format.
class Resampler {
 public:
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

  // The row of raster line y (inside the image), columns x0 to x1: in out,
  // or for an image at its own size in the source row itself, uncopied.
  const uint8_t* Row(int64_t y, uint8_t* out) {
    int64_t j = y - place_.y;
    if (identity_) {
      while (rowsRead_ <= j) ReadSourceRow();
      return lastRow_ + (x0_ - place_.x) * channels_;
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
    for (int64_t i = 0; i < (x1_ - x0_) * channels_; ++i)
      out[i] = static_cast<uint8_t>(std::clamp(from[i] + 0.5f, 0.0f, 255.0f));
    return out;
  }

  // Reads the rows no raster line needed, so the next page starts in place.
  void Drain() {
    while (rowsRead_ < info_.height) ReadSourceRow();
  }

 private:
  void ReadSourceRow() {
    lastRow_ = source_.ReadRowInPlace(sourceRow_.data());
    ++rowsRead_;
  }

  void ResampleColumns() {
    for (int64_t i = 0; i < place_.width; ++i) {
      const uint8_t* from = lastRow_ + columns_->first[i] * channels_;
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
  const uint8_t* lastRow_ = nullptr;  // the row last read, in sourceRow_ or the source's buffer
  std::unique_ptr<AxisWeights> columns_, rows_;
  std::vector<float> cached_, sum_;
  int64_t cachedIndex_ = -1;
};

// A page the placement turned: the source's rows held whole, handed out as
// the turned page's.
class TurnedSource final : public PageSource {
 public:
  TurnedSource(PageSource& source, const PageInfo& info, const Placement& place)
      : turner_(info.width, info.height, Channels(info.format), place.turned, place.reversed) {
    for (int64_t y = 0; y < info.height; ++y) source.ReadRow(turner_.SourceRow(y));
  }
  bool NextPage(PageInfo*) override { return false; }
  void ReadRow(uint8_t* row) override { turner_.TurnedRow(next_++, row); }

 private:
  PageTurner turner_;
  int64_t next_ = 0;
};

}  // namespace

Placement PlaceImage(int64_t imageWidth, int64_t imageHeight, int32_t rasterWidth,
                     int32_t rasterHeight, PrintScaling scale, bool mayTurn) {
  if (scale == PrintScaling::kAuto || scale == PrintScaling::kAutoFit) scale = PrintScaling::kFit;
  return PlacePage(imageWidth, imageHeight, rasterWidth, rasterHeight, rasterWidth,
                   rasterHeight, scale, mayTurn);
}

PageRenderer::PageRenderer(const JobSettings& settings, PrintScaling scale,
                           const ColourOptions& colour)
    : width_(settings.widthPixels),
      height_(settings.heightLines),
      colorMode_(settings.colorMode),
      planes_(PAGECOLOR_PLANES(settings.colorMode)),
      srcStride_(PAGECOLOR_SRC_STRIDE(settings.colorMode, settings.widthPixels)),
      xResolution_(settings.xResolution),
      yResolution_(settings.yResolution),
      paperWidth_(settings.widthPixels),
      paperHeight_(settings.heightLines),
      oneBit_(PAGECOLOR_ONE_BIT(settings.colorMode)),
      scale_(scale),
      writer_(settings.colorMode, settings.widthPixels, colour) {
  const int64_t hostLineBytes = int64_t{planes_} * srcStride_;
  chunkLines_ = std::clamp<int64_t>(kChunkBytes / std::max<int64_t>(1, hostLineBytes), 1, kMaxChunkLines);
}

void PageRenderer::SetPaper(int32_t widthPixels, int32_t heightPixels) {
  paperWidth_ = std::max(widthPixels, width_);
  paperHeight_ = std::max(heightPixels, height_);
}

Placement PageRenderer::Place(const PageInfo& info) const {
  if (info.placed) return info.place;
  Placement place = PlaceUnplaced(info);
  place.reversed = reversed_ && MayTurnPage(info.width, info.height, Channels(info.format));
  return place;
}

Placement PageRenderer::PlaceUnplaced(const PageInfo& info) const {
  const bool mayTurn = mayTurn_ && MayTurnPage(info.width, info.height, Channels(info.format));
  if (UsableDpi(info.xDpi) && UsableDpi(info.yDpi) && xResolution_ > 0 && yResolution_ > 0) {
    int64_t w = std::max<int64_t>(1, std::llround(static_cast<double>(info.width) * xResolution_ / info.xDpi));
    int64_t h = std::max<int64_t>(1, std::llround(static_cast<double>(info.height) * yResolution_ / info.yDpi));
    return PlacePage(w, h, width_, height_, paperWidth_, paperHeight_, scale_, mayTurn);
  }
  return PlaceImage(info.width, info.height, width_, height_, scale_, mayTurn);
}

bool PageRenderer::RenderPage(PageSource& source, const PageInfo& info, const LineSink& sink) {
  std::vector<uint8_t> chunk(chunkBytes());
  return RenderPage(source, info, sink, [&]() { return chunk.data(); });
}

bool PageRenderer::RenderPage(PageSource& source, const PageInfo& info, const LineSink& sink,
                              const ChunkTake& take) {
  const Placement place = Place(info);
  const int64_t x0 = std::max<int64_t>(0, place.x), x1 = std::min<int64_t>(width_, place.x + place.width);
  const int64_t y0 = std::max<int64_t>(0, place.y), y1 = std::min<int64_t>(height_, place.y + place.height);
  const bool visible = x0 < x1 && y0 < y1;
  const int64_t hostLineBytes = int64_t{planes_} * srcStride_;

  uint8_t* chunk = nullptr;
  int64_t pending = 0;
  auto flush = [&]() {
    bool ok = pending == 0 || sink(chunk, static_cast<int32_t>(pending));
    if (pending != 0) chunk = nullptr;
    pending = 0;
    return ok;
  };
  auto blank = [&](int64_t count) {
    return flush() && (count == 0 || sink(nullptr, static_cast<int32_t>(count)));
  };

  // A page sent narrow at its own size goes to the writer as sent: its
  // colours through the rule once, not each pixel widened first.
  const bool narrow = info.narrow != NarrowRows::kNone && !place.turned && !place.reversed &&
                      info.width == place.width && info.height == place.height &&
                      info.format != PixelFormat::kCmyk;
  if (narrow) {
    const InputFormat wide = info.format == PixelFormat::kRgb ? InputFormat::kRgb : InputFormat::kGray;
    const bool bits = info.narrow == NarrowRows::kBits;
    int64_t rowsRead = 0;
    const uint8_t* row = nullptr;
    writer_.StartPage();
    if (visible) {
      if (!blank(y0)) return false;
      for (int64_t y = y0; y < y1; ++y) {
        while (rowsRead <= y - place.y) {
          row = source.ReadNarrowRow();
          ++rowsRead;
        }
        if (chunk == nullptr && (chunk = take()) == nullptr) return false;
        uint8_t* line = chunk + pending * hostLineBytes;
        if (x0 > 0 || x1 < width_ || oneBit_) std::memset(line, 0, static_cast<size_t>(hostLineBytes));
        if (bits) {
          writer_.WriteBitsSpan(wide, row, place.x, place.width, y, line);
        } else {
          writer_.WriteGraySpan(wide, row, place.x, place.width, y, line);
        }
        if (++pending == chunkLines_ && !flush()) return false;
      }
      if (!blank(height_ - y1)) return false;
    } else if (!blank(height_)) {
      return false;
    }
    for (; rowsRead < info.height; ++rowsRead) source.ReadNarrowRow();
    return true;
  }

  PageInfo shown = info;
  std::unique_ptr<TurnedSource> turned;
  if (place.turned || place.reversed) {
    turned = std::make_unique<TurnedSource>(source, info, place);
    if (place.turned) std::swap(shown.width, shown.height);
  }
  Resampler resampler(turned ? *turned : source, shown, place, x0, x1);
  writer_.StartPage();
  if (visible) {
    const int64_t span = x1 - x0;
    const int channels = Channels(info.format);
    const InputFormat format = info.format == PixelFormat::kGray
                                                   ? InputFormat::kGray
                                               : info.format == PixelFormat::kRgb
                                                   ? InputFormat::kRgb
                                                   : InputFormat::kCmyk;
    std::vector<uint8_t> row(static_cast<size_t>(span * channels));

    if (!blank(y0)) return false;
    for (int64_t y = y0; y < y1; ++y) {
      if (chunk == nullptr && (chunk = take()) == nullptr) return false;
      uint8_t* line = chunk + pending * hostLineBytes;
      // Only the margins around the span: the span is written whole.
      if (x0 > 0 || x1 < width_ || oneBit_) std::memset(line, 0, static_cast<size_t>(hostLineBytes));
      const uint8_t* pixels = resampler.Row(y, row.data());
      writer_.WriteSpan(format, pixels, x0, span, y, line);
      if (++pending == chunkLines_ && !flush()) return false;
    }
    if (!blank(height_ - y1)) return false;
  } else if (!blank(height_)) {
    return false;
  }
  resampler.Drain();
  return true;
}

}  // namespace pagecolor_host

// Host line assembly declared in host_line_writer.h.
#include "host_line_writer.h"

#include <algorithm>
#include <cstring>

#include "pagecolor.h"

namespace pagecolor_host {

HostLineWriter::HostLineWriter(int32_t colorMode, int64_t widthPixels, const ColourOptions& options)
    : planes_(PAGECOLOR_PLANES(colorMode)),
      oneBit_(PAGECOLOR_ONE_BIT(colorMode)),
      width_(std::max<int64_t>(0, widthPixels)),
      srcStride_(static_cast<size_t>(PAGECOLOR_SRC_STRIDE(colorMode, width_))),
      converter_(planes_, options.profile),
      halftoner_(options.halftone, planes_, oneBit_ ? width_ : 0, options.originX, options.originY) {}

void HostLineWriter::StartPage() { halftoner_.StartPage(); }

void HostLineWriter::WriteSpan(InputFormat format, const uint8_t* pixels, int64_t x0, int64_t count,
                               int64_t y, uint8_t* hostLine) {
  if (x0 < 0) {
    pixels += -x0 * SamplesPerPixel(format);
    count += x0;
    x0 = 0;
  }
  count = std::min(count, width_ - x0);
  if (count <= 0) return;
  if (!oneBit_) {
    converter_.Convert(format, pixels, count, hostLine + x0, srcStride_);
    return;
  }
  const size_t n = static_cast<size_t>(count);
  if (ink_.size() < n * static_cast<size_t>(planes_)) ink_.resize(n * static_cast<size_t>(planes_));
  converter_.Convert(format, pixels, count, ink_.data(), n);
  for (int p = 0; p < planes_; ++p)
    halftoner_.HalftoneRow(p, &ink_[p * n], x0, count, y, hostLine + p * srcStride_);
}

void HostLineWriter::WriteBits(const uint8_t* const rows[4], int64_t count, uint8_t* hostLine) const {
  count = std::clamp<int64_t>(count, 0, width_);
  const size_t whole = static_cast<size_t>(count / 8);
  const int rest = static_cast<int>(count % 8);
  for (int p = 0; p < planes_; ++p) {
    uint8_t* out = hostLine + p * srcStride_;
    std::memcpy(out, rows[p], whole);
    if (rest != 0) {
      // Bits past the last pixel are no ink, whatever the input held there.
      out[whole] = static_cast<uint8_t>(rows[p][whole] & (0xFFu << (8 - rest)));
    }
    size_t used = whole + (rest != 0 ? 1 : 0);
    std::memset(out + used, 0, srcStride_ - used);
  }
}

}  // namespace pagecolor_host

// Line placement declared in line_placement.h.
#include "line_placement.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "pagecolor.h"

namespace pagecolor_cups {

namespace {

bool Bit(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

void SetBit(uint8_t* row, int64_t x) { row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7)); }

// ORs count bits from bit from of src into dst at bit to; dst is blank
// there. Whole bytes go by shifts: a row is up to 8 KB, a page 14,000 rows.
void CopyBits(const uint8_t* src, int64_t from, uint8_t* dst, int64_t to, int64_t count) {
  for (; count > 0 && (to & 7) != 0; ++from, ++to, --count) {
    if (Bit(src, from)) SetBit(dst, to);
  }
  const int64_t bytes = count >> 3;
  const uint8_t* in = src + (from >> 3);
  uint8_t* out = dst + (to >> 3);
  const int shift = static_cast<int>(from & 7);
  if (shift == 0) {
    std::memcpy(out, in, static_cast<size_t>(bytes));
  } else {
    // in[i + 1] holds bits below from + count, so it is inside the row.
    for (int64_t i = 0; i < bytes; ++i) {
      out[i] = static_cast<uint8_t>((in[i] << shift) | (in[i + 1] >> (8 - shift)));
    }
  }
  from += bytes * 8;
  to += bytes * 8;
  count -= bytes * 8;
  for (; count > 0; ++from, ++to, --count) {
    if (Bit(src, from)) SetBit(dst, to);
  }
}

}  // namespace

void PlaceLine(const uint8_t* rasterLine, int32_t rasterWidth, int64_t left, int32_t colorMode,
               int32_t jobWidth, uint8_t* jobLine) {
  const int planes = PAGECOLOR_PLANES(colorMode);
  const bool oneBit = PAGECOLOR_ONE_BIT(colorMode);
  const size_t rasterStride = static_cast<size_t>(PAGECOLOR_SRC_STRIDE(colorMode, rasterWidth));
  const size_t jobStride = static_cast<size_t>(PAGECOLOR_SRC_STRIDE(colorMode, jobWidth));
  std::memset(jobLine, 0, jobStride * static_cast<size_t>(planes));
  // Raster pixels first..last-1 land on the page.
  const int64_t first = std::max<int64_t>(0, -left);
  const int64_t last = std::min<int64_t>(rasterWidth, int64_t{jobWidth} - left);
  if (last <= first) return;
  for (int p = 0; p < planes; ++p) {
    const uint8_t* in = rasterLine + static_cast<size_t>(p) * rasterStride;
    uint8_t* out = jobLine + static_cast<size_t>(p) * jobStride;
    if (oneBit) {
      CopyBits(in, first, out, left + first, last - first);
    } else {
      std::memcpy(out + (left + first), in + first, static_cast<size_t>(last - first));
    }
  }
}

}  // namespace pagecolor_cups

// Reference quarter turns, one byte or one pixel at a time.
#include "raster/turn_kernels.h"

#include <cstring>

namespace pagecolor {

void TurnBytesClockwise(const uint8_t* src, ptrdiff_t srcLineStride, int32_t lines, int32_t columns,
                        int32_t firstTurned, int32_t endTurned, uint8_t* dst) {
  for (int32_t r = firstTurned; r < endTurned; ++r) {
    uint8_t* row = dst + ptrdiff_t(r - firstTurned) * lines;
    for (int32_t b = 0; b < lines; ++b) row[b] = src[ptrdiff_t(lines - 1 - b) * srcLineStride + r];
  }
}

void TurnBytesCounterClockwise(const uint8_t* src, ptrdiff_t srcLineStride, int32_t lines,
                               int32_t columns, int32_t firstTurned, int32_t endTurned,
                               uint8_t* dst) {
  for (int32_t r = firstTurned; r < endTurned; ++r) {
    uint8_t* row = dst + ptrdiff_t(r - firstTurned) * lines;
    for (int32_t b = 0; b < lines; ++b) row[b] = src[ptrdiff_t(b) * srcLineStride + (columns - 1 - r)];
  }
}

namespace {
int Pixel(const uint8_t* line, int32_t x) { return (line[x >> 3] >> (7 - (x & 7))) & 1; }
}  // namespace

void TurnBitsClockwise(const uint8_t* src, ptrdiff_t srcLineStride, int32_t lines, int32_t columns,
                       int32_t firstTurned, int32_t endTurned, uint8_t* dst) {
  const ptrdiff_t rowBytes = (ptrdiff_t(lines) + 7) / 8;
  for (int32_t r = firstTurned; r < endTurned; ++r) {
    uint8_t* row = dst + ptrdiff_t(r - firstTurned) * rowBytes;
    std::memset(row, 0, size_t(rowBytes));
    for (int32_t j = 0; j < lines; ++j)
      if (Pixel(src + ptrdiff_t(lines - 1 - j) * srcLineStride, r)) row[j >> 3] |= uint8_t(0x80 >> (j & 7));
  }
}

void TurnBitsCounterClockwise(const uint8_t* src, ptrdiff_t srcLineStride, int32_t lines,
                              int32_t columns, int32_t firstTurned, int32_t endTurned,
                              uint8_t* dst) {
  const ptrdiff_t rowBytes = (ptrdiff_t(lines) + 7) / 8;
  for (int32_t r = firstTurned; r < endTurned; ++r) {
    uint8_t* row = dst + ptrdiff_t(r - firstTurned) * rowBytes;
    std::memset(row, 0, size_t(rowBytes));
    for (int32_t j = 0; j < lines; ++j)
      if (Pixel(src + ptrdiff_t(j) * srcLineStride, columns - 1 - r)) row[j >> 3] |= uint8_t(0x80 >> (j & 7));
  }
}

}  // namespace pagecolor

// The colour rule declared in ink_converter.h.
#include "ink_converter.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "icc_profile.h"

namespace pagecolor_host {

namespace {

uint8_t Luminance(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
}

// Whether the 8 RGB pixels at p are all white: most of a page is paper.
bool EightWhite(const uint8_t* p) {
  uint64_t word[3];
  std::memcpy(word, p, sizeof word);
  return (word[0] & word[1] & word[2]) == ~uint64_t{0};
}

void RgbToCmyk(const uint8_t* pixels, int64_t count, uint8_t* c, uint8_t* m, uint8_t* y,
               uint8_t* k) {
  for (int64_t i = 0; i < count; ++i) {
    if ((i & 7) == 0 && i + 8 <= count && EightWhite(pixels + 3 * i)) {
      std::memset(c + i, 0, 8);
      std::memset(m + i, 0, 8);
      std::memset(y + i, 0, 8);
      std::memset(k + i, 0, 8);
      i += 7;
      continue;
    }
    const uint8_t* p = pixels + 3 * i;
    uint8_t cyan = static_cast<uint8_t>(255 - p[0]);
    uint8_t magenta = static_cast<uint8_t>(255 - p[1]);
    uint8_t yellow = static_cast<uint8_t>(255 - p[2]);
    uint8_t black = std::min(cyan, std::min(magenta, yellow));
    c[i] = static_cast<uint8_t>(cyan - black);
    m[i] = static_cast<uint8_t>(magenta - black);
    y[i] = static_cast<uint8_t>(yellow - black);
    k[i] = black;
  }
}

}  // namespace

int SamplesPerPixel(InputFormat format) {
  switch (format) {
    case InputFormat::kRgb: return 3;
    case InputFormat::kCmyk: return 4;
    case InputFormat::kGray:
    case InputFormat::kBlack: break;
  }
  return 1;
}

InkConverter::InkConverter(int planes, IccProfile* profile)
    : planes_(planes == 4 ? 4 : 1), profile_(profile) {
  assert(profile == nullptr || profile->planes() == planes_);
}

void InkConverter::Convert(InputFormat format, const uint8_t* pixels, int64_t count, uint8_t* out,
                           size_t planeStride) {
  if (count <= 0) return;
  const size_t n = static_cast<size_t>(count);
  if (planes_ == 4) {
    uint8_t *c = out, *m = out + planeStride, *y = out + 2 * planeStride, *k = out + 3 * planeStride;
    switch (format) {
      case InputFormat::kCmyk:
        for (size_t i = 0; i < n; ++i) {
          c[i] = pixels[4 * i];
          m[i] = pixels[4 * i + 1];
          y[i] = pixels[4 * i + 2];
          k[i] = pixels[4 * i + 3];
        }
        return;  // ink already: no profile
      case InputFormat::kRgb:
        RgbToCmyk(pixels, count, c, m, y, k);
        break;
      case InputFormat::kGray:
      case InputFormat::kBlack: {
        const uint8_t flip = format == InputFormat::kGray ? 0xFF : 0x00;
        std::fill(c, c + n, 0);
        std::fill(m, m + n, 0);
        std::fill(y, y + n, 0);
        for (size_t i = 0; i < n; ++i) k[i] = static_cast<uint8_t>(pixels[i] ^ flip);
        break;
      }
    }
  } else {
    switch (format) {
      case InputFormat::kGray:
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(255 - pixels[i]);
        break;
      case InputFormat::kBlack:
        std::copy(pixels, pixels + n, out);
        break;
      case InputFormat::kRgb:
        for (size_t i = 0; i < n; ++i) {
          if ((i & 7) == 0 && i + 8 <= n && EightWhite(pixels + 3 * i)) {
            std::memset(out + i, 0, 8);
            i += 7;
            continue;
          }
          const uint8_t* p = pixels + 3 * i;
          out[i] = static_cast<uint8_t>(255 - Luminance(p[0], p[1], p[2]));
        }
        break;
      case InputFormat::kCmyk:
        for (size_t i = 0; i < n; ++i) {
          const uint8_t* p = pixels + 4 * i;
          unsigned white = 255u - p[3];
          out[i] = static_cast<uint8_t>(
              255 - Luminance((255u - p[0]) * white / 255, (255u - p[1]) * white / 255,
                              (255u - p[2]) * white / 255));
        }
        break;
    }
  }
  if (profile_ != nullptr) profile_->Apply(out, count, planeStride);
}

}  // namespace pagecolor_host

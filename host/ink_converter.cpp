// The colour rule declared in ink_converter.h.
#include "ink_converter.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "icc_profile.h"
#include "ink_kernels.h"

namespace pagecolor_host {

namespace {

// The weights add up to 256, so a neutral pixel keeps its value: with R = G = B = v the sum is 256
// v + 128, which shifts down to v. White gives 255 and so no ink, and a neutral RGB pixel gets the
// same ink as a gray sample of that value.
uint8_t Luminance(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
}

// Whether the 8 RGB pixels at p are all white: most of a page is paper.
bool EightWhite(const uint8_t* p) {
  // Eight pixels are 24 bytes, exactly three words, and memcpy reads them at any alignment. The
  // AND is all ones only when every byte is 255.
  uint64_t word[3];
  std::memcpy(word, p, sizeof word);
  return (word[0] & word[1] & word[2]) == ~uint64_t{0};
}

void RgbToCmyk(const uint8_t* pixels, int64_t count, uint8_t* c, uint8_t* m, uint8_t* y,
               uint8_t* k) {
  for (int64_t i = 0; i < count; ++i) {
    // The test runs at multiples of 8 with eight pixels left, so it never reads past the input. i
    // += 7 and the loop's own step land on the next multiple of 8.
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
    // For R, G, B = 200, 100, 50 the raw inks are 55, 155, 205: K takes 55 and leaves C 0, M 100,
    // Y 150. K is the smallest, so no subtraction goes below zero.
    uint8_t black = std::min(cyan, std::min(magenta, yellow));
    c[i] = static_cast<uint8_t>(cyan - black);
    m[i] = static_cast<uint8_t>(magenta - black);
    y[i] = static_cast<uint8_t>(yellow - black);
    k[i] = black;
  }
}


// Null means the scalar rule. A path that cannot run leaves the switch and gets the best there is:
// kAvx2 on a CPU without it ends at the SSE2 kernels, or at null where those are absent too.
const InkKernels* KernelsFor(InkPath path) {
  switch (path) {
    case InkPath::kScalar: return nullptr;
    case InkPath::kSse2:
      if (Sse2InkKernels() != nullptr) return Sse2InkKernels();
      break;
    case InkPath::kAvx2:
      if (Avx2InkKernels() != nullptr) return Avx2InkKernels();
      break;
    case InkPath::kBest: break;
  }
  return Avx2InkKernels() != nullptr ? Avx2InkKernels() : Sse2InkKernels();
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

bool InkPathAvailable(InkPath path) {
  switch (path) {
    case InkPath::kSse2: return Sse2InkKernels() != nullptr;
    case InkPath::kAvx2: return Avx2InkKernels() != nullptr;
    case InkPath::kBest:
    case InkPath::kScalar: break;
  }
  return true;
}

// Any planes value other than 4 is taken as 1, and the assert compares the profile with that
// result, because Apply walks as many rows as the profile has planes.
InkConverter::InkConverter(int planes, IccProfile* profile, InkPath path)
    : planes_(planes == 4 ? 4 : 1), profile_(profile), kernels_(KernelsFor(path)) {
  assert(profile == nullptr || profile->planes() == planes_);
}

void InkConverter::Convert(InputFormat format, const uint8_t* pixels, int64_t count, uint8_t* out,
                           size_t planeStride) {
  if (count <= 0) return;
  const size_t n = static_cast<size_t>(count);
  // The vector kernels take the whole vectors, the scalar rule the rest.
  size_t done = 0;
  if (planes_ == 4) {
    uint8_t *c = out, *m = out + planeStride, *y = out + 2 * planeStride, *k = out + 3 * planeStride;
    switch (format) {
      case InputFormat::kCmyk:
        if (kernels_ != nullptr) done = kernels_->splitCmyk(pixels, n, c, m, y, k);
        for (size_t i = done; i < n; ++i) {
          c[i] = pixels[4 * i];
          m[i] = pixels[4 * i + 1];
          y[i] = pixels[4 * i + 2];
          k[i] = pixels[4 * i + 3];
        }
        return;  // ink already: no profile
      case InputFormat::kRgb:
        if (kernels_ != nullptr) done = kernels_->rgbToCmyk(pixels, n, c, m, y, k);
        RgbToCmyk(pixels + 3 * done, count - static_cast<int64_t>(done), c + done, m + done,
                  y + done, k + done);
        break;
      case InputFormat::kGray:
      case InputFormat::kBlack: {
        // XOR with 0xFF is 255 - x and turns light into ink; XOR with 0 leaves black input
        // unchanged, so one loop serves both formats.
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
        if (kernels_ != nullptr) done = kernels_->rgbToGray(pixels, n, out);
        for (size_t i = done; i < n; ++i) {
          if (((i - done) & 7) == 0 && i + 8 <= n && EightWhite(pixels + 3 * i)) {
            std::memset(out + i, 0, 8);
            i += 7;
            continue;
          }
          const uint8_t* p = pixels + 3 * i;
          out[i] = static_cast<uint8_t>(255 - Luminance(p[0], p[1], p[2]));
        }
        break;
      case InputFormat::kCmyk:
        if (kernels_ != nullptr) done = kernels_->cmykToGray(pixels, n, out);
        for (size_t i = done; i < n; ++i) {
          const uint8_t* p = pixels + 4 * i;
          // Each channel is cut to a whole number before it is weighted, as in the kernels, or the
          // two would differ. C 100, K 55 without M or Y: R = 155 * 200 / 255 = 121, G = B = 200,
          // luminance 176, ink 79.
          unsigned white = 255u - p[3];
          out[i] = static_cast<uint8_t>(
              255 - Luminance((255u - p[0]) * white / 255, (255u - p[1]) * white / 255,
                              (255u - p[2]) * white / 255));
        }
        break;
    }
  }
  // The profile works in place on finished ink, so it must come after both the kernel's pixels and
  // the scalar rest.
  if (profile_ != nullptr) profile_->Apply(out, count, planeStride);
}

}  // namespace pagecolor_host

// The vector forms of the colour rule's no-profile paths (ink_converter.h):
// SSE2, which every x86 build has, and AVX2, chosen at run time. Each kernel
// gives exactly the bytes of the scalar rule; the tail past the last whole
// vector is left to the caller, which runs the scalar rule on it.
#ifndef PAGECOLOR_HOST_INK_KERNELS_H
#define PAGECOLOR_HOST_INK_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace pagecolor_host {

// Each returns the pixels it converted, a multiple of its vector width.
struct InkKernels {
  // RGB to C, M, Y, K with full grey-component replacement.
  size_t (*rgbToCmyk)(const uint8_t* rgb, size_t count, uint8_t* c, uint8_t* m, uint8_t* y,
                      uint8_t* k);
  // RGB to one gray ink, 255 - luminance.
  size_t (*rgbToGray)(const uint8_t* rgb, size_t count, uint8_t* ink);
  // CMYK to gray ink through the RGB it stands for.
  size_t (*cmykToGray)(const uint8_t* cmyk, size_t count, uint8_t* ink);
  // CMYK pixels split into four planes.
  size_t (*splitCmyk)(const uint8_t* cmyk, size_t count, uint8_t* c, uint8_t* m, uint8_t* y,
                      uint8_t* k);
};

// Null where the build or the CPU lacks the extension.
const InkKernels* Sse2InkKernels();
const InkKernels* Avx2InkKernels();

}  // namespace pagecolor_host

#endif

// The one colour rule of every host: pixels of gray, black, RGB or CMYK
// input become the job's 8-bit ink planes (0 no ink, 255 full ink).
//
// CMYK modes (four planes, C M Y K):
//   RGB   C' = 255 - R, M' = 255 - G, Y' = 255 - B, K = min(C', M', Y'),
//         C = C' - K, M = M' - K, Y = Y' - K (full grey-component
//         replacement: every neutral grey and black is on K alone);
//   gray  K = 255 - gray, no colour ink; black input is K as it is;
//   CMYK  passes unchanged.
// Gray modes (one plane):
//   gray  ink = 255 - gray; black input as it is;
//   RGB   ink = 255 - (77 R + 150 G + 29 B + 128) / 256;
//   CMYK  first R = (255 - C)(255 - K) / 255 and so on, then as RGB.
// With an ICC profile the rule's ink then goes through the profile
// (icc_profile.h), except CMYK input in the CMYK modes, which is ink
// already and is never touched.
#ifndef PAGECOLOR_HOST_INK_CONVERTER_H
#define PAGECOLOR_HOST_INK_CONVERTER_H

#include <cstddef>
#include <cstdint>

namespace pagecolor_host {

class IccProfile;
struct InkKernels;

enum class InputFormat {
  kGray,   // one sample, light: 0 black, 255 white
  kBlack,  // one sample, ink: 0 none, 255 full
  kRgb,    // three samples, light
  kCmyk,   // four samples, ink
};

// Samples per pixel of a format.
int SamplesPerPixel(InputFormat format);

// Which code runs the rule without a profile; every one gives the same
// bytes. kBest is AVX2 where the CPU has it, else SSE2 where the build has
// it, else the scalar rule, which stays the reference.
enum class InkPath { kBest, kScalar, kSse2, kAvx2 };

// Whether path can run in this build on this CPU.
bool InkPathAvailable(InkPath path);

class InkConverter {
 public:
  // planes: 4 for the CMYK modes, 1 for the gray ones (PAGECOLOR_PLANES).
  // profile, when given, must be for as many planes and outlive the
  // converter. A path that is not available runs as kBest.
  explicit InkConverter(int planes, IccProfile* profile = nullptr, InkPath path = InkPath::kBest);

  int planes() const { return planes_; }

  // Converts count pixels of format (SamplesPerPixel bytes each) into
  // planes() rows of ink, plane p at out + p * planeStride.
  void Convert(InputFormat format, const uint8_t* pixels, int64_t count, uint8_t* out,
               size_t planeStride);

 private:
  int planes_;
  IccProfile* profile_;
  const InkKernels* kernels_;  // null: the scalar rule alone
};

}  // namespace pagecolor_host

#endif

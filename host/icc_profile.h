// An ICC output profile of the printer, applied by Little CMS after the
// colour rule of ink_converter.h: the rule's ink (CMYK with every neutral on
// K alone, or one gray ink) is taken as the device values it would be on an
// ideal press described by sRGB, and is converted into the profile's device
// values.
//
// CMYK profiles are opened with the K-only black-preserving perceptual
// intent, so ink on K alone stays on K alone (neutral greys and black text
// print with black toner only). A profile for which Little CMS cannot build
// that intent (no usable K curve) is opened with the plain perceptual intent
// instead, and preservesBlack() says so. Gray profiles, whether their
// device values are light (0 black) or ink (0 paper), become a tone curve
// of 256 entries, the rule's black on the profile's darkest. No ink stays no ink whatever the profile says of paper
// white, so white paper gets no dots.
#ifndef PAGECOLOR_HOST_ICC_PROFILE_H
#define PAGECOLOR_HOST_ICC_PROFILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pagecolor_host {

class IccProfile {
 public:
  // Reads an output profile from path (or from memory) for a job of planes
  // ink planes: 4 needs a CMYK profile, 1 a gray one. Null with one line in
  // *error when the file cannot be read, is no ICC profile, is of another
  // colour space or no transform can be built from it.
  static std::unique_ptr<IccProfile> Open(const std::string& path, int planes, std::string* error);
  static std::unique_ptr<IccProfile> FromMemory(const void* data, size_t bytes, int planes,
                                                std::string* error);
  ~IccProfile();
  IccProfile(const IccProfile&) = delete;
  IccProfile& operator=(const IccProfile&) = delete;

  int planes() const { return planes_; }
  // Whether ink on K alone is kept on K alone (always for gray profiles).
  bool preservesBlack() const { return preservesBlack_; }
  // The profile's description tag, or "" when it has none.
  const std::string& description() const { return description_; }

  // Converts count pixels of ink in place: planes() rows, plane p at
  // ink + p * planeStride. Not for use by two threads at once.
  void Apply(uint8_t* ink, int64_t count, size_t planeStride);

 private:
  IccProfile() = default;
  static std::unique_ptr<IccProfile> FromHandle(void* profile, int planes, std::string* error);

  int planes_ = 0;
  bool preservesBlack_ = true;
  std::string description_;
  void* transform_ = nullptr;       // cmsHTRANSFORM, CMYK profiles
  std::vector<uint8_t> grayCurve_;  // ink to ink, gray profiles
  std::vector<uint8_t> scratch_;
};

}  // namespace pagecolor_host

#endif

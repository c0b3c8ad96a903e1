// Output profiles through Little CMS, declared in icc_profile.h.
#include "icc_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pagecolor_host {

namespace {

// Grid of the rule's own CMYK profile: its colours are linear in ink up to
// the point where C + K (and so on) reaches full ink.
constexpr cmsUInt32Number kRuleGridPoints = 17;

struct Handle {
  cmsHPROFILE profile = nullptr;
  ~Handle() {
    if (profile != nullptr) cmsCloseProfile(profile);
  }
};

struct TransformHandle {
  cmsHTRANSFORM transform = nullptr;
  ~TransformHandle() {
    if (transform != nullptr) cmsDeleteTransform(transform);
  }
};

// The rule's CMYK as a device: C = 255 - R, K on top of all three, so a
// colour is R = 255 - min(255, C + K) and so on, in sRGB.
int SampleRuleCmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  cmsFloat32Number rgb[3];
  for (int c = 0; c < 3; ++c) {
    cmsFloat32Number ink = (in[c] + in[3]) / 65535.0f;
    rgb[c] = 1.0f - std::min(1.0f, ink);
  }
  cmsCIELab lab;
  cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab, 1);
  cmsFloat2LabEncoded(out, &lab);
  return 1;
}

cmsHPROFILE RuleCmykProfile() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = nullptr;
  if (srgb != nullptr && lab != nullptr)
    toLab = cmsCreateTransform(srgb, TYPE_RGB_FLT, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                               cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
  if (srgb != nullptr) cmsCloseProfile(srgb);
  if (lab != nullptr) cmsCloseProfile(lab);
  if (toLab == nullptr) return nullptr;

  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, kRuleGridPoints, 4, 3, nullptr);
  bool ok = profile != nullptr && pipeline != nullptr && clut != nullptr &&
            cmsStageSampleCLut16bit(clut, SampleRuleCmyk, toLab, 0) &&
            cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, clut);
  if (ok) {
    clut = nullptr;  // the pipeline owns it
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    ok = cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ()) &&
         cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
  }
  if (clut != nullptr) cmsStageFree(clut);
  if (pipeline != nullptr) cmsPipelineFree(pipeline);
  cmsDeleteTransform(toLab);
  if (!ok && profile != nullptr) {
    cmsCloseProfile(profile);
    profile = nullptr;
  }
  return profile;
}

std::string Description(cmsHPROFILE profile) {
  char text[256] = {};
  cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
  return text;
}

// Relative luminance of sRGB's 8-bit gray `gray`.
double SrgbLuminance(int gray) {
  double c = gray / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Ink (0 none, 255 full) to a gray profile's device values. Found by Y from
// the profile's device to XYZ: Little CMS's own gray-to-gray transforms
// force black point compensation on version 4 profiles and find no black
// point in a profile whose device values are ink (0 paper), which leaves
// its dark end short of full ink. Black is scaled here as that
// compensation would: the rule's black onto the device's darkest Y.
bool BuildGrayCurve(cmsHPROFILE profile, std::vector<uint8_t>* curve) {
  cmsHPROFILE xyz = cmsCreateXYZProfile();
  if (xyz == nullptr) return false;
  cmsHTRANSFORM toXyz = cmsCreateTransform(profile, TYPE_GRAY_8, xyz, TYPE_XYZ_DBL,
                                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  cmsCloseProfile(xyz);
  if (toXyz == nullptr) return false;
  uint8_t device[256];
  for (int d = 0; d < 256; ++d) device[d] = static_cast<uint8_t>(d);
  cmsCIEXYZ measured[256];
  cmsDoTransform(toXyz, device, measured, 256);
  cmsDeleteTransform(toXyz);
  // e: device value counted from paper, so that Y falls as e grows.
  const bool inkEncoded = measured[0].Y > measured[255].Y;
  double y[256];
  for (int e = 0; e < 256; ++e) y[e] = measured[inkEncoded ? e : 255 - e].Y;
  const double paper = y[0];
  const double black = *std::min_element(y, y + 256);
  curve->assign(256, 0);
  for (int ink = 1; ink < 256; ++ink) {
    const double target = black + (paper - black) * SrgbLuminance(255 - ink);
    int e = 1;
    while (e < 255 && y[e] > target) ++e;
    if (y[e] <= target && y[e - 1] - target < target - y[e]) --e;
    (*curve)[static_cast<size_t>(ink)] = static_cast<uint8_t>(e);
  }
  return true;
}

}  // namespace

IccProfile::~IccProfile() {
  if (transform_ != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

std::unique_ptr<IccProfile> IccProfile::Open(const std::string& path, int planes, std::string* error) {
  cmsHPROFILE profile = cmsOpenProfileFromFile(path.c_str(), "r");
  if (profile == nullptr) {
    *error = path + ": cannot read an ICC profile from it";
    return nullptr;
  }
  std::unique_ptr<IccProfile> result = FromHandle(profile, planes, error);
  if (!result) *error = path + ": " + *error;
  return result;
}

std::unique_ptr<IccProfile> IccProfile::FromMemory(const void* data, size_t bytes, int planes,
                                                   std::string* error) {
  if (bytes > UINT32_MAX) {
    *error = "the ICC profile is too large";
    return nullptr;
  }
  cmsHPROFILE profile = cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(bytes));
  if (profile == nullptr) {
    *error = "not an ICC profile";
    return nullptr;
  }
  return FromHandle(profile, planes, error);
}

std::unique_ptr<IccProfile> IccProfile::FromHandle(void* handle, int planes, std::string* error) {
  Handle output{static_cast<cmsHPROFILE>(handle)};
  cmsColorSpaceSignature space = cmsGetColorSpace(output.profile);
  const bool cmyk = planes == 4;
  if (space != (cmyk ? cmsSigCmykData : cmsSigGrayData)) {
    *error = cmyk ? "the CMYK modes need a CMYK output profile"
                  : "the gray modes need a gray output profile";
    return nullptr;
  }
  std::unique_ptr<IccProfile> result(new IccProfile());
  result->planes_ = planes;
  result->description_ = Description(output.profile);
  const cmsUInt32Number flags = cmsFLAGS_BLACKPOINTCOMPENSATION;

  if (cmyk) {
    Handle rule{RuleCmykProfile()};
    if (rule.profile == nullptr) {
      *error = "cannot build the transform (out of memory)";
      return nullptr;
    }
    const cmsUInt32Number format = TYPE_CMYK_8 | PLANAR_SH(1);
    TransformHandle made{cmsCreateTransform(rule.profile, format, output.profile, format,
                                            INTENT_PRESERVE_K_ONLY_PERCEPTUAL, flags)};
    if (made.transform == nullptr) {
      result->preservesBlack_ = false;
      made.transform = cmsCreateTransform(rule.profile, format, output.profile, format,
                                          INTENT_PERCEPTUAL, flags);
    }
    if (made.transform == nullptr) {
      *error = "Little CMS cannot build a transform into this profile";
      return nullptr;
    }
    result->transform_ = made.transform;
    made.transform = nullptr;
    return result;
  }

  if (!BuildGrayCurve(output.profile, &result->grayCurve_)) {
    *error = "Little CMS cannot build a transform from this profile";
    return nullptr;
  }
  return result;
}

void IccProfile::Apply(uint8_t* ink, int64_t count, size_t planeStride) {
  if (count <= 0) return;
  if (planes_ == 1) {
    for (int64_t i = 0; i < count; ++i) ink[i] = grayCurve_[ink[i]];
    return;
  }
  const size_t n = static_cast<size_t>(count);
  if (scratch_.size() < 4 * n) scratch_.resize(4 * n);
  cmsDoTransformLineStride(static_cast<cmsHTRANSFORM>(transform_), ink, scratch_.data(),
                           static_cast<cmsUInt32Number>(n), 1, static_cast<cmsUInt32Number>(n),
                           static_cast<cmsUInt32Number>(n), static_cast<cmsUInt32Number>(planeStride),
                           static_cast<cmsUInt32Number>(n));
  uint8_t* plane[4] = {ink, ink + planeStride, ink + 2 * planeStride, ink + 3 * planeStride};
  for (size_t i = 0; i < n; ++i) {
    // Paper stays paper, whatever the profile makes of its white.
    if ((plane[0][i] | plane[1][i] | plane[2][i] | plane[3][i]) == 0) continue;
    for (int p = 0; p < 4; ++p) plane[p][i] = scratch_[p * n + i];
  }
}

}  // namespace pagecolor_host

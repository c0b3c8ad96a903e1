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

cmsToneCurve* SrgbCurve() {
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(nullptr, 4, params);
}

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

// L* of two device grays of a gray profile, to tell light (0 is black) from
// ink (0 is paper) encodings.
bool GrayIsInk(cmsHPROFILE profile) {
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  if (lab == nullptr) return false;
  cmsHTRANSFORM toLab = cmsCreateTransform(profile, TYPE_GRAY_8, lab, TYPE_Lab_DBL,
                                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  cmsCloseProfile(lab);
  if (toLab == nullptr) return false;
  const uint8_t grays[2] = {0, 255};
  cmsCIELab out[2];
  cmsDoTransform(toLab, grays, out, 2);
  cmsDeleteTransform(toLab);
  return out[0].L > out[1].L;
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

  cmsToneCurve* curve = SrgbCurve();
  Handle gray{curve != nullptr ? cmsCreateGrayProfile(cmsD50_xyY(), curve) : nullptr};
  if (curve != nullptr) cmsFreeToneCurve(curve);
  if (gray.profile == nullptr) {
    *error = "cannot build the transform (out of memory)";
    return nullptr;
  }
  // No black point compensation: Little CMS finds no black point in a gray
  // profile whose device values are ink, and a gray's black is zero light.
  TransformHandle made{cmsCreateTransform(gray.profile, TYPE_GRAY_8, output.profile, TYPE_GRAY_8,
                                          INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE)};
  if (made.transform == nullptr) {
    *error = "Little CMS cannot build a transform into this profile";
    return nullptr;
  }
  const bool inkOut = GrayIsInk(output.profile);
  uint8_t light[256], device[256];
  for (int i = 0; i < 256; ++i) light[i] = static_cast<uint8_t>(255 - i);
  cmsDoTransform(made.transform, light, device, 256);
  result->grayCurve_.resize(256);
  for (int i = 0; i < 256; ++i)
    result->grayCurve_[i] = inkOut ? device[i] : static_cast<uint8_t>(255 - device[i]);
  result->grayCurve_[0] = 0;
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

// Printer profiles made with Little CMS for the host library's tests: a
// CMYK printer whose own separation puts greys on C, M and Y alone, and
// gray printers of a given tone curve.
#ifndef PAGECOLOR_HOST_TESTS_TEST_PROFILES_H
#define PAGECOLOR_HOST_TESTS_TEST_PROFILES_H

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pagecolor_host {

// Device CMYK as sRGB: R = 1 - min(1, C + K) and so on.
inline int PrinterToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  float rgb[3];
  for (int c = 0; c < 3; ++c) rgb[c] = 1.0f - std::min(1.0f, (in[c] + in[3]) / 65535.0f);
  cmsCIELab lab;
  cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab, 1);
  cmsFloat2LabEncoded(out, &lab);
  return 1;
}

// The printer's own separation: sRGB complement, no black at all.
inline int LabToPrinter(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  cmsCIELab lab;
  cmsLabEncoded2Float(&lab, in);
  float rgb[3];
  cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), &lab, rgb, 1);
  for (int c = 0; c < 3; ++c)
    out[c] = static_cast<cmsUInt16Number>(std::lround(65535.0 * (1.0 - std::clamp(rgb[c], 0.0f, 1.0f))));
  out[3] = 0;
  return 1;
}

inline cmsPipeline* SampledPipeline(int in, int out, cmsSAMPLER16 sampler, cmsHTRANSFORM cargo) {
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, in, out);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, in == 4 ? 9 : 33, in, out, nullptr);
  cmsStageSampleCLut16bit(clut, sampler, cargo, 0);
  // The tag's layout: A curves, the table, B curves.
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, in, nullptr));
  cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, out, nullptr));
  return pipeline;
}

inline std::vector<uint8_t> Save(cmsHPROFILE profile) {
  cmsUInt32Number bytes = 0;
  EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &bytes));
  std::vector<uint8_t> data(bytes);
  EXPECT_TRUE(cmsSaveProfileToMem(profile, data.data(), &bytes));
  cmsCloseProfile(profile);
  return data;
}

inline std::vector<uint8_t> CmyOnlyPrinterProfile() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_FLT, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHTRANSFORM fromLab = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipeline* a2b = SampledPipeline(4, 3, PrinterToLab, toLab);
  cmsPipeline* b2a = SampledPipeline(3, 4, LabToPrinter, fromLab);
  cmsWriteTag(profile, cmsSigAToB0Tag, a2b);
  cmsWriteTag(profile, cmsSigBToA0Tag, b2a);
  cmsPipelineFree(a2b);
  cmsPipelineFree(b2a);
  cmsDeleteTransform(toLab);
  cmsDeleteTransform(fromLab);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  return Save(profile);
}

// Gray printer of the luminance (0..65535) of each light-encoded device value.
inline std::vector<uint8_t> GrayPrinterProfile(const std::vector<cmsUInt16Number>& table) {
  cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  return Save(profile);
}

// Gray printer whose luminance at device value d (0..1) is
// black + (1 - black) * l^gamma, with l = d when device values are light
// (0 black) and l = 1 - d when they are ink (0 paper).
inline std::vector<uint8_t> GrayPrinterProfile(double gamma, bool inkEncoded = false, double black = 0) {
  std::vector<cmsUInt16Number> table(256);
  for (int i = 0; i < 256; ++i) {
    double d = inkEncoded ? 1 - i / 255.0 : i / 255.0;
    table[i] = static_cast<cmsUInt16Number>(std::lround(65535.0 * (black + (1 - black) * std::pow(d, gamma))));
  }
  return GrayPrinterProfile(table);
}

}  // namespace pagecolor_host

#endif

// ICC output profiles made here with Little CMS: a CMYK printer whose own
// separation puts greys on C, M and Y alone, and a linear gray printer. Neutrals must still print on K alone, colours must follow the
// profile, and paper must stay white.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "icc_profile.h"
#include "ink_converter.h"

namespace pagecolor_host {
namespace {

// Device CMYK as sRGB: R = 1 - min(1, C + K) and so on.
int PrinterToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  float rgb[3];
  for (int c = 0; c < 3; ++c) rgb[c] = 1.0f - std::min(1.0f, (in[c] + in[3]) / 65535.0f);
  cmsCIELab lab;
  cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab, 1);
  cmsFloat2LabEncoded(out, &lab);
  return 1;
}

// The printer's own separation: sRGB complement, no black at all.
int LabToPrinter(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  cmsCIELab lab;
  cmsLabEncoded2Float(&lab, in);
  float rgb[3];
  cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), &lab, rgb, 1);
  for (int c = 0; c < 3; ++c)
    out[c] = static_cast<cmsUInt16Number>(std::lround(65535.0 * (1.0 - std::clamp(rgb[c], 0.0f, 1.0f))));
  out[3] = 0;
  return 1;
}

cmsPipeline* SampledPipeline(int in, int out, cmsSAMPLER16 sampler, cmsHTRANSFORM cargo) {
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, in, out);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, in == 4 ? 9 : 33, in, out, nullptr);
  cmsStageSampleCLut16bit(clut, sampler, cargo, 0);
  // The tag's layout: A curves, the table, B curves.
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, in, nullptr));
  cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, out, nullptr));
  return pipeline;
}

std::vector<uint8_t> Save(cmsHPROFILE profile) {
  cmsUInt32Number bytes = 0;
  EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &bytes));
  std::vector<uint8_t> data(bytes);
  EXPECT_TRUE(cmsSaveProfileToMem(profile, data.data(), &bytes));
  cmsCloseProfile(profile);
  return data;
}

std::vector<uint8_t> CmyOnlyPrinterProfile() {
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

// Gray printer whose luminance at device value d (0..1) is
// black + (1 - black) * l^gamma, with l = d when device values are light
// (0 black) and l = 1 - d when they are ink (0 paper).
std::vector<uint8_t> GrayPrinterProfile(double gamma, bool inkEncoded = false, double black = 0) {
  std::vector<cmsUInt16Number> table(256);
  for (int i = 0; i < 256; ++i) {
    double d = inkEncoded ? 1 - i / 255.0 : i / 255.0;
    table[i] = static_cast<cmsUInt16Number>(std::lround(65535.0 * (black + (1 - black) * std::pow(d, gamma))));
  }
  cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, 256, table.data());
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  return Save(profile);
}

struct Pixel {
  const char* name;
  InputFormat format;
  std::vector<uint8_t> samples;
};

std::vector<uint8_t> Convert(IccProfile* profile, const Pixel& pixel) {
  InkConverter converter(profile->planes(), profile);
  std::vector<uint8_t> ink(static_cast<size_t>(profile->planes()), 0);
  converter.Convert(pixel.format, pixel.samples.data(), 1, ink.data(), 1);
  return ink;
}

TEST(IccProfile, CmykNeutralsStayOnBlackAloneThroughAProfileThatSeparatesThemOnCmy) {
  std::vector<uint8_t> data = CmyOnlyPrinterProfile();
  std::string error;
  auto profile = IccProfile::FromMemory(data.data(), data.size(), 4, &error);
  ASSERT_TRUE(profile) << error;
  ASSERT_TRUE(profile->preservesBlack());
  std::vector<Pixel> neutrals;
  for (int v : {0, 30, 77, 128, 200, 254}) {
    uint8_t u = static_cast<uint8_t>(v);
    neutrals.push_back({"RGB grey", InputFormat::kRgb, {u, u, u}});
    neutrals.push_back({"gray", InputFormat::kGray, {u}});
  }
  int lastK = 256;
  for (const Pixel& p : neutrals) {
    SCOPED_TRACE(std::string(p.name) + " " + std::to_string(p.samples[0]));
    std::vector<uint8_t> ink = Convert(profile.get(), p);
    EXPECT_EQ(ink[0], 0);
    EXPECT_EQ(ink[1], 0);
    EXPECT_EQ(ink[2], 0);
    EXPECT_GT(ink[3], 0);
    if (p.format == InputFormat::kGray) {
      EXPECT_LE(ink[3], lastK) << "darker grey, more black";
      lastK = ink[3];
    }
  }
  // The profile describes the rule's own device, so black is full K.
  EXPECT_GE(Convert(profile.get(), {"black", InputFormat::kRgb, {0, 0, 0}})[3], 250);
}

TEST(IccProfile, ColoursFollowTheProfileAndPaperStaysWhite) {
  std::vector<uint8_t> data = CmyOnlyPrinterProfile();
  std::string error;
  auto profile = IccProfile::FromMemory(data.data(), data.size(), 4, &error);
  ASSERT_TRUE(profile) << error;
  struct Case {
    Pixel pixel;
    std::vector<int> ink;  // within a few steps: the profile's own device
  };
  const Case kCases[] = {
      {{"white RGB", InputFormat::kRgb, {255, 255, 255}}, {0, 0, 0, 0}},
      {{"white gray", InputFormat::kGray, {255}}, {0, 0, 0, 0}},
      {{"red", InputFormat::kRgb, {255, 0, 0}}, {0, 255, 255, 0}},
      {{"sky", InputFormat::kRgb, {120, 180, 255}}, {135, 75, 0, 0}},
      {{"CMYK input untouched", InputFormat::kCmyk, {10, 20, 30, 40}}, {10, 20, 30, 40}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pixel.name);
    std::vector<uint8_t> ink = Convert(profile.get(), c.pixel);
    for (int p = 0; p < 4; ++p) EXPECT_NEAR(ink[p], c.ink[p], 12) << "plane " << p;
  }
  std::vector<uint8_t> white = Convert(profile.get(), {"white", InputFormat::kRgb, {255, 255, 255}});
  EXPECT_EQ(white, std::vector<uint8_t>(4, 0)) << "no ink, no dot";
}

TEST(IccProfile, GrayProfilesBecomeTheirToneCurve) {
  struct Case {
    const char* name;
    double gamma;
    bool inkEncoded;
    double black;  // the profile's darkest luminance
  };
  // Every printer gets the sRGB gray's luminance, its black on the
  // printer's darkest: ink = 255 (1 - L^(1 / gamma)), whatever the encoding.
  const Case kCases[] = {
      {"linear, 0 is black", 1.0, false, 0},
      {"gamma 1.8, 0 is black", 1.8, false, 0},
      {"linear, 0 is paper", 1.0, true, 0},
      {"gamma 1.8, 0 is paper", 1.8, true, 0},
      {"linear, 0 is paper, black at 5 %", 1.0, true, 0.05},
      {"linear, 0 is black, black at 5 %", 1.0, false, 0.05},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = GrayPrinterProfile(c.gamma, c.inkEncoded, c.black);
    std::string error;
    auto profile = IccProfile::FromMemory(data.data(), data.size(), 1, &error);
    ASSERT_TRUE(profile) << error;
    for (int v = 0; v < 256; v += 5) {
      SCOPED_TRACE(v);
      double c8 = v / 255.0;
      double luminance = c8 <= 0.04045 ? c8 / 12.92 : std::pow((c8 + 0.055) / 1.055, 2.4);
      double expected = 255.0 * (1.0 - std::pow(luminance, 1.0 / c.gamma));
      uint8_t gray = static_cast<uint8_t>(v);
      EXPECT_NEAR(Convert(profile.get(), {"light", InputFormat::kGray, {gray}})[0], expected, 3);
    }
    EXPECT_EQ(Convert(profile.get(), {"white", InputFormat::kGray, {255}})[0], 0);
    EXPECT_EQ(Convert(profile.get(), {"black", InputFormat::kGray, {0}})[0], 255);
  }
}

TEST(IccProfile, RefusesWhatIsNotAPrinterProfileForTheMode) {
  std::vector<uint8_t> cmyk = CmyOnlyPrinterProfile();
  std::vector<uint8_t> gray = GrayPrinterProfile(2.2);
  std::vector<uint8_t> rgb = Save(cmsCreate_sRGBProfile());
  std::vector<uint8_t> garbage(600, 0x5A);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* data;
    int planes;
    const char* error;
  };
  const Case kCases[] = {
      {"gray for CMYK", &gray, 4, "CMYK output profile"},
      {"CMYK for gray", &cmyk, 1, "gray output profile"},
      {"RGB for CMYK", &rgb, 4, "CMYK output profile"},
      {"not a profile", &garbage, 4, "not an ICC profile"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(IccProfile::FromMemory(c.data->data(), c.data->size(), c.planes, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(IccProfile::Open("/nonexistent/printer.icc", 4, &error));
  EXPECT_NE(error.find("/nonexistent/printer.icc"), std::string::npos) << error;
}

TEST(IccProfile, GhostscriptsCmykProfileKeepsNeutralsOnBlack) {
  // A real press profile, when Ghostscript ships one here.
  std::string path;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/ghostscript", ec)) {
    std::filesystem::path candidate = entry.path() / "iccprofiles" / "default_cmyk.icc";
    if (std::filesystem::exists(candidate)) path = candidate.string();
  }
  if (path.empty()) GTEST_SKIP() << "no Ghostscript CMYK profile installed";
  std::string error;
  auto profile = IccProfile::Open(path, 4, &error);
  ASSERT_TRUE(profile) << error;
  ASSERT_TRUE(profile->preservesBlack());
  for (int v : {0, 60, 128, 220}) {
    SCOPED_TRACE(v);
    uint8_t u = static_cast<uint8_t>(v);
    std::vector<uint8_t> ink = Convert(profile.get(), {"grey", InputFormat::kRgb, {u, u, u}});
    EXPECT_EQ(ink[0] | ink[1] | ink[2], 0);
    EXPECT_GT(ink[3], 0);
  }
  std::vector<uint8_t> red = Convert(profile.get(), {"red", InputFormat::kRgb, {255, 0, 0}});
  EXPECT_GT(red[1], 150);
  EXPECT_GT(red[2], 150);
}

}  // namespace
}  // namespace pagecolor_host

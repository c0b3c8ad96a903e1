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
#include "test_profiles.h"

namespace pagecolor_host {
namespace {

// Sends single pixels through an InkConverter built on an ICC profile and checks the ink that
// lands on each plane, from 0 for none to 255 for full. The tests load a profile from memory or a
// file for a given number of planes, 4 for CMYK or 1 for gray, and stop if none comes back. They
// then lend it to Convert, which needs it alive for the whole call. Samples follow the pixel's
// format: light for RGB and gray, where 255 is white, but ink for CMYK.
struct Pixel {
  const char* name;
  InputFormat format;
  std::vector<uint8_t> samples;
};

std::vector<uint8_t> Convert(IccProfile* profile, const Pixel& pixel) {
  // The plane count comes from the profile, so the converter and the ink buffer agree in size. The
  // profile must not be null.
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
  // 255 is left out because every entry here must put some ink on K; even 254 may not vanish. The
  // values rise, which the comparison with lastK below relies on.
  for (int v : {0, 30, 77, 128, 200, 254}) {
    uint8_t u = static_cast<uint8_t>(v);
    neutrals.push_back({"RGB grey", InputFormat::kRgb, {u, u, u}});
    neutrals.push_back({"gray", InputFormat::kGray, {u}});
  }
  // One more than any ink, so the first gray passes.
  int lastK = 256;
  for (const Pixel& p : neutrals) {
    SCOPED_TRACE(std::string(p.name) + " " + std::to_string(p.samples[0]));
    std::vector<uint8_t> ink = Convert(profile.get(), p);
    EXPECT_EQ(ink[0], 0);
    EXPECT_EQ(ink[1], 0);
    EXPECT_EQ(ink[2], 0);
    EXPECT_GT(ink[3], 0);
    // Only the gray entries are compared with each other. Equal ink is allowed, as close levels
    // may round to the same value.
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
  // Expected inks are the complement of the light: sky is 255 - 120 = 135 cyan, 255 - 180 = 75
  // magenta and no yellow. CMYK input is ink already and keeps its values.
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
  // The tolerance of 12 above would accept a faint tint on white, which a halftone could turn into
  // scattered dots, so paper is checked for exactly zero.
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
    // Steps of 5 take in both ends, 0 and 255.
    for (int v = 0; v < 256; v += 5) {
      SCOPED_TRACE(v);
      double c8 = v / 255.0;
      // The sRGB decoding curve, linear near black. Gray 130 is 0.510 encoded and about 0.223 in
      // luminance.
      double luminance = c8 <= 0.04045 ? c8 / 12.92 : std::pow((c8 + 0.055) / 1.055, 2.4);
      // That gray needs ink 198 on a linear printer and 144 at gamma 1.8. The profile's black
      // level is absent on purpose: with black mapped to the printer's darkest, a 5 % black must
      // give the same ink.
      double expected = 255.0 * (1.0 - std::pow(luminance, 1.0 / c.gamma));
      uint8_t gray = static_cast<uint8_t>(v);
      EXPECT_NEAR(Convert(profile.get(), {"light", InputFormat::kGray, {gray}})[0], expected, 3);
    }
    // The ends must be exact, without the tolerance of 3, to keep paper free of dots and black
    // solid.
    EXPECT_EQ(Convert(profile.get(), {"white", InputFormat::kGray, {255}})[0], 0);
    EXPECT_EQ(Convert(profile.get(), {"black", InputFormat::kGray, {0}})[0], 255);
  }
}

TEST(IccProfile, RefusesWhatIsNotAPrinterProfileForTheMode) {
  std::vector<uint8_t> cmyk = CmyOnlyPrinterProfile();
  std::vector<uint8_t> gray = GrayPrinterProfile(2.2);
  std::vector<uint8_t> rgb = Save(cmsCreate_sRGBProfile());
  // Longer than the 128-byte ICC header, so it is refused for its content and not for being too
  // short.
  std::vector<uint8_t> garbage(600, 0x5A);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* data;
    int planes;
    // A fragment the message must contain; the rest of its wording is free to change.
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
  // A file that can't be opened must be named in the message, so the user can tell which path
  // failed.
  std::string error;
  EXPECT_FALSE(IccProfile::Open("/nonexistent/printer.icc", 4, &error));
  EXPECT_NE(error.find("/nonexistent/printer.icc"), std::string::npos) << error;
}

TEST(IccProfile, GhostscriptsCmykProfileKeepsNeutralsOnBlack) {
  // A real press profile, when Ghostscript ships one here.
  std::string path;
  std::error_code ec;
  // With an error_code, a missing directory gives an empty loop instead of an exception, and the
  // test is then skipped. Each entry is tried as a folder holding iccprofiles; if several match,
  // the last one visited is used.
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
    // The OR is zero only when C, M and Y are all zero.
    EXPECT_EQ(ink[0] | ink[1] | ink[2], 0);
    EXPECT_GT(ink[3], 0);
  }
  std::vector<uint8_t> red = Convert(profile.get(), {"red", InputFormat::kRgb, {255, 0, 0}});
  // A press profile has its own idea of red, so this asks just for strong magenta and yellow, not
  // for the full 255 of the made profile.
  EXPECT_GT(red[1], 150);
  EXPECT_GT(red[2], 150);
}

}  // namespace
}  // namespace pagecolor_host

// The page-format setup: one write after the header, every step and value.
#include <gtest/gtest.h>

#include <string>

#include "support/recording_stream.h"
#include "support/test_settings.h"

namespace pagecolor_test {
namespace {

// Runs a job without pages and returns its fourth write, the page setup. The count is checked
// after the aborting EndJob, so a write added there fails the test too. On any other count the
// empty result makes the caller's comparison fail instead of indexing past the recorded writes.
std::string SetupOf(const JobSettings& s) {
  RecordingStream stream;
  DriverPtr driver = NewDriver();
  EXPECT_TRUE(driver->ops->StartJob(driver.get(), stream.AsOutputStream(), "x", &s));
  driver->ops->EndJob(driver.get(), true, &s);
  EXPECT_EQ(stream.writeCount(), 4);
  return stream.writeCount() == 4 ? stream.writes()[3] : "";
}

// Both jobs ask for collated copies, but only level 0 puts the count on the wire: 2 copies at
// level 2 still give 1coO, while 3 copies at level 0 give 3coO.
TEST(PageSetup, WorkedExamples) {
  JobSettings colour = DefaultSettings(4900, 7016);
  colour.printerLevel = 2;
  colour.orientation = 0;  // A4 portrait: the job is turned
  colour.paperCode = 14;
  colour.colorMode = 5;
  colour.copies = 2;
  colour.collate = 1;
  // The literals are cut after \x1d wherever a hex digit follows, because a hex escape swallows
  // every hex digit after it: \x1d12 would be one oversized escape. Before r or a minus sign no
  // cut is needed.
  const std::string expectedColour =
      "\x1d" "12pmE\x1drhE\x1d" "0;0.12muE\x1d" "14psE\x1d" "0ptE\x1d" "1poE\x1d" "1coO"
      "\x1d" "2mmE\x1d" "0pddO\x1d" "9;8csE\x1d" "0;1cmmE\x1d" "0;1raE\x1d" "1cmmE"
      "\x1d" "2;30bct{I\x01\x04\x1d" "2;0lbmI\x1d" "0lbdI";
  // Checks the hand-typed literal itself, so a lost character shows up here and not only as a
  // driver mismatch.
  EXPECT_EQ(expectedColour.size(), 106u);
  EXPECT_EQ(Escaped(SetupOf(colour)), Escaped(expectedColour));

  JobSettings mono = DefaultSettings(2400, 3300);
  mono.printerLevel = 0;
  mono.orientation = 0;
  mono.paperCode = 0;
  mono.xResolution = mono.yResolution = 300;
  mono.colorMode = 0;
  mono.copies = 3;
  mono.collate = 1;
  mono.rasterAttribute = 1;
  // Paper code 0 sends a size instead of a code, each side 120 more than the raster at 300 dpi:
  // 2400 x 3300 becomes 2520;3420.
  const std::string expectedMono =
      "\x1drhE\x1d" "0;0.24muE\x1d-1;2520;3420psE\x1d" "3coO"
      "\x1d" "2mmE\x1d" "1pddO\x1d" "1;1csE\x1d" "0;1;3cmmE\x1d" "0;2raE\x1d" "1cmmE"
      "\x1d" "2;30bct{I\x01\x04\x1d" "1;0lbmI\x1d" "0lbdI";
  EXPECT_EQ(expectedMono.size(), 102u);
  EXPECT_EQ(Escaped(SetupOf(mono)), Escaped(expectedMono));
}

// The depth, colour-space and band-control values of every colour mode at
// level 0, where the plane separation command appears for four planes.
TEST(PageSetup, ColourModesAtLevelZero) {
  struct Case {
    int32_t colorMode;
    const char* middle;  // from the copies command to the colour group
    int32_t bandControl;
  };
  // The one-bit modes 0 and 3 expect 1pddO and band control 1, the others 0pddO and 2.
  // Out-of-range modes are pinned as well: -1 expects the same bytes as mode 2, and 7 the same as
  // mode 5.
  const Case kCases[] = {
      {0, "\x1d" "1coO\x1d" "2mmE\x1d" "1pddO\x1d" "1;1csE", 1},
      {1, "\x1d" "1coO\x1d" "2mmE\x1d" "0pddO\x1d" "1;1csE", 2},
      {2, "\x1d" "1coO\x1d" "2mmE\x1d" "0pddO\x1d" "1;1csE", 2},
      {3, "\x1d" "1coO\x1d" "0;1pdnO\x1d" "2mmE\x1d" "1pddO\x1d" "9;1csE", 1},
      {4, "\x1d" "1coO\x1d" "0;1pdnO\x1d" "2mmE\x1d" "0pddO\x1d" "9;8csE", 2},
      {5, "\x1d" "1coO\x1d" "0;1pdnO\x1d" "2mmE\x1d" "0pddO\x1d" "9;8csE", 2},
      {-1, "\x1d" "1coO\x1d" "2mmE\x1d" "0pddO\x1d" "1;1csE", 2},
      {7, "\x1d" "1coO\x1d" "0;1pdnO\x1d" "2mmE\x1d" "0pddO\x1d" "9;8csE", 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.colorMode);
    JobSettings s = DefaultSettings();
    s.printerLevel = 0;
    s.colorMode = c.colorMode;
    const std::string expected = std::string("\x1drhE\x1d" "0;0.12muE\x1d" "14psE") + c.middle +
                                 "\x1d" "0;1;3cmmE\x1d" "0;1raE\x1d" "1cmmE\x1d" "2;30bct{I\x01\x04\x1d" +
                                 std::to_string(c.bandControl) + ";0lbmI\x1d" "0lbdI";
    EXPECT_EQ(Escaped(SetupOf(s)), Escaped(expected));
  }
}

TEST(PageSetup, LevelAndSettingRules) {
  struct Case {
    const char* name;
    void (*change)(JobSettings&);
    const char* expected;
  };
  // DefaultSettings: level 2, A4 landscape raster (not turned), 600 dpi, gray.
  const char* kTail = "\x1d" "2mmE\x1d" "0pddO\x1d" "1;1csE\x1d" "0;1cmmE\x1d" "0;1raE\x1d" "1cmmE"
                      "\x1d" "2;30bct{I\x01\x04\x1d" "2;0lbmI\x1d" "0lbdI";
  // A4 expects 1poE and A3 0poE in both orientations, so the value follows the paper and not the
  // turn. The two custom sizes agree on one raster: 304;340 less 240 and 184;220 less 120 both
  // leave 64 x 100.
  const Case kCases[] = {
      {"defaults", [](JobSettings&) {}, "\x1d" "12pmE\x1drhE\x1d" "0;0.12muE\x1d" "14psE\x1d" "0ptE\x1d" "1poE\x1d" "1coO"},
      {"turned A4 portrait", [](JobSettings& s) { s.orientation = 0; }, "\x1d" "12pmE\x1drhE\x1d" "0;0.12muE\x1d" "14psE\x1d" "0ptE\x1d" "1poE\x1d" "1coO"},
      {"A3 portrait not turned", [](JobSettings& s) { s.paperCode = 13; s.orientation = 0; }, "\x1d" "12pmE\x1drhE\x1d" "0;0.12muE\x1d" "13psE\x1d" "0ptE\x1d" "0poE\x1d" "1coO"},
      {"A3 landscape turned", [](JobSettings& s) { s.paperCode = 13; }, "\x1d" "12pmE\x1drhE\x1d" "0;0.12muE\x1d" "13psE\x1d" "0ptE\x1d" "0poE\x1d" "1coO"},
      {"media 9 sent", [](JobSettings& s) { s.mediaType = 9; }, "\x1d" "12pmE\x1drhE\x1d" "0;0.12muE\x1d" "14psE\x1d" "9ptE\x1d" "1poE\x1d" "1coO"},
      {"media 10 as 0", [](JobSettings& s) { s.mediaType = 10; }, "\x1d" "12pmE\x1drhE\x1d" "0;0.12muE\x1d" "14psE\x1d" "0ptE\x1d" "1poE\x1d" "1coO"},
      {"negative level", [](JobSettings& s) { s.printerLevel = -3; s.copies = 5; s.collate = 1; }, "\x1d" "12pmE\x1drhE\x1d" "0;0.12muE\x1d" "14psE\x1d" "0ptE\x1d" "1poE\x1d" "1coO"},
      {"paper 5 sent as code", [](JobSettings& s) { s.paperCode = 5; }, "\x1d" "12pmE\x1drhE\x1d" "0;0.12muE\x1d" "5psE\x1d" "0ptE\x1d" "1poE\x1d" "1coO"},
      {"paper 150 sent as code", [](JobSettings& s) { s.paperCode = 150; }, "\x1d" "12pmE\x1drhE\x1d" "0;0.12muE\x1d" "150psE\x1d" "0ptE\x1d" "1poE\x1d" "1coO"},
      {"custom 600", [](JobSettings& s) { s.paperCode = -7; }, "\x1d" "12pmE\x1drhE\x1d" "0;0.12muE\x1d-1;304;340psE\x1d" "0ptE\x1d" "1poE\x1d" "1coO"},
      {"custom 1200", [](JobSettings& s) { s.paperCode = 0; s.xResolution = s.yResolution = 1200; }, "\x1d" "12pmE\x1drhE\x1d" "0;0.24muE\x1d-1;184;220psE\x1d" "0ptE\x1d" "1poE\x1d" "1coO"},
      {"level 0 collate copies 0", [](JobSettings& s) { s.printerLevel = 0; s.copies = 0; s.collate = 1; }, "\x1drhE\x1d" "0;0.12muE\x1d" "14psE\x1d" "0coO"},
      {"level 0 uncollated", [](JobSettings& s) { s.printerLevel = 0; s.copies = 9; }, "\x1drhE\x1d" "0;0.12muE\x1d" "14psE\x1d" "1coO"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    JobSettings s = DefaultSettings();
    c.change(s);
    std::string expected = std::string(c.expected) + kTail;
    // Level 0 expects three values in this command, and the test is for exactly 0, so the -3 case
    // keeps two. The 8 counts \x1d plus 0;1cmmE. kTail must keep that text, since a failed find
    // returns npos and replace would then throw.
    if (s.printerLevel == 0) {
      const size_t at = expected.find("\x1d" "0;1cmmE");
      expected.replace(at, 8, "\x1d" "0;1;3cmmE");
    }
    EXPECT_EQ(Escaped(SetupOf(s)), Escaped(expected));
  }
}

// 0x80 has its low bit clear and differs from 1, so testing only that bit or comparing with 1
// would fail here.
TEST(PageSetup, RasterAttributeAnyNonzeroByte) {
  JobSettings s = DefaultSettings();
  s.rasterAttribute = 0x80;
  EXPECT_NE(SetupOf(s).find("\x1d" "0;2raE"), std::string::npos);
}

}  // namespace
}  // namespace pagecolor_test

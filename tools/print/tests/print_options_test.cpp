// Command line to JobSettings: names and numbers for every field, the paper
// table and its geometry, and the values that must be refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace pagecolor_print {
namespace {

// Starts from the defaults at each call, so one PrintOptions can be reused without settings left
// over from an earlier parse. It appends an input file, because a command line without one is
// refused unless it asks for the sample. An empty result means success. An option whose value is
// missing cannot be tested through here: it would take in.png as its value.
std::string Parse(std::vector<std::string> args, PrintOptions* options) {
  *options = DefaultOptions();
  args.push_back("in.png");
  return ParseOptions(args, options);
}

TEST(PrintOptions, PaperNamesAliasesAndCodes) {
  struct Case {
    const char* name;
    int32_t code;
  };
  // Names match in either case of letters, several aliases may share a code, and the code itself
  // is accepted as text: "Letter", "LT" and 30 are one paper.
  const Case kCases[] = {
      {"A3", 13}, {"a4", 14}, {"A5", 15}, {"b4", 24}, {"B5", 25}, {"Letter", 30}, {"LT", 30},
      {"half-letter", 31}, {"HLT", 31}, {"legal", 32}, {"lgl", 32}, {"executive", 33},
      {"EXE", 33}, {"government-legal", 34}, {"GLG", 34}, {"government-letter", 35},
      {"GLT", 35}, {"ledger", 36}, {"Tabloid", 36}, {"B", 36}, {"F4", 37}, {"A3-wide", 75},
      {"a3wide", 75}, {"monarch", 80}, {"MON", 80}, {"envelope-10", 81}, {"C10", 81},
      {"#10", 81}, {"DL", 90}, {"c5", 91}, {"C6", 92}, {"international-B5", 99}, {"IB5", 99},
      {"14", 14}, {"99", 99}, {"36", 36}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PrintOptions options;
    ASSERT_EQ(Parse({"--paper", c.name}, &options), "");
    EXPECT_EQ(options.settings.paperCode, c.code);
  }
  // The cases above reach 20 different codes, the size of the whole table, so adding a paper makes
  // this fail until the count is raised.
  EXPECT_EQ(Papers().size(), 20u);
}

TEST(PrintOptions, GeometryFollowsPaperResolutionAndOrientation) {
  struct Case {
    std::vector<std::string> args;
    int32_t width, height, paperCode;
  };
  // The margin is taken off after rounding to the resolution: A4 at 300 dpi is 2480 x 3508, less
  // 120, and not half of the 600 dpi figures. Landscape swaps the two sides. Custom sizes are used
  // as given, with no margin removed, and get paper code 0.
  const Case kCases[] = {
      // 210 x 297 mm at 600 dpi is 4961 x 7016, less 240 for the 0.4-inch margin.
      {{"--paper", "A4"}, 4721, 6776, 14},
      {{"--paper", "A4", "--orientation", "landscape"}, 6776, 4721, 14},
      {{"--paper", "A4", "--resolution", "300"}, 2360, 3388, 14},
      {{"--paper", "letter", "--resolution", "300"}, 2430, 3180, 30},
      {{"--paper", "letter", "--orientation", "1"}, 6360, 4860, 30},
      {{"--paper", "ledger"}, 6360, 9960, 36},
      {{"--paper", "custom:2400x3300"}, 2400, 3300, 0},
      {{"--paper", "CUSTOM:1x1", "--orientation", "landscape"}, 1, 1, 0},
  };
  for (const Case& c : kCases) {
    // Labels the case with the paper's value, so the rows above must begin with --paper and its
    // argument.
    SCOPED_TRACE(c.args[1]);
    PrintOptions options;
    ASSERT_EQ(Parse(c.args, &options), "");
    EXPECT_EQ(options.settings.widthPixels, c.width);
    EXPECT_EQ(options.settings.heightLines, c.height);
    EXPECT_EQ(options.settings.paperCode, c.paperCode);
  }
}

TEST(PrintOptions, EveryFieldByNameAndNumber) {
  PrintOptions options;
  // Mixes the accepted forms: a value as the next argument, a value after an equals sign, and
  // flags that take none. Level 3 is needed for the extra-thick-back medium, and duplex needs at
  // least level 2.
  ASSERT_EQ(Parse({"--level", "3", "--duplex", "long", "--mode", "cmyk-1bit", "--tray", "4",
                   "--face-up", "--media", "extra-thick-back", "--resolution-improvement=off",
                   "--toner-save", "--copies", "7", "--collate", "--raster-attribute",
                   "--resolution", "300", "--orientation", "landscape"},
                  &options),
            "");
  // A reference into options, not a copy: the next Parse call overwrites what it shows, so the
  // later checks read options.settings afresh.
  const JobSettings& s = options.settings;
  EXPECT_EQ(s.printerLevel, 3);
  EXPECT_EQ(s.duplexMode, 2);
  EXPECT_EQ(s.colorMode, 3);
  EXPECT_EQ(s.paperSource, 4);
  EXPECT_EQ(s.outputFace, 0);
  EXPECT_EQ(s.mediaType, 13);
  // Off is stored as 1 here, so this field cannot be read as a plain on/off flag.
  EXPECT_EQ(s.resolutionImprovement, 1);
  EXPECT_EQ(s.tonerSave, 1);
  EXPECT_EQ(s.copies, 7);
  EXPECT_EQ(s.collate, 1);
  EXPECT_EQ(s.rasterAttribute, 1);
  EXPECT_EQ(s.xResolution, 300);
  EXPECT_EQ(s.yResolution, 300);
  EXPECT_EQ(s.orientation, 1);

  // The same fields by number, and the zero values that names such as auto stand for. Level,
  // copies and the rest fall back to their defaults because Parse resets them.
  ASSERT_EQ(Parse({"--mode", "2", "--duplex", "1", "--media", "8", "--tray", "auto",
                   "--orientation", "0"}, &options), "");
  EXPECT_EQ(options.settings.colorMode, 2);
  EXPECT_EQ(options.settings.duplexMode, 1);
  EXPECT_EQ(options.settings.mediaType, 8);
  EXPECT_EQ(options.settings.paperSource, 0);
  EXPECT_EQ(options.settings.orientation, 0);

  ASSERT_EQ(Parse({}, &options), "");
  EXPECT_EQ(options.settings.colorMode, 5) << "cmyk-compressed is the default";
  EXPECT_EQ(options.settings.outputFace, 1);
  EXPECT_EQ(options.settings.copies, 1);
}

TEST(PrintOptions, RefusesImpossibleValues) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The per-side limit of 100000 pixels is quoted in the unit the user typed, worked out at 300
  // dpi: 100000 / 300 = 333.3 inches or 8466.7 mm, rounded down. A sheet of 90000 x 90000 passes
  // that limit per side and is still refused in cmyk mode. The rows with two options hold values
  // that are valid alone but need a higher --level than the one given.
  const Case kCases[] = {
      {{"--paper", "A7"}, "unknown paper"},
      {{"--paper", "16"}, "unknown paper"},
      {{"--paper", "custom:0x100"}, "size 0x100: width and height must be at least 1"},
      {{"--paper", "custom:100x"}, "custom:WIDTHxHEIGHT"},
      {{"--paper", "custom:-5x100"}, "at least 1"},
      {{"--paper", "custom:0x5mm"}, "size 0x5mm: width and height must be more than 0"},
      {{"--paper", "custom:200000x10"}, "size 200000x10 is too large (at most 100000 pixels per side)"},
      {{"--paper", "custom:9000x10mm"}, "size 9000x10mm is too large (at most 8466mm per side)"},
      {{"--paper", "custom:400x1in"}, "(at most 333in per side)"},
      {{"--paper", "custom:90000x90000", "--mode", "cmyk"}, "too large"},
      {{"--copies", "-1"}, "--copies -1"},
      {{"--copies", "0"}, "--copies 0"},
      {{"--copies", "3x"}, "--copies 3x"},
      {{"--level", "4"}, "--level 4"},
      {{"--resolution", "1200"}, "300 or 600"},
      {{"--mode", "rgb"}, "--mode rgb"},
      {{"--mode", "6"}, "--mode 6"},
      {{"--tray", "5"}, "--tray 5"},
      {{"--media", "14"}, "--media 14"},
      {{"--duplex", "both"}, "--duplex both"},
      {{"--scale", "stretch"}, "auto, auto-fit, fit, fill or none"},
      {{"--jobs", "0"}, "--jobs 0: expected 1 to 64"},
      {{"--jobs", "65"}, "--jobs 65"},
      {{"--jobs", "two"}, "--jobs two"},
      {{"--level", "1", "--duplex", "long"}, "needs --level 2"},
      {{"--level", "2", "--media", "extra-thick-front"}, "need --level 3"},
      {{"--level", "0", "--resolution-improvement", "off"}, "needs --level 1"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--copies"}, "needs a value"},
      {{"--collate=yes"}, "takes no value"},
  };
  for (const Case& c : kCases) {
    // A case may consist of a lone option, so the second argument is added to the label only if
    // there is one.
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    // Calls ParseOptions directly and not through Parse, which would append an input in every
    // case.
    PrintOptions options = DefaultOptions();
    std::vector<std::string> args = c.args;
    // Keep a trailing option without value last; otherwise add an input.
    if (std::string(c.message) != "needs a value") args.push_back("in.png");
    std::string error = ParseOptions(args, &options);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(PrintOptions, InputsAndSample) {
  PrintOptions options = DefaultOptions();
  EXPECT_NE(ParseOptions({"--mode", "gray"}, &options).find("no input"), std::string::npos);
  options = DefaultOptions();
  ASSERT_EQ(ParseOptions({"--sample"}, &options), "");
  EXPECT_TRUE(options.sample);
  options = DefaultOptions();
  // After "--" everything is an input, even "-b.png" and "-o", so "out.prn" becomes a third file
  // name following the dashes and the output stays unset.
  ASSERT_EQ(ParseOptions({"a.pdf", "--", "-b.png", "-o", "out.prn"}, &options), "");
  EXPECT_EQ(options.inputs, (std::vector<std::string>{"a.pdf", "-b.png", "-o", "out.prn"}));
  EXPECT_TRUE(options.output.empty());
}

}  // namespace
}  // namespace pagecolor_print

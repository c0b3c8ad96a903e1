// pagecolor-inspect as a user runs it: bad input of every kind gives one
// clear line and status 1, usage errors status 2; a sound job prints its
// summary, and the PNG and ink files hold its pages.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "job_writer.h"
#include "plugin_job.h"
#include "tool_runner.h"

namespace pagecolor_tool_test {
namespace {

const std::string kInspect = PAGECOLOR_INSPECT;

// A duplex CMYK job at level 2 with two pages of 45 x 150, compressed.
std::string SampleJob(std::vector<InkPage>* pages = nullptr) {
  JobSettings settings = BaseSettings(5, 45, 150);
  settings.printerLevel = 2;
  settings.duplexMode = 2;
  std::vector<InkPage> sources = {MakeTestPage(5, 45, 150, 1), MakeTestPage(5, 45, 150, 2)};
  if (pages) *pages = sources;
  return PrintThroughPlugin(settings, sources);
}

TEST(InspectCli, BadInputGivesOneLineAndStatus1) {
  const std::string dir = FreshDir("bad-input");
  const std::string job = SampleJob();
  ASSERT_FALSE(job.empty());
  std::string corrupted = job;
  corrupted[corrupted.find("dcrI") - 3] = 'x';
  struct Case {
    const char* name;
    std::string content;  // written to the file unless missing
    bool missing;
    const char* pattern;  // what follows "pagecolor-inspect: PATH: "
  };
  const Case kCases[] = {
      {"empty", "", false, "offset 0: expected EJL job header \".*\", found end of file"},
      {"text", "Dear printer,\nplease print.\n", false,
       "offset 0: expected EJL job header \".*\", found \"Dear printer,\\\\n.*"},
      {"truncated", job.substr(0, job.size() / 2), false, "offset [0-9]+: expected .*"},
      {"trailer cut", job.substr(0, job.size() - 1), false,
       "offset [0-9]+: expected EJL trailer .*"},
      {"corrupted", corrupted, false, "offset [0-9]+: expected .*, found .*"},
      {"missing", "", true, "cannot open: No such file or directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".prn";
    if (!c.missing) WriteFileBytes(path, c.content);
    const ToolResult r = RunTool({kInspect, path});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(std::regex_match(r.err, std::regex("pagecolor-inspect: " + path + ": " +
                                                   c.pattern + "\n")))
        << r.err;
  }
  const ToolResult r = RunTool({kInspect, dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}

TEST(InspectCli, UsageErrorsGiveStatus2) {
  const std::string dir = FreshDir("usage");
  const std::string job = dir + "/job.prn";
  WriteFileBytes(job, SampleJob());
  const std::vector<std::vector<std::string>> kCases = {
      {}, {"--bogus", job}, {job, job}, {"--planes", job}, {job, "--png"}};
  for (const auto& args : kCases) {
    std::vector<std::string> argv = {kInspect};
    argv.insert(argv.end(), args.begin(), args.end());
    const ToolResult r = RunTool(argv);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_EQ(r.err.rfind("pagecolor-inspect: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
  const ToolResult help = RunTool({kInspect, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: pagecolor-inspect"), std::string::npos);
}

TEST(InspectCli, SummarisesAJob) {
  const std::string dir = FreshDir("summary");
  const std::string path = dir + "/job.prn";
  const std::string job = SampleJob();
  WriteFileBytes(path, job);
  const ToolResult text = RunTool({kInspect, path});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const std::string& want :
       {std::string("EJL job \"Round trip\""), std::string("duplex, long-edge binding"),
        std::string("paper size 14 (A4)"), std::string("four planes (CMYK), eight bits each"),
        std::string("Page 2 @"), std::string("45 x 150 pixels, 3 bands"),
        "Totals: 2 pages, raw raster " + std::to_string(2 * 45 * 150 * 4) + " bytes, " +
            std::to_string(job.size()) + " bytes on the wire"}) {
    EXPECT_NE(text.out.find(want), std::string::npos) << want << "\n" << text.out;
  }
  const ToolResult json = RunTool({kInspect, "--json", path});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"jobName\": \"Round trip\""), std::string::npos);
  EXPECT_NE(json.out.find("\"text\": \"DX=ON BD=LE\""), std::string::npos);
  EXPECT_NE(json.out.find("\"wireBytes\": " + std::to_string(job.size())), std::string::npos);
  size_t bands = 0;
  for (size_t at = 0; (at = json.out.find("\"number\":", at)) != std::string::npos; ++at) ++bands;
  EXPECT_EQ(bands, 6u);

  // Job names are bytes, not text: JSON output escapes what is not ASCII.
  JobShape shape;
  shape.name = "back\\slash caf\xe9";
  WriteFileBytes(path, JobWriter(shape).Finish());
  const ToolResult named = RunTool({kInspect, "--json", path});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find("\"jobName\": \"back\\\\slash caf\\u00e9\""), std::string::npos)
      << named.out;
}

// RGB or gray samples of a PNG, by libpng's simplified reader.
std::vector<uint8_t> ReadPng(const std::string& path, int channels, int* width, int* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << path << ": " << image.message;
    return {};
  }
  image.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << path << ": " << image.message;
    return {};
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return pixels;
}

TEST(InspectCli, WritesPagesAsPngAndInkValues) {
  struct Case {
    const char* name;
    int colorMode;
  };
  const Case kCases[] = {{"CMYK 8-bit", 5}, {"CMYK one-bit", 3}, {"gray", 2}, {"mono", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = FreshDir(std::string("files-") + std::to_string(c.colorMode));
    const int w = 45;
    const int h = 70;
    const bool oneBit = PAGECOLOR_ONE_BIT(c.colorMode);
    const int planes = PAGECOLOR_PLANES(c.colorMode);
    const InkPage page = MakeTestPage(c.colorMode, w, h, 9);
    WriteFileBytes(dir + "/job.prn",
                   PrintThroughPlugin(BaseSettings(c.colorMode, w, h), {page, page}));
    const ToolResult r = RunTool({kInspect, "--png", dir + "/png", "--planes", "--raw",
                                  dir + "/raw", dir + "/job.prn"});
    ASSERT_EQ(r.status, 0) << r.err;

    Pnm ink;
    std::string error;
    ASSERT_TRUE(ReadPnm(dir + "/raw/page-002" + (planes == 4 ? ".pam" : ".pgm"), &ink, &error))
        << error;
    ASSERT_EQ(ink.width, w);
    ASSERT_EQ(ink.height, h);
    ASSERT_EQ(ink.depth, planes);
    EXPECT_EQ(ink.maxval, oneBit ? 1 : 255);
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rgb =
        ReadPng(dir + "/png/page-001.png", planes == 4 ? 3 : 1, &width, &height);
    const std::vector<uint8_t> firstPlane = ReadPng(
        dir + "/png/page-001-" + (planes == 4 ? "c" : "k") + ".png", 1, &width, &height);
    ASSERT_EQ(width, w);
    ASSERT_EQ(height, h);
    int mismatches = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int value[4] = {};
        for (int p = 0; p < planes; ++p) {
          const int v = InkAt(page, p, x, y, oneBit);
          mismatches += ink.at(x, y, p) != v;
          value[p] = oneBit ? v * 255 : v;
        }
        const size_t at = static_cast<size_t>(y) * w + x;
        mismatches += firstPlane[at] != 255 - value[0];
        if (planes == 1) {
          mismatches += rgb[at] != 255 - value[0];
        } else {
          for (int k = 0; k < 3; ++k) {
            mismatches += rgb[3 * at + k] != 255 - std::min(255, value[k] + value[3]);
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace
}  // namespace pagecolor_tool_test

// Pages Ghostscript sends narrower than asked (PBM, PGM) reach the host as
// the rows of the device asked for: first from a stand-in gs that sends a
// prepared page stream, then from the real gs against its plain devices.
#include "ghostscript_runner.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace pagecolor_host {
namespace {

class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/pagecolor-runner-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~Scratch() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    chmod(file.c_str(), mode);
    return file;
  }

 private:
  std::string path_;
};

using Rows = std::vector<std::vector<uint8_t>>;

struct Result {
  Rows rows;
  GhostscriptFailure failure = GhostscriptFailure::kNone;
};

// Every row of every page, by ReadRow or ReadRowInPlace.
Result ReadAll(GhostscriptRequest request, bool inPlace) {
  GhostscriptRunner runner(std::move(request));
  Result result;
  RenderedPage page;
  while (runner.NextPage(&page)) {
    const size_t bytes = static_cast<size_t>(page.width * RasterChannels(page.color));
    for (int64_t y = 0; y < page.height; ++y) {
      std::vector<uint8_t> row(bytes);
      if (inPlace) {
        const uint8_t* at = runner.ReadRowInPlace();
        if (at == nullptr) break;
        row.assign(at, at + bytes);
      } else if (!runner.ReadRow(row.data())) {
        break;
      }
      result.rows.push_back(row);
    }
    if (runner.failure() != GhostscriptFailure::kNone) break;
  }
  result.failure = runner.failure();
  return result;
}

// A request to the stand-in gs program, which sends stream as its pages.
GhostscriptRequest StandInRequest(const Scratch& scratch, const std::string& program, const std::string& stream,
                                  RasterColor color) {
  GhostscriptRequest request;
  request.path = scratch.Write("pages", stream);
  request.program = program;
  request.color = color;
  request.rasterWidth = request.rasterHeight = 200;
  request.scaling = PrintScaling::kFit;
  return request;
}

// A PBM row of width pixels: pixel x black where black(x); the padding bits
// past width are set, which a reader must ignore.
std::string PbmRow(int width, bool (*black)(int)) {
  std::string row((width + 7) / 8, '\0');
  for (int x = 0; x < (width + 7) / 8 * 8; ++x)
    if (x >= width || black(x)) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
  return row;
}

std::vector<uint8_t> Samples(int width, int channels, bool (*black)(int)) {
  std::vector<uint8_t> row;
  for (int x = 0; x < width; ++x) row.insert(row.end(), channels, black(x) ? 0 : 255);
  return row;
}

bool NoneBlack(int) { return false; }
bool Mixed(int x) { return x % 3 == 0 || (x > 64 && x < 70) || x == 139; }

TEST(GhostscriptRunner, NarrowPagesAreWidenedToTheColorAsked) {
  // 140 pixels: 64 white ones at once, single bytes, and a last part-byte.
  const int kWidth = 140;
  const std::string pbm = "P4\n# stand-in\n140 2\n" + PbmRow(kWidth, NoneBlack) + PbmRow(kWidth, Mixed);
  const std::string pgm = std::string("P5\n3 1\n255\n") + '\x00' + '\x80' + '\xff';
  const std::string ppm = std::string("P6\n1 1\n255\n") + '\x01' + '\x02' + '\x03';
  struct Case {
    const char* name;
    std::string stream;
    RasterColor color;
    Rows rows;
    GhostscriptFailure failure;
  };
  const Case kCases[] = {
      {"PBM as RGB", pbm, RasterColor::kRgb,
       {Samples(kWidth, 3, NoneBlack), Samples(kWidth, 3, Mixed)}, GhostscriptFailure::kNone},
      {"PBM as gray", pbm, RasterColor::kGray,
       {Samples(kWidth, 1, NoneBlack), Samples(kWidth, 1, Mixed)}, GhostscriptFailure::kNone},
      {"PGM as RGB", pgm, RasterColor::kRgb, {{0, 0, 0, 128, 128, 128, 255, 255, 255}},
       GhostscriptFailure::kNone},
      {"PGM as gray", pgm, RasterColor::kGray, {{0, 128, 255}}, GhostscriptFailure::kNone},
      {"pages of each kind in turn", pgm + ppm + pgm, RasterColor::kRgb,
       {{0, 0, 0, 128, 128, 128, 255, 255, 255}, {1, 2, 3}, {0, 0, 0, 128, 128, 128, 255, 255, 255}},
       GhostscriptFailure::kNone},
      {"PPM when gray was asked", ppm, RasterColor::kGray, {}, GhostscriptFailure::kBadOutput},
      {"PGM when CMYK was asked", pgm, RasterColor::kCmyk, {}, GhostscriptFailure::kBadOutput},
      {"PBM that ends early", pbm.substr(0, pbm.size() - 3), RasterColor::kRgb,
       {Samples(kWidth, 3, NoneBlack)}, GhostscriptFailure::kBadOutput},
  };
  Scratch scratch;
  // The stand-in sends its "document" as its page stream.
  const std::string program = scratch.Write("gs", "#!/bin/sh\nexec cat <&3\n", 0755);
  for (const Case& c : kCases) {
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (inPlace ? ", in place" : ", copied"));
      Result result = ReadAll(StandInRequest(scratch, program, c.stream, c.color), inPlace);
      EXPECT_EQ(result.failure, c.failure);
      EXPECT_EQ(result.rows, c.rows);
    }
  }
}

TEST(GhostscriptRunner, RowsTheHostSkipsOfANarrowPageAreSkippedAsSent) {
  // Only the first row of each page is read; the rest must be skipped by
  // their size on the wire, or the next header is read from the middle.
  const std::string stream = "P4\n9 3\n" + std::string(6, '\x80') + "P5\n2 2\n255\n" + "\x10\x20\x30\x40" +
                             "P6\n1 1\n255\n" + "\x01\x02\x03";
  Scratch scratch;
  GhostscriptRequest request;
  request.path = scratch.Write("pages", stream);
  request.program = scratch.Write("gs", "#!/bin/sh\nexec cat <&3\n", 0755);
  request.color = RasterColor::kRgb;
  request.rasterWidth = request.rasterHeight = 200;
  request.scaling = PrintScaling::kFit;
  GhostscriptRunner runner(request);
  const Rows kFirstRows = {
      {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
       255, 255, 255, 0, 0, 0},
      {0x10, 0x10, 0x10, 0x20, 0x20, 0x20},
      {1, 2, 3}};
  Rows firstRows;
  RenderedPage page;
  while (runner.NextPage(&page)) {
    const uint8_t* row = runner.ReadRowInPlace();
    ASSERT_NE(row, nullptr) << runner.error();
    firstRows.emplace_back(row, row + page.width * 3);
  }
  EXPECT_EQ(runner.failure(), GhostscriptFailure::kNone) << runner.error();
  EXPECT_EQ(firstRows, kFirstRows);
}

TEST(GhostscriptRunner, NarrowRowsAreThoseSent) {
  // Each page says how it came; its narrow rows are the bytes on the wire.
  const std::string pbm = std::string("P4\n9 2\n") + "\x80\x80\x01\x7f";
  const std::string pgm = std::string("P5\n2 1\n255\n") + "\x10\x20";
  const std::string ppm = std::string("P6\n1 1\n255\n") + "\x01\x02\x03";
  struct Page {
    bool bits, gray;
    Rows narrow;  // empty: the page has none to give
  };
  struct Case {
    const char* name;
    std::string stream;
    RasterColor color;
    std::vector<Page> pages;
  };
  const Case kCases[] = {
      {"for RGB", pbm + pgm + ppm, RasterColor::kRgb,
       {{true, false, {{0x80, 0x80}, {0x01, 0x7f}}}, {false, true, {{0x10, 0x20}}}, {false, false, {}}}},
      {"for gray", pbm + pgm, RasterColor::kGray,
       {{true, false, {{0x80, 0x80}, {0x01, 0x7f}}}, {false, false, {}}}},
  };
  Scratch scratch;
  const std::string program = scratch.Write("gs", "#!/bin/sh\nexec cat <&3\n", 0755);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    GhostscriptRunner runner(StandInRequest(scratch, program, c.stream, c.color));
    RenderedPage page;
    for (const Page& expected : c.pages) {
      ASSERT_TRUE(runner.NextPage(&page)) << runner.error();
      EXPECT_EQ(page.bits, expected.bits);
      EXPECT_EQ(page.gray, expected.gray);
      if (expected.narrow.empty()) {
        EXPECT_EQ(runner.ReadNarrowRow(), nullptr);
        EXPECT_EQ(runner.failure(), GhostscriptFailure::kBadOutput);
        break;
      }
      for (const std::vector<uint8_t>& row : expected.narrow) {
        const uint8_t* at = runner.ReadNarrowRow();
        ASSERT_NE(at, nullptr) << runner.error();
        EXPECT_EQ(std::vector<uint8_t>(at, at + row.size()), row);
      }
    }
  }
}

// A binary PNM file's rows (P5 or P6, maxval 255, one comment line at most).
Rows ReadPnm(const std::string& path, int channels) {
  std::ifstream file(path, std::ios::binary);
  Rows rows;
  std::string magic;
  while (file >> magic) {
    int width = 0, height = 0, maxval = 0;
    file >> std::ws;
    if (file.peek() == '#') std::getline(file, magic);
    file >> width >> height >> maxval;
    file.get();
    for (int y = 0; y < height; ++y) {
      std::vector<uint8_t> row(static_cast<size_t>(width * channels));
      file.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size()));
      rows.push_back(row);
    }
  }
  return rows;
}

// The rows gs's plain device for request.color gives with the runner's
// arguments; empty if gs failed.
Rows PlainRows(const GhostscriptRequest& request, const Scratch& scratch) {
  std::vector<std::string> args = GhostscriptArguments(request, "", request.path);
  const std::string out = scratch.Write("plain.pnm", "");
  for (std::string& arg : args) {
    if (arg.rfind("-sDEVICE=", 0) == 0)
      arg = request.color == RasterColor::kRgb ? "-sDEVICE=ppmraw" : "-sDEVICE=pgmraw";
    if (arg == "-sOutputFile=-") arg = "-sOutputFile=" + out;
  }
  std::vector<char*> argv = {const_cast<char*>("gs")};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "gs", nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  if (status != 0) return {};
  return ReadPnm(out, RasterChannels(request.color));
}

TEST(GhostscriptRunner, PagesAreThoseOfThePlainDevices) {
  if (std::system("gs --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "gs is not installed";
  // Black and white, gray, then colour; 101 pixels wide, not whole bytes.
  const std::string document =
      "%!PS\n<< /PageSize [72 64] >> setpagedevice\n"
      "0 setgray 0 0 36 64 rectfill 40 10 moveto 70 50 lineto stroke showpage\n"
      "0.3 setgray 0 0 20 64 rectfill 0 setgray 30 0 5 64 rectfill showpage\n"
      "1 0 0 setrgbcolor 0 0 20 64 rectfill 0.5 setgray 30 0 20 64 rectfill showpage\n";
  Scratch scratch;
  const std::string path = scratch.Write("doc.ps", document);
  for (RasterColor color : {RasterColor::kRgb, RasterColor::kGray}) {
    SCOPED_TRACE(color == RasterColor::kRgb ? "RGB" : "gray");
    GhostscriptRequest request;
    request.path = path;
    request.color = color;
    request.xResolution = request.yResolution = 101;
    request.rasterWidth = 101;
    request.rasterHeight = 90;
    request.scaling = PrintScaling::kFit;
    Result result = ReadAll(request, true);
    ASSERT_EQ(result.failure, GhostscriptFailure::kNone);
    Rows plain = PlainRows(request, scratch);
    ASSERT_EQ(plain.size(), 3u * 90u);
    EXPECT_TRUE(result.rows == plain);
  }
}

// A PDF page that blends is drawn into gs's narrowing devices after its
// blending, past their colour check: at page sizes where gs blends in
// bands (an A4 page at 72 dpi), pnmraw sent such a page as gray.
TEST(GhostscriptRunner, BlendedPdfPagesKeepTheirColours) {
  if (std::system("gs --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "gs is not installed";
  Scratch scratch;
  const std::string source = scratch.Write(
      "blend.ps",
      "%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
      "1 0 0 setrgbcolor 100 400 300 300 rectfill\n"
      "0.5 .setfillconstantalpha 0 0 1 setrgbcolor 250 250 300 300 rectfill showpage\n");
  const std::string pdf = source.substr(0, source.size() - 2) + "pdf";
  ASSERT_EQ(std::system(("gs -q -dSAFER -dBATCH -dNOPAUSE -dALLOWPSTRANSPARENCY -sDEVICE=pdfwrite "
                         "-sOutputFile='" + pdf + "' '" + source + "'")
                            .c_str()),
            0);
  for (RasterColor color : {RasterColor::kRgb, RasterColor::kGray}) {
    SCOPED_TRACE(color == RasterColor::kRgb ? "RGB" : "gray");
    GhostscriptRequest request;
    request.path = pdf;
    request.color = color;
    request.xResolution = request.yResolution = 72;
    request.rasterWidth = request.paperWidth = 595;
    request.rasterHeight = request.paperHeight = 842;
    request.scaling = PrintScaling::kNone;
    Result result = ReadAll(request, true);
    ASSERT_EQ(result.failure, GhostscriptFailure::kNone);
    GhostscriptRequest plainRequest = request;
    plainRequest.plainDevice = true;
    Rows plain = PlainRows(plainRequest, scratch);
    ASSERT_EQ(plain.size(), 842u);
    EXPECT_TRUE(result.rows == plain);
    if (color == RasterColor::kRgb) {
      // Where the squares overlap: half blue over red.
      const std::vector<uint8_t>& row = result.rows[842 - 475];
      const uint8_t* pixel = &row[3 * 325];
      EXPECT_GT(pixel[0], 64);
      EXPECT_GT(pixel[2], 64);
      EXPECT_LT(pixel[1], 64);
    }
  }
}

}  // namespace
}  // namespace pagecolor_host

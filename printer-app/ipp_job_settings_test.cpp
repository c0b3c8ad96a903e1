// The printer application's page mapping and ink adapter: what each IPP
// value makes of the job's JobSettings, which pages are refused, and the
// printable area cut out of a line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ink_adapter.h"
#include "ipp_job_settings.h"
#include "state_file.h"

namespace pagecolor_app {
namespace {

// Tests the way from an IPP request and a raster header to JobSettings, the ink adapter, and the
// records of interrupted, held and finished jobs. Header and Request build the inputs, and Map
// runs the area, the crop and the mapping in the order a page needs. The expected values mostly
// sit in tables that a loop walks row by row. Override tests build real IPP attributes and parse
// them back, and the file tests work in a fresh temporary directory.
cups_page_header2_t Header(double widthPoints, double lengthPoints, unsigned dpi, cups_cspace_t space,
                           unsigned bits) {
  cups_page_header2_t h;
  std::memset(&h, 0, sizeof h);
  h.HWResolution[0] = h.HWResolution[1] = dpi;
  h.cupsWidth = static_cast<unsigned>(std::lround(widthPoints * dpi / 72));
  h.cupsHeight = static_cast<unsigned>(std::lround(lengthPoints * dpi / 72));
  h.cupsColorSpace = space;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsBitsPerColor = bits;
  unsigned colors = space == CUPS_CSPACE_SRGB || space == CUPS_CSPACE_RGB ? 3 : space == CUPS_CSPACE_CMYK ? 4 : 1;
  h.cupsNumColors = colors;
  h.cupsBitsPerPixel = bits * colors;
  // 2480 pixels of 24 bits are 7440 bytes; 4961 pixels of one bit round up to 621. Configure
  // refuses a header where this does not hold.
  h.cupsBytesPerLine = (h.cupsWidth * h.cupsBitsPerPixel + 7) / 8;
  h.cupsPageSize[0] = static_cast<float>(widthPoints);
  h.cupsPageSize[1] = static_cast<float>(lengthPoints);
  h.PageSize[0] = static_cast<unsigned>(std::lround(widthPoints));
  h.PageSize[1] = static_cast<unsigned>(std::lround(lengthPoints));
  return h;
}

// Chains the three calls a raster page goes through. The reason for a refusal is dropped, so tests
// that look at reasons call the functions themselves.
bool Map(const IppRequest& request, const cups_page_header2_t& header, JobSettings* s) {
  PrintableArea area;
  std::string error;
  if (!PrintableAreaFor(header, &area, &error)) return false;
  return MapJobSettings(request, CroppedHeader(header, area), s, &error);
}

// Takes a plain function pointer, so the lambdas in the tables may not capture; nullptr stands for
// the defaults.
IppRequest Request(void (*change)(IppRequest&)) {
  IppRequest r;
  if (change) change(r);
  return r;
}

struct Case {
  const char* name;
  IppRequest request;
  cups_page_header2_t header;
  JobSettings expected;  // only the fields below are compared
};

// The margins explain the pixel sizes: A4 at 300 dpi is 2480 x 3508 and loses 60 on each side,
// leaving 2360 x 3388; Letter at 600 dpi is 5100 x 6600 and loses 120, leaving 4860 x 6360. The
// two custom sizes expect paper code 0.
TEST(MapJobSettings, EachIppValueReachesTheSettings) {
  const cups_page_header2_t a4 = Header(595.28, 841.89, 300, CUPS_CSPACE_SRGB, 8);
  const cups_page_header2_t a4Gray = Header(595.28, 841.89, 300, CUPS_CSPACE_SW, 8);
  const cups_page_header2_t letter600 = Header(612, 792, 600, CUPS_CSPACE_SRGB, 8);
  const cups_page_header2_t bilevel = Header(595.28, 841.89, 600, CUPS_CSPACE_K, 1);
  // printerLevel, duplex, orientation, paper, media, width, height, x, y, mode,
  // source, face, ri, copies, collate, tonerSave
  const Case kCases[] = {
      {"colour defaults", Request(nullptr), a4, {3, 0, 0, 14, 0, 2360, 3388, 300, 300, 5, 0, 1, 0, 1, 1, 0, 0}},
      {"monochrome of an RGB page", Request([](IppRequest& r) { r.monochrome = true; }), a4,
       {3, 0, 0, 14, 0, 2360, 3388, 300, 300, 2, 0, 1, 0, 1, 1, 0, 0}},
      {"gray page", Request(nullptr), a4Gray, {3, 0, 0, 14, 0, 2360, 3388, 300, 300, 2, 0, 1, 0, 1, 1, 0, 0}},
      {"level 0 model", Request([](IppRequest& r) { r.printerLevel = 0; }), a4,
       {0, 0, 0, 14, 0, 2360, 3388, 300, 300, 2, 0, 1, 0, 1, 1, 0, 0}},
      {"one-bit black", Request(nullptr), bilevel, {3, 0, 0, 14, 0, 4721, 6776, 600, 600, 0, 0, 1, 0, 1, 1, 0, 0}},
      {"draft", Request([](IppRequest& r) { r.quality = Quality::kDraft; }), a4,
       {3, 0, 0, 14, 0, 2360, 3388, 300, 300, 5, 0, 1, 1, 1, 1, 1, 0}},
      {"high", Request([](IppRequest& r) { r.quality = Quality::kHigh; }), letter600,
       {3, 0, 0, 30, 0, 4860, 6360, 600, 600, 5, 0, 1, 0, 1, 1, 0, 0}},
      {"long edge", Request([](IppRequest& r) { r.twoSided = true; }), a4,
       {3, 2, 0, 14, 0, 2360, 3388, 300, 300, 5, 0, 1, 0, 1, 1, 0, 0}},
      {"short edge", Request([](IppRequest& r) { r.twoSided = r.shortEdge = true; }), a4,
       {3, 1, 0, 14, 0, 2360, 3388, 300, 300, 5, 0, 1, 0, 1, 1, 0, 0}},
      {"tray 3, thick, face up", Request([](IppRequest& r) {
         r.mediaSource = "tray-3";
         r.mediaType = "stationery-heavyweight";
         r.outputBin = "face-up";
       }), a4, {3, 0, 0, 14, 9, 2360, 3388, 300, 300, 5, 3, 0, 0, 1, 1, 0, 0}},
      {"extra thick at level 3", Request([](IppRequest& r) { r.mediaType = "extra-thick-back"; }), a4,
       {3, 0, 0, 14, 13, 2360, 3388, 300, 300, 5, 0, 1, 0, 1, 1, 0, 0}},
      {"extra thick at level 0 is thick", Request([](IppRequest& r) {
         r.printerLevel = 0;
         r.mediaType = "extra-thick-back";
       }), a4, {0, 0, 0, 14, 11, 2360, 3388, 300, 300, 2, 0, 1, 0, 1, 1, 0, 0}},
      {"unknown media type is plain", Request([](IppRequest& r) { r.mediaType = "extra-glossy"; }), a4,
       {3, 0, 0, 14, 0, 2360, 3388, 300, 300, 5, 0, 1, 0, 1, 1, 0, 0}},
      {"unknown tray is automatic", Request([](IppRequest& r) { r.mediaSource = "by-pass-tray"; }), a4,
       {3, 0, 0, 14, 0, 2360, 3388, 300, 300, 5, 0, 1, 0, 1, 1, 0, 0}},
      {"uncollated copies", Request([](IppRequest& r) {
         r.copies = 3;
         r.collate = false;
       }), a4, {3, 0, 0, 14, 0, 2360, 3388, 300, 300, 5, 0, 1, 0, 3, 0, 0, 0}},
      {"custom size", Request(nullptr), Header(288, 432, 300, CUPS_CSPACE_SRGB, 8),
       {3, 0, 0, 0, 0, 1080, 1680, 300, 300, 5, 0, 1, 0, 1, 1, 0, 0}},
      {"custom size wider than tall", Request(nullptr), Header(432, 288, 300, CUPS_CSPACE_SRGB, 8),
       {3, 0, 1, 0, 0, 1680, 1080, 300, 300, 5, 0, 1, 0, 1, 1, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Zeroed for each row, so a field the mapping leaves alone cannot carry a value over from the
    // row before.
    JobSettings s{};
    ASSERT_TRUE(Map(c.request, c.header, &s));
    const JobSettings& e = c.expected;
    EXPECT_EQ(s.printerLevel, e.printerLevel);
    EXPECT_EQ(s.duplexMode, e.duplexMode);
    EXPECT_EQ(s.orientation, e.orientation);
    EXPECT_EQ(s.paperCode, e.paperCode);
    EXPECT_EQ(s.mediaType, e.mediaType);
    EXPECT_EQ(s.widthPixels, e.widthPixels);
    EXPECT_EQ(s.heightLines, e.heightLines);
    EXPECT_EQ(s.xResolution, e.xResolution);
    EXPECT_EQ(s.colorMode, e.colorMode);
    EXPECT_EQ(s.paperSource, e.paperSource);
    EXPECT_EQ(s.outputFace, e.outputFace);
    // The rows expect 0 for normal and high quality and 1 for draft, the opposite sense of the
    // flag set in JobOptionsFor.
    EXPECT_EQ(s.resolutionImprovement, e.resolutionImprovement);
    EXPECT_EQ(s.copies, e.copies);
    EXPECT_EQ(s.collate, e.collate);
    EXPECT_EQ(s.tonerSave, e.tonerSave);
  }
}

// Short edge expects duplex mode 1 both upright and landscape, because DocumentSettings reverses
// the tumble flag for a wide page. The row for long edge and landscape expects 2 for the same
// reason.
TEST(DocumentSettings, PaperOrientationModeAndSidesOfARenderedDocument) {
  const DocumentPaper a4{595.28, 841.89, 300, 300, false};
  DocumentPaper a4Landscape = a4;
  a4Landscape.landscape = true;
  // 4 x 6 inches, expected without a named paper: the paper stays 2400 x 3600 pixels, and 120 off
  // each side leaves 2160 x 3360.
  const DocumentPaper photo600{288, 432, 600, 600, false};
  struct DocumentCase {
    const char* name;
    DocumentPaper paper;
    IppRequest request;
    // orientation, paperCode, widthPixels, heightLines, colorMode, duplexMode
    int orientation, paperCode, width, height, colorMode, duplexMode;
    int32_t paperWidth, paperHeight;  // for the print-scaling rule
  };
  const DocumentCase kCases[] = {
      {"A4 in colour", a4, Request(nullptr), 0, 14, 2360, 3388, 5, 0, 2480, 3508},
      {"A4 landscape", a4Landscape, Request(nullptr), 1, 14, 3388, 2360, 5, 0, 3508, 2480},
      {"monochrome", a4, Request([](IppRequest& r) { r.monochrome = true; }), 0, 14, 2360, 3388, 2, 0, 2480, 3508},
      {"level 0 model", a4, Request([](IppRequest& r) { r.printerLevel = 0; }), 0, 14, 2360, 3388, 2, 0, 2480, 3508},
      {"custom size at 600 dpi", photo600, Request(nullptr), 0, 0, 2160, 3360, 5, 0, 2400, 3600},
      {"short edge, portrait", a4, Request([](IppRequest& r) { r.twoSided = r.shortEdge = true; }), 0, 14, 2360,
       3388, 5, 1, 2480, 3508},
      {"short edge, landscape", a4Landscape, Request([](IppRequest& r) { r.twoSided = r.shortEdge = true; }), 1,
       14, 3388, 2360, 5, 1, 3508, 2480},
      {"long edge, landscape", a4Landscape, Request([](IppRequest& r) { r.twoSided = true; }), 1, 14, 3388, 2360,
       5, 2, 3508, 2480},
  };
  for (const DocumentCase& c : kCases) {
    SCOPED_TRACE(c.name);
    JobSettings s{};
    int32_t paperWidth = 0, paperHeight = 0;
    std::string error;
    ASSERT_TRUE(DocumentSettings(c.paper, c.request, &s, &paperWidth, &paperHeight, &error)) << error;
    EXPECT_EQ(s.orientation, c.orientation);
    EXPECT_EQ(s.paperCode, c.paperCode);
    EXPECT_EQ(s.widthPixels, c.width);
    EXPECT_EQ(s.heightLines, c.height);
    EXPECT_EQ(s.colorMode, c.colorMode);
    EXPECT_EQ(s.duplexMode, c.duplexMode);
    EXPECT_EQ(paperWidth, c.paperWidth);
    EXPECT_EQ(paperHeight, c.paperHeight);
  }
  // Papers and resolutions the printers lack are refused with a reason.
  const DocumentPaper kRefused[] = {{595.28, 841.89, 200, 200, false}, {1191, 1684, 300, 300, false},
                                    {100, 150, 300, 300, false}};
  // The first fails on 200 dpi, the second is too large at 1191 points across, and the third too
  // small at 100, below the 204 the slack allows.
  for (const DocumentPaper& paper : kRefused) {
    JobSettings s{};
    int32_t paperWidth = 0, paperHeight = 0;
    std::string error;
    EXPECT_FALSE(DocumentSettings(paper, Request(nullptr), &s, &paperWidth, &paperHeight, &error))
        << paper.widthPoints << "x" << paper.heightPoints << " at " << paper.xResolution;
    EXPECT_FALSE(error.empty());
  }
}

TEST(PrintableAreaFor, RefusesPagesThePrintersCannotPrint) {
  struct Bad {
    const char* name;
    cups_page_header2_t header;
  };
  // Starts as a valid A4 page and is then doubled in width: 4960 pixels are 1190.4 points against
  // a claimed 595.28, far past the slack of 6. The bytes per line are doubled too, so the row
  // length still fits the width.
  cups_page_header2_t lying = Header(595.28, 841.89, 300, CUPS_CSPACE_SW, 8);
  lying.cupsWidth *= 2;  // the raster claims twice the page's width
  lying.cupsBytesPerLine *= 2;
  const Bad kBad[] = {
      {"150 dpi", Header(595.28, 841.89, 150, CUPS_CSPACE_SW, 8)},
      {"2 GB page", Header(4800, 6480, 600, CUPS_CSPACE_SW, 8)},
      {"wider than 12 inches", Header(900, 1200, 300, CUPS_CSPACE_SW, 8)},
      {"smaller than the smallest envelope", Header(144, 144, 300, CUPS_CSPACE_SW, 8)},
      {"raster larger than its page", lying},
  };
  // With the slack a short edge must lie between 204 and 870 points, so 900 and 144 fall outside.
  // The 2 GB page, 40000 x 54000 pixels, is refused from its header alone.
  for (const Bad& b : kBad) {
    SCOPED_TRACE(b.name);
    PrintableArea area;
    std::string error;
    EXPECT_FALSE(PrintableAreaFor(b.header, &area, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ColorModeFor, RefusesFormatsItDoesNotConvert) {
  IppRequest request;
  std::string error;
  // CMYK is no accepted input, 16 bits fail the depth check, and one-bit sRGB fails it too, as
  // mode 0 is for gray input only.
  EXPECT_EQ(ColorModeFor(Header(595, 842, 300, CUPS_CSPACE_CMYK, 8), request, &error), -1);
  EXPECT_EQ(ColorModeFor(Header(595, 842, 300, CUPS_CSPACE_SRGB, 16), request, &error), -1);
  EXPECT_EQ(ColorModeFor(Header(595, 842, 300, CUPS_CSPACE_SRGB, 1), request, &error), -1);
}

// A page of 600 dpi is cut by 120 pixels on the left; the ink adapter must
// take the printable area, not the sheet's first pixels.
TEST(InkAdapter, CropsAndConverts) {
  cups_page_header2_t rgb = Header(595.28, 841.89, 600, CUPS_CSPACE_SRGB, 8);
  PrintableArea area;
  std::string error;
  ASSERT_TRUE(PrintableAreaFor(rgb, &area, &error));
  ASSERT_EQ(area.left, 120u);
  std::vector<uint8_t> line(rgb.cupsBytesPerLine, 255);
  // The first printable pixel mid grey, the next pure red; the margin black.
  for (unsigned x = 0; x < area.left; ++x) line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = 0;
  uint8_t* first = &line[3 * area.left];
  first[0] = first[1] = first[2] = 128;
  first[3] = 255, first[4] = 0, first[5] = 0;

  InkAdapter color;
  // This form takes the area's own width as the frame, so the line is read in place without a
  // fill.
  ASSERT_TRUE(color.Configure(rgb, area, 5, &error)) << error;
  std::vector<uint8_t> host(color.hostLineBytes());
  // One byte per pixel in each of four planes, laid end to end as C, M, Y, K: pixel x of plane p
  // is at p * w + x.
  ASSERT_EQ(host.size(), 4u * area.width);
  color.Convert(line.data(), host.data());
  const size_t w = area.width;
  // Grey is K alone; red is M and Y; the cut margin leaves no ink.
  EXPECT_EQ(host[0], 0);
  EXPECT_EQ(host[w], 0);
  EXPECT_EQ(host[2 * w], 0);
  EXPECT_EQ(host[3 * w], 127);
  EXPECT_EQ(host[1], 0);
  EXPECT_EQ(host[w + 1], 255);
  EXPECT_EQ(host[2 * w + 1], 255);
  EXPECT_EQ(host[3 * w + 1], 0);
  EXPECT_EQ(host[3 * w + 2], 0);

  // The same RGB line in mode 2 gives one plane. Only the grey and the white pixel are compared;
  // the red one, whose value depends on the luminance weights, is left out.
  InkAdapter gray;
  ASSERT_TRUE(gray.Configure(rgb, area, 2, &error)) << error;
  std::vector<uint8_t> grayHost(gray.hostLineBytes());
  ASSERT_EQ(grayHost.size(), w);
  gray.Convert(line.data(), grayHost.data());
  EXPECT_EQ(grayHost[0], 127);  // luminance 128
  EXPECT_EQ(grayHost[2], 0);  // white paper, no ink

  cups_page_header2_t bits = Header(595.28, 841.89, 600, CUPS_CSPACE_K, 1);
  std::vector<uint8_t> bitLine(bits.cupsBytesPerLine, 0xFF);  // all black, margin too
  std::memset(bitLine.data(), 0, area.left / 8);              // margin white...
  // The margin of 120 bits is 15 whole bytes, and 0x7F in byte 15 clears bit 120 alone. After the
  // shift that must be the top bit of the first host byte, or the crop is off.
  bitLine[area.left / 8] = 0x7F;  // ...and the first printable pixel white
  InkAdapter mono;
  ASSERT_TRUE(mono.Configure(bits, area, 0, &error)) << error;
  std::vector<uint8_t> monoHost(mono.hostLineBytes());
  mono.Convert(bitLine.data(), monoHost.data());
  EXPECT_EQ(monoHost[0], 0x7F);
  EXPECT_EQ(monoHost[1], 0xFF);
}

// A client's A4 page of whole points is a few pixels narrower than the
// plug-in's A4 line at 600 dpi: the line is filled to the paper with white
// paper, whatever the raster holds as white, and cut when it is wider.
TEST(InkAdapter, FillsOrCutsTheLineToThePaper) {
  struct LineCase {
    const char* name;
    cups_cspace_t space;
    unsigned bits;
    int colorMode;
    uint8_t blackByte;  // a byte of all-black pixels in this raster
    unsigned planes;
  };
  // White is 0xFF for sRGB and sGray but 0x00 for K, so a fill with one fixed byte would leave a
  // black strip in some rows.
  const LineCase cases[] = {
      {"sRGB", CUPS_CSPACE_SRGB, 8, 5, 0x00, 4},
      {"sGray", CUPS_CSPACE_SW, 8, 2, 0x00, 1},
      {"black ink", CUPS_CSPACE_K, 8, 2, 0xFF, 1},
      {"one-bit black", CUPS_CSPACE_K, 1, 0, 0xFF, 1},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    cups_page_header2_t header = Header(595, 842, 600, c.space, c.bits);
    PrintableArea area;
    std::string error;
    ASSERT_TRUE(PrintableAreaFor(header, &area, &error)) << error;
    std::vector<uint8_t> line(header.cupsBytesPerLine, c.blackByte);
    // The area is 4958 - 240 = 4718 pixels wide. Three more make 4721, the printable width of a
    // 595.28-point A4 page; two fewer make 4716, where 8-bit rasters are read without a copy.
    for (int extra : {3, -2}) {
      // A negative extra is converted to unsigned, and the sum wraps round to the width less 2.
      unsigned frame = area.width + extra;
      InkAdapter ink;
      ASSERT_TRUE(ink.Configure(header, area, frame, c.colorMode, &error)) << error;
      // One-bit planes may be padded beyond the last byte.
      size_t planeBytes = ink.hostLineBytes() / c.planes;
      if (c.bits == 1)
        ASSERT_GE(planeBytes, (frame + 7) / 8);
      else
        ASSERT_EQ(planeBytes, frame);
      // 0x55 is neither blank nor full ink, so an 8-bit pixel that Convert leaves unwritten fails
      // the comparison.
      std::vector<uint8_t> host(ink.hostLineBytes(), 0x55);
      ink.Convert(line.data(), host.data());
      // K is the last plane: the fourth for colour, the only one otherwise.
      const uint8_t* k = host.data() + (c.planes - 1) * planeBytes;
      auto inked = [&](unsigned x) {
        return c.bits == 1 ? (k[x / 8] & (0x80u >> (x % 8))) != 0 : k[x] == 255;
      };
      // In the cut case every x lies in the area, so the whole line must be black; in the filled
      // case the last three pixels must carry no ink.
      for (unsigned x = 0; x < frame; ++x) {
        bool inArea = x < area.width;
        ASSERT_EQ(inked(x), inArea) << "extra " << extra << ", pixel " << x;
        if (!inArea && c.bits == 8) {
          for (unsigned p = 0; p < c.planes; ++p) ASSERT_EQ(host[p * planeBytes + x], 0) << "plane " << p;
        }
      }
    }
  }
}

// A job that was printing when the server stopped is queued again; jobs in
// other states, other lines and a job merely named like a state stay.
TEST(StateFile, RequeuesJobsThatWerePrinting) {
  // In the first row the state goes from 5 to 3 and the processing time disappears. The fourth has
  // state="5" inside an escaped name, where a plain text search would hit the wrong place; the
  // printer line has the field too but is no Job line.
  struct StateCase {
    const char* line;
    const char* expected;
  } const cases[] = {
      {R"(Job created="10" filename="/s/p1j4-a.pdf" format="application/pdf" id="4" name="a" processing="11" state="5" username="u")",
       R"(Job created="10" filename="/s/p1j4-a.pdf" format="application/pdf" id="4" name="a" state="3" username="u")"},
      {R"(Job created="10" id="5" name="b" state="3" username="u")", R"(Job created="10" id="5" name="b" state="3" username="u")"},
      {R"(Job completed="12" created="10" id="3" name="c" processing="11" state="9" username="u")",
       R"(Job completed="12" created="10" id="3" name="c" processing="11" state="9" username="u")"},
      {R"(Job created="10" id="6" name="x state=\"5\"" state="4" username="u")",
       R"(Job created="10" id="6" name="x state=\"5\"" state="4" username="u")"},
      {R"(<Printer driver="pagecolor-color" id="1" name="color" state="5">)",
       R"(<Printer driver="pagecolor-color" id="1" name="color" state="5">)"},
  };
  for (const StateCase& c : cases) EXPECT_EQ(RequeueInterruptedJobs(c.line), c.expected);
  // Several lines at once: only the Job line changes, the line breaks stay, and a job without a
  // processing field is requeued as well.
  EXPECT_EQ(RequeueInterruptedJobs("a\nJob id=\"1\" state=\"5\"\nb\n"), "a\nJob id=\"1\" state=\"3\"\nb\n");
}

// The record of jobs held for their turn: each job with its printer, as
// job IDs are per printer; a record of job IDs alone (older versions) names
// any printer's (ID 0); a torn or edited file keeps only the whole lines.
TEST(HeldJobsRecord, KeepsWholeLinesWithTheirPrinters) {
  // Repeated lines merge in the set. The long row collects lines to be dropped: IDs of 0 or below,
  // IDs past 2147483647, trailing letters, doubled or leading spaces, a third number and an empty
  // line. Only 2 8 remains.
  struct RecordCase {
    const char* text;
    std::set<PrinterJob> jobs;
  } const cases[] = {
      {"", {}},
      {"1 7\n2 7\n1 3\n", {{1, 3}, {1, 7}, {2, 7}}},
      {"1 7\n1 7\n", {{1, 7}}},
      {"2 5\n1 1", {{1, 1}, {2, 5}}},  // no final newline
      {"7\n3\n", {{0, 3}, {0, 7}}},    // an older record
      {"4\n3 9\n", {{0, 4}, {3, 9}}},
      {"0 4\n-1 4\n1 0\n1 -2\n1 9x\n1  9\n 1 9\n1 2 3\n\n2147483648 1\n1 99999999999999999999\n2 8\n",
       {{2, 8}}},
  };
  for (const RecordCase& c : cases) EXPECT_EQ(ParseHeldJobs(c.text), c.jobs) << c.text;
  // The largest ID and printer 0 are the edge cases. The parser refuses an explicit 0 as the
  // printer, so {0, 40} survives only if it is written as a job ID alone.
  std::set<PrinterJob> jobs{{1, 2}, {2, 2}, {1, 2147483647}, {0, 40}};
  EXPECT_EQ(ParseHeldJobs(FormatHeldJobs(jobs)), jobs);
}

TEST(HeldJobsRecord, FileIsReplacedWholeAndMayBeAbsent) {
  std::string dir = ::testing::TempDir() + "held-jobs-XXXXXX";
  // mkdtemp replaces the X's in place, so dir holds the real name from here on.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string path = dir + "/held";
  EXPECT_TRUE(ReadHeldJobsFile(path).empty());
  ASSERT_TRUE(WriteHeldJobsFile(path, {{1, 5}, {1, 6}, {2, 9}}));
  ASSERT_TRUE(WriteHeldJobsFile(path, {{2, 6}}));
  EXPECT_EQ(ReadHeldJobsFile(path), (std::set<PrinterJob>{{2, 6}}));
  // No file with the suffix .new may be left beside the record after a successful write.
  EXPECT_NE(access((path + ".new").c_str(), F_OK), 0);
  EXPECT_FALSE(WriteHeldJobsFile(dir + "/missing/held", {{1, 1}}));
  // The file goes first, since rmdir takes only an empty directory.
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

// The record of how jobs ended: pages, reasons and the message whole
// (spaces and all, line breaks made spaces), per printer; torn lines are
// left out.
TEST(JobOutcomesRecord, KeepsEachJobsPagesReasonAndMessage) {
  // A line holds printer, job, pages, reasons and then the message up to the line end. The message
  // may be empty, but a line that stops before the reasons is dropped, as are negative or
  // overflowing numbers and a printer or job 0.
  struct OutcomeCase {
    const char* text;
    JobOutcomes outcomes;
  } const cases[] = {
      {"", {}},
      {"1 3 0 2048 cannot read the JPEG image: not a JPEG\n2 3 0 4096 page 2: too large \n",
       {{{1, 3}, {0, 2048, "cannot read the JPEG image: not a JPEG"}}, {{2, 3}, {0, 4096, "page 2: too large "}}}},
      {"1 4 6 0 \n", {{{1, 4}, {6, 0, ""}}}},
      {"1 4 0 8 first\n1 4 2 0 second\n", {{{1, 4}, {2, 0, "second"}}}},  // the later line counts
      {"0 4 0 8 a\n1 0 0 8 a\n1 4 -1 8 a\n1 4 x 8 a\n1 4 0 x a\n1 4 0 -8 a\n1 4 0\n1 4\n1\n"
       "1 4 0 99999999999 a\n1 4 99999999999 0 a\n3 5 7 1 kept",
       {{{3, 5}, {7, 1, "kept"}}}},
  };
  for (const OutcomeCase& c : cases) EXPECT_EQ(ParseJobOutcomes(c.text), c.outcomes) << c.text;
  // The \n and the \r each become one space, since a break inside a message would split its line
  // in the record.
  JobOutcomes outcomes{{{1, 2}, {0, 2048, "line one\nline two\r"}}, {{2, 2}, {12, 0, ""}}};
  JobOutcomes back = ParseJobOutcomes(FormatJobOutcomes(outcomes));
  outcomes[{1, 2}].message = "line one line two ";
  EXPECT_EQ(back, outcomes);

  std::string dir = ::testing::TempDir() + "outcomes-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string path = dir + "/outcomes";
  EXPECT_TRUE(ReadJobOutcomesFile(path).empty());
  ASSERT_TRUE(WriteJobOutcomesFile(path, outcomes));
  EXPECT_EQ(ReadJobOutcomesFile(path), outcomes);
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

// An "overrides" attribute as a client sends it: one collection per entry,
// each built by its function.
struct Overrides {
  // The struct owns the message and attr lives inside it, so attr is valid only as long as this
  // object.
  ipp_t* message = ippNew();
  ipp_attribute_t* attr = nullptr;
  ~Overrides() { ippDelete(message); }
  // The first entry creates the attribute; later ones are set at the index just past the last,
  // which makes it grow.
  void Add(void (*fill)(ipp_t*)) {
    ipp_t* member = ippNew();
    fill(member);
    if (attr == nullptr) {
      attr = ippAddCollection(message, IPP_TAG_JOB, "overrides", member);
    } else {
      // attr goes in by address because CUPS may move the attribute when it grows.
      ippSetCollection(message, &attr, ippGetCount(attr), member);
    }
    // The message holds its own reference to the collection, so this drops only the one from
    // ippNew.
    ippDelete(member);
  }
};

void Pages(ipp_t* c, int lower, int upper) { ippAddRange(c, IPP_TAG_ZERO, "pages", lower, upper); }

void MediaCol(ipp_t* c, const char* name, const char* value) {
  ipp_t* media = ippNew();
  ippAddString(media, IPP_TAG_ZERO, IPP_TAG_KEYWORD, name, nullptr, value);
  ippAddCollection(c, IPP_TAG_ZERO, "media-col", media);
  ippDelete(media);
}

TEST(PageOverrides, ChangeOnlyThePagesTheyName) {
  Overrides o;
  o.Add([](ipp_t* c) { Pages(c, 2, 3); MediaCol(c, "media-source", "tray-2"); });
  o.Add([](ipp_t* c) { Pages(c, 1, 5); MediaCol(c, "media-type", "transparency"); });
  // Later entries win where they overlap.
  o.Add([](ipp_t* c) {
    // Page 3 is named by all three entries for this document: it keeps tray-2 from the first,
    // while the media type of the second gives way to this one.
    Pages(c, 3, 3);
    MediaCol(c, "media-type", "stationery-heavyweight");
    ippAddString(c, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "output-bin", nullptr, "face-up");
    ippAddInteger(c, IPP_TAG_ZERO, IPP_TAG_ENUM, "print-quality", IPP_QUALITY_DRAFT);
    ippAddString(c, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "sides", nullptr, "two-sided-short-edge");
  });
  // Another document of the job: not this one.
  o.Add([](ipp_t* c) {
    // Covers the pages tested below, so tray-4 would show up if the document number were ignored.
    // The number comes as a plain integer, which Ranges also takes.
    Pages(c, 1, 9);
    ippAddInteger(c, IPP_TAG_ZERO, IPP_TAG_INTEGER, "document-numbers", 2);
    MediaCol(c, "media-source", "tray-4");
  });
  std::vector<PageOverride> overrides;
  std::string ignored, error;
  ASSERT_TRUE(ParseOverrides(o.attr, &overrides, &ignored, &error)) << error;
  EXPECT_EQ(ignored, "");
  ASSERT_EQ(overrides.size(), 4u);

  IppRequest job;
  job.mediaSource = "tray-1";
  // Page 5 is the last page of the second entry and shows that ranges are inclusive; page 6 is
  // past it and keeps the job's values.
  const struct {
    int page;
    const char* source;
    const char* type;
    const char* bin;
    bool twoSided;
    Quality quality;
  } kPages[] = {
      {1, "tray-1", "transparency", "face-down", false, Quality::kNormal},
      {2, "tray-2", "transparency", "face-down", false, Quality::kNormal},
      {3, "tray-2", "stationery-heavyweight", "face-up", true, Quality::kDraft},
      {5, "tray-1", "transparency", "face-down", false, Quality::kNormal},
      {6, "tray-1", "stationery", "face-down", false, Quality::kNormal},
  };
  for (const auto& p : kPages) {
    SCOPED_TRACE(p.page);
    IppRequest r = RequestForPage(job, overrides, p.page);
    EXPECT_EQ(r.mediaSource, p.source);
    EXPECT_EQ(r.mediaType, p.type);
    EXPECT_EQ(r.outputBin, p.bin);
    EXPECT_EQ(r.twoSided, p.twoSided);
    EXPECT_EQ(r.quality, p.quality);
  }
  // The tray reaches the page's settings.
  JobSettings s;
  ASSERT_TRUE(Map(RequestForPage(job, overrides, 2), Header(595.28, 841.89, 300, CUPS_CSPACE_SW, 8), &s));
  EXPECT_EQ(s.paperSource, 2);
  // The monochrome model cannot print two-sided, whatever a page asks.
  IppRequest mono;
  mono.printerLevel = 0;
  // Page 3 asks for two-sided-short-edge, but level 0 is below the 2 that RequestForPage demands.
  EXPECT_FALSE(RequestForPage(mono, overrides, 3).twoSided);
}

TEST(PageOverrides, IgnoreWhatCannotChangePerPageAndRefuseMalformedOnes) {
  {
    Overrides o;
    o.Add([](ipp_t* c) {
      Pages(c, 1, 1);
      ippAddString(c, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "print-color-mode", nullptr, "monochrome");
      MediaCol(c, "media-size-name", "iso_a5_148x210mm");
    });
    std::vector<PageOverride> overrides;
    std::string ignored, error;
    ASSERT_TRUE(ParseOverrides(o.attr, &overrides, &ignored, &error)) << error;
    // Names appear in the order they were met, and a media-col member carries its parent as a
    // prefix.
    EXPECT_EQ(ignored, "print-color-mode, media-col/media-size-name");
    IppRequest job;
    EXPECT_FALSE(RequestForPage(job, overrides, 1).monochrome);
  }
  // The rows fail in turn: missing pages at the end of ParseOverride, page zero and the reversed
  // range in Ranges, the numeric bin by its tag, and quality 7 by the limits 3 to 5.
  const struct {
    const char* name;
    void (*fill)(ipp_t*);
  } kBad[] = {
      {"no pages", [](ipp_t* c) { MediaCol(c, "media-source", "tray-2"); }},
      {"page zero", [](ipp_t* c) { Pages(c, 0, 2); }},
      {"range upside down", [](ipp_t* c) { Pages(c, 3, 2); }},
      {"bin as a number",
       [](ipp_t* c) {
         Pages(c, 1, 1);
         ippAddInteger(c, IPP_TAG_ZERO, IPP_TAG_INTEGER, "output-bin", 1);
       }},
      {"quality out of range",
       [](ipp_t* c) {
         Pages(c, 1, 1);
         ippAddInteger(c, IPP_TAG_ZERO, IPP_TAG_ENUM, "print-quality", 7);
       }},
  };
  for (const auto& bad : kBad) {
    SCOPED_TRACE(bad.name);
    Overrides o;
    o.Add(bad.fill);
    std::vector<PageOverride> overrides;
    std::string ignored, error;
    EXPECT_FALSE(ParseOverrides(o.attr, &overrides, &ignored, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace pagecolor_app

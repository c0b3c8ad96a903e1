// The filter's mapping from CUPS page headers to job settings and to the
// raster's place on the page, its line conversion checked against lines
// laid out here from known ink planes in every raster layout CUPS can send,
// and the built filter run on cut and hostile raster streams made here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cups_settings.h"
#include "line_converter.h"
#include "line_placement.h"
#include "pagecolor.h"

#ifndef PAGECOLOR_INSPECT_PATH
#define PAGECOLOR_INSPECT_PATH ""
#endif

namespace pagecolor_cups {
namespace {

// Builds a header whose bit and byte counts agree with its layout, since Configure refuses one
// that does not add up. A one-bit CMYK line of 37 pixels takes (37 * 4 + 7) / 8 = 19 bytes
// chunked, four padded rows of 5 = 20 bytes banded, and 5 bytes a row planar. Page size, margins
// and boxes stay zero, so MapPageSettings then takes the raster itself as the page.
cups_page_header2_t Header(unsigned widthPixels, unsigned heightLines, cups_cspace_t space,
                           unsigned bits, cups_order_t order) {
  cups_page_header2_t h;
  std::memset(&h, 0, sizeof h);
  h.cupsWidth = widthPixels;
  h.cupsHeight = heightLines;
  h.HWResolution[0] = h.HWResolution[1] = 300;
  h.cupsColorSpace = space;
  h.cupsBitsPerColor = bits;
  h.cupsColorOrder = order;
  unsigned colors = space == CUPS_CSPACE_CMYK || space == CUPS_CSPACE_KCMY ? 4
                    : space == CUPS_CSPACE_RGB                             ? 3
                                                                           : 1;
  unsigned rowBytes = (widthPixels * bits + 7) / 8;
  // With one colour the three orders describe the same bytes, so K and W go through the chunked
  // sums whatever order is asked for.
  if (order == CUPS_ORDER_CHUNKED || colors == 1) {
    h.cupsBitsPerPixel = bits * colors;
    h.cupsBytesPerLine = (widthPixels * bits * colors + 7) / 8;
  } else {
    // Banded and planar lines keep each colour's samples together, so a pixel unit is one colour's
    // bits. They differ only in whether a line holds the rows of all colours or of one.
    h.cupsBitsPerPixel = bits;
    h.cupsBytesPerLine = order == CUPS_ORDER_BANDED ? rowBytes * colors : rowBytes;
  }
  return h;
}

// The raster stays 2480 by 3508 pixels whatever page size is passed. A test that passes landscape
// points can therefore tell whether the settings came from the page size or from the raster.
cups_page_header2_t A4Page(double widthPoints, double heightPoints) {
  cups_page_header2_t h = Header(2480, 3508, CUPS_CSPACE_K, 8, CUPS_ORDER_CHUNKED);
  h.cupsPageSize[0] = static_cast<float>(widthPoints);
  h.cupsPageSize[1] = static_cast<float>(heightPoints);
  return h;
}

TEST(PaperSize, MatchesByDimensionsInEitherOrientation) {
  struct Case {
    double width, height;
    int code;
  };
  // The near misses fix the tolerance: 598 x 844 is 3 and 2 points off 595 x 842 and still gives
  // 14, while 599 x 842 is 4 points off and gives nothing. Sizes in both orientations must give
  // one code, as 612 x 792 style entries and their turned forms do for 14 and 36.
  const Case kCases[] = {
      {595, 842, 14},   {842, 595, 14},  {595.28f, 841.89f, 14}, {598, 844, 14},
      {599, 842, 0},    {842, 1191, 13}, {729, 1032, 24},        {516, 729, 25},
      {499, 709, 99},   {612, 792, 30},  {396, 612, 31},         {612, 1008, 32},
      {522, 756, 33},   {612, 936, 34},  {576, 756, 35},         {792, 1224, 36},
      {1224, 792, 36},  {595, 935, 37},  {864, 1296, 75},        {279, 540, 80},
      {297, 684, 81},   {312, 624, 90},  {459, 649, 91},         {323, 459, 92},
      {420, 595, 15},   {300, 400, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const pagecolor_host::Paper* paper = FindPaperSize(c.width, c.height);
    // A null result stands for no match and is compared as 0, so no paper in this table may have 0
    // as its real code.
    EXPECT_EQ(paper ? paper->code : 0, c.code);
  }
}

TEST(PageSettings, OrientationAndDuplexFollowThePageShape) {
  struct Case {
    double width, height;
    bool duplex, tumble;
    int orientation, duplexMode;
  };
  // Tumble swaps meaning with the page shape: a portrait sheet gives mode 2 untumbled and 1
  // tumbled, a landscape sheet 1 and 2. Without duplex the mode is 0 even when Tumble is set, as
  // the last row checks.
  const Case kCases[] = {
      {595, 842, false, false, 0, 0}, {595, 842, true, false, 0, 2}, {595, 842, true, true, 0, 1},
      {842, 595, true, false, 1, 1},  {842, 595, true, true, 1, 2},  {842, 595, false, true, 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + " duplex " + std::to_string(c.duplex) + " tumble " +
                 std::to_string(c.tumble));
    cups_page_header2_t h = A4Page(c.width, c.height);
    h.Duplex = c.duplex ? CUPS_TRUE : CUPS_FALSE;
    h.Tumble = c.tumble ? CUPS_TRUE : CUPS_FALSE;
    JobSettings s;
    std::string error;
    ASSERT_TRUE(MapPageSettings(h, FilterOptions{}, &s, &error)) << error;
    EXPECT_EQ(s.orientation, c.orientation);
    EXPECT_EQ(s.duplexMode, c.duplexMode);
    EXPECT_EQ(s.paperCode, 14);
    // A4 less 0.2 inch a side at 300 dpi, whatever raster came.
    EXPECT_EQ(s.widthPixels, c.orientation == 0 ? 2360 : 3388);
    EXPECT_EQ(s.heightLines, c.orientation == 0 ? 3388 : 2360);
  }
}

TEST(PageSettings, ColorModeByColourSpaceDepthAndCompression) {
  struct Case {
    cups_cspace_t space;
    unsigned bits;
    bool compression;
    int colorMode;  // -1: refused
  };
  // Compression raises an 8-bit mode by one, from 1 to 2 for grey and from 4 to 5 for colour,
  // while the one-bit rows give 0 and 3. RGB shares the CMYK modes at 8 bits but is refused at one
  // bit.
  const Case kCases[] = {
      {CUPS_CSPACE_K, 1, true, 0},      {CUPS_CSPACE_W, 1, false, 0},     {CUPS_CSPACE_K, 8, true, 2},
      {CUPS_CSPACE_SW, 8, false, 1},    {CUPS_CSPACE_CMYK, 1, true, 3},   {CUPS_CSPACE_KCMY, 8, false, 4},
      {CUPS_CSPACE_CMYK, 8, true, 5},   {CUPS_CSPACE_RGB, 8, true, 5},    {CUPS_CSPACE_SRGB, 8, false, 4},
      {CUPS_CSPACE_RGB, 1, true, -1},   {CUPS_CSPACE_K, 16, true, -1},    {CUPS_CSPACE_CMYK, 2, true, -1},
      {CUPS_CSPACE_CIELab, 8, true, -1}, {CUPS_CSPACE_DEVICE1, 8, true, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("space " + std::to_string(c.space) + " bits " + std::to_string(c.bits));
    cups_page_header2_t h = Header(100, 10, c.space, c.bits, CUPS_ORDER_CHUNKED);
    FilterOptions options;
    options.compression = c.compression;
    JobSettings s;
    std::string error;
    // The return value must agree with the table in both directions, so a format that starts to be
    // accepted by accident fails here as well as one that stops working.
    EXPECT_EQ(MapPageSettings(h, options, &s, &error), c.colorMode >= 0);
    if (c.colorMode >= 0) {
      EXPECT_EQ(s.colorMode, c.colorMode);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(PageSettings, OptionsOverrideTheHeaderAndHeaderFillsTheRest) {
  cups_page_header2_t h = A4Page(595, 842);
  h.MediaPosition = 3;
  std::strcpy(h.MediaType, "Transparency");
  // The number disagrees with the name on purpose: Transparency is 8, so a result of 9 would show
  // that the number had won.
  h.cupsMediaType = 9;
  h.OutputFaceUp = CUPS_TRUE;
  h.Collate = CUPS_TRUE;
  h.HWResolution[0] = 600;
  h.HWResolution[1] = 300;
  JobSettings s;
  std::string error;
  ASSERT_TRUE(MapPageSettings(h, FilterOptions{}, &s, &error)) << error;
  EXPECT_EQ(s.paperSource, 3);
  EXPECT_EQ(s.mediaType, 8);  // the name wins over the number
  // The setting runs against the header's flag: OutputFaceUp true gives 0 here.
  EXPECT_EQ(s.outputFace, 0);
  EXPECT_EQ(s.collate, 1);
  EXPECT_EQ(s.xResolution, 600);
  EXPECT_EQ(s.yResolution, 300);
  EXPECT_EQ(s.printerLevel, 2);
  EXPECT_EQ(s.copies, 1);
  // An option left unset gives 0, and switching the improvement off further down gives 1, so this
  // value must not be read as an on switch.
  EXPECT_EQ(s.resolutionImprovement, 0);
  EXPECT_EQ(s.tonerSave, 0);

  // An empty name lets the header's number through. The same settings object is passed again, so
  // the call must overwrite what the earlier one left in it.
  h.MediaType[0] = '\0';
  ASSERT_TRUE(MapPageSettings(h, FilterOptions{}, &s, &error));
  EXPECT_EQ(s.mediaType, 9);

  // Each value chosen here differs from what the header gave above, so an option that was ignored
  // would show up as the old value.
  FilterOptions options;
  options.printerLevel = 0;
  options.paperSource = 1;
  options.mediaType = 12;
  options.outputFace = 1;
  options.collate = 0;
  options.copies = 4;
  options.tonerSave = true;
  options.resolutionImprovement = false;
  ASSERT_TRUE(MapPageSettings(h, options, &s, &error));
  EXPECT_EQ(s.printerLevel, 0);
  EXPECT_EQ(s.paperSource, 1);
  EXPECT_EQ(s.mediaType, 12);
  EXPECT_EQ(s.outputFace, 1);
  EXPECT_EQ(s.collate, 0);
  EXPECT_EQ(s.copies, 4);
  EXPECT_EQ(s.tonerSave, 1);
  EXPECT_EQ(s.resolutionImprovement, 1);
}

TEST(PageSettings, RefusesBrokenGeometry) {
  // Each row breaks one thing: zero width, zero height, a width beyond what is accepted, and zero
  // horizontal resolution, which would leave lengths in points without a pixel size. No page size
  // is set, so the raster's own size is what gets judged.
  const struct {
    unsigned width, height, xres, yres;
  } kCases[] = {{0, 10, 300, 300}, {10, 0, 300, 300}, {70000, 10, 300, 300}, {10, 10, 0, 300}};
  for (const auto& c : kCases) {
    cups_page_header2_t h = Header(c.width, c.height, CUPS_CSPACE_K, 8, CUPS_ORDER_CHUNKED);
    h.HWResolution[0] = c.xres;
    h.HWResolution[1] = c.yres;
    JobSettings s;
    std::string error;
    EXPECT_FALSE(MapPageSettings(h, FilterOptions{}, &s, &error)) << c.width << "x" << c.height;
  }
}

TEST(ChoiceNames, MediaTypesAndSlots) {
  EXPECT_EQ(MediaTypeCode("Plain"), 0);
  EXPECT_EQ(MediaTypeCode("ThickBack"), 11);
  EXPECT_EQ(MediaTypeCode("ExtraThickBack"), 13);
  EXPECT_EQ(MediaTypeCode("5"), 5);
  // Numbers work as media names within the range only: 5 passes and 14 is just past the end. Input
  // slots take no bare numbers, so 5 is refused there.
  EXPECT_EQ(MediaTypeCode("14"), -1);
  EXPECT_EQ(MediaTypeCode("Glossy"), -1);
  EXPECT_EQ(MediaTypeCode(""), -1);
  EXPECT_EQ(InputSlotCode("Auto"), 0);
  EXPECT_EQ(InputSlotCode("Tray4"), 4);
  EXPECT_EQ(InputSlotCode("5"), -1);
}

// Ink planes C, M, Y, K (or K alone) of one line: 0..255, or 0/1 one-bit.
using Planes = std::vector<std::vector<uint8_t>>;

// Gives the sample CUPS would send for one ink amount, the inverse of what the converter does. The
// line tests start from known ink, turn it into raster with this function and expect the converter
// to bring the same ink back.
uint8_t Component(const Planes& ink, cups_cspace_t space, int component, size_t x, unsigned bits) {
  uint8_t white = bits == 1 ? 1 : 255;
  switch (space) {
    case CUPS_CSPACE_K:
      return ink[0][x];
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
      return static_cast<uint8_t>(white - ink[0][x]);
    case CUPS_CSPACE_KCMY:
      // In KCMY order component 0 is K, which is plane 3 here, and components 1 to 3 are planes 0
      // to 2: (0 + 3) % 4 = 3 and (1 + 3) % 4 = 0.
      return ink[(component + 3) % 4][x];
    case CUPS_CSPACE_RGB:
      // Grey-free ink, so the colours survive the complement exactly.
      return static_cast<uint8_t>(255 - ink[component][x] - ink[3][x]);
    default:
      return ink[component][x];
  }
}

// Lays out one line of ink as CUPS sends it: the chunked or banded line, or
// one row per colour when planar.
std::vector<std::vector<uint8_t>> LayOut(const cups_page_header2_t& h, const Planes& ink) {
  // RGB ink comes as four planes but is sent as three colours, because K is already folded into
  // each of them by Component.
  unsigned colors = h.cupsColorSpace == CUPS_CSPACE_RGB ? 3 : static_cast<unsigned>(ink.size());
  bool chunked = h.cupsColorOrder == CUPS_ORDER_CHUNKED || colors == 1;
  bool planar = h.cupsColorOrder == CUPS_ORDER_PLANAR && colors > 1;
  unsigned bits = h.cupsBitsPerColor;
  size_t rowBytes = (h.cupsWidth * bits + 7) / 8;
  size_t unitsPerByte = 8 / bits;
  std::vector<std::vector<uint8_t>> rows(planar ? colors : 1,
                                         std::vector<uint8_t>(planar ? rowBytes : h.cupsBytesPerLine, 0));
  for (unsigned c = 0; c < colors; ++c) {
    std::vector<uint8_t>& row = rows[planar ? c : 0];
    for (size_t x = 0; x < h.cupsWidth; ++x) {
      uint8_t value = Component(ink, static_cast<cups_cspace_t>(h.cupsColorSpace), c, x, bits);
      // Counts in samples: bytes at 8 bits, bits at one bit. A banded one-bit line of 37 pixels
      // has rows of 5 bytes, so pixel 3 of colour 2 is sample 2 * 5 * 8 + 3 = 83, which is bit
      // mask 0x10 of byte 10.
      size_t unit = chunked ? x * colors + c : planar ? x : c * rowBytes * unitsPerByte + x;
      if (bits == 8) {
        row[unit] = value;
      } else if (value) {
        row[unit / 8] |= static_cast<uint8_t>(0x80 >> (unit % 8));
      }
    }
  }
  // Whatever the raster holds past the last pixel must not become ink: pad K
  // with ones here, and W keeps zero bits, which read as black.
  if (bits == 1 && h.cupsColorSpace == CUPS_CSPACE_K && h.cupsWidth % 8 != 0) {
    // A width of 37 uses 5 bits of its last byte, so 0xFF >> 5 = 0x07 fills the other three. The
    // check for a whole number of bytes matters: at a width of 64 the shift would be zero and real
    // pixels would be inked.
    rows[0].back() |= static_cast<uint8_t>(0xFF >> (h.cupsWidth % 8));
  }
  return rows;
}

// Lays the planes one after another, each in its own row of stride bytes. The line starts as zeros
// and only ink is written, so comparing whole lines also requires the padding to be blank.
std::vector<uint8_t> ExpectedHostLine(const Planes& ink, unsigned bits, size_t stride) {
  std::vector<uint8_t> line(ink.size() * stride, 0);
  for (size_t p = 0; p < ink.size(); ++p) {
    for (size_t x = 0; x < ink[p].size(); ++x) {
      if (bits == 8) {
        line[p * stride + x] = ink[p][x];
      } else if (ink[p][x]) {
        line[p * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return line;
}

TEST(LineConverter, EveryLayoutGivesThePlugInPlanes) {
  struct Case {
    cups_cspace_t space;
    unsigned bits;
    cups_order_t order;
  };
  const Case kCases[] = {
      {CUPS_CSPACE_K, 1, CUPS_ORDER_CHUNKED},    {CUPS_CSPACE_W, 1, CUPS_ORDER_CHUNKED},
      {CUPS_CSPACE_K, 8, CUPS_ORDER_CHUNKED},    {CUPS_CSPACE_W, 8, CUPS_ORDER_PLANAR},
      {CUPS_CSPACE_SW, 8, CUPS_ORDER_BANDED},    {CUPS_CSPACE_CMYK, 8, CUPS_ORDER_CHUNKED},
      {CUPS_CSPACE_CMYK, 8, CUPS_ORDER_BANDED},  {CUPS_CSPACE_CMYK, 8, CUPS_ORDER_PLANAR},
      {CUPS_CSPACE_KCMY, 8, CUPS_ORDER_CHUNKED}, {CUPS_CSPACE_KCMY, 8, CUPS_ORDER_BANDED},
      {CUPS_CSPACE_CMYK, 1, CUPS_ORDER_CHUNKED}, {CUPS_CSPACE_CMYK, 1, CUPS_ORDER_BANDED},
      {CUPS_CSPACE_CMYK, 1, CUPS_ORDER_PLANAR},  {CUPS_CSPACE_KCMY, 1, CUPS_ORDER_CHUNKED},
      {CUPS_CSPACE_RGB, 8, CUPS_ORDER_CHUNKED},  {CUPS_CSPACE_RGB, 8, CUPS_ORDER_BANDED},
      {CUPS_CSPACE_RGB, 8, CUPS_ORDER_PLANAR},
  };
  // A fixed seed gives the same ink on each run, so a failing width and layout can be repeated.
  std::mt19937 random(7);
  // 64 ends on a byte and on a 32-bit boundary, while 1, 37 and 301 leave part of a byte over,
  // where padding could turn into ink.
  for (unsigned width : {1u, 37u, 64u, 301u}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE("space " + std::to_string(c.space) + " bits " + std::to_string(c.bits) + " order " +
                   std::to_string(c.order) + " width " + std::to_string(width));
      cups_page_header2_t h = Header(width, 1, c.space, c.bits, c.order);
      bool color = c.space == CUPS_CSPACE_CMYK || c.space == CUPS_CSPACE_KCMY || c.space == CUPS_CSPACE_RGB;
      JobSettings s;
      std::string error;
      // The colour mode is taken from MapPageSettings rather than written in the table, so the
      // mapping and the converter are tested as the pair they must be: Configure needs a mode that
      // suits the header.
      ASSERT_TRUE(MapPageSettings(h, FilterOptions{}, &s, &error)) << error;
      LineConverter converter;
      ASSERT_TRUE(converter.Configure(h, s.colorMode, &error)) << error;

      Planes ink(color ? 4 : 1, std::vector<uint8_t>(width));
      for (size_t x = 0; x < width; ++x) {
        for (auto& plane : ink) plane[x] = static_cast<uint8_t>(c.bits == 1 ? random() & 1 : random() & 0xFF);
        if (c.space == CUPS_CSPACE_RGB) {
          // One colour ink plus black, as the grey replacement makes it.
          uint8_t k = static_cast<uint8_t>(random() % 128);
          uint8_t v = static_cast<uint8_t>(random() % 128);
          ink[0][x] = ink[1][x] = ink[2][x] = 0;
          ink[x % 3][x] = v;
          ink[3][x] = k;
        }
      }
      std::vector<std::vector<uint8_t>> layout = LayOut(h, ink);
      // Ties the test's layout to the converter's idea of one read: a single colour's row when
      // planar, otherwise the complete line.
      ASSERT_EQ(layout[0].size(), converter.rawLineBytes());
      int colors = converter.rasterColors();
      size_t bandRowBytes = converter.rawLineBytes() / colors;
      const uint8_t* rows[4];
      for (int k = 0; k < 4; ++k) {
        // ConvertLine is given four row pointers even for one or three colours. The spare ones
        // point at the first colour's row, so none is left unset.
        int colour = k < colors ? k : 0;
        if (converter.planar()) {
          rows[k] = layout[colour].data();
        } else if (c.order == CUPS_ORDER_CHUNKED || colors == 1) {
          rows[k] = layout[0].data();
        } else {
          // A banded line is one buffer, so each colour's pointer is moved on by its share of it.
          // For four colours in 20 bytes the rows start at 0, 5, 10 and 15.
          rows[k] = layout[0].data() + colour * bandRowBytes;
        }
      }
      // The buffer starts with a pattern that is neither blank nor solid, so a byte that
      // ConvertLine leaves unwritten, padding included, shows up in the comparison.
      std::vector<uint8_t> host(converter.hostLineBytes(), 0xA5);
      converter.ConvertLine(rows, host.data());
      // One-bit rows are padded to four bytes: 37 pixels give (37 + 31) / 32 * 4 = 8 bytes and 301
      // give 40. Rows of 8-bit samples have no padding.
      size_t stride = c.bits == 1 ? (width + 31) / 32 * 4 : width;
      EXPECT_EQ(host, ExpectedHostLine(ink, c.bits, stride));
    }
  }
}

TEST(LineConverter, RefusesHeadersThatDoNotAddUp) {
  std::string error;
  LineConverter converter;
  cups_page_header2_t h = Header(100, 1, CUPS_CSPACE_CMYK, 8, CUPS_ORDER_CHUNKED);
  // A line of 100 chunked CMYK pixels needs 400 bytes, so this header is one byte short, and
  // trusting it would read past the line.
  h.cupsBytesPerLine = 399;
  EXPECT_FALSE(converter.Configure(h, 5, &error));
  h = Header(100, 1, CUPS_CSPACE_CMYK, 1, CUPS_ORDER_BANDED);
  // Banded samples are counted per colour, so one-bit data must say 1 bit a pixel. The 4 would be
  // right for chunked data only.
  h.cupsBitsPerPixel = 4;
  EXPECT_FALSE(converter.Configure(h, 3, &error));
  h = Header(100, 1, CUPS_CSPACE_K, 8, CUPS_ORDER_CHUNKED);
  const unsigned kUnknownOrder = 7;
  // The order field is an enum that takes no plain number by assignment, so the bytes of the
  // unknown value are copied over it.
  std::memcpy(&h.cupsColorOrder, &kUnknownOrder, sizeof kUnknownOrder);
  EXPECT_FALSE(converter.Configure(h, 1, &error));
  EXPECT_FALSE(error.empty());
}

// Header of a page rendered for a sheet: page size in points, the raster's
// bounding box (cupsImagingBBox when exact, else ImagingBoundingBox).
cups_page_header2_t SheetPage(unsigned res, double pageWidth, double pageHeight, unsigned width,
                              unsigned height, const double box[4], bool exact) {
  // The header is always 8-bit K; callers that need another colour space change the fields
  // afterwards. A null box leaves both boxes zero, which means that the raster's place is not
  // given.
  cups_page_header2_t h = Header(width, height, CUPS_CSPACE_K, 8, CUPS_ORDER_CHUNKED);
  h.HWResolution[0] = h.HWResolution[1] = res;
  h.cupsPageSize[0] = static_cast<float>(pageWidth);
  h.cupsPageSize[1] = static_cast<float>(pageHeight);
  h.PageSize[0] = static_cast<unsigned>(pageWidth + 0.5);
  h.PageSize[1] = static_cast<unsigned>(pageHeight + 0.5);
  for (int i = 0; i < 4 && box != nullptr; ++i) {
    if (exact) {
      h.cupsImagingBBox[i] = static_cast<float>(box[i]);
    } else {
      // The integer box loses its fractions, as 26.4333 becomes 26, and this is what moves the
      // whole-point case away from the exact one.
      h.ImagingBoundingBox[i] = static_cast<unsigned>(box[i]);
    }
  }
  return h;
}

TEST(PageFrame, PlacesTheRasterWhereItsHeaderSays) {
  struct Case {
    const char* name;
    unsigned res;
    double pageWidth, pageHeight;
    unsigned width, height;
    double box[4];
    bool exact, hasBox;
    unsigned margins[2];
    int32_t pageWidthPixels, pageHeightLines;
    int64_t left, top;
  };
  // Boxes are in points from the bottom left corner, while offsets are pixels from the top left of
  // the printable area, 14.4 points in. For the corner case, left is (100 - 14.4) * 300 / 72 = 357
  // and top is (792 - 596 - 14.4) * 300 / 72 = 757. Offsets may be negative when the raster starts
  // outside that area.
  const Case kCases[] = {
      // Ghostscript fills the printable area: A4's raster is a pixel short.
      {"pdf on A4", 300, 595, 842, 2359, 3388, {14.4, 14.4, 580.6, 827.6}, true, true, {14, 14}, 2360, 3388, 0, 0},
      // imagetoraster sends the picture alone and centres it by its box.
      {"tall photo on A4", 300, 595, 842, 2258, 3388, {26.4333, 14.4, 568.5667, 827.6}, true, true, {14, 14},
       2360, 3388, 50, 0},
      {"tall photo at 600", 600, 595, 842, 4516, 6776, {26.4333, 14.4, 568.5667, 827.6}, true, true, {14, 14},
       4721, 6776, 100, 0},
      // Whole points only: the box's dropped fractions move it 3 pixels.
      {"whole-point box", 600, 595, 842, 4516, 6776, {26, 14, 568, 827}, false, true, {14, 14}, 4721, 6776, 97, 5},
      {"wide photo on A4", 300, 595, 842, 2359, 1572, {14.4, 232.2667, 580.6, 609.7333}, true, true, {14, 14},
       2360, 3388, 0, 908},
      {"photo on Legal", 600, 612, 1008, 4858, 7290, {14.4, 66.6, 597.6, 941.4}, true, true, {14, 14}, 4860,
       8160, 0, 435},
      {"landscape A4", 300, 842, 595, 3388, 2359, {14.4, 14.4, 827.6, 580.6}, true, true, {14, 14}, 3388, 2360,
       0, 0},
      {"scaled into a corner", 300, 612, 792, 600, 400, {100, 500, 244, 596}, true, true, {14, 14}, 2430, 3180,
       357, 757},
      // A full-sheet raster without a box: the printer's margins cut it.
      {"full sheet, no box", 300, 595, 842, 2480, 3508, {0, 0, 0, 0}, true, false, {0, 0}, 2360, 3388, -60, -60},
      {"margins only", 300, 612, 792, 2000, 3000, {0, 0, 0, 0}, true, false, {18, 36}, 2430, 3180, 15, 90},
      {"custom size", 300, 300, 500, 1130, 1963, {14.4, 14.4, 285.6, 485.6}, true, true, {14, 14}, 1130, 1963, 0,
       0},
      {"raster past the sheet", 300, 595, 842, 30000, 30000, {0, 0, 7200, 7200}, true, true, {0, 0}, 2360, 3388,
       -60, -26552},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    cups_page_header2_t h =
        SheetPage(c.res, c.pageWidth, c.pageHeight, c.width, c.height, c.hasBox ? c.box : nullptr, c.exact);
    // The boxed cases carry margins of 14 points but expect offsets worked out from the box, so a
    // box has to win. Margins place the raster only without one: 18 points give (18 - 14.4) * 300
    // / 72 = 15 pixels.
    h.Margins[0] = c.margins[0];
    h.Margins[1] = c.margins[1];
    JobSettings s;
    PageFrame frame;
    std::string error;
    ASSERT_TRUE(MapPageSettings(h, FilterOptions{}, &s, &error, &frame)) << error;
    EXPECT_EQ(s.widthPixels, c.pageWidthPixels);
    EXPECT_EQ(s.heightLines, c.pageHeightLines);
    // The frame and the settings both hold the page size, and placement goes wrong if they part,
    // so they are compared with each other as well as with the table.
    EXPECT_EQ(frame.widthPixels, s.widthPixels);
    EXPECT_EQ(frame.heightLines, s.heightLines);
    EXPECT_EQ(frame.rasterLeft, c.left);
    EXPECT_EQ(frame.rasterTop, c.top);
  }
}

TEST(PageFrame, WithoutPageSizeTheRasterIsThePageAndTinyOrHugeSheetsAreRefused) {
  cups_page_header2_t h = Header(500, 400, CUPS_CSPACE_K, 8, CUPS_ORDER_CHUNKED);
  JobSettings s;
  PageFrame frame;
  std::string error;
  ASSERT_TRUE(MapPageSettings(h, FilterOptions{}, &s, &error, &frame)) << error;
  EXPECT_EQ(s.widthPixels, 500);
  EXPECT_EQ(s.heightLines, 400);
  // With no page size to go by, the shape of the raster decides: 500 is wider than 400, so the
  // page is landscape.
  EXPECT_EQ(s.orientation, 1);
  EXPECT_EQ(frame.rasterLeft, 0);
  EXPECT_EQ(frame.rasterTop, 0);
  // Too small for the margins, too many pixels, and 2.4 GB of CMYK raster.
  const struct {
    double points;
    unsigned res;
    cups_cspace_t space;
  } kRefused[] = {{20, 300, CUPS_CSPACE_K}, {300000, 300, CUPS_CSPACE_K}, {3000, 600, CUPS_CSPACE_CMYK}};
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.points);
    h = SheetPage(c.res, c.points, c.points, 500, 400, nullptr, true);
    h.cupsColorSpace = c.space;
    error.clear();
    EXPECT_FALSE(MapPageSettings(h, FilterOptions{}, &s, &error, &frame));
    // The raster itself is an acceptable 500 by 400, so the message has to blame the page size; a
    // refusal for another reason would not prove the limit.
    EXPECT_NE(error.find("page size"), std::string::npos) << error;
  }
}

// Pixel x of a host line row, 0 or 1 (one-bit) or the byte.
int PixelOf(const uint8_t* row, int64_t x, bool oneBit) {
  // The leftmost pixel is the top bit of its byte: pixel 10 is in byte 1, shifted down by 5.
  return oneBit ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x];
}

TEST(LinePlacement, EveryOffsetOfEveryModeMatchesPixelByPixel) {
  std::mt19937 random(11);
  for (int32_t mode : {0, 1, 3, 5}) {
    const bool oneBit = PAGECOLOR_ONE_BIT(mode);
    const int planes = PAGECOLOR_PLANES(mode);
    for (int32_t rasterWidth : {1, 7, 33, 64, 301}) {
      for (int32_t jobWidth : {1, 40, 300}) {
        const size_t rasterStride = static_cast<size_t>(PAGECOLOR_SRC_STRIDE(mode, rasterWidth));
        const size_t jobStride = static_cast<size_t>(PAGECOLOR_SRC_STRIDE(mode, jobWidth));
        std::vector<uint8_t> raster(rasterStride * planes);
        for (int p = 0; p < planes; ++p) {
          for (int32_t x = 0; x < rasterWidth; ++x) {
            uint8_t* row = raster.data() + p * rasterStride;
            if (!oneBit) {
              // Ink runs from 1 to 255 and is never 0, so an 8-bit pixel that was lost and left
              // blank cannot pass for a correct one.
              row[x] = static_cast<uint8_t>(random() % 255 + 1);
            } else if (random() & 1) {
              row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
          }
        }
        // The offsets take in a raster wholly off the left edge, one that just misses it, a single
        // pixel at the right edge and one just beyond. Values such as -9, 5 and 13 force one-bit
        // rows to be shifted within bytes, while 8 moves them by a whole byte.
        for (int64_t left : {int64_t{-400}, int64_t{-rasterWidth}, int64_t{-9}, int64_t{-1}, int64_t{0},
                             int64_t{1}, int64_t{5}, int64_t{8}, int64_t{13}, int64_t{jobWidth - 1},
                             int64_t{jobWidth}}) {
          SCOPED_TRACE("mode " + std::to_string(mode) + " raster " + std::to_string(rasterWidth) + " job " +
                       std::to_string(jobWidth) + " left " + std::to_string(left));
          std::vector<uint8_t> job(jobStride * planes, 0xA5);
          PlaceLine(raster.data(), rasterWidth, left, mode, jobWidth, job.data());
          int wrong = 0;
          for (int p = 0; p < planes; ++p) {
            const uint8_t* in = raster.data() + p * rasterStride;
            const uint8_t* out = job.data() + p * jobStride;
            // Every pixel of the row and the padding after it.
            const int64_t rowPixels = oneBit ? static_cast<int64_t>(jobStride) * 8 : jobWidth;
            for (int64_t x = 0; x < rowPixels; ++x) {
              // Maps a job pixel back to its raster pixel: with left at -9, job pixel 0 shows
              // raster pixel 9. Anything that falls outside the raster or past the job's width
              // must be blank.
              int64_t from = x - left;
              bool covered = x < jobWidth && from >= 0 && from < rasterWidth;
              int want = covered ? PixelOf(in, from, oneBit) : 0;
              wrong += PixelOf(out, x, oneBit) != want;
            }
          }
          EXPECT_EQ(wrong, 0);
        }
      }
    }
  }
}

// ---- The built filter on made-up raster streams -------------------------

// A raster stream written by libcups: pages of ink given by a function of
// the row (the read colour's row for planar pages).
class RasterWriter {
 public:
  // libcups keeps a pointer to this object's byte string and hands its output to Append. The
  // object must therefore not be copied: the copy would write into the first one's string and both
  // would close the same stream.
  explicit RasterWriter(cups_mode_t mode) { raster_ = cupsRasterOpenIO(Append, &bytes_, mode); }
  ~RasterWriter() {
    if (raster_ != nullptr) cupsRasterClose(raster_);
  }
  // Writes the page: row r of cupsBytesPerLine bytes holds the byte ink(r)
  // in its middle third and white around it.
  void Page(cups_page_header2_t h, uint8_t (*ink)(size_t row)) {
    // A failed assertion here ends only this method, not the test that called it, so the stream
    // may be left short while the test carries on.
    ASSERT_TRUE(cupsRasterWriteHeader2(raster_, &h));
    // Planar pages are taken to have four colours, so a planar header passed here must be a
    // four-colour one.
    unsigned colors = h.cupsColorOrder == CUPS_ORDER_PLANAR ? 4 : 1;
    std::vector<uint8_t> row(h.cupsBytesPerLine);
    bool white255 = h.cupsColorSpace == CUPS_CSPACE_W || h.cupsColorSpace == CUPS_CSPACE_SW;
    for (size_t r = 0; r < size_t{h.cupsHeight} * colors; ++r) {
      std::fill(row.begin(), row.end(), white255 ? 0xFF : 0x00);
      // The row number starts again for each colour of a planar page, so all four get the same
      // ink.
      uint8_t v = ink(r % h.cupsHeight);
      // Thirds are counted in bytes: a row of 787 holds ink from byte 262 up to, but not
      // including, byte 524. White-based spaces store the complement, so an ink of 128 is written
      // as 127.
      std::fill(row.begin() + row.size() / 3, row.begin() + 2 * row.size() / 3,
                white255 ? static_cast<uint8_t>(255 - v) : v);
      ASSERT_EQ(cupsRasterWritePixels(raster_, row.data(), h.cupsBytesPerLine), h.cupsBytesPerLine);
    }
  }
  // Writes only the header; the caller appends the page's data.
  void HeaderOnly(cups_page_header2_t h) { ASSERT_TRUE(cupsRasterWriteHeader2(raster_, &h)); }
  std::string& bytes() { return bytes_; }

 private:
  static ssize_t Append(void* out, unsigned char* data, size_t length) {
    static_cast<std::string*>(out)->append(reinterpret_cast<char*>(data), length);
    // Reports the full length as written, which libcups needs to see, or it would take the write
    // as short.
    return static_cast<ssize_t>(length);
  }
  cups_raster_t* raster_;
  std::string bytes_;
};

// Compressed rows by hand: count rows (at most 256 a record) that each
// hold one pixel of ink then blank, or blank alone.
void AppendCompressedRows(std::string* out, size_t count, bool oneInkedPixel) {
  while (count > 0) {
    // A record's first byte is its row count less one, so 256 rows fit in a byte as 255. The
    // 120000 rows of the huge page make 468 full records and one of 192, and a record may run on
    // from one colour into the next.
    size_t n = std::min<size_t>(count, 256);
    out->push_back(static_cast<char>(n - 1));
    if (oneInkedPixel) {
      out->push_back(0x00);  // the next pixel, once
      // The pixel is a single byte, so these records suit planar or one-colour data at 8 bits;
      // chunked CMYK would need four bytes here.
      out->push_back(static_cast<char>(0x40));
    }
    out->push_back(static_cast<char>(0x80));  // clear to the end of the row
    count -= n;
  }
}

cups_page_header2_t A4At100(cups_cspace_t space, cups_order_t order) {
  const double box[4] = {14.4, 14.4, 580.6, 827.6};
  // The raster fills A4's printable area exactly at 100 dpi: 210 mm is 827 pixels, less 20 a side
  // gives 787, and the height gives 1129 in the same way. SheetPage sets only a K layout, so the
  // colour fields are then taken from a second header.
  cups_page_header2_t h = SheetPage(100, 595, 842, 787, 1129, box, true);
  cups_page_header2_t layout = Header(787, 1129, space, 8, order);
  h.cupsColorSpace = layout.cupsColorSpace;
  h.cupsColorOrder = layout.cupsColorOrder;
  h.cupsBitsPerPixel = layout.cupsBitsPerPixel;
  h.cupsBytesPerLine = layout.cupsBytesPerLine;
  // Header leaves this count at zero. It has to match the planar colours, as a page with the wrong
  // count is expected to be refused as damaged.
  h.cupsNumColors = space == CUPS_CSPACE_CMYK ? 4 : 1;
  return h;
}

uint8_t Grey(size_t) { return 128; }

struct FilterRun {
  // Stays -1 if the process could not be started at all, which no real exit status can equal.
  int status = -1;  // exit status, or 128 + signal
  std::string output;
  std::string messages;
  long peakKilobytes = 0;
  bool timedOut = false;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs program with args, stdin from inputPath, stdout and stderr to files.
FilterRun Spawn(const std::vector<std::string>& args, const std::string& inputPath) {
  // The process number keeps test programs running side by side apart, and the counter does the
  // same for runs within one of them.
  static int serial = 0;
  std::string base = testing::TempDir() + "/pagecolor-filter-" + std::to_string(getpid()) + "-" +
                     std::to_string(serial++);
  std::string outPath = base + ".out", errPath = base + ".err";
  FilterRun run;
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(inputPath.c_str(), O_RDONLY);
    // Output goes to files rather than pipes, so a program that writes a lot cannot block on a
    // full pipe while the parent only polls for its end.
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child leaves by _exit, so it neither flushes buffers copied from the parent nor runs its
    // exit handlers. Status 126 means a file could not be opened and 127 that the program could
    // not be started.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The first argument is also the program's path, and execv does not search for it, so it has
    // to be a usable path.
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return run;
  int status = 0;
  rusage usage{};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    // wait4 reports the resources of this one child, so the peak memory belongs to this run and
    // not to the largest of all runs so far. It returns at once if the child is still running,
    // which lets the loop watch the deadline.
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      run.timedOut = true;
      kill(pid, SIGKILL);
      // The killed child still has to be collected, or it would remain as a zombie and the status
      // and usage read below would be unset.
      wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A program that crashes gives 128 plus the signal, so 139 for a segmentation fault, and cannot
  // be mistaken for the plain failure status 1 that the tests expect.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peakKilobytes = usage.ru_maxrss;
  run.output = ReadAll(outPath);
  run.messages = ReadAll(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return run;
}

FilterRun RunFilterOn(const std::string& raster) {
  std::string path = testing::TempDir() + "/pagecolor-raster-" + std::to_string(getpid()) + ".ras";
  {
    // The inner block closes the file, and so flushes it, before the filter opens it.
    std::ofstream file(path, std::ios::binary);
    file << raster;
  }
  // The arguments follow the CUPS filter order: job, user, title, copies and options. No file name
  // is added, so the raster is read from standard input.
  FilterRun run = Spawn({PAGECOLOR_FILTER_PATH, "1", "tester", "title", "1", ""}, path);
  std::remove(path.c_str());
  return run;
}

// Whether pagecolor-inspect reads output as a whole job, and its pages.
bool InspectorAccepts(const std::string& output, int* pages, std::string* why) {
  std::string path = testing::TempDir() + "/pagecolor-job-" + std::to_string(getpid()) + ".prn";
  {
    std::ofstream file(path, std::ios::binary);
    file << output;
  }
  FilterRun run = Spawn({PAGECOLOR_INSPECT_PATH, path}, "/dev/null");
  std::remove(path.c_str());
  *why = run.messages;
  *pages = 0;
  // One line "Page N @offset: ..." a page.
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Page ", 0) == 0 && line.find(" @") != std::string::npos) ++*pages;
  }
  return run.status == 0;
}

TEST(FilterRun, CopiesAndPrinterLevelAreWholeNumbersInRangeOrRefused) {
  RasterWriter writer(CUPS_RASTER_WRITE);
  writer.Page(A4At100(CUPS_CSPACE_SW, CUPS_ORDER_CHUNKED), Grey);
  std::string path = testing::TempDir() + "/pagecolor-copies-" + std::to_string(getpid()) + ".ras";
  {
    std::ofstream file(path, std::ios::binary);
    file << writer.bytes();
  }
  struct Case {
    const char* copies;
    const char* message;  // the PAGE: line, or in the ERROR: line
    const char* options = "";
  };
  // The limits are tried from both sides: levels 0 and 3 pass while 4 and -1 do not, and
  // 2147483647 copies pass while one more is refused. The much longer numbers check that overflow
  // is noticed rather than wrapped into range.
  const Case kCases[] = {
      {"1", "PAGE: 1 1\n"},
      {"1", "level=0 ", "PagecolorLevel=0"},
      {"1", "level=3 ", "PagecolorLevel=3"},
      {"1", "ERROR: PagecolorLevel '4' is not a printer level from 0 to 3", "PagecolorLevel=4"},
      {"1", "ERROR: PagecolorLevel '-1'", "PagecolorLevel=-1"},
      {"1", "ERROR: PagecolorLevel '99999999999'", "PagecolorLevel=99999999999"},
      {"3", "PAGE: 1 3\n"},
      {"2147483647", "PAGE: 1 2147483647\n"},
      {"2147483648", "ERROR: copies '2147483648' is not a whole number"},
      {"99999999999", "ERROR: copies '99999999999'"},
      {"0", "ERROR: copies '0'"},
      {"-2", "ERROR: copies '-2'"},
      {"2x", "ERROR: copies '2x'"},
      {"", "ERROR: copies ''"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.copies) + " " + c.options);
    FilterRun run = Spawn({PAGECOLOR_FILTER_PATH, "1", "tester", "title", c.copies, c.options}, path);
    // Whether a run should fail is read from the expected text, so the message of a refused case
    // must begin with ERROR.
    const bool refused = std::strncmp(c.message, "ERROR", 5) == 0;
    EXPECT_EQ(run.status, refused ? 1 : 0) << run.messages;
    EXPECT_NE(run.messages.find(c.message), std::string::npos) << run.messages;
    // Refusal must come before the first byte is written, or the printer would receive part of a
    // job; an accepted run must write something.
    EXPECT_EQ(run.output.empty(), refused);
  }
  std::remove(path.c_str());
}

TEST(FilterRun, CutAndHostileStreamsFailClearlyAndLeaveAWholeJob) {
  // Two grey A4 pages at 100 dpi, uncompressed and compressed.
  std::string plain, packed;
  for (auto [mode, out] : {std::pair{CUPS_RASTER_WRITE, &plain}, std::pair{CUPS_RASTER_WRITE_COMPRESSED, &packed}}) {
    RasterWriter writer(mode);
    writer.Page(A4At100(CUPS_CSPACE_SW, CUPS_ORDER_CHUNKED), Grey);
    writer.Page(A4At100(CUPS_CSPACE_SW, CUPS_ORDER_CHUNKED), Grey);
    *out = writer.bytes();
  }
  // A stream is a 4-byte sync word followed by pages, each a 1796-byte header and its lines. An
  // uncompressed page is 1796 + 787 * 1129 = 890319 bytes, so the second header starts at byte
  // 890323.
  const size_t headerBytes = 1796;
  const size_t plainPage = headerBytes + 787 * 1129;
  // The compressed first page ends where the second header starts: the
  // second header is written the same way, so find its MediaClass-free start
  // by writing one page alone.
  std::string packedOne;
  {
    RasterWriter writer(CUPS_RASTER_WRITE_COMPRESSED);
    writer.Page(A4At100(CUPS_CSPACE_SW, CUPS_ORDER_CHUNKED), Grey);
    packedOne = writer.bytes();
  }
  // The cuts below use the length of the one-page stream as the start of the second header, which
  // is right only if the two-page stream begins with exactly the same bytes.
  ASSERT_EQ(packed.compare(0, packedOne.size(), packedOne), 0);

  // A planar CMYK raster far wider and taller than its A4 page: blank, or
  // with one inked pixel a row, so that every held row must be kept.
  auto planarHuge = [](bool inked) {
    const double box[4] = {0, 0, 595, 842};
    cups_page_header2_t h = SheetPage(300, 595, 842, 30000, 30000, box, true);
    h.cupsColorSpace = CUPS_CSPACE_CMYK;
    h.cupsColorOrder = CUPS_ORDER_PLANAR;
    h.cupsBitsPerPixel = 8;
    h.cupsBytesPerLine = 30000;
    h.cupsNumColors = 4;
    RasterWriter writer(CUPS_RASTER_WRITE_COMPRESSED);
    writer.HeaderOnly(h);
    // The header is copied out before the rows are added by hand, so nothing libcups does when the
    // writer closes can reach these bytes. Writing the rows through it would mean producing 3.6
    // billion bytes of pixels.
    std::string bytes = writer.bytes();
    AppendCompressedRows(&bytes, size_t{30000} * 4, inked);
    return bytes;
  };
  // Fields of the second header: bits per colour (offset 384), bytes per
  // line (392), little-endian as written here.
  std::string oddDepth = plain;
  // Changing the low byte from 8 to 3 is enough because the value is little-endian. The first page
  // is untouched, so it must still be printed before the second is refused.
  oddDepth[4 + plainPage + 384] = 3;
  std::string damaged = plain;
  for (int i = 0; i < 4; ++i) damaged[4 + plainPage + 392 + i] = 0;
  std::string wrongColours = plain.substr(0, 4);
  {
    RasterWriter writer(CUPS_RASTER_WRITE);
    cups_page_header2_t h = A4At100(CUPS_CSPACE_CMYK, CUPS_ORDER_PLANAR);
    h.cupsNumColors = 1;
    writer.HeaderOnly(h);
    // Data for one colour's plane follows, as the false count of one would suggest, so the refusal
    // has to come from the header and not from a stream that ends early.
    wrongColours = writer.bytes() + std::string(787 * 1129, '\0');
  }

  struct Case {
    const char* name;
    std::string input;
    bool fails;
    const char* message;  // in the ERROR: line
    int pages;            // in the job written, -1 for no output at all
  };
  // A page cut inside its lines is still counted, since it was begun and must be finished for the
  // job to be whole. A page cut inside its header, or refused for its format, is not counted. With
  // no page started there is no output at all.
  const Case kCases[] = {
      {"whole, uncompressed", plain, false, "", 2},
      {"whole, compressed", packed, false, "", 2},
      {"empty", "", true, "empty", -1},
      {"sync word only", plain.substr(0, 4), true, "no pages", -1},
      {"cut inside the first header", plain.substr(0, 4 + 900), true, "page 1: the raster stream ends inside the page header", -1},
      {"cut inside the first page's lines", plain.substr(0, 4 + headerBytes + 5000), true, "page 1: the raster stream ends inside the page", 1},
      {"cut inside the second header", plain.substr(0, 4 + plainPage + 100), true, "page 2: the raster stream ends inside the page header", 1},
      {"cut inside the second header, compressed", packed.substr(0, packedOne.size() + 100), true,
       "page 2: the raster stream ends inside the page header", 1},
      {"cut one byte into the second header, compressed", packed.substr(0, packedOne.size() + 1), true,
       "page 2: the raster stream ends inside the page header", 1},
      {"cut inside the second page's lines, compressed", packed.substr(0, packed.size() - 10), true,
       "page 2: the raster stream ends inside the page", 2},
      {"bytes after the last page", plain + "xyz", true, "page 3: the raster stream ends inside the page header", 2},
      {"second page of 3 bits per colour", oddDepth, true, "page 2: unsupported raster format", 1},
      {"damaged second header", damaged, true, "page 2: damaged page header", 1},
      {"planar colours miscounted", wrongColours, true, "damaged page header", -1},
      {"planar 30000 x 30000, blank", planarHuge(false), false, "", 1},
      {"planar 30000 x 30000, every row inked", planarHuge(true), true, "planar page holds more than", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FilterRun run = RunFilterOn(c.input);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, c.fails ? 1 : 0) << run.messages;
    size_t error = run.messages.find("ERROR: ");
    if (c.fails) {
      ASSERT_NE(error, std::string::npos) << run.messages;
      // The search starts at the error line, so the same words in an earlier message do not count.
      EXPECT_NE(run.messages.find(c.message, error), std::string::npos) << run.messages;
    } else {
      EXPECT_EQ(error, std::string::npos) << run.messages;
    }
    // Holding a 30000 x 30000 planar page whole would take 2.7 GB.
    EXPECT_LT(run.peakKilobytes, 1L << 20);
    if (c.pages < 0) {
      EXPECT_TRUE(run.output.empty());
      continue;
    }
    // Counting pages needs the inspector program, so a build that names none stops here, after the
    // status, the messages and the memory have been checked.
    if (PAGECOLOR_INSPECT_PATH[0] == '\0') continue;
    int pages = 0;
    std::string why;
    EXPECT_TRUE(InspectorAccepts(run.output, &pages, &why)) << why;
    EXPECT_EQ(pages, c.pages);
  }
}

TEST(LineConverter, EightBitRasterIsHalftonedForTheOneBitModels) {
  // ColorModel CMYK1 and Mono ask for 8-bit raster: black stays on K alone,
  // every dot set, white none, and the padding after the last pixel blank.
  struct Case {
    cups_cspace_t space;
    int colorMode;
    std::vector<uint8_t> black, white;
  };
  const Case kCases[] = {
      {CUPS_CSPACE_RGB, 3, {0, 0, 0}, {255, 255, 255}},
      {CUPS_CSPACE_K, 0, {255}, {0}},
      {CUPS_CSPACE_W, 0, {0}, {255}},
  };
  const unsigned width = 45;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.colorMode);
    cups_page_header2_t h = Header(width, 2, c.space, 8, CUPS_ORDER_CHUNKED);
    FilterOptions options;
    // Asks for one-bit output from 8-bit raster, which turns the expected modes into 3 and 0
    // instead of the 8-bit modes the same headers would otherwise give.
    options.oneBit = 1;
    JobSettings s;
    std::string error;
    ASSERT_TRUE(MapPageSettings(h, options, &s, &error)) << error;
    ASSERT_EQ(s.colorMode, c.colorMode);
    LineConverter converter;
    ASSERT_TRUE(converter.Configure(h, s.colorMode, &error)) << error;
    // One converter handles the black line and then the white one, so dots or state left over from
    // the first would show in the second.
    for (const std::vector<uint8_t>* pixel : {&c.black, &c.white}) {
      std::vector<uint8_t> raw;
      for (unsigned x = 0; x < width; ++x) raw.insert(raw.end(), pixel->begin(), pixel->end());
      const uint8_t* rows[4] = {raw.data(), raw.data(), raw.data(), raw.data()};
      std::vector<uint8_t> host(converter.hostLineBytes(), 0xA5);
      converter.ConvertLine(rows, host.data());
      Planes ink(c.colorMode == 3 ? 4 : 1, std::vector<uint8_t>(width, 0));
      // Only the last plane gets dots: K for CMYK, or the single plane for grey. Black made of C,
      // M and Y as well would fail.
      if (pixel == &c.black) std::fill(ink.back().begin(), ink.back().end(), 1);
      // 45 pixels round up to a stride of (45 + 31) / 32 * 4 = 8 bytes, which leaves 19 padding
      // bits to be checked.
      EXPECT_EQ(host, ExpectedHostLine(ink, 1, 8));
    }
  }
}

// One-bit pages read back by pagecolor-inspect --raw: one byte a pixel.
struct Dots {
  int width = 0, height = 0;
  std::vector<uint8_t> dot;
};

std::vector<Dots> InspectDots(const std::string& job) {
  std::string dir = testing::TempDir() + "/pagecolor-dots-" + std::to_string(getpid());
  std::string path = dir + ".prn";
  // The inspector writes one picture a page into this directory. They are read back and deleted in
  // turn, because rmdir works only on an empty directory and a leftover page would be counted by a
  // later call.
  mkdir(dir.c_str(), 0700);
  {
    std::ofstream file(path, std::ios::binary);
    file << job;
  }
  FilterRun run = Spawn({PAGECOLOR_INSPECT_PATH, "--raw=" + dir, path}, "/dev/null");
  EXPECT_EQ(run.status, 0) << run.messages;
  std::vector<Dots> pages;
  for (int page = 1;; ++page) {
    char name[32];
    std::snprintf(name, sizeof name, "/page-%03d.pgm", page);
    std::ifstream in(dir + name, std::ios::binary);
    // Pages are numbered from 1 without gaps, so the first name that cannot be opened ends the
    // list.
    if (!in) break;
    std::string magic;
    int maxval = 0;
    Dots d;
    in >> magic >> d.width >> d.height >> maxval;
    // Reading the numbers stops before the single white-space byte that ends a PGM header. Without
    // this step it would be taken as the first pixel and each dot would be off by one.
    in.get();
    d.dot.resize(static_cast<size_t>(d.width) * d.height);
    in.read(reinterpret_cast<char*>(d.dot.data()), static_cast<std::streamsize>(d.dot.size()));
    EXPECT_EQ(magic, "P5");
    pages.push_back(d);
    std::remove((dir + name).c_str());
  }
  rmdir(dir.c_str());
  std::remove(path.c_str());
  return pages;
}

// A partial tint, well short of solid, so the halftone has to choose which dots to set and its
// pattern can be compared.
uint8_t Tint(size_t) { return 100; }

TEST(FilterRun, ScreenFollowsThePageWhereverTheRasterIs) {
  // The same flat tint from a full-page raster and from a small one that
  // CUPS placed off the corner: on the paper the dots must be the same,
  // or the screen would shift with every picture's position.
  RasterWriter writer(CUPS_RASTER_WRITE);
  writer.Page(A4At100(CUPS_CSPACE_K, CUPS_ORDER_CHUNKED), Tint);
  // The box is 216 by 144 points, which is 300 by 200 pixels at 100 dpi. It puts the left edge at
  // (150.3 - 14.4) * 100 / 72 = 189 pixels and the top at 393.
  const double box[4] = {150.3, 400.5, 366.3, 544.5};
  cups_page_header2_t small = SheetPage(100, 595, 842, 300, 200, box, true);
  small.Margins[0] = small.Margins[1] = 14;
  writer.Page(small, Tint);
  JobSettings s;
  PageFrame frame;
  std::string error;
  ASSERT_TRUE(MapPageSettings(small, FilterOptions{}, &s, &error, &frame)) << error;
  // 189 % 32 = 29, so the raster starts partway into a 32-pixel step. At a multiple of 32, a
  // screen tied to the raster instead of the page could give the same dots and pass.
  ASSERT_GT(frame.rasterLeft % 32, 0) << "an offset the tiles do not hide";

  std::string path = testing::TempDir() + "/pagecolor-placed-" + std::to_string(getpid()) + ".ras";
  {
    std::ofstream file(path, std::ios::binary);
    file << writer.bytes();
  }
  FilterRun run = Spawn({PAGECOLOR_FILTER_PATH, "1", "tester", "title", "1", "ColorModel=Mono"}, path);
  std::remove(path.c_str());
  ASSERT_EQ(run.status, 0) << run.messages;
  std::vector<Dots> pages = InspectDots(run.output);
  ASSERT_EQ(pages.size(), 2u);
  const Dots &full = pages[0], &placed = pages[1];
  ASSERT_EQ(full.width, placed.width);
  ASSERT_EQ(full.height, placed.height);
  // The small raster's inked middle third, on the page.
  int64_t dots = 0;
  for (int64_t y = frame.rasterTop; y < frame.rasterTop + 200; ++y)
    for (int64_t x = frame.rasterLeft + 100; x < frame.rasterLeft + 200; ++x) {
      size_t at = static_cast<size_t>(y * full.width + x);
      ASSERT_EQ(placed.dot[at], full.dot[at]) << x << "," << y;
      dots += placed.dot[at];
    }
  // Two blank pages would also match dot for dot, so some ink has to be found for the comparison
  // to mean anything.
  EXPECT_GT(dots, 0);
}

}  // namespace
}  // namespace pagecolor_cups

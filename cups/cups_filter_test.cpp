// The filter's mapping from CUPS page headers to job settings, and its line
// conversion checked against lines laid out here from known ink planes in
// every raster layout CUPS can send.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "cups_settings.h"
#include "line_converter.h"

namespace pagecolor_cups {
namespace {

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
  if (order == CUPS_ORDER_CHUNKED || colors == 1) {
    h.cupsBitsPerPixel = bits * colors;
    h.cupsBytesPerLine = (widthPixels * bits * colors + 7) / 8;
  } else {
    h.cupsBitsPerPixel = bits;
    h.cupsBytesPerLine = order == CUPS_ORDER_BANDED ? rowBytes * colors : rowBytes;
  }
  return h;
}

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
    EXPECT_EQ(paper ? paper->code : 0, c.code);
  }
}

TEST(PageSettings, OrientationAndDuplexFollowThePageShape) {
  struct Case {
    double width, height;
    bool duplex, tumble;
    int orientation, duplexMode;
  };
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
  EXPECT_EQ(s.outputFace, 0);
  EXPECT_EQ(s.collate, 1);
  EXPECT_EQ(s.xResolution, 600);
  EXPECT_EQ(s.yResolution, 300);
  EXPECT_EQ(s.printerLevel, 2);
  EXPECT_EQ(s.copies, 1);
  EXPECT_EQ(s.resolutionImprovement, 0);
  EXPECT_EQ(s.tonerSave, 0);

  h.MediaType[0] = '\0';
  ASSERT_TRUE(MapPageSettings(h, FilterOptions{}, &s, &error));
  EXPECT_EQ(s.mediaType, 9);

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
  EXPECT_EQ(MediaTypeCode("14"), -1);
  EXPECT_EQ(MediaTypeCode("Glossy"), -1);
  EXPECT_EQ(MediaTypeCode(""), -1);
  EXPECT_EQ(InputSlotCode("Auto"), 0);
  EXPECT_EQ(InputSlotCode("Tray4"), 4);
  EXPECT_EQ(InputSlotCode("5"), -1);
}

// Ink planes C, M, Y, K (or K alone) of one line: 0..255, or 0/1 one-bit.
using Planes = std::vector<std::vector<uint8_t>>;

uint8_t Component(const Planes& ink, cups_cspace_t space, int component, size_t x, unsigned bits) {
  uint8_t white = bits == 1 ? 1 : 255;
  switch (space) {
    case CUPS_CSPACE_K:
      return ink[0][x];
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
      return static_cast<uint8_t>(white - ink[0][x]);
    case CUPS_CSPACE_KCMY:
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
    rows[0].back() |= static_cast<uint8_t>(0xFF >> (h.cupsWidth % 8));
  }
  return rows;
}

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
  std::mt19937 random(7);
  for (unsigned width : {1u, 37u, 64u, 301u}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE("space " + std::to_string(c.space) + " bits " + std::to_string(c.bits) + " order " +
                   std::to_string(c.order) + " width " + std::to_string(width));
      cups_page_header2_t h = Header(width, 1, c.space, c.bits, c.order);
      bool color = c.space == CUPS_CSPACE_CMYK || c.space == CUPS_CSPACE_KCMY || c.space == CUPS_CSPACE_RGB;
      JobSettings s;
      std::string error;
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
      ASSERT_EQ(layout[0].size(), converter.rawLineBytes());
      int colors = converter.rasterColors();
      size_t bandRowBytes = converter.rawLineBytes() / colors;
      const uint8_t* rows[4];
      for (int k = 0; k < 4; ++k) {
        int colour = k < colors ? k : 0;
        if (converter.planar()) {
          rows[k] = layout[colour].data();
        } else if (c.order == CUPS_ORDER_CHUNKED || colors == 1) {
          rows[k] = layout[0].data();
        } else {
          rows[k] = layout[0].data() + colour * bandRowBytes;
        }
      }
      std::vector<uint8_t> host(converter.hostLineBytes(), 0xA5);
      converter.ConvertLine(rows, host.data());
      size_t stride = c.bits == 1 ? (width + 31) / 32 * 4 : width;
      EXPECT_EQ(host, ExpectedHostLine(ink, c.bits, stride));
    }
  }
}

TEST(LineConverter, RefusesHeadersThatDoNotAddUp) {
  std::string error;
  LineConverter converter;
  cups_page_header2_t h = Header(100, 1, CUPS_CSPACE_CMYK, 8, CUPS_ORDER_CHUNKED);
  h.cupsBytesPerLine = 399;
  EXPECT_FALSE(converter.Configure(h, 5, &error));
  h = Header(100, 1, CUPS_CSPACE_CMYK, 1, CUPS_ORDER_BANDED);
  h.cupsBitsPerPixel = 4;
  EXPECT_FALSE(converter.Configure(h, 3, &error));
  h = Header(100, 1, CUPS_CSPACE_K, 8, CUPS_ORDER_CHUNKED);
  const unsigned kUnknownOrder = 7;
  std::memcpy(&h.cupsColorOrder, &kUnknownOrder, sizeof kUnknownOrder);
  EXPECT_FALSE(converter.Configure(h, 1, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace pagecolor_cups

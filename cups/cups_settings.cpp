// Header and option mapping declared in cups_settings.h.
#include "cups_settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pagecolor_cups {

namespace {

// Sizes in points, short edge first; the names are the PPD's PageSize names.
const PaperSize kPaperSizes[] = {
    {13, "A3", 841.89, 1190.55},
    {14, "A4", 595.28, 841.89},
    {15, "A5", 419.53, 595.28},
    {24, "B4", 728.50, 1031.81},
    {25, "B5", 515.91, 728.50},
    {30, "Letter", 612, 792},
    {31, "Statement", 396, 612},
    {32, "Legal", 612, 1008},
    {33, "Executive", 522, 756},
    {34, "FanFoldGermanLegal", 612, 936},
    {35, "GovernmentLetter", 576, 756},
    {36, "Tabloid", 792, 1224},
    {37, "Folio", 595.28, 935.43},
    {75, "A3Wide", 864, 1296},
    {80, "EnvMonarch", 279, 540},
    {81, "Env10", 297, 684},
    {90, "EnvDL", 311.81, 623.62},
    {91, "EnvC5", 459.21, 649.13},
    {92, "EnvC6", 323.15, 459.21},
    {99, "ISOB5", 498.90, 708.66},
};

// Renderers round sizes to whole points; the closest two sizes of the table
// differ by 17 points, so 3 points cannot pick the wrong one.
constexpr double kSizeTolerancePoints = 3.0;

struct NamedCode {
  const char* name;
  int code;
};

const NamedCode kMediaTypes[] = {
    {"Plain", 0},           {"Transparency", 8},     {"Thick", 9},
    {"ThickFront", 10},     {"ThickBack", 11},       {"ExtraThickFront", 12},
    {"ExtraThickBack", 13},
};

const NamedCode kInputSlots[] = {
    {"Auto", 0}, {"Tray1", 1}, {"Tray2", 2}, {"Tray3", 3}, {"Tray4", 4},
};

// Widths and heights beyond this are not pages but broken headers; the
// plug-in's own buffers stay far below 32-bit limits with it.
constexpr unsigned kMaxPixels = 65536;

int LookUp(const NamedCode* table, size_t count, const std::string& name, int maxNumber) {
  for (size_t i = 0; i < count; ++i) {
    if (name == table[i].name) return table[i].code;
  }
  char* end = nullptr;
  long value = std::strtol(name.c_str(), &end, 10);
  if (!name.empty() && *end == '\0' && value >= 0 && value <= maxNumber) return static_cast<int>(value);
  return -1;
}

bool Near(double a, double b) { return std::fabs(a - b) <= kSizeTolerancePoints; }

}  // namespace

const PaperSize* FindPaperSize(double widthPoints, double heightPoints) {
  double shortEdge = std::fmin(widthPoints, heightPoints);
  double longEdge = std::fmax(widthPoints, heightPoints);
  for (const PaperSize& paper : kPaperSizes) {
    if (Near(shortEdge, paper.widthPoints) && Near(longEdge, paper.heightPoints)) return &paper;
  }
  return nullptr;
}

int MediaTypeCode(const std::string& name) {
  return LookUp(kMediaTypes, sizeof kMediaTypes / sizeof kMediaTypes[0], name, 13);
}

int InputSlotCode(const std::string& name) {
  return LookUp(kInputSlots, sizeof kInputSlots / sizeof kInputSlots[0], name, 4);
}

int ColorModeFor(const cups_page_header2_t& header, bool compression, std::string* error) {
  bool color;
  unsigned space = HeaderValue(header.cupsColorSpace);
  switch (space) {
    case CUPS_CSPACE_K:
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
      color = false;
      break;
    case CUPS_CSPACE_CMYK:
    case CUPS_CSPACE_KCMY:
      color = true;
      break;
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
      // Converted to CMYK ink here; there is no one-bit RGB to convert.
      if (header.cupsBitsPerColor != 8) {
        *error = "unsupported raster format: RGB with " + std::to_string(header.cupsBitsPerColor) +
                 " bits per colour (only 8 is supported)";
        return -1;
      }
      color = true;
      break;
    default:
      *error = "unsupported colour space " + std::to_string(space) +
               " (supported: K, W, SW, CMYK, KCMY, RGB, sRGB)";
      return -1;
  }
  if (header.cupsBitsPerColor == 1) return color ? 3 : 0;
  if (header.cupsBitsPerColor == 8) return color ? (compression ? 5 : 4) : (compression ? 2 : 1);
  *error = "unsupported raster format: " + std::to_string(header.cupsBitsPerColor) +
           " bits per colour (supported: 1 and 8)";
  return -1;
}

bool MapPageSettings(const cups_page_header2_t& header, const FilterOptions& options,
                     JobSettings* settings, std::string* error) {
  if (header.cupsWidth < 1 || header.cupsHeight < 1 || header.cupsWidth > kMaxPixels ||
      header.cupsHeight > kMaxPixels) {
    *error = "unsupported page size " + std::to_string(header.cupsWidth) + "x" +
             std::to_string(header.cupsHeight) + " pixels";
    return false;
  }
  if (header.HWResolution[0] < 1 || header.HWResolution[1] < 1 ||
      header.HWResolution[0] > 10000 || header.HWResolution[1] > 10000) {
    *error = "unsupported resolution " + std::to_string(header.HWResolution[0]) + "x" +
             std::to_string(header.HWResolution[1]);
    return false;
  }
  int colorMode = ColorModeFor(header, options.compression, error);
  if (colorMode < 0) return false;

  // cupsPageSize keeps the fraction of a point that PageSize rounds away.
  double widthPoints = header.cupsPageSize[0] > 0 ? header.cupsPageSize[0] : header.PageSize[0];
  double heightPoints = header.cupsPageSize[1] > 0 ? header.cupsPageSize[1] : header.PageSize[1];
  if (widthPoints <= 0 || heightPoints <= 0) {
    // No page size: take it from the raster itself.
    widthPoints = header.cupsWidth * 72.0 / header.HWResolution[0];
    heightPoints = header.cupsHeight * 72.0 / header.HWResolution[1];
  }
  const PaperSize* paper = FindPaperSize(widthPoints, heightPoints);

  JobSettings s{};
  s.printerLevel = options.printerLevel;
  // CUPS lays every page out upright in its page size, so the raster's lines
  // run along the short edge unless the page itself is wider than tall.
  s.orientation = widthPoints > heightPoints + kSizeTolerancePoints ? 1 : 0;
  // Tumble turns the back side over the raster's top edge: that is the
  // short edge of an upright page and the long edge of a wide one.
  if (HeaderValue(header.Duplex) != 0) {
    bool shortEdge = (HeaderValue(header.Tumble) != 0) == (s.orientation == 0);
    s.duplexMode = shortEdge ? 1 : 2;
  }
  s.paperCode = paper != nullptr ? paper->code : 0;
  s.widthPixels = static_cast<int32_t>(header.cupsWidth);
  s.heightLines = static_cast<int32_t>(header.cupsHeight);
  s.xResolution = static_cast<int32_t>(header.HWResolution[0]);
  s.yResolution = static_cast<int32_t>(header.HWResolution[1]);
  s.colorMode = colorMode;

  if (options.paperSource >= 0) {
    s.paperSource = options.paperSource;
  } else {
    s.paperSource = header.MediaPosition <= 4 ? static_cast<int32_t>(header.MediaPosition) : 0;
  }
  if (options.mediaType >= 0) {
    s.mediaType = options.mediaType;
  } else {
    int byName = header.MediaType[0] != '\0' ? MediaTypeCode(header.MediaType) : -1;
    if (byName >= 0) {
      s.mediaType = byName;
    } else {
      s.mediaType = header.cupsMediaType <= 13 ? static_cast<int32_t>(header.cupsMediaType) : 0;
    }
  }
  if (options.outputFace >= 0) {
    s.outputFace = options.outputFace ? 1 : 0;
  } else {
    s.outputFace = HeaderValue(header.OutputFaceUp) != 0 ? 0 : 1;
  }
  s.resolutionImprovement = options.resolutionImprovement ? 0 : 1;
  s.copies = options.copies >= 1 ? options.copies : 1;
  bool collate = options.collate >= 0 ? options.collate != 0 : HeaderValue(header.Collate) != 0;
  s.collate = collate ? 1 : 0;
  s.tonerSave = options.tonerSave ? 1 : 0;
  s.rasterAttribute = 0;
  *settings = s;
  return true;
}

bool SameJob(const JobSettings& a, const JobSettings& b) {
  return a.printerLevel == b.printerLevel && a.duplexMode == b.duplexMode &&
         a.orientation == b.orientation && a.paperCode == b.paperCode &&
         a.mediaType == b.mediaType && a.widthPixels == b.widthPixels &&
         a.heightLines == b.heightLines && a.xResolution == b.xResolution &&
         a.yResolution == b.yResolution && a.colorMode == b.colorMode &&
         a.paperSource == b.paperSource && a.outputFace == b.outputFace &&
         a.resolutionImprovement == b.resolutionImprovement && a.copies == b.copies &&
         a.collate == b.collate && a.tonerSave == b.tonerSave &&
         a.rasterAttribute == b.rasterAttribute;
}

std::string DescribeSettings(const JobSettings& s) {
  char text[512];
  std::snprintf(text, sizeof text,
                "level=%d duplex=%d orientation=%d paper=%d media=%d size=%dx%d "
                "resolution=%dx%d colorMode=%d source=%d face=%d ri=%d copies=%d "
                "collate=%d tonerSave=%d",
                s.printerLevel, s.duplexMode, s.orientation, s.paperCode, s.mediaType,
                s.widthPixels, s.heightLines, s.xResolution, s.yResolution, s.colorMode,
                s.paperSource, s.outputFace, s.resolutionImprovement, s.copies, s.collate,
                s.tonerSave);
  return text;
}

}  // namespace pagecolor_cups

// Header and option mapping declared in cups_settings.h.
#include "cups_settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pagecolor_cups {

namespace {

// Renderers round sizes to whole points; the closest two sizes of the paper
// table differ by 17 points, so 3 points cannot pick the wrong one.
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

// The largest paper at 600 dpi takes 300 MB of CMYK raster; a page past
// 2 GB is no paper, and job readers refuse it.
constexpr int64_t kMaxPageBytes = int64_t{2} << 30;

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

double MicronsToPoints(int32_t microns) {
  return microns * 72.0 / pagecolor_host::kMicronsPerInch;
}

int64_t PointsToPixels(double points, unsigned resolution) {
  // A damaged header's floats may be anything: far beyond any page is
  // far enough, and NaN is 0, so no conversion overflows.
  constexpr double kFar = 1e15;
  const double pixels = std::floor(points * resolution / 72.0 + 0.5);
  if (std::isnan(pixels)) return 0;
  return static_cast<int64_t>(std::fmax(-kFar, std::fmin(kFar, pixels)));
}

// The raster's top-left corner on the sheet, in points from the sheet's
// top-left. The bounding box (points from the bottom-left) says where the
// renderer put the raster; cupsImagingBBox keeps the fractions that
// ImagingBoundingBox drops, which are whole pixels at 600 dpi. Without
// either, Margins gives the raster's bottom-left corner.
void RasterCorner(const cups_page_header2_t& header, double pageHeightPoints, double* left,
                  double* top) {
  const float* exact = header.cupsImagingBBox;
  if (exact[2] > exact[0] && exact[3] > exact[1]) {
    *left = exact[0];
    *top = pageHeightPoints - exact[3];
    return;
  }
  const unsigned* box = header.ImagingBoundingBox;
  if (box[2] > box[0] && box[3] > box[1]) {
    *left = box[0];
    *top = pageHeightPoints - box[3];
    return;
  }
  *left = header.Margins[0];
  *top = pageHeightPoints - header.Margins[1] - header.cupsHeight * 72.0 / header.HWResolution[1];
}

}  // namespace

const pagecolor_host::Paper* FindPaperSize(double widthPoints, double heightPoints) {
  double shortEdge = std::fmin(widthPoints, heightPoints);
  double longEdge = std::fmax(widthPoints, heightPoints);
  for (const pagecolor_host::Paper& paper : pagecolor_host::Papers()) {
    if (Near(shortEdge, MicronsToPoints(paper.widthMicrons)) &&
        Near(longEdge, MicronsToPoints(paper.heightMicrons))) {
      return &paper;
    }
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
                     JobSettings* settings, std::string* error, PageFrame* frame) {
  if (header.cupsWidth < 1 || header.cupsHeight < 1 || header.cupsWidth > kMaxPixels ||
      header.cupsHeight > kMaxPixels) {
    *error = "unsupported page size " + std::to_string(header.cupsWidth) + "x" +
             std::to_string(header.cupsHeight) + " pixels";
    return false;
  }
  const unsigned xResolution = header.HWResolution[0];
  const unsigned yResolution = header.HWResolution[1];
  if (xResolution < 1 || yResolution < 1 || xResolution > 10000 || yResolution > 10000) {
    *error = "unsupported resolution " + std::to_string(xResolution) + "x" + std::to_string(yResolution);
    return false;
  }
  int colorMode = ColorModeFor(header, options.compression, error);
  if (colorMode < 0) return false;
  if (options.oneBit == 1 && header.cupsBitsPerColor == 8) colorMode = PAGECOLOR_PLANES(colorMode) == 4 ? 3 : 0;

  // cupsPageSize keeps the fraction of a point that PageSize rounds away.
  double widthPoints = header.cupsPageSize[0] > 0 ? header.cupsPageSize[0] : header.PageSize[0];
  double heightPoints = header.cupsPageSize[1] > 0 ? header.cupsPageSize[1] : header.PageSize[1];
  // The margin the plug-in adds back to a custom size: 0.2 inch a side.
  const int32_t xMargin = static_cast<int32_t>(xResolution * 2 / 5);
  const int32_t yMargin = static_cast<int32_t>(yResolution * 2 / 5);
  PageFrame f;
  const pagecolor_host::Paper* paper = nullptr;
  if (!(widthPoints > 0) || !(heightPoints > 0)) {
    // No page size: the raster is the printable area.
    widthPoints = (header.cupsWidth + xMargin) * 72.0 / xResolution;
    heightPoints = (header.cupsHeight + yMargin) * 72.0 / yResolution;
    f.widthPixels = static_cast<int32_t>(header.cupsWidth);
    f.heightLines = static_cast<int32_t>(header.cupsHeight);
  } else {
    paper = FindPaperSize(widthPoints, heightPoints);
    bool landscape = widthPoints > heightPoints + kSizeTolerancePoints;
    int64_t width, height;
    if (paper != nullptr) {
      int32_t w, h, unused;
      pagecolor_host::PaperRaster(*paper, static_cast<int32_t>(xResolution), landscape, &w, &unused);
      pagecolor_host::PaperRaster(*paper, static_cast<int32_t>(yResolution), landscape, &unused, &h);
      width = w;
      height = h;
    } else {
      width = PointsToPixels(widthPoints, xResolution) - xMargin;
      height = PointsToPixels(heightPoints, yResolution) - yMargin;
    }
    if (width < 1 || height < 1 || width > kMaxPixels || height > kMaxPixels) {
      char size[64];
      std::snprintf(size, sizeof size, "%.0fx%.0f", widthPoints, heightPoints);
      *error = std::string("unsupported page size ") + size + " points (" + std::to_string(width) + "x" +
               std::to_string(height) + " pixels inside the 0.2 inch margins)";
      return false;
    }
    f.widthPixels = static_cast<int32_t>(width);
    f.heightLines = static_cast<int32_t>(height);
    double left, top;
    RasterCorner(header, heightPoints, &left, &top);
    f.rasterLeft = PointsToPixels(left, xResolution) - xMargin / 2;
    f.rasterTop = PointsToPixels(top, yResolution) - yMargin / 2;
  }

  int64_t pageBytes = pagecolor_host::PageBytes(colorMode, f.widthPixels, f.heightLines);
  if (pageBytes > kMaxPageBytes) {
    *error = "unsupported page size " + std::to_string(f.widthPixels) + "x" + std::to_string(f.heightLines) +
             " pixels: " + std::to_string(pageBytes >> 20) + " MB of raster, more than " +
             std::to_string(kMaxPageBytes >> 20) + " MB";
    return false;
  }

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
  s.widthPixels = f.widthPixels;
  s.heightLines = f.heightLines;
  s.xResolution = static_cast<int32_t>(xResolution);
  s.yResolution = static_cast<int32_t>(yResolution);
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
  if (frame != nullptr) *frame = f;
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

// Page mapping declared in page_settings.h.
#include "page_settings.h"

#include <cmath>
#include <cstdio>

namespace pagecolor_host {

namespace {

// Renderers round sizes to whole points; the closest two sizes of the paper
// table differ by 17 points, so 3 points cannot pick the wrong one.
constexpr double kSizeTolerancePoints = 3.0;

// Widths and heights beyond this are not pages but broken headers; the
// plug-in's own buffers stay far below 32-bit limits with it.
constexpr unsigned kMaxPixels = 65536;

// The largest paper at 600 dpi takes 300 MB of CMYK raster; a page past
// 2 GB is no paper, and job readers refuse it.
constexpr int64_t kMaxPageBytes = int64_t{2} << 30;

bool Near(double a, double b) { return std::fabs(a - b) <= kSizeTolerancePoints; }

double MicronsToPoints(int32_t microns) { return microns * 72.0 / kMicronsPerInch; }

int64_t PointsToPixels(double points, unsigned resolution) {
  // A damaged header's floats may be anything: far beyond any page is
  // far enough, and NaN is 0, so no conversion overflows.
  constexpr double kFar = 1e15;
  const double pixels = std::floor(points * resolution / 72.0 + 0.5);
  if (std::isnan(pixels)) return 0;
  return static_cast<int64_t>(std::fmax(-kFar, std::fmin(kFar, pixels)));
}

}  // namespace

const Paper* FindPaperSize(double widthPoints, double heightPoints) {
  double shortEdge = std::fmin(widthPoints, heightPoints);
  double longEdge = std::fmax(widthPoints, heightPoints);
  for (const Paper& paper : Papers()) {
    if (Near(shortEdge, MicronsToPoints(paper.widthMicrons)) &&
        Near(longEdge, MicronsToPoints(paper.heightMicrons))) {
      return &paper;
    }
  }
  return nullptr;
}

bool CheckRasterSize(uint32_t width, uint32_t height, uint32_t xResolution, uint32_t yResolution,
                     std::string* error) {
  if (width < 1 || height < 1 || width > kMaxPixels || height > kMaxPixels) {
    *error = "unsupported page size " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
    return false;
  }
  if (xResolution < 1 || yResolution < 1 || xResolution > 10000 || yResolution > 10000) {
    *error = "unsupported resolution " + std::to_string(xResolution) + "x" + std::to_string(yResolution);
    return false;
  }
  return true;
}

bool MapPage(const PageLayout& page, const JobOptions& options, JobSettings* settings,
             std::string* error, PageFrame* frame) {
  if (!CheckRasterSize(page.rasterWidth, page.rasterHeight, page.xResolution, page.yResolution, error))
    return false;
  const unsigned xResolution = page.xResolution;
  const unsigned yResolution = page.yResolution;
  double widthPoints = page.widthPoints;
  double heightPoints = page.heightPoints;
  // The margin the plug-in adds back to a custom size: 0.2 inch a side.
  const int32_t xMargin = static_cast<int32_t>(xResolution * 2 / 5);
  const int32_t yMargin = static_cast<int32_t>(yResolution * 2 / 5);
  PageFrame f;
  const Paper* paper = nullptr;
  if (!(widthPoints > 0) || !(heightPoints > 0)) {
    widthPoints = (page.rasterWidth + xMargin) * 72.0 / xResolution;
    heightPoints = (page.rasterHeight + yMargin) * 72.0 / yResolution;
    f.widthPixels = static_cast<int32_t>(page.rasterWidth);
    f.heightLines = static_cast<int32_t>(page.rasterHeight);
  } else {
    paper = FindPaperSize(widthPoints, heightPoints);
    bool landscape = widthPoints > heightPoints + kSizeTolerancePoints;
    int64_t width, height;
    if (paper != nullptr) {
      int32_t w, h, unused;
      PaperRaster(*paper, static_cast<int32_t>(xResolution), landscape, &w, &unused);
      PaperRaster(*paper, static_cast<int32_t>(yResolution), landscape, &unused, &h);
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
    f.rasterLeft = PointsToPixels(page.rasterLeftPoints, xResolution) - xMargin / 2;
    f.rasterTop = PointsToPixels(page.rasterTopPoints, yResolution) - yMargin / 2;
  }

  int64_t pageBytes = PageBytes(page.colorMode, f.widthPixels, f.heightLines);
  if (pageBytes > kMaxPageBytes) {
    *error = "unsupported page size " + std::to_string(f.widthPixels) + "x" + std::to_string(f.heightLines) +
             " pixels: " + std::to_string(pageBytes >> 20) + " MB of raster, more than " +
             std::to_string(kMaxPageBytes >> 20) + " MB";
    return false;
  }

  JobSettings s{};
  s.printerLevel = options.printerLevel;
  // Pages are laid out upright in their paper, so the raster's lines run
  // along the short edge unless the page itself is wider than tall.
  s.orientation = widthPoints > heightPoints + kSizeTolerancePoints ? 1 : 0;
  // Tumble turns the back side over the raster's top edge: that is the
  // short edge of an upright page and the long edge of a wide one.
  if (page.duplex) {
    bool shortEdge = page.tumble == (s.orientation == 0);
    s.duplexMode = shortEdge ? 1 : 2;
  }
  s.paperCode = paper != nullptr ? paper->code : 0;
  s.widthPixels = f.widthPixels;
  s.heightLines = f.heightLines;
  s.xResolution = static_cast<int32_t>(xResolution);
  s.yResolution = static_cast<int32_t>(yResolution);
  s.colorMode = page.colorMode;
  s.paperSource = options.paperSource;
  s.mediaType = options.mediaType;
  s.outputFace = options.faceDown ? 1 : 0;
  s.resolutionImprovement = options.resolutionImprovement ? 0 : 1;
  s.copies = options.copies >= 1 ? options.copies : 1;
  s.collate = options.collate ? 1 : 0;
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

}  // namespace pagecolor_host

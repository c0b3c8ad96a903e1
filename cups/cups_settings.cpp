// Header and option mapping declared in cups_settings.h.
#include "cups_settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pagecolor_cups {

namespace {

// Translates a CUPS raster page header and the job's options into a page layout and job options,
// which pagecolor_host::MapPage turns into the final settings. MapPageSettings drives the work: it
// checks the raster size, picks the colour mode through ColorModeFor, places the raster through
// RasterCorner, then fills in the job. The name tables share one lookup that turns media and tray
// names into codes. No state is kept between calls, and failures come back as -1 or false.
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

// Names match exactly, case included, and are tried before numbers. A number may be any value from
// 0 to maxNumber, even one the table has no name for: "5" is a valid media type.
int LookUp(const NamedCode* table, size_t count, const std::string& name, int maxNumber) {
  for (size_t i = 0; i < count; ++i) {
    if (name == table[i].name) return table[i].code;
  }
  char* end = nullptr;
  long value = std::strtol(name.c_str(), &end, 10);
  // The whole string must be digits strtol accepts, so "3x" gives -1. Without the empty test, ""
  // would parse as 0 and select the first entry.
  if (!name.empty() && *end == '\0' && value >= 0 && value <= maxNumber) return static_cast<int>(value);
  return -1;
}

// The raster's top-left corner on the sheet, in points from the sheet's
// top-left. The bounding box (points from the bottom-left) says where the
// renderer put the raster; cupsImagingBBox keeps the fractions that
// ImagingBoundingBox drops, which are whole pixels at 600 dpi. Without
// either, Margins gives the raster's bottom-left corner.
void RasterCorner(const cups_page_header2_t& header, double pageHeightPoints, double* left,
                  double* top) {
  const float* exact = header.cupsImagingBBox;
  // A box counts only with positive width and height, so an all-zero one falls through to the next
  // source. Its y axis points up, so index 3 is the top edge: 780 on a 792-point page gives a top
  // of 12.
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
  // One-bit modes are 0 for mono and 3 for colour, and compression makes no difference to them. At
  // 8 bits it picks 2 over 1 and 5 over 4.
  if (header.cupsBitsPerColor == 1) return color ? 3 : 0;
  if (header.cupsBitsPerColor == 8) return color ? (compression ? 5 : 4) : (compression ? 2 : 1);
  *error = "unsupported raster format: " + std::to_string(header.cupsBitsPerColor) +
           " bits per colour (supported: 1 and 8)";
  return -1;
}

bool MapPageSettings(const cups_page_header2_t& header, const FilterOptions& options,
                     JobSettings* settings, std::string* error, PageFrame* frame) {
  pagecolor_host::PageLayout page;
  page.rasterWidth = header.cupsWidth;
  page.rasterHeight = header.cupsHeight;
  page.xResolution = header.HWResolution[0];
  page.yResolution = header.HWResolution[1];
  if (!pagecolor_host::CheckRasterSize(page.rasterWidth, page.rasterHeight, page.xResolution,
                                       page.yResolution, error))
    return false;
  int colorMode = ColorModeFor(header, options.compression, error);
  if (colorMode < 0) return false;
  // Halftoning keeps the number of planes and drops the depth: modes 4 and 5 become 3, modes 1 and
  // 2 become 0. A one-bit raster already has such a mode.
  if (options.oneBit == 1 && header.cupsBitsPerColor == 8) colorMode = PAGECOLOR_PLANES(colorMode) == 4 ? 3 : 0;
  page.colorMode = colorMode;

  // cupsPageSize keeps the fraction of a point that PageSize rounds away.
  page.widthPoints = header.cupsPageSize[0] > 0 ? header.cupsPageSize[0] : header.PageSize[0];
  page.heightPoints = header.cupsPageSize[1] > 0 ? header.cupsPageSize[1] : header.PageSize[1];
  // The corner is measured from the sheet's top, so without a page height it can't be computed and
  // the layout keeps its initial corner.
  if (page.widthPoints > 0 && page.heightPoints > 0)
    RasterCorner(header, page.heightPoints, &page.rasterLeftPoints, &page.rasterTopPoints);
  page.duplex = HeaderValue(header.Duplex) != 0;
  page.tumble = HeaderValue(header.Tumble) != 0;

  pagecolor_host::JobOptions job;
  job.printerLevel = options.printerLevel;
  if (options.paperSource >= 0) {
    job.paperSource = options.paperSource;
  } else {
    // Positions above 4 name no known tray and fall back to automatic, 0.
    job.paperSource = header.MediaPosition <= 4 ? static_cast<int32_t>(header.MediaPosition) : 0;
  }
  if (options.mediaType >= 0) {
    job.mediaType = options.mediaType;
  } else {
    // The header's media name wins over its number; an empty or unknown name leaves the choice to
    // cupsMediaType, where values above 13 become plain, 0.
    int byName = header.MediaType[0] != '\0' ? MediaTypeCode(header.MediaType) : -1;
    if (byName >= 0) {
      job.mediaType = byName;
    } else {
      job.mediaType = header.cupsMediaType <= 13 ? static_cast<int32_t>(header.cupsMediaType) : 0;
    }
  }
  if (options.outputFace >= 0) {
    job.faceDown = options.outputFace != 0;
  } else {
    // The header flag has the opposite sense to faceDown, so an unset OutputFaceUp means face
    // down.
    job.faceDown = HeaderValue(header.OutputFaceUp) == 0;
  }
  job.resolutionImprovement = options.resolutionImprovement;
  job.copies = options.copies;
  job.collate = options.collate >= 0 ? options.collate != 0 : HeaderValue(header.Collate) != 0;
  job.tonerSave = options.tonerSave;
  return pagecolor_host::MapPage(page, job, settings, error, frame);
}

}  // namespace pagecolor_cups

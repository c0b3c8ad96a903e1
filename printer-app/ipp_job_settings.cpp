// IPP job mapping declared in ipp_job_settings.h. The page-level rules
// (paper by size, orientation by shape, duplex binding) are the hosts' own
// (page_settings.h), so a page prints the same through every host.
#include "ipp_job_settings.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "line_converter.h"
#include "page_settings.h"

namespace pagecolor_app {

namespace {

// Maps an IPP request and a page to the settings of the plug-in. A raster page goes through
// PrintableAreaFor, CroppedHeader and MapJobSettings, in that order, since the crop needs the
// checked area and the mapping the cropped header. A rendered document goes through
// DocumentSettings, which builds its page from the paper alone. Both ways meet in JobOptionsFor
// and MapPage. RequestForPage comes first where overrides change the request for a page.
const Model kColor = {"pagecolor-color", "Pagecolor Color Laser", 3, true};
const Model kMono = {"pagecolor-mono", "Pagecolor Mono Laser", 0, false};

// Sizes that disagree with the page size by more than this are broken
// headers, not rounding.
constexpr double kSizeSlackPoints = 6;
// The printable area lies 0.2 inch inside the paper on every side.
constexpr unsigned kMarginDivisor = 5;

// A keyword the level does not reach gives -1 just as an unknown one does: extra-thick-front is 12
// at level 3 and -1 at level 0. JobOptionsFor relies on that to try a lighter paper.
int LookUp(const Keyword* table, size_t count, const std::string& keyword, int printerLevel) {
  for (size_t i = 0; i < count; ++i) {
    if (keyword == table[i].keyword && printerLevel >= table[i].minLevel) return table[i].code;
  }
  return -1;
}

bool SupportedResolution(unsigned dpi) {
  for (unsigned r : kResolutions) {
    if (dpi == r) return true;
  }
  return false;
}

// Appends to *out, so a member sent twice adds up. A plain integer counts as a range of one, 4
// becoming {4, 4}. Page 0 and a range such as 3 to 2 are refused, and ranges read before the bad
// one stay in *out.
bool Ranges(ipp_attribute_t* attr, std::vector<std::pair<int, int>>* out) {
  if (ippGetValueTag(attr) != IPP_TAG_RANGE && ippGetValueTag(attr) != IPP_TAG_INTEGER) return false;
  for (int i = 0; i < ippGetCount(attr); ++i) {
    int upper = 0;
    int lower = ippGetValueTag(attr) == IPP_TAG_RANGE ? ippGetRange(attr, i, &upper) : ippGetInteger(attr, i);
    if (ippGetValueTag(attr) == IPP_TAG_INTEGER) upper = lower;
    if (lower < 1 || upper < lower) return false;
    out->push_back({lower, upper});
  }
  return true;
}

bool Contains(const std::vector<std::pair<int, int>>& ranges, int n) {
  for (const auto& range : ranges) {
    if (n >= range.first && n <= range.second) return true;
  }
  return false;
}

void Note(std::string* list, const char* name) {
  if (list->find(name) != std::string::npos) return;
  if (!list->empty()) *list += ", ";
  *list += name;
}

bool KeywordValue(ipp_attribute_t* attr, std::optional<std::string>* out) {
  ipp_tag_t tag = ippGetValueTag(attr);
  if ((tag != IPP_TAG_KEYWORD && tag != IPP_TAG_NAME) || ippGetCount(attr) != 1) return false;
  *out = ippGetString(attr, 0, nullptr);
  return true;
}

// One override collection; false for a malformed member.
bool ParseOverride(ipp_t* collection, PageOverride* out, std::string* ignored, std::string* error) {
  for (ipp_attribute_t* attr = ippFirstAttribute(collection); attr; attr = ippNextAttribute(collection)) {
    const char* name = ippGetName(attr);
    if (name == nullptr) continue;
    bool ok = true;
    if (std::strcmp(name, "pages") == 0) {
      ok = Ranges(attr, &out->pages);
    } else if (std::strcmp(name, "document-numbers") == 0) {
      ok = Ranges(attr, &out->documents);
    } else if (std::strcmp(name, "output-bin") == 0) {
      ok = KeywordValue(attr, &out->outputBin);
    } else if (std::strcmp(name, "sides") == 0) {
      std::optional<std::string> sides;
      ok = KeywordValue(attr, &sides);
      if (ok) {
        // Both fields are set together, so an override to two-sided-long-edge also clears a short
        // edge asked for by the job.
        out->twoSided = *sides != "one-sided";
        out->shortEdge = *sides == "two-sided-short-edge";
      }
    } else if (std::strcmp(name, "print-quality") == 0) {
      int value = ippGetInteger(attr, 0);
      ok = ippGetValueTag(attr) == IPP_TAG_ENUM && value >= 3 && value <= 5;
      if (ok) out->quality = static_cast<Quality>(value);
    } else if (std::strcmp(name, "media-col") == 0 && ippGetValueTag(attr) == IPP_TAG_BEGIN_COLLECTION) {
      ipp_t* media = ippGetCollection(attr, 0);
      // A bad value ends the loop through ok, and the error then names media-col, not the member
      // inside it.
      for (ipp_attribute_t* m = ippFirstAttribute(media); m && ok; m = ippNextAttribute(media)) {
        const char* member = ippGetName(m);
        if (member == nullptr) continue;
        if (std::strcmp(member, "media-source") == 0) {
          ok = KeywordValue(m, &out->mediaSource);
        } else if (std::strcmp(member, "media-type") == 0) {
          ok = KeywordValue(m, &out->mediaType);
        } else {
          // The raster sets the page size; the rest does not change per page.
          Note(ignored, ("media-col/" + std::string(member)).c_str());
        }
      }
    } else {
      Note(ignored, name);
    }
    if (!ok) {
      *error = std::string("bad overrides member ") + name;
      return false;
    }
  }
  // Checked after the loop, since pages may follow the other members.
  if (out->pages.empty()) {
    *error = "an overrides member names no pages";
    return false;
  }
  return true;
}

}  // namespace

bool ParseOverrides(ipp_attribute_t* overrides, std::vector<PageOverride>* out, std::string* ignored,
                    std::string* error) {
  // Cleared first, so a job without the attribute succeeds with no overrides and nothing left from
  // an earlier call.
  out->clear();
  ignored->clear();
  if (overrides == nullptr) return true;
  if (ippGetValueTag(overrides) != IPP_TAG_BEGIN_COLLECTION) {
    *error = "overrides is not a collection";
    return false;
  }
  for (int i = 0; i < ippGetCount(overrides); ++i) {
    PageOverride one;
    if (!ParseOverride(ippGetCollection(overrides, i), &one, ignored, error)) return false;
    // Entries stored before a later failure stay in *out, so a caller must look at the result
    // before using them.
    out->push_back(std::move(one));
  }
  return true;
}

IppRequest RequestForPage(const IppRequest& job, const std::vector<PageOverride>& overrides, int page) {
  // Works on a copy, field by field in list order: a later override replaces only what it sets, so
  // a page can take its tray from one entry and its media type from another.
  IppRequest request = job;
  for (const PageOverride& o : overrides) {
    // A job here holds one document.
    if (!Contains(o.pages, page) || (!o.documents.empty() && !Contains(o.documents, 1))) continue;
    if (o.mediaSource) request.mediaSource = *o.mediaSource;
    if (o.mediaType) request.mediaType = *o.mediaType;
    if (o.outputBin) request.outputBin = *o.outputBin;
    // Two-sided printing set by an override needs level 2; below it the page becomes one-sided.
    // The job's own twoSided is not touched when no override sets it.
    if (o.twoSided) request.twoSided = *o.twoSided && request.printerLevel >= 2;
    if (o.shortEdge) request.shortEdge = *o.shortEdge;
    if (o.quality) request.quality = *o.quality;
  }
  return request;
}

// Code 0 is also what JobOptionsFor uses for a keyword not listed here. The header repeats the
// array bound, so both change together.
const Keyword kMediaSources[5] = {
    {"auto", 0, 0}, {"tray-1", 1, 0}, {"tray-2", 2, 0}, {"tray-3", 3, 0}, {"tray-4", 4, 0},
};

// The printer's media codes: plain, transparency, thick paper and its
// front and back sides; extra thick only at level 3.
const Keyword kMediaTypes[7] = {
    {"stationery", 0, 0},          {"transparency", 8, 0},       {"stationery-heavyweight", 9, 0},
    {"thick-front", 10, 0},        {"thick-back", 11, 0},        {"extra-thick-front", 12, 3},
    {"extra-thick-back", 13, 3},
};

const Model& ColorModel() { return kColor; }
const Model& MonoModel() { return kMono; }

const Model* FindModel(const char* driverName) {
  if (driverName == nullptr) return nullptr;
  if (std::strcmp(driverName, kColor.driverName) == 0) return &kColor;
  if (std::strcmp(driverName, kMono.driverName) == 0) return &kMono;
  return nullptr;
}

int MediaSourceCode(const std::string& keyword) {
  return LookUp(kMediaSources, sizeof kMediaSources / sizeof kMediaSources[0], keyword, 0);
}

int MediaTypeCode(const std::string& keyword, int printerLevel) {
  return LookUp(kMediaTypes, sizeof kMediaTypes / sizeof kMediaTypes[0], keyword, printerLevel);
}

// The checks build on each other: the resolution comes first because the sizes are divided by it,
// and the paper range comes before the margins because it keeps the subtraction below from
// wrapping. *area is written only on success.
bool PrintableAreaFor(const cups_page_header2_t& header, PrintableArea* area, std::string* error) {
  unsigned xdpi = header.HWResolution[0], ydpi = header.HWResolution[1];
  if (!SupportedResolution(xdpi) || !SupportedResolution(ydpi)) {
    *error = "unsupported resolution " + std::to_string(xdpi) + "x" + std::to_string(ydpi) +
             " dpi (the printer takes 300 and 600 dpi)";
    return false;
  }
  double widthPoints = header.cupsWidth * 72.0 / xdpi;
  double lengthPoints = header.cupsHeight * 72.0 / ydpi;
  // The raster must be the page it claims to be, within rounding.
  if (header.cupsPageSize[0] > 0 && header.cupsPageSize[1] > 0 &&
      (widthPoints > header.cupsPageSize[0] + kSizeSlackPoints ||
       lengthPoints > header.cupsPageSize[1] + kSizeSlackPoints)) {
    *error = "raster of " + std::to_string(header.cupsWidth) + "x" + std::to_string(header.cupsHeight) +
             " pixels is larger than its page";
    return false;
  }
  // Sorting the edges lets one range serve both orientations: 432 x 288 is tested as 288 x 432.
  // With the slack the short edge may run from 204 to 870 points and the long one from 334 to
  // 1302.
  double shortEdge = widthPoints < lengthPoints ? widthPoints : lengthPoints;
  double longEdge = widthPoints < lengthPoints ? lengthPoints : widthPoints;
  if (shortEdge > kMaxWidthPoints + kSizeSlackPoints || longEdge > kMaxLengthPoints + kSizeSlackPoints ||
      shortEdge < kMinWidthPoints - kSizeSlackPoints || longEdge < kMinLengthPoints - kSizeSlackPoints) {
    *error = "page of " + std::to_string(header.cupsWidth) + "x" + std::to_string(header.cupsHeight) +
             " pixels at " + std::to_string(xdpi) + "x" + std::to_string(ydpi) +
             " dpi is outside the printer's paper range (3 x 4.7 to 12 x 18 inches)";
    return false;
  }
  // 300 dpi gives 60 pixels and 600 dpi 120, so 2480 x 3508 at 300 dpi leaves 2360 x 3388. The
  // smallest short edge, 204 points, is far more than the 28.8 points two margins take.
  unsigned left = xdpi / kMarginDivisor, top = ydpi / kMarginDivisor;
  area->left = left;
  area->top = top;
  area->width = header.cupsWidth - 2 * left;
  area->height = header.cupsHeight - 2 * top;
  return true;
}

// The row length is rounded up to whole bytes: 4721 one-bit pixels take (4721 + 7) / 8 = 591
// bytes.
cups_page_header2_t CroppedHeader(const cups_page_header2_t& header, const PrintableArea& area) {
  cups_page_header2_t cropped = header;
  cropped.cupsWidth = area.width;
  cropped.cupsHeight = area.height;
  cropped.cupsBytesPerLine = (area.width * header.cupsBitsPerPixel + 7) / 8;
  // The page keeps its size: the paper is found by it.
  if (cropped.cupsPageSize[0] <= 0 || cropped.cupsPageSize[1] <= 0) {
    // Computed from the uncropped header, as the cropped pixels would name a smaller paper. The
    // division needs a resolution other than zero, which holds once PrintableAreaFor has accepted
    // the header.
    cropped.cupsPageSize[0] = header.cupsWidth * 72.0f / header.HWResolution[0];
    cropped.cupsPageSize[1] = header.cupsHeight * 72.0f / header.HWResolution[1];
  }
  return cropped;
}

// Returns 0 for one-bit black or gray, 2 for 8-bit gray and 5 for 8-bit colour. MapJobSettings
// takes a negative result as a refusal, so modes must stay at 0 or above.
int ColorModeFor(const cups_page_header2_t& header, const IppRequest& request, std::string* error) {
  unsigned space = pagecolor_host::HeaderValue(header.cupsColorSpace);
  bool grayInput = space == CUPS_CSPACE_K || space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW;
  bool rgbInput = space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_SRGB;
  if (!grayInput && !rgbInput) {
    *error = "unsupported colour space " + std::to_string(space) + " (the printer takes gray and sRGB)";
    return -1;
  }
  unsigned bits = header.cupsBitsPerColor;
  if (bits == 1 && grayInput) return 0;
  if (bits != 8) {
    *error = "unsupported raster format: " + std::to_string(bits) + " bits per colour";
    return -1;
  }
  // Colour needs all three conditions; an sRGB page with monochrome set, or at level 0, gives 2.
  bool color = rgbInput && request.printerLevel >= 1 && !request.monochrome;
  return color ? 5 : 2;
}

// Does not refuse a request: a tray or media type without a code falls back to 0, a copy count
// below 1 to 1, and a bin other than face-up to face down.
pagecolor_host::JobOptions JobOptionsFor(const IppRequest& request) {
  pagecolor_host::JobOptions options;
  options.printerLevel = request.printerLevel;
  // Draft saves toner and time; normal and high print with the printer's
  // resolution improvement. The resolution itself is the raster's.
  options.tonerSave = request.quality == Quality::kDraft;
  options.resolutionImprovement = request.quality != Quality::kDraft;
  int source = MediaSourceCode(request.mediaSource);
  options.paperSource = source >= 0 ? source : 0;
  int type = MediaTypeCode(request.mediaType, request.printerLevel);
  // Below level 3 extra-thick paper goes through as thick, the heaviest
  // setting the printer has, rather than as plain paper.
  if (type < 0 && request.mediaType.rfind("extra-", 0) == 0)
    type = MediaTypeCode(request.mediaType.substr(6), request.printerLevel);
  // At level 0 extra-thick-back fails the first look-up, loses its prefix and is found as
  // thick-back, 11. extra-glossy becomes glossy, is not found either and ends as 0.
  options.mediaType = type >= 0 ? type : 0;
  options.faceDown = request.outputBin != "face-up";
  options.collate = request.collate;
  options.copies = request.copies >= 1 ? request.copies : 1;
  return options;
}

// Expects a header from CroppedHeader: its pixels are the printable area, yet its page size is
// still the whole paper. A refused colour format returns before *settings is touched.
bool MapJobSettings(const IppRequest& request, const cups_page_header2_t& croppedHeader,
                    JobSettings* settings, std::string* error) {
  int colorMode = ColorModeFor(croppedHeader, request, error);
  if (colorMode < 0) return false;
  pagecolor_host::PageLayout page;
  page.rasterWidth = croppedHeader.cupsWidth;
  page.rasterHeight = croppedHeader.cupsHeight;
  page.xResolution = croppedHeader.HWResolution[0];
  page.yResolution = croppedHeader.HWResolution[1];
  page.widthPoints = croppedHeader.cupsPageSize[0];
  page.heightPoints = croppedHeader.cupsPageSize[1];
  page.colorMode = colorMode;
  page.duplex = request.twoSided;
  page.tumble = request.twoSided && request.shortEdge;
  return pagecolor_host::MapPage(page, JobOptionsFor(request), settings, error);
}

// The paper sizes in pixels are written only after both the range check and the mapping have
// passed.
bool DocumentSettings(const DocumentPaper& paper, const IppRequest& request, JobSettings* settings,
                      int32_t* paperWidth, int32_t* paperHeight, std::string* error) {
  double widthPoints = paper.widthPoints, heightPoints = paper.heightPoints;
  // Forces the shape rather than turning the paper. A4 with landscape set becomes 841.89 x 595.28;
  // a medium already wide stays so with landscape set and is turned upright without it.
  if (paper.landscape == (widthPoints < heightPoints)) std::swap(widthPoints, heightPoints);
  pagecolor_host::PageLayout page;
  page.xResolution = paper.xResolution;
  page.yResolution = paper.yResolution;
  page.widthPoints = widthPoints;
  page.heightPoints = heightPoints;
  // Whole paper, not the printable area: A4 at 300 dpi gives 2480 x 3508.
  page.rasterWidth = static_cast<uint32_t>(std::lround(widthPoints * paper.xResolution / 72.0));
  page.rasterHeight = static_cast<uint32_t>(std::lround(heightPoints * paper.yResolution / 72.0));
  page.colorMode = request.monochrome || request.printerLevel < 1 ? 2 : 5;
  page.duplex = request.twoSided;
  // sides names the sheet's edge; the mapping turns the back over the
  // raster's top, the long edge of a landscape sheet.
  page.tumble = request.twoSided && request.shortEdge != (widthPoints > heightPoints);
  // The paper range is that of raster pages, checked on a header of its size.
  cups_page_header2_t header{};
  // Only the fields PrintableAreaFor reads are filled in, and the area it returns is not used
  // further.
  header.HWResolution[0] = page.xResolution;
  header.HWResolution[1] = page.yResolution;
  header.cupsWidth = page.rasterWidth;
  header.cupsHeight = page.rasterHeight;
  header.cupsPageSize[0] = static_cast<float>(widthPoints);
  header.cupsPageSize[1] = static_cast<float>(heightPoints);
  PrintableArea area;
  if (!PrintableAreaFor(header, &area, error)) return false;
  if (!pagecolor_host::MapPage(page, JobOptionsFor(request), settings, error)) return false;
  *paperWidth = static_cast<int32_t>(page.rasterWidth);
  *paperHeight = static_cast<int32_t>(page.rasterHeight);
  // A custom size finds no entry and keeps the pixels computed above, such as 2400 x 3600 for 288
  // x 432 points at 600 dpi. Table sizes are taken as upright, so the sides change places when the
  // orientation is not 0.
  if (const pagecolor_host::Paper* named = pagecolor_host::FindPaperByCode(settings->paperCode)) {
    int32_t shortSide = pagecolor_host::MicronsToPixels(named->widthMicrons, settings->xResolution);
    int32_t longSide = pagecolor_host::MicronsToPixels(named->heightMicrons, settings->yResolution);
    *paperWidth = settings->orientation != 0 ? longSide : shortSide;
    *paperHeight = settings->orientation != 0 ? shortSide : longSide;
  }
  return true;
}

}  // namespace pagecolor_app

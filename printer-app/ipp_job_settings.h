// From what an IPP job asks for and the raster header of one page to the
// plug-in's JobSettings through the hosts' page mapping (page_settings.h),
// as the CUPS filter maps a PPD job: the header says what the page is (size,
// resolution, colour format), the IPP attributes say how to print it (tray,
// media type, output bin, sides, quality, copies). The printable area is the page less 0.2 inch on every
// side, which is the raster the plug-in takes.
#ifndef PAGECOLOR_PRINTER_APP_IPP_JOB_SETTINGS_H
#define PAGECOLOR_PRINTER_APP_IPP_JOB_SETTINGS_H

#include <cups/raster.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "page_settings.h"
#include "pagecolor.h"

namespace pagecolor_app {

// The model a printer queue drives.
struct Model {
  const char* driverName;   // PAPPL driver name
  const char* makeAndModel;
  int printerLevel;         // 3 colour, 0 monochrome
  bool color;
};
const Model& ColorModel();
const Model& MonoModel();
// Null for an unknown driver name.
const Model* FindModel(const char* driverName);

// IPP print-quality values.
enum class Quality { kDraft = 3, kNormal = 4, kHigh = 5 };

struct IppRequest {
  int printerLevel = 3;
  bool monochrome = false;         // print-color-mode monochrome
  bool autoColor = false;          // print-color-mode auto on the colour model
  std::string mediaSource = "auto";
  std::string mediaType = "stationery";
  std::string outputBin = "face-down";
  bool twoSided = false;
  bool shortEdge = false;          // sides=two-sided-short-edge
  Quality quality = Quality::kNormal;
  int copies = 1;
  bool collate = true;             // multiple-document-handling
};

// One member of a job's "overrides": what the printer can change from one
// page to the next (tray, media type, output bin, sides, quality) for the
// pages and documents it names. Nothing set means the job's value stays.
struct PageOverride {
  std::vector<std::pair<int, int>> pages;      // inclusive, 1-based
  std::vector<std::pair<int, int>> documents;  // empty: every document
  std::optional<std::string> mediaSource, mediaType, outputBin;
  std::optional<bool> twoSided, shortEdge;
  std::optional<Quality> quality;
};

// Reads the collections of an "overrides" attribute. Members the printers
// cannot change per page (a paper size, a colour mode, ...) are left out and
// named in *ignored, comma-separated. False, with a reason, for a member
// without pages or with a value of the wrong type.
bool ParseOverrides(ipp_attribute_t* overrides, std::vector<PageOverride>* out, std::string* ignored,
                    std::string* error);

// The request for one page of document 1: the job's, changed by every
// override naming the page, later ones last.
IppRequest RequestForPage(const IppRequest& job, const std::vector<PageOverride>& overrides, int page);

// IPP keyword tables, in the order the printer lists them.
struct Keyword {
  const char* keyword;
  int code;
  int minLevel;
};
extern const Keyword kMediaSources[5];
extern const Keyword kMediaTypes[7];

// Code for a keyword of the table, or -1.
int MediaSourceCode(const std::string& keyword);
int MediaTypeCode(const std::string& keyword, int printerLevel);

// Margins in pixels and the raster that remains.
struct PrintableArea {
  unsigned left = 0, top = 0, width = 0, height = 0;
};

// Resolutions the printers take, in dots per inch.
constexpr unsigned kResolutions[] = {300, 600};
// Largest paper (12 x 18 in) and smallest custom size, in points.
constexpr double kMaxWidthPoints = 864, kMaxLengthPoints = 1296;
constexpr double kMinWidthPoints = 210, kMinLengthPoints = 340;

// The page's printable area. False, with a reason, for a page the printers
// cannot print: a resolution they lack, a size outside their range, or a
// header whose sizes do not agree.
bool PrintableAreaFor(const cups_page_header2_t& header, PrintableArea* area, std::string* error);

// The page's header reduced to its printable area (sizes, bytes per line).
cups_page_header2_t CroppedHeader(const cups_page_header2_t& header, const PrintableArea& area);

// Colour mode for the page: the header's bit depth decides between one-bit
// and 8-bit (compressed), the request between CMYK and gray. -1 with a
// reason for a format the printer application does not convert.
int ColorModeFor(const cups_page_header2_t& header, const IppRequest& request, std::string* error);

// The job options an IPP request asks for.
pagecolor_host::JobOptions JobOptionsFor(const IppRequest& request);

// Settings of the printer job for a page with this (cropped) header.
bool MapJobSettings(const IppRequest& request, const cups_page_header2_t& croppedHeader,
                    JobSettings* settings, std::string* error);

// The paper a document that Ghostscript renders is printed on.
struct DocumentPaper {
  double widthPoints = 0, heightPoints = 0;  // as the media names it
  unsigned xResolution = 600, yResolution = 600;
  bool landscape = false;  // orientation-requested landscape or reverse-landscape
};

// The job's settings for such a document: the paper turned for landscape,
// colour or gray as the request asks, and the paper in pixels for the
// print-scaling rule (a named paper at its table size, as every host sizes
// it). False, with a reason, for a paper or resolution the printers lack.
bool DocumentSettings(const DocumentPaper& paper, const IppRequest& request, JobSettings* settings,
                      int32_t* paperWidth, int32_t* paperHeight, std::string* error);

}  // namespace pagecolor_app

#endif

// From one page as a host has it (its raster, the paper it is on, its colour
// mode) and what the job asks for, to the plug-in's JobSettings: the paper by
// its size, the orientation by its shape, the duplex binding, the printable
// raster of 0.2 inch inside the paper. The CUPS filter and the printer
// application both map their pages here, so a page prints alike through
// either.
#ifndef PAGECOLOR_HOST_PAGE_SETTINGS_H
#define PAGECOLOR_HOST_PAGE_SETTINGS_H

#include <cstdint>
#include <string>

#include "pagecolor.h"
#include "paper_sizes.h"

namespace pagecolor_host {

// What the job asks for beyond the page itself.
struct JobOptions {
  int printerLevel = 2;
  bool tonerSave = false;
  bool resolutionImprovement = true;
  int paperSource = 0;  // 0 automatic, 1..4 tray
  int mediaType = 0;    // 0..13
  bool faceDown = true;
  bool collate = false;
  int copies = 1;
};

// One page as the host has it.
struct PageLayout {
  uint32_t rasterWidth = 0, rasterHeight = 0;  // pixels of the raster it holds
  uint32_t xResolution = 0, yResolution = 0;
  // The paper in points; not above 0: none given, the raster is the
  // printable area.
  double widthPoints = 0, heightPoints = 0;
  // The raster's top-left corner, in points from the sheet's top-left.
  double rasterLeftPoints = 0, rasterTopPoints = 0;
  int colorMode = 0;
  bool duplex = false;
  bool tumble = false;  // the back side turned over the raster's top edge
};

// The job's page raster, and where the host's raster lies on it. The page
// raster is the whole paper less 0.2 inch on every side; the host's raster
// may cover only part of it, more than it, or be shifted on it.
struct PageFrame {
  int32_t widthPixels = 0;
  int32_t heightLines = 0;
  // Page pixel and line under the raster's first pixel; negative or past
  // the page where the raster reaches beyond the printable area.
  int64_t rasterLeft = 0;
  int64_t rasterTop = 0;
};

// The named paper whose size matches widthPoints x heightPoints in either
// orientation within 3 points per edge, or null for a custom size.
const Paper* FindPaperSize(double widthPoints, double heightPoints);

// False, with a reason, for a raster no page can have: no pixels, more than
// 65536 a side, or a resolution outside 1 to 10000 dpi.
bool CheckRasterSize(uint32_t width, uint32_t height, uint32_t xResolution, uint32_t yResolution,
                     std::string* error);

// The settings for the page, and where its raster goes when frame is given.
// False, with a reason in *error, for a page the plug-in cannot print.
bool MapPage(const PageLayout& page, const JobOptions& options, JobSettings* settings,
             std::string* error, PageFrame* frame = nullptr);

// Whether two pages can share one job: every field the plug-in reads.
bool SameJob(const JobSettings& a, const JobSettings& b);

// One line describing settings, for log messages.
std::string DescribeSettings(const JobSettings& settings);

}  // namespace pagecolor_host

#endif

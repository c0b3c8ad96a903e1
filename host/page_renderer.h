// From source pages to the plug-in's raster, for every host that has whole
// pages (images, Ghostscript's pages): placement and scaling of a page on
// the raster, conversion of its samples to ink, halftoning for the one-bit
// modes, and the packing of host lines, streamed in chunks of lines so that
// no page is held whole unless it is turned.
#ifndef PAGECOLOR_HOST_PAGE_RENDERER_H
#define PAGECOLOR_HOST_PAGE_RENDERER_H

#include <cstdint>
#include <functional>
#include <vector>

#include "host_line_writer.h"
#include "page_source.h"
#include "pagecolor.h"
#include "print_scaling.h"

namespace pagecolor_host {

// An image of no physical size of its own on the raster: one pixel per dot
// at 100 %, so auto and auto-fit fit it like fit, and none places it 1:1;
// always centred. mayTurn as for PlacePage.
Placement PlaceImage(int64_t imageWidth, int64_t imageHeight, int32_t rasterWidth,
                     int32_t rasterHeight, PrintScaling scale, bool mayTurn = false);

// Receives lines of the raster as the plug-in takes them: count lines of
// planes x srcStride bytes, or lines null for count blank lines. False stops
// the page.
using LineSink = std::function<bool(const uint8_t* lines, int32_t count)>;

class PageRenderer {
 public:
  PageRenderer(const JobSettings& settings, PrintScaling scale,
               const ColourOptions& colour = {});
  // Reads every row of the source's current page and hands the whole raster
  // page to sink. False when sink refused lines. Throws InputError.
  bool RenderPage(PageSource& source, const PageInfo& info, const LineSink& sink);
  // The same, but the lines are written into buffers of chunkBytes() from
  // take, each of which belongs to sink once handed to it; take returning
  // null stops the page (false).
  using ChunkTake = std::function<uint8_t*()>;
  bool RenderPage(PageSource& source, const PageInfo& info, const LineSink& sink,
                  const ChunkTake& take);
  // Lines, and bytes, of the buffer of lines handed to the sink at once.
  int64_t chunkLines() const { return chunkLines_; }
  size_t chunkBytes() const { return static_cast<size_t>(chunkLines_ * planes_ * srcStride_); }
  // The paper the raster is centred on, in pixels, for print-scaling auto
  // (default: the raster itself).
  void SetPaper(int32_t widthPixels, int32_t heightPixels);
  // Pages not placed by their source get a half turn (reverse orientations).
  void SetReversed(bool reversed) { reversed_ = reversed; }
  // Pages not placed by their source may be given a quarter turn where
  // PlacePage finds that they fit the raster better so (no orientation
  // asked for), within MayTurnPage.
  void SetMayTurn(bool mayTurn) { mayTurn_ = mayTurn; }
  // Where a page goes: its own placement, its size on paper when it
  // declares a resolution, else PlaceImage.
  Placement Place(const PageInfo& info) const;

  int32_t planes() const { return planes_; }
  int32_t srcStride() const { return srcStride_; }

 private:
  Placement PlaceUnplaced(const PageInfo& info) const;

  int32_t width_, height_, colorMode_, planes_, srcStride_;
  int64_t chunkLines_;
  int32_t xResolution_, yResolution_;
  int32_t paperWidth_, paperHeight_;
  bool oneBit_;
  PrintScaling scale_;
  bool reversed_ = false;
  bool mayTurn_ = false;
  HostLineWriter writer_;
};

}  // namespace pagecolor_host

#endif

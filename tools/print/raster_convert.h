// From source pages to the plug-in's raster: placement and scaling of an
// image on the page, conversion of its samples to ink, error-diffusion
// halftoning for the one-bit modes, and the packing of host lines, streamed
// in chunks of lines so that no page is ever held whole.
#ifndef PAGECOLOR_TOOLS_PRINT_RASTER_CONVERT_H
#define PAGECOLOR_TOOLS_PRINT_RASTER_CONVERT_H

#include <cstdint>
#include <functional>
#include <vector>

#include "options.h"
#include "page_source.h"
#include "pagecolor.h"

namespace pagecolor_print {

// The image's rectangle in raster coordinates; with kNone it may reach
// beyond the raster on any side (what lies outside is cropped).
using pagecolor_host::Placement;

// An image of no physical size of its own on the raster: one pixel per dot
// at 100 %, so auto and auto-fit fit it like fit, and none places it 1:1;
// always centred.
Placement PlaceImage(int64_t imageWidth, int64_t imageHeight, int32_t rasterWidth,
                     int32_t rasterHeight, PrintScaling scale);

// Share of grey replaced by black when RGB becomes CMYK, in percent.
constexpr int kGreyComponentReplacementPercent = 100;

// Converts count pixels to ink (0 none, 255 full) in planes 1 (gray ink) or
// 4 (C, M, Y, K), each written to its own out[p].
//   gray modes: ink = 255 - luminance, luminance = (77 R + 150 G + 29 B) / 256;
//     CMYK input is first made RGB as R = (255 - C)(255 - K) / 255 and so on.
//   CMYK modes: gray input goes to K only (K = 255 - gray); RGB input:
//     C' = 255 - R, M' = 255 - G, Y' = 255 - B, K = min(C', M', Y') x gcr,
//     C = C' - K, M = M' - K, Y = Y' - K; CMYK input is taken as it is.
void ConvertToInk(PixelFormat format, const uint8_t* pixels, int64_t count, int planes,
                  uint8_t* const out[4]);

// Floyd-Steinberg error diffusion of one plane, serpentine (each row runs
// the other way), threshold at half ink. Zero ink yields no dot.
class ErrorDiffusion {
 public:
  explicit ErrorDiffusion(int64_t width);
  void Reset();
  // Halftones ink[0, width) into bits, MSB first, 1 for a dot, starting at
  // bit offset x0 of bits; bits outside are left as they are.
  void HalftoneRow(const uint8_t* ink, uint8_t* bits, int64_t x0);

 private:
  int64_t width_;
  bool leftToRight_ = true;
  std::vector<int> current_, next_;  // errors in 1/16 ink, with one guard on each side
};

// Receives lines of the raster as the plug-in takes them: count lines of
// planes x srcStride bytes, or lines null for count blank lines. False stops
// the page.
using LineSink = std::function<bool(const uint8_t* lines, int32_t count)>;

class PageRenderer {
 public:
  PageRenderer(const JobSettings& settings, PrintScaling scale);
  // Reads every row of the source's current page and hands the whole raster
  // page to sink. False when sink refused lines. Throws InputError.
  bool RenderPage(PageSource& source, const PageInfo& info, const LineSink& sink);

  int32_t planes() const { return planes_; }
  int32_t srcStride() const { return srcStride_; }

 private:
  int32_t width_, height_, colorMode_, planes_, srcStride_;
  bool oneBit_;
  PrintScaling scale_;
};

}  // namespace pagecolor_print

#endif

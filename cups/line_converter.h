// Converts CUPS raster lines into the plug-in's host lines: planes C, M, Y, K
// (or one K plane), each srcStride bytes, ink amounts with 0 for no ink,
// one-bit rows packed most significant bit first and padded with zero bits
// to whole 32-bit words. 8-bit raster goes through the host's one colour
// rule (RGB neutrals on K alone) and, for the one-bit modes, its halftone;
// one-bit raster is taken as the printer's dots as it is.
//
// CUPS delivers a line in one of three colour orders: chunked (all colours of
// a pixel together), banded (one row per colour, one after another) or planar
// (every row of the first colour for the whole page, then the next colour).
// The caller reads rawLineBytes() bytes per read and hands each colour's row
// to ConvertLine; for chunked lines every entry points at the one line.
#ifndef PAGECOLOR_CUPS_LINE_CONVERTER_H
#define PAGECOLOR_CUPS_LINE_CONVERTER_H

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_line_writer.h"

namespace pagecolor_cups {

class LineConverter {
 public:
  // Checks the header's layout against the colour mode that cups_settings
  // chose for it. False, with a reason in *error, for a layout it cannot take.
  // colour says how 8-bit raster becomes ink and dots; its profile must
  // outlive the converter. One converter serves one page.
  bool Configure(const cups_page_header2_t& header, int colorMode, std::string* error,
                 const pagecolor_host::ColourOptions& colour = {});

  // Colours in the CUPS raster (1, 3 or 4) and whether they come planar.
  int rasterColors() const { return rasterColors_; }
  bool planar() const { return planar_; }
  // Bytes of one cupsRasterReadPixels read: the whole line, or one colour's
  // row when planar.
  size_t rawLineBytes() const { return rawLineBytes_; }
  // Bytes of the plug-in's line: planes rows of srcStride bytes.
  size_t hostLineBytes() const { return static_cast<size_t>(planes_) * srcStride_; }

  // rows[c] is the row of raster colour c (banded, planar) or the whole line
  // (chunked). Writes hostLineBytes() bytes to hostLine. Lines come in
  // order from the top of the page: the halftone carries state down it.
  void ConvertLine(const uint8_t* const rows[4], uint8_t* hostLine) const;

 private:
  enum class Source { kDirect, kInverted, kRgb };

  // Where raster colour c of pixel x is: in rows[c] (banded) or the line.
  size_t ComponentOffset(int component) const { return chunked_ ? static_cast<size_t>(component) : 0; }
  const uint8_t* ComponentRow(const uint8_t* const rows[4], int component) const {
    return rows[chunked_ ? 0 : component];
  }

  void ConvertOneBitPlane(const uint8_t* row, size_t offset, uint8_t* out) const;
  void ConvertBytes(const uint8_t* const rows[4], uint8_t* hostLine) const;

  size_t width_ = 0;
  int rasterColors_ = 1;
  bool chunked_ = true;
  bool planar_ = false;
  bool oneBit_ = false;
  int planes_ = 1;
  size_t srcStride_ = 0;
  size_t rawLineBytes_ = 0;
  Source source_ = Source::kDirect;
  // Raster colour that feeds each plug-in plane, C, M, Y, K order.
  int planeComponent_[4] = {0, 0, 0, 0};
  bool rasterOneBit_ = false;
  pagecolor_host::InputFormat format_ = pagecolor_host::InputFormat::kBlack;
  // The page's colour path: its halftone moves down the page line by line.
  mutable std::unique_ptr<pagecolor_host::HostLineWriter> writer_;
  mutable std::vector<uint8_t> pixels_;
  mutable int64_t line_ = 0;
};

}  // namespace pagecolor_cups

#endif

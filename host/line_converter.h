// Converts raster lines of the CUPS and PWG raster formats into the
// plug-in's host lines: planes C, M, Y, K
// (or one K plane), each srcStride bytes, ink amounts with 0 for no ink,
// one-bit rows packed most significant bit first and padded with zero bits
// to whole 32-bit words. 8-bit raster goes through the host's one colour
// rule (RGB neutrals on K alone) and, for the one-bit modes, its halftone;
// one-bit raster is taken as the printer's dots as it is.
//
// A line comes in one of three colour orders: chunked (all colours of a
// pixel together), banded (one row per colour, one after another) or planar
// (every row of the first colour for the whole page, then the next colour).
// The caller reads rawLineBytes() bytes per read and hands each colour's row
// to ConvertLine; for chunked lines every entry points at the one line.
//
// The layout is given in the raster format's own numbers (colour space and
// order as the page header holds them), by the fields or by any header
// struct with the libcups field names; no libcups type is needed here.
#ifndef PAGECOLOR_HOST_LINE_CONVERTER_H
#define PAGECOLOR_HOST_LINE_CONVERTER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_line_writer.h"

namespace pagecolor_host {

// A header's enum fields (colour space and order, the booleans) may hold
// any 32-bit value in a broken stream; they are read as plain numbers.
template <class Field>
unsigned HeaderValue(const Field& field) {
  static_assert(sizeof(Field) == sizeof(unsigned), "32-bit header field");
  unsigned value;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

// Colour spaces and orders of the raster format that the converter takes.
enum RasterSpaceCode : unsigned {
  kSpaceW = 0, kSpaceRgb = 1, kSpaceK = 3, kSpaceCmyk = 6, kSpaceKcmy = 8, kSpaceSw = 18, kSpaceSrgb = 19,
};
enum RasterOrderCode : unsigned { kOrderChunked = 0, kOrderBanded = 1, kOrderPlanar = 2 };

struct RasterLayout {
  unsigned width = 0;  // pixels
  unsigned colorSpace = kSpaceSw;
  unsigned colorOrder = kOrderChunked;
  unsigned bitsPerColor = 8, bitsPerPixel = 8, bytesPerLine = 0;
};

// The layout of a page header with the libcups field names.
template <class Header>
RasterLayout LayoutOf(const Header& header) {
  RasterLayout layout;
  layout.width = header.cupsWidth;
  layout.colorSpace = HeaderValue(header.cupsColorSpace);
  layout.colorOrder = HeaderValue(header.cupsColorOrder);
  layout.bitsPerColor = header.cupsBitsPerColor;
  layout.bitsPerPixel = header.cupsBitsPerPixel;
  layout.bytesPerLine = header.cupsBytesPerLine;
  return layout;
}

class LineConverter {
 public:
  // Checks the layout against the colour mode chosen for it. False, with a
  // reason in *error, for a layout it cannot take. colour says how 8-bit
  // raster becomes ink and dots; its profile must outlive the converter.
  // One converter serves one page.
  bool Configure(const RasterLayout& layout, int colorMode, std::string* error,
                 const ColourOptions& colour = {});
  template <class Header>
  bool Configure(const Header& header, int colorMode, std::string* error,
                 const ColourOptions& colour = {}) {
    return Configure(LayoutOf(header), colorMode, error, colour);
  }

  // Colours in the raster (1, 3 or 4) and whether they come planar.
  int rasterColors() const { return rasterColors_; }
  bool planar() const { return planar_; }
  // Bytes of one read of raster pixels: the whole line, or one colour's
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
  InputFormat format_ = InputFormat::kBlack;
  // The page's colour path: its halftone moves down the page line by line.
  mutable std::unique_ptr<HostLineWriter> writer_;
  mutable std::vector<uint8_t> pixels_;
  mutable int64_t line_ = 0;
};

}  // namespace pagecolor_host

#endif

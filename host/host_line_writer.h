// Writes input pixels into the plug-in's host lines for any colorMode: the
// colour rule (ink_converter.h), then for the one-bit modes the halftone
// (halftone.h) and the packing, all in the layout of include/pagecolor.h
// (PAGECOLOR_PLANES rows of PAGECOLOR_SRC_STRIDE bytes, plane 0 first).
//
//   HostLineWriter writer(settings.colorMode, settings.widthPixels, {});
//   writer.StartPage();
//   for each line y: clear the line, then
//     writer.WriteSpan(InputFormat::kRgb, pixels, x0, count, y, line);
//
// The profile (when given) belongs to the caller and must outlive the
// writer. One writer serves one job's pages, one page at a time, lines in
// order from the top.
#ifndef PAGECOLOR_HOST_HOST_LINE_WRITER_H
#define PAGECOLOR_HOST_HOST_LINE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "halftone.h"
#include "ink_converter.h"

namespace pagecolor_host {

struct ColourOptions {
  Halftone halftone = Halftone::kScreen;  // one-bit modes only
  IccProfile* profile = nullptr;          // null: the rule alone
  // Page position of the lines' pixel (0, 0), for a host that hands over a
  // raster placed on the page: the screen's phase follows the page.
  int64_t originX = 0, originY = 0;
};

class HostLineWriter {
 public:
  HostLineWriter(int32_t colorMode, int64_t widthPixels, const ColourOptions& options);

  int planes() const { return planes_; }
  bool oneBit() const { return oneBit_; }
  size_t srcStride() const { return srcStride_; }
  size_t lineBytes() const { return static_cast<size_t>(planes_) * srcStride_; }

  // Starts a page: the halftone's carried error is dropped.
  void StartPage();

  // Converts count pixels of format into pixels x0 .. x0 + count of page
  // line y of hostLine (lineBytes() bytes). Bytes and bits of the line
  // outside the span are left as they are; pixels outside the page are
  // dropped.
  void WriteSpan(InputFormat format, const uint8_t* pixels, int64_t x0, int64_t count, int64_t y,
                 uint8_t* hostLine);

  // A row of a page sent narrow (NarrowRows in page_source.h), with the
  // bytes and dots WriteSpan gives the same row widened to `wide` (kRgb or
  // kGray): the colour rule runs once per colour, not once per pixel.
  // Bits: pixels x0 .. x0 + count from bit 0 of bits, MSB first, a set bit
  // black. Gray: count light samples.
  void WriteBitsSpan(InputFormat wide, const uint8_t* bits, int64_t x0, int64_t count, int64_t y,
                     uint8_t* hostLine);
  void WriteGraySpan(InputFormat wide, const uint8_t* gray, int64_t x0, int64_t count, int64_t y,
                     uint8_t* hostLine);

  // One-bit input, already separated: count pixels of each plane's row
  // (bits MSB first from bit 0 of rows[p]) go to the line as they are.
  void WriteBits(const uint8_t* const rows[4], int64_t count, uint8_t* hostLine) const;

 private:
  int planes_;
  bool oneBit_;
  int64_t width_;
  size_t srcStride_;
  InkConverter converter_;
  Halftoner halftoner_;
  std::vector<uint8_t> ink_;  // the span's 8-bit ink, one-bit modes

  // A black-and-white row's two colours through the rule, per plane, and
  // what the halftone makes of each over a whole line: a flat ink's screen
  // is a fixed pattern a tile row, built once per value.
  struct TwoColours {
    bool ready = false;
    InputFormat wide = InputFormat::kRgb;
    uint8_t white[4] = {}, black[4] = {};
    uint8_t expand[4][256][8] = {};   // a byte of bits to eight inks
    std::vector<uint8_t> dots[4][2];  // white, black: tile rows of srcStride bytes
    int32_t tileRows[4] = {};
    bool diffused[4] = {};            // diffusion with ink between none and full
  };
  void PrepareTwoColours(InputFormat wide);
  // Plane's inks of count pixels of a bits row from pixel skip on.
  void ExpandBits(int plane, const uint8_t* bits, int64_t skip, int64_t count, uint8_t* out) const;
  // The same for a gray row: each plane's ink of every gray level.
  enum class TableKind { kConstant, kInverted, kSame, kLookup };
  struct GrayInk {
    bool ready = false;
    InputFormat wide = InputFormat::kRgb;
    uint8_t ink[4][256] = {};
    TableKind kind[4] = {};
  };
  void PrepareGrayInk(InputFormat wide);
  void GrayToInk(int plane, const uint8_t* gray, size_t count, uint8_t* out) const;

  std::unique_ptr<TwoColours> two_;
  std::unique_ptr<GrayInk> grayInk_;
  std::vector<uint8_t> lineBits_;  // a bits row moved to the line's bit positions
};

}  // namespace pagecolor_host

#endif

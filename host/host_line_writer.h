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
};

}  // namespace pagecolor_host

#endif

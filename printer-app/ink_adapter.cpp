// Line conversion declared in ink_adapter.h.
#include "ink_adapter.h"

#include <cstring>

namespace pagecolor_app {

// Turns a raster line of a page into the ink line the plug-in takes. Configure must succeed before
// the first Convert: it keeps the area, the copy width and the white byte, and sets up the line
// converter for a header as wide as the frame. Convert then picks out the printable pixels, in
// place or through scratch_, and hands them to the converter.
bool InkAdapter::Configure(const cups_page_header2_t& header, const PrintableArea& area, unsigned frameWidth,
                           int colorMode, std::string* error) {
  area_ = area;
  bitsPerPixel_ = header.cupsBitsPerPixel;
  copyWidth_ = area.width < frameWidth ? area.width : frameWidth;
  // No copy is needed when the area covers the frame: 4718 pixels for a frame of 4716 are read in
  // place, but for a frame of 4721 three white pixels must follow them.
  direct_ = bitsPerPixel_ != 1 && copyWidth_ == frameWidth;
  // Black (K) rasters hold ink, the others light.
  white_ = header.cupsColorSpace == CUPS_CSPACE_K ? 0x00 : 0xff;
  cups_page_header2_t cropped = CroppedHeader(header, area);
  cropped.cupsWidth = frameWidth;
  cropped.cupsBytesPerLine = (frameWidth * header.cupsBitsPerPixel + 7) / 8;
  if (header.cupsColorOrder != CUPS_ORDER_CHUNKED) {
    *error = "unsupported colour order " + std::to_string(header.cupsColorOrder);
    return false;
  }
  if (header.cupsBytesPerLine != (header.cupsWidth * header.cupsBitsPerPixel + 7) / 8) {
    *error = "inconsistent raster header: " + std::to_string(header.cupsBytesPerLine) + " bytes per line";
    return false;
  }
  if (!converter_.Configure(cropped, colorMode, error)) return false;
  scratch_.assign(cropped.cupsBytesPerLine + 1, white_);
  return true;
}

void InkAdapter::Convert(const uint8_t* line, uint8_t* hostLine) {
  const uint8_t* row;
  if (bitsPerPixel_ == 1) {
    // One-bit rows are shifted so the printable area starts at bit 0.
    std::memset(scratch_.data(), white_, scratch_.size());
    for (unsigned x = 0; x < copyWidth_; ++x) {
      // With left at 120, pixel 0 comes from bit 120, the top bit of byte 15.
      unsigned bit = area_.left + x;
      uint8_t mask = static_cast<uint8_t>(0x80u >> (x & 7));
      if (line[bit >> 3] & (0x80u >> (bit & 7)))
        scratch_[x >> 3] |= mask;
      else
        scratch_[x >> 3] &= static_cast<uint8_t>(~mask);
    }
    row = scratch_.data();
  } else if (direct_) {
    row = line + static_cast<size_t>(area_.left) * (bitsPerPixel_ / 8);
  } else {
    size_t bytes = bitsPerPixel_ / 8;
    std::memset(scratch_.data(), white_, scratch_.size());
    std::memcpy(scratch_.data(), line + area_.left * bytes, copyWidth_ * bytes);
    row = scratch_.data();
  }
  const uint8_t* rows[4] = {row, row, row, row};
  converter_.ConvertLine(rows, hostLine);
}

}  // namespace pagecolor_app

// Line conversion declared in line_converter.h.
#include "line_converter.h"

#include <algorithm>
#include <cstring>

#include "cups_settings.h"
#include "pagecolor.h"

namespace pagecolor_cups {

// Turns raster lines in several CUPS layouts into host lines of ink values, with the colour planes
// one after another, srcStride_ bytes apart. Configure must succeed before ConvertLine is called:
// it checks the header against the colour mode and stores the layout the conversion methods read.
// ConvertLine then sends RGB to ConvertRgb and handles other colour spaces plane by plane, by bit
// or by byte. A failed Configure may already have changed some fields, so the converter needs a
// successful call before further use.
bool LineConverter::Configure(const cups_page_header2_t& header, int colorMode, std::string* error) {
  width_ = header.cupsWidth;
  // Single-colour spaces set no mapping below, so this zero makes plane 0 read component 0 even
  // after an earlier CMYK page.
  std::memset(planeComponent_, 0, sizeof planeComponent_);
  oneBit_ = PAGECOLOR_ONE_BIT(colorMode);
  planes_ = PAGECOLOR_PLANES(colorMode);
  srcStride_ = static_cast<size_t>(PAGECOLOR_SRC_STRIDE(colorMode, header.cupsWidth));
  unsigned bits = header.cupsBitsPerColor;
  // Depth is never converted here: an 8-bit raster is refused with a one-bit mode, and the
  // reverse.
  if (bits != (oneBit_ ? 1u : 8u)) {
    *error = "bit depth does not match the colour mode";
    return false;
  }

  static const int kCmyk[4] = {0, 1, 2, 3};
  // Indexed by output plane, giving the raster component to read. Output order is cyan, magenta,
  // yellow, black, so for KCMY plane 0 reads component 1 and plane 3 reads component 0.
  static const int kKcmy[4] = {1, 2, 3, 0};
  unsigned space = HeaderValue(header.cupsColorSpace);
  switch (space) {
    case CUPS_CSPACE_K:
      rasterColors_ = 1;
      source_ = Source::kDirect;
      break;
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
      // White is 1 (or 255) here and ink is the opposite.
      rasterColors_ = 1;
      source_ = Source::kInverted;
      break;
    case CUPS_CSPACE_CMYK:
      rasterColors_ = 4;
      source_ = Source::kDirect;
      std::memcpy(planeComponent_, kCmyk, sizeof planeComponent_);
      break;
    case CUPS_CSPACE_KCMY:
      rasterColors_ = 4;
      source_ = Source::kDirect;
      std::memcpy(planeComponent_, kKcmy, sizeof planeComponent_);
      break;
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
      rasterColors_ = 3;
      source_ = Source::kRgb;
      break;
    default:
      *error = "unsupported colour space " + std::to_string(space);
      return false;
  }
  // One raster colour goes with one plane, and several colours need a multi-plane mode.
  if ((rasterColors_ == 1) != (planes_ == 1)) {
    *error = "colour space does not match the colour mode";
    return false;
  }

  unsigned order = HeaderValue(header.cupsColorOrder);
  switch (order) {
    case CUPS_ORDER_CHUNKED:
    case CUPS_ORDER_BANDED:
    case CUPS_ORDER_PLANAR:
      break;
    default:
      *error = "unsupported colour order " + std::to_string(order);
      return false;
  }
  // With one colour the three orders lay a line out the same way.
  chunked_ = order == CUPS_ORDER_CHUNKED || rasterColors_ == 1;
  planar_ = order == CUPS_ORDER_PLANAR && rasterColors_ > 1;

  size_t rowBytes = (width_ * bits + 7) / 8;
  // Chunked pixels hold all colours together; otherwise a pixel's bits cover one colour. For 10
  // one-bit CMYK pixels, chunked needs 40 bits or 5 bytes, banded 4 rows of 2 bytes or 8, and
  // planar 2 bytes per line.
  size_t expectedBitsPerPixel = chunked_ ? bits * rasterColors_ : bits;
  size_t expectedBytes;
  if (chunked_) {
    expectedBytes = (width_ * bits * rasterColors_ + 7) / 8;
  } else if (planar_) {
    expectedBytes = rowBytes;
  } else {
    expectedBytes = rowBytes * rasterColors_;
  }
  if (header.cupsBitsPerPixel != expectedBitsPerPixel || header.cupsBytesPerLine != expectedBytes) {
    *error = "inconsistent raster header: " + std::to_string(header.cupsBytesPerLine) +
             " bytes per line and " + std::to_string(header.cupsBitsPerPixel) +
             " bits per pixel for " + std::to_string(width_) + " pixels";
    return false;
  }
  rawLineBytes_ = header.cupsBytesPerLine;
  return true;
}

void LineConverter::ConvertOneBitPlane(const uint8_t* row, size_t offset, uint8_t* out) const {
  size_t lineBytes = (width_ + 7) / 8;
  // Step is the distance between two pixels of one colour, in bits here. The plain copy ignores
  // offset, so with step 1 row must already point at the colour's first byte.
  size_t step = chunked_ ? static_cast<size_t>(rasterColors_) : 1;
  if (step == 1) {
    std::memcpy(out, row, lineBytes);
  } else {
    std::memset(out, 0, lineBytes);
    for (size_t x = 0; x < width_; ++x) {
      // Bits run from the most significant down. With 4 colours, pixel 3 of component 2 is bit 14:
      // mask 0x02 in byte 1, written to mask 0x10 of output byte 0.
      size_t bit = x * step + offset;
      if (row[bit >> 3] & (0x80u >> (bit & 7))) out[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
    }
  }
  // Inversion has to come before the tail is masked, or cleared padding bits would turn into ink.
  if (source_ == Source::kInverted) {
    for (size_t i = 0; i < lineBytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
  }
  // Bits past the last pixel are no ink, whatever the raster held there.
  if (width_ % 8 != 0) out[lineBytes - 1] &= static_cast<uint8_t>(0xFFu << (8 - width_ % 8));
  // Clears the rest of the stride; srcStride_ must be at least lineBytes, since the unsigned
  // difference would wrap.
  std::memset(out + lineBytes, 0, srcStride_ - lineBytes);
}

void LineConverter::ConvertBytePlane(const uint8_t* row, size_t offset, uint8_t* out) const {
  size_t step = chunked_ ? static_cast<size_t>(rasterColors_) : 1;
  // XOR with 0xFF equals 255 minus the value, so white 255 becomes ink 0 and 200 becomes 55. Only
  // width_ bytes are written; any stride padding stays as the caller left it.
  uint8_t flip = source_ == Source::kInverted ? 0xFF : 0x00;
  if (step == 1 && flip == 0) {
    std::memcpy(out, row, width_);
    return;
  }
  const uint8_t* in = row + offset;
  for (size_t x = 0; x < width_; ++x) out[x] = static_cast<uint8_t>(in[x * step] ^ flip);
}

void LineConverter::ConvertRgb(const uint8_t* const rows[4], uint8_t* hostLine) const {
  // Plain complement with full grey replacement: grey stays on the black
  // plane, so text and grey areas print with black toner alone.
  const uint8_t* r = ComponentRow(rows, 0) + ComponentOffset(0);
  const uint8_t* g = ComponentRow(rows, 1) + ComponentOffset(1);
  const uint8_t* b = ComponentRow(rows, 2) + ComponentOffset(2);
  size_t step = chunked_ ? 3 : 1;
  uint8_t* cyan = hostLine;
  uint8_t* magenta = cyan + srcStride_;
  uint8_t* yellow = magenta + srcStride_;
  uint8_t* black = yellow + srcStride_;
  for (size_t x = 0; x < width_; ++x) {
    uint8_t c = static_cast<uint8_t>(255 - r[x * step]);
    uint8_t m = static_cast<uint8_t>(255 - g[x * step]);
    uint8_t y = static_cast<uint8_t>(255 - b[x * step]);
    // The smallest of the three is their shared grey, so the subtractions below can't go negative.
    // RGB 200, 100, 50 gives 55, 155, 205, then black 55 with cyan 0, magenta 100 and yellow 150.
    uint8_t k = std::min(c, std::min(m, y));
    cyan[x] = static_cast<uint8_t>(c - k);
    magenta[x] = static_cast<uint8_t>(m - k);
    yellow[x] = static_cast<uint8_t>(y - k);
    black[x] = k;
  }
}

// The caller's hostLine must have room for planes_ times srcStride_ bytes.
void LineConverter::ConvertLine(const uint8_t* const rows[4], uint8_t* hostLine) const {
  // RGB can't go through the loop below, because black depends on all three components at once.
  if (source_ == Source::kRgb) {
    ConvertRgb(rows, hostLine);
    return;
  }
  for (int plane = 0; plane < planes_; ++plane) {
    int component = planeComponent_[plane];
    const uint8_t* row = ComponentRow(rows, component);
    uint8_t* out = hostLine + static_cast<size_t>(plane) * srcStride_;
    if (oneBit_) {
      ConvertOneBitPlane(row, ComponentOffset(component), out);
    } else {
      ConvertBytePlane(row, ComponentOffset(component), out);
    }
  }
}

}  // namespace pagecolor_cups

// Line conversion declared in line_converter.h.
#include "line_converter.h"

#include <algorithm>
#include <cstring>

#include "pagecolor.h"

namespace pagecolor_host {

// Fields are set while the checks run, so a false return leaves a partly filled layout; only after
// true may ConvertLine be called.
bool LineConverter::Configure(const RasterLayout& layout, int colorMode, std::string* error,
                              const ColourOptions& colour) {
  width_ = layout.width;
  // Spaces that set no table below keep zeros, so a one-colour raster feeds plane 0 from its
  // colour 0.
  std::memset(planeComponent_, 0, sizeof planeComponent_);
  oneBit_ = PAGECOLOR_ONE_BIT(colorMode);
  planes_ = PAGECOLOR_PLANES(colorMode);
  srcStride_ = static_cast<size_t>(PAGECOLOR_SRC_STRIDE(colorMode, layout.width));
  unsigned bits = layout.bitsPerColor;
  // 8-bit raster fits every mode (the one-bit ones halftone it); one-bit
  // raster only the one-bit modes.
  if (bits != 8 && !(bits == 1 && oneBit_)) {
    *error = "bit depth does not match the colour mode";
    return false;
  }
  rasterOneBit_ = bits == 1;

  static const int kCmyk[4] = {0, 1, 2, 3};
  // Indexed by output plane, giving the raster colour: C is read from colour 1, and K, the last
  // plane, from colour 0.
  static const int kKcmy[4] = {1, 2, 3, 0};
  unsigned space = layout.colorSpace;
  switch (space) {
    case kSpaceK:
      rasterColors_ = 1;
      source_ = Source::kDirect;
      break;
    case kSpaceW:
    case kSpaceSw:
      // White is 1 (or 255) here and ink is the opposite.
      rasterColors_ = 1;
      source_ = Source::kInverted;
      break;
    case kSpaceCmyk:
      rasterColors_ = 4;
      source_ = Source::kDirect;
      std::memcpy(planeComponent_, kCmyk, sizeof planeComponent_);
      break;
    case kSpaceKcmy:
      rasterColors_ = 4;
      source_ = Source::kDirect;
      std::memcpy(planeComponent_, kKcmy, sizeof planeComponent_);
      break;
    case kSpaceRgb:
    case kSpaceSrgb:
      rasterColors_ = 3;
      source_ = Source::kRgb;
      break;
    default:
      *error = "unsupported colour space " + std::to_string(space);
      return false;
  }
  // One-bit raster is copied plane by plane with no colour mixing, so one colour needs a one-plane
  // mode and several need several. 8-bit raster is exempt because the writer converts it.
  if (rasterOneBit_ && (rasterColors_ == 1) != (planes_ == 1)) {
    *error = "colour space does not match the colour mode";
    return false;
  }
  if (source_ == Source::kRgb && bits != 8) {
    *error = "RGB raster must have 8 bits per colour";
    return false;
  }
  format_ = source_ == Source::kRgb        ? InputFormat::kRgb
            : source_ == Source::kInverted ? InputFormat::kGray
            : rasterColors_ == 4           ? InputFormat::kCmyk
                                           : InputFormat::kBlack;

  unsigned order = layout.colorOrder;
  switch (order) {
    case kOrderChunked:
    case kOrderBanded:
    case kOrderPlanar:
      break;
    default:
      *error = "unsupported colour order " + std::to_string(order);
      return false;
  }
  // With one colour the three orders lay a line out the same way.
  chunked_ = order == kOrderChunked || rasterColors_ == 1;
  planar_ = order == kOrderPlanar && rasterColors_ > 1;

  size_t rowBytes = (width_ * bits + 7) / 8;
  size_t expectedBitsPerPixel = chunked_ ? bits * rasterColors_ : bits;
  size_t expectedBytes;
  if (chunked_) {
    // Chunked one-bit pixels run on across byte borders: 10 CMYK pixels take 40 bits, 5 bytes,
    // while banded rows are each rounded up, 4 x 2 = 8 bytes.
    expectedBytes = (width_ * bits * rasterColors_ + 7) / 8;
  } else if (planar_) {
    expectedBytes = rowBytes;
  } else {
    expectedBytes = rowBytes * rasterColors_;
  }
  // The match must be exact, since the conversion finds every pixel from the width alone and has
  // no room for row padding.
  if (layout.bitsPerPixel != expectedBitsPerPixel || layout.bytesPerLine != expectedBytes) {
    *error = "inconsistent raster header: " + std::to_string(layout.bytesPerLine) +
             " bytes per line and " + std::to_string(layout.bitsPerPixel) +
             " bits per pixel for " + std::to_string(width_) + " pixels";
    return false;
  }
  rawLineBytes_ = layout.bytesPerLine;
  line_ = 0;
  writer_.reset();
  // For one-bit raster the writer stays null, and ConvertLine branches on the same flag so that it
  // is never used.
  if (!rasterOneBit_) {
    writer_ = std::make_unique<HostLineWriter>(colorMode, static_cast<int64_t>(width_), colour);
    writer_->StartPage();
    pixels_.assign(width_ * static_cast<size_t>(rasterColors_), 0);
  }
  return true;
}

void LineConverter::ConvertOneBitPlane(const uint8_t* row, size_t offset, uint8_t* out) const {
  size_t lineBytes = (width_ + 7) / 8;
  size_t step = chunked_ ? static_cast<size_t>(rasterColors_) : 1;
  // A step of 1 implies offset 0, so whole bytes can be copied.
  if (step == 1) {
    std::memcpy(out, row, lineBytes);
  } else {
    std::memset(out, 0, lineBytes);
    for (size_t x = 0; x < width_; ++x) {
      // With step 4 and offset 1, pixel 3 is bit 13: mask 0x04 of byte 1, written to mask 0x10 of
      // output byte 0.
      size_t bit = x * step + offset;
      if (row[bit >> 3] & (0x80u >> (bit & 7))) out[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
    }
  }
  // Inversion must come before the tail is masked, because it turns zero padding bits into ones,
  // which would print as ink.
  if (source_ == Source::kInverted) {
    for (size_t i = 0; i < lineBytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
  }
  // Bits past the last pixel are no ink, whatever the raster held there.
  if (width_ % 8 != 0) out[lineBytes - 1] &= static_cast<uint8_t>(0xFFu << (8 - width_ % 8));
  // Needs srcStride_ to be at least lineBytes, as the unsigned difference would wrap otherwise.
  std::memset(out + lineBytes, 0, srcStride_ - lineBytes);
}

void LineConverter::ConvertBytes(const uint8_t* const rows[4], uint8_t* hostLine) const {
  const size_t colors = static_cast<size_t>(rasterColors_);
  const uint8_t* pixels = rows[0];
  // KCMY, and banded or planar rows, are gathered into C, M, Y, K pixels.
  if (!chunked_ || planeComponent_[0] != 0) {
    uint8_t* out = pixels_.data();
    for (size_t c = 0; c < colors; ++c) {
      // RGB leaves the table at zeros, so its components are taken in their own order; only
      // four-colour raster goes through the table.
      int component = colors == 4 ? planeComponent_[c] : static_cast<int>(c);
      const uint8_t* in = ComponentRow(rows, component) + ComponentOffset(component);
      size_t step = chunked_ ? colors : 1;
      for (size_t x = 0; x < width_; ++x) out[x * colors + c] = in[x * step];
    }
    pixels = out;
  }
  if (oneBit_) std::memset(hostLine, 0, hostLineBytes());
  // The line number advances with each call, even though the method is const, so each raster line
  // must be converted exactly once, from the top down, and never from two threads at once.
  writer_->WriteSpan(format_, pixels, 0, static_cast<int64_t>(width_), line_++, hostLine);
}

void LineConverter::ConvertLine(const uint8_t* const rows[4], uint8_t* hostLine) const {
  if (!rasterOneBit_) {
    ConvertBytes(rows, hostLine);
    return;
  }
  for (int plane = 0; plane < planes_; ++plane) {
    int component = planeComponent_[plane];
    const uint8_t* row = ComponentRow(rows, component);
    // Planes lie one after another, srcStride_ bytes apart: for KCMY, plane 3 takes raster colour
    // 0 and starts at 3 * srcStride_.
    uint8_t* out = hostLine + static_cast<size_t>(plane) * srcStride_;
    ConvertOneBitPlane(row, ComponentOffset(component), out);
  }
}

}  // namespace pagecolor_host

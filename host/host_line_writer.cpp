// Host line assembly declared in host_line_writer.h.
#include "host_line_writer.h"

#include <algorithm>
#include <cstring>

#include "pagecolor.h"

namespace pagecolor_host {

namespace {

// Eight pixels of a bits row from pixel `bit` on (bit >= 0), MSB first;
// nothing is read past byte lastByte.
uint8_t BitsAt(const uint8_t* bits, int64_t bit, int64_t lastByte) {
  // With bit = 3 the result is the low five bits of bits[0] followed by the top three of bits[1].
  // Past lastByte, zeros come in instead.
  const int64_t at = bit >> 3;
  const int shift = static_cast<int>(bit & 7);
  unsigned value = static_cast<unsigned>(bits[at]) << shift;
  if (shift != 0 && at + 1 <= lastByte) value |= bits[at + 1] >> (8 - shift);
  return static_cast<uint8_t>(value);
}

// Bits of byte j of a line that lie in pixels x0 .. x1 - 1.
uint8_t SpanMask(int64_t j, int64_t x0, int64_t x1) {
  // Byte j must overlap the span, which keeps both shifts below 8. One byte can be cut at both
  // ends: for j = 0, x0 = 2, x1 = 5 the mask is 0x3F & 0xF8 = 0x38, pixels 2, 3 and 4.
  unsigned mask = 0xFF;
  if (8 * j < x0) mask &= 0xFFu >> (x0 - 8 * j);
  if (8 * j + 8 > x1) mask &= 0xFFu << (8 * j + 8 - x1);
  return static_cast<uint8_t>(mask);
}

}  // namespace

// Later initialisers read planes_, oneBit_ and width_, so those members must be declared ahead of
// srcStride_, converter_ and halftoner_. When output is not one-bit the halftoner gets width 0 and
// so builds no rows of any length.
HostLineWriter::HostLineWriter(int32_t colorMode, int64_t widthPixels, const ColourOptions& options)
    : planes_(PAGECOLOR_PLANES(colorMode)),
      oneBit_(PAGECOLOR_ONE_BIT(colorMode)),
      width_(std::max<int64_t>(0, widthPixels)),
      srcStride_(static_cast<size_t>(PAGECOLOR_SRC_STRIDE(colorMode, width_))),
      converter_(planes_, options.profile),
      halftoner_(options.halftone, planes_, oneBit_ ? width_ : 0, options.originX, options.originY) {}

// Only the diffusion error and direction are reset; the tables for two colours and for gray hold
// no page state and stay valid.
void HostLineWriter::StartPage() { halftoner_.StartPage(); }

// Clips the span to the line, then converts it. Contone planes go straight into hostLine,
// srcStride_ bytes apart; one-bit output takes a detour through ink_ and is halftoned plane by
// plane.
void HostLineWriter::WriteSpan(InputFormat format, const uint8_t* pixels, int64_t x0, int64_t count,
                               int64_t y, uint8_t* hostLine) {
  // A span from x0 = -2 with count 10 drops two pixels of input and leaves eight at pixel 0. The
  // input pointer moves by samples, not pixels.
  if (x0 < 0) {
    pixels += -x0 * SamplesPerPixel(format);
    count += x0;
    x0 = 0;
  }
  count = std::min(count, width_ - x0);
  if (count <= 0) return;
  if (!oneBit_) {
    converter_.Convert(format, pixels, count, hostLine + x0, srcStride_);
    return;
  }
  const size_t n = static_cast<size_t>(count);
  // The buffer only grows, so its size may exceed this span; planes are packed n bytes apart,
  // whatever the capacity.
  if (ink_.size() < n * static_cast<size_t>(planes_)) ink_.resize(n * static_cast<size_t>(planes_));
  converter_.Convert(format, pixels, count, ink_.data(), n);
  for (int p = 0; p < planes_; ++p)
    halftoner_.HalftoneRow(p, &ink_[p * n], x0, count, y, hostLine + p * srcStride_);
}

// A two-colour row can yield only two ink values per plane, so both are converted once here and
// WriteBitsSpan works from the tables. It must run again when the wide format changes.
void HostLineWriter::PrepareTwoColours(InputFormat wide) {
  if (!two_) two_ = std::make_unique<TwoColours>();
  TwoColours& two = *two_;
  // Starting afresh matters because the loop below sets dots, tileRows and diffused only where
  // needed; leftovers from another format would otherwise be picked up.
  two = TwoColours();
  two.wide = wide;
  // White paper and black, as the widened row holds them.
  static const uint8_t kRgb[6] = {255, 255, 255, 0, 0, 0};
  static const uint8_t kGray[2] = {255, 0};
  uint8_t ink[8] = {};
  // With a plane stride of 2, plane p's white lands in ink[2p] and its black in ink[2p + 1].
  converter_.Convert(wide, wide == InputFormat::kRgb ? kRgb : kGray, 2, ink, 2);
  for (int p = 0; p < planes_; ++p) {
    two.white[p] = ink[2 * p];
    two.black[p] = ink[2 * p + 1];
    // A set bit means black, MSB first: b = 0xA0 expands to black, white, black, then five whites.
    for (int b = 0; b < 256; ++b)
      for (int j = 0; j < 8; ++j) two.expand[p][b][j] = (b >> (7 - j)) & 1 ? two.black[p] : two.white[p];
    if (!oneBit_) continue;
    // No ink and full ink give no dot and every dot in both halftones, and
    // diffusion passes no error on from them.
    const uint8_t values[2] = {two.white[p], two.black[p]};
    for (int c = 0; c < 2; ++c) {
      if (values[c] == 0 || values[c] == 255) continue;
      // Diffused dots depend on the errors of neighbouring pixels and lines, so they cannot be
      // stored ahead; the plane is only marked for the slow path.
      if (halftoner_.kind() != Halftone::kScreen) {
        two.diffused[p] = true;
        continue;
      }
      // A flat ink under a screen repeats after one tile height, so that many full-width lines of
      // dots cover any y.
      const int32_t rows = PlaneScreen(planes_, p).size;
      two.tileRows[p] = rows;
      std::vector<uint8_t> flat(static_cast<size_t>(width_), values[c]);
      two.dots[p][c].assign(static_cast<size_t>(rows) * srcStride_, 0);
      for (int32_t r = 0; r < rows; ++r)
        halftoner_.HalftoneRow(p, flat.data(), 0, width_, r, &two.dots[p][c][static_cast<size_t>(r) * srcStride_]);
    }
  }
  two.ready = true;
}

// Turns count bits, from bit skip on, into one ink byte each. PrepareTwoColours must have run and
// count must be positive.
void HostLineWriter::ExpandBits(int plane, const uint8_t* bits, int64_t skip, int64_t count,
                                uint8_t* out) const {
  const auto& expand = two_->expand[plane];
  const int64_t lastByte = (skip + count - 1) >> 3;
  int64_t i = 0;
  // Byte-aligned input can be taken 64 pixels at a time, and an all-zero word, a run of white,
  // becomes a single fill. The memcpy load needs no alignment, and byte order is irrelevant to a
  // test for zero.
  if (skip % 8 == 0) {
    const uint8_t* from = bits + skip / 8;
    for (; i + 64 <= count; i += 64) {
      uint64_t eight;
      std::memcpy(&eight, from + i / 8, 8);
      if (eight == 0) {
        std::memset(out + i, two_->white[plane], 64);
        continue;
      }
      for (int64_t k = i; k < i + 64; k += 8) std::memcpy(out + k, expand[from[k / 8]], 8);
    }
  }
  for (; i + 8 <= count; i += 8) std::memcpy(out + i, expand[BitsAt(bits, skip + i, lastByte)], 8);
  // The last lookup still gives eight bytes, but only the remaining ones are copied, so nothing is
  // written past out + count.
  if (i < count)
    std::memcpy(out + i, expand[BitsAt(bits, skip + i, lastByte)], static_cast<size_t>(count - i));
}

void HostLineWriter::WriteBitsSpan(InputFormat wide, const uint8_t* bits, int64_t x0, int64_t count,
                                   int64_t y, uint8_t* hostLine) {
  // The left clip may end inside a byte, so it is kept as a bit offset rather than added to the
  // pointer.
  int64_t skip = 0;
  if (x0 < 0) {
    skip = -x0;
    count += x0;
    x0 = 0;
  }
  count = std::min(count, width_ - x0);
  if (count <= 0) return;
  if (!two_ || !two_->ready || two_->wide != wide) PrepareTwoColours(wide);
  const TwoColours& two = *two_;
  if (!oneBit_) {
    for (int p = 0; p < planes_; ++p) {
      uint8_t* out = hostLine + p * srcStride_ + x0;
      // A plane with the same ink for both colours does not depend on the bits at all.
      if (two.white[p] == two.black[p]) {
        std::memset(out, two.white[p], static_cast<size_t>(count));
      } else {
        ExpandBits(p, bits, skip, count, out);
      }
    }
    return;
  }

  // The row moved to the line's bit positions: byte j of the line holds
  // pixels 8j .. 8j + 7, of which those outside the span are masked below.
  const int64_t x1 = x0 + count;
  const int64_t first = x0 >> 3, last = (x1 - 1) >> 3;
  const int64_t lastByte = (skip + count - 1) >> 3;
  // One buffer serves two line-sized halves: the shifted input bits, shared by the planes, and the
  // dots of the plane in hand.
  if (lineBits_.size() < 2 * srcStride_) lineBits_.resize(2 * srcStride_);
  uint8_t* source = lineBits_.data();
  uint8_t* dots = lineBits_.data() + srcStride_;
  for (int64_t j = first; j <= last; ++j) {
    // Negative only in the first byte, when the span starts inside it. With x0 = 5, byte 0 gives
    // -5, so the row's first bits move right by five; byte 1 then starts at input bit 3.
    const int64_t bit = skip + 8 * j - x0;
    source[j] = bit >= 0 ? BitsAt(bits, bit, lastByte)
                         : static_cast<uint8_t>(BitsAt(bits, 0, lastByte) >> -bit);
  }
  for (int p = 0; p < planes_; ++p) {
    uint8_t* out = hostLine + p * srcStride_;
    // These planes need real ink values so that HalftoneRow can carry the error on; lines must
    // therefore arrive in order.
    if (two.diffused[p]) {
      const size_t n = static_cast<size_t>(count);
      if (ink_.size() < n) ink_.resize(n);
      ExpandBits(p, bits, skip, count, ink_.data());
      halftoner_.HalftoneRow(p, ink_.data(), x0, count, y, out);
      continue;
    }
    // Each colour's dots: none, every one, or its screen's tile row.
    const uint8_t* rows[2] = {nullptr, nullptr};
    uint8_t fill[2];
    const uint8_t values[2] = {two.white[p], two.black[p]};
    for (int c = 0; c < 2; ++c) {
      // An ink strictly between 0 and 255 also gets 0x00 here, but then its dots are not empty and
      // rows[c] is used instead.
      fill[c] = values[c] == 255 ? 0xFF : 0x00;
      if (!two.dots[p][c].empty()) {
        // The second addition keeps r in range for negative y: with 20 rows, y = -1 gives row 19,
        // matching the wrap in the halftoner.
        const int64_t r = ((y % two.tileRows[p]) + two.tileRows[p]) % two.tileRows[p];
        rows[c] = &two.dots[p][c][static_cast<size_t>(r) * srcStride_];
      }
    }
    if (rows[0] == nullptr && rows[1] == nullptr) {
      if (fill[0] == fill[1]) {
        std::memset(dots + first, fill[0], static_cast<size_t>(last - first + 1));
      } else if (fill[1] == 0xFF) {
        std::memcpy(dots + first, source + first, static_cast<size_t>(last - first + 1));
      } else {
        // What remains is white with every dot and black with none, the complement of the input.
        for (int64_t j = first; j <= last; ++j) dots[j] = static_cast<uint8_t>(~source[j]);
      }
    } else {
      for (int64_t j = first; j <= last; ++j) {
        const uint8_t white = rows[0] != nullptr ? rows[0][j] : fill[0];
        const uint8_t black = rows[1] != nullptr ? rows[1][j] : fill[1];
        // Input bits choose between the two dot patterns: source 0xF0, black 0xFF and white 0x88
        // give 0xF8.
        dots[j] = static_cast<uint8_t>((source[j] & black) | (~source[j] & white));
      }
    }
    // Bits outside the span stay as they were.
    const uint8_t headMask = SpanMask(first, x0, x1), tailMask = SpanMask(last, x0, x1);
    // If the span lies in a single byte, headMask already trims both ends and the tail step is
    // skipped.
    out[first] = static_cast<uint8_t>((out[first] & ~headMask) | (dots[first] & headMask));
    if (last > first) {
      if (last > first + 1) std::memcpy(out + first + 1, dots + first + 1, static_cast<size_t>(last - first - 1));
      out[last] = static_cast<uint8_t>((out[last] & ~tailMask) | (dots[last] & tailMask));
    }
  }
}

// Converts all 256 gray levels once per wide format, so rows need only a lookup. This holds as
// long as a pixel's ink depends on nothing but its own samples.
void HostLineWriter::PrepareGrayInk(InputFormat wide) {
  if (!grayInk_) grayInk_ = std::make_unique<GrayInk>();
  GrayInk& table = *grayInk_;
  table.wide = wide;
  const int samples = wide == InputFormat::kRgb ? 3 : 1;
  uint8_t levels[256 * 3];
  for (int v = 0; v < 256; ++v)
    for (int c = 0; c < samples; ++c) levels[v * samples + c] = static_cast<uint8_t>(v);
  uint8_t ink[4 * 256] = {};
  converter_.Convert(wide, levels, 256, ink, 256);
  for (int p = 0; p < planes_; ++p) {
    std::memcpy(table.ink[p], ink + 256 * p, 256);
    // Over 256 levels at most one of these can hold; each allows GrayToInk a cheaper loop than the
    // lookup.
    bool constant = true, inverted = true, same = true;
    for (int v = 0; v < 256; ++v) {
      constant = constant && table.ink[p][v] == table.ink[p][0];
      inverted = inverted && table.ink[p][v] == 255 - v;
      same = same && table.ink[p][v] == v;
    }
    table.kind[p] = constant ? TableKind::kConstant
                    : inverted ? TableKind::kInverted
                    : same     ? TableKind::kSame
                               : TableKind::kLookup;
  }
  table.ready = true;
}

void HostLineWriter::GrayToInk(int plane, const uint8_t* gray, size_t count, uint8_t* out) const {
  const GrayInk& table = *grayInk_;
  switch (table.kind[plane]) {
    case TableKind::kConstant:
      std::memset(out, table.ink[plane][0], count);
      return;
    case TableKind::kInverted:
      // For a byte, ~v equals 255 - v, the relation tested when the table was classified.
      for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(~gray[i]);
      return;
    case TableKind::kSame:
      std::memcpy(out, gray, count);
      return;
    case TableKind::kLookup:
      for (size_t i = 0; i < count; ++i) out[i] = table.ink[plane][gray[i]];
      return;
  }
}

void HostLineWriter::WriteGraySpan(InputFormat wide, const uint8_t* gray, int64_t x0, int64_t count,
                                   int64_t y, uint8_t* hostLine) {
  if (x0 < 0) {
    gray += -x0;
    count += x0;
    x0 = 0;
  }
  count = std::min(count, width_ - x0);
  if (count <= 0) return;
  if (!grayInk_ || !grayInk_->ready || grayInk_->wide != wide) PrepareGrayInk(wide);
  const size_t n = static_cast<size_t>(count);
  if (!oneBit_) {
    for (int p = 0; p < planes_; ++p) GrayToInk(p, gray, n, hostLine + p * srcStride_ + x0);
    return;
  }
  // Room is made for all planes before the loop, though each is converted and halftoned in turn.
  if (ink_.size() < n * static_cast<size_t>(planes_)) ink_.resize(n * static_cast<size_t>(planes_));
  for (int p = 0; p < planes_; ++p) {
    GrayToInk(p, gray, n, &ink_[p * n]);
    halftoner_.HalftoneRow(p, &ink_[p * n], x0, count, y, hostLine + p * srcStride_);
  }
}

// Takes planes that are already dots, so neither converter nor halftoner is involved. Unlike the
// span writers it replaces the whole line, and a count of zero or less leaves it blank.
void HostLineWriter::WriteBits(const uint8_t* const rows[4], int64_t count, uint8_t* hostLine) const {
  count = std::clamp<int64_t>(count, 0, width_);
  const size_t whole = static_cast<size_t>(count / 8);
  const int rest = static_cast<int>(count % 8);
  for (int p = 0; p < planes_; ++p) {
    uint8_t* out = hostLine + p * srcStride_;
    std::memcpy(out, rows[p], whole);
    if (rest != 0) {
      // Bits past the last pixel are no ink, whatever the input held there.
      out[whole] = static_cast<uint8_t>(rows[p][whole] & (0xFFu << (8 - rest)));
    }
    size_t used = whole + (rest != 0 ? 1 : 0);
    // Clears the rest of the stride, so a short row leaves no dots from the buffer's earlier
    // contents.
    std::memset(out + used, 0, srcStride_ - used);
  }
}

}  // namespace pagecolor_host

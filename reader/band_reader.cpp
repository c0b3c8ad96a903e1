// The band commands are read in the order the printer takes them; their
// parameters must be exactly what the setup and the band's place imply.
#include "reader/band_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "reader/band_decoder.h"

namespace pagecolor::reader {
namespace {

using namespace std::string_view_literals;

// A hex escape takes in all the hex digits after it, so in one piece the e and c of ecrI would be
// read as part of the escape.
constexpr std::string_view kBandEnd =
    "\x1d"
    "ecrI"sv;
constexpr uint8_t kFourPlanePrefix[4] = {0x00, 0x04, 0x01, 0x01};
constexpr size_t kPlaneHeaderBytes = 8;

// A negative plane stands for single-plane data: Which(2, -1) gives "band 2", Which(2, 1) gives
// "plane 1 of band 2".
std::string Which(int32_t k, int32_t plane) {
  const std::string band = "band " + std::to_string(k);
  return plane < 0 ? band : "plane " + std::to_string(plane) + " of " + band;
}

}  // namespace

// One-bit lines of 8 pixels take 1 byte and of 10 pixels 2, as (10 + 7) / 8 is 2; otherwise a
// pixel is one byte of each plane.
int64_t LineBytesOf(const PageSetup& setup, int64_t widthPixels) {
  return setup.oneBit ? (widthPixels + 7) / 8 : widthPixels;
}

// Fixed parameters are checked by giving Value the same number as both limits, and v merely
// receives what is already known. On success the cursor stands on the first data byte, where
// ReadData expects the block. After a failure band may be partly filled.
bool BandReader::ReadCommands(Cursor& cur, int32_t k, int32_t maxWidthPixels,
                              const std::string& widthNote, BandInfo* band) {
  const PageSetup& s = setup_;
  Command c;
  const std::string numberWhat = "band number command \"\\x1d0;" + std::to_string(k) + ";1;1lbaI\"";
  if (!cur.ReadCommand(numberWhat + (k == 0 ? " or printer reset \"\\x1drhE\"" : " or form feed"),
                       &c)) {
    return false;
  }
  band->offset = c.offset;
  band->number = k;
  // Want comes first because it proves there are four values; the indexing after it relies on
  // that.
  if (!cur.Want(c, "lbaI", 4, numberWhat) || c.values[0] != "0" || c.values[2] != "1" ||
      c.values[3] != "1") {
    return cur.FailExpected(c.offset, numberWhat);
  }
  int64_t v = 0;
  // The band number has its own check so that a wrong one is reported at the number itself, not at
  // the start of the command.
  if (!cur.Value(c, 1, k, k, "band number " + std::to_string(k), &v)) return false;

  constexpr std::string_view kFormatWhat =
      "band format command \"\\x1d%d;%d;0;%d;%d;%d;%d;%ddcrI\"";
  if (!cur.ReadCommand(kFormatWhat, &c) || !cur.Want(c, "dcrI", 8, kFormatWhat)) return false;
  const int64_t planeCode = s.planes == 1 ? 1 : 9;
  // With one plane the code is 11 whatever the pixel depth; oneBit matters here just for the
  // four-plane codes 902 and 901.
  const int64_t formatCode = s.planes == 1 ? 11 : (s.oneBit ? 902 : 901);
  const int64_t top = s.bandTopOffset;
  // The top offset is taken out of the first band: an offset of 20 leaves it at most 64 - 20 = 44
  // lines, while later bands may have all 64.
  const int64_t maxLines = k == 0 ? kBandLines - top : kBandLines;
  int64_t method = 0;
  int64_t pixels = 0;
  int64_t lines = 0;
  if (!cur.Value(c, 0, planeCode, planeCode,
                 "plane code " + std::to_string(planeCode) + " (as the setup's csE)", &v) ||
      !cur.Value(c, 1, formatCode, formatCode, "band format " + std::to_string(formatCode), &v) ||
      !cur.Value(c, 2, 0, 0, "0", &v) || !cur.Value(c, 3, 0, 30, "method 0 or 30", &method)) {
    return false;
  }
  // The range check above lets 1 to 29 through, so the two real methods are told apart here.
  if (method != 0 && method != 30) {
    return cur.Fail(cur.OffsetOf(c.values[3]),
                    "expected method 0 or 30, found " + QuoteBytes(c.values[3]));
  }
  if (method == 30 && s.oneBit) {
    return cur.Fail(cur.OffsetOf(c.values[3]),
                    "expected method 0 (one-bit data is never compressed), found \"30\"");
  }
  // The top offset is repeated in each band, but parameter 5 carries it in band 0 alone and is 0
  // in the others.
  if (!cur.Value(c, 4, top, top, "band top offset " + std::to_string(top) + " (from muE)", &v) ||
      !cur.Value(
          c, 5, k == 0 ? top : 0, k == 0 ? top : 0,
          k == 0 ? "first-band value " + std::to_string(top) : std::string("0 (not a first band)"),
          &v) ||
      !cur.Value(c, 6, 1, maxWidthPixels,
                 "a band width from 1 to " + std::to_string(maxWidthPixels) + " pixels" + widthNote,
                 &pixels)) {
    return false;
  }
  // A width is at least 1, so a jobWidth_ of 0 can only mean that no format command has been
  // accepted yet. The value is kept between calls, so one BandReader has to serve all the bands
  // that must share a width.
  if (jobWidth_ != 0 && pixels != jobWidth_) {
    return cur.Fail(cur.OffsetOf(c.values[6]),
                    "expected band width " + std::to_string(jobWidth_) +
                        " pixels (every band of the job has the width of the first), found " +
                        QuoteBytes(c.values[6]));
  }
  if (!cur.Value(
          c, 7, 1, maxLines,
          "band lines from 1 to " + std::to_string(maxLines) + (k == 0 ? " (first band)" : ""),
          &lines)) {
    return false;
  }
  // Stored once all eight parameters have passed, so a refused format command cannot set the width
  // that later bands are held to.
  jobWidth_ = pixels;
  band->planeCode = static_cast<int32_t>(planeCode);
  band->formatCode = static_cast<int32_t>(formatCode);
  band->method = static_cast<int32_t>(method);
  band->topOffset = static_cast<int32_t>(top);
  band->firstValue = static_cast<int32_t>(k == 0 ? top : 0);
  band->widthPixels = static_cast<int32_t>(pixels);
  band->lines = static_cast<int32_t>(lines);

  const int64_t lineBytes = LineBytesOf(s, pixels);
  // The factors are widened before multiplying: 44 lines of 100 bytes in 4 planes make 17600, and
  // wide bands could exceed 32 bits.
  const uint64_t rawBytes = static_cast<uint64_t>(lines) * static_cast<uint64_t>(lineBytes) *
                            static_cast<uint64_t>(s.planes);
  band->rawBytes = rawBytes;

  const bool compressed = method == 30;
  const std::string dataWhat = compressed
                                   ? "compressed data command \"\\x1d%d;%dcr{I\" (method 30)"
                                   : "uncompressed data command \"\\x1d%d;%dcu{I\" (method 0)";
  if (!cur.ReadCommand(dataWhat, &c) || !cur.Want(c, compressed ? "cr{I" : "cu{I", 2, dataWhat)) {
    return false;
  }
  // The limit is that of a full 64-line band even when this band is shorter. The 36 bytes are the
  // 4-byte prefix and four 8-byte plane headers that DecodeFourPlanes reads. With 100 bytes a line
  // the limit is 6400 for one plane and 36 + 25600 = 25636 for four.
  const uint64_t capacity = s.planes == 1 ? 64 * static_cast<uint64_t>(lineBytes)
                                          : 36 + 4 * 64 * static_cast<uint64_t>(lineBytes);
  int64_t dataBytes = 0;
  if (compressed) {
    if (!cur.Value(c, 0, 1, static_cast<int64_t>(capacity),
                   "a compressed size from 1 to " + std::to_string(capacity) + " bytes",
                   &dataBytes)) {
      return false;
    }
  } else if (!cur.Value(c, 0, static_cast<int64_t>(rawBytes), static_cast<int64_t>(rawBytes),
                        std::to_string(rawBytes) + " bytes (lines x line bytes x planes)",
                        &dataBytes)) {
    return false;
  }
  if (!cur.Value(c, 1, lines, lines, std::to_string(lines) + " lines (as the format command)",
                 &v)) {
    return false;
  }
  band->dataBytes = static_cast<uint64_t>(dataBytes);
  band->dataOffset = cur.pos();
  // ReadData and the plane decoders index the block without looking at the file size again, so
  // this check must pass before they run. The cursor stays at the start of the block.
  if (static_cast<uint64_t>(cur.left()) < band->dataBytes) {
    return cur.Fail(cur.pos(), "expected " + std::to_string(dataBytes) +
                                   " bytes of band data, found " + std::to_string(cur.left()) +
                                   " before the end of the file");
  }
  return true;
}

// Works on absolute offsets and leaves the cursor alone. A null out asks for a check of the stream
// without storing rows.
bool BandReader::DecodePlane(Cursor& cur, size_t at, size_t bytes, int32_t lineBytes, int32_t lines,
                             uint8_t* out, int32_t k, int32_t plane) {
  if (bytes == 0) {
    return cur.Fail(at, "expected a method-30 stream for " + Which(k, plane) + ", found none");
  }
  const Method30Variant variant =
      setup_.levelZero ? Method30Variant::kContinuous : Method30Variant::kLineAligned;
  const Method30DecodeResult r =
      DecodeMethod30(variant, cur.data() + at, bytes, lineBytes, lines, out);
  if (!r.ok) {
    // The decoder's offset counts from the start of the stream, so it is added to at; the cap
    // keeps the report from pointing beyond the stream's end.
    return cur.Fail(at + std::min(r.errorOffset, bytes),
                    std::string("malformed method-30 stream (") +
                        (variant == Method30Variant::kContinuous ? "continuous" : "line-aligned") +
                        ") in " + Which(k, plane) + ": " + (r.error ? r.error : "undecodable"));
  }
  return true;
}

// Walks the prefix and then four blocks, each a header and its stream. With decode, buffer_ must
// already hold four planes, which ReadData sees to.
bool BandReader::DecodeFourPlanes(Cursor& cur, const BandInfo& band, int32_t lineBytes,
                                  bool decode) {
  const size_t at = band.dataOffset;
  const size_t end = at + band.dataBytes;
  const int32_t lines = band.lines;
  const size_t planeBytes = static_cast<size_t>(lines) * static_cast<size_t>(lineBytes);
  // The length is tested first so that the comparison stays inside the band data.
  if (band.dataBytes < 4 || std::memcmp(cur.data() + at, kFourPlanePrefix, 4) != 0) {
    return cur.FailExpected(at, "four-plane prefix 00 04 01 01");
  }
  size_t q = at + 4;
  for (int32_t p = 0; p < 4; ++p) {
    const std::string which = Which(band.number, p);
    if (end - q < kPlaneHeaderBytes) {
      return cur.Fail(q, "expected the 8-byte header of " + which + ", found " +
                             std::to_string(end - q) + " bytes left in the band data");
    }
    const uint8_t* h = cur.data() + q;
    // Numbers are sent high byte first, and the block length includes its own header: 00 00 01 08
    // is 264, which leaves 256 bytes of stream.
    const uint32_t blockBytes =
        (uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | uint32_t{h[3]};
    const uint32_t headerLineBytes = (uint32_t{h[4]} << 8) | h[5];
    const uint32_t headerLines = (uint32_t{h[6]} << 8) | h[7];
    // The lower limit keeps the stream length from wrapping below zero; the upper one keeps q from
    // passing end, on which the subtraction end - q depends.
    if (blockBytes < kPlaneHeaderBytes || blockBytes > end - q) {
      return cur.Fail(q, "expected a block length of " + which + " from 8 to " +
                             std::to_string(end - q) + " (the rest of the band data), found " +
                             std::to_string(blockBytes));
    }
    // The header field has 16 bits, so just the low 16 bits of the line size are compared: 70000
    // would be sent as 4464.
    if (headerLineBytes != (static_cast<uint32_t>(lineBytes) & 0xffff)) {
      return cur.Fail(q + 4, "expected line bytes " + std::to_string(lineBytes & 0xffff) +
                                 " in the header of " + which + ", found " +
                                 std::to_string(headerLineBytes));
    }
    if (headerLines != static_cast<uint32_t>(lines)) {
      return cur.Fail(q + 6, "expected " + std::to_string(lines) + " lines in the header of " +
                                 which + ", found " + std::to_string(headerLines));
    }
    uint8_t* out = decode ? buffer_.data() + static_cast<size_t>(p) * planeBytes : nullptr;
    if (!DecodePlane(cur, q + kPlaneHeaderBytes, blockBytes - kPlaneHeaderBytes, lineBytes, lines,
                     out, band.number, p)) {
      return false;
    }
    q += blockBytes;
  }
  if (q != end) {
    return cur.Fail(q, "expected the band data to end after four plane blocks, found " +
                           std::to_string(end - q) + " more bytes");
  }
  return true;
}

// Takes a band that ReadCommands has accepted. The old rows are dropped first, so a check without
// decode cannot leave the previous band's rows on offer.
bool BandReader::ReadData(Cursor& cur, const BandInfo& band, bool decode) {
  const int32_t planes = setup_.planes;
  const int32_t lineBytes = static_cast<int32_t>(LineBytesOf(setup_, band.widthPixels));
  const size_t planeBytes = static_cast<size_t>(band.lines) * static_cast<size_t>(lineBytes);
  rows_ = BandRows();
  if (decode && band.method == 30) {
    // The buffer grows but does not shrink. Growing may move it, so pointers from an earlier
    // rows() must not be used after this, and the new ones are taken after decoding.
    if (buffer_.size() < band.rawBytes) buffer_.resize(band.rawBytes);
  }
  const uint8_t* data = cur.data() + band.dataOffset;
  // These rows point into the cursor's input, which must therefore outlive their use.
  if (band.method == 0) {
    // Uncompressed rows are used where they lie.
    for (int32_t p = 0; p < planes; ++p) rows_.plane[p] = data + p * planeBytes;
  } else {
    if (planes == 1) {
      if (!DecodePlane(cur, band.dataOffset, band.dataBytes, lineBytes, band.lines,
                       decode ? buffer_.data() : nullptr, band.number, -1)) {
        return false;
      }
    } else if (!DecodeFourPlanes(cur, band, lineBytes, decode)) {
      return false;
    }
    for (int32_t p = 0; decode && p < planes; ++p) {
      rows_.plane[p] = buffer_.data() + p * planeBytes;
    }
  }
  if (decode) {
    rows_.lineBytes = lineBytes;
    rows_.lines = band.lines;
    rows_.planes = planes;
  }
  // Decoding went by offsets and did not move the cursor, so it has to be put behind the block
  // before the band end can be matched.
  cur.Seek(band.dataOffset + band.dataBytes);
  return cur.Expect(kBandEnd, "band end");
}

}  // namespace pagecolor::reader

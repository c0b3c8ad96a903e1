// A band is three writes: the band-number, format and data commands in one
// text, the data block, and the band end. Uncompressed rows go out straight
// from the band buffers; compressed planes are packed in place in packArea
// so the whole block leaves in one write. A plane that does not fit its
// capacity sends the whole band uncompressed (method 0) instead of losing it.
#include "raster/band_emitter.h"

#include "commands/command_text.h"

namespace pagecolor {
namespace {

constexpr int32_t kBandTextBytes = 4096;
using BandText = CommandText<kBandTextBytes>;

constexpr char kBandNumberPrefix[] = "\x1d" "0;";
constexpr char kBandNumberEnd[] = ";1;1lbaI\x1d";
constexpr char kBandFormatEnd[] = "dcrI\x1d";
constexpr char kUncompressedDataEnd[] = "cu{I";
constexpr char kCompressedDataEnd[] = "cr{I";
constexpr char kBandEnd[] = "\x1d" "ecrI";
constexpr uint8_t kFourPlanePrefix[4] = {0x00, 0x04, 0x01, 0x01};
constexpr int32_t kPlaneBlockHeaderBytes = 8;

void StoreBigEndian32(uint8_t* at, uint32_t value) {
  at[0] = uint8_t(value >> 24);
  at[1] = uint8_t(value >> 16);
  at[2] = uint8_t(value >> 8);
  at[3] = uint8_t(value);
}

void StoreBigEndian16(uint8_t* at, uint32_t value) {
  at[0] = uint8_t(value >> 8);
  at[1] = uint8_t(value);
}

int32_t Encode(const PageDriverState& d, const BandPlanes& planes, int32_t p, int32_t lines,
               uint8_t* out, int32_t capacity) {
  if (planes.rowStride == d.lineBytes)
    return d.encoder(planes.plane[p], d.lineBytes, lines, out, capacity, d.refArea);
  return d.stridedEncoder(planes.plane[p], planes.rowStride, d.lineBytes, lines, out, capacity,
                          d.refArea);
}

bool WriteUncompressedBlock(const PageDriverState& d, int32_t lines) {
  // Four planes of a short band do not lie together in the band buffers.
  if (d.planes == 4 && lines < 64) {
    for (int32_t p = 0; p < 4; ++p)
      if (!WriteBytes(d.output, d.planeBand[p], lines * d.lineBytes)) return false;
    return true;
  }
  return WriteBytes(d.output, d.planeBand[0], lines * d.bandLineBytes);
}

}  // namespace

int32_t PackBand(PageDriverState& d, const BandPlanes& planes) {
  const int32_t lines = d.lineCount - d.bandStart;
  if (d.planes == 1) return Encode(d, planes, 0, lines, d.packArea, d.bandBytes);
  uint8_t* block = d.packArea;
  for (int i = 0; i < 4; ++i) block[i] = kFourPlanePrefix[i];
  int32_t length = 4;
  for (int32_t p = 0; p < 4; ++p) {
    uint8_t* header = block + length;
    const int32_t packed =
        Encode(d, planes, p, lines, header + kPlaneBlockHeaderBytes, d.bandBytes / 4);
    if (packed == 0) return 0;
    StoreBigEndian32(header, uint32_t(kPlaneBlockHeaderBytes + packed));
    StoreBigEndian16(header + 4, uint32_t(d.lineBytes) & 0xffff);
    StoreBigEndian16(header + 6, uint32_t(lines));
    length += kPlaneBlockHeaderBytes + packed;
  }
  return length;
}

bool BandEmitter(PageDriverState& d) {
  const BandPlanes planes{{d.planeBand[0], d.planeBand[1], d.planeBand[2], d.planeBand[3]},
                          d.lineBytes};
  return SendBand(d, d.encoder ? PackBand(d, planes) : 0);
}

bool SendBand(PageDriverState& d, int32_t packed) {
  const int32_t lines = d.lineCount - d.bandStart;
  const bool compressed = packed > 0;

  BandText text;
  text.Append(kBandNumberPrefix);
  text.AppendDecimal((int64_t(d.bandStart) + 63) / 64);
  text.Append(kBandNumberEnd);
  text.AppendDecimal(d.bandPlaneCode);
  text.AppendByte(';');
  text.AppendDecimal(d.bandFormatCode);
  text.Append(";0;");
  text.AppendDecimal(compressed ? d.bandMethod : 0);
  text.AppendByte(';');
  text.AppendDecimal(d.bandTopOffset);
  text.AppendByte(';');
  // Only a page's first band carries the top offset as its own value.
  text.AppendDecimal(d.bandStart == 0 ? d.bandTopOffset : 0);
  text.AppendByte(';');
  text.AppendDecimal(d.bandPixels);
  text.AppendByte(';');
  text.AppendDecimal(lines);
  text.Append(kBandFormatEnd);
  text.AppendDecimal(compressed ? packed : lines * d.bandLineBytes);
  text.AppendByte(';');
  text.AppendDecimal(lines);
  text.Append(compressed ? kCompressedDataEnd : kUncompressedDataEnd);

  if (!WriteBytes(d.output, text.data(), text.length())) return false;
  const bool dataSent =
      compressed ? WriteBytes(d.output, d.packArea, packed) : WriteUncompressedBlock(d, lines);
  return dataSent && WriteBytes(d.output, kBandEnd, sizeof kBandEnd - 1);
}

}  // namespace pagecolor

// A band is three writes: the band-number, format and data commands in one
// text, the data block, and the band end. Uncompressed rows go out straight
// from where they lie; compressed planes are packed in place in packArea
// so the whole block leaves in one write. A plane that does not fit its
// capacity sends the whole band uncompressed (method 0) instead of losing it.
#include "raster/band_emitter.h"

#include "commands/command_text.h"
#include "commands/stream_write.h"
#include "raster/row_copy.h"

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
constexpr int32_t kCompressedMethod = 30;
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

int32_t Encode(const BandFormat& f, const BandBuffers& buffers, const Band& band, int32_t p,
               uint8_t* out, int32_t capacity) {
  if (band.rowStride == f.lineBytes)
    return f.encoder(band.plane[p], f.lineBytes, band.lines, out, capacity, buffers.refArea);
  return f.stridedEncoder(band.plane[p], band.rowStride, f.lineBytes, band.lines, out, capacity,
                          buffers.refArea);
}

// Packs the band's planes into packArea: the data block's length, or 0 when
// a plane's stream exceeds a full uncompressed plane.
int32_t PackBand(const BandFormat& f, const BandBuffers& buffers, const Band& band) {
  const int32_t bandBytes = kBandLines * f.planes * f.lineBytes;
  if (f.planes == 1) return Encode(f, buffers, band, 0, buffers.packArea, bandBytes);
  uint8_t* block = buffers.packArea;
  for (int i = 0; i < 4; ++i) block[i] = kFourPlanePrefix[i];
  int32_t length = 4;
  for (int32_t p = 0; p < 4; ++p) {
    uint8_t* header = block + length;
    const int32_t packed =
        Encode(f, buffers, band, p, header + kPlaneBlockHeaderBytes, bandBytes / 4);
    if (packed == 0) return 0;
    StoreBigEndian32(header, uint32_t(kPlaneBlockHeaderBytes + packed));
    StoreBigEndian16(header + 4, uint32_t(f.lineBytes) & 0xffff);
    StoreBigEndian16(header + 6, uint32_t(band.lines));
    length += kPlaneBlockHeaderBytes + packed;
  }
  return length;
}

// Rows spaced wider than a plane's row (four planes of the host's lines)
// are copied into the band buffers to go out uncompressed.
Band GatherBand(const BandFormat& f, const BandBuffers& buffers, const Band& band) {
  const size_t rowBytes = size_t(f.lineBytes);
  for (int32_t i = 0; i < band.lines; ++i)
    for (int32_t p = 0; p < f.planes; ++p)
      CopyRow(buffers.plane[p] + size_t(i) * rowBytes, band.plane[p] + i * band.rowStride,
              rowBytes);
  return {band.firstLine,
          band.lines,
          {buffers.plane[0], buffers.plane[1], buffers.plane[2], buffers.plane[3]},
          f.lineBytes};
}

bool WriteUncompressedBlock(OutputStream* output, const BandFormat& f, const Band& band) {
  // Four planes of a short band do not lie together.
  if (f.planes == 4 && band.lines < kBandLines) {
    for (int32_t p = 0; p < 4; ++p)
      if (!WriteBytes(output, band.plane[p], band.lines * f.lineBytes)) return false;
    return true;
  }
  return WriteBytes(output, band.plane[0], band.lines * f.planes * f.lineBytes);
}

}  // namespace

bool EmitBand(OutputStream* output, const BandFormat& f, const BandBuffers& buffers,
              const Band& band) {
  const int32_t packed = f.encoder ? PackBand(f, buffers, band) : 0;
  const bool compressed = packed > 0;
  const int32_t lines = band.lines;

  BandText text;
  text.Append(kBandNumberPrefix);
  text.AppendDecimal((int64_t(band.firstLine) + 63) / 64);
  text.Append(kBandNumberEnd);
  text.AppendDecimal(f.planeCode);
  text.AppendByte(';');
  text.AppendDecimal(f.formatCode);
  text.Append(";0;");
  text.AppendDecimal(compressed ? kCompressedMethod : 0);
  text.AppendByte(';');
  text.AppendDecimal(f.topOffset);
  text.AppendByte(';');
  // Only a page's first band carries the top offset as its own value.
  text.AppendDecimal(band.firstLine == 0 ? f.topOffset : 0);
  text.AppendByte(';');
  text.AppendDecimal(f.pixels);
  text.AppendByte(';');
  text.AppendDecimal(lines);
  text.Append(kBandFormatEnd);
  text.AppendDecimal(compressed ? packed : lines * f.planes * f.lineBytes);
  text.AppendByte(';');
  text.AppendDecimal(lines);
  text.Append(compressed ? kCompressedDataEnd : kUncompressedDataEnd);

  if (!WriteBytes(output, text.data(), text.length())) return false;
  bool dataSent;
  if (compressed) {
    dataSent = WriteBytes(output, buffers.packArea, packed);
  } else if (band.rowStride != f.lineBytes) {
    dataSent = WriteUncompressedBlock(output, f, GatherBand(f, buffers, band));
  } else {
    dataSent = WriteUncompressedBlock(output, f, band);
  }
  return dataSent && WriteBytes(output, kBandEnd, sizeof kBandEnd - 1);
}

}  // namespace pagecolor

// One raster band: its number, format and data commands, the data block and
// the band end, checked against the page setup and the band grid (a first
// band of 44 or 54 lines, then 64, only a page's last band short, one width
// for the whole job). Compressed planes are decoded into one band's rows,
// or, when the rows are not wanted, only checked, which writes nothing and
// takes time in proportion to the stream, not to the raster it stands for.
#ifndef PAGECOLOR_READER_BAND_READER_H
#define PAGECOLOR_READER_BAND_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/cursor.h"
#include "reader/page_setup_reader.h"

namespace pagecolor::reader {

constexpr int32_t kBandLines = 64;

struct BandInfo {
  size_t offset = 0;  // of its band-number command
  int32_t number = 0;
  int32_t planeCode = 0;  // as sent in the format command
  int32_t formatCode = 0;
  int32_t method = 0;  // 0 or 30
  int32_t topOffset = 0;
  int32_t firstValue = 0;
  int32_t widthPixels = 0;
  int32_t lines = 0;
  size_t dataOffset = 0;   // of the data block
  uint64_t dataBytes = 0;  // D, as sent
  uint64_t rawBytes = 0;   // lines x lineBytes x planes
  uint64_t wireBytes = 0;  // commands, data and band end
};

// A decoded band: plane p's row r starts at plane[p] + r * lineBytes.
struct BandRows {
  int32_t lineBytes = 0;
  int32_t lines = 0;
  int32_t planes = 1;
  const uint8_t* plane[4] = {};
};

// Bytes of one plane's line: one-bit lines round up to whole bytes.
int64_t LineBytesOf(const PageSetup& setup, int64_t widthPixels);

class BandReader {
 public:
  explicit BandReader(const PageSetup& setup) : setup_(setup) {}

  // The band's three commands, band k of its page. Nothing is decoded yet,
  // so the caller can weigh the band's raster before ReadData. widthNote
  // ends the fault of a band wider than maxWidthPixels.
  bool ReadCommands(Cursor& cursor, int32_t k, int32_t maxWidthPixels, const std::string& widthNote,
                    BandInfo* band);
  // The data block and the band end; with decode the rows are kept until
  // the next band (see rows()).
  bool ReadData(Cursor& cursor, const BandInfo& band, bool decode);
  BandRows rows() const { return rows_; }

 private:
  bool DecodePlane(Cursor& cursor, size_t at, size_t bytes, int32_t lineBytes, int32_t lines,
                   uint8_t* out, int32_t k, int32_t plane);
  bool DecodeFourPlanes(Cursor& cursor, const BandInfo& band, int32_t lineBytes, bool decode);

  const PageSetup& setup_;
  int64_t jobWidth_ = 0;
  std::vector<uint8_t> buffer_;
  BandRows rows_;
};

}  // namespace pagecolor::reader

#endif

// The raster plan of a job: a pure function of the settings, fixed from
// StartJob until the job ends. It holds the geometry of the host's lines,
// whether and which way pages are turned, the format of the bands sent and
// their grid, the sizes of the buffers and the turn kernels of the job, or
// the refusal of a job whose raster is empty or whose sizes or command
// values would exceed int32. Sizes are computed in 64-bit arithmetic.
#ifndef PAGECOLOR_RASTER_RASTER_PLAN_H
#define PAGECOLOR_RASTER_RASTER_PLAN_H

#include <algorithm>
#include <cstdint>

#include "compress/band_encoder.h"
#include "include/pagecolor.h"
#include "raster/turn_kernels.h"

namespace pagecolor {

// The most one allocation, and any size or command value, may take.
constexpr int64_t kMaxBufferBytes = 2147483647;

constexpr int32_t kBandLines = 64;

// What a band's command text says and how its rows are laid out.
struct BandFormat {
  int32_t planes;     // 1 or 4
  int32_t lineBytes;  // one plane's row
  int32_t pixels;     // pixels of a row
  int32_t planeCode;  // 1 one plane, 9 four
  int32_t formatCode;  // 11 gray, 901 CMYK, 902 one-bit CMYK
  // Lines the page's first band lacks of 64; the first band's own value.
  int32_t topOffset;
  Method30Encoder encoder;  // null: the job sends its bands uncompressed
  // The encoder's twin for lines spaced wider than lineBytes.
  Method30StridedEncoder stridedEncoder;
};

struct RasterPlan {
  bool refused;  // nothing below holds when set
  bool oneBit;
  // Pages turned through 90 degrees, clockwise or counter-clockwise. One-bit
  // pages turn pixel by pixel: one turned line per pixel column.
  bool turned;
  bool clockwise;
  // The host's lines.
  int32_t planes;
  int32_t pageLines;      // lines of every page
  int32_t srcStride;      // one plane's row of a host line
  int32_t hostLineBytes;  // a whole host line, all planes
  int32_t lineBytes;      // one plane's row as held and as banded unturned
  int32_t turnedLines;    // lines of a turned page
  // The bands as sent: of the host's lines, or of the turned page.
  BandFormat band;
  // The buffers: workArea holds 64 rows of every plane, then the packed
  // block and the encoder's reference behind it; pageBuffer the held page.
  int64_t workAreaBytes;
  int64_t pageBufferBytes;  // 0 when not turned
  int32_t planeBandBytes;   // 64 rows of one plane
  int32_t packOffset;       // -1 without an encoder
  int32_t refOffset;        // -1 without an encoder
  const TurnKernels* kernels;  // for the held page's intake and turn
};

// kernels: the table the job turns with (tests and benchmarks pin one).
RasterPlan PlanRaster(const JobSettings& settings, const TurnKernels& kernels);
RasterPlan PlanRaster(const JobSettings& settings);

// The band grid: the first band of a page ends at line 64 - topOffset, each
// further one 64 lines on, and the last at the page's last line, so the
// stream does not depend on how the host splits the page into calls.
inline int32_t FirstBandEnd(const BandFormat& format, int32_t lines) {
  return std::min(kBandLines - format.topOffset, lines);
}
inline int32_t NextBandEnd(int32_t bandEnd, int32_t lines) {
  return int32_t(std::min<int64_t>(int64_t(bandEnd) + kBandLines, lines));
}

// The band buffers inside workArea.
struct BandBuffers {
  // 64 rows of band.lineBytes; all four the same for one plane. plane[0]
  // starts the work area.
  uint8_t* plane[4];
  uint8_t* packArea;  // null without an encoder
  uint8_t* refArea;   // null without an encoder
};
BandBuffers DivideWorkArea(const RasterPlan& plan, uint8_t* workArea);

// Where a page stands: lines taken and the band in hand.
struct PageCursor {
  int32_t lineCount;
  int32_t bandStart;
  int32_t bandEnd;
};
inline PageCursor StartPageCursor(const RasterPlan& plan) {
  return {0, 0, FirstBandEnd(plan.band, plan.pageLines)};
}

}  // namespace pagecolor

#endif

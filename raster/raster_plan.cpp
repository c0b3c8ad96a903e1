// Every size is checked against kMaxBufferBytes before it is used, whatever
// the width and height; the int32 fields of a refused plan are not read.
#include "raster/raster_plan.h"

#include "commands/paper_table.h"

namespace pagecolor {
namespace {

// Prefix and four plane-block headers of a compressed four-plane band.
constexpr int64_t kFourPlaneOverhead = 36;
constexpr int64_t kReferenceRows = 6;

bool FitsInt32(int64_t value) { return value >= 0 && value <= kMaxBufferBytes; }

// The custom paper size adds its margin on the wire; it must stay int32.
bool CustomSizeFits(const JobSettings& s) {
  return int64_t(s.widthPixels) + (s.xResolution == 600 ? 240 : 120) <= kMaxBufferBytes &&
         int64_t(s.heightLines) + (s.yResolution == 600 ? 240 : 120) <= kMaxBufferBytes;
}

// A page is turned when the paper's feed edge and the raster's orientation
// disagree; papers outside the table are never turned.
bool Turned(const JobSettings& s) {
  const Paper* paper = FindPaper(s.paperCode);
  return paper && paper->linesAlongShortEdge == (s.orientation != 0);
}

}  // namespace

RasterPlan PlanRaster(const JobSettings& s, const TurnKernels& kernels) {
  RasterPlan plan{};
  plan.refused = true;
  if (s.widthPixels < 1 || s.heightLines < 1) return plan;
  if (s.paperCode <= 0 && !CustomSizeFits(s)) return plan;

  const int64_t width = s.widthPixels;
  const int64_t planes = s.colorMode >= 3 ? 4 : 1;
  const bool oneBit = s.colorMode == 0 || s.colorMode == 3;
  // One-bit host rows are padded to whole 32-bit words.
  const int64_t srcStride = PAGECOLOR_SRC_STRIDE(s.colorMode, s.widthPixels);
  const int64_t lineBytes = oneBit ? (width + 7) / 8 : width;
  const bool turned = Turned(s);
  const int64_t turnedLineBytes = oneBit ? (int64_t(s.heightLines) + 7) / 8 : s.heightLines;
  const int64_t rowBytes = turned ? turnedLineBytes : lineBytes;
  const bool compressed = s.colorMode == 2 || s.colorMode == 5;

  const int64_t hostLineBytes = srcStride * planes;
  const int64_t bandBytes = kBandLines * planes * rowBytes;
  const int64_t overhead = planes == 4 ? kFourPlaneOverhead : 0;
  const int64_t packAndReference = bandBytes + overhead + kReferenceRows * rowBytes;
  const int64_t workAreaBytes = bandBytes + (compressed ? packAndReference : 0);
  // A held row of up to 2^31 bytes times an int32 height stays below 2^62;
  // a longer row could overflow int64 and fails anyway.
  const int64_t heldRowBytes = lineBytes * planes;
  const int64_t pageBufferBytes = !turned                    ? 0
                                  : FitsInt32(heldRowBytes) ? heldRowBytes * s.heightLines
                                                            : kMaxBufferBytes + 1;
  if (!FitsInt32(hostLineBytes) || !FitsInt32(lineBytes * planes) || !FitsInt32(bandBytes) ||
      (compressed && !FitsInt32(packAndReference)) || !FitsInt32(workAreaBytes) ||
      !FitsInt32(pageBufferBytes) ||
      // A band line, all planes, must fit too.
      !FitsInt32(rowBytes * planes))
    return plan;

  plan.refused = false;
  plan.planes = int32_t(planes);
  plan.oneBit = oneBit;
  plan.pageLines = s.heightLines;
  plan.srcStride = int32_t(srcStride);
  plan.hostLineBytes = int32_t(hostLineBytes);
  plan.lineBytes = int32_t(lineBytes);
  plan.turned = turned;
  plan.clockwise = s.orientation == 0;
  plan.turnedLines = !turned ? 0 : oneBit ? s.widthPixels : int32_t(lineBytes);

  BandFormat& band = plan.band;
  band.planes = plan.planes;
  band.lineBytes = int32_t(rowBytes);
  band.pixels = turned ? s.heightLines : s.widthPixels;
  band.planeCode = planes == 1 ? 1 : 9;
  band.formatCode = planes == 1 ? 11 : s.colorMode == 3 ? 902 : 901;
  band.topOffset = s.yResolution == 600 ? 20 : 10;
  band.encoder = !compressed ? nullptr : s.printerLevel != 0 ? encodeLineAligned : encodeContinuous;
  band.stridedEncoder = !compressed             ? nullptr
                        : s.printerLevel != 0 ? encodeLineAlignedStrided
                                              : encodeContinuousStrided;

  plan.workAreaBytes = workAreaBytes;
  plan.pageBufferBytes = pageBufferBytes;
  // All inside workAreaBytes, so int32.
  plan.planeBandBytes = int32_t(kBandLines * rowBytes);
  plan.packOffset = compressed ? int32_t(bandBytes) : -1;
  plan.refOffset = compressed ? int32_t(2 * bandBytes + overhead) : -1;
  plan.kernels = &kernels;
  return plan;
}

RasterPlan PlanRaster(const JobSettings& settings) {
  return PlanRaster(settings, WidestTurnKernels());
}

BandBuffers DivideWorkArea(const RasterPlan& plan, uint8_t* workArea) {
  BandBuffers buffers{};
  for (int32_t p = 0; p < 4; ++p)
    buffers.plane[p] =
        plan.planes == 4 ? workArea + size_t(p) * size_t(plan.planeBandBytes) : workArea;
  buffers.packArea = plan.packOffset < 0 ? nullptr : workArea + plan.packOffset;
  buffers.refArea = plan.refOffset < 0 ? nullptr : workArea + plan.refOffset;
  return buffers;
}

}  // namespace pagecolor

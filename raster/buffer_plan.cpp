// One workArea holds the band buffers of every plane and, when the job
// compresses, the packed-band area and the encoder's reference area behind
// them. Nothing in it is cleared: every byte is written before it is read.
#include "raster/buffer_plan.h"

#include "plugin/heap.h"

namespace pagecolor {
namespace {

constexpr int64_t kBandRows = 64;
// Prefix and four plane-block headers of a compressed four-plane band.
constexpr int64_t kFourPlaneOverhead = 36;

bool FitsInt32(int64_t value) { return value >= 0 && value <= kMaxAllocationBytes; }

}  // namespace

void DeriveGeometry(PageDriverState& d, const JobSettings& s) {
  const int64_t width = s.widthPixels;
  d.planes = s.colorMode >= 3 ? 4 : 1;
  d.oneBit = s.colorMode == 0 || s.colorMode == 3;
  // One-bit host rows are padded to whole 32-bit words.
  const int64_t srcStride = d.oneBit ? ((width + 31) / 8) & ~int64_t(3) : width;
  const int64_t lineBytes = d.oneBit ? (width + 7) / 8 : width;
  d.srcStride = int32_t(srcStride);
  d.lineBytes = int32_t(lineBytes);
  d.heldLineBytes = d.lineBytes;
  // Products may not fit; PlanBuffers refuses such jobs before they run.
  const int64_t hostLineBytes = srcStride * d.planes;
  const int64_t bandLineBytes = lineBytes * d.planes;
  d.hostLineBytes = FitsInt32(hostLineBytes) ? int32_t(hostLineBytes) : 0;
  d.bandLineBytes = FitsInt32(bandLineBytes) ? int32_t(bandLineBytes) : 0;
  const bool compressed = s.colorMode == 2 || s.colorMode == 5;
  d.encoder = !compressed ? nullptr : s.printerLevel != 0 ? encodeLineAligned : encodeContinuous;
  d.stridedEncoder = !compressed             ? nullptr
                     : s.printerLevel != 0 ? encodeLineAlignedStrided
                                           : encodeContinuousStrided;
}

bool PlanBuffers(PageDriverState& d, const JobSettings& s, BufferPlan& plan) {
  if (s.widthPixels < 1 || s.heightLines < 1) return false;
  if (s.paperCode <= 0) {
    // The custom paper size adds its margin on the wire; it must stay int32.
    if (int64_t(s.widthPixels) + (s.xResolution == 600 ? 240 : 120) > kMaxAllocationBytes ||
        int64_t(s.heightLines) + (s.yResolution == 600 ? 240 : 120) > kMaxAllocationBytes)
      return false;
  }
  const int64_t hostLineBytes = int64_t(d.srcStride) * d.planes;
  const int64_t bandLineBytes = int64_t(d.lineBytes) * d.planes;
  const int64_t rowBytes = d.rotateStrip ? d.rotatedLineBytes : d.lineBytes;
  const int64_t bandBytes = kBandRows * d.planes * rowBytes;
  const int64_t refBytes = 6 * rowBytes;
  const int64_t overhead = d.planes == 4 ? kFourPlaneOverhead : 0;
  const int64_t packClearBytes = bandBytes + overhead + refBytes;
  const int64_t workAreaBytes = bandBytes + (d.encoder ? packClearBytes : 0);
  // A held row of up to 2^31 bytes times an int32 height stays below 2^62;
  // a longer row could overflow int64 and fails anyway.
  const int64_t heldRowBytes = int64_t(d.heldLineBytes) * d.planes;
  const int64_t pageBufferBytes = !d.rotateStrip             ? 0
                                  : FitsInt32(heldRowBytes) ? heldRowBytes * s.heightLines
                                                            : kMaxAllocationBytes + 1;
  if (!FitsInt32(hostLineBytes) || !FitsInt32(bandLineBytes) || !FitsInt32(bandBytes) ||
      (d.encoder && !FitsInt32(packClearBytes)) || !FitsInt32(workAreaBytes) || !FitsInt32(pageBufferBytes) ||
      // A turned band line, all planes, must fit too.
      !FitsInt32(rowBytes * d.planes))
    return false;
  d.bandBytes = int32_t(bandBytes);
  d.refBytes = int32_t(refBytes);
  // Without an encoder there is no packArea to clear.
  d.packClearBytes = d.encoder ? int32_t(packClearBytes) : 0;
  plan.workAreaBytes = workAreaBytes;
  plan.pageBufferBytes = pageBufferBytes;
  return true;
}

void DivideWorkArea(PageDriverState& d, const JobSettings& s) {
  const int32_t rowBytes = d.rotateStrip ? d.rotatedLineBytes : d.lineBytes;
  const int64_t planeBandBytes = kBandRows * rowBytes;
  for (int32_t p = 0; p < 4; ++p)
    d.planeBand[p] = d.planes == 4 ? d.workArea + p * planeBandBytes : d.workArea;
  if (d.encoder) {
    d.packArea = d.workArea + d.bandBytes;
    d.refArea = d.packArea + d.bandBytes + (d.planes == 4 ? kFourPlaneOverhead : 0);
  } else {
    d.packArea = nullptr;
    d.refArea = nullptr;
  }
  d.bandPlaneCode = d.planes == 1 ? 1 : 9;
  d.bandFormatCode = d.planes == 1 ? 11 : s.colorMode == 3 ? 902 : 901;
  d.bandMethod = d.encoder ? 30 : 0;
  d.bandTopOffset = s.yResolution == 600 ? 20 : 10;
  d.bandPixels = d.rotateStrip ? s.heightLines : s.widthPixels;
}

}  // namespace pagecolor

// The PageDriver's members, shared by the lifecycle (plugin/), the command
// builders (commands/) and the raster pipeline (raster/). The host sees only
// the operation table at the start; everything after it is ours.
#ifndef PAGECOLOR_PLUGIN_DRIVER_STATE_H
#define PAGECOLOR_PLUGIN_DRIVER_STATE_H

#include <cstdint>

#include "compress/band_encoder.h"
#include "include/pagecolor.h"

namespace pagecolor {

struct PageDriverState;
using RotateStripKernel = void (*)(PageDriverState& driver);

enum class DriverPhase : uint8_t { kIdle, kJobOpen, kPageOpen };

// Cells of the held page that the blank map can follow, whatever the page's
// size: the map is part of the driver object, not of pageBuffer.
constexpr int32_t kBlankCellCount = 65536;

struct PageDriverState {
  PageDriver base;  // the operation table; must stay first
  OutputStream* output;
  uint8_t* pageBuffer;
  uint8_t* workArea;
  uint8_t* packArea;
  uint8_t* refArea;
  uint8_t* planeBand[4];
  int32_t yResolution;
  int32_t rotatedLineBytes;
  RotateStripKernel rotateStrip;
  uint8_t* pageWritePos;
  int32_t pageLines;
  int32_t lineCount;
  int32_t bandStart;
  int32_t bandEnd;
  Method30Encoder encoder;
  int32_t bandBytes;
  int32_t packClearBytes;
  int32_t refBytes;
  int32_t planes;
  int32_t srcStride;
  int32_t lineBytes;
  int32_t hostLineBytes;
  int32_t bandLineBytes;
  int32_t bandPlaneCode;
  int32_t bandFormatCode;
  int32_t bandMethod;
  int32_t bandTopOffset;
  int32_t bandPixels;

  // Beyond the members above: the calling-order guard, the one-bit flag, the
  // held page's own row length (lineBytes describes the turned page while
  // it is sent) and how many lines a turned page has.
  DriverPhase phase;
  bool oneBit;
  bool bandFailed;
  int32_t heldLineBytes;
  int32_t rotatedLines;
  // The turn's direction, which also fixes how the held page is tiled.
  bool turnClockwise;
  // The encoder's twin that reads lines spaced wider than lineBytes, for
  // four-plane bands packed straight from the host's lines.
  Method30StridedEncoder stridedEncoder;
  // The held page's blank cells (raster/held_page.cpp), set up by its first
  // line: cellLines 0 means no map, every held row is stored.
  int32_t cellLines;
  int32_t cellOffset;  // lines the first cell lacks
  int32_t cellsPerTile;
  int32_t cellTiles;  // tiles of a plane
  uint64_t blankCells[kBlankCellCount / 64];
};

inline PageDriverState& StateOf(PageDriver* driver) {
  return *reinterpret_cast<PageDriverState*>(driver);
}

// Every Write result is tested; the first failure ends the operation.
inline bool WriteBytes(OutputStream* output, const void* data, int32_t length) {
  return output->ops->Write(output, static_cast<const uint8_t*>(data), length) != 0;
}

}  // namespace pagecolor

#endif

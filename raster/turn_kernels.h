// The quarter-turn kernels of rotated mode: they turn the byte columns (or,
// for one-bit pages, the pixel columns) firstTurned..endTurned-1 of one plane
// of a held page into rows of a band buffer. Tiled for the cache, on one of
// the vector paths the CPU offers: the job's plan picks the table once.
//
// The held plane: lines source lines, line s starting at src + s * srcLineStride.
// Turned line r (firstTurned <= r < endTurned) is stored at
// dst + (r - firstTurned) * dstRowBytes.
#ifndef PAGECOLOR_RASTER_TURN_KERNELS_H
#define PAGECOLOR_RASTER_TURN_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace pagecolor {

// Wider paths come later: a path at or past kAvx2 has AVX2.
enum class TurnKernelPath { kScalar, kSse2, kAvx2, kAvx512Gfni };

// One path's kernels; every turn takes the table it runs on.
struct TurnKernels;

// The table of path, or null when this build or CPU lacks it.
const TurnKernels* TurnKernelsFor(TurnKernelPath path);
// The widest path this CPU has.
const TurnKernels& WidestTurnKernels();
TurnKernelPath PathOf(const TurnKernels& kernels);
const char* TurnKernelPathName(TurnKernelPath path);

// Byte-wise turn of H (lines) lines, columns the row length L; only bytes
// 0..H-1 of each turned row are written, dstRowBytes (at least H) apart, so
// a run of held lines can be turned into its part of longer turned rows.
// Clockwise:        dst row r, byte b = src line H-1-b, byte r.
// Counter-clockwise: dst row r, byte b = src line b, byte L-1-r.
void TurnBytesClockwise(const TurnKernels& kernels, const uint8_t* src, ptrdiff_t srcLineStride,
                        int32_t lines, int32_t columns, int32_t firstTurned, int32_t endTurned,
                        uint8_t* dst, ptrdiff_t dstRowBytes);
void TurnBytesCounterClockwise(const TurnKernels& kernels, const uint8_t* src,
                               ptrdiff_t srcLineStride, int32_t lines, int32_t columns,
                               int32_t firstTurned, int32_t endTurned, uint8_t* dst,
                               ptrdiff_t dstRowBytes);

// Pixel-wise turn of a one-bit plane (pixel x of a row is bit 7 - x % 8 of
// byte x / 8), W (columns) pixels wide, H (lines) lines high.
// Clockwise:         dst row r, pixel j = src pixel (line H-1-j, column r).
// Counter-clockwise: dst row r, pixel j = src pixel (line j, column W-1-r).
// Padding bits of a turned row are 0; padding bits of source rows are ignored.
// The plane is held as column tiles of rows turned by phase pixels
// (0 <= phase < W): pixel i of a held row is pixel (i + phase) % W of its
// line. Bytes 8t..8t+7 of every held row form tile t, lines rows of
// min(8, rowBytes - 8t) bytes starting at src + lines * 8t, where rowBytes is
// (W + 7) / 8. With the phase at a strip edge every whole strip of 64 turned
// lines is one tile.
// Only source lines [firstLine, endLine) are turned, as a plane of their own
// (0 and H turn the whole plane): clockwise pixel j of a turned row is line
// endLine-1-j, counter-clockwise line firstLine+j; each turned row takes
// (endLine - firstLine + 7) / 8 bytes, dstRowBytes apart.
void TurnBitTilesClockwise(const TurnKernels& kernels, const uint8_t* src, int32_t lines,
                           int32_t columns, int32_t phase, int32_t firstTurned, int32_t endTurned,
                           uint8_t* dst, int32_t firstLine, int32_t endLine,
                           ptrdiff_t dstRowBytes);
void TurnBitTilesCounterClockwise(const TurnKernels& kernels, const uint8_t* src, int32_t lines,
                                  int32_t columns, int32_t phase, int32_t firstTurned,
                                  int32_t endTurned, uint8_t* dst, int32_t firstLine,
                                  int32_t endLine, ptrdiff_t dstRowBytes);

}  // namespace pagecolor

#endif

#include "raster/held_tiles.h"

namespace pagecolor {

HeldTiles HeldTilesOf(const RasterPlan& plan) {
  if (plan.oneBit) return {kBitTileBytes, kBitTileBytes};
  const int32_t first = kBandLines - plan.band.topOffset;
  const int32_t l = plan.lineBytes;
  if (plan.clockwise || l <= first) return {first, kBandLines};
  // Counter-clockwise the strips run from the right edge: the leftmost tile
  // is the last strip.
  return {(l - first - 1) % kBandLines + 1, kBandLines};
}

int32_t TileCount(const RasterPlan& plan, const HeldTiles& tiles) {
  const int32_t l = plan.lineBytes;
  return l <= tiles.firstBytes ? 1 : 1 + (l - tiles.firstBytes + tiles.bytes - 1) / tiles.bytes;
}

int32_t TileAt(const HeldTiles& tiles, int32_t c0) {
  return c0 < tiles.firstBytes ? 0 : 1 + (c0 - tiles.firstBytes) / tiles.bytes;
}

// Clockwise the strips start at pixel 64 - topOffset + 64k,
// counter-clockwise they end at pixel W - (64 - topOffset) - 64k.
int32_t BitPhase(const RasterPlan& plan) {
  const int32_t w = plan.turnedLines;
  const int32_t first = kBandLines - plan.band.topOffset;
  const int32_t phase = plan.clockwise ? first % 64 : ((w - first) % 64 + 64) % 64;
  return phase % w;
}

int32_t WholeBitTiles(const RasterPlan& plan) {
  return (plan.turnedLines - BitPhase(plan)) / 64;
}

int32_t StripTile(const RasterPlan& plan, int32_t s, int32_t e) {
  const int32_t w = plan.turnedLines, phase = BitPhase(plan);
  const int32_t x0 = plan.clockwise ? s : w - e;
  const int32_t held = ((x0 - phase) % w + w) % w;
  if (held % 64 + (e - s) > 64 || held + (e - s) > 64 * WholeBitTiles(plan)) return -1;
  return held / 64;
}

}  // namespace pagecolor

// Halftoning of 8-bit ink rows into the one-bit modes' dots.
//
// kScreen (the default): a clustered-dot screen, the kind page printers
// print evenly, since a laser draws lone dots poorly. Each plane has its own
// round-to-square (Euclidean) dot on a rational-tangent cell, measured in
// device pixels:
//   C  5,1  11.3 degrees, 26 pixels a cell
//   M  1,5  78.7 degrees, 26 pixels
//   Y  5,0   0   degrees, 25 pixels
//   K  4,4  45   degrees, 32 pixels (also the one plane of mono jobs)
// which is about 120 and 106 lines per inch at 600 dpi and 60 and 53 at
// 300 dpi; the angles lie 34 degrees apart around K against moire. Cells
// are grouped into supercells of 16 or more whose dots grow in turn, so a
// plane has 400 to 677 levels: a flat tint is within 0.2 % of its ink on
// every whole supercell. The screen is fixed to the page, not to the
// image: a host that hands over a raster placed elsewhere on the page says
// where its pixel (0, 0) lies, and the screen's phase follows the page.
// kDiffusion: Floyd-Steinberg error diffusion, serpentine, threshold at half
// ink.
// Both: no ink gives no dot and full ink every dot (and neither passes on
// any error), so white paper stays clean and separated one-bit input comes
// out exactly as it went in.
#ifndef PAGECOLOR_HOST_HALFTONE_H
#define PAGECOLOR_HOST_HALFTONE_H

#include <cstdint>
#include <string_view>
#include <vector>

namespace pagecolor_host {

enum class Halftone { kScreen, kDiffusion };

// "screen" or "diffusion" (any case); false for anything else.
bool ParseHalftone(std::string_view name, Halftone* halftone);
const char* HalftoneName(Halftone halftone);

// One plane's screen: a square tile of thresholds; a pixel gets a dot when
// its ink is at least its threshold (1..255).
struct ScreenTile {
  int32_t size = 0;
  std::vector<uint8_t> thresholds;  // size x size, row by row
  uint8_t At(int64_t x, int64_t y) const {
    return thresholds[static_cast<size_t>((y % size) * size + x % size)];
  }
};

// The tile of the cell with vector (a, b) (the cell's side runs a pixels
// right and b down): a > 0, b >= 0.
ScreenTile MakeScreenTile(int32_t a, int32_t b);

// The screen of plane `plane` of a job with `planes` planes (1 or 4).
const ScreenTile& PlaneScreen(int planes, int plane);

class Halftoner {
 public:
  // For lines widthPixels wide with planes ink planes, whose pixel (0, 0)
  // is page pixel (originX, originY).
  Halftoner(Halftone kind, int planes, int64_t widthPixels, int64_t originX = 0, int64_t originY = 0);

  Halftone kind() const { return kind_; }

  // Forgets the error carried from the page before (diffusion).
  void StartPage();

  // Sets the dots of ink[0, count) of plane `plane`, pixels x0 .. x0 + count
  // of page line y, in bits: MSB first, pixel x at bit x of bits. Bits
  // outside the span are left as they are; inside it they are replaced.
  // Lines of one plane must come in order, y = 0 first, for diffusion.
  void HalftoneRow(int plane, const uint8_t* ink, int64_t x0, int64_t count, int64_t y,
                   uint8_t* bits);

 private:
  void Screen(int plane, const uint8_t* ink, int64_t x0, int64_t count, int64_t y, uint8_t* bits);
  void Diffuse(int plane, const uint8_t* ink, int64_t x0, int64_t count, uint8_t* bits);

  Halftone kind_;
  int planes_;
  int64_t width_;
  // Screen: each plane's tile rows repeated across the line width, row r
  // the one of lines y with y = r modulo the tile size.
  std::vector<std::vector<uint8_t>> rows_;
  std::vector<int32_t> tileSize_;
  // Diffusion: per plane, errors of this and the next line in 1/16 ink,
  // with a guard on each side, and the direction of the next line.
  std::vector<std::vector<int32_t>> current_, next_;
  std::vector<bool> leftToRight_;
};

}  // namespace pagecolor_host

#endif

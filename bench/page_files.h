// The benchmark's pages as a host holds them, read from the folder named by
// PAGECOLOR_CORPUS (bench/corpus.sh fills it) or, for the sample chart, drawn
// here. Standard library only: the .so benchmark and the timing host of the
// DLL (built by MinGW) share it, so both time the same bytes.
#ifndef PAGECOLOR_BENCH_PAGE_FILES_H
#define PAGECOLOR_BENCH_PAGE_FILES_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "include/pagecolor.h"

namespace pagebench {

constexpr int32_t kWidthPixels = 4960;
constexpr int32_t kHeightLines = 7016;
constexpr int32_t kBandLines = 64;

enum class Raster { kCmyk, kGray, kMono, kCmykMono };

inline const char* RasterName(Raster r) {
  switch (r) {
    case Raster::kCmyk: return "cmyk8";
    case Raster::kGray: return "gray8";
    case Raster::kMono: return "mono1";
    case Raster::kCmykMono: return "cmyk1";
  }
  return "?";
}

inline int32_t PlanesOf(Raster r) { return r == Raster::kCmyk || r == Raster::kCmykMono ? 4 : 1; }
inline bool OneBit(Raster r) { return r == Raster::kMono || r == Raster::kCmykMono; }
// The uncompressed colour mode that takes the raster.
inline int32_t ColorModeOf(Raster r) {
  switch (r) {
    case Raster::kCmyk: return 4;
    case Raster::kGray: return 1;
    case Raster::kMono: return 0;
    case Raster::kCmykMono: return 3;
  }
  return 1;
}

// The documents in table order; "chart" is drawn in code, the rest are files.
struct Document {
  const char* name;
  const char* what;
  bool photo;
};
inline const std::vector<Document>& Documents() {
  static const std::vector<Document> docs = {
      {"text", "dense running text", false},
      {"mimetext", "text, the document shipped without colour", false},
      {"colortext", "text with colour", false},
      {"figure", "figure with colour", false},
      {"vector", "flat-colour vector art", false},
      {"photo", "colour photograph", true},
      {"chart", "sample chart (drawn in code)", false},
  };
  return docs;
}

struct PageImage {
  std::string key;  // document/raster
  int32_t planes = 0;
  int32_t srcStride = 0;
  int32_t lineBytes = 0;
  std::vector<uint8_t> host;  // kHeightLines lines of planes * srcStride bytes
  bool ok = false;
  size_t hostLineBytes() const { return size_t(srcStride) * planes; }
  // The raster the printer receives: planes * lineBytes per line.
  double rawBytes() const { return double(lineBytes) * planes * kHeightLines; }
};

// ---- reading the rendered files -------------------------------------------------

// Reads the next header token of a netpbm file, skipping comments.
inline bool NextToken(const std::vector<uint8_t>& f, size_t& at, std::string& token) {
  token.clear();
  while (at < f.size()) {
    if (f[at] == '#') {
      while (at < f.size() && f[at] != '\n') ++at;
    } else if (std::isspace(f[at])) {
      ++at;
    } else {
      break;
    }
  }
  while (at < f.size() && !std::isspace(f[at])) token.push_back(char(f[at++]));
  return !token.empty();
}

inline bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  bytes.resize(size_t(size));
  const bool read = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  std::fclose(file);
  return read;
}

// Offset of the pixel data after a P4/P5 header, or after P7's ENDHDR.
inline size_t PixelStart(const std::vector<uint8_t>& f, const char* magic) {
  size_t at = 0;
  std::string token;
  if (!NextToken(f, at, token) || token != magic) return 0;
  if (token == "P7") {
    while (NextToken(f, at, token))
      if (token == "ENDHDR") return at + 1;
    return 0;
  }
  const int fields = token == "P4" ? 2 : 3;
  for (int i = 0; i < fields; ++i)
    if (!NextToken(f, at, token)) return 0;
  return at + 1;  // one whitespace byte ends the header
}

inline void SizeFor(PageImage& page, Raster r) {
  page.planes = PlanesOf(r);
  page.srcStride = PAGECOLOR_SRC_STRIDE(ColorModeOf(r), kWidthPixels);
  page.lineBytes = OneBit(r) ? (kWidthPixels + 7) / 8 : kWidthPixels;
  page.host.assign(page.hostLineBytes() * kHeightLines, 0);
}

inline bool LoadRendered(PageImage& page, const std::string& dir, const std::string& doc, Raster r) {
  static const char* const kExtension[] = {"pam", "pgm", "pbm", "bitcmyk"};
  std::vector<uint8_t> f;
  if (!ReadFile(dir + "/" + doc + "." + kExtension[int(r)], f)) return false;
  SizeFor(page, r);
  const size_t w = kWidthPixels;
  size_t start = 0;
  if (r == Raster::kCmyk) start = PixelStart(f, "P7");
  if (r == Raster::kGray) start = PixelStart(f, "P5");
  if (r == Raster::kMono) start = PixelStart(f, "P4");
  if (r != Raster::kCmykMono && start == 0) return false;
  const size_t inRow = r == Raster::kCmyk ? 4 * w : r == Raster::kGray ? w
                     : r == Raster::kMono ? (w + 7) / 8 : (4 * w + 7) / 8;
  if (f.size() < start + inRow * kHeightLines) return false;
  for (size_t y = 0; y < size_t(kHeightLines); ++y) {
    const uint8_t* in = f.data() + start + y * inRow;
    uint8_t* line = page.host.data() + y * page.hostLineBytes();
    switch (r) {
      case Raster::kCmyk:  // pixel-interleaved CMYK to one row per plane
        for (size_t x = 0; x < w; ++x)
          for (size_t p = 0; p < 4; ++p) line[p * w + x] = in[4 * x + p];
        break;
      case Raster::kGray:  // 255 is white on the file, no ink on the printer
        for (size_t x = 0; x < w; ++x) line[x] = uint8_t(255 - in[x]);
        break;
      case Raster::kMono:  // 1 is black in both
        std::memcpy(line, in, inRow);
        break;
      case Raster::kCmykMono:  // CMYK nibbles, first pixel in the high nibble
        for (size_t x = 0; x < w; ++x) {
          const unsigned nibble = (in[x / 2] >> (x % 2 ? 0 : 4)) & 15;
          for (size_t p = 0; p < 4; ++p)
            if (nibble & (8u >> p)) line[p * page.srcStride + x / 8] |= uint8_t(0x80u >> (x % 8));
        }
        break;
    }
  }
  return true;
}

// ---- the sample chart -------------------------------------------------------------

// Colour bars, gradients, fine lines and rings, as CMYK ink values.
inline void ChartInk(int32_t x, int32_t y, uint8_t ink[4]) {
  ink[0] = ink[1] = ink[2] = ink[3] = 0;
  const int32_t w = kWidthPixels, h = kHeightLines;
  if (x < 240 || x >= w - 240 || y < 240 || y >= h - 240) return;  // unprintable margin
  if (y < 1400) {  // eight solid bars: C M Y K R G B and three-colour gray
    static const uint8_t kBars[8][4] = {{255, 0, 0, 0},   {0, 255, 0, 0},   {0, 0, 255, 0},
                                        {0, 0, 0, 255},   {0, 255, 255, 0}, {255, 0, 255, 0},
                                        {255, 255, 0, 0}, {128, 128, 128, 0}};
    const int bar = (x - 240) * 8 / (w - 480);
    std::memcpy(ink, kBars[bar], 4);
    return;
  }
  if (y < 3400) {  // a horizontal ramp per plane, then one ramp across all four
    const int band = (y - 1400) / 400;
    const uint8_t v = uint8_t((x - 240) * 255 / (w - 481));
    if (band < 4) ink[band] = v;
    else ink[0] = ink[1] = ink[2] = ink[3] = uint8_t(v / 2);
    return;
  }
  if (y < 4600) {  // vertical ramps in cyan and magenta side by side
    const uint8_t v = uint8_t((y - 3400) * 255 / 1199);
    if (x < w / 2) ink[0] = v; else ink[1] = uint8_t(255 - v);
    return;
  }
  if (y < 5800) {  // fine lines: 1-pixel verticals, horizontals, diagonals
    const int32_t quarter = (x - 240) * 4 / (w - 480);
    bool on = false;
    if (quarter == 0) on = x % 4 == 0;
    if (quarter == 1) on = y % 3 == 0;
    if (quarter == 2) on = (x + y) % 6 == 0;
    if (quarter == 3) on = (x - y + 8000) % 8 < 2;
    if (on) ink[quarter == 3 ? 1 : 3] = 255;
    return;
  }
  // concentric rings of one pixel, alternating cyan and yellow
  const double dx = x - w / 2.0, dy = y - 6400.0;
  const int ring = int(std::sqrt(dx * dx + dy * dy));
  if (ring % 5 == 0) ink[(ring / 5) % 2 ? 0 : 2] = 255;
}

inline bool Dither(uint8_t value, int32_t x, int32_t y) {
  static const uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  return value > kBayer[y & 3][x & 3] * 16 + 8;
}

inline void DrawChart(PageImage& page, Raster r) {
  SizeFor(page, r);
  for (int32_t y = 0; y < kHeightLines; ++y) {
    uint8_t* line = page.host.data() + size_t(y) * page.hostLineBytes();
    for (int32_t x = 0; x < kWidthPixels; ++x) {
      uint8_t ink[4];
      ChartInk(x, y, ink);
      const uint8_t gray = uint8_t(std::min(255, (ink[0] + ink[1] + ink[2]) / 3 + ink[3]));
      switch (r) {
        case Raster::kCmyk:
          for (int p = 0; p < 4; ++p) line[p * kWidthPixels + x] = ink[p];
          break;
        case Raster::kGray:
          line[x] = gray;
          break;
        case Raster::kMono:
          if (Dither(gray, x, y)) line[x / 8] |= uint8_t(0x80u >> (x % 8));
          break;
        case Raster::kCmykMono:
          for (int p = 0; p < 4; ++p)
            if (Dither(ink[p], x, y)) line[p * page.srcStride + x / 8] |= uint8_t(0x80u >> (x % 8));
          break;
      }
    }
  }
}

// The one page held; another key replaces it.
inline const PageImage& LoadPage(const std::string& doc, Raster r) {
  static PageImage page;
  const std::string key = doc + "/" + RasterName(r);
  if (page.key == key) return page;
  page = PageImage{};
  page.key = key;
  if (doc == "chart") {
    DrawChart(page, r);
    page.ok = true;
  } else if (const char* dir = std::getenv("PAGECOLOR_CORPUS")) {
    page.ok = LoadRendered(page, dir, doc, r);
  }
  if (!page.ok) page.host.clear();
  return page;
}

// ---- the jobs ---------------------------------------------------------------------

// linesPerCall 0: the whole page in one WriteLines call; otherwise a host
// that hands its page over in pieces of that many lines.
struct JobKind {
  Raster raster;
  int32_t colorMode;
  int32_t linesPerCall;
};
inline const JobKind kJobKinds[] = {{Raster::kCmyk, 5, 0},     {Raster::kCmyk, 5, 32}, {Raster::kCmyk, 4, 0},
                             {Raster::kCmyk, 4, 32},    {Raster::kGray, 2, 0},  {Raster::kGray, 2, 32},
                             {Raster::kGray, 1, 0},     {Raster::kMono, 0, 0},  {Raster::kMono, 0, 32},
                             {Raster::kCmykMono, 3, 0}};

inline std::string CallsName(const JobKind& kind) {
  return kind.linesPerCall == 0 ? "page" : std::to_string(kind.linesPerCall);
}

inline bool Compressed(int32_t mode) { return mode == 2 || mode == 5; }

inline std::string JobKey(const std::string& pageKey, const JobKind& kind, bool turned) {
  return pageKey + "/job" + std::to_string(kind.colorMode) + "/" + CallsName(kind) +
         (turned ? "/turned" : "/unturned");
}

}  // namespace pagebench

#endif

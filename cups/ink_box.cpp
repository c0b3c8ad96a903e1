// cups_ink_box: where the ink lies on each page of a CUPS raster stream or
// of a page that pagecolor-inspect --raw decoded, for the CUPS driver test.
//
//   cups_ink_box RASTER                       one line a page:
//     res X Y page W H bbox L B R T raster W H ink X0 Y0 X1 Y1
//   cups_ink_box [--turned cw|ccw|none] PAGE  one line:
//     size W H ink X0 Y0 X1 Y1
//
// RASTER is CUPS raster (8-bit or one-bit K, W, sW, RGB, sRGB, CMYK); the
// header fields are printed as they stand (page size and cupsImagingBBox in
// points), so that the test does its own arithmetic. PAGE is a PGM or PAM of
// ink values (0 no ink); --turned undoes the turn the printer job made, as
// cups_compare_pages does. The ink box is inclusive, in pixels from the top
// left; a pixel counts when any colour holds more than a tenth of full ink.
// "ink none" when there is none. Exit 1 for unreadable input.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Box {
  long x0 = -1, y0 = -1, x1 = -1, y1 = -1;
  void Add(long x, long y) {
    if (x0 < 0 || x < x0) x0 = x;
    if (y0 < 0 || y < y0) y0 = y;
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  std::string Text() const {
    if (x0 < 0) return "ink none";
    return "ink " + std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(x1) + " " +
           std::to_string(y1);
  }
};

bool Inked(const cups_page_header2_t& h, const uint8_t* line, unsigned x) {
  unsigned space = h.cupsColorSpace;
  bool whiteIsFull = space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW || space == CUPS_CSPACE_RGB ||
                     space == CUPS_CSPACE_SRGB;
  unsigned colors = h.cupsBitsPerPixel / h.cupsBitsPerColor;
  for (unsigned c = 0; c < colors; ++c) {
    if (h.cupsBitsPerColor == 1) {
      unsigned bit = x * colors + c;
      bool set = (line[bit / 8] >> (7 - bit % 8)) & 1;
      if (set != whiteIsFull) return true;
    } else {
      uint8_t v = line[x * colors + c];
      int ink = whiteIsFull ? 255 - v : v;
      if (ink > 25) return true;
    }
  }
  return false;
}

int ProbeRaster(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 1;
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
  if (raster == nullptr) return 1;
  cups_page_header2_t h;
  int pages = 0;
  while (cupsRasterReadHeader2(raster, &h)) {
    if (h.cupsColorOrder != CUPS_ORDER_CHUNKED || (h.cupsBitsPerColor != 1 && h.cupsBitsPerColor != 8)) {
      std::fprintf(stderr, "cups_ink_box: only chunked 1- or 8-bit raster\n");
      return 1;
    }
    std::vector<uint8_t> line(h.cupsBytesPerLine);
    Box box;
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      if (cupsRasterReadPixels(raster, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) return 1;
      for (unsigned x = 0; x < h.cupsWidth; ++x) {
        if (Inked(h, line.data(), x)) box.Add(x, y);
      }
    }
    std::printf("res %u %u page %.4f %.4f bbox %.4f %.4f %.4f %.4f raster %u %u %s\n", h.HWResolution[0],
                h.HWResolution[1], h.cupsPageSize[0], h.cupsPageSize[1], h.cupsImagingBBox[0],
                h.cupsImagingBBox[1], h.cupsImagingBBox[2], h.cupsImagingBBox[3], h.cupsWidth, h.cupsHeight,
                box.Text().c_str());
    ++pages;
  }
  cupsRasterClose(raster);
  close(fd);
  return pages > 0 ? 0 : 1;
}

bool Token(std::istream& in, std::string* token) {
  token->clear();
  int c;
  while ((c = in.get()) != EOF) {
    if (c == '#') {
      while ((c = in.get()) != EOF && c != '\n') {
      }
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      if (!token->empty()) return true;
    } else {
      token->push_back(static_cast<char>(c));
    }
  }
  return !token->empty();
}

int ProbePage(const char* path, const std::string& turned) {
  std::ifstream in(path, std::ios::binary);
  std::string magic, t;
  if (!Token(in, &magic)) return 1;
  long width = 0, height = 0, depth = 1, maxval = 0;
  if (magic == "P5") {
    if (!Token(in, &t)) return 1;
    width = std::stol(t);
    if (!Token(in, &t)) return 1;
    height = std::stol(t);
    if (!Token(in, &t)) return 1;
    maxval = std::stol(t);
  } else if (magic == "P7") {
    while (Token(in, &t) && t != "ENDHDR") {
      std::string value;
      if (!Token(in, &value)) return 1;
      if (t == "WIDTH") width = std::stol(value);
      if (t == "HEIGHT") height = std::stol(value);
      if (t == "DEPTH") depth = std::stol(value);
      if (t == "MAXVAL") maxval = std::stol(value);
    }
  } else {
    return 1;
  }
  if (width <= 0 || height <= 0 || depth <= 0 || maxval <= 0 || maxval > 255) return 1;
  std::vector<uint8_t> row(static_cast<size_t>(width * depth));
  Box box;
  for (long y = 0; y < height; ++y) {
    if (!in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size()))) return 1;
    for (long x = 0; x < width; ++x) {
      bool inked = false;
      for (long c = 0; c < depth; ++c) inked = inked || row[x * depth + c] * 10 > maxval;
      if (!inked) continue;
      // The page as it lies on the sheet, turned back.
      if (turned == "cw") {
        box.Add(y, width - 1 - x);
      } else if (turned == "ccw") {
        box.Add(height - 1 - y, x);
      } else {
        box.Add(x, y);
      }
    }
  }
  bool swap = turned == "cw" || turned == "ccw";
  std::printf("size %ld %ld %s\n", swap ? height : width, swap ? width : height, box.Text().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string turned = "none";
  int arg = 1;
  if (argc == 4 && std::strcmp(argv[1], "--turned") == 0) {
    turned = argv[2];
    arg = 3;
  }
  if (arg != argc - 1) {
    std::fprintf(stderr, "Usage: cups_ink_box [--turned cw|ccw|none] FILE\n");
    return 2;
  }
  char magic[4] = {};
  {
    std::ifstream in(argv[arg], std::ios::binary);
    in.read(magic, 4);
  }
  bool pnm = magic[0] == 'P' && (magic[1] == '5' || magic[1] == '7');
  int status = pnm ? ProbePage(argv[arg], turned) : ProbeRaster(argv[arg]);
  if (status != 0) std::fprintf(stderr, "cups_ink_box: cannot read %s\n", argv[arg]);
  return status;
}

// cups_compare_pages: tells whether a page decoded from a printer job shows
// the same picture as a reference rendering, for the CUPS driver test.
//
//   cups_compare_pages [--turned cw|ccw|none] [--margin PIXELS] [--block N] [--max-diff D]
//                      DECODED REFERENCE
//
// DECODED is a page as pagecolor-inspect --raw writes it: ink values, PGM
// (one plane) or PAM (four planes, CMYK), MAXVAL 255 or 1. REFERENCE is a
// Ghostscript rendering: PGM grey (255 white), PAM CMYK ink, or PPM RGB,
// made CMYK ink here by full grey-component replacement (C' = 255 - R ...,
// K = min, C = C' - K ...), as the driver makes it. --turned says
// how the printer job turned the page against the reference; it is undone
// first. --margin says how far the decoded page (the printable area) lies
// inside the reference (the whole sheet) on every side, within 2 pixels on
// the right and bottom for rounding. Both pictures are then averaged over N x N blocks (so that a
// halftoned page compares with a continuous-tone one) and the mean absolute
// difference per plane, on a 0..255 ink scale, must stay within D.
// Prints the sizes and differences; exit 0 when alike, 1 when not, 2 on bad
// use or unreadable files.
//
//   cups_compare_pages --mean X0,Y0,X1,Y1 DECODED
//
// prints the mean ink of every plane (0..1 of full ink) in the box, one
// number a plane on one line.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Picture {
  size_t width = 0;
  size_t height = 0;
  size_t planes = 0;
  std::vector<double> ink;  // plane-interleaved, 0..255 ink
  double at(size_t x, size_t y, size_t p) const { return ink[(y * width + x) * planes + p]; }
};

bool ReadToken(std::istream& in, std::string* token) {
  token->clear();
  int c;
  while ((c = in.get()) != EOF) {
    if (c == '#') {
      while ((c = in.get()) != EOF && c != '\n') {
      }
      continue;
    }
    if (std::isspace(c)) {
      if (!token->empty()) return true;
      continue;
    }
    token->push_back(static_cast<char>(c));
  }
  return !token->empty();
}

// Reads P5 or P7 with 8-bit samples. greyIsWhite: P5 samples are grey
// levels (maxval is white) rather than ink.
bool ReadPicture(const std::string& path, bool greyIsWhite, Picture* picture, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot open";
    return false;
  }
  std::string magic, token;
  ReadToken(in, &magic);
  size_t maxval = 0;
  if (magic == "P6") {
    std::string w, h, m;
    if (!ReadToken(in, &w) || !ReadToken(in, &h) || !ReadToken(in, &m) || std::stoul(m) != 255) {
      *error = path + ": bad or unsupported PPM header";
      return false;
    }
    picture->width = std::stoul(w);
    picture->height = std::stoul(h);
    picture->planes = 4;
    size_t pixels = picture->width * picture->height;
    std::vector<unsigned char> rgb(pixels * 3);
    if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) {
      *error = path + ": picture data is short";
      return false;
    }
    picture->ink.resize(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
      double c = 255 - rgb[3 * i], m2 = 255 - rgb[3 * i + 1], y = 255 - rgb[3 * i + 2];
      double k = std::fmin(c, std::fmin(m2, y));
      picture->ink[4 * i] = c - k;
      picture->ink[4 * i + 1] = m2 - k;
      picture->ink[4 * i + 2] = y - k;
      picture->ink[4 * i + 3] = k;
    }
    return true;
  }
  if (magic == "P5") {
    picture->planes = 1;
    std::string w, h, m;
    if (!ReadToken(in, &w) || !ReadToken(in, &h) || !ReadToken(in, &m)) {
      *error = path + ": bad PGM header";
      return false;
    }
    picture->width = std::stoul(w);
    picture->height = std::stoul(h);
    maxval = std::stoul(m);
  } else if (magic == "P7") {
    while (ReadToken(in, &token) && token != "ENDHDR") {
      std::string value;
      ReadToken(in, &value);
      if (token == "WIDTH") picture->width = std::stoul(value);
      if (token == "HEIGHT") picture->height = std::stoul(value);
      if (token == "DEPTH") picture->planes = std::stoul(value);
      if (token == "MAXVAL") maxval = std::stoul(value);
    }
    greyIsWhite = false;
  } else {
    *error = path + ": not a PGM or PAM file";
    return false;
  }
  if (picture->width == 0 || picture->height == 0 || picture->planes == 0 || maxval == 0 || maxval > 255) {
    *error = path + ": unsupported picture";
    return false;
  }
  size_t count = picture->width * picture->height * picture->planes;
  std::vector<unsigned char> bytes(count);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count))) {
    *error = path + ": picture data is short";
    return false;
  }
  picture->ink.resize(count);
  for (size_t i = 0; i < count; ++i) {
    double value = bytes[i] * 255.0 / static_cast<double>(maxval);
    picture->ink[i] = greyIsWhite ? 255.0 - value : value;
  }
  return true;
}

// Undoes a turn: a page turned clockwise is turned back counter-clockwise.
Picture Unturn(const Picture& in, const std::string& turned) {
  if (turned == "none") return in;
  Picture out;
  out.width = in.height;
  out.height = in.width;
  out.planes = in.planes;
  out.ink.resize(in.ink.size());
  for (size_t y = 0; y < out.height; ++y) {
    for (size_t x = 0; x < out.width; ++x) {
      // Clockwise took (x, y) to (H-1-y, x) of the turned page.
      size_t sx = turned == "cw" ? out.height - 1 - y : y;
      size_t sy = turned == "cw" ? x : out.width - 1 - x;
      for (size_t p = 0; p < in.planes; ++p) out.ink[(y * out.width + x) * out.planes + p] = in.at(sx, sy, p);
    }
  }
  return out;
}

int Usage() {
  std::fprintf(stderr,
               "usage: cups_compare_pages [--turned cw|ccw|none] [--margin PIXELS] [--block N] "
               "[--max-diff D] DECODED REFERENCE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string turned = "none";
  size_t block = 1;
  size_t margin = 0;
  double maxDiff = 2.0;
  std::vector<std::string> files;
  bool meanOnly = false;
  size_t box[4] = {0, 0, 0, 0};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--turned" && i + 1 < argc) {
      turned = argv[++i];
      if (turned != "cw" && turned != "ccw" && turned != "none") return Usage();
    } else if (arg == "--margin" && i + 1 < argc) {
      margin = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--block" && i + 1 < argc) {
      block = std::strtoul(argv[++i], nullptr, 10);
      if (block == 0) return Usage();
    } else if (arg == "--max-diff" && i + 1 < argc) {
      maxDiff = std::strtod(argv[++i], nullptr);
    } else if (arg == "--mean" && i + 1 < argc) {
      meanOnly = true;
      if (std::sscanf(argv[++i], "%zu,%zu,%zu,%zu", &box[0], &box[1], &box[2], &box[3]) != 4) return Usage();
    } else if (!arg.empty() && arg[0] != '-') {
      files.push_back(arg);
    } else {
      return Usage();
    }
  }
  if (meanOnly) {
    Picture page;
    std::string error;
    if (files.size() != 1 || !ReadPicture(files[0], false, &page, &error)) {
      std::fprintf(stderr, "cups_compare_pages: %s\n", error.empty() ? "--mean takes one picture" : error.c_str());
      return 2;
    }
    if (box[0] >= box[2] || box[1] >= box[3] || box[2] > page.width || box[3] > page.height) {
      std::fprintf(stderr, "cups_compare_pages: box outside the %zux%zu page\n", page.width, page.height);
      return 2;
    }
    for (size_t p = 0; p < page.planes; ++p) {
      double sum = 0;
      for (size_t y = box[1]; y < box[3]; ++y)
        for (size_t x = box[0]; x < box[2]; ++x) sum += page.at(x, y, p);
      std::printf("%s%.4f", p ? " " : "", sum / 255.0 / static_cast<double>((box[2] - box[0]) * (box[3] - box[1])));
    }
    std::printf("\n");
    return 0;
  }
  if (files.size() != 2) return Usage();

  Picture decoded, reference;
  std::string error;
  if (!ReadPicture(files[0], false, &decoded, &error) || !ReadPicture(files[1], true, &reference, &error)) {
    std::fprintf(stderr, "cups_compare_pages: %s\n", error.c_str());
    return 2;
  }
  decoded = Unturn(decoded, turned);
  std::printf("decoded %zux%zu, %zu planes; reference %zux%zu, %zu planes\n", decoded.width,
              decoded.height, decoded.planes, reference.width, reference.height, reference.planes);
  auto fits = [margin](size_t inner, size_t outer) {
    long long far = static_cast<long long>(outer) - static_cast<long long>(inner) - static_cast<long long>(margin);
    return far >= 0 && far >= static_cast<long long>(margin) - 2 && far <= static_cast<long long>(margin) + 2;
  };
  if (!fits(decoded.width, reference.width) || !fits(decoded.height, reference.height) ||
      decoded.planes != reference.planes) {
    std::printf("DIFFERENT: sizes or planes differ\n");
    return 1;
  }

  size_t blocksX = decoded.width / block;
  size_t blocksY = decoded.height / block;
  if (blocksX == 0 || blocksY == 0) return Usage();
  bool alike = true;
  for (size_t p = 0; p < decoded.planes; ++p) {
    double total = 0;
    double decodedInk = 0;
    for (size_t by = 0; by < blocksY; ++by) {
      for (size_t bx = 0; bx < blocksX; ++bx) {
        double a = 0, b = 0;
        for (size_t y = by * block; y < (by + 1) * block; ++y) {
          for (size_t x = bx * block; x < (bx + 1) * block; ++x) {
            a += decoded.at(x, y, p);
            b += reference.at(x + margin, y + margin, p);
          }
        }
        total += std::fabs(a - b) / static_cast<double>(block * block);
        decodedInk += a / static_cast<double>(block * block);
      }
    }
    double mean = total / static_cast<double>(blocksX * blocksY);
    double meanInk = decodedInk / static_cast<double>(blocksX * blocksY);
    std::printf("plane %zu: mean ink %.2f, mean difference %.3f (limit %.3f)\n", p, meanInk, mean, maxDiff);
    if (!(mean <= maxDiff)) alike = false;
  }
  std::printf(alike ? "ALIKE\n" : "DIFFERENT\n");
  return alike ? 0 : 1;
}

// PNG through libpng, one row at a time, so a page never needs a second
// full-size copy; ink files as binary PGM/PAM.
#include "tools/inspect/page_files.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pagecolor::inspect {
namespace {

// Ink value of pixel x of one row, 0 to 255 (one-bit ink counts as 255).
uint8_t InkAt(const PageRaster& page, const uint8_t* row, int32_t x) {
  if (page.oneBit) return (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
  return row[x];
}

const uint8_t* RowOf(const PageRaster& page, int plane, int32_t y) {
  return page.plane[plane].data() + static_cast<size_t>(y) * page.lineBytes;
}

std::string SystemError(const std::string& path, const char* what) {
  return path + ": " + what + ": " + std::strerror(errno);
}

struct PngError {
  std::string message;
};

void OnPngError(png_structp png, png_const_charp message) {
  static_cast<PngError*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// fill(y, row) stores one output row of width x channels bytes.
template <typename Fill>
bool WritePng(const std::string& path, int32_t width, int32_t height, int channels, Fill fill,
              std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    *error = SystemError(path, "cannot create");
    return false;
  }
  PngError pngError;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &pngError, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> row(static_cast<size_t>(width) * channels);
  bool ok = false;
  if (png && info) {
    if (setjmp(png_jmpbuf(png)) == 0) {
      png_init_io(png, file);
      png_set_compression_level(png, 3);
      png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                   channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      for (int32_t y = 0; y < height; ++y) {
        fill(y, row.data());
        png_write_row(png, row.data());
      }
      png_write_end(png, info);
      ok = true;
    }
  } else {
    pngError.message = "out of memory";
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  if (std::fclose(file) != 0 && ok) {
    *error = SystemError(path, "cannot write");
    return false;
  }
  if (!ok) *error = path + ": cannot write PNG: " + pngError.message;
  return ok;
}

}  // namespace

const char* PlaneLetter(const PageRaster& page, int plane) {
  static const char* const kLetters[] = {"c", "m", "y", "k"};
  return page.planes == 1 ? "k" : kLetters[plane];
}

bool WritePagePng(const PageRaster& page, const std::string& path, std::string* error) {
  const int32_t w = page.widthPixels;
  if (page.planes == 1) {
    return WritePng(
        path, w, page.heightLines, 1,
        [&](int32_t y, uint8_t* out) {
          const uint8_t* row = RowOf(page, 0, y);
          for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(255 - InkAt(page, row, x));
        },
        error);
  }
  return WritePng(
      path, w, page.heightLines, 3,
      [&](int32_t y, uint8_t* out) {
        const uint8_t* rows[4];
        for (int p = 0; p < 4; ++p) rows[p] = RowOf(page, p, y);
        for (int32_t x = 0; x < w; ++x) {
          const int k = InkAt(page, rows[3], x);
          for (int c = 0; c < 3; ++c) {
            out[3 * x + c] = static_cast<uint8_t>(255 - std::min(255, InkAt(page, rows[c], x) + k));
          }
        }
      },
      error);
}

bool WritePlanePng(const PageRaster& page, int plane, const std::string& path, std::string* error) {
  const int32_t w = page.widthPixels;
  return WritePng(
      path, w, page.heightLines, 1,
      [&](int32_t y, uint8_t* out) {
        const uint8_t* row = RowOf(page, plane, y);
        for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(255 - InkAt(page, row, x));
      },
      error);
}

bool WritePageInk(const PageRaster& page, const std::string& pathWithoutExtension,
                  std::string* error) {
  const std::string path = pathWithoutExtension + (page.planes == 1 ? ".pgm" : ".pam");
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    *error = SystemError(path, "cannot create");
    return false;
  }
  const int maxval = page.oneBit ? 1 : 255;
  if (page.planes == 1) {
    std::fprintf(file, "P5\n%d %d\n%d\n", page.widthPixels, page.heightLines, maxval);
  } else {
    std::fprintf(file, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL %d\nTUPLTYPE CMYK\nENDHDR\n",
                 page.widthPixels, page.heightLines, maxval);
  }
  const int32_t w = page.widthPixels;
  std::vector<uint8_t> out(static_cast<size_t>(w) * page.planes);
  bool ok = true;
  for (int32_t y = 0; y < page.heightLines && ok; ++y) {
    for (int p = 0; p < page.planes; ++p) {
      const uint8_t* row = RowOf(page, p, y);
      for (int32_t x = 0; x < w; ++x) {
        out[static_cast<size_t>(x) * page.planes + p] =
            page.oneBit ? static_cast<uint8_t>(InkAt(page, row, x) ? 1 : 0) : row[x];
      }
    }
    ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  }
  if (std::fclose(file) != 0) ok = false;
  if (!ok) *error = SystemError(path, "cannot write");
  return ok;
}

}  // namespace pagecolor::inspect

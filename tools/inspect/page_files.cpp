// PNG through libpng, one row at a time, so a page never needs a second
// full-size copy; ink files as binary PGM/PAM.
#include "tools/inspect/page_files.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/inspect/stop_signals.h"

namespace pagecolor::inspect {
namespace {

// Ink of one row of the view, 0 to 255 (one-bit ink counts as 255).
void InkRow(const PageView& view, int plane, int32_t y, uint8_t* out) {
  const PageRaster& page = *view.page;
  const uint8_t* rows = page.plane[plane].data();
  const size_t lineBytes = static_cast<size_t>(page.lineBytes);
  auto ink = [&](int32_t line, int32_t x) -> uint8_t {
    // The line number is widened before the multiplication: 40,000 lines of 60,000 bytes make
    // 2,400,000,000, which no longer fits in int32_t.
    const uint8_t* row = rows + static_cast<size_t>(line) * lineBytes;
    // Pixel 10 sits in byte 1 and is shifted right by 7 - 2 = 5; the leftmost pixel of a byte is
    // its highest bit.
    if (page.oneBit) return (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
    return row[x];
  };
  const int32_t w = view.width();
  // With a sent width of 6, row 0 of the view reads column 5 and row 5 reads column 0. Here x
  // counts sent lines, so view.width() must not exceed the page's heightLines.
  if (view.turnedBack) {
    // Pixel x of row y is sent line x, pixel (sent width - 1 - y).
    const int32_t column = page.widthPixels - 1 - y;
    for (int32_t x = 0; x < w; ++x) out[x] = ink(x, column);
  } else {
    for (int32_t x = 0; x < w; ++x) out[x] = ink(y, x);
  }
}

// The reason is taken from errno as it stands at the call, so a library call made in between can
// change the text.
std::string SystemError(const std::string& path, const char* what) {
  return path + ": " + what + ": " + std::strerror(errno);
}

// A file written under a temporary name in the target's folder and renamed
// over the target by Commit; dropped unless committed, also when a stopping
// signal ends the program. A replaced file keeps its mode, as cp keeps it.
class PendingFile {
 public:
  // Nothing touches the disk yet. The six X are the template mkstemp fills in, and keeping the
  // target's folder keeps the later rename within one file system.
  explicit PendingFile(const std::string& path) : path_(path), temp_(path + ".XXXXXX") {}
  // After a successful Commit, file_ is null and created_ is false, so this does nothing; on any
  // other way out it closes the stream and removes the temporary file.
  ~PendingFile() {
    if (file_) std::fclose(file_);
    if (created_) {
      StopSignalsHeld held;
      unlink(temp_.c_str());
      ForgetPendingFile();
    }
  }

  FILE* Open(std::string* error) {
    int fd;
    {
      StopSignalsHeld held;
      // mkstemp writes the chosen name into temp_ itself, so the later unlink and rename act on
      // the real file.
      fd = mkstemp(temp_.data());
      // A name that cannot be noted is given up at once and joins the failure path below. errno is
      // set last because unlink and close may change it.
      if (fd >= 0 && !NotePendingFile(temp_)) {
        unlink(temp_.c_str());
        close(fd);
        fd = -1;
        errno = ENAMETOOLONG;
      }
    }
    if (fd < 0) {
      *error = SystemError(path_, "cannot create");
      return nullptr;
    }
    // Set only once the file exists and is noted, so the destructor never unlinks an unused name.
    created_ = true;
    // mkstemp gives 0600; a finished file gets the mode of the one it
    // replaces, or what a plain create would give.
    struct stat old {};
    // A target that is missing or not a regular file takes the other branch.
    if (stat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
      fchmod(fd, old.st_mode & 07777);
    } else {
      // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives
      // mode 0644.
      const mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, 0666 & ~mask);
    }
    // From here the stream owns fd; it is closed by hand only if fdopen fails. The destructor
    // still removes the file then, as created_ is already set.
    file_ = fdopen(fd, "wb");
    if (!file_) {
      close(fd);
      *error = SystemError(path_, "cannot create");
    }
    return file_;
  }

  // Needs a successful Open and may run once, since file_ is used unchecked. ferror also reports
  // writes that failed earlier, and the stream is closed even after a failed flush, with file_
  // cleared so that the destructor does not close it again.
  bool Commit(std::string* error) {
    const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed) {
      *error = SystemError(path_, "cannot write");
      return false;
    }
    StopSignalsHeld held;
    // If the rename fails, created_ stays true and the destructor removes the temporary file; the
    // old target is left as it was.
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
      *error = SystemError(path_, "cannot rename the finished file into place");
      return false;
    }
    created_ = false;
    ForgetPendingFile();
    return true;
  }

 private:
  std::string path_;
  std::string temp_;
  FILE* file_ = nullptr;
  bool created_ = false;
};

struct PngError {
  std::string message;
};

// libpng requires that an error handler never return. The text is copied into WritePng's PngError,
// which outlives the jump to the setjmp in EncodePng.
void OnPngError(png_structp png, png_const_charp message) {
  static_cast<PngError*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

// Passing an empty handler keeps libpng from printing warnings to stderr, its default.
void OnPngWarning(png_structp, png_const_charp) {}

// libpng's own writer says only "Write Error"; this one keeps the reason.
// No C++ object may live in these frames: png_error jumps out of them.
struct PngSink {
  FILE* file;
};

void OnPngWrite(png_structp png, png_bytep data, size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, sink->file) != length) {
    png_error(png, std::strerror(errno));
  }
}

void OnPngFlush(png_structp png) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (std::fflush(sink->file) != 0) {
    png_error(png, std::strerror(errno));
  }
}

// Everything libpng may jump out of; nothing here lives across the jump.
template <typename Fill>
bool EncodePng(png_structp png, png_infop info, PngSink* sink, int32_t width, int32_t height,
               int channels, const Fill& fill, uint8_t* row) {
  // Returns 0 when first reached and nonzero after OnPngError jumps back, so it must come before
  // the libpng calls that can fail.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, sink, OnPngWrite, OnPngFlush);
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y) {
    fill(y, row);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

// fill(y, row) stores one output row of width x channels bytes.
template <typename Fill>
bool WritePng(const std::string& path, int32_t width, int32_t height, int channels,
              const Fill& fill, std::string* error) {
  // Checked before PendingFile is opened, so a refused size creates no file.
  if (!PngCanTake(width, height)) {
    *error = path + ": cannot write PNG: " + std::to_string(width) + " x " +
             std::to_string(height) + " pixels is more than a PNG may hold (" +
             std::to_string(PNG_USER_WIDTH_MAX) + " a side)";
    return false;
  }
  // Allocated here rather than in EncodePng, so a jump cannot skip its destructor.
  std::vector<uint8_t> row(static_cast<size_t>(width) * channels);
  PendingFile pending(path);
  FILE* file = pending.Open(error);
  if (!file) return false;
  PngError pngError;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &pngError, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (png && info) {
    PngSink sink{file};
    ok = EncodePng(png, info, &sink, width, height, channels, fill, row.data());
  } else {
    pngError.message = "out of memory";
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // Returning without Commit leaves the partial file to pending's destructor.
  if (!ok) {
    *error = path + ": cannot write PNG: " + pngError.message;
    return false;
  }
  return pending.Commit(error);
}

}  // namespace

bool PngCanTake(int32_t width, int32_t height) {
  // The tests against 1 come first, so a negative size never reaches the unsigned casts, where it
  // would turn into a huge value.
  return width >= 1 && height >= 1 && static_cast<uint32_t>(width) <= PNG_USER_WIDTH_MAX &&
         static_cast<uint32_t>(height) <= PNG_USER_HEIGHT_MAX;
}

const char* PlaneLetter(const PageRaster& page, int plane) {
  static const char* const kLetters[] = {"c", "m", "y", "k"};
  // A one-plane page ignores the index; otherwise plane must be 0 to 3.
  return page.planes == 1 ? "k" : kLetters[plane];
}

bool WritePagePng(const PageView& view, const std::string& path, std::string* error) {
  const int32_t w = view.width();
  if (view.page->planes == 1) {
    return WritePlanePng(view, 0, path, error);
  }
  // Holds one row of each plane end to end, so plane p of pixel x is at p * w + x. The buffer is
  // reused for each row.
  std::vector<uint8_t> ink(static_cast<size_t>(w) * 4);
  return WritePng(
      path, w, view.height(), 3,
      [&](int32_t y, uint8_t* out) {
        for (int p = 0; p < 4; ++p) InkRow(view, p, y, ink.data() + static_cast<size_t>(p) * w);
        const uint8_t* k = ink.data() + 3 * static_cast<size_t>(w);
        for (int32_t x = 0; x < w; ++x) {
          for (int c = 0; c < 3; ++c) {
            // Black is added to each colour and the sum capped at full ink: 100 + 50 gives 105,
            // while 200 + 100 is capped at 255 and gives 0.
            const int sum = ink[static_cast<size_t>(c) * w + x] + k[x];
            out[3 * x + c] = static_cast<uint8_t>(255 - std::min(255, sum));
          }
        }
      },
      error);
}

bool WritePlanePng(const PageView& view, int plane, const std::string& path, std::string* error) {
  const int32_t w = view.width();
  return WritePng(
      path, w, view.height(), 1,
      [&](int32_t y, uint8_t* out) {
        InkRow(view, plane, y, out);
        // Ink is inverted in place to brightness, so full ink 255 becomes black 0.
        for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(255 - out[x]);
      },
      error);
}

// Stores ink amounts as they are, not inverted as in the PNGs: 0 means no ink and maxval full ink.
bool WritePageInk(const PageView& view, const std::string& pathWithoutExtension,
                  std::string* error) {
  const PageRaster& page = *view.page;
  const std::string path = pathWithoutExtension + (page.planes == 1 ? ".pgm" : ".pam");
  PendingFile pending(path);
  FILE* file = pending.Open(error);
  if (!file) return false;
  const int maxval = page.oneBit ? 1 : 255;
  const int32_t w = view.width();
  if (page.planes == 1) {
    // The header's result needs no check here, because a failed write stays marked on the stream
    // and Commit tests it.
    std::fprintf(file, "P5\n%d %d\n%d\n", w, view.height(), maxval);
  } else {
    std::fprintf(file, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL %d\nTUPLTYPE CMYK\nENDHDR\n", w,
                 view.height(), maxval);
  }
  std::vector<uint8_t> ink(static_cast<size_t>(w));
  std::vector<uint8_t> out(static_cast<size_t>(w) * page.planes);
  for (int32_t y = 0; y < view.height(); ++y) {
    for (int p = 0; p < page.planes; ++p) {
      InkRow(view, p, y, ink.data());
      for (int32_t x = 0; x < w; ++x) {
        // Planes are interleaved by pixel: with four planes, plane 1 of pixel 2 goes to byte 2 * 4
        // + 1 = 9. One-bit ink comes from InkRow as 0 or 255 and is brought back to 0 or 1 to
        // match maxval.
        out[static_cast<size_t>(x) * page.planes + p] =
            page.oneBit ? static_cast<uint8_t>(ink[x] ? 1 : 0) : ink[x];
      }
    }
    if (std::fwrite(out.data(), 1, out.size(), file) != out.size()) {
      *error = SystemError(path, "cannot write");
      return false;
    }
  }
  return pending.Commit(error);
}

}  // namespace pagecolor::inspect

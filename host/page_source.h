// A document as a sequence of pages read row by row, so that no input ever
// has to be held as a whole page. Every reader turns its file's samples into
// one of three 8-bit formats; alpha is already composited over white paper.
#ifndef PAGECOLOR_HOST_PAGE_SOURCE_H
#define PAGECOLOR_HOST_PAGE_SOURCE_H

#include <cstdint>
#include <stdexcept>
#include <string>

#include "print_scaling.h"

namespace pagecolor_host {

enum class PixelFormat {
  kGray,  // one sample, light: 0 black, 255 white
  kRgb,   // three samples, light
  kCmyk,  // four samples, ink: 0 none, 255 full
};

inline int Channels(PixelFormat format) {
  return format == PixelFormat::kGray ? 1 : format == PixelFormat::kRgb ? 3 : 4;
}

// How a source holds a page's rows before it widens them to the page's
// format, when that is narrower: one bit a pixel (MSB first, a set bit is
// black: every pixel black or white), or one light sample a pixel (every
// pixel a neutral gray, widened to RGB as v, v, v).
enum class NarrowRows { kNone, kBits, kGray };

struct PageInfo {
  int64_t width = 0;
  int64_t height = 0;
  PixelFormat format = PixelFormat::kGray;
  // Whether ReadNarrowRow may be asked for this page's rows instead.
  NarrowRows narrow = NarrowRows::kNone;
  // Where the page goes on the raster when the source has placed it itself
  // (Ghostscript's pages); otherwise the renderer places it by its print scaling.
  bool placed = false;
  Placement place;
  // The image's own resolution in pixels per inch, 0 when it gives none;
  // with it the image has a size on paper that the print scaling honours.
  double xDpi = 0, yDpi = 0;
};

// A resolution an image may declare; others are taken for none.
inline bool UsableDpi(double dpi) { return dpi >= 10 && dpi <= 100000; }

// A broken or unreadable input; the message names the problem, not the file.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Largest image side a reader accepts.
constexpr int64_t kMaxImageSide = 1000000;

class PageSource {
 public:
  virtual ~PageSource() = default;
  // Moves to the next page; false when there is none. Rows of the page
  // before must all have been read.
  virtual bool NextPage(PageInfo* info) = 0;
  // The next row of the current page: width x Channels(format) bytes.
  virtual void ReadRow(uint8_t* row) = 0;
  // The next row where the source holds it, or in row: valid until the
  // next call on the source.
  virtual const uint8_t* ReadRowInPlace(uint8_t* row) {
    ReadRow(row);
    return row;
  }
  // The next row as the source holds it, valid until the next call on the
  // source: (width + 7) / 8 bytes for NarrowRows::kBits, width for kGray.
  // Only for pages whose info says so; a page is read one way throughout.
  virtual const uint8_t* ReadNarrowRow() { throw InputError("no narrow rows"); }
  // From another thread: makes a read that waits on another process end
  // soon, with an InputError; sources of files need do nothing.
  virtual void Cancel() {}
};

}  // namespace pagecolor_host

#endif

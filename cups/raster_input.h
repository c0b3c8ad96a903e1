// Reads CUPS raster through libcups from a file descriptor, and tells a
// stream that ends after a whole page from one cut inside a page header or
// a page, and both from a damaged header. libcups answers all of these with
// the same 0; this reader feeds it so that it never holds bytes it has not
// used, which makes the position in the stream known after every call.
#ifndef PAGECOLOR_CUPS_RASTER_INPUT_H
#define PAGECOLOR_CUPS_RASTER_INPUT_H

#include <cups/raster.h>
#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pagecolor_cups {

class RasterInput {
 public:
  // Reads fd, which it does not own. A read interrupted while *canceled is
  // set ends the stream as if it were the end of the file.
  RasterInput(int fd, const volatile sig_atomic_t* canceled);
  ~RasterInput();
  RasterInput(const RasterInput&) = delete;
  RasterInput& operator=(const RasterInput&) = delete;

  // Reads the sync word. False, with a reason, for an empty stream or one
  // that is not CUPS raster.
  bool Open(std::string* error);

  enum class Next { kPage, kEnd, kFailed };
  // kPage with the next header; kEnd when the stream ended right after the
  // last page (or the job was canceled); kFailed, with a reason, when it
  // ends inside the header, the header is damaged or the input fails.
  Next ReadHeader(cups_page_header2_t* header, std::string* error);

  // Reads exactly bytes of pixels. False when the page's data ends or the
  // input fails first; ReadError() then says which.
  bool ReadPixels(uint8_t* data, size_t bytes);
  std::string ReadError() const;

 private:
  static ssize_t ReadThunk(void* self, unsigned char* data, size_t bytes);
  ssize_t Read(unsigned char* data, size_t bytes);
  bool Refill();

  int fd_;
  const volatile sig_atomic_t* canceled_;
  cups_raster_t* raster_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool compressed_ = false;
  bool endOfFile_ = false;
  int errorNumber_ = 0;
  uint64_t delivered_ = 0;
};

}  // namespace pagecolor_cups

#endif

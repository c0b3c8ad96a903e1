// Raster reading declared in raster_input.h.
#include "raster_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace pagecolor_cups {

namespace {

// Feeds libcups from a file descriptor through one buffer. Open peeks at the sync word, sets the
// read mode and creates the libcups stream, so it must succeed before ReadHeader or ReadPixels.
// From then on libcups calls back into Read, which drains the buffer and has Refill load more once
// it is empty. The end-of-file flag, the saved errno and the count of delivered bytes let
// ReadHeader and ReadError name the cause of a failure.
constexpr size_t kBufferBytes = 64 * 1024;

// libcups reads a compressed stream through a buffer of its own that it
// fills with one read of at least 64 KB whenever it wants fewer than 16
// bytes; its other reads ask for exactly what they use, and no compressed
// token or header is that long. Given one byte per fill, it never keeps
// bytes it has not used.
constexpr size_t kLibraryFillBytes = 64 * 1024;

}  // namespace

RasterInput::RasterInput(int fd, const volatile sig_atomic_t* canceled)
    : fd_(fd), canceled_(canceled) {}

RasterInput::~RasterInput() {
  if (raster_ != nullptr) cupsRasterClose(raster_);
}

bool RasterInput::Refill() {
  start_ = end_ = 0;
  for (;;) {
    ssize_t got = read(fd_, buffer_.get(), kBufferBytes);
    if (got > 0) {
      end_ = static_cast<size_t>(got);
      return true;
    }
    if (got == 0) {
      endOfFile_ = true;
      return false;
    }
    if (errno == EINTR && !*canceled_) continue;
    // A canceled wait leaves errorNumber_ at 0, so Read returns 0 like a normal end rather than
    // -1.
    if (errno == EINTR) {
      endOfFile_ = true;
    } else {
      errorNumber_ = errno;
    }
    return false;
  }
}

ssize_t RasterInput::Read(unsigned char* data, size_t bytes) {
  if (bytes == 0) return 0;
  if (start_ == end_ && !Refill()) return errorNumber_ != 0 ? -1 : 0;
  size_t count = std::min(bytes, end_ - start_);
  // With 500 bytes buffered from a compressed stream, a request for 65536 gets 1 byte, while a
  // request for 300 gets all 300.
  if (compressed_ && bytes >= kLibraryFillBytes) count = 1;
  std::memcpy(data, buffer_.get() + start_, count);
  start_ += count;
  delivered_ += count;
  return static_cast<ssize_t>(count);
}

ssize_t RasterInput::ReadThunk(void* self, unsigned char* data, size_t bytes) {
  return static_cast<RasterInput*>(self)->Read(data, bytes);
}

bool RasterInput::Open(std::string* error) {
  buffer_.reset(new (std::nothrow) uint8_t[kBufferBytes]);
  if (!buffer_) {
    *error = "not enough memory to read the raster";
    return false;
  }
  // Peek at the sync word: it says whether the stream is compressed.
  while (end_ < 4) {
    // A pipe may deliver fewer than 4 bytes at once, so each read appends. start_ stays 0, so
    // libcups later receives the peeked bytes too.
    ssize_t got = read(fd_, buffer_.get() + end_, kBufferBytes - end_);
    if (got > 0) {
      end_ += static_cast<size_t>(got);
    } else if (got < 0 && errno == EINTR && !*canceled_) {
      continue;
    } else {
      if (got < 0 && errno != EINTR) {
        *error = std::string("cannot read the raster input: ") + std::strerror(errno);
      } else {
        *error = end_ == 0 ? "the raster input is empty" : "the input is not a CUPS raster stream";
      }
      return false;
    }
  }
  unsigned sync;
  std::memcpy(&sync, buffer_.get(), sizeof sync);
  // Must be settled before cupsRasterOpenIO, which already calls Read for the sync word.
  compressed_ = sync == CUPS_RASTER_SYNCv2 || sync == CUPS_RASTER_REVSYNCv2 ||
                sync == CUPS_RASTER_SYNCapple || sync == CUPS_RASTER_REVSYNCapple;
  raster_ = cupsRasterOpenIO(ReadThunk, this, CUPS_RASTER_READ);
  if (raster_ == nullptr) {
    *error = errorNumber_ != 0 ? std::string("cannot read the raster input: ") + std::strerror(errorNumber_)
                               : "the input is not a CUPS raster stream";
    return false;
  }
  return true;
}

RasterInput::Next RasterInput::ReadHeader(cups_page_header2_t* header, std::string* error) {
  if (*canceled_) return Next::kEnd;
  const uint64_t before = delivered_;
  if (cupsRasterReadHeader2(raster_, header)) return Next::kPage;
  // The signal may have arrived during the header read, and then a partial header is no error.
  if (*canceled_) return Next::kEnd;
  if (errorNumber_ != 0) {
    *error = std::string("cannot read the raster input: ") + std::strerror(errorNumber_);
    return Next::kFailed;
  }
  // No byte delivered since the call means the stream stopped exactly between pages; even one byte
  // of a header makes it a cut.
  if (delivered_ == before && endOfFile_) return Next::kEnd;
  if (endOfFile_) {
    *error = "the raster stream ends inside the page header";
    return Next::kFailed;
  }
  const char* message = cupsRasterErrorString();
  std::string reason = message != nullptr ? message : "";
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  *error = "damaged page header" + (reason.empty() ? std::string() : " (" + reason + ")");
  return Next::kFailed;
}

bool RasterInput::ReadPixels(uint8_t* data, size_t bytes) {
  return cupsRasterReadPixels(raster_, data, static_cast<unsigned>(bytes)) == bytes;
}

std::string RasterInput::ReadError() const {
  // A canceled read gets the second message, so PrintPage tests gCanceled before asking.
  if (errorNumber_ != 0) return std::string("cannot read the raster input: ") + std::strerror(errorNumber_);
  return "the raster stream ends inside the page";
}

}  // namespace pagecolor_cups

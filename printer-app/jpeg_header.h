// The frame header of a JPEG file, read by walking its markers without a
// decoder: enough to refuse an image too large to print before libjpeg
// allocates anything for it, and to know a grey image from a colour one.
#ifndef PAGECOLOR_APP_JPEG_HEADER_H
#define PAGECOLOR_APP_JPEG_HEADER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace pagecolor_app {

struct JpegFrame {
  uint32_t width = 0, height = 0;
  int components = 0;  // 1 grey, 3 YCbCr or RGB, 4 CMYK or YCCK
};

// Reads the first start-of-frame marker of data. False, with a reason, for
// bytes that are no JPEG or end before the frame header.
bool ParseJpegFrame(const uint8_t* data, size_t size, JpegFrame* frame, std::string* error);

// The same for the first 1 MiB of a file.
bool ReadJpegFrame(const std::string& path, JpegFrame* frame, std::string* error);

}  // namespace pagecolor_app

#endif

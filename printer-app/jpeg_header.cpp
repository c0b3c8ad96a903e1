// JPEG frame header reading declared in jpeg_header.h.
#include "jpeg_header.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pagecolor_app {

namespace {

// Markers before the frame (tables, Exif, ICC) rarely pass 64 KiB each;
// a frame later than this is taken for a broken file.
constexpr size_t kSearchBytes = size_t{1} << 20;

bool IsStartOfFrame(uint8_t marker) {
  // C0..CF, except DHT (C4), JPG (C8) and DAC (CC), which are tables.
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

bool ParseJpegFrame(const uint8_t* data, size_t size, JpegFrame* frame, std::string* error) {
  if (size < 3 || data[0] != 0xFF || data[1] != 0xD8) {
    *error = "not a JPEG file";
    return false;
  }
  size_t at = 2;
  while (true) {
    // Fill bytes (any number of 0xFF) may precede a marker.
    while (at < size && data[at] == 0xFF && at + 1 < size && data[at + 1] == 0xFF) ++at;
    if (at + 4 > size) break;
    if (data[at] != 0xFF) {
      *error = "bad JPEG: no marker where one should be";
      return false;
    }
    uint8_t marker = data[at + 1];
    if (marker == 0xD9 || marker == 0xDA) break;  // end of image or scan before any frame
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
      at += 2;
      continue;
    }
    size_t length = size_t{data[at + 2]} << 8 | data[at + 3];
    if (length < 2) {
      *error = "bad JPEG: marker segment of length " + std::to_string(length);
      return false;
    }
    if (IsStartOfFrame(marker)) {
      if (length < 8 || at + 2 + 8 > size) break;
      const uint8_t* sof = data + at + 4;  // precision, height, width, components
      frame->height = uint32_t{sof[1]} << 8 | sof[2];
      frame->width = uint32_t{sof[3]} << 8 | sof[4];
      frame->components = sof[5];
      return true;
    }
    at += 2 + length;
  }
  *error = "bad JPEG: no frame header";
  return false;
}

bool ReadJpegFrame(const std::string& path, JpegFrame* frame, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = std::string("cannot open the JPEG file: ") + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> head(kSearchBytes);
  size_t got = std::fread(head.data(), 1, head.size(), file);
  std::fclose(file);
  return ParseJpegFrame(head.data(), got, frame, error);
}

}  // namespace pagecolor_app

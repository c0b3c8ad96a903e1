// The header of a PNG file, read by libpng's simplified reader without
// decoding the image: enough to refuse an image too large to print before
// anything is allocated for it, and to know a grey image from a colour one.
// The pixels are then read by pagecolor-print's PNG reader (alpha laid on
// white paper) and placed by the hosts' page renderer, as a JPEG is; PAPPL
// 1.3.1's own reader spins for ever on a truncated file and lays grey
// images with an alpha channel on black.
#ifndef PAGECOLOR_APP_PNG_HEADER_H
#define PAGECOLOR_APP_PNG_HEADER_H

#include <cstdint>
#include <string>

namespace pagecolor_app {

struct PngHeader {
  uint32_t width = 0, height = 0;
  bool color = false;  // false: grey, with or without alpha
};

// False, with libpng's reason, for a file that is no PNG or ends before
// its header.
bool ReadPngHeader(const std::string& path, PngHeader* header, std::string* error);

}  // namespace pagecolor_app

#endif

// PNG header reading declared in png_header.h.
#include "png_header.h"

#include <png.h>

#include <cstring>

namespace pagecolor_app {

bool ReadPngHeader(const std::string& path, PngHeader* header, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    *error = image.message;
    // When the begin call fails, libpng has already freed its read state, so nothing is released
    // here.
    return false;
  }
  header->width = image.width;
  header->height = image.height;
  header->color = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
  // No finish call follows, so the read state and open file must be released here.
  png_image_free(&image);
  return true;
}

}  // namespace pagecolor_app

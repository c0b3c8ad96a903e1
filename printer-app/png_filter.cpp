// PNG reading declared in png_filter.h: libpng's simplified reader, which
// reports errors instead of jumping, composites any alpha on white and
// turns 16-bit and palette images into 8-bit grey or RGB; PAPPL then places
// the image as it does its own.
#include "png_filter.h"

#include <png.h>

#include "ink_converter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace pagecolor_app {

namespace {

uint32_t BigEndian(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void Abort(pappl_job_t* job, pappl_jreason_t reason, const std::string& message) {
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
  // An aborted job waits for nothing any more.
  papplJobSetReasons(job, reason, PAPPL_JREASON_JOB_QUEUED);
  papplJobSetMessage(job, "%s", message.c_str());
}

// PAPPL 1.3.1 copies an image's pixels into the raster as they are, as
// many bytes as the raster has to a pixel: into a grey raster the red of
// each RGB pixel (red prints as white paper), into an RGB raster three
// neighbouring grey pixels (colour fringes at every edge). The image is
// made the raster's kind first; colour to grey by the hosts' one rule.
std::vector<unsigned char> PixelsFor(unsigned rasterColors, const std::vector<unsigned char>& pixels, int* depth) {
  size_t count = pixels.size() / static_cast<size_t>(*depth);
  if (*depth == 3 && rasterColors == 1) {
    std::vector<unsigned char> gray(count);
    pagecolor_host::InkConverter(1).Convert(pagecolor_host::InputFormat::kRgb, pixels.data(),
                                            static_cast<int64_t>(count), gray.data(), count);
    for (unsigned char& value : gray) value = static_cast<unsigned char>(255 - value);  // ink to light
    *depth = 1;
    return gray;
  }
  if (*depth == 1 && rasterColors == 3) {
    std::vector<unsigned char> rgb(count * 3);
    for (size_t i = 0; i < count; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = pixels[i];
    *depth = 3;
    return rgb;
  }
  return pixels;
}

}  // namespace

int PngPixelsPerInch(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  unsigned char signature[8];
  int ppi = 0;
  if (std::fread(signature, 1, 8, file) == 8 && png_sig_cmp(signature, 0, 8) == 0) {
    // pHYs must come before the image data.
    unsigned char head[8];
    while (std::fread(head, 1, 8, file) == 8) {
      uint32_t length = BigEndian(head);
      if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) break;
      if (std::memcmp(head + 4, "pHYs", 4) == 0 && length == 9) {
        unsigned char body[9];
        if (std::fread(body, 1, 9, file) != 9) break;
        uint32_t x = BigEndian(body), y = BigEndian(body + 4);
        if (body[8] == 1 && x == y) ppi = static_cast<int>(x * 0.0254 + 0.5);
        break;
      }
      if (std::fseek(file, static_cast<long>(length) + 4, SEEK_CUR) != 0) break;
    }
  }
  std::fclose(file);
  return ppi;
}

bool PrintPngCallback(pappl_job_t* job, pappl_device_t* device, void* context) {
  const char* filename = papplJobGetFilename(job);
  if (filename == nullptr || papplJobIsCanceled(job)) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, filename)) {
    Abort(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, std::string("cannot read the PNG image: ") + image.message);
    return false;
  }
  bool color = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
  image.format = color ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  int depth = color ? 3 : 1;
  pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 1, color);
  if (options == nullptr) {
    png_image_free(&image);
    Abort(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "not enough memory for the job options");
    return false;
  }
  // A grey image for an RGB raster is held as RGB too.
  size_t rasterDepth = options->header.cupsNumColors == 1 ? 1 : 3;
  int maxWidth = 0, maxHeight = 0;
  size_t maxSize = papplSystemGetMaxImageSize(papplPrinterGetSystem(papplJobGetPrinter(job)), &maxWidth, &maxHeight);
  if (image.width < 1 || image.height < 1 || image.width > static_cast<png_uint_32>(maxWidth) ||
      image.height > static_cast<png_uint_32>(maxHeight) ||
      static_cast<size_t>(image.width) * image.height * std::max<size_t>(depth, rasterDepth) > maxSize) {
    png_image_free(&image);
    papplJobDeletePrintOptions(options);
    Abort(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
          "the PNG image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
              " pixels is too large to print");
    return false;
  }
  std::vector<unsigned char> pixels;
  try {
    pixels.resize(PNG_IMAGE_SIZE(image));
  } catch (const std::bad_alloc&) {
    png_image_free(&image);
    papplJobDeletePrintOptions(options);
    Abort(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "not enough memory for the PNG image");
    return false;
  }
  // Transparent parts are bare paper.
  png_color white = {255, 255, 255};
  if (!png_image_finish_read(&image, &white, pixels.data(), 0, nullptr)) {
    papplJobDeletePrintOptions(options);
    Abort(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, std::string("cannot read the PNG image: ") + image.message);
    return false;
  }
  try {
    pixels = PixelsFor(options->header.cupsNumColors, pixels, &depth);
  } catch (const std::bad_alloc&) {
    papplJobDeletePrintOptions(options);
    Abort(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "not enough memory for the PNG image");
    return false;
  }
  bool ok = papplJobFilterImage(job, device, options, pixels.data(), static_cast<int>(image.width),
                                static_cast<int>(image.height), depth, PngPixelsPerInch(filename), false);
  papplJobDeletePrintOptions(options);
  return ok;
}

}  // namespace pagecolor_app

// PNG reading through libpng, row by row for ordinary images and through a
// whole-image buffer only for interlaced ones. libpng reports errors by
// longjmp, so every libpng call sits in a small function that holds no C++
// object across it; the error is thrown after the jump has landed.
#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "image_input.h"

namespace pagecolor_print {

namespace {

// Largest interlaced image held in memory.
constexpr int64_t kMaxInterlacedBytes = int64_t{1} << 30;
constexpr int64_t kDeflateMaxRatio = 1032;

// Owns the libpng handles and the open file. As a member of PngReader it is destroyed even when
// that constructor throws halfway, and it cannot be copied because two copies would free the same
// handles.
struct PngState {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = "";
  bool truncated = false;

  PngState() = default;
  PngState(const PngState&) = delete;
  PngState& operator=(const PngState&) = delete;
  ~PngState() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (file != nullptr) std::fclose(file);
  }
};

// libpng expects the full length or no return at all, so a short read leaves through png_error,
// which jumps. truncated is set before that because Fail chooses its wording by it; errno is used
// only when the stream reports a real read error.
void ReadData(png_structp png, png_bytep data, size_t length) {
  PngState* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, state->file) != length) {
    state->truncated = !std::ferror(state->file);
    png_error(png, state->truncated ? "unexpected end of file" : std::strerror(errno));
  }
}

// Keeps the text before jumping, since Fail builds the exception from it after the wrapper has
// returned false. Text beyond 255 characters is cut.
void OnError(png_structp png, png_const_charp message) {
  PngState* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

bool ReadHeader(PngState* s, int* channels, png_uint_32* width, png_uint_32* height,
                bool* interlaced, size_t* storedRowBytes) {
  // A jump may only land in a function that is still running, so each wrapper arms its own target
  // before its first libpng call that can fail.
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_read_fn(s->png, s, ReadData);
  png_set_user_limits(s->png, kMaxImageSide, kMaxImageSide);
  // The row size is taken after this call but before the transformations, so it is the packed size
  // in the file: 800 pixels of 1-bit grey give 100 bytes, though they are delivered as 800.
  png_read_info(s->png, s->info);
  *storedRowBytes = png_get_rowbytes(s->png, s->info);
  png_set_expand(s->png);  // palette, low bit depths and tRNS to 8-bit samples with alpha
  png_set_strip_16(s->png);
  *interlaced = png_get_interlace_type(s->png, s->info) != PNG_INTERLACE_NONE;
  if (*interlaced) png_set_interlace_handling(s->png);
  // The transformations must be requested before this call, which recomputes the row format. From
  // here each sample has 8 bits, so the channel count, 1 to 4, is also the bytes per pixel.
  png_read_update_info(s->png, s->info);
  *channels = png_get_channels(s->png, s->info);
  *width = png_get_image_width(s->png, s->info);
  *height = png_get_image_height(s->png, s->info);
  return true;
}

bool ReadOneRow(PngState* s, png_bytep row) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_read_row(s->png, row, nullptr);
  return true;
}

bool ReadImage(PngState* s, png_bytepp rows) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_read_image(s->png, rows);
  return true;
}

bool ReadEnd(PngState* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_read_end(s->png, nullptr);
  return true;
}

class PngReader final : public PageSource {
 public:
  explicit PngReader(const std::string& path) {
    state_.file = std::fopen(path.c_str(), "rb");
    if (state_.file == nullptr) throw InputError(std::strerror(errno));
    state_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state_, OnError, OnWarning);
    if (state_.png != nullptr) state_.info = png_create_info_struct(state_.png);
    if (state_.info == nullptr) throw InputError("out of memory for libpng");
  }

  // A PNG is a single page: the first call reads the header, and the whole image if it is
  // interlaced; the second, allowed once every row is taken, returns false.
  bool NextPage(PageInfo* info) override {
    if (started_) {
      if (rowsRead_ < height_) throw InputError("PNG read only in part");
      // Reads on to the closing chunk, so that damage after the last row is still reported.
      if (!ReadEnd(&state_)) Fail();
      return false;
    }
    started_ = true;
    png_uint_32 width, height;
    bool interlaced;
    size_t storedRowBytes = 0;
    if (!ReadHeader(&state_, &channels_, &width, &height, &interlaced, &storedRowBytes)) Fail();
    width_ = width;
    height_ = height;
    rowBuffer_.resize(static_cast<size_t>(width_) * channels_);
    if (interlaced) {
      int64_t bytes = width_ * height_ * channels_;
      if (bytes > kMaxInterlacedBytes)
        throw InputError("interlaced PNG of " + std::to_string(width_) + "x" +
                         std::to_string(height_) + " is too large to hold");
      // Deflate packs at most 1032 bytes into one: a file too short to
      // hold the image is refused before the image is allocated.
      struct stat file;
      // Each stored row has one filter byte in front, hence the + 1. A 10000x10000 image of 8-bit
      // RGB needs 300,010,000 bytes, so a file under 290,708 bytes is refused. Only regular files
      // are tested, as a pipe has no useful size.
      int64_t stored = static_cast<int64_t>(height_) * (static_cast<int64_t>(storedRowBytes) + 1);
      if (fstat(fileno(state_.file), &file) == 0 && S_ISREG(file.st_mode) &&
          stored > static_cast<int64_t>(file.st_size) * kDeflateMaxRatio)
        throw InputError("truncated PNG: " + std::to_string(file.st_size) +
                         " bytes cannot hold an interlaced " + std::to_string(width_) + "x" +
                         std::to_string(height_) + " image");
      image_.resize(static_cast<size_t>(bytes));
      std::vector<png_bytep> rows(static_cast<size_t>(height_));
      for (int64_t y = 0; y < height_; ++y) rows[y] = &image_[static_cast<size_t>(y * width_ * channels_)];
      if (!ReadImage(&state_, rows.data())) Fail();
    }
    info->width = width_;
    info->height = height_;
    // Two channels are grey with alpha and four are RGB with alpha. ReadRow blends alpha away, so
    // the caller gets one or three bytes per pixel.
    info->format = channels_ <= 2 ? PixelFormat::kGray : PixelFormat::kRgb;
    info->xDpi = info->yDpi = 0;
    png_uint_32 xPerMetre = 0, yPerMetre = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    // Without a pHYs chunk in metres the resolution stays 0. Otherwise it is converted to dots per
    // inch: 11811 per metre gives about 300.
    if (png_get_pHYs(state_.png, state_.info, &xPerMetre, &yPerMetre, &unit) != 0 &&
        unit == PNG_RESOLUTION_METER) {
      info->xDpi = xPerMetre * 0.0254;
      info->yDpi = yPerMetre * 0.0254;
    }
    return true;
  }

  void ReadRow(uint8_t* row) override {
    if (rowsRead_ >= height_) throw InputError("read past the end of the PNG image");
    const uint8_t* in;
    // Only an interlaced image fills image_, so its being empty means that rows are still to be
    // decoded one at a time.
    if (!image_.empty()) {
      in = &image_[static_cast<size_t>(rowsRead_ * width_ * channels_)];
    } else {
      if (!ReadOneRow(&state_, rowBuffer_.data())) Fail();
      in = rowBuffer_.data();
    }
    ++rowsRead_;
    bool alpha = channels_ == 2 || channels_ == 4;
    int colours = alpha ? channels_ - 1 : channels_;
    for (int64_t x = 0; x < width_; ++x) {
      const uint8_t* px = in + x * channels_;
      // Adding 127 rounds the division to nearest. A sample of 100 with alpha 128 gives (12800 +
      // 32385 + 127) / 255 = 177; with alpha 255 the sample comes out unchanged.
      unsigned a = alpha ? px[colours] : 255;
      for (int c = 0; c < colours; ++c)  // over white paper
        row[x * colours + c] = static_cast<uint8_t>((px[c] * a + 255 * (255 - a) + 127) / 255);
    }
  }

 private:
  [[noreturn]] void Fail() {
    throw InputError(std::string(state_.truncated ? "truncated PNG" : "bad PNG") + " (libpng: " +
                     state_.message + ")");
  }

  PngState state_;
  bool started_ = false;
  int channels_ = 0;
  int64_t width_ = 0, height_ = 0, rowsRead_ = 0;
  std::vector<uint8_t> rowBuffer_;
  std::vector<uint8_t> image_;
};

}  // namespace

std::unique_ptr<PageSource> OpenPng(const std::string& path) {
  return std::make_unique<PngReader>(path);
}

}  // namespace pagecolor_print

// JPEG reading through libjpeg(-turbo): baseline and progressive, gray, RGB
// (YCbCr) and CMYK (YCCK too; Adobe's inverted samples turned back into
// ink). The JFIF density is the image's resolution. An Exif orientation is
// honoured: 1 and 2 (a mirrored row) stream row by row, the others turn or
// flip a held image. libjpeg reports errors by longjmp, so every libjpeg
// call sits in a small function that holds no C++ object across it; the
// error is thrown after the jump has landed.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "image_input.h"

namespace pagecolor_print {

namespace {

// Largest image held for turning, and most memory libjpeg may take for a
// progressive image's coefficients; like the PNG and TIFF readers' holds.
constexpr int64_t kMaxHeldBytes = int64_t{1} << 30;
constexpr long kMaxDecoderMemory = 1L << 30;

struct JpegError {
  jpeg_error_mgr base;  // must stay first
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
  bool damaged = false;  // a scan ended early; libjpeg filled in grey
};

// libjpeg's stdio source, but one that knows when the file has ended: the
// decoder then gets an end-of-image marker, and the reader refuses the
// image rather than print libjpeg's grey fill-in. At the end it skips at
// once where libjpeg's own would read again for every two bytes skipped.
struct FileSource {
  jpeg_source_mgr base;  // must stay first
  std::FILE* file = nullptr;
  bool ended = false;      // more data was wanted than the file holds
  int readErrno = 0;       // a read failed, not merely ended
  JOCTET buffer[4096];
};

FileSource* SourceOf(j_decompress_ptr cinfo) { return reinterpret_cast<FileSource*>(cinfo->src); }

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
  FileSource* src = SourceOf(cinfo);
  size_t got = src->ended ? 0 : std::fread(src->buffer, 1, sizeof src->buffer, src->file);
  if (got == 0) {
    if (!src->ended && std::ferror(src->file)) src->readErrno = errno ? errno : EIO;
    src->ended = true;
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    got = 2;
  }
  src->base.next_input_byte = src->buffer;
  src->base.bytes_in_buffer = got;
  return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
  FileSource* src = SourceOf(cinfo);
  if (count <= 0) return;
  while (size_t(count) > src->base.bytes_in_buffer) {
    count -= long(src->base.bytes_in_buffer);
    src->base.bytes_in_buffer = 0;
    if (src->ended) return;  // nothing left to skip over
    FillInput(cinfo);
  }
  src->base.next_input_byte += count;
  src->base.bytes_in_buffer -= size_t(count);
}

void OnError(j_common_ptr cinfo) {
  JpegError* error = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

// Warnings pass (real photos carry stray bytes between segments), but a
// scan that ends before its image does would print libjpeg's grey fill-in.
// The end of the file itself is caught by the source.
void OnMessage(j_common_ptr cinfo, int level) {
  JpegError* error = reinterpret_cast<JpegError*>(cinfo->err);
  if (level == -1 && cinfo->err->msg_code == JWRN_HIT_MARKER && !error->damaged) {
    error->damaged = true;
    (*cinfo->err->format_message)(cinfo, error->message);
  }
}

struct JpegState {
  std::FILE* file = nullptr;
  jpeg_decompress_struct cinfo{};
  JpegError error;
  FileSource source;
  bool created = false;

  JpegState() = default;
  JpegState(const JpegState&) = delete;
  JpegState& operator=(const JpegState&) = delete;
  ~JpegState() {
    if (created) jpeg_destroy_decompress(&cinfo);
    if (file != nullptr) std::fclose(file);
  }
};

bool Create(JpegState* s) {
  s->cinfo.err = jpeg_std_error(&s->error.base);
  s->error.base.error_exit = OnError;
  s->error.base.emit_message = OnMessage;
  if (setjmp(s->error.jump)) return false;
  jpeg_create_decompress(&s->cinfo);
  s->created = true;
  s->cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  s->source.file = s->file;
  s->source.base.next_input_byte = nullptr;
  s->source.base.bytes_in_buffer = 0;  // the first read fills the buffer
  s->source.base.init_source = InitSource;
  s->source.base.fill_input_buffer = FillInput;
  s->source.base.skip_input_data = SkipInput;
  s->source.base.resync_to_restart = jpeg_resync_to_restart;
  s->source.base.term_source = TermSource;
  s->cinfo.src = &s->source.base;
  jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xFFFF);
  return true;
}

bool ReadHeader(JpegState* s) {
  if (setjmp(s->error.jump)) return false;
  jpeg_read_header(&s->cinfo, TRUE);
  return true;
}

bool Start(JpegState* s) {
  if (setjmp(s->error.jump)) return false;
  jpeg_start_decompress(&s->cinfo);
  return true;
}

bool ReadOneRow(JpegState* s, JSAMPROW row) {
  if (setjmp(s->error.jump)) return false;
  return jpeg_read_scanlines(&s->cinfo, &row, 1) == 1;
}

bool Finish(JpegState* s) {
  if (setjmp(s->error.jump)) return false;
  jpeg_finish_decompress(&s->cinfo);
  return true;
}

uint32_t Exif16(const uint8_t* p, bool big) { return big ? p[0] << 8 | p[1] : p[1] << 8 | p[0]; }
uint32_t Exif32(const uint8_t* p, bool big) {
  return big ? Exif16(p, true) << 16 | Exif16(p + 2, true) : Exif16(p + 2, false) << 16 | Exif16(p, false);
}

// The Orientation tag (0x0112) of IFD0 in an APP1 Exif segment; 1 when
// there is none or it makes no sense.
int ExifOrientation(const uint8_t* data, size_t size) {
  if (size < 6 || std::memcmp(data, "Exif\0\0", 6) != 0) return 1;
  const uint8_t* tiff = data + 6;
  const size_t length = size - 6;
  if (length < 8) return 1;
  bool big;
  if (std::memcmp(tiff, "II*\0", 4) == 0) big = false;
  else if (std::memcmp(tiff, "MM\0*", 4) == 0) big = true;
  else return 1;
  const uint32_t ifd = Exif32(tiff + 4, big);
  if (ifd > length - 2) return 1;
  const uint32_t entries = Exif16(tiff + ifd, big);
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t at = size_t(ifd) + 2 + size_t(i) * 12;
    if (at + 12 > length) return 1;
    const uint8_t* entry = tiff + at;
    if (Exif16(entry, big) != 0x0112) continue;
    if (Exif16(entry + 2, big) != 3 || Exif32(entry + 4, big) != 1) return 1;  // one SHORT
    const uint32_t value = Exif16(entry + 8, big);
    return value >= 1 && value <= 8 ? int(value) : 1;
  }
  return 1;
}

class JpegReader final : public PageSource {
 public:
  explicit JpegReader(const std::string& path) {
    state_.file = std::fopen(path.c_str(), "rb");
    if (state_.file == nullptr) throw InputError(std::strerror(errno));
    if (!Create(&state_)) Fail();
  }

  bool NextPage(PageInfo* info) override {
    if (started_) {
      if (rowsRead_ < height_) throw InputError("JPEG read only in part");
      return false;
    }
    started_ = true;
    if (!ReadHeader(&state_)) Fail();
    jpeg_decompress_struct& c = state_.cinfo;
    for (jpeg_saved_marker_ptr m = c.marker_list; m != nullptr; m = m->next) {
      if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
        orientation_ = ExifOrientation(m->data, m->data_length);
        break;  // the first Exif segment counts; XMP shares the marker
      }
    }
    switch (c.jpeg_color_space) {
      case JCS_GRAYSCALE: c.out_color_space = JCS_GRAYSCALE; format_ = PixelFormat::kGray; break;
      case JCS_CMYK:
      case JCS_YCCK: c.out_color_space = JCS_CMYK; format_ = PixelFormat::kCmyk; break;
      default: c.out_color_space = JCS_RGB; format_ = PixelFormat::kRgb; break;
    }
    // Adobe's CMYK (and so all YCCK) stores 255 for no ink.
    invert_ = format_ == PixelFormat::kCmyk && c.saw_Adobe_marker;
    const int64_t width = c.image_width, height = c.image_height;
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide)
      throw InputError("bad JPEG header: image size " + std::to_string(width) + "x" +
                       std::to_string(height) + " out of range");
    if (!Start(&state_)) Fail();
    CheckSource();
    if (c.output_components != Channels(format_))
      throw InputError("JPEG of " + std::to_string(c.output_components) + " colour components");
    sourceWidth_ = c.output_width;
    sourceHeight_ = c.output_height;
    const bool turned = orientation_ >= 5;
    width_ = turned ? sourceHeight_ : sourceWidth_;
    height_ = turned ? sourceWidth_ : sourceHeight_;
    const size_t channels = size_t(Channels(format_));
    rowBuffer_.resize(size_t(sourceWidth_) * channels);
    if (orientation_ >= 3) HoldImage();
    info->width = width_;
    info->height = height_;
    info->format = format_;
    // JFIF's density, in dots per inch or per centimetre (0 is an aspect
    // ratio only); a turned image turns its resolutions too.
    info->xDpi = info->yDpi = 0;
    if (c.saw_JFIF_marker && (c.density_unit == 1 || c.density_unit == 2)) {
      const double perInch = c.density_unit == 1 ? 1.0 : 2.54;
      info->xDpi = (turned ? c.Y_density : c.X_density) * perInch;
      info->yDpi = (turned ? c.X_density : c.Y_density) * perInch;
    }
    return true;
  }

  void ReadRow(uint8_t* row) override {
    if (rowsRead_ >= height_) throw InputError("read past the end of the JPEG image");
    const size_t channels = size_t(Channels(format_));
    if (!image_.empty()) {
      TakeHeldRow(rowsRead_, row);
    } else {
      ReadSourceRow(rowBuffer_.data());
      if (orientation_ == 2) {
        for (int64_t x = 0; x < width_; ++x)
          std::memcpy(row + size_t(x) * channels, &rowBuffer_[size_t(width_ - 1 - x) * channels], channels);
      } else {
        std::memcpy(row, rowBuffer_.data(), rowBuffer_.size());
      }
      if (rowsRead_ + 1 == height_ && !Finish(&state_)) Fail();
    }
    ++rowsRead_;
  }

 private:
  [[noreturn]] void Fail() {
    CheckSource();
    throw InputError(std::string("bad JPEG (libjpeg: ") + state_.error.message + ")");
  }
  void CheckSource() const {
    if (state_.source.readErrno != 0)
      throw InputError(std::string("read error: ") + std::strerror(state_.source.readErrno));
    if (state_.source.ended) throw InputError("truncated JPEG (the file ends inside the image)");
    if (state_.error.damaged) throw InputError(std::string("bad JPEG (libjpeg: ") + state_.error.message + ")");
  }

  void ReadSourceRow(uint8_t* row) {
    if (!ReadOneRow(&state_, row)) {
      if (state_.error.message[0] == '\0') throw InputError("JPEG ends before its last row");
      Fail();
    }
    CheckSource();
    if (invert_)
      for (size_t i = 0; i < rowBuffer_.size(); ++i) row[i] = uint8_t(255 - row[i]);
  }

  void HoldImage() {
    const size_t rowBytes = rowBuffer_.size();
    if (int64_t(rowBytes) * sourceHeight_ > kMaxHeldBytes)
      throw InputError("JPEG of " + std::to_string(sourceWidth_) + "x" + std::to_string(sourceHeight_) +
                       " is too large to turn as its Exif orientation asks");
    image_.resize(rowBytes * size_t(sourceHeight_));
    for (int64_t y = 0; y < sourceHeight_; ++y) ReadSourceRow(&image_[size_t(y) * rowBytes]);
    if (!Finish(&state_)) Fail();
  }

  // Row y of the page as it should stand, from the held image as stored.
  void TakeHeldRow(int64_t y, uint8_t* row) const {
    const size_t channels = size_t(Channels(format_));
    const size_t rowBytes = rowBuffer_.size();
    for (int64_t x = 0; x < width_; ++x) {
      // Where page pixel (x, y) is in the stored image.
      int64_t sx, sy;
      switch (orientation_) {
        case 3: sx = sourceWidth_ - 1 - x; sy = sourceHeight_ - 1 - y; break;
        case 4: sx = x; sy = sourceHeight_ - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = sourceHeight_ - 1 - x; break;
        case 7: sx = sourceWidth_ - 1 - y; sy = sourceHeight_ - 1 - x; break;
        default: sx = sourceWidth_ - 1 - y; sy = x; break;  // 8
      }
      std::memcpy(row + size_t(x) * channels, &image_[size_t(sy) * rowBytes + size_t(sx) * channels], channels);
    }
  }

  JpegState state_;
  bool started_ = false;
  int orientation_ = 1;
  bool invert_ = false;
  PixelFormat format_ = PixelFormat::kGray;
  int64_t sourceWidth_ = 0, sourceHeight_ = 0;
  int64_t width_ = 0, height_ = 0, rowsRead_ = 0;
  std::vector<uint8_t> rowBuffer_;
  std::vector<uint8_t> image_;
};

}  // namespace

std::unique_ptr<PageSource> OpenJpeg(const std::string& path) {
  return std::make_unique<JpegReader>(path);
}

}  // namespace pagecolor_print

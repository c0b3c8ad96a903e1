// TIFF reading through libtiff, one page per image directory. Strip images
// in the common layouts (bilevel, gray, palette, RGB and CMYK separated, 8 or
// 16 bits, contiguous samples, optional alpha) are read row by row; every
// other layout libtiff can convert (tiles, YCbCr, separate planes) goes
// through its RGBA reader, which needs the whole image in memory.
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "image_input.h"

namespace pagecolor_print {

namespace {

// Turns each full-size directory of a TIFF into rows of 8-bit gray, RGB or CMYK. NextPage moves to
// a directory and SetUpPage picks how it is read; ReadRow must then be called once for each row
// before NextPage is called again. Direct layouts hold one packed scanline in scan_ and go through
// ConvertRow and Sample, while the fallback decodes the page into rgba_ in advance. The checks
// here report by throwing InputError, and libtiff's own message reaches Fail through one string
// shared by the process.
constexpr int64_t kMaxRgbaBytes = int64_t{1} << 30;

// libtiff reports through one process-wide handler; the last message is kept.
std::string& LastTiffError() {
  // Shared by every reader, so the text explains a failed call only when it was cleared just
  // before that call.
  static std::string message;
  return message;
}

void OnTiffError(const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  LastTiffError() = text;
}

enum class Layout { kGray, kPalette, kRgb, kCmyk, kRgba };

class TiffReader final : public PageSource {
 public:
  explicit TiffReader(const std::string& path) {
    // The handlers go in before TIFFOpen so that a failed open already leaves its text; the null
    // warning handler keeps warnings off standard error.
    TIFFSetErrorHandler(OnTiffError);
    TIFFSetWarningHandler(nullptr);
    LastTiffError().clear();
    errno = 0;
    tif_ = TIFFOpen(path.c_str(), "r");
    if (tif_ == nullptr) Fail("cannot open TIFF");
    struct stat info;
    // A failed stat counts as an empty file, which makes CheckDataCanHoldImage find no data
    // present.
    fileBytes_ = stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
  }
  ~TiffReader() override {
    if (tif_ != nullptr) TIFFClose(tif_);
  }

  bool NextPage(PageInfo* info) override {
    for (;;) {
      // TIFFOpen has already read the first directory, so the first pass looks at that one and
      // later passes advance.
      if (pages_ > 0 || skipped_) {
        if (pages_ > 0 && row_ < height_) throw InputError("TIFF page read only in part");
        LastTiffError().clear();
        if (!TIFFReadDirectory(tif_)) {
          // TIFFReadDirectory returns 0 at the end of the file and on damage alike; a message left
          // since the clear tells them apart.
          if (!LastTiffError().empty()) Fail("bad TIFF directory");
          if (pages_ == 0)
            throw InputError("TIFF holds only reduced-resolution images (thumbnails), no full-size page");
          return false;
        }
      }
      uint32_t subfile = 0;
      if (TIFFGetField(tif_, TIFFTAG_SUBFILETYPE, &subfile) && (subfile & FILETYPE_REDUCEDIMAGE)) {
        // Needed while pages_ is still 0: without it the loop would look at the same thumbnail
        // forever.
        skipped_ = true;  // a thumbnail, not a page
        continue;
      }
      break;
    }
    ++pages_;
    row_ = 0;
    SetUpPage();
    info->width = width_;
    info->height = height_;
    info->xDpi = info->yDpi = 0;
    float xRes = 0, yRes = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit != RESUNIT_NONE && TIFFGetField(tif_, TIFFTAG_XRESOLUTION, &xRes) &&
        TIFFGetField(tif_, TIFFTAG_YRESOLUTION, &yRes)) {
      // Pixels per centimetre become pixels per inch: 100 x 2.54 = 254.
      double perInch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
      info->xDpi = xRes * perInch;
      info->yDpi = yRes * perInch;
    }
    // The format sets the caller's row size: one, three or four bytes a pixel. Palette and RGBA
    // pages come out as RGB.
    info->format = layout_ == Layout::kGray   ? PixelFormat::kGray
                   : layout_ == Layout::kCmyk ? PixelFormat::kCmyk
                                              : PixelFormat::kRgb;
    return true;
  }

  void ReadRow(uint8_t* row) override {
    if (row_ >= height_) throw InputError("read past the end of a TIFF image");
    if (layout_ == Layout::kRgba) {
      const uint32_t* in = &rgba_[static_cast<size_t>(row_ * width_)];
      for (int64_t x = 0; x < width_; ++x) {
        uint32_t p = in[x];
        // Adding 255 - a puts the pixel on white: half-transparent red (128, 0, 0) with a = 128
        // becomes (255, 127, 127).
        unsigned a = TIFFGetA(p);  // libtiff hands out premultiplied alpha
        row[3 * x] = static_cast<uint8_t>(std::min(255u, TIFFGetR(p) + 255 - a));
        row[3 * x + 1] = static_cast<uint8_t>(std::min(255u, TIFFGetG(p) + 255 - a));
        row[3 * x + 2] = static_cast<uint8_t>(std::min(255u, TIFFGetB(p) + 255 - a));
      }
      ++row_;
      return;
    }
    LastTiffError().clear();
    if (TIFFReadScanline(tif_, scan_.data(), static_cast<uint32_t>(row_), 0) < 0)
      Fail("truncated or damaged TIFF");
    ConvertRow(row);
    ++row_;
  }

 private:
  [[noreturn]] void Fail(const char* what) {
    std::string detail = LastTiffError();
    if (detail.empty() && errno != 0) detail = std::strerror(errno);
    throw InputError(std::string(what) + (detail.empty() ? "" : " (libtiff: " + detail + ")"));
  }

  unsigned Sample(int64_t x, int c) const {
    int64_t index = x * spp_ + c;
    if (bps_ == 8) return scan_[static_cast<size_t>(index)];
    if (bps_ == 16) {
      uint16_t v;
      // libtiff has put the sample in host byte order; memcpy avoids a misaligned read, and the
      // high byte is kept, so 0xABCD gives 0xAB.
      std::memcpy(&v, &scan_[static_cast<size_t>(index * 2)], 2);
      return v >> 8;
    }
    // Samples are packed from the high bits down: with 2 bits and index 5, bit is 10, so byte 1 is
    // shifted by 8 - 2 - 2 = 4 and masked with 3.
    int64_t bit = index * bps_;
    unsigned byte = scan_[static_cast<size_t>(bit / 8)];
    return (byte >> (8 - bps_ - bit % 8)) & ((1u << bps_) - 1);
  }

  void ConvertRow(uint8_t* row) const {
    // Sample has already cut 16 bits to 8, so both depths count as 255 levels; a 4-bit 7 becomes 7
    // * 255 / 15 = 119.
    unsigned levels = bps_ >= 8 ? 255 : (1u << bps_) - 1;
    for (int64_t x = 0; x < width_; ++x) {
      unsigned a = alpha_ != 0 ? Sample(x, colours_) : 255;
      if (layout_ == Layout::kPalette) {
        unsigned i = Sample(x, 0);
        unsigned rgb[3] = {red_[i] / 256u, green_[i] / 256u, blue_[i] / 256u};
        for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<uint8_t>(rgb[c]);
        continue;
      }
      for (int c = 0; c < colours_; ++c) {
        unsigned v = Sample(x, c);
        if (levels != 255) v = v * 255 / levels;
        // Inverted before blending, so that 255 is white when alpha fades the sample toward it.
        if (layout_ == Layout::kGray && minIsWhite_) v = 255 - v;
        if (layout_ == Layout::kCmyk) {
          // For ink, 0 is bare paper, so transparency scales the ink down: 200 at a = 128 gives
          // 100. Premultiplied ink is scaled already.
          if (alpha_ == EXTRASAMPLE_UNASSALPHA) v = v * a / 255;
        } else if (alpha_ == EXTRASAMPLE_UNASSALPHA) {
          // Blends with white: black at a = 128 gives 255 * 127 / 255 = 127.
          v = (v * a + 255 * (255 - a)) / 255;
        } else if (alpha_ == EXTRASAMPLE_ASSOCALPHA) {
          v = std::min(255u, v + 255 - a);
        }
        row[x * colours_ + c] = static_cast<uint8_t>(v);
      }
    }
  }

  void SetUpPage() {
    uint32_t width = 0, height = 0;
    TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height);
    width_ = width;
    height_ = height;
    if (width_ < 1 || height_ < 1 || width_ > kMaxImageSide || height_ > kMaxImageSide)
      throw InputError("TIFF image size " + std::to_string(width_) + "x" + std::to_string(height_) +
                       " out of range");
    uint16_t bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG, photometric = 0, format = 1;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric))
      photometric = bps == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    bps_ = bps;
    spp_ = spp;
    colours_ = spp - extraCount;
    alpha_ = extraCount > 0 && extraTypes != nullptr ? extraTypes[0] : 0;
    minIsWhite_ = photometric == PHOTOMETRIC_MINISWHITE;

    bool strips = !TIFFIsTiled(tif_) && (planar == PLANARCONFIG_CONTIG || spp == 1) &&
                  format == SAMPLEFORMAT_UINT;
    bool wide = bps == 8 || bps == 16;
    bool gray = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                colours_ == 1 && (wide || ((bps == 1 || bps == 2 || bps == 4) && spp == 1));
    // The colour map is fetched last, when the rest fits; a palette image without one is left to
    // the RGBA reader.
    bool palette = photometric == PHOTOMETRIC_PALETTE && spp == 1 &&
                   (bps == 1 || bps == 2 || bps == 4 || bps == 8) &&
                   TIFFGetField(tif_, TIFFTAG_COLORMAP, &red_, &green_, &blue_);
    bool rgb = photometric == PHOTOMETRIC_RGB && colours_ == 3 && wide;
    uint16_t inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_INKSET, &inkSet);
    bool cmyk = photometric == PHOTOMETRIC_SEPARATED && colours_ == 4 && inkSet == INKSET_CMYK && wide;
    if (strips && (gray || palette || rgb || cmyk)) {
      layout_ = gray ? Layout::kGray : palette ? Layout::kPalette : rgb ? Layout::kRgb : Layout::kCmyk;
      scan_.assign(static_cast<size_t>(TIFFScanlineSize64(tif_)) + 8, 0);
      // Sample indexes scan_ without a check of its own, so a row must hold all its samples: 10
      // one-bit pixels need (10 + 7) / 8 = 2 bytes.
      if (static_cast<int64_t>(TIFFScanlineSize64(tif_)) < (width_ * spp_ * bps_ + 7) / 8)
        Fail("bad TIFF scanline size");
      return;
    }
    char why[1024] = "";
    if (!TIFFRGBAImageOK(tif_, why))
      throw InputError(std::string("unsupported TIFF (") + why + ")");
    if (width_ * height_ * 4 > kMaxRgbaBytes)
      throw InputError("TIFF of this layout is too large to hold (" + std::to_string(width_) + "x" +
                       std::to_string(height_) + ")");
    // Runs before the allocation, so a short file that claims a huge size is refused without
    // taking the memory.
    CheckDataCanHoldImage();
    layout_ = Layout::kRgba;
    rgba_.assign(static_cast<size_t>(width_ * height_), 0);
    LastTiffError().clear();
    // Top-left orientation puts row 0 first, as ReadRow indexes it; the last 0 lets libtiff go on
    // past read errors where it can.
    if (!TIFFReadRGBAImageOriented(tif_, width, height, rgba_.data(), ORIENTATION_TOPLEFT, 0))
      Fail("truncated or damaged TIFF");
  }

  // The image is held whole only when the file's strips or tiles can hold
  // it: each compression packs at most so many bytes into one.
  void CheckDataCanHoldImage() {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
    // Upper bounds of decoded bytes per stored byte: PackBits expands two bytes to at most 128,
    // hence 64.
    int64_t ratio = compression == COMPRESSION_NONE       ? 1
                    : compression == COMPRESSION_PACKBITS ? 64
                    : (compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                       compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW)
                        ? 65536
                        : 4096;
    bool tiled = TIFFIsTiled(tif_) != 0;
    uint64_t* counts = nullptr;
    uint32_t chunks = tiled ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_);
    if (!TIFFGetField(tif_, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        counts == nullptr)
      Fail("TIFF without image data");
    int64_t present = 0;
    // Each count is capped at the file size so that a false one cannot swell the sum; the sum is
    // capped too, as strips may overlap.
    for (uint32_t i = 0; i < chunks; ++i) present += static_cast<int64_t>(std::min<uint64_t>(counts[i], fileBytes_));
    present = std::min(present, fileBytes_);
    // 1000 x 1000 RGB pixels at 8 bits need 3000000 bytes, so at ratio 4096 at least 733 must be
    // present.
    int64_t needed = width_ * height_ * spp_ * bps_ / 8;
    if (needed > present * ratio)
      throw InputError("truncated or damaged TIFF: " + std::to_string(present) +
                       " bytes of image data cannot hold a " + std::to_string(width_) + "x" +
                       std::to_string(height_) + " image");
  }

  TIFF* tif_ = nullptr;
  int64_t fileBytes_ = 0;
  int pages_ = 0;
  bool skipped_ = false;
  int64_t width_ = 0, height_ = 0, row_ = 0;
  int bps_ = 8, spp_ = 1, colours_ = 1;
  unsigned alpha_ = 0;
  bool minIsWhite_ = false;
  Layout layout_ = Layout::kGray;
  // These point into libtiff's memory for the current directory and are not freed here.
  uint16_t* red_ = nullptr;
  uint16_t* green_ = nullptr;
  uint16_t* blue_ = nullptr;
  std::vector<uint8_t> scan_;
  std::vector<uint32_t> rgba_;
};

}  // namespace

std::unique_ptr<PageSource> OpenTiff(const std::string& path) {
  return std::make_unique<TiffReader>(path);
}

}  // namespace pagecolor_print

// PNM and PAM reading (P1 to P7), one page per image of a concatenated
// stream, as netpbm tools and Ghostscript's pnm devices write them.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "image_input.h"

namespace pagecolor_print {

namespace {

// How the samples of a pixel are to be read. Black-and-white and grey are both delivered as kGray.
enum class Tuple { kBlackAndWhite, kGray, kRgb, kCmyk };

// Reads one image at a time from a stream that is never rewound: NextPage takes a header, then
// ReadRow must be called once for each row, which leaves the stream where the next header is
// looked for.
class PnmReader final : public PageSource {
 public:
  // With ownsFile false the stream stays open when the reader is destroyed, and closing it is left
  // to the caller.
  PnmReader(std::FILE* file, bool ownsFile) : file_(file), ownsFile_(ownsFile) {}
  ~PnmReader() override {
    if (ownsFile_) std::fclose(file_);
  }

  bool NextPage(PageInfo* info) override {
    // Rows left unread would otherwise be parsed as the next header.
    if (pages_ > 0 && rowsRead_ < height_) throw InputError("PNM page read only in part");
    // White space and comments between images are skipped here. The end of the stream is a normal
    // finish only after at least one image.
    int c = SkipSpaceAndComments();
    if (c == EOF) {
      if (std::ferror(file_)) throw InputError(std::string("read error: ") + std::strerror(errno));
      if (pages_ == 0) throw InputError("empty PNM stream");
      return false;
    }
    int digit = std::fgetc(file_);
    if (c != 'P' || digit < '1' || digit > '7')
      throw InputError(pages_ == 0 ? "not a PNM file" : "garbage after PNM image " +
                                                            std::to_string(pages_));
    magic_ = digit - '0';
    if (magic_ == 7) ReadPamHeader(); else ReadPnmHeader();
    if (width_ < 1 || height_ < 1 || width_ > kMaxImageSide || height_ > kMaxImageSide)
      throw InputError("bad PNM header: image size " + std::to_string(width_) + "x" +
                       std::to_string(height_) + " out of range");
    if (maxval_ < 1 || maxval_ > 65535)
      throw InputError("bad PNM header: maxval " + std::to_string(maxval_));
    ++pages_;
    rowsRead_ = 0;
    // One row of samples, alpha included: 100 pixels of RGB_ALPHA take 400 entries.
    samples_.assign(static_cast<size_t>(width_ * depth_), 0);
    info->width = width_;
    info->height = height_;
    info->format = tuple_ == Tuple::kRgb    ? PixelFormat::kRgb
                   : tuple_ == Tuple::kCmyk ? PixelFormat::kCmyk
                                            : PixelFormat::kGray;
    return true;
  }

  void ReadRow(uint8_t* row) override {
    if (rowsRead_ >= height_) throw InputError("read past the end of a PNM image");
    int channels = depth_ - (alpha_ ? 1 : 0);
    // Binary rows with maxval 255 and no alpha already have the output layout, so they go straight
    // into the caller's buffer. The others are unpacked into samples_ first and then scaled.
    bool direct = (magic_ == 5 || magic_ == 6 || magic_ == 7) && maxval_ == 255 && !alpha_ &&
                  tuple_ != Tuple::kBlackAndWhite;
    if (direct) {
      ReadBytes(row, static_cast<size_t>(width_ * channels));
    } else {
      ReadSamples();
      ConvertSamples(row, channels);
    }
    ++rowsRead_;
  }

 private:
  // Tells a failed read from a stream that ended early. rowsRead_ counts finished rows, so the row
  // being read is one more.
  [[noreturn]] void Truncated() {
    if (std::ferror(file_)) throw InputError(std::string("read error: ") + std::strerror(errno));
    throw InputError("truncated PNM (image " + std::to_string(pages_) + " ends in row " +
                     std::to_string(rowsRead_ + 1) + " of " + std::to_string(height_) + ")");
  }

  void ReadBytes(uint8_t* data, size_t length) {
    if (std::fread(data, 1, length, file_) != length) Truncated();
  }

  // Returns the first byte that belongs to neither white space nor a comment, already consumed, or
  // EOF. A comment ends at its newline, which the next round skips as white space.
  int SkipSpaceAndComments() {
    int c = std::fgetc(file_);
    for (;;) {
      while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
        c = std::fgetc(file_);
      if (c != '#') return c;
      while (c != '\n' && c != EOF) c = std::fgetc(file_);
    }
  }

  // A decimal number of the header, and the one whitespace byte after it.
  int64_t ReadHeaderNumber(const char* what) {
    int c = SkipSpaceAndComments();
    if (c < '0' || c > '9') throw InputError(std::string("bad PNM header: no ") + what);
    int64_t value = 0;
    while (c >= '0' && c <= '9') {
      // Further digits are consumed but no longer added once the value reaches 2^40. It cannot
      // overflow, yet stays far too large to pass the range checks in NextPage.
      if (value < int64_t{1} << 40) value = value * 10 + (c - '0');
      c = std::fgetc(file_);
    }
    // Exactly one white-space byte is taken. In the binary formats the pixels begin right after
    // it, and skipping more could swallow pixel bytes that look like spaces.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f')
      throw InputError(std::string("bad PNM header: ") + what + " not followed by white space");
    return value;
  }

  void ReadPnmHeader() {
    width_ = ReadHeaderNumber("width");
    height_ = ReadHeaderNumber("height");
    bool bitmap = magic_ == 1 || magic_ == 4;
    // Bitmap headers carry no maxval, so reading one would eat into the pixels.
    maxval_ = bitmap ? 1 : ReadHeaderNumber("maxval");
    bool rgb = magic_ == 3 || magic_ == 6;
    tuple_ = bitmap ? Tuple::kBlackAndWhite : rgb ? Tuple::kRgb : Tuple::kGray;
    depth_ = rgb ? 3 : 1;
    alpha_ = false;
  }

  void ReadPamHeader() {
    // -1 marks a field as not yet seen. The lines may come in any order, so completeness is
    // checked only after ENDHDR.
    width_ = height_ = -1;
    depth_ = -1;
    maxval_ = -1;
    std::string tupleType;
    std::string line;
    for (;;) {
      line.clear();
      int c;
      // The first pass reads what is left of the line holding the magic number, normally nothing,
      // and the blank-line test below skips it.
      while ((c = std::fgetc(file_)) != '\n') {
        if (c == EOF) throw InputError("truncated PAM header");
        if (line.size() > 1000) throw InputError("bad PAM header: line too long");
        line += static_cast<char>(c);
      }
      size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string::npos || line[start] == '#') continue;
      size_t end = line.find_first_of(" \t\r", start);
      std::string key = line.substr(start, end - start);
      std::string value;
      if (end != std::string::npos) {
        size_t valueStart = line.find_first_not_of(" \t\r", end);
        if (valueStart != std::string::npos) {
          value = line.substr(valueStart);
          while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
        }
      }
      if (key == "ENDHDR") break;
      auto number = [&](const char* what) {
        // Nine digits at most, so stoll cannot go out of range; a sign is refused as well.
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
            value.size() > 9)
          throw InputError(std::string("bad PAM header: ") + what + " " + value);
        return std::stoll(value);
      };
      if (key == "WIDTH") width_ = number("WIDTH");
      else if (key == "HEIGHT") height_ = number("HEIGHT");
      else if (key == "DEPTH") depth_ = number("DEPTH");
      else if (key == "MAXVAL") maxval_ = number("MAXVAL");
      else if (key == "TUPLTYPE") {
        // Repeated TUPLTYPE lines are joined with a space into one name.
        tupleType += (tupleType.empty() ? "" : " ") + value;
        if (tupleType.size() > 64) throw InputError("bad PAM header: TUPLTYPE too long");
      }
      else throw InputError("bad PAM header: unknown line " + key);
    }
    if (width_ < 0 || height_ < 0 || depth_ < 0 || maxval_ < 0)
      throw InputError("bad PAM header: WIDTH, HEIGHT, DEPTH and MAXVAL are required");
    // The suffix is split off so that colour and alpha are judged apart: RGB_ALPHA becomes RGB
    // with alpha_ set, and DEPTH must then be 3 + 1 = 4.
    alpha_ = tupleType.size() > 6 && tupleType.compare(tupleType.size() - 6, 6, "_ALPHA") == 0;
    std::string base = alpha_ ? tupleType.substr(0, tupleType.size() - 6) : tupleType;
    int channels;
    if (base == "BLACKANDWHITE") tuple_ = Tuple::kBlackAndWhite, channels = 1;
    else if (base == "GRAYSCALE") tuple_ = Tuple::kGray, channels = 1;
    else if (base == "RGB") tuple_ = Tuple::kRgb, channels = 3;
    else if (base == "CMYK") tuple_ = Tuple::kCmyk, channels = 4;
    else if (base.empty() && (depth_ == 1 || depth_ == 3))
      tuple_ = depth_ == 1 ? Tuple::kGray : Tuple::kRgb, channels = static_cast<int>(depth_);
    else
      throw InputError("unsupported PAM TUPLTYPE '" + tupleType + "' with DEPTH " +
                       std::to_string(depth_));
    // ReadRow derives the colour channels as depth_ less alpha, and ConvertSamples finds alpha
    // right behind them; both rely on this equality.
    if (depth_ != channels + (alpha_ ? 1 : 0))
      throw InputError("bad PAM header: DEPTH " + std::to_string(depth_) + " does not fit TUPLTYPE " +
                       tupleType);
  }

  int ReadPlainNumber() {
    int c = SkipSpaceAndComments();
    if (c == EOF) Truncated();
    if (c < '0' || c > '9') throw InputError("bad plain PNM data: unexpected character");
    int64_t value = 0;
    // Returning after a single digit makes 1011 four pixels, where the other plain formats would
    // see one number.
    if (magic_ == 1) return c - '0';  // P1 bits need no separators
    while (c >= '0' && c <= '9') {
      if (value <= 65535) value = value * 10 + (c - '0');
      c = std::fgetc(file_);
    }
    // The byte that ended the number is put back, so that a comment sign there is still seen by
    // the next SkipSpaceAndComments.
    if (c != EOF) std::ungetc(c, file_);
    return static_cast<int>(value);
  }

  // Fills samples_ with one row from any of the formats, leaving larger values to mean lighter for
  // grey and bitmaps.
  void ReadSamples() {
    size_t count = samples_.size();
    if (magic_ <= 3) {
      for (size_t i = 0; i < count; ++i) samples_[i] = static_cast<uint16_t>(ReadPlainNumber());
      if (magic_ == 1)
        for (size_t i = 0; i < count; ++i) samples_[i] = samples_[i] ? 0 : 1;  // 1 is black
      return;
    }
    if (magic_ == 4) {
      // Bitmap rows are padded to whole bytes, highest bit first: 10 pixels take 2 bytes, and
      // pixel 9 is bit 6 of the second. Set bits are black, so they become 0.
      bytes_.resize(static_cast<size_t>((width_ + 7) / 8));
      ReadBytes(bytes_.data(), bytes_.size());
      for (size_t i = 0; i < count; ++i) samples_[i] = (bytes_[i / 8] >> (7 - i % 8)) & 1 ? 0 : 1;
      return;
    }
    // Above 255 each sample takes two bytes, high byte first: 1 and 2 give 258.
    int sampleBytes = maxval_ > 255 ? 2 : 1;
    bytes_.resize(count * sampleBytes);
    ReadBytes(bytes_.data(), bytes_.size());
    for (size_t i = 0; i < count; ++i)
      samples_[i] = sampleBytes == 2 ? static_cast<uint16_t>(bytes_[2 * i] << 8 | bytes_[2 * i + 1])
                                     : bytes_[i];
  }

  void ConvertSamples(uint8_t* row, int channels) {
    const uint32_t maxval = static_cast<uint32_t>(maxval_);
    // Maps 0..maxval to 0..255, rounding to nearest: with maxval 15, 7 gives (1785 + 7) / 15 =
    // 119.
    auto scale = [maxval](uint32_t v) {
      if (v > maxval) v = maxval;
      return static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
    };
    bool ink = tuple_ == Tuple::kCmyk;
    for (int64_t x = 0; x < width_; ++x) {
      const uint16_t* in = &samples_[static_cast<size_t>(x * depth_)];
      // Without an alpha channel the pixel counts as opaque, and the blend below returns the
      // sample unchanged.
      uint32_t alpha = alpha_ ? std::min<uint32_t>(in[channels], maxval) : maxval;
      for (int c = 0; c < channels; ++c) {
        // Both clamps keep the blend within maxval squared, at most 65535 * 65535, which just fits
        // 32 bits. With maxval 255, a sample of 100 at alpha 128 becomes 177 as light, but 50 as
        // ink.
        uint32_t v = std::min<uint32_t>(in[c], maxval);
        // Composite over white paper: light values move to white, ink to none.
        uint32_t over = ink ? v * alpha / maxval : (v * alpha + maxval * (maxval - alpha)) / maxval;
        row[x * channels + c] = scale(over);
      }
    }
  }

  std::FILE* file_;
  bool ownsFile_;
  int pages_ = 0;
  int magic_ = 0;
  // depth_ counts samples per pixel with alpha included.
  int64_t width_ = 0, height_ = 0, depth_ = 0, maxval_ = 0;
  Tuple tuple_ = Tuple::kGray;
  bool alpha_ = false;
  int64_t rowsRead_ = 0;
  std::vector<uint16_t> samples_;
  // Raw bytes of the current binary row, kept between rows so that the storage is reused.
  std::vector<uint8_t> bytes_;
};

}  // namespace

// Reads from a stream the caller has opened, which must stay open as long as the reader is in use.
std::unique_ptr<PageSource> NewPnmReader(std::FILE* file) {
  return std::make_unique<PnmReader>(file, false);
}

std::unique_ptr<PageSource> OpenPnm(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw InputError(std::strerror(errno));
  return std::make_unique<PnmReader>(file, true);
}

}  // namespace pagecolor_print

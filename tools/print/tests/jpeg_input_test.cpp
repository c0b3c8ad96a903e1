// The JPEG reader on small JPEGs written here through libjpeg: colour
// spaces, progressive files, Adobe's inverted CMYK, every Exif orientation,
// malformed Exif, and broken or cut files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "image_input.h"
#include "raster_dump.h"
#include "test_images.h"

namespace pagecolor_print {
namespace {

using print_test::ReadFile;
using print_test::RunResult;
using print_test::RunTool;
using print_test::ScratchDir;
using print_test::WriteFile;
using Bytes = std::vector<uint8_t>;

struct JpegImage {
  int width = 0, height = 0;
  J_COLOR_SPACE input = JCS_RGB;       // what pixels hold
  J_COLOR_SPACE stored = JCS_UNKNOWN;  // colour space in the file; default for input
  bool progressive = false;
  bool adobe = false;  // write the APP14 marker (CMYK and YCCK)
  std::vector<std::string> app1;  // APP1 segments, in order
  int densityUnit = 0;             // JFIF: 0 aspect only, 1 per inch, 2 per cm
  int xDensity = 1, yDensity = 1;
};

JpegImage Image(int width, int height, J_COLOR_SPACE input, J_COLOR_SPACE stored = JCS_UNKNOWN,
              bool progressive = false, bool adobe = false) {
  JpegImage image;
  image.width = width;
  image.height = height;
  image.input = input;
  image.stored = stored;
  image.progressive = progressive;
  image.adobe = adobe;
  return image;
}

// Writes image to path. pixels holds the rows packed from the top, one byte a component, and must
// cover width x height x components. ASSERT_NE needs a void function, and on failure it returns
// only from here, so the calling test goes on.
void WriteJpeg(const std::string& path, const JpegImage& image, const Bytes& pixels) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct c{};
  jpeg_error_mgr err;
  // The standard handler ends the process on a libjpeg error, so a mistake in the image parameters
  // stops the whole test program rather than returning here.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, file);
  c.image_width = JDIMENSION(image.width);
  c.image_height = JDIMENSION(image.height);
  c.input_components = image.input == JCS_GRAYSCALE ? 1 : image.input == JCS_CMYK ? 4 : 3;
  c.in_color_space = image.input;
  jpeg_set_defaults(&c);
  if (image.stored != JCS_UNKNOWN) jpeg_set_colorspace(&c, image.stored);
  // jpeg_set_colorspace turns the Adobe marker on for RGB, CMYK and YCCK, so the flag has to be
  // set after it. Without this line the plain CMYK case would carry the marker and be taken for
  // inverted ink.
  c.write_Adobe_marker = image.adobe ? TRUE : FALSE;
  // Full-resolution chroma and no quantisation loss to speak of, so flat
  // fields come back within a step or two.
  jpeg_set_quality(&c, 100, TRUE);
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  if (image.progressive) jpeg_simple_progression(&c);
  // jpeg_set_defaults resets the density to unit 0 and 1 x 1, so these come after it. They reach
  // the file in the JFIF header, which libjpeg writes for gray and YCbCr but not for RGB or CMYK.
  c.density_unit = UINT8(image.densityUnit);
  c.X_density = UINT16(image.xDensity);
  c.Y_density = UINT16(image.yDensity);
  jpeg_start_compress(&c, TRUE);
  // Extra markers may be written only after jpeg_start_compress and before the first scanline. The
  // JFIF header is out by then, so the segments follow it in the order of app1.
  for (const std::string& segment : image.app1)
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(segment.data()),
                      unsigned(segment.size()));
  const size_t rowBytes = size_t(image.width) * size_t(c.input_components);
  for (int y = 0; y < image.height; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(&pixels[size_t(y) * rowBytes]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(file);
}

// An Exif APP1 payload whose IFD0 holds entries of (tag, type, count, value).
struct ExifEntry {
  uint16_t tag, type;
  uint32_t count, value;
};
// Lays out the six-byte Exif header, then a TIFF block: byte order and magic in 4 bytes, the IFD
// offset in 4, a 2-byte entry count, 12 bytes an entry and a 4-byte end. The IFD is written at
// byte 8 of the TIFF block whatever ifdOffset says, so another offset points elsewhere. One entry
// gives 6 + 8 + 2 + 12 + 4 = 32 bytes.
std::string Exif(const std::vector<ExifEntry>& entries, bool bigEndian = false, uint32_t ifdOffset = 8) {
  std::string out = std::string("Exif\0\0", 6) + (bigEndian ? std::string("MM\0*", 4) : std::string("II*\0", 4));
  auto put16 = [&](uint32_t v) {
    if (bigEndian) out += {char(v >> 8), char(v)};
    else out += {char(v), char(v >> 8)};
  };
  auto put32 = [&](uint32_t v) {
    if (bigEndian) { put16(v >> 16); put16(v & 0xFFFF); } else { put16(v & 0xFFFF); put16(v >> 16); }
  };
  put32(ifdOffset);
  put16(uint32_t(entries.size()));
  for (const ExifEntry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    // A single SHORT sits in the first two bytes of the value field. In big-endian order 6 must be
    // 00 06 00 00; put32 would give 00 00 00 06, which reads as a SHORT of 0.
    if (e.type == 3 && e.count == 1) { put16(e.value); put16(0); } else { put32(e.value); }
  }
  put32(0);
  return out;
}
std::string Orientation(int value, bool bigEndian = false) { return Exif({{0x0112, 3, 1, uint32_t(value)}}, bigEndian); }

struct Read {
  PageInfo info;
  Bytes pixels;
};
// Reads the whole page, rows packed without padding, then requires that no second page follows.
// The buffer is sized from the PageInfo, so a turned image gets its turned width. An InputError
// passes through to the caller, where ErrorOf can catch it.
Read ReadJpeg(const std::string& path) {
  auto source = OpenJpeg(path);
  Read read;
  EXPECT_TRUE(source->NextPage(&read.info));
  const size_t rowBytes = size_t(read.info.width) * size_t(Channels(read.info.format));
  read.pixels.resize(rowBytes * size_t(read.info.height));
  for (int64_t y = 0; y < read.info.height; ++y) source->ReadRow(&read.pixels[size_t(y) * rowBytes]);
  PageInfo next;
  EXPECT_FALSE(source->NextPage(&next));
  return read;
}

// Gives the text of the InputError that action throws. The fixed text for no error lets a test
// compare or search the result either way; another kind of exception is not caught and fails the
// test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const InputError& error) {
    return error.what();
  }
  return "(no error)";
}

// Every pixel of pixels within tolerance of the repeated sample.
void ExpectFlat(const Bytes& pixels, const Bytes& sample, int tolerance) {
  // The modulo below would divide by zero on an empty sample.
  ASSERT_FALSE(sample.empty());
  for (size_t i = 0; i < pixels.size(); ++i) {
    const int want = sample[i % sample.size()];
    ASSERT_NEAR(int(pixels[i]), want, tolerance) << "byte " << i;
  }
}

Bytes Repeat(const Bytes& sample, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), sample.begin(), sample.end());
  return out;
}

// Each case is one flat colour, so the expected page is a single pixel repeated and compression
// has no edges to blur. In the cases with the Adobe marker, written and read are complements: 245
// is stored for an ink of 10.
TEST(JpegInput, ColourSpacesProgressionAndAdobeCmyk) {
  ScratchDir dir;
  struct Case {
    const char* name;
    JpegImage image;
    Bytes written;  // one pixel as written, repeated over the image
    PixelFormat format;
    Bytes read;  // one pixel as the reader must give it
  };
  // The RGB file stored as RGB has neither a JFIF nor an Adobe marker; libjpeg knows it by its
  // component ids, the letters R, G and B. For YCCK, libjpeg converts the three colours and passes
  // K through.
  const Case cases[] = {
      {"gray", Image(24, 16, JCS_GRAYSCALE), {90}, PixelFormat::kGray, {90}},
      {"gray progressive", Image(24, 16, JCS_GRAYSCALE, JCS_UNKNOWN, true), {200}, PixelFormat::kGray, {200}},
      {"rgb", Image(24, 16, JCS_RGB), {200, 40, 120}, PixelFormat::kRgb, {200, 40, 120}},
      {"rgb progressive", Image(24, 16, JCS_RGB, JCS_UNKNOWN, true), {10, 220, 130}, PixelFormat::kRgb, {10, 220, 130}},
      {"rgb stored as rgb", Image(24, 16, JCS_RGB, JCS_RGB), {30, 60, 90}, PixelFormat::kRgb, {30, 60, 90}},
      // CMYK without the Adobe marker holds ink as it is.
      {"cmyk plain", Image(24, 16, JCS_CMYK, JCS_CMYK), {10, 80, 160, 240}, PixelFormat::kCmyk, {10, 80, 160, 240}},
      // Adobe's CMYK stores 255 - ink; the reader gives ink.
      {"cmyk adobe", Image(24, 16, JCS_CMYK, JCS_CMYK, false, true), {245, 175, 95, 15}, PixelFormat::kCmyk,
       {10, 80, 160, 240}},
      {"cmyk adobe progressive", Image(24, 16, JCS_CMYK, JCS_CMYK, true, true), {255, 0, 128, 200},
       PixelFormat::kCmyk, {0, 255, 127, 55}},
      {"ycck", Image(24, 16, JCS_CMYK, JCS_YCCK, false, true), {245, 175, 95, 15}, PixelFormat::kCmyk,
       {10, 80, 160, 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".jpg");
    WriteJpeg(path, c.image, Repeat(c.written, size_t(c.image.width * c.image.height)));
    EXPECT_EQ(DetectFileType(path), FileType::kJpeg);
    const Read read = ReadJpeg(path);
    EXPECT_EQ(read.info.width, c.image.width);
    EXPECT_EQ(read.info.height, c.image.height);
    EXPECT_EQ(read.info.format, c.format);
    ExpectFlat(read.pixels, c.read, 3);
  }
}

// A 16 x 24 picture of six flat 8 x 8 fields, as a person should see it:
//   A B
//   C D
//   E F
// Each case stores it the way a camera held in that orientation does
// (row 0 and column 0 of the file as Exif defines them); the page must
// come back as the picture.
TEST(JpegInput, ExifOrientationsGiveThePictureUpright) {
  ScratchDir dir;
  // Neighbouring values are 40 apart, far beyond the tolerance of 3, so a field in the wrong place
  // cannot pass.
  enum : uint8_t { A = 20, B = 60, C = 100, D = 140, E = 180, F = 220 };
  const std::vector<std::vector<uint8_t>> picture = {{A, B}, {C, D}, {E, F}};
  struct Case {
    int orientation;
    bool bigEndian;
    std::vector<std::vector<uint8_t>> stored;  // fields of the file, rows of columns
  };
  // Orientation 6 as an example: row 0 of the file is the right side of the picture and column 0
  // its top, so row 0 holds B, D, F. A quarter turn clockwise brings A, B to the top. The byte
  // order alternates, so both orders are read.
  const Case cases[] = {
      {1, false, {{A, B}, {C, D}, {E, F}}},
      {2, true, {{B, A}, {D, C}, {F, E}}},
      {3, false, {{F, E}, {D, C}, {B, A}}},
      {4, true, {{E, F}, {C, D}, {A, B}}},
      {5, false, {{A, C, E}, {B, D, F}}},
      {6, true, {{B, D, F}, {A, C, E}}},
      {7, false, {{F, D, B}, {E, C, A}}},
      {8, true, {{E, C, A}, {F, D, B}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    const int fieldsWide = int(c.stored[0].size()), fieldsHigh = int(c.stored.size());
    JpegImage image = Image(8 * fieldsWide, 8 * fieldsHigh, JCS_GRAYSCALE);
    image.app1 = {Orientation(c.orientation, c.bigEndian)};
    Bytes pixels;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) pixels.push_back(c.stored[size_t(y / 8)][size_t(x / 8)]);
    const std::string path = dir / ("o" + std::to_string(c.orientation) + ".jpg");
    WriteJpeg(path, image, pixels);

    const Read read = ReadJpeg(path);
    ASSERT_EQ(read.info.width, 16);
    ASSERT_EQ(read.info.height, 24);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_NEAR(int(read.pixels[size_t(y * 16 + x)]), int(picture[size_t(y / 8)][size_t(x / 8)]), 3)
            << "at " << x << "," << y;
  }
}

TEST(JpegInput, ExifThatMakesNoSenseLeavesTheImageAsStored) {
  ScratchDir dir;
  const std::string xmp = "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>";
  struct Case {
    const char* name;
    std::vector<std::string> app1;
    bool turned;  // 6 honoured: the 24 x 8 file becomes an 8 x 24 page
  };
  // The LONG and the two-value entries hold the same value bytes as a good one, 06 00 00 00, so
  // only the type or the count can give them away. An offset of 0xFFFFFFFF plus the two bytes of
  // the entry count is 1 in 32 bits, which a 32-bit bounds check would let through. The cut at 20
  // keeps 16 bytes up to and including the entry count, then the tag and type of an entry without
  // its count or value.
  const Case cases[] = {
      {"no Exif", {}, false},
      {"orientation 6", {Orientation(6)}, true},
      {"XMP first, then Exif", {xmp, Orientation(6)}, true},
      {"value 9", {Orientation(9)}, false},
      {"value 0", {Orientation(0)}, false},
      {"a LONG, not a SHORT", {Exif({{0x0112, 4, 1, 6}})}, false},
      {"two values", {Exif({{0x0112, 3, 2, 6}})}, false},
      {"after other tags", {Exif({{0x010F, 2, 4, 0}, {0x0110, 2, 4, 0}, {0x0112, 3, 1, 6}})}, true},
      {"IFD past the end", {Exif({{0x0112, 3, 1, 6}}, false, 4000)}, false},
      {"IFD offset wraps", {Exif({{0x0112, 3, 1, 6}}, false, 0xFFFFFFFF)}, false},
      {"cut inside the entry", {Orientation(6).substr(0, 20)}, false},
      {"entry count too large", {Exif({{0x0110, 2, 4, 0}}).substr(0, 16) + std::string("\xFF\xFF", 2)}, false},
      {"no byte order", {std::string("Exif\0\0XX*\0\x08\0\0\0", 14)}, false},
      {"Exif header only", {std::string("Exif\0\0", 6)}, false},
  };
  // One flat gray will do: the file is 24 x 8, so a turn shows in the page size alone.
  Bytes pixels(24 * 8, 128);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegImage image = Image(24, 8, JCS_GRAYSCALE);
    image.app1 = c.app1;
    const std::string path = dir / "exif.jpg";
    WriteJpeg(path, image, pixels);
    const Read read = ReadJpeg(path);
    EXPECT_EQ(read.info.width, c.turned ? 8 : 24);
    EXPECT_EQ(read.info.height, c.turned ? 24 : 8);
  }
}

TEST(JpegInput, BrokenAndCutFilesAreRefused) {
  ScratchDir dir;
  Bytes pixels;
  // Busy pixels make the image data long enough for a cut 200 bytes into it. Values wrap at 256: i
  // = 7 gives 259, stored as 3.
  for (int i = 0; i < 64 * 48 * 3; ++i) pixels.push_back(uint8_t(i * 37 + (i >> 7)));
  WriteJpeg(dir / "baseline.jpg", Image(64, 48, JCS_RGB), pixels);
  WriteJpeg(dir / "progressive.jpg", Image(64, 48, JCS_RGB, JCS_UNKNOWN, true), pixels);
  const std::string baseline = ReadFile(dir / "baseline.jpg");
  const std::string progressive = ReadFile(dir / "progressive.jpg");
  // FF DA opens the scan header. With three components that header takes 14 bytes, marker
  // included, so sos + 14 ends right before the image data.
  const size_t sos = baseline.find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  std::string corrupt = baseline;
  // After FF C0 come two bytes of length and one of sample precision, so the height stands at
  // offsets 5 and 6. The 48 of this image is 00 30, so the low byte is the one that changes.
  corrupt[baseline.find("\xFF\xC0") + 5] = 0;  // image height 0 (high byte)
  corrupt[baseline.find("\xFF\xC0") + 6] = 0;

  struct Case {
    const char* name;
    std::string bytes;
    std::string message;  // part of the error
  };
  const Case cases[] = {
      {"cut in the image data", baseline.substr(0, sos + 200), "truncated JPEG"},
      {"cut after the scan header", baseline.substr(0, sos + 14), "truncated JPEG"},
      {"progressive, cut in the scans", progressive.substr(0, progressive.size() / 2), "truncated JPEG"},
      {"cut in the header", baseline.substr(0, 40), "JPEG"},
      {"start of image alone", std::string("\xFF\xD8\xFF", 3), "JPEG"},
      {"garbage after the start", std::string("\xFF\xD8\xFF\x01garbage and more garbage"), "JPEG"},
      {"height 0", corrupt, "bad JPEG"},
      // The scan stops at an end marker long before the image is complete.
      {"scan cut, end marker kept", baseline.substr(0, sos + 200) + "\xFF\xD9", "premature end of data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "broken.jpg";
    WriteFile(path, c.bytes);
    // Each case still begins with FF D8 FF, so the type is recognised and the refusal has to come
    // from reading.
    EXPECT_EQ(DetectFileType(path), FileType::kJpeg);
    const std::string error = ErrorOf([&] { ReadJpeg(path); });
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }

  // The whole files read; missing only the end-of-image marker is no loss.
  EXPECT_EQ(ReadJpeg(dir / "progressive.jpg").info.width, 64);
  WriteFile(dir / "no-eoi.jpg", baseline.substr(0, baseline.size() - 2));
  EXPECT_EQ(ErrorOf([&] { ReadJpeg(dir / "no-eoi.jpg"); }), "(no error)");
}

TEST(JpegInput, RecognisedByContentNotByName) {
  ScratchDir dir;
  WriteJpeg(dir / "photo.png", Image(8, 8, JCS_GRAYSCALE), Bytes(64, 0));
  EXPECT_EQ(DetectFileType(dir / "photo.png"), FileType::kJpeg);
  WriteFile(dir / "photo.jpg", "not a picture\n");
  const std::string error = ErrorOf([&] { DetectFileType(dir / "photo.jpg"); });
  EXPECT_NE(error.find("not a JPEG file"), std::string::npos) << error;
}

TEST(JpegInput, JfifDensityIsTheResolution) {
  ScratchDir dir;
  struct Case {
    const char* name;
    int unit, x, y, orientation;
    double xDpi, yDpi;
  };
  // Unit 0 gives only the shape of a pixel, so no resolution is reported and both values are 0.
  // 118 per centimetre is 118 x 2.54 = 299.72 per inch. Orientation 6 swaps the axes, so 300 x 150
  // in the file becomes 150 x 300 on the page.
  const Case cases[] = {
      {"aspect ratio only", 0, 2, 1, 1, 0, 0},
      {"per inch", 1, 300, 150, 1, 300, 150},
      {"per centimetre", 2, 118, 118, 1, 118 * 2.54, 118 * 2.54},
      {"turned by Exif", 1, 300, 150, 6, 150, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegImage image = Image(24, 8, JCS_GRAYSCALE);
    image.densityUnit = c.unit;
    image.xDensity = c.x;
    image.yDensity = c.y;
    if (c.orientation != 1) image.app1 = {Orientation(c.orientation)};
    WriteJpeg(dir / "d.jpg", image, Bytes(24 * 8, 100));
    const Read read = ReadJpeg(dir / "d.jpg");
    EXPECT_DOUBLE_EQ(read.info.xDpi, c.xDpi);
    EXPECT_DOUBLE_EQ(read.info.yDpi, c.yDpi);
  }
}

// Through the built tool: a turned photo reaches the plug-in upright at
// 100 %, and a cut one fails naming the file, leaving no job.
TEST(JpegInput, PrintedByTheToolUprightOrRefused) {
  ScratchDir dir;
  // The picture of ExifOrientationsGiveThePictureUpright, stored for 6.
  enum : uint8_t { A = 20, B = 60, C = 100, D = 140, E = 180, F = 220 };
  const uint8_t picture[3][2] = {{A, B}, {C, D}, {E, F}};
  const uint8_t stored[2][3] = {{B, D, F}, {A, C, E}};
  JpegImage image = Image(24, 16, JCS_GRAYSCALE);
  image.app1 = {Orientation(6)};
  Bytes pixels;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) pixels.push_back(stored[y / 8][x / 8]);
  WriteJpeg(dir / "photo.jpg", image, pixels);

  // The paper is exactly the size of the upright photo and nothing is scaled, so each raster byte
  // answers to one pixel of the picture.
  RunResult run = RunTool({"--plugin", FAKE_DRIVER, "-q", "--paper", "custom:16x24", "--scale", "none",
                           "--mode", "gray", "--dump-raster", dir / "dump", "-o", dir / "out.prn",
                           dir / "photo.jpg"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string dump = ReadFile(dir / "dump" + "/" + DumpFileNames(1, 1).at(0));
  const std::string header = "P5\n16 24\n255\n";
  ASSERT_EQ(dump.compare(0, header.size(), header), 0);
  ASSERT_EQ(dump.size(), header.size() + 16 * 24);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 16; ++x)  // ink: 255 is black
      ASSERT_NEAR(255 - uint8_t(dump[header.size() + size_t(y * 16 + x)]), int(picture[y / 8][x / 8]), 3)
          << "at " << x << "," << y;

  const std::string whole = ReadFile(dir / "photo.jpg");
  WriteFile(dir / "cut.jpg", whole.substr(0, whole.size() * 2 / 3));
  run = RunTool({"--plugin", FAKE_DRIVER, "-q", "-o", dir / "cut.prn", dir / "cut.jpg"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cut.jpg"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("truncated JPEG"), std::string::npos) << run.err;
  EXPECT_EQ(access((dir / "cut.prn").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace pagecolor_print

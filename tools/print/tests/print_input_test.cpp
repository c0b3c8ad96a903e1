// Every input format on small fixtures written here: PNG through libpng,
// PNM/PAM by hand, TIFF through libtiff; recognition by content; and the
// messages for broken files.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "image_input.h"
#include "test_images.h"

namespace pagecolor_print {
namespace {

using print_test::ScratchDir;
using print_test::TiffPage;
using print_test::WriteFile;
using print_test::WritePng;
using print_test::WriteTiff;
using Bytes = std::vector<uint8_t>;

// One decoded page as the tests compare it: the PageInfo from NextPage and the page's rows joined
// top to bottom, with no padding between them. A kRgb page of 3 x 3 therefore holds 27 bytes.
struct Page {
  PageInfo info;
  Bytes rows;
};

// Drains a source in the order its interface is used here: NextPage fills info or returns false at
// the end, then ReadRow is called once for each of info.height rows before the next NextPage. An
// InputError from either call passes straight through, which is what the broken-file tests catch
// with ErrorOf.
std::vector<Page> ReadAll(PageSource& source) {
  std::vector<Page> pages;
  PageInfo info;
  while (source.NextPage(&info)) {
    Page page{info, {}};
    // ReadRow gets a bare pointer and no length, so the buffer has to be sized from this page's
    // own width and format. It is made anew per page because pages of one file may differ in both.
    Bytes row(static_cast<size_t>(info.width * Channels(info.format)));
    for (int64_t y = 0; y < info.height; ++y) {
      source.ReadRow(row.data());
      page.rows.insert(page.rows.end(), row.begin(), row.end());
    }
    pages.push_back(page);
  }
  return pages;
}

// Turns a thrown InputError into its text so tests can compare strings. Another exception type is
// not caught and fails the test. When nothing is thrown the result is a fixed phrase that contains
// none of the expected messages, so a missing error shows up as a failed comparison and not as an
// empty match.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const InputError& error) {
    return error.what();
  }
  return "(no error)";
}

struct Expected {
  int64_t width, height;
  PixelFormat format;
  Bytes rows;
};

// Compares page by page. The size check has to be an ASSERT because the loop indexes expected with
// the page number; it leaves this helper only, and the calling test carries on with its next case.
void ExpectPages(const std::vector<Page>& pages, const std::vector<Expected>& expected) {
  ASSERT_EQ(pages.size(), expected.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    EXPECT_EQ(pages[i].info.width, expected[i].width);
    EXPECT_EQ(pages[i].info.height, expected[i].height);
    EXPECT_EQ(pages[i].info.format, expected[i].format);
    EXPECT_EQ(pages[i].rows, expected[i].rows);
  }
}

TEST(PngInput, ColourTypesDepthsAlphaAndInterlace) {
  ScratchDir dir;
  // The pixels are given as packed file bytes at the stated bit depth, while expected holds what
  // ReadRow delivers: 8 bits per channel, with no alpha and no palette.
  struct Case {
    const char* name;
    int width, height, colorType, bitDepth;
    Bytes pixels;
    bool interlaced;
    Bytes palette;
    Expected expected;
  };
  Bytes interlacedRgb;
  // The 27 bytes run from 0 to 26 * 9 = 234 without wrapping, so they are all different and a
  // pixel put in the wrong place by de-interlacing cannot go unnoticed.
  for (int i = 0; i < 3 * 3 * 3; ++i) interlacedRgb.push_back(static_cast<uint8_t>(i * 9));
  // Worked values: gray1 0xA0 is 1010 0000 in bits, and a set bit becomes 255. In gray16 the
  // sample 0x8040 comes out as 0x80. The palette byte 0x1B is 00 01 10 11, so its four 2-bit
  // indexes pick entries 0 to 3 in turn. Black with alpha 128 on white leaves 255 - 128 = 127.
  const Case kCases[] = {
      {"gray8", 2, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 200}, false, {}, {2, 1, PixelFormat::kGray, {0, 200}}},
      {"gray1", 8, 1, PNG_COLOR_TYPE_GRAY, 1, {0xA0}, false, {},
       {8, 1, PixelFormat::kGray, {255, 0, 255, 0, 0, 0, 0, 0}}},
      {"gray16", 1, 1, PNG_COLOR_TYPE_GRAY, 16, {0x80, 0x40}, false, {}, {1, 1, PixelFormat::kGray, {0x80}}},
      {"rgb", 2, 1, PNG_COLOR_TYPE_RGB, 8, {10, 20, 30, 40, 50, 60}, false, {},
       {2, 1, PixelFormat::kRgb, {10, 20, 30, 40, 50, 60}}},
      // Transparent is white paper; half-covered black is half grey.
      {"rgba", 3, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 128}, false, {},
       {3, 1, PixelFormat::kRgb, {255, 255, 255, 0, 0, 0, 127, 127, 127}}},
      {"gray alpha", 1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0, 0}, false, {}, {1, 1, PixelFormat::kGray, {255}}},
      {"palette", 4, 1, PNG_COLOR_TYPE_PALETTE, 2, {0x1B}, false, {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9},
       {4, 1, PixelFormat::kRgb, {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9}}},
      {"interlaced", 3, 3, PNG_COLOR_TYPE_RGB, 8, interlacedRgb, true, {},
       {3, 3, PixelFormat::kRgb, interlacedRgb}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / (std::string(c.name) + ".png");
    WritePng(path, c.width, c.height, c.colorType, c.bitDepth, c.pixels, c.interlaced, c.palette);
    // A wrong type here ends the whole test, later cases included, since ASSERT returns from the
    // test body.
    ASSERT_EQ(DetectFileType(path), FileType::kPng);
    auto source = OpenPng(path);
    ExpectPages(ReadAll(*source), {c.expected});
  }
}

TEST(PngInput, TruncatedAndCorruptFilesAreReportedAsSuch) {
  ScratchDir dir;
  Bytes noise(64 * 64 * 3);
  // The cuts below need the middle of the file to lie in image data, so the 12288 bytes vary; a
  // flat colour would deflate to very little.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 7919 >> 3);
  WritePng(dir / "full.png", 64, 64, PNG_COLOR_TYPE_RGB, 8, noise);
  std::string full = print_test::ReadFile(dir / "full.png");
  WriteFile(dir / "half.png", full.substr(0, full.size() / 2));
  // Twenty bytes cover the 8-byte signature, the length and type of the IHDR chunk and its width,
  // so the file ends inside the header, before the height.
  WriteFile(dir / "header.png", full.substr(0, 20));
  std::string corrupt = full;
  // XOR with a nonzero value is sure to change the byte while the length stays the same. The file
  // is complete but damaged, and must be reported with "bad PNG" and not as truncated.
  corrupt[full.size() / 2] ^= 0x55;
  WriteFile(dir / "corrupt.png", corrupt);

  for (const char* name : {"half.png", "header.png"}) {
    SCOPED_TRACE(name);
    // Opening and reading both sit inside the action, because a file cut in its header may fail in
    // OpenPng and one cut in its pixels may fail later in ReadRow.
    std::string error = ErrorOf([&] {
      auto source = OpenPng(dir / name);
      ReadAll(*source);
    });
    // rfind with position 0 can match at the very start alone, so this tests that the message
    // begins with the phrase.
    EXPECT_EQ(error.rfind("truncated PNG (libpng: ", 0), 0u) << error;
  }
  std::string error = ErrorOf([&] {
    auto source = OpenPng(dir / "corrupt.png");
    ReadAll(*source);
  });
  EXPECT_EQ(error.rfind("bad PNG (libpng: ", 0), 0u) << error;
}

TEST(PnmInput, EveryKindAndTupleType) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Expected> expected;
  };
  // Common start of the PAM cases, fixing a 2 x 1 image. Each case appends its own DEPTH, MAXVAL
  // and TUPLTYPE, then two tuples of data.
  const std::string pam = "P7\nWIDTH 2\nHEIGHT 1\n";
  // In P1 and P4 a 1 is black, so it becomes 0; in PAM BLACKANDWHITE a 1 is white. P4 rows fill
  // whole bytes: 10 pixels take 0x80 0x40, and the last six bits are padding. Samples are scaled
  // to 255: with maxval 3, 1 becomes 85, and the big-endian 0x8000 of 65535 becomes 128. CMYK with
  // alpha 0 turns into no ink, 0 0 0 0. Data with zero bytes is built with an explicit length,
  // since a plain literal would stop at the first one.
  const Case kCases[] = {
      {"P1", "P1\n# comment\n3 1\n101\n", {{3, 1, PixelFormat::kGray, {0, 255, 0}}}},
      {"P2", "P2 2 1 15\n0 15\n", {{2, 1, PixelFormat::kGray, {0, 255}}}},
      {"P3", "P3 1 1 255 1 2 3\n", {{1, 1, PixelFormat::kRgb, {1, 2, 3}}}},
      {"P4", std::string("P4\n10 1\n\x80\x40", 10), {{10, 1, PixelFormat::kGray,
                                                       {0, 255, 255, 255, 255, 255, 255, 255, 255, 0}}}},
      {"P5 16-bit", std::string("P5 2 1 65535\n\xff\xff\x80\x00", 17), {{2, 1, PixelFormat::kGray, {255, 128}}}},
      {"P6", "P6 1 1 255\n\x01\x02\x03", {{1, 1, PixelFormat::kRgb, {1, 2, 3}}}},
      {"PAM CMYK", pam + "DEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n" + std::string("\x0a\x14\x1e\x28\x00\x00\x00\xff", 8),
       {{2, 1, PixelFormat::kCmyk, {10, 20, 30, 40, 0, 0, 0, 255}}}},
      {"PAM CMYK_ALPHA", pam + "DEPTH 5\nMAXVAL 255\nTUPLTYPE CMYK_ALPHA\nENDHDR\n" +
                             std::string("\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff", 10),
       {{2, 1, PixelFormat::kCmyk, {0, 0, 0, 0, 0, 0, 0, 255}}}},
      {"PAM GRAYSCALE_ALPHA", pam + "DEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" +
                                  std::string("\x00\x00\x00\xff", 4),
       {{2, 1, PixelFormat::kGray, {255, 0}}}},
      {"PAM BLACKANDWHITE", pam + "DEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" +
                                std::string("\x00\x01", 2),
       {{2, 1, PixelFormat::kGray, {0, 255}}}},
      {"PAM RGB_ALPHA", pam + "DEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
                            std::string("\x00\x00\x00\x00\x01\x02\x03\xff", 8),
       {{2, 1, PixelFormat::kRgb, {255, 255, 255, 1, 2, 3}}}},
      {"PAM GRAYSCALE maxval 3", pam + "DEPTH 1\nMAXVAL 3\nTUPLTYPE GRAYSCALE\nENDHDR\n\x01\x03",
       {{2, 1, PixelFormat::kGray, {85, 255}}}},
      {"two images", std::string("P5 1 1 255\n\x07", 12) + "P6 1 2 255\n\x01\x02\x03\x04\x05\x06",
       {{1, 1, PixelFormat::kGray, {7}}, {1, 2, PixelFormat::kRgb, {1, 2, 3, 4, 5, 6}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share one path. The previous source is destroyed at the end of its loop pass,
    // before the file is written again.
    std::string path = dir / "image.pnm";
    WriteFile(path, c.bytes);
    ASSERT_EQ(DetectFileType(path), FileType::kPnm);
    auto source = OpenPnm(path);
    ExpectPages(ReadAll(*source), c.expected);
  }
}

TEST(PnmInput, BrokenFilesGiveClearErrors) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // The raster case supplies 3 of the 12 bytes its first row needs, hence "row 1 of 4". CMYK calls
  // for a depth of 4, so DEPTH 3 is refused by that tuple type. In the last case image 1 is
  // complete, and what follows it has to be another image or nothing.
  const Case kCases[] = {
      {"short raster", "P6 4 4 255\n\x01\x02\x03", "truncated PNM (image 1 ends in row 1 of 4)"},
      {"short plain", "P2 2 2 255\n1 2 3", "truncated PNM"},
      {"zero width", "P5 0 4 255\n", "out of range"},
      {"huge", "P5 99999999 99999999 255\n", "out of range"},
      {"maxval", "P5 1 1 70000\n\x01", "maxval 70000"},
      {"tuple type", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE LAB\nENDHDR\n\x01\x02\x03",
       "unsupported PAM TUPLTYPE 'LAB'"},
      {"depth", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", "DEPTH 3"},
      {"garbage after", std::string("P5 1 1 255\n\x07", 12) + "junk", "garbage after PNM image 1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / "bad.pnm";
    WriteFile(path, c.bytes);
    std::string error = ErrorOf([&] {
      auto source = OpenPnm(path);
      ReadAll(*source);
    });
    // The expected text may stand anywhere in the message, so wording around it can change without
    // breaking the test.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(TiffInput, BilevelGrayRgbCmykAndSeveralPages) {
  ScratchDir dir;
  std::string path = dir / "pages.tif";
  // Five pages in one file, each with its own photometric and depth. With MINISWHITE a set bit is
  // black: 0x81 gives 0, six times 255, then 0. The 16-bit samples are spelled low byte first, so
  // 0x34 0x12 is 0x1234 and yields 0x12. CMYK values pass through unchanged, as ink amounts.
  WriteTiff(path, {
                      {8, 1, PHOTOMETRIC_MINISWHITE, 1, 1, {0x81}},
                      {2, 2, PHOTOMETRIC_MINISBLACK, 8, 1, {0, 50, 100, 255}},
                      {1, 2, PHOTOMETRIC_RGB, 8, 3, {1, 2, 3, 4, 5, 6}},
                      {2, 1, PHOTOMETRIC_SEPARATED, 8, 4, {10, 20, 30, 40, 0, 0, 0, 255}},
                      {1, 1, PHOTOMETRIC_RGB, 16, 3, {0x00, 0xff, 0xff, 0x00, 0x34, 0x12}},
                  });
  ASSERT_EQ(DetectFileType(path), FileType::kTiff);
  auto source = OpenTiff(path);
  ExpectPages(ReadAll(*source),
              {
                  {8, 1, PixelFormat::kGray, {0, 255, 255, 255, 255, 255, 255, 0}},
                  {2, 2, PixelFormat::kGray, {0, 50, 100, 255}},
                  {1, 2, PixelFormat::kRgb, {1, 2, 3, 4, 5, 6}},
                  {2, 1, PixelFormat::kCmyk, {10, 20, 30, 40, 0, 0, 0, 255}},
                  {1, 1, PixelFormat::kRgb, {0xff, 0x00, 0x12}},  // native 16-bit order, high byte kept
              });
}

TEST(TiffInput, TruncatedFileIsAnError) {
  ScratchDir dir;
  Bytes gray(64 * 64);
  for (size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<uint8_t>(i * 31);
  WriteTiff(dir / "full.tif", {{64, 64, PHOTOMETRIC_MINISBLACK, 8, 1, gray}});
  std::string full = print_test::ReadFile(dir / "full.tif");
  // The first third keeps the TIFF signature, so this file still looks like a TIFF and the failure
  // has to come from OpenTiff or from reading the page.
  WriteFile(dir / "cut.tif", full.substr(0, full.size() / 3));
  std::string error = ErrorOf([&] {
    auto source = OpenTiff(dir / "cut.tif");
    ReadAll(*source);
  });
  EXPECT_NE(error.find("TIFF"), std::string::npos) << error;
  EXPECT_NE(error, "(no error)");
}

TEST(FileType, ByContentNotByName) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    FileType type;
  };
  // Names and contents disagree on purpose: a PDF called .png, PostScript called .pdf, PNM called
  // .tif. The PDF marker is also found after a leading line of junk. The TIFF bytes contain zeros
  // and need the explicit length of 8.
  const Case kCases[] = {
      {"doc.png", "%PDF-1.4\n", FileType::kPdf},
      {"doc.bin", "junk\n%PDF-1.7\n", FileType::kPdf},
      {"x.pdf", "%!PS-Adobe-3.0\n", FileType::kPostScript},
      {"x.eps", "\xc5\xd0\xd3\xc6 binary", FileType::kPostScript},
      {"x.tif", "P6 1 1 255\n...", FileType::kPnm},
      {"x", std::string("MM\0*\0\0\0\x08", 8), FileType::kTiff},
      {"y", "\x89PNG\r\n\x1a\n....", FileType::kPng},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / c.name, c.bytes);
    EXPECT_EQ(DetectFileType(dir / c.name), c.type);
    std::remove((dir / c.name).c_str());
  }

  struct Bad {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // When the content matches no known type, the extension selects the message: .pdf and .PNG, in
  // either case of letters, say what the file is not, and a name without extension gives the
  // general text. An empty file is reported as empty even though it is called .png.
  const Bad kBad[] = {
      {"notes.pdf", "just some text\n", "not a PDF file"},
      {"photo.PNG", "GIF89a", "not a PNG file"},
      {"data", "hello", "unrecognised file type"},
      {"empty.png", "", "empty file"},
  };
  for (const Bad& c : kBad) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / c.name, c.bytes);
    EXPECT_NE(ErrorOf([&] { DetectFileType(dir / c.name); }).find(c.message), std::string::npos);
  }
  // Paths that cannot be read as files also end in InputError: a missing one carries the system's
  // text, and a directory is named as a folder.
  EXPECT_NE(ErrorOf([&] { DetectFileType(dir / "missing.png"); }).find("No such file"),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] { DetectFileType(dir.path()); }).find("folder"), std::string::npos);
}


// A PNG chunk: length, type, data and the CRC over type and data.
std::string PngChunk(const char* type, const std::string& data) {
  std::string chunk;
  // The length is big-endian and counts the data alone, without type or CRC: for 13 bytes of IHDR
  // data it is 00 00 00 0d.
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((data.size() >> shift) & 0xff);
  // Type and data are joined first because the CRC runs over both. Exactly four characters are
  // taken from type, so it must have at least that many.
  std::string body = std::string(type, 4) + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  chunk += body;
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((crc >> shift) & 0xff);
  return chunk;
}

// Most significant byte first, as PNG stores its integers: 18000 is 0x4650 and gives 00 00 46 50.
std::string BigEndian32(uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xff);
  return bytes;
}

TEST(HostileImages, ClearErrorsBeforeAnythingLargeIsAllocated) {
  ScratchDir dir;
  // Interlaced 18000 x 18000 RGB in a few dozen bytes: 972 MB if believed.
  {
    Bytef packed[64];
    // compress reads this as the room in packed and overwrites it with the bytes used, so the IDAT
    // chunk below must take its length from here and not from the array.
    uLongf packedSize = sizeof packed;
    const Bytef zeros[16] = {};
    ASSERT_EQ(compress(packed, &packedSize, zeros, sizeof zeros), Z_OK);
    // Completes the 13 bytes of IHDR: after width and height come depth 8, colour type 2 (RGB),
    // compression 0, filter 0 and interlace 1. The explicit length keeps the zeros.
    std::string header = BigEndian32(18000) + BigEndian32(18000) + std::string("\x08\x02\x00\x00\x01", 5);
    // The chunks carry correct CRCs, so the header is accepted as valid and the refusal has to
    // come from weighing the claimed size against the file's bytes.
    WriteFile(dir / "interlaced.png",
              "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", header) +
                  PngChunk("IDAT", std::string(reinterpret_cast<char*>(packed), packedSize)) +
                  PngChunk("IEND", ""));
  }
  // A tiled 16000 x 16000 RGB TIFF holding one deflated tile of 256.
  {
    TIFF* tif = TIFFOpen((dir / "tiled.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16000);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16000);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // Tiles of 1024 cover 16000 pixels in 16 steps, so the image claims 16 x 16 = 256 tiles; the
    // one written below is the tile at the origin.
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 1024);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 1024);
    // About 3 MB of zeros deflate to a few kilobytes, which keeps the file under the size limit
    // checked below.
    Bytes tile(1024 * 1024 * 3, 0);
    TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0);
    TIFFClose(tif);
  }
  // Only a thumbnail, no page.
  {
    TIFF* tif = TIFFOpen((dir / "thumbnail.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // This tag is the sole reason for refusal: the 2 x 2 grey image itself is complete and would
    // otherwise be a readable page.
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    uint8_t row[2] = {0, 255};
    for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tif, row, y, 0);
    TIFFClose(tif);
  }
  std::string pam = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n";
  // PAM allows TUPLTYPE to be repeated, the values adding up to one name. Here 20000 lines of 19
  // bytes make 380000 bytes, just under the 400000 limit below.
  for (int i = 0; i < 20000; ++i) pam += "TUPLTYPE GRAYSCALE\n";
  WriteFile(dir / "tuples.pam", pam + "ENDHDR\n\x80");

  struct Case {
    const char* file;
    // Lets one table hold the three openers, which share this signature.
    std::function<std::unique_ptr<PageSource>(const std::string&)> open;
    const char* message;
  };
  const Case kCases[] = {
      {"interlaced.png", OpenPng, "bytes cannot hold an interlaced 18000x18000 image"},
      {"tiled.tif", OpenTiff, "bytes of image data cannot hold a 16000x16000 image"},
      {"thumbnail.tif", OpenTiff, "only reduced-resolution images"},
      {"tuples.pam", OpenPnm, "TUPLTYPE too long"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    EXPECT_LT(print_test::ReadFile(dir / c.file).size(), 400000u) << "a small fixture";
    std::string error = ErrorOf([&] {
      auto source = c.open(dir / c.file);
      ReadAll(*source);
    });
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // Keeps messages short: the tuple type in tuples.pam is far longer than 200 characters, so an
    // error that quoted it in full would fail here.
    EXPECT_LT(error.size(), 200u);
  }
}

TEST(ImageResolution, PngAndTiffDeclareTheirSizeOnPaper) {
  ScratchDir dir;
  {
    // libpng is driven directly to add a pHYs chunk. The header and pHYs must be set before
    // png_write_info, which writes them out, and the file may be closed only after png_write_end.
    std::FILE* file = std::fopen((dir / "300dpi.png").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // pHYs counts pixels per metre: 11811 * 0.0254 = 299.9994 and 5906 * 0.0254 = 150.01, hence
    // the tolerance of 0.1 in the comparison. The two axes differ so that swapping them would
    // show.
    png_set_pHYs(png, info, 11811, 5906, PNG_RESOLUTION_METER);  // 300 x 150 dpi
    png_write_info(png, info);
    png_byte row[2] = {0, 255};
    png_write_row(png, row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
  }
  print_test::WritePng(dir / "plain.png", 2, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 255});
  {
    TIFF* tif = TIFFOpen((dir / "pages.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // TIFFWriteDirectory finishes a page and starts a fresh directory, so the tags are set again
    // for the second page and the resolution of the first does not carry over in the file.
    for (int page = 0; page < 2; ++page) {
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
      TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      if (page == 0) {  // 40 per centimetre; the second page declares none
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        // 40 per centimetre is 40 * 2.54 = 101.6 dpi. The second page must read as 0, which shows
        // that the reader does not keep the value of the page before it.
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 40.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 40.0f);
      }
      uint8_t row[2] = {0, 255};
      TIFFWriteScanline(tif, row, 0, 0);
      TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
  }
  struct Case {
    const char* name;
    std::unique_ptr<PageSource> source;
    std::vector<std::pair<double, double>> dpi;
  };
  // The sources are opened while this table is built, so the fixtures above have to be written and
  // closed by now. A resolution of 0 stands for a page that declares none.
  Case cases[] = {
      {"PNG with pHYs", OpenPng(dir / "300dpi.png"), {{300, 150}}},
      {"PNG without", OpenPng(dir / "plain.png"), {{0, 0}}},
      {"TIFF in centimetres, then none", OpenTiff(dir / "pages.tif"), {{101.6, 101.6}, {0, 0}}},
  };
  // Taken by reference because the unique_ptr makes a Case impossible to copy.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Page> pages = ReadAll(*c.source);
    ASSERT_EQ(pages.size(), c.dpi.size());
    for (size_t i = 0; i < pages.size(); ++i) {
      EXPECT_NEAR(pages[i].info.xDpi, c.dpi[i].first, 0.1);
      EXPECT_NEAR(pages[i].info.yDpi, c.dpi[i].second, 0.1);
    }
  }
}

}  // namespace
}  // namespace pagecolor_print

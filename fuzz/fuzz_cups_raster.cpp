// Reads the input as a CUPS raster stream the way rastertopagecolor takes it
// in: through the filter's RasterInput, each page header mapped to job
// settings and the raster's place on the page, its layout checked by the
// line converter, then its lines read, converted and placed. Checks:
// - every refusal (not raster, a cut or damaged header, a cut page, a
//   header the mapping or the converter cannot take) comes with a reason;
// - an accepted header gives a page of positive size and a colour mode of
//   1 or 4 planes; the converter reads lines of the header's bytes per line
//   and makes host lines of planes x the plug-in's stride for the raster's
//   width;
// - conversion and placement stay inside blocks of exactly their sizes
//   (ASan), and placement puts raster pixel x on page pixel left + x in
//   every plane, leaves the rest of the page line blank and drops what
//   falls off the page (checked on a page's first lines and every 32nd).
// Work per input is capped (kLineBytesBudget). The stream lives in memory.
#include <signal.h>

#include <memory>
#include <string>

#include "cups_settings.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/memory_file.h"
#include "include/pagecolor.h"
#include "line_converter.h"
#include "line_placement.h"
#include "plugin_host.h"
#include "raster_input.h"

namespace {

constexpr int64_t kLineBytesBudget = int64_t{1} << 20;
constexpr int kMaxPages = 16;

// Pixel x of a plane row: a sample, or a bit (most significant first).
int Pixel(const uint8_t* row, bool oneBit, int64_t x) {
  return oneBit ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
}

void CheckPlacement(const uint8_t* rasterLine, int32_t rasterWidth, int64_t left, int32_t colorMode,
                    int32_t jobWidth, const uint8_t* jobLine) {
  const bool oneBit = PAGECOLOR_ONE_BIT(colorMode);
  const int64_t rasterStride = PAGECOLOR_SRC_STRIDE(colorMode, rasterWidth);
  const int64_t jobStride = PAGECOLOR_SRC_STRIDE(colorMode, jobWidth);
  for (int plane = 0; plane < PAGECOLOR_PLANES(colorMode); ++plane) {
    const uint8_t* from = rasterLine + plane * rasterStride;
    const uint8_t* to = jobLine + plane * jobStride;
    for (int64_t x = 0; x < jobWidth; ++x) {
      const int64_t source = x - left;
      const int want = source >= 0 && source < rasterWidth ? Pixel(from, oneBit, source) : 0;
      FUZZ_CHECK(Pixel(to, oneBit, x) == want, x, left);
    }
  }
}

void ReadPages(pagecolor_cups::RasterInput& input) {
  int64_t budget = kLineBytesBudget;
  const pagecolor_cups::FilterOptions options;
  cups_page_header2_t header;
  for (int page = 0; page < kMaxPages; ++page) {
    std::string error;
    const pagecolor_cups::RasterInput::Next next = input.ReadHeader(&header, &error);
    if (next == pagecolor_cups::RasterInput::Next::kEnd) return;
    if (next == pagecolor_cups::RasterInput::Next::kFailed) {
      FUZZ_CHECK(!error.empty());
      return;
    }
    JobSettings settings;
    pagecolor_cups::PageFrame frame;
    if (!pagecolor_cups::MapPageSettings(header, options, &settings, &error, &frame)) {
      FUZZ_CHECK(!error.empty());
      return;
    }
    FUZZ_CHECK(settings.widthPixels > 0 && settings.heightLines > 0, settings.widthPixels,
               settings.heightLines);
    FUZZ_CHECK(frame.widthPixels == settings.widthPixels && frame.heightLines == settings.heightLines);
    const int planes = PAGECOLOR_PLANES(settings.colorMode);
    FUZZ_CHECK(planes == 1 || planes == 4, settings.colorMode);

    pagecolor_cups::LineConverter converter;
    if (!converter.Configure(header, settings.colorMode, &error)) {
      FUZZ_CHECK(!error.empty());
      return;
    }
    const int32_t rasterWidth = int32_t(header.cupsWidth);
    FUZZ_CHECK(int64_t(converter.hostLineBytes()) ==
                   planes * int64_t(PAGECOLOR_SRC_STRIDE(settings.colorMode, rasterWidth)),
               int64_t(converter.hostLineBytes()));
    const int colors = converter.rasterColors();
    FUZZ_CHECK(colors == 1 || colors == 3 || colors == 4, colors);
    const size_t rawBytes = converter.rawLineBytes();
    FUZZ_CHECK(rawBytes == header.cupsBytesPerLine, int64_t(rawBytes), header.cupsBytesPerLine);
    const int64_t jobLineBytes = pagecolor_host::HostLineBytes(settings);
    FUZZ_CHECK(jobLineBytes > 0, jobLineBytes);

    // One read per colour row when planar, as if each line's rows came in
    // turn: the converter sees the same bytes either way.
    const int reads = converter.planar() ? colors : 1;
    const int64_t cost = int64_t(rawBytes) * reads + int64_t(converter.hostLineBytes()) + jobLineBytes;
    if (cost > budget) return;
    std::unique_ptr<uint8_t[]> raw(new uint8_t[rawBytes * size_t(reads)]);
    std::unique_ptr<uint8_t[]> rasterLine(new uint8_t[converter.hostLineBytes()]);
    std::unique_ptr<uint8_t[]> jobLine(new uint8_t[size_t(jobLineBytes)]);
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
      if (budget < cost) return;
      budget -= cost;
      for (int r = 0; r < reads; ++r) {
        if (!input.ReadPixels(raw.get() + size_t(r) * rawBytes, rawBytes)) {
          FUZZ_CHECK(!input.ReadError().empty());
          return;  // the stream ended inside the page
        }
      }
      const uint8_t* rows[4];
      const size_t rowBytes = converter.planar() ? rawBytes : rawBytes / size_t(colors);
      for (int c = 0; c < colors; ++c) rows[c] = raw.get() + size_t(c) * rowBytes;
      for (int c = colors; c < 4; ++c) rows[c] = rows[0];
      converter.ConvertLine(rows, rasterLine.get());
      pagecolor_cups::PlaceLine(rasterLine.get(), rasterWidth, frame.rasterLeft, settings.colorMode,
                                settings.widthPixels, jobLine.get());
      // Pixel by pixel the check costs more than the rest: a page's first
      // lines and every 32nd after them are enough to see a wrong place.
      if (y < 4 || y % 32 == 0)
        CheckPlacement(rasterLine.get(), rasterWidth, frame.rasterLeft, settings.colorMode,
                       settings.widthPixels, jobLine.get());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const volatile sig_atomic_t kNotCanceled = 0;
  pagecolor_cups::RasterInput input(pagecolor_fuzz::MemoryFile("fuzz-cups-raster", data, size),
                                    &kNotCanceled);
  std::string error;
  if (!input.Open(&error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  ReadPages(input);
  return 0;
}

// Reads the input as a CUPS raster stream the way rastertopagecolor takes it
// in: each page header through libcups, mapped to job settings, its layout
// checked by the line converter, then its lines read and converted. Checks:
// - a header the mapping accepts gives settings the plug-in can be handed
//   (positive sides and resolutions, a colour mode with 1 or 4 planes) and
//   a host line of exactly planes x the plug-in's stride for its width;
// - a layout the converter accepts reads lines of the header's bytes per
//   line (one colour's row when planar) and converts each one into a
//   block of exactly hostLineBytes() (so a longer store shows under ASan)
//   from rows of exactly rawLineBytes().
// Work per input is capped (kLineBytesBudget). The stream lives in memory.
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cups_settings.h"
#include "fuzz/fuzz_input.h"
#include "include/pagecolor.h"
#include "line_converter.h"

namespace {

constexpr int64_t kLineBytesBudget = int64_t{4} << 20;
constexpr int kMaxPages = 16;

int AsFile(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("fuzz-cups-raster", 0);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  size_t written = 0;
  while (written < size) {
    const ssize_t n = pwrite(fd, data + written, size - written, off_t(written));
    FUZZ_CHECK(n > 0, n);
    written += size_t(n);
  }
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  return fd;
}

void ReadPages(cups_raster_t* raster) {
  int64_t budget = kLineBytesBudget;
  const pagecolor_cups::FilterOptions options;
  cups_page_header2_t header;
  for (int page = 0; page < kMaxPages && cupsRasterReadHeader2(raster, &header); ++page) {
    JobSettings settings;
    std::string error;
    if (!pagecolor_cups::MapPageSettings(header, options, &settings, &error)) {
      FUZZ_CHECK(!error.empty());
      return;
    }
    FUZZ_CHECK(settings.widthPixels > 0 && settings.heightLines > 0, settings.widthPixels,
               settings.heightLines);
    FUZZ_CHECK(settings.xResolution > 0 && settings.yResolution > 0);
    const int planes = PAGECOLOR_PLANES(settings.colorMode);
    FUZZ_CHECK(planes == 1 || planes == 4, settings.colorMode);

    pagecolor_cups::LineConverter converter;
    if (!converter.Configure(header, settings.colorMode, &error)) {
      FUZZ_CHECK(!error.empty());
      return;
    }
    const int64_t width = settings.widthPixels;
    const int64_t stride = PAGECOLOR_ONE_BIT(settings.colorMode) ? ((width + 31) / 32) * 4 : width;
    FUZZ_CHECK(int64_t(converter.hostLineBytes()) == planes * stride,
               int64_t(converter.hostLineBytes()), planes * stride);
    const int colors = converter.rasterColors();
    FUZZ_CHECK(colors == 1 || colors == 3 || colors == 4, colors);
    const size_t rawBytes = converter.rawLineBytes();
    FUZZ_CHECK(rawBytes == header.cupsBytesPerLine, int64_t(rawBytes), header.cupsBytesPerLine);

    // One read per colour row when planar, as if each line's rows came in
    // turn: the converter sees the same bytes either way.
    const int reads = converter.planar() ? colors : 1;
    if (int64_t(rawBytes) * reads + int64_t(converter.hostLineBytes()) > budget) return;
    std::unique_ptr<uint8_t[]> raw(new uint8_t[rawBytes * size_t(reads)]);
    std::unique_ptr<uint8_t[]> hostLine(new uint8_t[converter.hostLineBytes()]);
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
      const int64_t cost = int64_t(rawBytes) * reads + int64_t(converter.hostLineBytes());
      if (budget < cost) return;
      budget -= cost;
      for (int r = 0; r < reads; ++r)
        if (cupsRasterReadPixels(raster, raw.get() + size_t(r) * rawBytes, unsigned(rawBytes)) != rawBytes)
          return;  // the stream ended inside the page
      const uint8_t* rows[4];
      const size_t rowBytes = converter.planar() ? rawBytes : rawBytes / size_t(colors);
      for (int c = 0; c < colors; ++c) rows[c] = raw.get() + size_t(c) * rowBytes;
      for (int c = colors; c < 4; ++c) rows[c] = rows[0];
      converter.ConvertLine(rows, hostLine.get());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = AsFile(data, size);
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
  if (raster == nullptr) return 0;
  ReadPages(raster);
  cupsRasterClose(raster);
  return 0;
}

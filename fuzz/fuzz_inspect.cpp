// Runs the job reader on arbitrary bytes (seeded with real jobs of every
// colour mode). It must accept or reject, never read outside the input (an
// exact-size copy) nor ask for memory beyond its limits, which are set small
// here. A fault carries a message and an offset inside the input. Accepted
// jobs add up: they tile the input, their pages' sizes sum to the job's, a
// band's sizes to its page's, every band handed to the band sink has planes
// rows of lineBytes for each of its lines, and a held page has them all.
// Input: one flag byte (bit 0: hold pages, bit 1: decode bands), then the
// jobs.
#include <cstring>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "reader/job_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace reader = pagecolor::reader;
  if (size == 0) return 0;
  const bool holdPages = data[0] & 1;
  const bool decodeBands = data[0] & 2;
  const size_t inputBytes = size - 1;
  std::unique_ptr<uint8_t[]> input(new uint8_t[inputBytes ? inputBytes : 1]);
  if (inputBytes) std::memcpy(input.get(), data + 1, inputBytes);
  const uint8_t* at = inputBytes ? input.get() : input.get() + 1;

  reader::ReadOptions options;
  options.maxWidthPixels = 1 << 14;
  options.maxPageBytes = uint64_t{16} << 20;
  options.maxJobBytes = uint64_t{64} << 20;
  size_t pagesSeen = 0;
  uint64_t bandBytesSeen = 0;
  if (holdPages) {
    options.onPage = [&](const reader::Job&, const reader::PageInfo& page,
                         const reader::PageRaster& raster) {
      FUZZ_CHECK(raster.planes == 1 || raster.planes == 4, raster.planes);
      FUZZ_CHECK(raster.lineBytes >= 1 && raster.heightLines >= 1);
      const uint64_t planeBytes = uint64_t(raster.lineBytes) * uint64_t(raster.heightLines);
      for (int p = 0; p < raster.planes; ++p)
        FUZZ_CHECK(raster.plane[size_t(p)].size() == planeBytes, p, (long long)planeBytes);
      FUZZ_CHECK(page.rawBytes == planeBytes * uint64_t(raster.planes));
      FUZZ_CHECK(page.rawBytes <= options.maxPageBytes);
      ++pagesSeen;
      return true;
    };
  }
  if (decodeBands) {
    options.onBand = [&](const reader::Job& job, const reader::PageInfo&,
                         const reader::BandInfo& band, const reader::BandRows& rows) {
      FUZZ_CHECK(rows.lines == band.lines && rows.planes == job.setup.planes);
      const uint64_t planeBytes = uint64_t(rows.lineBytes) * uint64_t(rows.lines);
      FUZZ_CHECK(planeBytes * uint64_t(rows.planes) == band.rawBytes);
      // Every row byte is readable.
      uint8_t sum = 0;
      for (int p = 0; p < rows.planes; ++p)
        for (uint64_t i = 0; i < planeBytes; ++i) sum = uint8_t(sum + rows.plane[p][i]);
      bandBytesSeen += band.rawBytes + (sum & 0);
      return true;
    };
  }
  std::vector<reader::Job> jobs;
  reader::ReadError error;
  if (!reader::ReadJobs(at, inputBytes, options, &jobs, &error)) {
    FUZZ_CHECK(!error.message.empty());
    FUZZ_CHECK(error.offset <= inputBytes, (long long)error.offset, (long long)inputBytes);
    return 0;
  }
  size_t next = 0;
  size_t pages = 0;
  uint64_t allRaw = 0;
  for (const reader::Job& job : jobs) {
    FUZZ_CHECK(job.offset == next && job.bytes > 0);
    next += size_t(job.bytes);
    uint64_t rawBytes = 0, dataBytes = 0;
    for (const reader::PageInfo& page : job.pages) {
      uint64_t pageRaw = 0, pageData = 0, bandWire = 0;
      FUZZ_CHECK(size_t(page.bandCount) == page.bands.size());
      for (const reader::BandInfo& band : page.bands) {
        FUZZ_CHECK(band.dataBytes <= band.wireBytes);
        FUZZ_CHECK(band.method == 30 || band.dataBytes == band.rawBytes);
        FUZZ_CHECK(band.dataOffset > band.offset && band.dataOffset + band.dataBytes <= next);
        pageRaw += band.rawBytes;
        pageData += band.dataBytes;
        bandWire += band.wireBytes;
      }
      FUZZ_CHECK(pageRaw == page.rawBytes && pageData == page.dataBytes);
      FUZZ_CHECK(bandWire < page.wireBytes && page.wireBytes <= job.bytes);
      rawBytes += page.rawBytes;
      dataBytes += page.dataBytes;
    }
    FUZZ_CHECK(rawBytes == job.rawBytes && dataBytes == job.dataBytes);
    FUZZ_CHECK(dataBytes <= job.bytes);
    if (holdPages) FUZZ_CHECK(rawBytes <= options.maxJobBytes);
    pages += job.pages.size();
    allRaw += rawBytes;
  }
  FUZZ_CHECK(next == inputBytes, (long long)next, (long long)inputBytes);
  if (holdPages) FUZZ_CHECK(pagesSeen == pages);
  if (decodeBands) FUZZ_CHECK(bandBytesSeen == allRaw);
  return 0;
}

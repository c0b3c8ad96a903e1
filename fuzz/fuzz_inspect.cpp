// Runs the job inspector's strict parser on arbitrary bytes (seeded with
// real jobs of every colour mode). It must accept or reject, never read
// outside the input (an exact-size copy) nor ask for memory beyond its
// limits, which are set small here. A fault carries a message and an offset
// inside the input. An accepted job adds up: its pages' sizes sum to the
// job's, a band's sizes to its page's, and every page raster handed to the
// page sink has planes rows of lineBytes for each of its lines.
// Input: one flag byte (bit 0: keep page rasters), then the job.
#include <cstring>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "tools/inspect/job_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace inspect = pagecolor::inspect;
  if (size == 0) return 0;
  const bool keepRasters = data[0] & 1;
  const size_t jobBytes = size - 1;
  std::unique_ptr<uint8_t[]> job(new uint8_t[jobBytes ? jobBytes : 1]);
  if (jobBytes) std::memcpy(job.get(), data + 1, jobBytes);
  const uint8_t* at = jobBytes ? job.get() : job.get() + 1;

  inspect::ParseOptions options;
  options.maxWidthPixels = 1 << 14;
  options.maxPageBytes = uint64_t{16} << 20;
  options.maxJobBytes = uint64_t{64} << 20;
  int pagesSeen = 0;
  if (keepRasters) {
    options.onPage = [&](const inspect::PageInfo& page, const inspect::PageRaster& raster) {
      FUZZ_CHECK(raster.planes == 1 || raster.planes == 4, raster.planes);
      FUZZ_CHECK(raster.lineBytes >= 1 && raster.heightLines >= 0);
      const uint64_t planeBytes = uint64_t(raster.lineBytes) * uint64_t(raster.heightLines);
      for (int p = 0; p < raster.planes; ++p)
        FUZZ_CHECK(raster.plane[size_t(p)].size() == planeBytes, p, (long long)planeBytes);
      FUZZ_CHECK(page.rawBytes == planeBytes * uint64_t(raster.planes));
      ++pagesSeen;
      return true;
    };
  }
  inspect::Job parsed;
  inspect::ParseError error;
  if (!inspect::ParseJob(at, jobBytes, options, &parsed, &error)) {
    FUZZ_CHECK(!error.message.empty());
    FUZZ_CHECK(error.offset <= jobBytes, (long long)error.offset, (long long)jobBytes);
    return 0;
  }
  FUZZ_CHECK(parsed.fileBytes == jobBytes);
  uint64_t rawBytes = 0, dataBytes = 0;
  for (const inspect::PageInfo& page : parsed.pages) {
    uint64_t pageRaw = 0, pageData = 0, bandWire = 0;
    for (const inspect::BandInfo& band : page.bands) {
      FUZZ_CHECK(band.dataBytes <= band.wireBytes);
      FUZZ_CHECK(band.method == 30 || band.dataBytes == band.rawBytes);
      pageRaw += band.rawBytes;
      pageData += band.dataBytes;
      bandWire += band.wireBytes;
    }
    FUZZ_CHECK(pageRaw == page.rawBytes && pageData == page.dataBytes);
    FUZZ_CHECK(bandWire < page.wireBytes && page.wireBytes <= jobBytes);
    FUZZ_CHECK(page.rawBytes <= options.maxPageBytes);
    rawBytes += page.rawBytes;
    dataBytes += page.dataBytes;
  }
  FUZZ_CHECK(rawBytes == parsed.rawBytes && dataBytes == parsed.dataBytes);
  FUZZ_CHECK(rawBytes <= options.maxJobBytes && dataBytes <= jobBytes);
  if (keepRasters) FUZZ_CHECK(size_t(pagesSeen) == parsed.pages.size());
  return 0;
}

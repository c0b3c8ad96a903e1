// The band planes of the pages (page_files.h) the page and job benchmarks
// run on, the baselines over them, and the table they print.
//
// Every benchmark records the median of its timed iterations (after one
// untimed warm-up) under a key; the summary printed at exit turns them into
// MB/s of raw raster and into ratios against the baselines of the same page.
#ifndef PAGECOLOR_BENCH_PAGE_CORPUS_H
#define PAGECOLOR_BENCH_PAGE_CORPUS_H

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <chrono>
#include <map>
#include <memory>

#include "bench_machine.h"
#include "page_files.h"

namespace pagebench {

// ---- band planes ----------------------------------------------------------------

// The page's band planes one after another (band 0 plane 0, band 0 plane 1,
// ...): 64-line bands, the last one shorter, as contiguous rows.
struct BandPlanes {
  std::string key;
  std::vector<uint8_t> bytes;
  std::vector<size_t> offset;
  std::vector<int32_t> lines;
  int32_t lineBytes = 0;
};

inline const BandPlanes& BandPlanesOf(const PageImage& page) {
  static BandPlanes planes;
  if (planes.key == page.key) return planes;
  planes = BandPlanes{};
  planes.key = page.key;
  planes.lineBytes = page.lineBytes;
  planes.bytes.resize(size_t(page.rawBytes()));
  size_t at = 0;
  for (int32_t top = 0; top < kHeightLines; top += kBandLines) {
    const int32_t lines = std::min(kBandLines, kHeightLines - top);
    for (int32_t p = 0; p < page.planes; ++p) {
      planes.offset.push_back(at);
      planes.lines.push_back(lines);
      for (int32_t y = 0; y < lines; ++y) {
        const uint8_t* row = page.host.data() + size_t(top + y) * page.hostLineBytes() +
                             size_t(p) * page.srcStride;
        std::memcpy(&planes.bytes[at], row, size_t(page.lineBytes));
        at += size_t(page.lineBytes);
      }
    }
  }
  return planes;
}

// The physical floor: every band plane copied into one band buffer.
inline void CopyBandPlanes(const BandPlanes& planes, uint8_t* band) {
  for (size_t i = 0; i < planes.offset.size(); ++i) {
    std::memcpy(band, planes.bytes.data() + planes.offset[i],
                size_t(planes.lines[i]) * size_t(planes.lineBytes));
    benchmark::ClobberMemory();
  }
}

// LZ4_compress_default over every band plane into out (at least
// LZ4_compressBound of a full plane); the compressed bytes of the page.
inline double Lz4BandPlanes(const BandPlanes& planes, std::vector<uint8_t>& out) {
  double total = 0;
  for (size_t i = 0; i < planes.offset.size(); ++i) {
    total += LZ4_compress_default(reinterpret_cast<const char*>(planes.bytes.data() + planes.offset[i]),
                                  reinterpret_cast<char*>(out.data()),
                                  planes.lines[i] * planes.lineBytes, int(out.size()));
  }
  benchmark::DoNotOptimize(total);
  return total;
}

// Each file registers its rows for one page; job_bench.cpp calls both page
// by page, so a page is loaded once and its rows run close together in time.
void RegisterPageBenchmarks(const std::string& doc, Raster raster);
void RegisterJobBenchmarks(const std::string& doc, Raster raster);

// ---- timing and results ---------------------------------------------------------------

using Clock = std::chrono::steady_clock;

inline int32_t Repetitions() {
  const char* text = std::getenv("PAGECOLOR_BENCH_REPS");
  const int value = text ? std::atoi(text) : 5;
  return std::max(1, value);
}

struct Result {
  double seconds = 0;   // median over the timed iterations
  double copySeconds = 0;  // median of the copy timed beside it, when there is one
  double lz4Seconds = 0;   // median of LZ4 over the same planes timed beside it, when there is one
  // Job rows: the cold baselines timed beside each page (caches evicted
  // before every pass, the job's own pass too) and, for pages that fit in
  // the last-level cache, the job and the copy warm, in time-stamp ticks.
  double readSeconds = 0;  // one read pass of the host's page
  double holdSeconds = 0;  // the page copied into a held page and read back: the turned floor
  double warmTicks = 0;
  double warmCopyTicks = 0;
  double rawBytes = 0;  // raster bytes one iteration handles
  double outBytes = 0;  // bytes produced, where that means something
  double extra[4] = {0, 0, 0, 0};
};

inline std::map<std::string, Result>& Results() {
  static std::map<std::string, Result> results;
  return results;
}

inline const Result* Find(const std::string& key) {
  const auto found = Results().find(key);
  return found == Results().end() || found->second.seconds <= 0 ? nullptr : &found->second;
}

template <typename Body>
double Seconds(Body body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

inline void Record(benchmark::State& state, const std::string& key, const Result& result) {
  Results()[key] = result;
  state.counters["MB/s"] = result.rawBytes / result.seconds / 1e6;
  if (result.outBytes > 0) state.counters["size%"] = 100.0 * result.outBytes / result.rawBytes;
}

}  // namespace pagebench

#endif

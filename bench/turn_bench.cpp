// Times the quarter turn of a whole held A4 page at 600 dpi (4960 x 7016
// pixels) as rotated mode does it: strip by strip (44 turned lines, then 64
// each), plane by plane, into band buffers. Pages of one 8-bit plane, four
// interleaved 8-bit planes, one one-bit plane and four one-bit planes, each
// direction, on every kernel path the CPU has. Each page first runs its
// baseline, memcpy of the same bytes from the page into the same band buffers
// strip by strip; the turn rows carry time_vs_memcpy, the turn's time over
// the baseline's (1 would be as fast as copying). The wide rows turn 256
// (8-bit) or 512 (one-bit) lines per call into a band buffer that large,
// which is what the turn would gain from a scratch buffer wider than a band:
// each visit of a source line then uses 256 or 64 bytes of it, not 64 or 8.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "raster/turn_kernels.h"
#include "raster/turn_kernels_testing.h"

namespace {

using pagecolor::TurnKernelPath;

constexpr int32_t kWidthPixels = 4960;
constexpr int32_t kHeightLines = 7016;
constexpr int32_t kFirstStrip = 44;
constexpr int32_t kStrip = 64;

struct Layout {
  const char* name;
  bool oneBit;
  int32_t planes;
};
const Layout kLayouts[] = {{"8bit/1plane", false, 1},
                           {"8bit/4planes", false, 4},
                           {"1bit/1plane", true, 1},
                           {"1bit/4planes", true, 4}};

// A held page and the band buffers of one job, made once per layout.
struct Job {
  int32_t lineBytes, turnedLines, turnedRowBytes, planes, wideStrip;
  std::unique_ptr<uint8_t[]> page;
  std::unique_ptr<uint8_t[]> bands;
  size_t pageBytes() const { return size_t(lineBytes) * planes * kHeightLines; }
  size_t turnedBytes() const { return size_t(turnedLines) * turnedRowBytes * planes; }
  // Band buffers of wideStrip lines; plain strips use the start of each.
  uint8_t* band(int32_t p) const { return bands.get() + size_t(p) * wideStrip * turnedRowBytes; }
};

const Job& JobFor(const Layout& layout) {
  static std::map<const Layout*, Job> jobs;
  auto found = jobs.find(&layout);
  if (found != jobs.end()) return found->second;
  Job job;
  job.lineBytes = layout.oneBit ? (kWidthPixels + 7) / 8 : kWidthPixels;
  job.turnedLines = layout.oneBit ? kWidthPixels : job.lineBytes;
  job.turnedRowBytes = layout.oneBit ? (kHeightLines + 7) / 8 : kHeightLines;
  job.planes = layout.planes;
  job.wideStrip = layout.oneBit ? 512 : 256;
  // Plain heap memory, as the driver gets it: no huge pages asked for.
  job.page.reset(new uint8_t[job.pageBytes()]);
  uint32_t x = 12345;
  for (size_t k = 0; k < job.pageBytes(); ++k)
    job.page[k] = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
  const size_t bandBytes = size_t(job.wideStrip) * job.turnedRowBytes * job.planes;
  job.bands.reset(new uint8_t[bandBytes]);
  std::memset(job.bands.get(), 0, bandBytes);
  return jobs.emplace(&layout, std::move(job)).first->second;
}

template <typename PerStrip>
void ForEachStrip(const Job& job, int32_t strip, PerStrip perStrip) {
  for (int32_t first = 0, end = std::min(strip == kStrip ? kFirstStrip : strip, job.turnedLines);
       first < job.turnedLines; first = end, end = std::min(end + strip, job.turnedLines))
    perStrip(first, end);
}

void CopyPage(const Job& job) {
  const uint8_t* from = job.page.get();
  ForEachStrip(job, kStrip, [&](int32_t first, int32_t end) {
    const size_t bytes = size_t(end - first) * job.turnedRowBytes;
    for (int32_t p = 0; p < job.planes; ++p, from += bytes) std::memcpy(job.band(p), from, bytes);
    benchmark::ClobberMemory();
  });
}

using Kernel = void (*)(const uint8_t*, ptrdiff_t, int32_t, int32_t, int32_t, int32_t, uint8_t*);

void TurnPage(const Job& job, Kernel kernel, int32_t columns, int32_t strip) {
  const ptrdiff_t stride = ptrdiff_t(job.planes) * job.lineBytes;
  ForEachStrip(job, strip, [&](int32_t first, int32_t end) {
    for (int32_t p = 0; p < job.planes; ++p)
      kernel(job.page.get() + ptrdiff_t(p) * job.lineBytes, stride, kHeightLines, columns, first,
             end, job.band(p));
    benchmark::ClobberMemory();
  });
}

using Clock = std::chrono::steady_clock;

// Seconds per page of the whole timed loop.
template <typename Body>
double TimePages(benchmark::State& state, const Job& job, Body body) {
  const auto start = Clock::now();
  for (auto _ : state) body();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(job.turnedBytes()));
  return seconds / double(state.iterations());
}

std::map<const Layout*, double>& BaselineSeconds() {
  static std::map<const Layout*, double> seconds;
  return seconds;
}

void RunBaseline(benchmark::State& state, const Layout& layout) {
  const Job& job = JobFor(layout);
  BaselineSeconds()[&layout] = TimePages(state, job, [&] { CopyPage(job); });
}

void RunTurn(benchmark::State& state, const Layout& layout, bool clockwise, bool wide,
             TurnKernelPath path) {
  if (!pagecolor::SetTurnKernelPathForTesting(path)) {
    state.SkipWithError("path not available on this CPU");
    return;
  }
  const Job& job = JobFor(layout);
  const Kernel kernel =
      layout.oneBit
          ? (clockwise ? pagecolor::TurnBitsClockwise : pagecolor::TurnBitsCounterClockwise)
          : (clockwise ? pagecolor::TurnBytesClockwise : pagecolor::TurnBytesCounterClockwise);
  const int32_t columns = layout.oneBit ? kWidthPixels : job.lineBytes;
  const int32_t strip = wide ? job.wideStrip : kStrip;
  const double seconds = TimePages(state, job, [&] { TurnPage(job, kernel, columns, strip); });
  pagecolor::ResetTurnKernelPathForTesting();
  const auto baseline = BaselineSeconds().find(&layout);
  if (baseline != BaselineSeconds().end() && baseline->second > 0)
    state.counters["time_vs_memcpy"] = seconds / baseline->second;
}

const bool kRegistered = [] {
  for (const Layout& layout : kLayouts) {
    benchmark::RegisterBenchmark((std::string("Turn/memcpy/") + layout.name).c_str(),
                                 [&layout](benchmark::State& state) { RunBaseline(state, layout); })
        ->Unit(benchmark::kMillisecond);
    for (TurnKernelPath path :
         {TurnKernelPath::kScalar, TurnKernelPath::kSse2, TurnKernelPath::kAvx2}) {
      struct Walk {
        const char* name;
        bool clockwise, wide;
      };
      for (const Walk& walk :
           {Walk{"cw", true, false}, Walk{"ccw", false, false}, Walk{"cw-wide", true, true}}) {
        const bool clockwise = walk.clockwise, wide = walk.wide;
        const std::string name = std::string("Turn/") + pagecolor::TurnKernelPathName(path) + "/" +
                                 walk.name + "/" + layout.name;
        benchmark::RegisterBenchmark(name.c_str(), [&layout, clockwise, wide,
                                                    path](benchmark::State& state) {
          RunTurn(state, layout, clockwise, wide, path);
        })->Unit(benchmark::kMillisecond);
      }
    }
  }
  return true;
}();

}  // namespace

// Times a whole turned A4 page at 600 dpi (4960 x 7016 pixels) as rotated
// mode handles it: the intake of the host's lines into the held page, in
// calls of 32 lines, then the turn strip by strip (44 turned lines, then 64
// each), plane by plane, into band buffers. Pages of one 8-bit plane, four
// 8-bit planes, one one-bit plane and four one-bit planes, each direction, on
// every kernel path the CPU has, for the driver's column tiles and, for the
// 8-bit pages, also plain rows (each line's planes back to back, turned with
// the byte kernels' row-major walk).
//
// Each page is preceded by its baseline, memcpy of the same bytes from the
// host's page into the band buffers band by band, as an unturned page is
// taken in. The rows carry the intake's, the turn's and both phases' time over
// the baseline's (intake_x, turn_x, total_x; 1 would be as fast as copying).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "page_corpus.h"
#include "raster/held_page.h"
#include "raster/raster_plan.h"
#include "raster/row_copy.h"
#include "raster/turn_kernels.h"

namespace {

using pagecolor::RasterPlan;
using pagecolor::TurnKernelPath;

constexpr int32_t kWidthPixels = 4960;
constexpr int32_t kHeightLines = 7016;
constexpr int32_t kCallLines = 32;
constexpr int32_t kBandTopOffset = 20;  // 600 dpi: first strip 44 lines

struct Layout {
  const char* name;
  int32_t colorMode;
};
const Layout kLayouts[] = {
    {"8bit/1plane", 1}, {"8bit/4planes", 4}, {"1bit/1plane", 0}, {"1bit/4planes", 3}};

JobSettings SettingsFor(const Layout& layout, bool clockwise) {
  JobSettings s{};
  s.colorMode = layout.colorMode;
  s.widthPixels = kWidthPixels;
  s.heightLines = kHeightLines;
  s.yResolution = 600;
  s.orientation = clockwise ? 0 : 1;
  s.paperCode = clockwise ? 14 : 13;  // both turned
  return s;
}

// The host's page, a held page and the band buffers, made once per layout.
struct Job {
  RasterPlan geometry{};
  size_t hostBytes = 0, heldBytes = 0, planeBandBytes = 0;
  std::unique_ptr<uint8_t[]> host, held, bands;
};

const Job& JobFor(const Layout& layout) {
  static std::map<const Layout*, Job> jobs;
  auto found = jobs.find(&layout);
  if (found != jobs.end()) return found->second;
  Job job;
  const RasterPlan& d = job.geometry = pagecolor::PlanRaster(SettingsFor(layout, true));
  job.hostBytes = size_t(d.hostLineBytes) * kHeightLines;
  job.heldBytes = size_t(d.pageBufferBytes);
  job.planeBandBytes = size_t(d.planeBandBytes);
  // Plain heap memory, as the driver gets it: no huge pages asked for.
  job.host.reset(new uint8_t[job.hostBytes]);
  uint32_t x = 12345;
  for (size_t k = 0; k < job.hostBytes; ++k)
    job.host[k] = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
  job.held.reset(new uint8_t[job.heldBytes]);
  std::memset(job.held.get(), 0, job.heldBytes);
  job.bands.reset(new uint8_t[job.planeBandBytes * d.planes]);
  std::memset(job.bands.get(), 0, job.planeBandBytes * d.planes);
  return jobs.emplace(&layout, std::move(job)).first->second;
}

// A turned job on the bench's buffers, turning on one path.
struct Turned {
  RasterPlan plan;
  std::unique_ptr<pagecolor::HeldPage> held;
  uint8_t* band[4];
};

Turned TurnedFor(const Layout& layout, const Job& job, bool clockwise,
                 const pagecolor::TurnKernels& kernels) {
  Turned t{pagecolor::PlanRaster(SettingsFor(layout, clockwise), kernels),
           std::make_unique<pagecolor::HeldPage>(),
           {}};
  t.held->bytes = job.held.get();
  t.held->cells.limit = pagecolor::kBlankCellCount;
  for (int32_t p = 0; p < 4; ++p)
    t.band[p] = job.bands.get() + size_t(std::min(p, t.plan.planes - 1)) * job.planeBandBytes;
  return t;
}

template <typename PerStrip>
void ForEachStrip(int32_t turnedLines, PerStrip perStrip) {
  for (int32_t first = 0, end = std::min(64 - kBandTopOffset, turnedLines); first < turnedLines;
       first = end, end = std::min(end + 64, turnedLines))
    perStrip(first, end);
}

// Host rows into band buffers of 64 lines, as an unturned page is taken in.
void CopyPage(const Job& job) {
  const RasterPlan& d = job.geometry;
  const uint8_t* from = job.host.get();
  for (int32_t first = 0; first < kHeightLines; first += 64) {
    const int32_t lines = std::min(64, kHeightLines - first);
    for (int32_t i = 0; i < lines; ++i)
      for (int32_t p = 0; p < d.planes; ++p, from += d.srcStride)
        std::memcpy(job.bands.get() + size_t(p) * job.planeBandBytes + size_t(i) * d.lineBytes,
                    from, size_t(d.lineBytes));
    benchmark::ClobberMemory();
  }
}

void HoldTiles(Turned& t, const Job& job) {
  for (int32_t line = 0; line < kHeightLines; line += kCallLines) {
    const int32_t count = std::min(kCallLines, kHeightLines - line);
    pagecolor::HoldLines(*t.held, t.plan, line,
                         job.host.get() + size_t(line) * t.plan.hostLineBytes, count);
  }
  benchmark::ClobberMemory();
}

void TurnTiles(const Turned& t) {
  ForEachStrip(t.plan.turnedLines, [&](int32_t first, int32_t end) {
    pagecolor::TurnHeldStrip(*t.held, t.plan, first, end, t.band);
    benchmark::ClobberMemory();
  });
}

// The plain row layout: each line's planes back to back.
void HoldRows(const RasterPlan& d, const Job& job) {
  const uint8_t* from = job.host.get();
  uint8_t* to = job.held.get();
  for (int32_t line = 0; line < kHeightLines; ++line)
    for (int32_t p = 0; p < d.planes; ++p, from += d.srcStride, to += d.lineBytes)
      pagecolor::CopyRow(to, from, size_t(d.lineBytes));
  benchmark::ClobberMemory();
}

void TurnRows(const Turned& t, bool clockwise) {
  const RasterPlan& d = t.plan;
  const ptrdiff_t stride = ptrdiff_t(d.planes) * d.lineBytes;
  const int32_t columns = d.lineBytes;
  const auto kernel =
      clockwise ? pagecolor::TurnBytesClockwise : pagecolor::TurnBytesCounterClockwise;
  ForEachStrip(d.turnedLines, [&](int32_t first, int32_t end) {
    for (int32_t p = 0; p < d.planes; ++p)
      kernel(*d.kernels, t.held->bytes + ptrdiff_t(p) * d.lineBytes, stride, kHeightLines,
             columns, first, end, t.band[p], kHeightLines);
    benchmark::ClobberMemory();
  });
}

using Clock = std::chrono::steady_clock;

double SecondsOf(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void RunBaseline(benchmark::State& state, const Layout& layout) {
  const Job& job = JobFor(layout);
  for (auto _ : state) CopyPage(job);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(job.heldBytes));
}

// Every page is preceded by its baseline, so both see the same load on a
// shared machine.
void RunTurn(benchmark::State& state, const std::string& key, const Layout& layout, bool tiles,
             bool clockwise, TurnKernelPath path) {
  const pagecolor::TurnKernels* kernels = pagecolor::TurnKernelsFor(path);
  if (!kernels) {
    state.SkipWithError("path not available on this CPU");
    return;
  }
  const Job& job = JobFor(layout);
  Turned d = TurnedFor(layout, job, clockwise, *kernels);
  double copySeconds = 0, intakeSeconds = 0, turnSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto before = Clock::now();
    CopyPage(job);
    copySeconds += SecondsOf(before, Clock::now());
    state.ResumeTiming();
    const auto start = Clock::now();
    if (tiles) HoldTiles(d, job); else HoldRows(d.plan, job);
    const auto held = Clock::now();
    if (tiles) TurnTiles(d); else TurnRows(d, clockwise);
    const auto turned = Clock::now();
    intakeSeconds += SecondsOf(start, held);
    turnSeconds += SecondsOf(held, turned);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(job.heldBytes));
  if (copySeconds <= 0) return;
  state.counters["intake_x"] = intakeSeconds / copySeconds;
  state.counters["turn_x"] = turnSeconds / copySeconds;
  state.counters["total_x"] = (intakeSeconds + turnSeconds) / copySeconds;
  // For the summary: sums over the same pages, so their ratios hold.
  pagebench::Result result;
  result.seconds = turnSeconds;
  result.copySeconds = copySeconds;
  result.extra[0] = intakeSeconds;
  pagebench::Results()[key] = result;
}

const bool kRegistered = [] {
  for (const Layout& layout : kLayouts) {
    benchmark::RegisterBenchmark((std::string("Turn/memcpy/") + layout.name).c_str(),
                                 [&layout](benchmark::State& state) { RunBaseline(state, layout); })
        ->Unit(benchmark::kMillisecond);
    for (TurnKernelPath path :
         {TurnKernelPath::kScalar, TurnKernelPath::kSse2, TurnKernelPath::kAvx2,
          TurnKernelPath::kAvx512Gfni}) {
      for (bool tiles : {true, false}) {
        if (!tiles && (layout.colorMode == 0 || layout.colorMode == 3)) continue;
        for (bool clockwise : {true, false}) {
          const std::string name = std::string("Turn/") + pagecolor::TurnKernelPathName(path) +
                                   (tiles ? "/tiles/" : "/rows/") + (clockwise ? "cw/" : "ccw/") +
                                   layout.name;
          benchmark::RegisterBenchmark(name.c_str(), [name, &layout, tiles, clockwise,
                                                      path](benchmark::State& state) {
            RunTurn(state, name, layout, tiles, clockwise, path);
          })->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
  return true;
}();

}  // namespace

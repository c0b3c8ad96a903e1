// Whole jobs through the public interface, per page of the corpus: the
// library's InitializeDriver, the factory and driver tables, one job of
// several pages into a stream that reads every byte (a checksum). Modes 5
// and 4 (CMYK 8-bit, compressed and not) run on the CMYK page, 2 and 1 on
// the gray page, 0 on the one-bit gray page and 3 on the one-bit CMYK page,
// each on A4 turned (orientation 0) and unturned (orientation 1). The host
// hands each page over in one WriteLines call, and for some modes also in
// calls of 32 lines, as a RIP that renders in bands would.
//
// A counting allocator (SetHeapHooksForTesting) records the job's peak heap,
// which must be workArea + pageBuffer + the driver itself, however many pages
// the job has. The summary printed at exit combines these rows with those of
// page_bench.cpp. Every timed page is followed by its baselines: a read pass
// of the host's page, a copy of its band planes, in the compressed modes LZ4
// over them, and when turned the page held and read back. The caches are
// evicted before the job and before each baseline, so all of them start cold;
// a row's Time column holds all of these. The summary divides the medians,
// which keeps the ratios steady while the machine's load varies.
#include "checksum_stream.h"
#include "include/pagecolor.h"
#include "page_corpus.h"
#include "plugin/heap_testing.h"
#include "compress/band_encoder.h"
#include "raster/turn_kernels.h"

namespace pagebench {
namespace {

// ---- a counting heap ----------------------------------------------------------

struct HeapCount {
  int64_t current = 0;
  int64_t peak = 0;
  int64_t allocations = 0;
};
HeapCount gHeap;
constexpr size_t kHeaderBytes = 16;  // keeps malloc's alignment

void* CountingAllocate(size_t bytes) {
  auto* block = static_cast<uint8_t*>(std::malloc(bytes + kHeaderBytes));
  if (!block) return nullptr;
  std::memcpy(block, &bytes, sizeof bytes);
  gHeap.current += int64_t(bytes);
  gHeap.peak = std::max(gHeap.peak, gHeap.current);
  ++gHeap.allocations;
  return block + kHeaderBytes;
}

void CountingRelease(void* data) {
  uint8_t* block = static_cast<uint8_t*>(data) - kHeaderBytes;
  size_t bytes;
  std::memcpy(&bytes, block, sizeof bytes);
  gHeap.current -= int64_t(bytes);
  std::free(block);
}

// ---- the job ---------------------------------------------------------------------


// What the driver must hold, worked out from the settings alone.
int64_t ExpectedBuffers(const PageImage& page, int32_t mode, bool turned) {
  const bool oneBit = mode == 0 || mode == 3;
  const int64_t rowBytes = !turned ? page.lineBytes : oneBit ? (kHeightLines + 7) / 8 : kHeightLines;
  const int64_t bandBytes = 64 * page.planes * rowBytes;
  int64_t work = bandBytes;
  if (Compressed(mode)) work += bandBytes + (page.planes == 4 ? 36 : 0) + 6 * rowBytes;
  const int64_t held = turned ? int64_t(page.lineBytes) * page.planes * kHeightLines : 0;
  return work + held;
}

// An A4 job at 600 dpi in colorMode: orientation 0 turns it, 1 does not.
JobSettings BenchSettings(int32_t colorMode, int32_t orientation) {
  JobSettings settings{};
  settings.printerLevel = 1;
  settings.paperCode = 14;
  settings.orientation = orientation;
  settings.widthPixels = kWidthPixels;
  settings.heightLines = kHeightLines;
  settings.xResolution = settings.yResolution = 600;
  settings.colorMode = colorMode;
  settings.outputFace = 1;
  settings.copies = 1;
  return settings;
}

void RunJob(benchmark::State& state, const std::string& doc, JobKind kind, int32_t orientation) {
  const PageImage& page = LoadPage(doc, kind.raster);
  if (!page.ok) {
    state.SkipWithError("page not rendered (run bench/corpus.sh)");
    for (auto _ : state) {}
    return;
  }
  DriverFactory* factory = nullptr;
  InitializeDriver(&factory);
  pagecolor::SetHeapHooksForTesting({CountingAllocate, CountingRelease});
  gHeap = HeapCount{};

  JobSettings settings = BenchSettings(kind.colorMode, orientation);
  ChecksumStream sink{{&kChecksumOps}};

  PageDriver* driver = factory->ops->CreateDriver(factory);
  bool ok = driver && driver->ops->StartJob(driver, &sink.base, "bench", &settings);
  const int64_t peakAtStart = gHeap.peak;
  const int64_t allocationsAtStart = gHeap.allocations;
  int64_t pageStreamBytes = 0;
  int32_t pages = 0;
  // Each page is timed beside a copy of the same page's band planes.
  const BandPlanes& planes = BandPlanesOf(page);
  std::vector<uint8_t> band(size_t(kBandLines) * size_t(page.lineBytes));
  auto onePage = [&] {
    const int64_t before = sink.bytes;
    ok = ok && driver->ops->StartPage(driver);
    const int32_t step = kind.linesPerCall == 0 ? kHeightLines : kind.linesPerCall;
    for (int32_t line = 0; ok && line < kHeightLines; line += step) {
      ok = driver->ops->WriteLines(driver, page.host.data() + size_t(line) * page.hostLineBytes(),
                                   std::min(step, kHeightLines - line));
    }
    ok = ok && driver->ops->EndPage(driver, false);
    pageStreamBytes = sink.bytes - before;
    ++pages;
  };
  // Compressed pages are also timed beside LZ4 over the same planes.
  const bool withLz4 = Compressed(kind.colorMode);
  std::vector<uint8_t> lz4Out(withLz4 ? size_t(LZ4_compressBound(int(band.size()))) : 0);
  const bool turned = orientation == 0;
  // The turned floor: the host's page copied into a held page, then read back.
  std::vector<uint8_t> held(turned ? size_t(page.rawBytes()) : 0);
  auto holdAndRead = [&] {
    uint8_t* to = held.data();
    for (int32_t y = 0; y < kHeightLines; ++y)
      for (int32_t p = 0; p < page.planes; ++p, to += page.lineBytes)
        std::memcpy(to, page.host.data() + size_t(y) * page.hostLineBytes() + size_t(p) * page.srcStride,
                    size_t(page.lineBytes));
    gBenchSink = gBenchSink + ReadPass(held.data(), held.size());
  };
  // A page that fits in the last level beside its band planes is also timed warm.
  const bool fits = ThisMachine().l3 > 0 &&
                    double(page.host.size()) + page.rawBytes() <= 0.75 * double(ThisMachine().l3);
  onePage();
  CopyBandPlanes(planes, band.data());
  std::vector<double> jobSamples, copySamples, lz4Samples, readSamples, holdSamples, warmSamples,
      warmCopySamples;
  for (auto _ : state) {
    EvictCaches();
    jobSamples.push_back(Seconds(onePage));
    EvictCaches();
    readSamples.push_back(Seconds([&] { gBenchSink = gBenchSink + ReadPass(page.host.data(), page.host.size()); }));
    EvictCaches();
    copySamples.push_back(Seconds([&] { CopyBandPlanes(planes, band.data()); }));
    if (withLz4) {
      EvictCaches();
      lz4Samples.push_back(Seconds([&] { Lz4BandPlanes(planes, lz4Out); }));
    }
    if (turned) {
      EvictCaches();
      holdSamples.push_back(Seconds(holdAndRead));
    }
    if (fits) {
      onePage();
      uint64_t start = Ticks();
      onePage();
      warmSamples.push_back(double(Ticks() - start));
      CopyBandPlanes(planes, band.data());
      start = Ticks();
      CopyBandPlanes(planes, band.data());
      warmCopySamples.push_back(double(Ticks() - start));
    }
  }
  benchmark::DoNotOptimize(sink.checksum.mixed);
  const int64_t peakAfterPages = gHeap.peak;
  const int64_t pageAllocations = gHeap.allocations - allocationsAtStart;
  ok = ok && driver->ops->EndJob(driver, false, &settings);
  factory->ops->DestroyDriver(factory, driver);
  const int64_t leaked = gHeap.current;
  pagecolor::SetHeapHooksForTesting({nullptr, nullptr});
  if (!ok) state.SkipWithError("the job failed");

  const int64_t expected = ExpectedBuffers(page, kind.colorMode, turned);
  Result result;
  result.seconds = Median(jobSamples);
  result.copySeconds = Median(copySamples);
  result.lz4Seconds = Median(lz4Samples);
  result.readSeconds = Median(readSamples);
  result.holdSeconds = Median(holdSamples);
  result.warmTicks = Median(warmSamples);
  result.warmCopyTicks = Median(warmCopySamples);
  result.rawBytes = page.rawBytes();
  result.outBytes = double(pageStreamBytes);
  result.extra[0] = double(peakAfterPages);
  result.extra[1] = double(expected);
  // Growth after StartJob, allocations after StartJob, and bytes still held.
  result.extra[2] = double(peakAfterPages - peakAtStart);
  result.extra[3] = double(pageAllocations + leaked);
  Results()[JobKey(page.key, kind, turned)] = result;
  state.counters["MB/s"] = result.rawBytes / result.seconds / 1e6;
  state.counters["t/read"] = result.seconds / result.readSeconds;
  state.counters["t/copy"] = result.seconds / result.copySeconds;
  if (turned) state.counters["t/hold"] = result.seconds / result.holdSeconds;
  if (withLz4) state.counters["t/(copy+LZ4)"] = result.seconds / (result.copySeconds + result.lz4Seconds);
  state.counters["pages"] = pages;
  state.counters["peak_minus_buffers"] = double(peakAfterPages - expected);
}

// Target (3) on one job: each iteration times the page in one call, then
// twice in calls of 32 lines, then in one call again (caches evicted before
// each), so drift in the machine's load falls on both alike; separate rows
// run seconds apart and their ratio moved by 0.3 at a load of 4 to 10. The
// ratio is the median of the iterations' ratios. Both ways must send the
// same bytes.
void RunCallsPair(benchmark::State& state, const std::string& doc, JobKind kind, int32_t orientation) {
  const PageImage& page = LoadPage(doc, kind.raster);
  if (!page.ok) {
    state.SkipWithError("page not rendered (run bench/corpus.sh)");
    for (auto _ : state) {}
    return;
  }
  DriverFactory* factory = nullptr;
  InitializeDriver(&factory);
  JobSettings settings = BenchSettings(kind.colorMode, orientation);
  ChecksumStream sink{{&kChecksumOps}};
  PageDriver* driver = factory->ops->CreateDriver(factory);
  bool ok = driver && driver->ops->StartJob(driver, &sink.base, "bench", &settings);
  // One page sent step lines a call; its stream's checksum.
  auto sendPage = [&](int32_t step, Checksum& sum) {
    sink.checksum = Checksum{};
    ok = ok && driver->ops->StartPage(driver);
    for (int32_t line = 0; ok && line < kHeightLines; line += step)
      ok = driver->ops->WriteLines(driver, page.host.data() + size_t(line) * page.hostLineBytes(),
                                   std::min(step, kHeightLines - line));
    ok = ok && driver->ops->EndPage(driver, false);
    sum = sink.checksum;
  };
  Checksum whole{}, banded{};
  bool same = true;
  auto timed = [&](int32_t step) {
    EvictCaches();
    Checksum sum{};
    const double seconds = Seconds([&] { sendPage(step, sum); });
    const Checksum& first = step == kHeightLines ? whole : banded;
    same = same && sum.sum == first.sum && sum.mixed == first.mixed;
    return seconds;
  };
  sendPage(kHeightLines, whole);
  sendPage(kind.linesPerCall, banded);
  same = whole.sum == banded.sum && whole.mixed == banded.mixed;
  std::vector<double> wholeSamples, bandedSamples, ratios;
  for (auto _ : state) {
    const double w0 = timed(kHeightLines);
    const double b0 = timed(kind.linesPerCall);
    const double b1 = timed(kind.linesPerCall);
    const double w1 = timed(kHeightLines);
    wholeSamples.insert(wholeSamples.end(), {w0, w1});
    bandedSamples.insert(bandedSamples.end(), {b0, b1});
    ratios.push_back((w0 + w1) / (b0 + b1));
  }
  ok = ok && driver->ops->EndJob(driver, false, &settings);
  factory->ops->DestroyDriver(factory, driver);
  if (!ok) state.SkipWithError("the job failed");
  if (!same) state.SkipWithError("one call and calls of 32 lines sent different bytes");

  Result result;
  result.seconds = Median(wholeSamples);
  result.rawBytes = page.rawBytes();
  result.extra[0] = Median(bandedSamples);
  result.extra[1] = Median(ratios);
  // The iterations' ratios at a quarter and three quarters.
  std::sort(ratios.begin(), ratios.end());
  if (!ratios.empty()) {
    result.extra[2] = ratios[(ratios.size() - 1) / 4];
    result.extra[3] = ratios[(3 * (ratios.size() - 1) + 3) / 4];
  }
  Results()["calls/" + JobKey(page.key, kind, orientation == 0)] = result;
  state.counters["page/32"] = result.extra[1];
  state.counters["page_ms"] = 1e3 * result.seconds;
  state.counters["32_ms"] = 1e3 * result.extra[0];
}

}  // namespace

void RegisterJobBenchmarks(const std::string& doc, Raster raster) {
  for (const JobKind& kind : kJobKinds) {
    if (kind.raster != raster) continue;
    for (int32_t orientation : {1, 0}) {
      const std::string name = "Job/" + doc + "/" + RasterName(kind.raster) + "/mode" +
                               std::to_string(kind.colorMode) + "/calls_" + CallsName(kind) +
                               (orientation == 0 ? "/turned" : "/unturned");
      benchmark::RegisterBenchmark(name.c_str(), [doc, kind, orientation](benchmark::State& state) {
        RunJob(state, doc, kind, orientation);
      })->Iterations(Repetitions())->Unit(benchmark::kMillisecond);
      if (kind.linesPerCall != 32) continue;
      const std::string pair = "Calls/" + doc + "/" + RasterName(kind.raster) + "/mode" +
                               std::to_string(kind.colorMode) +
                               (orientation == 0 ? "/turned" : "/unturned");
      benchmark::RegisterBenchmark(pair.c_str(), [doc, kind, orientation](benchmark::State& state) {
        RunCallsPair(state, doc, kind, orientation);
      })->Iterations(Repetitions())->Unit(benchmark::kMillisecond);
    }
  }
}

namespace {

const bool kRegistered = [] {
  for (const Document& doc : Documents()) {
    for (Raster raster : {Raster::kCmyk, Raster::kGray, Raster::kMono, Raster::kCmykMono}) {
      RegisterPageBenchmarks(doc.name, raster);
      RegisterJobBenchmarks(doc.name, raster);
    }
  }
  return true;
}();

// ---- the summary -----------------------------------------------------------------

double Rate(const Result& r) { return r.rawBytes / r.seconds / 1e6; }

const char* Verdict(bool met) { return met ? "ok" : "MISSED"; }

void PrintPlanes() {
  std::printf(
      "\nBand planes, single thread, raw MB/s (x: encoder speed over the baseline's; size: %% of raw)\n");
  std::printf("%-16s %9s %8s %8s | %8s %6s %6s %6s | %8s %6s %6s | %6s %6s %6s %6s | %s\n", "page",
              "memcpy", "LZ4", "zlib1", "m30-al", "xcopy", "xLZ4", "xzlib", "m30-co", "xLZ4",
              "xzlib", "sz-al", "sz-co", "sz-LZ4", "sz-zl", "target");
  for (const Document& doc : Documents()) {
    for (Raster raster : {Raster::kCmyk, Raster::kGray}) {
      const std::string key = std::string(doc.name) + "/" + RasterName(raster);
      const Result* copy = Find(key + "/memcpy");
      const Result* lz4 = Find(key + "/lz4");
      const Result* zlib = Find(key + "/zlib1");
      const Result* al = Find(key + "/m30aligned");
      const Result* co = Find(key + "/m30continuous");
      if (!copy || !lz4 || !zlib || !al || !co) continue;
      const double pct = 100.0 / al->rawBytes;
      std::string target;
      if (std::string(doc.name) == "chart") {
        target = "(1) not a document page: for information";
      } else if (doc.photo) {
        const bool met = std::min(Rate(*al), Rate(*co)) >= 3 * Rate(*zlib) &&
                         std::max(al->outBytes, co->outBytes) <= zlib->outBytes;
        target = std::string("(2) >=3x zlib1, size <= zlib1: ") + Verdict(met);
      } else {
        target = std::string("(1) >= LZ4: ") + Verdict(std::min(Rate(*al), Rate(*co)) >= Rate(*lz4));
      }
      std::printf(
          "%-16s %9.0f %8.0f %8.0f | %8.0f %6.2f %6.2f %6.2f | %8.0f %6.2f %6.2f | %6.2f %6.2f %6.2f "
          "%6.2f | %s\n",
          key.c_str(), Rate(*copy), Rate(*lz4), Rate(*zlib), Rate(*al), Rate(*al) / Rate(*copy),
          Rate(*al) / Rate(*lz4), Rate(*al) / Rate(*zlib), Rate(*co), Rate(*co) / Rate(*lz4),
          Rate(*co) / Rate(*zlib), al->outBytes * pct, co->outBytes * pct, lz4->outBytes * pct,
          zlib->outBytes * pct, target.c_str());
      if (al->extra[0] > 0 || co->extra[0] > 0)
        std::printf("%-16s   planes over capacity (sent raw): aligned %.0f, continuous %.0f of %.0f\n",
                    "", al->extra[0], co->extra[0], al->extra[1]);
    }
  }
}

bool Photo(const std::string& doc) {
  for (const Document& d : Documents())
    if (doc == d.name) return d.photo;
  return false;
}

// The job's target against its cold baselines, empty where none applies.
std::string JobTarget(const std::string& doc, const JobKind& kind, bool turned, const Result& job) {
  char text[96] = "";
  if (Compressed(kind.colorMode) && (Photo(doc) || doc == "chart")) {
    const double r = job.seconds / (job.copySeconds + job.lz4Seconds);
    std::snprintf(text, sizeof text, "(1) <= 1.25x copy+LZ4: %s", Verdict(r <= 1.25));
  } else if (Compressed(kind.colorMode) && !turned) {
    std::snprintf(text, sizeof text, "(1) <= 2x read: %s", Verdict(job.seconds <= 2 * job.readSeconds));
  } else if (Compressed(kind.colorMode)) {
    std::snprintf(text, sizeof text, "(1) <= 1.5x hold: %s", Verdict(job.seconds <= 1.5 * job.holdSeconds));
  } else if ((kind.colorMode == 0 || kind.colorMode == 3) && !turned) {
    std::snprintf(text, sizeof text, "(2) <= 1.5x copy: %s", Verdict(job.seconds <= 1.5 * job.copySeconds));
  } else if (kind.colorMode == 0 || kind.colorMode == 3) {
    const bool met = Rate(job) >= 8000 || job.seconds <= 2.5 * job.copySeconds;
    std::snprintf(text, sizeof text, "(2) >= 8 GB/s or <= 2.5x copy: %s", Verdict(met));
  }
  return text;
}

void PrintJobs() {
  std::printf(
      "\nWhole jobs through the public interface, per page (t: job time over a baseline's; job and\n"
      "baselines cold: caches evicted before each; read = one read pass of the host's page, copy =\n"
      "its band planes into one band, hold = the page copied into a held page and read back;\n"
      "B/cyc: raster bytes per time-stamp tick, job and band copy warm, for pages that fit in L3)\n");
  std::printf("%-16s %-4s %-5s %-6s %7s %6s %6s %6s %6s %5s %5s %6s %7s | %s\n", "page", "mode",
              "calls", "turn", "MB/s", "t/read", "t/copy", "t/c+L", "t/hold", "B/cyc", "cpB/c",
              "size", "extra", "target");
  for (const Document& doc : Documents()) {
    for (const JobKind& kind : kJobKinds) {
      const std::string key = std::string(doc.name) + "/" + RasterName(kind.raster);
      for (bool turned : {false, true}) {
        const Result* job = Find(JobKey(key, kind, turned));
        if (!job) continue;
        auto ratio = [](double top, double bottom) {
          char t[16] = "-";
          if (top > 0 && bottom > 0) std::snprintf(t, sizeof t, "%.2f", top / bottom);
          return std::string(t);
        };
        const double tick = ThisMachine().tscHz;
        std::string bpc = "-", copyBpc = "-";
        if (job->warmTicks > 0 && tick > 0) {
          bpc = ratio(job->rawBytes, job->warmTicks);
          copyBpc = ratio(job->rawBytes, job->warmCopyTicks);
        }
        std::string target = JobTarget(doc.name, kind, turned, *job);
        // The driver object holds the held page's blank-cell map (8 KiB).
        const bool memoryMet = job->extra[2] == 0 && job->extra[3] == 0 &&
                               job->extra[0] - job->extra[1] < 16384;
        target += std::string(target.empty() ? "" : "; ") + "(7) heap: " + Verdict(memoryMet);
        std::printf("%-16s %-4d %-5s %-6s %7.0f %6s %6s %6s %6s %5s %5s %5.1f%% %7.0f | %s\n",
                    key.c_str(), kind.colorMode, CallsName(kind).c_str(), turned ? "turned" : "-",
                    Rate(*job), ratio(job->seconds, job->readSeconds).c_str(),
                    ratio(job->seconds, job->copySeconds).c_str(),
                    ratio(job->lz4Seconds > 0 ? job->seconds : 0, job->copySeconds + job->lz4Seconds).c_str(),
                    ratio(job->seconds, job->holdSeconds).c_str(), bpc.c_str(), copyBpc.c_str(),
                    100.0 * job->outBytes / job->rawBytes, job->extra[0] - job->extra[1], target.c_str());
      }
    }
  }
  std::printf("(extra: peak heap beyond workArea + pageBuffer, i.e. the driver object; the heap\n"
              " target also needs no growth and no allocation after StartJob, nothing left after\n"
              " DestroyDriver)\n");
}

// Target (3): the whole page in one call against the same page in calls of 32
// lines: the separate Job/ rows' medians, and the Calls/ row timing both in
// turn on one job, which carries the verdict when it ran: ok when its median
// is at most 1, a tie when above 1 but a quarter of its iterations were not,
// missed when one call was slower in three quarters of them.
void PrintCalls() {
  std::printf(
      "\nOne call per page against calls of 32 lines (page time / 32-line time, both cold; rows:\n"
      "the two Job/ rows' medians; paired: the Calls/ row, both timed in turn in one job)\n");
  std::printf("%-16s %-6s %-8s %6s %7s %13s %8s %8s | %s\n", "page", "mode", "turn", "rows",
              "paired", "quartiles", "page ms", "32 ms", "target");
  for (const Document& doc : Documents()) {
    for (const JobKind& kind : kJobKinds) {
      if (kind.linesPerCall != 0) continue;
      const std::string key = std::string(doc.name) + "/" + RasterName(kind.raster);
      const JobKind banded{kind.raster, kind.colorMode, 32};
      for (bool turned : {false, true}) {
        const Result* page = Find(JobKey(key, kind, turned));
        const Result* lines = Find(JobKey(key, banded, turned));
        const Result* pair = Find("calls/" + JobKey(key, banded, turned));
        if (!pair && (!page || !lines)) continue;
        char rows[16] = "-", paired[16] = "-", spread[32] = "-", pageMs[16] = "-", linesMs[16] = "-";
        if (page && lines) std::snprintf(rows, sizeof rows, "%.2f", page->seconds / lines->seconds);
        if (pair) {
          std::snprintf(paired, sizeof paired, "%.3f", pair->extra[1]);
          std::snprintf(spread, sizeof spread, "%.3f-%.3f", pair->extra[2], pair->extra[3]);
          std::snprintf(pageMs, sizeof pageMs, "%.1f", 1e3 * pair->seconds);
          std::snprintf(linesMs, sizeof linesMs, "%.1f", 1e3 * pair->extra[0]);
        }
        const double r = pair ? pair->extra[1] : page->seconds / lines->seconds;
        const char* verdict = r <= 1.0 ? "ok" : pair && pair->extra[2] <= 1.0 ? "tie" : "MISSED";
        std::printf("%-16s mode %d %-8s %6s %7s %13s %8s %8s | (3) not slower: %s\n", key.c_str(),
                    kind.colorMode, turned ? "turned" : "unturned", rows, paired, spread, pageMs,
                    linesMs, verdict);
      }
    }
  }
}

// What turning adds to a whole job, holding the page included; for
// information beside target (4), which is the turn itself (PrintKernelTurns).
void PrintTurns() {
  std::printf(
      "\nTurn inside whole jobs, uncompressed modes: (turned job - unturned job) / copy of the page,\n"
      "the held page's intake included\n");
  std::printf("%-16s %-5s %-5s %10s %10s | %s\n", "page", "mode", "calls", "turn/copy", "job/copy",
              "for information");
  for (const Document& doc : Documents()) {
    for (const JobKind& kind : kJobKinds) {
      if (Compressed(kind.colorMode)) continue;
      const std::string key = std::string(doc.name) + "/" + RasterName(kind.raster);
      const Result* copy = Find(key + "/memcpy");
      const Result* turned = Find(JobKey(key, kind, true));
      const Result* flat = Find(JobKey(key, kind, false));
      if (!copy || !turned || !flat) continue;
      const bool oneBit = kind.colorMode == 0 || kind.colorMode == 3;
      const double turn =
          turned->seconds / turned->copySeconds - flat->seconds / flat->copySeconds;
      const double limit = oneBit ? 4 : 2;
      std::printf("%-16s %-5d %-5s %10.2f %10.2f | within %.0fx copy: %s\n", key.c_str(),
                  kind.colorMode, CallsName(kind).c_str(), turn, turned->seconds / turned->copySeconds, limit,
                  turn <= limit ? "yes" : "no");
    }
  }
}

// The turn kernels alone over a whole held page (turn_bench.cpp), on the
// paths this CPU has.
void PrintKernelTurns() {
  bool header = false;
  for (const auto& [key, result] : Results()) {
    if (key.rfind("Turn/", 0) != 0 || key.find("/tiles/") == std::string::npos) continue;
    if (result.copySeconds <= 0) continue;
    if (!header) {
      std::printf(
          "\nTurn of a whole held page, strip by strip, against memcpy of the same bytes into the band "
          "buffers\n%-36s %9s %9s %9s | %s\n",
          "kernel", "intake_x", "turn_x", "total_x", "target");
      header = true;
    }
    const bool oneBit = key.find("/1bit/") != std::string::npos;
    const double turn = result.seconds / result.copySeconds;
    const double limit = oneBit ? 4 : 2;
    std::printf("%-36s %9.2f %9.2f %9.2f | (4) turn <= %.0fx copy: %s\n", key.c_str() + 5,
                result.extra[0] / result.copySeconds, turn,
                (result.extra[0] + result.seconds) / result.copySeconds, limit, Verdict(turn <= limit));
  }
}

// The plug-in chooses its turn kernels and its encoder's scans at run time.
const std::string kTurnPathText =
    std::string("turn kernels ") +
    pagecolor::TurnKernelPathName(pagecolor::PathOf(pagecolor::WidestTurnKernels())) +
    ", encoder " + pagecolor::EncoderPathName(pagecolor::WidestMethod30Encoders().path);
const char* const kTurnPath = kTurnPathText.c_str();

// Constructed before any result is stored, so it is destroyed after the
// benchmarks have run and before the results are.
struct Summary {
  Summary() { Results(); }
  ~Summary() {
    if (Results().empty()) return;
    PrintPlanes();
    std::printf("\n%s", DescribeMachine(kTurnPath).c_str());
    PrintJobs();
    PrintCalls();
    PrintTurns();
    PrintKernelTurns();
    std::fflush(stdout);
  }
} gSummary;

}  // namespace
}  // namespace pagebench

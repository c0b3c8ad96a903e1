// A timing host for the built plug-in, the way a printing host uses it: it
// loads pagecolor.dll (Windows, run under wine) or libpagecolor.so from its
// own folder through the public header, and times the job benchmark's jobs
// on the page corpus read from files, each page cold (caches evicted before
// it) into a stream that reads every byte. Standard library only, so the
// win32 build times the DLL and a Linux build the .so with the same code;
// bench/dll_ratio.sh runs both and prints the ratio row by row.
//
// usage: pagecolor-timing-host CORPUS_DIR [REPETITIONS [NAME_FILTER]]
// prints:  machine and build lines, then "row KEY MEDIAN_MS MB/s BYTES CHECKSUM
//          FASTEST_MS" per job.
#include <string>
#include <vector>

#include "bench_machine.h"
#include "checksum_stream.h"
#include "include/pagecolor.h"
#include "page_files.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace pagebench {
namespace {

InitializeDriverFunction LoadPlugin(std::string& error) {
#if defined(_WIN32)
  // LoadLibraryA searches the executable's folder first.
  HMODULE library = LoadLibraryA("pagecolor.dll");
  if (!library) {
    error = "LoadLibraryA(\"pagecolor.dll\") failed, error " + std::to_string(GetLastError());
    return nullptr;
  }
  FARPROC symbol = GetProcAddress(library, "InitializeDriver");
  if (!symbol) error = "pagecolor.dll exports no InitializeDriver";
  return reinterpret_cast<InitializeDriverFunction>(reinterpret_cast<void (*)()>(symbol));
#else
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string folder = length > 0 ? std::string(path, size_t(length)) : "./x";
  folder = folder.substr(0, folder.find_last_of('/'));
  void* library = dlopen((folder + "/libpagecolor.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    error = std::string("dlopen failed: ") + dlerror();
    return nullptr;
  }
  void* symbol = dlsym(library, "InitializeDriver");
  if (!symbol) error = "libpagecolor.so exports no InitializeDriver";
  return reinterpret_cast<InitializeDriverFunction>(symbol);
#endif
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One job of 1 + repetitions pages; the median of the timed pages, or a
// negative number when the driver fails. *streamBytes: one page's bytes;
// *fastest: the fastest page, the figure least exposed to a loaded machine.
double TimeJob(DriverFactory* factory, const PageImage& page, const JobKind& kind, bool turned,
               int repetitions, int64_t& streamBytes, uint64_t& checksum, double& fastest) {
  JobSettings settings{};
  settings.printerLevel = 1;
  settings.paperCode = 14;  // A4: orientation 0 turns, 1 does not
  settings.orientation = turned ? 0 : 1;
  settings.widthPixels = kWidthPixels;
  settings.heightLines = kHeightLines;
  settings.xResolution = settings.yResolution = 600;
  settings.colorMode = kind.colorMode;
  settings.outputFace = 1;
  settings.copies = 1;
  ChecksumStream sink{{&kChecksumOps}};
  PageDriver* driver = factory->ops->CreateDriver(factory);
  bool ok = driver && driver->ops->StartJob(driver, &sink.base, "timing", &settings);
  auto onePage = [&] {
    const int64_t before = sink.bytes;
    ok = ok && driver->ops->StartPage(driver);
    const int32_t step = kind.linesPerCall == 0 ? kHeightLines : kind.linesPerCall;
    for (int32_t line = 0; ok && line < kHeightLines; line += step)
      ok = driver->ops->WriteLines(driver, page.host.data() + size_t(line) * page.hostLineBytes(),
                                   std::min(step, kHeightLines - line));
    ok = ok && driver->ops->EndPage(driver, false);
    streamBytes = sink.bytes - before;
  };
  onePage();  // warm-up: the driver's buffers are touched once
  std::vector<double> samples;
  for (int i = 0; ok && i < repetitions; ++i) {
    EvictCaches();
    const auto start = std::chrono::steady_clock::now();
    onePage();
    samples.push_back(SecondsSince(start));
  }
  ok = ok && driver->ops->EndJob(driver, false, &settings);
  if (driver) factory->ops->DestroyDriver(factory, driver);
  checksum = sink.checksum.mixed;
  if (!ok || samples.empty()) return -1;
  std::sort(samples.begin(), samples.end());
  fastest = samples.front();
  return samples[samples.size() / 2];
}

// Median seconds of a cold read pass (copy false) or a cold copy of every
// plane of every line into a band of 64 lines (copy true).
double TimeFloor(const PageImage& page, bool copy, int repetitions) {
  std::vector<uint8_t> band(size_t(kBandLines) * size_t(page.lineBytes) * size_t(page.planes));
  std::vector<double> samples;
  for (int i = 0; i < repetitions; ++i) {
    EvictCaches();
    const auto start = std::chrono::steady_clock::now();
    if (copy) {
      for (int32_t y = 0; y < kHeightLines; ++y)
        for (int32_t p = 0; p < page.planes; ++p)
          std::memcpy(band.data() + (size_t(y % kBandLines) * size_t(page.planes) + size_t(p)) * size_t(page.lineBytes),
                      page.host.data() + size_t(y) * page.hostLineBytes() + size_t(p) * page.srcStride,
                      size_t(page.lineBytes));
      gBenchSink = gBenchSink + band[size_t(kBandLines / 2) * size_t(page.lineBytes)];
    } else {
      gBenchSink = gBenchSink + ReadPass(page.host.data(), page.host.size());
    }
    samples.push_back(SecondsSince(start));
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace
}  // namespace pagebench

int main(int argc, char** argv) {
  using namespace pagebench;
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: pagecolor-timing-host CORPUS_DIR [REPETITIONS [NAME_FILTER]]\n");
    return 2;
  }
  const std::string corpus = argv[1];
  const int repetitions = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string filter = argc >= 4 ? argv[3] : "";
  std::string error;
  InitializeDriverFunction initialize = LoadPlugin(error);
  DriverFactory* factory = nullptr;
  if (!initialize || !initialize(&factory) || !factory) {
    std::fprintf(stderr, "pagecolor-timing-host: %s\n",
                 error.empty() ? "InitializeDriver gave no factory" : error.c_str());
    return 1;
  }
  const char* build =
#if defined(_WIN32)
      sizeof(void*) == 4 ? "pagecolor.dll, 32-bit" : "pagecolor.dll, 64-bit";
#else
      "libpagecolor.so";
#endif
  std::printf("%s", DescribeMachine(build).c_str());
  std::printf("all jobs cold: caches evicted before every timed page; output read by a checksum\n");
  int failures = 0;
  for (const Document& doc : Documents()) {
    for (Raster raster : {Raster::kCmyk, Raster::kGray, Raster::kMono, Raster::kCmykMono}) {
      const std::string pageKey = std::string(doc.name) + "/" + RasterName(raster);
      // NAME_FILTER: a document ("text") or one page of it ("text/cmyk8").
      if (!filter.empty() && pageKey != filter && pageKey.rfind(filter + "/", 0) != 0) continue;
      PageImage page;
      page.key = pageKey;
      if (std::string(doc.name) == "chart") {
        DrawChart(page, raster);
        page.ok = true;
      } else {
        page.ok = LoadRendered(page, corpus, doc.name, raster);
      }
      if (!page.ok) {
        std::fprintf(stderr, "pagecolor-timing-host: %s not in %s (run bench/corpus.sh)\n",
                     pageKey.c_str(), corpus.c_str());
        ++failures;
        continue;
      }
      // The floors each build's own runtime gives: a read pass of the page
      // (the stream's checksum) and memcpy of its lines into one band.
      const double read = TimeFloor(page, false, repetitions);
      const double copy = TimeFloor(page, true, repetitions);
      std::printf("row %s/floor/read %.3f %.0f 0 0\n", pageKey.c_str(), read * 1e3, page.rawBytes() / read / 1e6);
      std::printf("row %s/floor/memcpy %.3f %.0f 0 0\n", pageKey.c_str(), copy * 1e3, page.rawBytes() / copy / 1e6);
      for (const JobKind& kind : kJobKinds) {
        if (kind.raster != raster) continue;
        for (bool turned : {false, true}) {
          int64_t bytes = 0;
          uint64_t checksum = 0;
          double fastest = 0;
          const double seconds =
              TimeJob(factory, page, kind, turned, repetitions, bytes, checksum, fastest);
          const std::string key = JobKey(pageKey, kind, turned);
          if (seconds < 0) {
            std::fprintf(stderr, "pagecolor-timing-host: the job %s failed\n", key.c_str());
            ++failures;
            continue;
          }
          std::printf("row %s %.3f %.0f %lld %016llx %.3f\n", key.c_str(), seconds * 1e3,
                      page.rawBytes() / seconds / 1e6, (long long)bytes, (unsigned long long)checksum,
                      fastest * 1e3);
          std::fflush(stdout);
        }
      }
    }
  }
  return failures ? 1 : 0;
}

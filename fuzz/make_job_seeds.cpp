// Writes small real jobs, made by the plug-in, into a directory as seeds for
// fuzz_inspect: every colour mode, turned and unturned paper, two pages of
// which one is short, both encoder variants. Each file is one flag byte
// (keep rasters) and the job. Run: make_job_seeds fuzz/corpus/inspect
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "include/pagecolor.h"

namespace {

struct Sink {
  OutputStream base;
  std::string bytes;
};
int32_t PAGECOLOR_CALL Write(OutputStream* self, const uint8_t* data, int32_t length) {
  reinterpret_cast<Sink*>(self)->bytes.append(reinterpret_cast<const char*>(data), size_t(length));
  return 1;
}
int32_t PAGECOLOR_CALL Flush(OutputStream*) { return 1; }
void Unused() {}
const OutputStreamOps kOps = {Unused, Unused, Unused, Write, Flush};

std::string MakeJob(DriverFactory* factory, const JobSettings& s) {
  Sink sink{{&kOps}, {}};
  PageDriver* driver = factory->ops->CreateDriver(factory);
  const int32_t lineBytes =
      PAGECOLOR_PLANES(s.colorMode) * PAGECOLOR_SRC_STRIDE(s.colorMode, s.widthPixels);
  std::vector<uint8_t> lines(size_t(lineBytes) * size_t(s.heightLines));
  // Bars and a diagonal, so runs, copies and literals all occur.
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t y = i / size_t(lineBytes), x = i % size_t(lineBytes);
    lines[i] = uint8_t((x / 5 + y / 7) % 3 == 0 ? 0 : x == y ? 0xFF : (x * 13 + y * 3) & 0xF0);
  }
  bool ok = driver->ops->StartJob(driver, &sink.base, "seed", &s);
  for (int page = 0; ok && page < 2; ++page) {
    ok = driver->ops->StartPage(driver) &&
         driver->ops->WriteLines(driver, lines.data(), page == 0 ? s.heightLines : s.heightLines / 3) &&
         driver->ops->EndPage(driver, false);
  }
  ok = ok && driver->ops->EndJob(driver, false, &s);
  factory->ops->DestroyDriver(factory, driver);
  return ok ? sink.bytes : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  DriverFactory* factory = nullptr;
  InitializeDriver(&factory);
  int written = 0;
  for (int32_t mode = 0; mode < 6; ++mode) {
    for (int32_t orientation = 0; orientation < 2; ++orientation) {
      JobSettings s{};
      s.printerLevel = (mode + orientation) % 2 ? 0 : 3;  // both encoder variants
      s.duplexMode = 1 + mode % 2;
      s.mediaType = mode % 2 ? 10 + mode % 4 : mode;  // the media words with a side
      s.orientation = orientation;                         // A4: 0 is turned
      s.paperCode = mode == 1 && orientation ? 0 : 14;
      s.widthPixels = mode == 1 || mode == 4 ? 12 + mode : 24 + 5 * mode;
      s.heightLines = 70 + 5 * mode;
      s.xResolution = s.yResolution = mode % 3 ? 600 : 300;
      s.colorMode = mode;
      s.copies = 1;
      const std::string job = MakeJob(factory, s);
      if (job.empty()) return 1;
      const std::string path = std::string(argv[1]) + "/mode" + std::to_string(mode) +
                               (orientation ? "_plain" : "_turned");
      std::ofstream(path, std::ios::binary) << char(mode & 1) << job;
      ++written;
    }
  }
  std::printf("wrote %d jobs\n", written);
  return 0;
}

#include "support/job_stream.h"

#include <random>

namespace pagecolor_test {

std::vector<int32_t> WholePage(int32_t lines) { return {lines}; }

std::vector<int32_t> LineByLine(int32_t lines) { return std::vector<int32_t>(size_t(lines), 1); }

SplitFunction RandomSplit(uint32_t seed) {
  return [seed](int32_t lines) {
    std::mt19937 rng(seed);
    std::vector<int32_t> counts;
    while (lines > 0) {
      int32_t n = int32_t(rng() % 90);  // 0 included: empty calls are legal
      if (n > lines) n = lines;
      counts.push_back(n);
      lines -= n;
    }
    return counts;
  };
}

JobRun RunJob(PageDriver* driver, RecordingStream& stream, const JobSettings& s,
              const std::vector<HostPage>& pages, const SplitFunction& split, const char* jobName) {
  JobRun run;
  const PageDriverOps* ops = driver->ops;
  run.started = ops->StartJob(driver, stream.AsOutputStream(), jobName, &s);
  if (!run.started) return run;
  const int32_t hostLineBytes = PAGECOLOR_SRC_STRIDE(s.colorMode, s.widthPixels) *
                                PAGECOLOR_PLANES(s.colorMode);
  for (const HostPage& page : pages) {
    ops->StartPage(driver);
    bool ok = true;
    int32_t line = 0;
    const int32_t available = page.empty() ? s.heightLines : int32_t(page.size() / size_t(hostLineBytes));
    for (int32_t count : split(available)) {
      const uint8_t* data = page.empty() ? nullptr : page.data() + size_t(line) * size_t(hostLineBytes);
      if (!ops->WriteLines(driver, data, count)) {
        ok = false;
        break;
      }
      line += count;
    }
    if (ok) ok = ops->EndPage(driver, false);
    if (!ok) {
      ops->EndPage(driver, true);
      ops->EndJob(driver, true, &s);
      run.allPagesOk = false;
      return run;
    }
  }
  run.ended = ops->EndJob(driver, false, &s);
  return run;
}

namespace {

// Reads "\x1d" n1;n2;...NAME at pos; returns the numbers and the name.
bool ReadCommand(const std::string& b, size_t& pos, std::vector<int64_t>& numbers, std::string& name) {
  numbers.clear();
  name.clear();
  if (pos >= b.size() || b[pos] != '\x1d') return false;
  ++pos;
  while (pos < b.size()) {
    size_t start = pos;
    if (b[pos] == '-') ++pos;
    while (pos < b.size() && b[pos] >= '0' && b[pos] <= '9') ++pos;
    if (pos == start) break;
    numbers.push_back(std::stoll(b.substr(start, pos - start)));
    if (pos < b.size() && b[pos] == ';') {
      ++pos;
    } else {
      break;
    }
  }
  while (pos < b.size() && b[pos] != '\x1d' && name.size() < 4 && b[pos] != '\x0c') name += b[pos++];
  return true;
}

}  // namespace

ParsedJob ParseJob(const RecordingStream& stream, int headerWrites) {
  ParsedJob job;
  std::string all = stream.bytes();
  size_t pos = 0;
  for (int i = 0; i < headerWrites && i < stream.writeCount(); ++i) pos += stream.writes()[size_t(i)].size();
  job.header = all.substr(0, pos);
  PageBands page;
  std::vector<int64_t> numbers;
  std::string name;
  while (pos < all.size()) {
    if (all[pos] == '\x0c') {
      page.formFeed = true;
      job.pages.push_back(page);
      page = PageBands();
      ++pos;
      continue;
    }
    if (all.compare(pos, 4, "\x1drhE") == 0) {
      job.tail = all.substr(pos);
      break;
    }
    Band band;
    if (!ReadCommand(all, pos, numbers, name) || name != "lbaI" || numbers.size() != 4) {
      job.error = "expected band number at " + std::to_string(pos);
      break;
    }
    band.number = numbers[1];
    if (!ReadCommand(all, pos, numbers, name) || name != "dcrI" || numbers.size() != 8) {
      job.error = "expected band format at " + std::to_string(pos);
      break;
    }
    band.planeCode = numbers[0];
    band.formatCode = numbers[1];
    band.zero = numbers[2];
    band.method = numbers[3];
    band.topOffset = numbers[4];
    band.firstValue = numbers[5];
    band.pixels = numbers[6];
    band.lines = numbers[7];
    if (!ReadCommand(all, pos, numbers, name) || (name != "cu{I" && name != "cr{I") ||
        numbers.size() != 2 || numbers[1] != band.lines) {
      job.error = "expected data command at " + std::to_string(pos);
      break;
    }
    band.compressed = name == "cr{I";
    band.dataBytes = numbers[0];
    if (band.dataBytes < 0 || size_t(band.dataBytes) > all.size() - pos) {
      job.error = "data past the end at " + std::to_string(pos);
      break;
    }
    band.data = all.substr(pos, size_t(band.dataBytes));
    pos += size_t(band.dataBytes);
    if (all.compare(pos, 5, "\x1d" "ecrI") != 0) {
      job.error = "expected band end at " + std::to_string(pos);
      break;
    }
    pos += 5;
    page.bands.push_back(band);
  }
  if (!page.bands.empty()) job.pages.push_back(page);
  return job;
}

HostPage MakePage(int kind, int32_t lines, int32_t hostLineBytes, uint32_t seed) {
  std::mt19937 rng(seed);
  HostPage page(size_t(lines) * size_t(hostLineBytes));
  for (size_t i = 0; i < page.size(); ++i) {
    switch (kind) {
      case 0: page[i] = uint8_t(rng()); break;
      case 1: page[i] = uint8_t((i / 37) * 13); break;
      default: page[i] = (rng() % 23 == 0) ? uint8_t(rng()) : 0; break;
    }
  }
  return page;
}

}  // namespace pagecolor_test

/*
 * Drives a driver through a whole job and turns the recorded bytes back into pages and bands that
 * tests can compare. RunJob feeds host pages through the driver's function table, cut into calls
 * by a split function, while the stream records the output. ParseJob then runs the reader over
 * that recording, collecting bands in a callback and cutting out header and tail by offset.
 */
#include "support/job_stream.h"

#include <random>

#include "reader/job_reader.h"

namespace pagecolor_test {

std::vector<int32_t> WholePage(int32_t lines) { return {lines}; }

// Parentheses, not braces, give `lines` elements of value 1: 3 lines become {1, 1, 1}.
std::vector<int32_t> LineByLine(int32_t lines) { return std::vector<int32_t>(size_t(lines), 1); }

// The generator is created inside the lambda, so every page of the same length gets the same
// split. Counts run from 0 to 89 and the last is clamped, so they add up to exactly `lines`.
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
  // allPagesOk is still true here, so callers must look at started or ended to notice a refused
  // job.
  if (!run.started) return run;
  const int32_t hostLineBytes = PAGECOLOR_SRC_STRIDE(s.colorMode, s.widthPixels) *
                                PAGECOLOR_PLANES(s.colorMode);
  for (const HostPage& page : pages) {
    ops->StartPage(driver);
    bool ok = true;
    int32_t line = 0;
    // The page's size decides how many lines are sent, so a page smaller than heightLines goes out
    // short. An incomplete last line is dropped by the division.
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
    // Also reached when the normal EndPage fails, in which case EndPage is called a second time,
    // now as an abort.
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

ParsedJob ParseJob(const RecordingStream& stream) {
  namespace reader = pagecolor::reader;
  ParsedJob job;
  const std::string all = stream.bytes();
  const auto* bytes = reinterpret_cast<const uint8_t*>(all.data());
  reader::ReadOptions options;
  options.keepBands = false;
  PageBands page;
  size_t firstBand = std::string::npos;
  options.onBand = [&](const reader::Job&, const reader::PageInfo&, const reader::BandInfo& b,
                       const reader::BandRows& rows) {
    // Band number 0 marks a new page, so the page collected so far is closed first. Pages without
    // bands therefore never appear in job.pages.
    if (b.number == 0 && !page.bands.empty()) {
      page.formFeed = true;
      job.pages.push_back(page);
      page = PageBands();
    }
    if (firstBand == std::string::npos) firstBand = b.offset;
    Band band;
    band.number = b.number;
    band.planeCode = b.planeCode;
    band.formatCode = b.formatCode;
    band.method = b.method;
    band.topOffset = b.topOffset;
    band.firstValue = b.firstValue;
    band.pixels = b.widthPixels;
    band.lines = b.lines;
    band.compressed = b.method == 30;
    band.dataBytes = int64_t(b.dataBytes);
    band.data = all.substr(b.dataOffset, size_t(b.dataBytes));
    const size_t planeBytes = size_t(rows.lines) * size_t(rows.lineBytes);
    for (int32_t p = 0; p < rows.planes; ++p)
      band.decoded.append(reinterpret_cast<const char*>(rows.plane[p]), planeBytes);
    page.bands.push_back(std::move(band));
    return true;
  };
  std::vector<reader::Job> jobs;
  reader::ReadError error;
  if (!reader::ReadJobs(bytes, all.size(), options, &jobs, &error)) {
    job.error = "offset " + std::to_string(error.offset) + ": " + error.message;
  } else if (jobs.size() != 1) {
    job.error = std::to_string(jobs.size()) + " jobs in the stream";
  }
  if (!page.bands.empty()) {
    // After a read error the bands seen so far are kept, but the last page counts as having no
    // form feed, and header and tail stay empty.
    page.formFeed = job.error.empty();
    job.pages.push_back(page);
  }
  if (job.error.empty()) {
    const reader::Job& read = jobs[0];
    const size_t setupEnd = read.setup.commands.empty()
                                ? 0
                                : read.setup.commands.back().offset +
                                      read.setup.commands.back().text.size();
    job.header = all.substr(0, firstBand == std::string::npos ? setupEnd : firstBand);
    const size_t lastPageEnd = read.pages.empty()
                                   ? setupEnd
                                   : read.pages.back().offset + read.pages.back().wireBytes;
    job.tail = all.substr(lastPageEnd);
  }
  return job;
}

HostPage MakePage(int kind, int32_t lines, int32_t hostLineBytes, uint32_t seed) {
  std::mt19937 rng(seed);
  HostPage page(size_t(lines) * size_t(hostLineBytes));
  // Kind 1 ignores the seed and the line ends: bytes 0 to 36 are 0, 37 to 73 are 13, and so on,
  // wrapping at 256.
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

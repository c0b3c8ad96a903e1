// Test helpers for whole jobs: drive a driver through a job, and read the
// bands back out of the recorded stream with the strict job reader (written
// from the wire format alone, independently of the plug-in's emitter).
#ifndef PAGECOLOR_TESTS_JOB_STREAM_H
#define PAGECOLOR_TESTS_JOB_STREAM_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "include/pagecolor.h"
#include "support/recording_stream.h"

namespace pagecolor_test {

// One page of host lines as the plug-in takes them (planes rows of srcStride
// bytes per line); empty means "deliver heightLines blank lines".
using HostPage = std::vector<uint8_t>;

// Splits a page of `lines` lines into WriteLines calls: returns the counts.
using SplitFunction = std::function<std::vector<int32_t>(int32_t lines)>;
std::vector<int32_t> WholePage(int32_t lines);
std::vector<int32_t> LineByLine(int32_t lines);
SplitFunction RandomSplit(uint32_t seed);

struct JobRun {
  bool started = false;
  bool allPagesOk = true;
  bool ended = false;
};

// StartJob, every page (StartPage, WriteLines per the split, EndPage), EndJob.
// Stops at the first false result and then aborts page and job like a host.
JobRun RunJob(PageDriver* driver, RecordingStream& stream, const JobSettings& settings,
              const std::vector<HostPage>& pages, const SplitFunction& split = WholePage,
              const char* jobName = "test");

struct Band {
  int64_t number = 0;
  int64_t planeCode = 0, formatCode = 0, zero = 0, method = 0, topOffset = 0, firstValue = 0;
  int64_t pixels = 0, lines = 0;
  bool compressed = false;
  int64_t dataBytes = 0;
  std::string data;     // the data block as sent
  std::string decoded;  // its rows: every plane's lines in turn, lineBytes each
};
struct PageBands {
  std::vector<Band> bands;
  bool formFeed = false;
};
struct ParsedJob {
  std::string header;  // EJL header and page setup: the bytes before the first band
  std::vector<PageBands> pages;
  std::string tail;    // reset and trailer
  std::string error;   // empty when the stream is one sound job
};
ParsedJob ParseJob(const RecordingStream& stream);

// Pseudo-random page content of a given kind (0: random, 1: runs, 2: mostly
// white text-like) of lines x hostLineBytes bytes.
HostPage MakePage(int kind, int32_t lines, int32_t hostLineBytes, uint32_t seed);

}  // namespace pagecolor_test

#endif

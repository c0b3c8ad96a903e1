// Reads printer jobs (EJL frame, ESC/Page-Color page setup, raster bands,
// form feeds, reset and trailer) and checks them strictly: every command
// must be a known one with the right parameters, and the bands must agree
// with the setup and with each other. Compressed planes are decoded (or,
// when nobody wants the rows, checked without being written), so a job that
// reads is one whose pages can be rebuilt pixel for pixel. The reader is
// written from the job format alone and shares no code with the plug-in.
//
// Any byte string is safe input: every length taken from the job is checked
// against the bytes that remain and against the limits below before
// anything is allocated. Memory is one band's rows unless whole pages are
// asked for. A fault is reported with the byte offset where it was found and
// what was expected there.
#ifndef PAGECOLOR_READER_JOB_READER_H
#define PAGECOLOR_READER_JOB_READER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reader/band_reader.h"
#include "reader/cursor.h"
#include "reader/ejl_reader.h"
#include "reader/page_setup_reader.h"

namespace pagecolor::reader {

struct PageInfo {
  size_t offset = 0;
  int32_t widthPixels = 0;
  int32_t heightLines = 0;
  uint64_t rawBytes = 0;
  uint64_t dataBytes = 0;
  uint64_t wireBytes = 0;  // bands and form feed
  int32_t bandCount = 0;
  std::vector<BandInfo> bands;  // empty unless ReadOptions::keepBands
};

// A decoded page: every plane's rows of ink values, lineBytes each, top to
// bottom. One-bit rows carry pixel x in bit 7 - x % 8 of byte x / 8.
struct PageRaster {
  int32_t widthPixels = 0;
  int32_t heightLines = 0;
  int32_t lineBytes = 0;
  int32_t planes = 1;
  bool oneBit = false;
  std::array<std::vector<uint8_t>, 4> plane;
};

struct Job {
  size_t offset = 0;   // of its first byte in the input
  uint64_t bytes = 0;  // from its first byte to the end of its trailer
  std::string name;
  std::vector<EjlOption> options;
  PageSetup setup;
  std::vector<PageInfo> pages;
  uint64_t rawBytes = 0;   // decoded raster of all pages
  uint64_t dataBytes = 0;  // band data blocks of all pages
};

struct ReadOptions {
  // Widest band accepted. A compressed band may expand by any factor (a
  // blank line costs one byte), so this and the limits of a held page, not
  // the file size, bound the memory asked for.
  int32_t maxWidthPixels = 1 << 20;
  // Limits of a page held for onPage, checked before each band is decoded.
  int32_t maxHeightLines = 1 << 20;
  uint64_t maxPageBytes = uint64_t{2} << 30;
  uint64_t maxJobBytes = uint64_t{64} << 30;
  // Ends the fault of a band or held page beyond these limits, to name the
  // setting that raises them.
  std::string limitNote;
  // Keep every band's BandInfo in its PageInfo.
  bool keepBands = true;
  // Called with every band once read, its rows decoded; the rows are valid
  // only during the call. Returning false stops the read ("stopped at page
  // N"). Without onBand and onPage the planes are only checked.
  std::function<bool(const Job&, const PageInfo&, const BandInfo&, const BandRows&)> onBand;
  // Called with every page once its last band is read, its raster held
  // whole; valid only during the call. Returning false stops the read.
  std::function<bool(const Job&, const PageInfo&, const PageRaster&)> onPage;
};

// Reads one job that starts at offset. On success fills job (job->bytes
// tells where it ends) and returns true; on failure fills error (job then
// holds what was read before the fault). Offsets are from the input's start.
bool ReadJob(const uint8_t* data, size_t size, size_t offset, const ReadOptions& options, Job* job,
             ReadError* error);

// Reads the jobs that make up the input, one after another (a printer takes
// several jobs in one stream, as a spooler sends two documents or a banner
// page): there must be at least one, and nothing but jobs. jobs holds every
// job read completely; on failure the error is the faulty job's.
bool ReadJobs(const uint8_t* data, size_t size, const ReadOptions& options, std::vector<Job>* jobs,
              ReadError* error);

}  // namespace pagecolor::reader

#endif

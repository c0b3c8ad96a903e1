// Reads a whole printer job (EJL frame, ESC/Page-Color page setup, raster
// bands, form feeds, reset and trailer) and checks it strictly: every command
// must be a known one with the right parameters, and the bands must agree with
// the setup and with each other. Compressed planes are decoded, so a job that
// parses is one whose pages can be rebuilt pixel for pixel.
//
// Any byte string is safe input: every length taken from the job is checked
// against the bytes that remain and against the raster limits below before
// anything is allocated. A fault is reported with the byte offset where it
// was found and what was expected there.
#ifndef PAGECOLOR_TOOLS_INSPECT_JOB_PARSER_H
#define PAGECOLOR_TOOLS_INSPECT_JOB_PARSER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pagecolor::inspect {

// One EJL job option as sent, e.g. "DX=ON BD=LE", and what it asks for.
struct EjlOption {
  size_t offset = 0;
  std::string text;
  std::string meaning;
};

// One command of the page setup, as readable text ("\x1d12pmE").
struct SetupCommand {
  size_t offset = 0;
  std::string text;
  std::string meaning;
};

struct PageSetup {
  std::vector<SetupCommand> commands;
  bool levelZero = false;       // no "\x1d12pmE": printer level 0
  bool yResolution600 = false;  // muE 0.12 (else 0.24)
  int32_t paperCode = 0;        // -1 for a custom size
  int32_t customWidthDots = 0;
  int32_t customHeightDots = 0;
  int32_t mediaType = -1;       // -1: not sent (level 0)
  int32_t orientation = -1;     // -1: not sent (level 0)
  int32_t copies = 1;
  int32_t planes = 1;           // 1 or 4
  bool oneBit = false;          // one bit per pixel and plane
  int32_t rasterAttribute = 1;
  int32_t lineBandMode = 2;     // first value of lbmI
  int32_t bandTopOffset = 20;   // what every band must carry: 20 at 600 dpi, else 10
};

struct BandInfo {
  size_t offset = 0;            // of its band-number command
  int32_t number = 0;
  int32_t lines = 0;
  int32_t method = 0;           // 0 or 30
  uint64_t dataBytes = 0;       // D, as sent
  uint64_t rawBytes = 0;        // lines x lineBytes x planes
  uint64_t wireBytes = 0;       // commands, data and band end
};

struct PageInfo {
  size_t offset = 0;
  int32_t widthPixels = 0;
  int32_t heightLines = 0;
  uint64_t rawBytes = 0;
  uint64_t dataBytes = 0;
  uint64_t wireBytes = 0;       // bands and form feed
  std::vector<BandInfo> bands;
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
  std::string name;
  std::vector<EjlOption> options;
  PageSetup setup;
  std::vector<PageInfo> pages;
  uint64_t fileBytes = 0;
  uint64_t rawBytes = 0;        // decoded raster of all pages
  uint64_t dataBytes = 0;       // band data blocks of all pages
};

struct ParseError {
  size_t offset = 0;
  std::string message;          // "expected band end \"\\x1decrI\", found ..."
};

struct ParseOptions {
  // Limits on the decoded raster, checked before each band is decoded. A
  // compressed band may expand by any factor (a blank line costs one byte),
  // so these, not the file size, bound the memory a job can ask for.
  int32_t maxWidthPixels = 1 << 20;
  uint64_t maxPageBytes = uint64_t{2} << 30;
  uint64_t maxJobBytes = uint64_t{64} << 30;
  // Called with every page once its last band is read; the raster is valid
  // only during the call. Returning false stops the parse (with the error
  // "stopped at page N"); without a sink no page raster is kept.
  std::function<bool(const PageInfo&, const PageRaster&)> onPage;
};

// Parses and checks a whole job. On success fills job and returns true; on
// failure fills error (job then holds what was read before the fault).
bool ParseJob(const uint8_t* data, size_t size, const ParseOptions& options, Job* job,
              ParseError* error);

// Bytes as a quoted C-like literal ("\x1d0;1lbaI"), at most maxBytes of them
// followed by "..." when cut.
std::string QuoteBytes(const uint8_t* data, size_t size, size_t maxBytes);

}  // namespace pagecolor::inspect

#endif

// The page setup of a job, the ESC/Page-Color commands between the EJL
// header and the first band, in their one order, each with what it sets,
// checked against the EJL options it must agree with.
#ifndef PAGECOLOR_READER_PAGE_SETUP_READER_H
#define PAGECOLOR_READER_PAGE_SETUP_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/cursor.h"
#include "reader/ejl_reader.h"

namespace pagecolor::reader {

// One command of the page setup: its bytes as sent ("\x1d12pmE").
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
  int32_t mediaType = -1;    // -1: not sent (level 0)
  int32_t orientation = -1;  // -1: not sent (level 0)
  int32_t copies = 1;
  int32_t planes = 1;   // 1 or 4
  bool oneBit = false;  // one bit per pixel and plane
  int32_t rasterAttribute = 1;
  int32_t lineBandMode = 2;    // first value of lbmI
  int32_t bandTopOffset = 20;  // what every band must carry: 20 at 600 dpi, else 10
};

bool ReadPageSetup(Cursor& cursor, const EjlFacts& ejl, PageSetup* setup);

}  // namespace pagecolor::reader

#endif

// The per-thread record declared in raster_read.h.
#include "raster_read.h"

namespace pagecolor_app {

namespace {
thread_local unsigned tLinesRead = 0;
thread_local bool tCut = false;
}  // namespace

void StartRasterPage() {
  tLinesRead = 0;
  tCut = false;
}

void NoteRasterLine(bool read) {
  if (!read)
    tCut = true;
  else if (!tCut)
    ++tLinesRead;
}

bool RasterPageCut(unsigned* linesRead) {
  *linesRead = tLinesRead;
  return tCut;
}

}  // namespace pagecolor_app

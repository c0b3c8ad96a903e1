// The twenty named paper codes as a printer reads them: the name the EJL
// header gives each, and which way the printer wants its raster lines on
// the sheet. Written from the job format, not shared with the plug-in.
#ifndef PAGECOLOR_READER_PAPER_NAMES_H
#define PAGECOLOR_READER_PAPER_NAMES_H

#include <cstdint>
#include <string_view>

namespace pagecolor::reader {

// Name of a named code, or null.
const char* PaperNameOf(int32_t code);
// The EJL name a code is sent with: codes 13 to 99 without a name of their
// own go as A4; null outside 13 to 99.
const char* EjlPaperNameOf(int32_t code);
bool IsKnownPaperName(std::string_view name);
// 1: the printer's lines run along the sheet's short edge; 0: along the
// long edge; -1: not a named code (never turned).
int FeedFlagOf(int32_t code);

}  // namespace pagecolor::reader

#endif

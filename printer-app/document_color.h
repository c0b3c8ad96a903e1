// print-color-mode=auto for documents Ghostscript renders: a first pass at
// a low resolution tells a document whose every page is grey, which then
// prints as a monochrome job (one plane, no colour toner counted), from one
// with colour anywhere, which prints in colour. Per job, not per page: a
// new printer job in the middle of a two-sided document would put the
// following pages on the wrong sides.
#ifndef PAGECOLOR_APP_DOCUMENT_COLOR_H
#define PAGECOLOR_APP_DOCUMENT_COLOR_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ghostscript_runner.h"

namespace pagecolor_app {

// Ghostscript's RGB of grey content is a few steps off neutral where it
// converts through its colour profiles: black-only CMYK (the usual black
// text of a print-ready PDF) comes back up to 5 steps off.
constexpr int kNeutralTolerance = 6;
// Resolution of the first pass: a line of a point is still a pixel wide.
constexpr int32_t kColorCheckDpi = 72;

// True when every pixel of an RGB row is grey within kNeutralTolerance.
bool RowIsNeutral(const uint8_t* rgb, size_t pixels);

// The request of the first pass for the document render would print:
// the same pages, placement and limits, in RGB at dpi.
pagecolor_host::GhostscriptRequest ColorCheckRequest(const pagecolor_host::GhostscriptRequest& render,
                                                     int32_t dpi = kColorCheckDpi);

// True when every page of the document renders grey. False at the first
// colour pixel, and when gs fails (the real pass then reports why) or
// stopped() turns true.
bool DocumentIsGray(const pagecolor_host::GhostscriptRequest& render, const std::function<bool()>& stopped);

}  // namespace pagecolor_app

#endif

// PDF and PostScript input: the shared Ghostscript runner as a PageSource,
// its pages placed on the raster by the runner and its failures thrown as
// InputError.
#ifndef PAGECOLOR_TOOLS_PRINT_GHOSTSCRIPT_INPUT_H
#define PAGECOLOR_TOOLS_PRINT_GHOSTSCRIPT_INPUT_H

#include <memory>

#include "ghostscript_runner.h"
#include "page_source.h"

namespace pagecolor_print {

// Starts gs on the first NextPage. Throws InputError when gs is missing,
// fails, meets a limit or renders no page.
std::unique_ptr<PageSource> OpenWithGhostscript(const pagecolor_host::GhostscriptRequest& request);

}  // namespace pagecolor_print

#endif

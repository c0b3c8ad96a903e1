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
// fails, meets a limit or renders no page. processes > 1 (PDF only): that
// many gs processes render the pages in turn; the pages and their order are
// those of one process, the limits hold for each process.
std::unique_ptr<PageSource> OpenWithGhostscript(const pagecolor_host::GhostscriptRequest& request,
                                                int processes = 1);

}  // namespace pagecolor_print

#endif

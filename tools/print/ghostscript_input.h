// PDF and PostScript input: the shared Ghostscript runner as a PageSource,
// its pages placed on the raster by the runner and its failures thrown as
// InputError.
#ifndef PAGECOLOR_TOOLS_PRINT_GHOSTSCRIPT_INPUT_H
#define PAGECOLOR_TOOLS_PRINT_GHOSTSCRIPT_INPUT_H

#include <memory>
#include <vector>

#include "ghostscript_runner.h"
#include "print_pages.h"

namespace pagecolor_print {

// Starts gs on the first NextPage. Throws InputError when gs is missing,
// fails, meets a limit or renders no page.
std::unique_ptr<PageSource> OpenWithGhostscript(const pagecolor_host::GhostscriptRequest& request);

// processes > 1 (PDF only): that many sources, each with gs processes of its
// own, lane i giving pages i+1, i+1+n, ... of the document, to be read on
// threads of their own (page_pipeline.h). Taken in turn they give the pages
// and the order of one process; the limits hold for each process, the page
// limit for the document. One source for processes <= 1.
std::vector<std::unique_ptr<PageSource>> OpenGhostscriptLanes(
    const pagecolor_host::GhostscriptRequest& request, int processes);

}  // namespace pagecolor_print

#endif

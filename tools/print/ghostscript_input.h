// PDF and PostScript input: Ghostscript renders the pages at the job's
// resolution and raster size into a pipe, and the pages are read from it as
// a stream of PNM/PAM images, one at a time.
#ifndef PAGECOLOR_TOOLS_PRINT_GHOSTSCRIPT_INPUT_H
#define PAGECOLOR_TOOLS_PRINT_GHOSTSCRIPT_INPUT_H

#include <memory>
#include <string>
#include <vector>

#include "image_input.h"
#include "page_source.h"
#include "pagecolor.h"

namespace pagecolor_print {

// The argument vector for gs (without the program name): CMYK PAM for the
// CMYK modes, 8-bit gray for the others, the page fitted to the raster.
std::vector<std::string> GhostscriptArguments(const std::string& path, FileType type,
                                              const JobSettings& settings);

// Starts gs on the first NextPage. Throws InputError when gs is missing,
// fails, or renders no page.
std::unique_ptr<PageSource> OpenWithGhostscript(const std::string& path, FileType type,
                                                const JobSettings& settings);

}  // namespace pagecolor_print

#endif

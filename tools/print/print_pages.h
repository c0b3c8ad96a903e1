// The host's page sources and page renderer under the tool's own names, for
// the readers, the main program and their tests.
#ifndef PAGECOLOR_TOOLS_PRINT_PRINT_PAGES_H
#define PAGECOLOR_TOOLS_PRINT_PRINT_PAGES_H

#include "page_renderer.h"
#include "page_source.h"

namespace pagecolor_print {

using pagecolor_host::Channels;
using pagecolor_host::InputError;
using pagecolor_host::kMaxImageSide;
using pagecolor_host::LineSink;
using pagecolor_host::PageInfo;
using pagecolor_host::PageRenderer;
using pagecolor_host::PageSource;
using pagecolor_host::PixelFormat;
using pagecolor_host::PlaceImage;
using pagecolor_host::PrintScaling;
using pagecolor_host::Placement;
using pagecolor_host::UsableDpi;

}  // namespace pagecolor_print

#endif

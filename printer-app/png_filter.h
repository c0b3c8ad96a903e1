// PNG documents, read here rather than by PAPPL 1.3.1's own reader: that
// one spins for ever on a truncated file (its error handler returns, and
// the clean-up after the error raises the error again) and lays grey
// images with an alpha channel on black instead of on white paper.
#ifndef PAGECOLOR_APP_PNG_FILTER_H
#define PAGECOLOR_APP_PNG_FILTER_H

#include <pappl/pappl.h>

#include <string>

namespace pagecolor_app {

// The pixels per inch of a PNG file's pHYs chunk, 0 when it has none, is
// not square or is not in metres.
int PngPixelsPerInch(const std::string& path);

// PAPPL filter callback for image/png.
bool PrintPngCallback(pappl_job_t* job, pappl_device_t* device, void* context);

}  // namespace pagecolor_app

#endif

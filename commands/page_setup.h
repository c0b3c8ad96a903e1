// The ESC/Page-Color page-format setup that holds for every page of a job,
// and the two one-command texts around pages: the form feed that ejects a
// page and the reset that ends the job.
#ifndef PAGECOLOR_COMMANDS_PAGE_SETUP_H
#define PAGECOLOR_COMMANDS_PAGE_SETUP_H

#include <cstdint>

#include "include/pagecolor.h"

namespace pagecolor {

// What the setup says of the raster beyond the settings.
struct PageFormat {
  int32_t planes;  // 1 or 4
  bool oneBit;
  bool turned;  // pages go out turned through 90 degrees
};

// Writes the EJL header, then the setup in one write.
bool WritePageSetup(OutputStream* output, const char* jobName, const JobSettings& settings,
                    const PageFormat& format);

bool WriteFormFeed(OutputStream* output);
bool WritePrinterReset(OutputStream* output);

}  // namespace pagecolor

#endif

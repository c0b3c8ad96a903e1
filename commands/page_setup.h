// The ESC/Page-Color page-format setup that holds for every page of a job,
// and the two one-command texts around pages: the form feed that ejects a
// page and the reset that ends the job.
#ifndef PAGECOLOR_COMMANDS_PAGE_SETUP_H
#define PAGECOLOR_COMMANDS_PAGE_SETUP_H

#include "include/pagecolor.h"
#include "plugin/driver_state.h"

namespace pagecolor {

// Writes the EJL header, then the setup in one write. Reads the driver's
// planes and whether the job is turned, so StartJob calls it last.
bool WritePageSetup(PageDriverState& driver, const char* jobName, const JobSettings& settings);

bool WriteFormFeed(OutputStream* output);
bool WritePrinterReset(OutputStream* output);

}  // namespace pagecolor

#endif

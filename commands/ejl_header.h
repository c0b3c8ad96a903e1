// The EJL frame of a job: the header that names the job, selects the page
// language and carries the ten job options, and the trailer that ends it.
#ifndef PAGECOLOR_COMMANDS_EJL_HEADER_H
#define PAGECOLOR_COMMANDS_EJL_HEADER_H

#include <cstdint>

#include "include/pagecolor.h"

namespace pagecolor {

// The longest job name (after leaving out double quotes and control bytes)
// that fits the header's middle piece with the longest option list; longer
// names are cut to it.
constexpr int32_t kMaxJobNameBytes = 8049;

// Writes the header in exactly three writes (opening, middle piece, closing).
// False at the first failed write, with nothing more written.
bool WriteEjlHeader(OutputStream* output, const char* jobName, const JobSettings& settings);

// Writes the trailer in one write.
bool WriteEjlTrailer(OutputStream* output);

}  // namespace pagecolor

#endif

// The plug-in's only calls of the host's stream. Every Write result is
// tested; the first failure ends the operation.
#ifndef PAGECOLOR_COMMANDS_STREAM_WRITE_H
#define PAGECOLOR_COMMANDS_STREAM_WRITE_H

#include <cstdint>

#include "include/pagecolor.h"

namespace pagecolor {

inline bool WriteBytes(OutputStream* output, const void* data, int32_t length) {
  return output->ops->Write(output, static_cast<const uint8_t*>(data), length) != 0;
}

// Once, at the end of a job that ended normally.
inline bool FlushStream(OutputStream* output) { return output->ops->Flush(output) != 0; }

}  // namespace pagecolor

#endif

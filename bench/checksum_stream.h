// The output stream of the job benchmark and the timing host: a host writes
// every byte to a file or a socket; a running checksum reads each one, so an
// uncompressed job cannot hand over bytes nobody touches.
#ifndef PAGECOLOR_BENCH_CHECKSUM_STREAM_H
#define PAGECOLOR_BENCH_CHECKSUM_STREAM_H

#include <cstddef>
#include <cstdint>

#include "bench_machine.h"
#include "include/pagecolor.h"

namespace pagebench {

struct ChecksumStream {
  OutputStream base;
  int64_t bytes = 0;
  int64_t writes = 0;
  Checksum checksum{};
};

inline int32_t PAGECOLOR_CALL ChecksumWrite(OutputStream* self, const uint8_t* data, int32_t length) {
  auto* s = reinterpret_cast<ChecksumStream*>(self);
  s->checksum.Add(data, size_t(length));
  s->bytes += length;
  ++s->writes;
  return 1;
}
inline int32_t PAGECOLOR_CALL ChecksumFlush(OutputStream*) { return 1; }
inline const OutputStreamOps kChecksumOps = {nullptr, nullptr, nullptr, ChecksumWrite, ChecksumFlush};

}  // namespace pagebench

#endif

// The fuzz input as a file that lives in memory, for targets whose code
// under test reads files: one descriptor per process, refilled for each
// input and rewound to its start.
#ifndef PAGECOLOR_FUZZ_MEMORY_FILE_H
#define PAGECOLOR_FUZZ_MEMORY_FILE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"

namespace pagecolor_fuzz {

// name labels the descriptor on its first call only.
inline int MemoryFile(const char* name, const uint8_t* data, size_t size) {
  static const int fd = memfd_create(name, 0);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  size_t written = 0;
  while (written < size) {
    const ssize_t n = pwrite(fd, data + written, size - written, off_t(written));
    FUZZ_CHECK(n > 0, n);
    written += size_t(n);
  }
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  return fd;
}

}  // namespace pagecolor_fuzz

#endif

// Buffer sizes at the 2^31-byte limit for every buffer and colour mode,
// checked through the sizes StartJob asks the heap for. The hook hands out
// one byte for a large request and the first Write fails, so no buffer is
// ever touched and nothing near 2 GB is allocated.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "plugin/heap_testing.h"
#include "support/recording_stream.h"
#include "support/test_settings.h"

namespace pagecolor_test {
namespace {

struct SizeRecorder {
  static inline std::vector<int64_t>* sizes = nullptr;
  static void* Allocate(size_t bytes) {
    sizes->push_back(int64_t(bytes));
    // The first is the driver object, the only one used.
    return std::malloc(sizes->size() == 1 ? bytes : 1);
  }
};

// The sizes StartJob requests after the driver object: workArea, then the
// pageBuffer when turning. Empty when the job is refused before allocating.
std::vector<int64_t> RequestedBuffers(const JobSettings& s) {
  std::vector<int64_t> sizes;
  SizeRecorder::sizes = &sizes;
  pagecolor::SetHeapHooksForTesting({SizeRecorder::Allocate, std::free});
  RecordingStream stream(1);
  PageDriver* driver = Factory()->ops->CreateDriver(Factory());
  const bool started = driver->ops->StartJob(driver, stream.AsOutputStream(), "x", &s);
  Factory()->ops->DestroyDriver(Factory(), driver);
  pagecolor::SetHeapHooksForTesting({nullptr, nullptr});
  EXPECT_FALSE(started);
  // Refused jobs write nothing; a job that got its buffers tries the header.
  EXPECT_EQ(stream.writeCount(), sizes.size() > 1 ? 1 : 0);
  sizes.erase(sizes.begin());
  return sizes;
}

TEST(Limits, BufferSizesAround2To31) {
  constexpr int64_t kMax = 2147483647;
  struct Case {
    const char* name;
    int32_t colorMode, widthPixels, heightLines;
    bool turned;
    std::vector<int64_t> buffers;  // workArea[, pageBuffer]; empty: refused
  };
  const Case kCases[] = {
      // CMYK one-bit bands: 256 x ceil(w / 8) bytes.
      {"cmyk 1-bit width 2^26 - 8", 3, (1 << 26) - 8, 1, false, {256 * 8388607LL}},
      {"cmyk 1-bit width 2^26", 3, 1 << 26, 1, false, {}},
      {"cmyk 1-bit width 2^28", 3, 1 << 28, 1, false, {}},
      {"cmyk 1-bit width 2^31 - 1", 3, 2147483647, 1, false, {}},
      // Compressed: bands, packed bands and the reference rows, 134 w bytes
      // for one plane and 518 w + 36 for four.
      {"gray compressed largest width", 2, 16025997, 1, false, {134 * 16025997LL}},
      {"gray compressed one pixel more", 2, 16025998, 1, false, {}},
      {"cmyk compressed largest width", 5, 4145721, 1, false, {518 * 4145721LL + 36}},
      {"cmyk compressed one pixel more", 5, 4145722, 1, false, {}},
      // Turned one-bit: band rows of ceil(h / 8) bytes, page of ceil(w / 8) x h.
      {"turned mono page just below 2^31", 0, 64, 268435448, true,
       {64 * 33554431LL, 8 * 268435448LL}},
      {"turned mono page just above 2^31", 0, 72, 268435448, true, {}},
      {"turned mono band row past the limit", 0, 8, 268435449, true, {}},
      {"turned cmyk 1-bit page just below 2^31", 3, 64, 67108856, true,
       {256 * 8388607LL, 32 * 67108856LL}},
      {"turned cmyk 1-bit page just above 2^31", 3, 72, 67108856, true, {}},
      // Row x planes x height beyond int64: refused, not wrapped.
      {"turned cmyk 8-bit 2^31 - 1 square", 4, 2147483647, 2147483647, true, {}},
      {"turned cmyk compressed 2^31 - 1 square", 5, 2147483647, 2147483647, true, {}},
      {"turned cmyk 8-bit huge", 4, 1219213825, 1953785173, true, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    JobSettings s = DefaultSettings(c.widthPixels, c.heightLines);
    s.colorMode = c.colorMode;
    s.orientation = c.turned ? 0 : 1;  // A4: orientation 0 is turned
    const std::vector<int64_t> buffers = RequestedBuffers(s);
    EXPECT_EQ(buffers, c.buffers);
    for (int64_t size : buffers) EXPECT_LE(size, kMax);
  }
}

}  // namespace
}  // namespace pagecolor_test

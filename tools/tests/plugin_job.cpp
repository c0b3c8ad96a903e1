/*
 * Draws repeatable test pages and sends them through the loaded plug-in to get the bytes of a job.
 * MakeTestPage keeps each plane separate, PrintThroughPlugin interleaves the planes line by line
 * for the host interface, and InkAt reads single pixels back for comparison. The plug-in is held
 * in a static and shared by later calls. A failure shows as a recorded test failure plus an empty
 * string, so callers check for empty before decoding.
 */
#include "plugin_job.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "plugin_host.h"

namespace pagecolor_tool_test {

JobSettings BaseSettings(int colorMode, int widthPixels, int heightLines) {
  // Value initialisation zeroes the fields not set below.
  JobSettings s{};
  s.printerLevel = 1;
  s.orientation = 1;
  s.paperCode = 14;
  s.widthPixels = widthPixels;
  s.heightLines = heightLines;
  s.xResolution = 600;
  s.yResolution = 600;
  s.colorMode = colorMode;
  s.outputFace = 1;
  s.copies = 1;
  return s;
}

InkPage MakeTestPage(int colorMode, int widthPixels, int heightLines, uint32_t seed,
                     int noiseFrom, int noiseTo) {
  const bool oneBit = PAGECOLOR_ONE_BIT(colorMode);
  const int planes = PAGECOLOR_PLANES(colorMode);
  InkPage page;
  page.widthPixels = widthPixels;
  page.heightLines = heightLines;
  page.lineBytes = oneBit ? (widthPixels + 7) / 8 : widthPixels;
  // Adding 1 starts seed 0 at state 1; from a zero state the shifts and xors below would yield
  // nothing but zeros.
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int p = 0; p < planes; ++p) {
    // Rows must start at zero because one-bit pixels are only ORed in, which also leaves the
    // padding bits clear.
    std::vector<uint8_t> rows(static_cast<size_t>(page.lineBytes) * heightLines, 0);
    for (int y = 0; y < heightLines; ++y) {
      uint8_t* row = rows.data() + static_cast<size_t>(y) * page.lineBytes;
      const bool noisy = p == 0 && y >= noiseFrom && y < noiseTo;
      for (int x = 0; x < widthPixels; ++x) {
        // Adding p shifts the pattern between planes. At (0, 0) plane 0 is blank, while plane 1
        // has 1 % 4 != 0 and 31 < 40 and so gets a ramp value of 60.
        int v;
        if (noisy) {
          v = next() & 255;
        } else if ((x / 9 + y / 13 + p) % 4 == 0) {
          v = 0;
        } else if ((x + 2 * y + 31 * p) % 97 < 40) {
          v = (x * 5 + y * 3 + p * 60) & 255;  // ramps
        } else {
          // Planes 0 to 3 get 200, 160, 120 and 80, so in one-bit pages the threshold of 128 sets
          // this area in the first two alone.
          v = 200 - 40 * p;  // flat ink
        }
        if (oneBit) {
          // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
          if (v >= 128) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        } else {
          row[x] = static_cast<uint8_t>(v);
        }
      }
    }
    page.planes.push_back(std::move(rows));
  }
  return page;
}

// Coordinates are not range-checked, and oneBit must match the format the page was made in.
int InkAt(const InkPage& page, int plane, int x, int y, bool oneBit) {
  const uint8_t* row = page.planes[plane].data() + static_cast<size_t>(y) * page.lineBytes;
  return oneBit ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
}

std::string PrintThroughPlugin(const JobSettings& settings, const std::vector<InkPage>& pages) {
  std::string error;
  // Loading happens on the first call only. A null result is kept as well, so later calls fail
  // too.
  static std::unique_ptr<pagecolor_host::Plugin> plugin =
      pagecolor_host::Plugin::Load(PAGECOLOR_PLUGIN, &error);
  if (!plugin) {
    ADD_FAILURE() << error;
    return {};
  }
  char* buffer = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&buffer, &size);
  bool ok = memory != nullptr;
  {
    // The inner scope destroys the job first and then the stream, both while the FILE is still
    // open.
    pagecolor_host::FileOutputStream stream(memory);
    pagecolor_host::Job job(*plugin);
    // Each step runs only if all before it succeeded, so the first refusal skips the rest and
    // leads to Abort.
    ok = ok && job.ok() && job.Start(stream.stream(), "Round trip", settings);
    const int planes = PAGECOLOR_PLANES(settings.colorMode);
    const int32_t stride = PAGECOLOR_SRC_STRIDE(settings.colorMode, settings.widthPixels);
    for (const InkPage& page : pages) {
      ok = ok && job.StartPage();
      // Host lines in two calls of uneven size, padding filled with garbage.
      std::vector<uint8_t> lines(static_cast<size_t>(stride) * planes * page.heightLines, 0xa5);
      for (int y = 0; y < page.heightLines; ++y) {
        for (int p = 0; p < planes; ++p) {
          const uint8_t* from = page.planes[p].data() + static_cast<size_t>(y) * page.lineBytes;
          std::copy(from, from + page.lineBytes,
                    lines.data() + (static_cast<size_t>(y) * planes + p) * stride);
        }
      }
      // 150 lines are split into 50 and 100; a page under three lines makes the first call with
      // zero lines.
      const int firstCall = page.heightLines / 3;
      ok = ok && job.WriteLines(lines.data(), firstCall);
      ok = ok && job.WriteLines(lines.data() + static_cast<size_t>(firstCall) * planes * stride,
                                page.heightLines - firstCall);
      ok = ok && job.EndPage();
    }
    ok = ok && job.Finish();
    if (!ok) job.Abort();
  }
  // The buffer and size of open_memstream are final only after a flush or close, so this comes
  // before they are read.
  if (memory) std::fclose(memory);
  // The explicit size keeps zero bytes in the job.
  std::string bytes(buffer ? buffer : "", size);
  // The memory stream's buffer belongs to the caller, and it is released before the failure return
  // below.
  std::free(buffer);
  if (!ok) {
    ADD_FAILURE() << "the plug-in refused the job";
    return {};
  }
  return bytes;
}

}  // namespace pagecolor_tool_test

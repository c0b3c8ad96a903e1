// Runs jobs through the plug-in, loaded at run time as any host loads it, and
// builds the pages those jobs print.
#ifndef PAGECOLOR_TOOLS_TESTS_PLUGIN_JOB_H
#define PAGECOLOR_TOOLS_TESTS_PLUGIN_JOB_H

#include <cstdint>
#include <string>
#include <vector>

#include "job_writer.h"
#include "pagecolor.h"

namespace pagecolor_tool_test {

// Level 1, A4 landscape (not turned) at 600 dpi, one copy; the raster size and
// colour mode are the caller's.
JobSettings BaseSettings(int colorMode, int widthPixels, int heightLines);

// A page in colorMode's format with flat areas, ramps and edges that compress
// well, and noisy lines [noiseFrom, noiseTo) in plane 0 that do not.
InkPage MakeTestPage(int colorMode, int widthPixels, int heightLines, uint32_t seed,
                     int noiseFrom = 0, int noiseTo = 0);

// The job's bytes; empty (with a test failure recorded) when the plug-in
// refused any step. Host rows carry garbage in their padding bytes, which the
// plug-in must ignore.
std::string PrintThroughPlugin(const JobSettings& settings, const std::vector<InkPage>& pages);

// Ink of pixel (x, y) of one plane: 0/1 for one-bit pages, else the byte.
int InkAt(const InkPage& page, int plane, int x, int y, bool oneBit);

}  // namespace pagecolor_tool_test

#endif

// --dump-raster: a copy of every page's raster exactly as it is handed to
// the plug-in, one netpbm file per page and plane, in DIR:
//   page-NNNN.pgm             gray modes (1, 2): P5, maxval 255, ink values
//   page-NNNN.pbm             mono mode (0): P4, 1 = dot (ink)
//   page-NNNN-{c,m,y,k}.pgm   CMYK modes (4, 5): one P5 per plane
//   page-NNNN-{c,m,y,k}.pbm   CMYK one-bit mode (3): one P4 per plane
// NNNN counts pages of the job from 0001. Samples are ink (0 none, 255
// full), so a PGM shows ink as light. PBM rows hold the first ceil(W/8) bytes
// of each host row; the padding to 32-bit words is always zero and left out.
// A file appears under its name only when its page is complete.
#ifndef PAGECOLOR_TOOLS_PRINT_RASTER_DUMP_H
#define PAGECOLOR_TOOLS_PRINT_RASTER_DUMP_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pagecolor_print {

// File names of one page's dump, in plane order.
std::vector<std::string> DumpFileNames(int page, int32_t colorMode);

class RasterDump {
 public:
  // Creates dir when it does not exist. Errors are thrown as std::runtime_error.
  RasterDump(std::string dir, int32_t colorMode, int32_t widthPixels, int32_t heightLines);
  ~RasterDump();
  RasterDump(const RasterDump&) = delete;
  RasterDump& operator=(const RasterDump&) = delete;

  void BeginPage(int page);
  // The same arguments as WriteLines.
  void Lines(const uint8_t* lines, int32_t count);
  void EndPage();

 private:
  void Discard();

  std::string dir_;
  int32_t colorMode_, width_, height_;
  int32_t planes_, srcStride_, rowBytes_;
  std::vector<std::string> names_;
  std::vector<std::FILE*> files_;
  std::vector<uint8_t> zeros_;
};

}  // namespace pagecolor_print

#endif

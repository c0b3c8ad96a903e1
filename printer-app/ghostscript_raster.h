// PDF and PostScript through Ghostscript: gs renders the document as PWG
// raster (gray or sRGB, 8 bits) at the job's resolution and paper size into
// a pipe, and the pages are read from it one line at a time. gs runs with
// an argument vector (no shell), -dSAFER, a CPU-time and an address-space
// limit, and a wall-clock deadline after which it is killed. This is the
// one place the printer application starts gs.
#ifndef PAGECOLOR_PRINTER_APP_GHOSTSCRIPT_RASTER_H
#define PAGECOLOR_PRINTER_APP_GHOSTSCRIPT_RASTER_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pagecolor_app {

struct RenderRequest {
  std::string path;
  bool postScript = false;
  unsigned xdpi = 600, ydpi = 600;
  double widthPoints = 595.28, lengthPoints = 841.89;
  bool gray = false;
  bool fit = true;          // scale each page to the paper
  int firstPage = 0;        // 0: from the first
  int lastPage = 0;         // 0: to the last
};

constexpr int kGhostscriptSeconds = 300;
constexpr uint64_t kGhostscriptMemoryBytes = uint64_t{2} << 30;

std::vector<std::string> GhostscriptArguments(const RenderRequest& request);

class GhostscriptRaster {
 public:
  GhostscriptRaster() = default;
  ~GhostscriptRaster();
  GhostscriptRaster(const GhostscriptRaster&) = delete;
  GhostscriptRaster& operator=(const GhostscriptRaster&) = delete;

  // Starts gs. stderrPath receives its messages.
  bool Start(const RenderRequest& request, const std::string& stderrPath, std::string* error);
  // Reads up to bytes of raster; 0 at the end, -1 on a time-out (gs is
  // killed) or a read error. Suits cupsRasterOpenIO.
  static ssize_t ReadThunk(void* self, unsigned char* buffer, size_t bytes);
  // Stops gs at once (a canceled job).
  void Kill();
  // Waits for gs to end. False, with the reason, when it failed.
  bool Finish(std::string* error);

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool timedOut_ = false;
  int64_t deadlineMs_ = 0;
  std::string stderrPath_;
};

}  // namespace pagecolor_app

#endif

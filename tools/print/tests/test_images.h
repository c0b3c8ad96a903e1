// Fixtures for the pagecolor-print tests: a scratch folder, image files
// written with libpng and libtiff, and a runner for the built tool.
#ifndef PAGECOLOR_TOOLS_PRINT_TESTS_TEST_IMAGES_H
#define PAGECOLOR_TOOLS_PRINT_TESTS_TEST_IMAGES_H

#include <cstdint>
#include <string>
#include <vector>

namespace print_test {

// A fresh folder, removed with its content at the end of the test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries, sorted.
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// colorType and bitDepth as libpng names them; pixels packed as PNG rows.
void WritePng(const std::string& path, int width, int height, int colorType, int bitDepth,
              const std::vector<uint8_t>& pixels, bool interlaced = false,
              const std::vector<uint8_t>& paletteRgb = {});

struct TiffPage {
  int width, height;
  int photometric, bitsPerSample, samplesPerPixel;
  std::vector<uint8_t> pixels;  // packed rows as TIFF stores them
};
void WriteTiff(const std::string& path, const std::vector<TiffPage>& pages);

struct RunResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};
// Runs the tool with args; env entries ("NAME=value") are added to the
// environment; stdoutPath, when given, becomes its standard output; the
// bytes of stdinBytes, when given, reach its standard input through a pipe.
RunResult RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  const std::string& stdoutPath = "", const std::string* stdinBytes = nullptr);

// Runs the tool with standard output and standard error on a new
// pseudo-terminal; both streams arrive in err.
RunResult RunToolOnTerminal(const std::vector<std::string>& args);

}  // namespace print_test

#endif

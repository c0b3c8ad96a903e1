// Runs the command-line tools as a user would and reads the files they write.
#ifndef PAGECOLOR_TOOLS_TESTS_TOOL_RUNNER_H
#define PAGECOLOR_TOOLS_TESTS_TOOL_RUNNER_H

#include <cstdint>
#include <string>
#include <vector>

namespace pagecolor_tool_test {

struct ToolResult {
  int status = -1;  // exit status; 128 + signal when killed by one
  std::string out;
  std::string err;
};

// Runs argv[0] with the arguments, no standard input, and waits for it.
ToolResult RunTool(const std::vector<std::string>& argv);

// A fresh empty directory below the test's temporary directory.
std::string FreshDir(const std::string& name);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// A binary PNM/PAM image (P4, P5, P6 or P7): samples in row order, depth
// samples per pixel, P4 unpacked to one sample (1 = black) per pixel.
struct Pnm {
  int width = 0;
  int height = 0;
  int depth = 0;
  int maxval = 0;
  std::string tupleType;
  std::vector<uint8_t> samples;
  uint8_t at(int x, int y, int c) const {
    return samples[(static_cast<size_t>(y) * width + x) * depth + c];
  }
};

// False with a message in *error when the file is not a PNM it can read.
bool ReadPnm(const std::string& path, Pnm* image, std::string* error);
void WritePnm(const std::string& path, const Pnm& image);

}  // namespace pagecolor_tool_test

#endif

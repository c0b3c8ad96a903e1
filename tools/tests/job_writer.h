// Builds jobs byte by byte for the parser tests: the EJL header, the page
// setup and bands as the printer language lays them out, written from the
// format itself and sharing no code with the plug-in or the parser.
#ifndef PAGECOLOR_TOOLS_TESTS_JOB_WRITER_H
#define PAGECOLOR_TOOLS_TESTS_JOB_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace pagecolor_tool_test {

struct JobShape {
  int level = 1;  // 0: no "\x1d12pmE", continuous method 30
  bool y600 = true;
  int planes = 1;
  bool oneBit = false;
  int paperCode = 14;  // 0: custom size
  std::string name = "Fixture";
};

// One page as ink values: planes x heightLines rows of lineBytes bytes.
struct InkPage {
  int widthPixels = 0;
  int heightLines = 0;
  int lineBytes = 0;
  std::vector<std::vector<uint8_t>> planes;
};

InkPage MakePage(const JobShape& shape, int widthPixels, int heightLines, uint32_t seed);

class JobWriter {
 public:
  // Writes the EJL header and the page setup.
  explicit JobWriter(const JobShape& shape, int customWidth = 0, int customHeight = 0);

  // A whole page as uncompressed bands on the band grid, then a form feed.
  void AddPage(const InkPage& page);
  // One band with the data block given as is (method 0: "cu{I", 30: "cr{I").
  void AddBand(int number, int lines, int widthPixels, int method, const std::string& data);
  void AddFormFeed() { bytes_ += '\x0c'; }
  // Reset and EJL trailer; returns the whole job.
  std::string Finish();

  const std::string& bytes() const { return bytes_; }

 private:
  JobShape shape_;
  std::string bytes_;
};

// A four-plane compressed data block: prefix and one plane block per stream.
std::string FourPlaneBlock(const std::vector<std::string>& streams, int lineBytes, int lines);

std::string Bytes(std::initializer_list<int> values);

}  // namespace pagecolor_tool_test

#endif

/*
 * Assembles test print jobs as one growing byte string and makes the raw pages that go into them.
 * The JobWriter constructor appends the header and page setup, AddPage cuts a page into bands and
 * hands each to AddBand, and Finish appends the trailer and returns a copy. Nothing is reordered
 * or checked, so calls must come in the order the job needs. AddPage takes its planes from the
 * page but its band headers from the stored shape, so MakePage and the writer need the same
 * JobShape.
 */
#include "job_writer.h"

#include <cstdio>

namespace pagecolor_tool_test {
namespace {

// Callers pass just the arguments their format consumes, since snprintf ignores surplus ones.
// Output past 255 characters would be cut, which eight ints of at most 11 characters stay well
// below.
std::string Format(const char* format, int a, int b = 0, int c = 0, int d = 0, int e = 0,
                   int f = 0, int g = 0, int h = 0) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, a, b, c, d, e, f, g, h);
  return buffer;
}

// Shortens the first band: 64 - 20 leaves 44 lines at 600 dpi, 64 - 10 leaves 54 otherwise.
int TopOffset(const JobShape& shape) { return shape.y600 ? 20 : 10; }

}  // namespace

// Appends one char at a time, so zero values stay in the string instead of ending it.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

InkPage MakePage(const JobShape& shape, int widthPixels, int heightLines, uint32_t seed) {
  InkPage page;
  page.widthPixels = widthPixels;
  page.heightLines = heightLines;
  // One-bit rows round up to whole bytes: 45 pixels take (45 + 7) / 8 = 6.
  page.lineBytes = shape.oneBit ? (widthPixels + 7) / 8 : widthPixels;
  // The state runs on from plane to plane, so planes differ while one seed still gives the same
  // page each time.
  uint32_t state = seed;
  for (int p = 0; p < shape.planes; ++p) {
    std::vector<uint8_t> rows(static_cast<size_t>(page.lineBytes) * heightLines);
    for (uint8_t& b : rows) {
      state = state * 1664525u + 1013904223u;
      // The top byte is used because the low bits of such a generator repeat after short periods.
      b = static_cast<uint8_t>(state >> 24);
    }
    page.planes.push_back(std::move(rows));
  }
  return page;
}

JobWriter::JobWriter(const JobShape& s, int customWidth, int customHeight) : shape_(s) {
  bytes_ = std::string("\x1b\x01@EJL \n@EJL SJ ID=\"") + s.name +
           "\"\n@EJL SE LA=ESC/PAGE\n@EJL SET";
  if (s.level >= 2) bytes_ += " DX=OFF";
  bytes_ += s.y600 ? " RS=FN" : " RS=QK";
  bytes_ += " PU=AU";
  if (s.paperCode >= 13 && s.paperCode <= 99) bytes_ += s.paperCode == 13 ? " PS=A3" : " PS=A4";
  bytes_ += " OU=FD";
  if (s.level != 0) bytes_ += " RI=ON";
  bytes_ += " SN=OFF";
  bytes_ += s.level >= 1 ? " CO=1 QT=0" : " CO=1";
  bytes_ += " PK=NM";
  bytes_ += s.level >= 3 ? " LO=0MM TO=0MM LB=0MM TB=0MM" : " LO=0MM TO=0MM";
  bytes_ += "\n@EJL EN LA=ESC/PAGE-COLOR\n";

  // The literal is split after \x1d because a hex escape would otherwise take the digits that
  // follow into itself.
  if (s.level != 0) bytes_ += "\x1d" "12pmE";
  bytes_ += Format("\x1drhE\x1d" "0;0.%dmuE", s.y600 ? 12 : 24);
  bytes_ += s.paperCode > 0 ? Format("\x1d%dpsE", s.paperCode)
                            : Format("\x1d-1;%d;%dpsE", customWidth, customHeight);
  if (s.level != 0) bytes_ += "\x1d" "0ptE\x1d" "0poE";
  bytes_ += "\x1d" "1coO";
  if (s.level == 0 && s.planes == 4) bytes_ += "\x1d" "0;1pdnO";
  // Four planes of 8 bits give "0pddO" and "9;8csE", four one-bit planes "1pddO" and "9;1csE"; a
  // single plane has "1;1csE" at either depth.
  bytes_ += Format("\x1d" "2mmE\x1d%dpddO\x1d%d;%dcsE", s.oneBit ? 1 : 0, s.planes == 1 ? 1 : 9,
                   s.planes == 1 || s.oneBit ? 1 : 8);
  bytes_ += s.level != 0 ? "\x1d" "0;1cmmE" : "\x1d" "0;1;3cmmE";
  bytes_ += "\x1d" "0;1raE\x1d" "1cmmE";
  bytes_ += "\x1d" "2;30bct{I\x01\x04";
  bytes_ += Format("\x1d%d;0lbmI\x1d" "0lbdI", s.level == 0 && s.oneBit ? 1 : 2);
}

void JobWriter::AddBand(int number, int lines, int widthPixels, int method,
                        const std::string& data) {
  const int top = TopOffset(shape_);
  bytes_ += Format("\x1d" "0;%d;1;1lbaI", number);
  bytes_ += Format("\x1d%d;%d;0;%d;%d;%d;%d;%ddcrI", shape_.planes == 1 ? 1 : 9,
                   shape_.planes == 1 ? 11 : (shape_.oneBit ? 902 : 901), method, top,
                   number == 0 ? top : 0, widthPixels, lines);
  // The byte count precedes the data, which may hold any byte value, including 0x1d.
  bytes_ += Format(method == 30 ? "\x1d%d;%dcr{I" : "\x1d%d;%dcu{I", static_cast<int>(data.size()),
                   lines);
  bytes_ += data;
  bytes_ += "\x1d" "ecrI";
}

void JobWriter::AddPage(const InkPage& page) {
  int start = 0;
  for (int number = 0; start < page.heightLines; ++number) {
    // Band 0 is short by the top offset and later bands are 64 lines, the last cut at the page
    // end. At 600 dpi 150 lines become 44, 64 and 42.
    const int gridEnd = number == 0 ? 64 - TopOffset(shape_) : start + 64;
    const int end = gridEnd < page.heightLines ? gridEnd : page.heightLines;
    std::string data;
    // Within a band each plane's lines stay together, one plane after the other.
    for (const auto& plane : page.planes) {
      data.append(reinterpret_cast<const char*>(plane.data()) +
                      static_cast<size_t>(start) * page.lineBytes,
                  static_cast<size_t>(end - start) * page.lineBytes);
    }
    AddBand(number, end - start, page.widthPixels, 0, data);
    start = end;
  }
  AddFormFeed();
}

std::string JobWriter::Finish() {
  bytes_ += "\x1drhE";
  bytes_ += "@EJL \n\x1b\x01@EJL \n@EJL EJ \n\x1b\x01@EJL \n";
  return bytes_;
}

std::string FourPlaneBlock(const std::vector<std::string>& streams, int lineBytes, int lines) {
  std::string out = Bytes({0, 4, 1, 1});
  for (const std::string& s : streams) {
    // The length covers its own four bytes and the two 16-bit sizes too, so a 10-byte stream is
    // written as 18.
    const uint32_t length = static_cast<uint32_t>(s.size() + 8);
    out += Bytes({static_cast<int>(length >> 24), static_cast<int>((length >> 16) & 255),
                  static_cast<int>((length >> 8) & 255), static_cast<int>(length & 255),
                  (lineBytes >> 8) & 255, lineBytes & 255, (lines >> 8) & 255, lines & 255});
    out += s;
  }
  return out;
}

}  // namespace pagecolor_tool_test

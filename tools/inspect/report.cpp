// Text for people and JSON for programs, from the same records. A command's
// text is given in one form everywhere: its bytes as sent, quoted as a C-like
// literal in the text listing and as a JSON string in JSON. Text that is not
// UTF-8 (a job name, a file name) is shown with U+FFFD in its place and kept
// exactly in a hex field beside it.
#include "tools/inspect/report.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace pagecolor::inspect {
namespace {

using nlohmann::ordered_json;
using reader::Job;
using reader::PageInfo;

// The attribute lets the compiler check the arguments against the format string. One call gives at
// most 1023 characters, because vsnprintf cuts what does not fit and still ends the buffer with a
// zero.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Raw size over sent size with two decimals: 3000 over 1200 gives "2.50". A zero divisor gives
// "n/a" instead of a division by zero.
std::string Ratio(uint64_t raw, uint64_t wire) {
  if (wire == 0) return "n/a";
  return Printf("%.2f", static_cast<double>(raw) / static_cast<double>(wire));
}

// A name for people: as it is when it is UTF-8, else as escaped bytes.
std::string ShownName(const std::string& bytes) {
  if (!IsUtf8(bytes)) return reader::QuoteBytes(bytes);
  std::string out = "\"";
  for (char c : bytes) {
    // The backslash keeps a quote inside the name apart from the closing one. Going byte by byte
    // is correct here, since the bytes of a multi-byte UTF-8 character are all 0x80 or above and
    // cannot match either character.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Zero takes the plural form, as in "0 pages".
std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string PageLine(int number, const PageInfo& p) {
  return Printf("Page %d @%zu: %d x %d pixels, %s, raw %" PRIu64 " bytes, %" PRIu64
                " on the wire, ratio %s\n",
                number, p.offset, p.widthPixels, p.heightLines,
                Plural(static_cast<uint64_t>(p.bandCount), "band", "bands").c_str(), p.rawBytes,
                p.wireBytes, Ratio(p.rawBytes, p.wireBytes).c_str());
}

// Adds up each page's bandCount and does not look at the bands lists.
uint64_t BandsOf(const Job& job) {
  uint64_t bands = 0;
  for (const PageInfo& p : job.pages) bands += static_cast<uint64_t>(p.bandCount);
  return bands;
}

// The job's place is given only when there are several, as in " job 2 of 3". The ratio divides by
// all bytes of the job, not by its band data alone.
std::string JobLine(const std::string& file, size_t number, size_t count, const Job& job) {
  const std::string which = count == 1 ? "" : Printf(" job %zu of %zu", number, count);
  return Printf("%s:%s @%zu %s: %s, %s, %" PRIu64 " bytes, raw raster %" PRIu64
                " bytes, ratio %s\n",
                file.c_str(), which.c_str(), job.offset, ShownName(job.name).c_str(),
                Plural(job.pages.size(), "page", "pages").c_str(),
                Plural(BandsOf(job), "band", "bands").c_str(), job.bytes, job.rawBytes,
                Ratio(job.rawBytes, job.bytes).c_str());
}

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // The bytes must be unsigned: a negative char would give a negative index into kHex. 0xe9
  // becomes 14 and 9, so "e9".
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// key: the text; keyHex beside it when the bytes are not UTF-8.
void PutText(ordered_json& object, const std::string& key, const std::string& bytes) {
  // The bytes go in unchanged even when they are not UTF-8; U+FFFD is put in only when FormatJson
  // dumps the list.
  object[key] = bytes;
  if (!IsUtf8(bytes)) object[key + "Hex"] = Hex(bytes);
}

// Unlike Ratio, this gives an unrounded number, or null when there is nothing to divide by, so a
// program never meets text in this field.
ordered_json RatioJson(uint64_t raw, uint64_t wire) {
  if (wire == 0) return nullptr;
  return static_cast<double>(raw) / static_cast<double>(wire);
}

// ordered_json keeps the order of insertion, so the order of the assignments here is the order of
// the fields in the output. A summary leaves out ejlOptions and setup but keeps pages and totals.
ordered_json JobJson(const std::string& file, const Job& job, const ReportOptions& options) {
  const auto& s = job.setup;
  ordered_json j;
  PutText(j, "file", file);
  j["offset"] = job.offset;
  j["bytes"] = job.bytes;
  PutText(j, "jobName", job.name);
  if (!options.summary) {
    ordered_json ejl = ordered_json::array();
    for (const auto& o : job.options) {
      ejl.push_back({{"offset", o.offset}, {"text", o.text}, {"meaning", o.meaning}});
    }
    j["ejlOptions"] = std::move(ejl);
    ordered_json setup;
    setup["printerLevelZero"] = s.levelZero;
    setup["method30Variant"] = s.levelZero ? "continuous" : "lineAligned";
    setup["yResolution600"] = s.yResolution600;
    setup["paperCode"] = s.paperCode;
    // A negative paperCode marks a custom size, and only then are the two measurements written.
    if (s.paperCode < 0) {
      setup["customWidthDots"] = s.customWidthDots;
      setup["customHeightDots"] = s.customHeightDots;
    }
    if (!s.levelZero) {
      setup["mediaType"] = s.mediaType;
      setup["orientation"] = s.orientation;
    }
    setup["copies"] = s.copies;
    setup["planes"] = s.planes;
    setup["bitsPerPixel"] = s.oneBit ? 1 : 8;
    setup["rasterAttribute"] = s.rasterAttribute;
    setup["bandTopOffset"] = s.bandTopOffset;
    ordered_json commands = ordered_json::array();
    for (const auto& c : s.commands) {
      commands.push_back({{"offset", c.offset}, {"text", c.text}, {"meaning", c.meaning}});
    }
    setup["commands"] = std::move(commands);
    j["setup"] = std::move(setup);
  }
  ordered_json pages = ordered_json::array();
  for (const PageInfo& p : job.pages) {
    // A braced list whose items are all pairs starting with a string becomes a JSON object, not an
    // array.
    ordered_json page = {
        {"offset", p.offset},           {"widthPixels", p.widthPixels},
        {"heightLines", p.heightLines}, {"bandCount", p.bandCount},
        {"rawBytes", p.rawBytes},       {"dataBytes", p.dataBytes},
        {"wireBytes", p.wireBytes},     {"compressionRatio", RatioJson(p.rawBytes, p.wireBytes)}};
    // Depends on options.bands alone, so a summary can list bands too.
    if (options.bands) {
      ordered_json bands = ordered_json::array();
      for (const auto& b : p.bands) {
        bands.push_back({{"number", b.number},
                         {"offset", b.offset},
                         {"lines", b.lines},
                         {"method", b.method},
                         {"compressed", b.method == 30},
                         {"dataBytes", b.dataBytes},
                         {"rawBytes", b.rawBytes}});
      }
      page["bands"] = std::move(bands);
    }
    pages.push_back(std::move(page));
  }
  j["pages"] = std::move(pages);
  // wireBytes here is job.bytes, the size of the whole job, not the sum of the pages' wireBytes.
  j["totals"] = {
      {"pages", job.pages.size()},  {"bands", BandsOf(job)},
      {"rawBytes", job.rawBytes},   {"wireBytes", job.bytes},
      {"dataBytes", job.dataBytes}, {"compressionRatio", RatioJson(job.rawBytes, job.bytes)}};
  return j;
}

}  // namespace

// The lead byte sets how many continuation bytes follow (extra), the smallest value that length
// may encode (lo) and the first bits of the value. The bytes after it supply the rest, and the
// finished value is then checked against its range.
bool IsUtf8(const std::string& bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    size_t extra = 0;
    uint32_t lo = 0;
    uint32_t value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      extra = 1, lo = 0x80, value = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      extra = 2, lo = 0x800, value = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      extra = 3, lo = 0x10000, value = c & 0x07;
    } else {
      // Refuses a continuation byte with no lead byte before it, 0xc0 and 0xc1, which could start
      // only overlong forms, and 0xf5 and above, which would pass U+10FFFF.
      return false;
    }
    // The character needs extra + 1 bytes, so a text that ends in e2 82 is refused: 2 bytes are
    // left and extra is 2. This check keeps the loop below inside the string.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
      value = (value << 6) | (s[i + k] & 0x3f);
    }
    // The lead byte alone does not rule these out: e0 80 80 gives 0, below 0x800; ed a0 80 gives
    // the surrogate 0xd800; f4 90 80 80 gives 0x110000.
    if (value < lo || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

// Each job gives its heading line, then its options and setup unless a summary is asked for, then
// its pages with their bands if wanted, and last the totals, again not in a summary.
std::string FormatText(const std::string& file, const std::vector<Job>& jobs,
                       const ReportOptions& options) {
  std::string out;
  size_t number = 0;
  for (const Job& job : jobs) {
    out += JobLine(file, ++number, jobs.size(), job);
    if (!options.summary) {
      const auto& s = job.setup;
      out += "EJL job " + ShownName(job.name) + "\n";
      for (const auto& o : job.options) {
        out += Printf("  %-30s %s\n", reader::QuoteBytes(o.text).c_str(), o.meaning.c_str());
      }
      out += Printf("Page setup: %s, %d plane%s, %s, %s\n",
                    s.levelZero ? "printer level 0" : "printer level 1 or higher", s.planes,
                    s.planes == 1 ? "" : "s", s.oneBit ? "one bit per pixel" : "8 bits per pixel",
                    s.levelZero ? "method 30 continuous" : "method 30 line-aligned");
      for (const auto& c : s.commands) {
        out += Printf("  @%-8zu %-24s %s\n", c.offset, reader::QuoteBytes(c.text).c_str(),
                      c.meaning.c_str());
      }
    }
    // Page numbers start again at 1 in each job.
    int page = 1;
    for (const PageInfo& p : job.pages) {
      out += (options.summary ? "  " : "") + PageLine(page++, p);
      // Both branches must have one type, so an empty vector stands for "no bands". The chosen
      // vector is a temporary copy that the loop keeps alive until it ends.
      for (const auto& b : options.bands ? p.bands : std::vector<reader::BandInfo>()) {
        out += Printf("  band %3d @%-9zu %2d lines  %d px  %-12s %9" PRIu64 " bytes (raw %" PRIu64
                      ")\n",
                      b.number, b.offset, b.lines, p.widthPixels,
                      b.method == 30 ? "compressed" : "uncompressed", b.dataBytes, b.rawBytes);
      }
    }
    if (!options.summary) {
      out += Printf("Totals: %s, %s, raw raster %" PRIu64 " bytes, %" PRIu64
                    " bytes on the wire (band data %" PRIu64 "), compression ratio %s\n",
                    Plural(job.pages.size(), "page", "pages").c_str(),
                    Plural(BandsOf(job), "band", "bands").c_str(), job.rawBytes, job.bytes,
                    job.dataBytes, Ratio(job.rawBytes, job.bytes).c_str());
    }
  }
  return out;
}

std::string FormatJson(const std::string& file, const std::vector<Job>& jobs,
                       const ReportOptions& options) {
  // Made an array from the start, so that no jobs gives [] and not null.
  ordered_json list = ordered_json::array();
  for (const Job& job : jobs) list.push_back(JobJson(file, job, options));
  return list.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace pagecolor::inspect

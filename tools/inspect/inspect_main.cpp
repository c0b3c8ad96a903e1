// pagecolor-inspect: reads a printer job, checks it strictly and prints what
// it holds (EJL options, page setup, pages and bands, totals) as text or JSON;
// optionally writes every page as PNG and its ink values as PGM/PAM.
// Exit status: 0 for a sound job, 1 for a faulty job or a file error, 2 for a
// usage error.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "reader/job_reader.h"
#include "tools/inspect/page_files.h"

namespace {

using pagecolor::reader::Job;
using pagecolor::reader::PageInfo;
using pagecolor::reader::PageRaster;

constexpr char kProgram[] = "pagecolor-inspect";

constexpr char kUsage[] =
    "usage: pagecolor-inspect [--json] [--png DIR [--planes]] [--raw DIR] JOB\n"
    "\n"
    "Checks a printer job strictly and prints its EJL options, page setup,\n"
    "pages, bands and totals.\n"
    "\n"
    "  --json       print the summary as JSON instead of text\n"
    "  --png DIR    write each page as DIR/page-001.png, ... (CMYK shown as RGB)\n"
    "  --planes     with --png, also write each plane alone as page-001-c.png, ...\n"
    "  --raw DIR    write each page's ink values as DIR/page-001.pgm (one plane)\n"
    "               or .pam (four planes, CMYK); one-bit planes have MAXVAL 1\n"
    "  --help       show this text\n"
    "\n"
    "Exit status: 0 sound job, 1 faulty job or file error, 2 usage error.\n";

struct Args {
  std::string job;
  std::string pngDir;
  std::string rawDir;
  bool planes = false;
  bool json = false;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n%s", kProgram, message.c_str(), kUsage);
  return 2;
}

// Returns -1 when the arguments are good, else the exit status.
int ParseArgs(int argc, char** argv, Args* args) {
  bool jobSeen = false;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!optionsDone && a == "--") {
      optionsDone = true;
    } else if (!optionsDone && a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!optionsDone && a == "--json") {
      args->json = true;
    } else if (!optionsDone && a == "--planes") {
      args->planes = true;
    } else if (!optionsDone && (a == "--png" || a == "--raw")) {
      if (i + 1 >= argc) return UsageError(a + " needs a directory");
      (a == "--png" ? args->pngDir : args->rawDir) = argv[++i];
    } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option " + a);
    } else if (jobSeen) {
      return UsageError("only one JOB may be given");
    } else {
      args->job = a;
      jobSeen = true;
    }
  }
  if (!jobSeen) return UsageError("no JOB given");
  if (args->planes && args->pngDir.empty()) return UsageError("--planes needs --png DIR");
  return -1;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  uint8_t buffer[1 << 16];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes->insert(bytes->end(), buffer, buffer + got);
  }
  bool ok = !std::ferror(file);
  if (!ok) *error = std::string("cannot read: ") + std::strerror(errno);
  std::fclose(file);
  return ok;
}

bool MakeDirectory(const std::string& dir, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = dir + ": cannot create directory: " + ec.message();
    return false;
  }
  return true;
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Ratio(uint64_t raw, uint64_t wire) {
  if (wire == 0) return "n/a";
  return Printf("%.2f", static_cast<double>(raw) / static_cast<double>(wire));
}

std::string FormatText(const std::string& path, const Job& job) {
  const auto& s = job.setup;
  std::string out;
  out += Printf("%s: %llu bytes\n", path.c_str(), static_cast<unsigned long long>(job.bytes));
  out += "EJL job \"" + job.name + "\"\n";
  for (const auto& o : job.options) {
    out += Printf("  %-30s %s\n", o.text.c_str(), o.meaning.c_str());
  }
  out += Printf("Page setup: %s, %d plane%s, %s, %s\n",
                s.levelZero ? "printer level 0" : "printer level 1 or higher", s.planes,
                s.planes == 1 ? "" : "s", s.oneBit ? "one bit per pixel" : "8 bits per pixel",
                s.levelZero ? "method 30 continuous" : "method 30 line-aligned");
  for (const auto& c : s.commands) {
    out += Printf("  @%-8zu %-24s %s\n", c.offset, pagecolor::reader::QuoteBytes(c.text).c_str(), c.meaning.c_str());
  }
  int number = 1;
  for (const PageInfo& p : job.pages) {
    out += Printf("Page %d @%zu: %d x %d pixels, %zu band%s, raw %llu bytes, %llu on the wire\n",
                  number++, p.offset, p.widthPixels, p.heightLines, p.bands.size(),
                  p.bands.size() == 1 ? "" : "s", static_cast<unsigned long long>(p.rawBytes),
                  static_cast<unsigned long long>(p.wireBytes));
    for (const auto& b : p.bands) {
      out += Printf("  band %3d @%-9zu %2d lines  %d px  %-12s %9llu bytes (raw %llu)\n", b.number,
                    b.offset, b.lines, p.widthPixels,
                    b.method == 30 ? "compressed" : "uncompressed",
                    static_cast<unsigned long long>(b.dataBytes),
                    static_cast<unsigned long long>(b.rawBytes));
    }
  }
  out += Printf(
      "Totals: %zu page%s, raw raster %llu bytes, %llu bytes on the wire (band data %llu), "
      "compression ratio %s\n",
      job.pages.size(), job.pages.size() == 1 ? "" : "s",
      static_cast<unsigned long long>(job.rawBytes),
      static_cast<unsigned long long>(job.bytes),
      static_cast<unsigned long long>(job.dataBytes), Ratio(job.rawBytes, job.bytes).c_str());
  return out;
}

// Bytes of the job (names, command text) may be anything: control bytes and
// bytes above 0x7f are escaped, so the output is always valid JSON.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += Printf("\\u%04x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string FormatJson(const std::string& path, const Job& job) {
  const auto& s = job.setup;
  auto u = [](uint64_t v) { return std::to_string(v); };
  std::string out = "{\n";
  out += "  \"file\": " + JsonString(path) + ",\n";
  out += "  \"bytes\": " + u(job.bytes) + ",\n";
  out += "  \"jobName\": " + JsonString(job.name) + ",\n";
  out += "  \"ejlOptions\": [";
  for (size_t i = 0; i < job.options.size(); ++i) {
    const auto& o = job.options[i];
    out += std::string(i ? "," : "") + "\n    {\"offset\": " + u(o.offset) +
           ", \"text\": " + JsonString(o.text) + ", \"meaning\": " + JsonString(o.meaning) + "}";
  }
  out += "\n  ],\n";
  out += "  \"setup\": {\n";
  out += "    \"printerLevelZero\": " + std::string(s.levelZero ? "true" : "false") + ",\n";
  out += "    \"method30Variant\": " +
         std::string(s.levelZero ? "\"continuous\"" : "\"lineAligned\"") + ",\n";
  out += "    \"yResolution600\": " + std::string(s.yResolution600 ? "true" : "false") + ",\n";
  out += "    \"paperCode\": " + std::to_string(s.paperCode) + ",\n";
  if (s.paperCode < 0) {
    out += "    \"customWidthDots\": " + std::to_string(s.customWidthDots) + ",\n";
    out += "    \"customHeightDots\": " + std::to_string(s.customHeightDots) + ",\n";
  }
  if (!s.levelZero) {
    out += "    \"mediaType\": " + std::to_string(s.mediaType) + ",\n";
    out += "    \"orientation\": " + std::to_string(s.orientation) + ",\n";
  }
  out += "    \"copies\": " + std::to_string(s.copies) + ",\n";
  out += "    \"planes\": " + std::to_string(s.planes) + ",\n";
  out += "    \"bitsPerPixel\": " + std::to_string(s.oneBit ? 1 : 8) + ",\n";
  out += "    \"rasterAttribute\": " + std::to_string(s.rasterAttribute) + ",\n";
  out += "    \"bandTopOffset\": " + std::to_string(s.bandTopOffset) + ",\n";
  out += "    \"commands\": [";
  for (size_t i = 0; i < s.commands.size(); ++i) {
    const auto& c = s.commands[i];
    out += std::string(i ? "," : "") + "\n      {\"offset\": " + u(c.offset) +
           ", \"text\": " + JsonString(c.text) + ", \"meaning\": " + JsonString(c.meaning) + "}";
  }
  out += "\n    ]\n  },\n";
  out += "  \"pages\": [";
  for (size_t i = 0; i < job.pages.size(); ++i) {
    const PageInfo& p = job.pages[i];
    out += std::string(i ? "," : "") + "\n    {\"offset\": " + u(p.offset) +
           ", \"widthPixels\": " + std::to_string(p.widthPixels) +
           ", \"heightLines\": " + std::to_string(p.heightLines) +
           ", \"rawBytes\": " + u(p.rawBytes) + ", \"dataBytes\": " + u(p.dataBytes) +
           ", \"wireBytes\": " + u(p.wireBytes) + ",\n     \"bands\": [";
    for (size_t j = 0; j < p.bands.size(); ++j) {
      const auto& b = p.bands[j];
      out += std::string(j ? "," : "") + "\n      {\"number\": " + std::to_string(b.number) +
             ", \"offset\": " + u(b.offset) + ", \"lines\": " + std::to_string(b.lines) +
             ", \"method\": " + std::to_string(b.method) +
             ", \"compressed\": " + (b.method == 30 ? "true" : "false") +
             ", \"dataBytes\": " + u(b.dataBytes) + ", \"rawBytes\": " + u(b.rawBytes) + "}";
    }
    out += "]}";
  }
  out += "\n  ],\n";
  out += "  \"totals\": {\"pages\": " + std::to_string(job.pages.size()) +
         ", \"rawBytes\": " + u(job.rawBytes) + ", \"wireBytes\": " + u(job.bytes) +
         ", \"dataBytes\": " + u(job.dataBytes) + ", \"compressionRatio\": " +
         (job.bytes ? Ratio(job.rawBytes, job.bytes) : std::string("null")) + "}\n";
  out += "}\n";
  return out;
}

bool WritePageFiles(const Args& args, int number, const PageRaster& raster, std::string* error) {
  const std::string base = Printf("page-%03d", number);
  if (!args.pngDir.empty()) {
    const std::string dir = args.pngDir + "/";
    if (!pagecolor::inspect::WritePagePng(raster, dir + base + ".png", error)) return false;
    for (int p = 0; args.planes && p < raster.planes; ++p) {
      const std::string name =
          dir + base + "-" + pagecolor::inspect::PlaneLetter(raster, p) + ".png";
      if (!pagecolor::inspect::WritePlanePng(raster, p, name, error)) return false;
    }
  }
  if (!args.rawDir.empty() &&
      !pagecolor::inspect::WritePageInk(raster, args.rawDir + "/" + base, error)) {
    return false;
  }
  return true;
}

int Run(const Args& args) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadFile(args.job, &bytes, &error)) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, args.job.c_str(), error.c_str());
    return 1;
  }
  for (const std::string* dir : {&args.pngDir, &args.rawDir}) {
    if (!dir->empty() && !MakeDirectory(*dir, &error)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      return 1;
    }
  }

  pagecolor::reader::ReadOptions options;
  std::string fileError;
  int pageNumber = 0;
  if (!args.pngDir.empty() || !args.rawDir.empty()) {
    options.onPage = [&](const Job&, const PageInfo&, const PageRaster& raster) {
      return WritePageFiles(args, ++pageNumber, raster, &fileError);
    };
  }
  std::vector<Job> jobs;
  pagecolor::reader::ReadError parseError;
  if (!pagecolor::reader::ReadJobs(bytes.data(), bytes.size(), options, &jobs, &parseError)) {
    if (!fileError.empty()) {
      std::fprintf(stderr, "%s: %s\n", kProgram, fileError.c_str());
    } else {
      std::fprintf(stderr, "%s: %s: offset %zu: %s\n", kProgram, args.job.c_str(),
                   parseError.offset, parseError.message.c_str());
    }
    return 1;
  }
  std::string report;
  for (const Job& job : jobs) report += args.json ? FormatJson(args.job, job) : FormatText(args.job, job);
  std::fwrite(report.data(), 1, report.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  int status = ParseArgs(argc, argv, &args);
  if (status >= 0) return status;
  try {
    return Run(args);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: %s: out of memory\n", kProgram, args.job.c_str());
    return 1;
  }
}

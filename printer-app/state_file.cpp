// State file repair and the application's own records, declared in
// state_file.h.
#include "state_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace pagecolor_app {

namespace {

// A positive int, the whole of text; 0 otherwise.
int PositiveId(const std::string& text) {
  // strtol would skip leading spaces and take a sign, so the first character has to be a digit: "
  // 7" and "+7" both give 0.
  if (text.empty() || text[0] < '0' || text[0] > '9') return 0;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise reject a good number.
  errno = 0;
  long id = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || id <= 0 || id > INT_MAX) return 0;
  return static_cast<int>(id);
}

// A file that cannot be opened reads like an empty one, which the parsers turn into no records.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteWhole(const std::string& path, const std::string& text) {
  std::string temporary = path + ".new";
  {
    // The inner block closes the stream before the rename, and a failed write returns with the
    // file at path untouched.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// The next space-separated field of line from *at, or empty.
std::string Field(const std::string& line, size_t* at) {
  // Leaves *at after the space, or at line.size() when no space follows, where substr is still
  // valid and gives an empty field. For "3 12" the calls return "3" (*at 2), "12" (*at 4), then
  // empty.
  size_t end = line.find(' ', *at);
  std::string field = line.substr(*at, end == std::string::npos ? std::string::npos : end - *at);
  *at = end == std::string::npos ? line.size() : end + 1;
  return field;
}

}  // namespace

std::string RequeueInterruptedJobs(const std::string& state) {
  // IPP job states: 3 pending, 5 processing.
  static const std::regex kProcessing(R"( state="5")");
  static const std::regex kStarted(R"( processing="[0-9]*")");
  std::istringstream in(state);
  std::string out, line;
  while (std::getline(in, line)) {
    // The space that opens both patterns keeps them from matching the tail of a longer attribute
    // name.
    if (line.compare(0, 4, "Job ") == 0 && std::regex_search(line, kProcessing)) {
      line = std::regex_replace(line, kProcessing, R"( state="3")");
      line = std::regex_replace(line, kStarted, "");
    }
    out += line;
    // getline reaches the end of input only on a last line without a line break, so none is added
    // there. Unchanged text thus comes back byte for byte, which the comparison in
    // RequeueInterruptedJobsInFile relies on.
    if (!in.eof()) out += '\n';
  }
  return out;
}

bool RequeueInterruptedJobsInFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  std::ostringstream text;
  text << in.rdbuf();
  in.close();
  std::string fixed = RequeueInterruptedJobs(text.str());
  if (fixed == text.str()) return true;
  std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << fixed;
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::set<PrinterJob> ParseHeldJobs(const std::string& text) {
  std::set<PrinterJob> jobs;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = 0;
    int first = PositiveId(Field(line, &at));
    if (first == 0) continue;
    // Nothing is left after the first field, so that field is the job ID: "12" gives {0, 12},
    // while "3 12" gives {3, 12}.
    if (at >= line.size()) {
      jobs.insert({0, first});
    } else if (int job = PositiveId(line.substr(at)); job != 0) {
      jobs.insert({first, job});
    }
  }
  return jobs;
}

std::string FormatHeldJobs(const std::set<PrinterJob>& jobs) {
  std::string text;
  for (const PrinterJob& job : jobs) {
    // Printer ID 0 is left out because ParseHeldJobs would drop a line that starts with 0.
    if (job.printerId != 0) text += std::to_string(job.printerId) + ' ';
    text += std::to_string(job.jobId) + '\n';
  }
  return text;
}

std::set<PrinterJob> ReadHeldJobsFile(const std::string& path) { return ParseHeldJobs(ReadWhole(path)); }

bool WriteHeldJobsFile(const std::string& path, const std::set<PrinterJob>& jobs) {
  return WriteWhole(path, FormatHeldJobs(jobs));
}

JobOutcomes ParseJobOutcomes(const std::string& text) {
  JobOutcomes outcomes;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = 0;
    int printer = PositiveId(Field(line, &at));
    int job = PositiveId(Field(line, &at));
    std::string pages = Field(line, &at), reasons = Field(line, &at);
    // PositiveId returns 0 for bad text too, so a page count of zero is recognised by its text.
    if (printer == 0 || job == 0 || (pages != "0" && PositiveId(pages) == 0) || reasons.empty() ||
        reasons.find_first_not_of("0123456789") != std::string::npos)
      continue;
    errno = 0;
    unsigned long bits = std::strtoul(reasons.c_str(), nullptr, 10);
    if (errno != 0 || bits > UINT_MAX) continue;
    // The message is the rest of the line, spaces included, and may be empty. A later line for the
    // same job replaces the earlier one.
    outcomes[{printer, job}] = {pages == "0" ? 0 : PositiveId(pages), static_cast<unsigned>(bits), line.substr(at)};
  }
  return outcomes;
}

std::string FormatJobOutcomes(const JobOutcomes& outcomes) {
  std::string text;
  for (const auto& [job, outcome] : outcomes) {
    std::string message = outcome.message;
    for (char& c : message) {
      // A line break left in the message would end the record early and have its remainder parsed
      // as another one.
      if (c == '\n' || c == '\r') c = ' ';
    }
    text += std::to_string(job.printerId) + ' ' + std::to_string(job.jobId) + ' ' +
            std::to_string(outcome.pages < 0 ? 0 : outcome.pages) + ' ' + std::to_string(outcome.reasons) + ' ' +
            message + '\n';
  }
  return text;
}

JobOutcomes ReadJobOutcomesFile(const std::string& path) { return ParseJobOutcomes(ReadWhole(path)); }

bool WriteJobOutcomesFile(const std::string& path, const JobOutcomes& outcomes) {
  return WriteWhole(path, FormatJobOutcomes(outcomes));
}

}  // namespace pagecolor_app

// State file repair declared in state_file.h.
#include "state_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace pagecolor_app {

std::string RequeueInterruptedJobs(const std::string& state) {
  // IPP job states: 3 pending, 5 processing.
  static const std::regex kProcessing(R"( state="5")");
  static const std::regex kStarted(R"( processing="[0-9]*")");
  std::istringstream in(state);
  std::string out, line;
  while (std::getline(in, line)) {
    if (line.compare(0, 4, "Job ") == 0 && std::regex_search(line, kProcessing)) {
      line = std::regex_replace(line, kProcessing, R"( state="3")");
      line = std::regex_replace(line, kStarted, "");
    }
    out += line;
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

std::set<int> ParseHeldJobs(const std::string& text) {
  std::set<int> ids;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;
    char* end = nullptr;
    errno = 0;
    long id = std::strtol(line.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || id <= 0 || id > INT_MAX) continue;
    ids.insert(static_cast<int>(id));
  }
  return ids;
}

std::string FormatHeldJobs(const std::set<int>& ids) {
  std::string text;
  for (int id : ids) text += std::to_string(id) + '\n';
  return text;
}

std::set<int> ReadHeldJobsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return ParseHeldJobs(text.str());
}

bool WriteHeldJobsFile(const std::string& path, const std::set<int>& ids) {
  std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << FormatHeldJobs(ids);
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace pagecolor_app

// What pagecolor-inspect prints about the jobs it read: the full text
// listing, the summary (a line per page and per job) and JSON.
#ifndef PAGECOLOR_TOOLS_INSPECT_REPORT_H
#define PAGECOLOR_TOOLS_INSPECT_REPORT_H

#include <string>
#include <vector>

#include "reader/job_reader.h"

namespace pagecolor::inspect {

struct ReportOptions {
  bool bands = false;    // list every band
  bool summary = false;  // a line per page and per job only
};

std::string FormatText(const std::string& file, const std::vector<reader::Job>& jobs,
                       const ReportOptions& options);
// A JSON list with one object per job.
std::string FormatJson(const std::string& file, const std::vector<reader::Job>& jobs,
                       const ReportOptions& options);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(const std::string& bytes);

}  // namespace pagecolor::inspect

#endif

// The server's state file between runs. PAPPL 1.3.1 saves a job that was
// printing as printing and loads it so: it never prints, and the jobs
// queued behind it on the printer wait for ever.
#ifndef PAGECOLOR_APP_STATE_FILE_H
#define PAGECOLOR_APP_STATE_FILE_H

#include <set>
#include <string>

namespace pagecolor_app {

// The state text with every job that was printing queued again (pending,
// no processing time); every other line unchanged.
std::string RequeueInterruptedJobs(const std::string& state);

// The same on the file at path, replaced whole; true when the file is
// absent, unchanged or rewritten.
bool RequeueInterruptedJobsInFile(const std::string& path);

// The IDs of the jobs the server held for their turn, one a line: the
// state file saves them held like jobs a client held itself. Lines that are
// not a positive ID (a torn or edited file) are left out.
std::set<int> ParseHeldJobs(const std::string& text);
std::string FormatHeldJobs(const std::set<int>& ids);

// The same on the file at path: absent reads as none; written whole through
// a temporary file, so a crash leaves the old record or the new one.
std::set<int> ReadHeldJobsFile(const std::string& path);
bool WriteHeldJobsFile(const std::string& path, const std::set<int>& ids);

}  // namespace pagecolor_app

#endif

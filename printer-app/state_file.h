// The server's state file between runs. PAPPL 1.3.1 saves a job that was
// printing as printing and loads it so: it never prints, and the jobs
// queued behind it on the printer wait for ever.
#ifndef PAGECOLOR_APP_STATE_FILE_H
#define PAGECOLOR_APP_STATE_FILE_H

#include <string>

namespace pagecolor_app {

// The state text with every job that was printing queued again (pending,
// no processing time); every other line unchanged.
std::string RequeueInterruptedJobs(const std::string& state);

// The same on the file at path, replaced whole; true when the file is
// absent, unchanged or rewritten.
bool RequeueInterruptedJobsInFile(const std::string& path);

}  // namespace pagecolor_app

#endif

// The server's state file between runs, and the application's own records
// beside it of what PAPPL 1.3.1 does not keep. PAPPL saves a job that was
// printing as printing and loads it so: it never prints, and the jobs
// queued behind it on the printer wait for ever.
#ifndef PAGECOLOR_APP_STATE_FILE_H
#define PAGECOLOR_APP_STATE_FILE_H

#include <map>
#include <set>
#include <string>

namespace pagecolor_app {

// The state text with every job that was printing queued again (pending,
// no processing time); every other line unchanged.
std::string RequeueInterruptedJobs(const std::string& state);

// The same on the file at path, replaced whole; true when the file is
// absent, unchanged or rewritten.
bool RequeueInterruptedJobsInFile(const std::string& path);

// A job of one printer: PAPPL numbers jobs per printer, so two printers
// have jobs of the same ID.
struct PrinterJob {
  int printerId = 0;  // 0: a record written without printer IDs, any printer's
  int jobId = 0;
  bool operator<(const PrinterJob& other) const {
    return printerId != other.printerId ? printerId < other.printerId : jobId < other.jobId;
  }
  bool operator==(const PrinterJob& other) const {
    return printerId == other.printerId && jobId == other.jobId;
  }
};

// The jobs the server held for their turn, one "PRINTER-ID JOB-ID" a line:
// the state file saves them held like jobs a client held itself. A line of
// a job ID alone (as older versions wrote) is read with printer ID 0. Lines
// that are not positive IDs (a torn or edited file) are left out.
std::set<PrinterJob> ParseHeldJobs(const std::string& text);
std::string FormatHeldJobs(const std::set<PrinterJob>& jobs);

// The same on the file at path: absent reads as none; written whole through
// a temporary file, so a crash leaves the old record or the new one.
std::set<PrinterJob> ReadHeldJobsFile(const std::string& path);
bool WriteHeldJobsFile(const std::string& path, const std::set<PrinterJob>& jobs);

// What PAPPL 1.3.1 does not save of a job that ended: its
// job-pages-completed (see job_progress.h) and, for a failed job, its
// job-state-message (the reasons are kept), so a job aborted with a reason
// would say only "Job aborted." after a restart. One "PRINTER-ID JOB-ID
// PAGES REASONS MESSAGE" a line, REASONS as PAPPL's job-state-reasons bits
// (0 for a job that did not fail); line breaks in a message are saved as
// spaces. Torn lines are left out.
struct JobOutcome {
  int pages = 0;
  unsigned reasons = 0;
  std::string message;
  bool operator==(const JobOutcome& other) const {
    return pages == other.pages && reasons == other.reasons && message == other.message;
  }
};
using JobOutcomes = std::map<PrinterJob, JobOutcome>;
JobOutcomes ParseJobOutcomes(const std::string& text);
std::string FormatJobOutcomes(const JobOutcomes& outcomes);
JobOutcomes ReadJobOutcomesFile(const std::string& path);
bool WriteJobOutcomesFile(const std::string& path, const JobOutcomes& outcomes);

}  // namespace pagecolor_app

#endif

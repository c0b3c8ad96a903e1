// The record of job outcomes declared in outcome_record.h.
#include "outcome_record.h"

#include <cstdio>
#include <iterator>
#include <mutex>

#include "job_progress.h"
#include "state_file.h"

namespace pagecolor_app {

namespace {

// Guards gPath and gOutcomes. Each public function holds it to its end, file write included, so
// the file is written in the order of the changes.
std::mutex gMutex;
// While this is empty, Save writes nothing and outcomes stay in memory only.
std::string gPath;
JobOutcomes gOutcomes;

// IPP numbers canceled 7, aborted 8 and completed 9, above the states of unfinished jobs, so one
// comparison covers all three.
bool Ended(pappl_job_t* job) { return papplJobGetState(job) >= IPP_JSTATE_CANCELED; }

// The job's entry, the printer's entries of jobs that are gone dropped.
// Called with gMutex held.
JobOutcome& EntryOf(pappl_job_t* job) {
  pappl_printer_t* printer = papplJobGetPrinter(job);
  int printerId = papplPrinterGetID(printer);
  for (auto it = gOutcomes.begin(); it != gOutcomes.end();) {
    // Other printers' entries stay, since this printer can only look up its own jobs.
    bool gone = it->first.printerId == printerId && papplPrinterFindJob(printer, it->first.jobId) == nullptr;
    it = gone ? gOutcomes.erase(it) : std::next(it);
  }
  // Creates an empty entry on first use, so a failure and a page count share one entry, whichever
  // comes first.
  return gOutcomes[{printerId, papplJobGetID(job)}];
}

// Called with gMutex held.
void Save() {
  if (!gPath.empty() && !WriteJobOutcomesFile(gPath, gOutcomes))
    std::fprintf(stderr, "pagecolor-printer-app: cannot write %s\n", gPath.c_str());
}

}  // namespace

void SetOutcomeRecord(const std::string& path) {
  std::lock_guard<std::mutex> lock(gMutex);
  gPath = path;
  gOutcomes = ReadJobOutcomesFile(path);
}

void RecordFailure(pappl_job_t* job, pappl_jreason_t reason, const std::string& message) {
  std::lock_guard<std::mutex> lock(gMutex);
  JobOutcome& outcome = EntryOf(job);
  // The pages are left as they are; RecordPagesCompleted sets them separately.
  outcome.reasons = static_cast<unsigned>(reason);
  outcome.message = message;
  Save();
}

void RecordPagesCompleted(pappl_job_t* job, int pages) {
  std::lock_guard<std::mutex> lock(gMutex);
  EntryOf(job).pages = pages;
  Save();
}

void RestoreOutcomes(pappl_system_t* system) {
  std::lock_guard<std::mutex> lock(gMutex);
  for (auto it = gOutcomes.begin(); it != gOutcomes.end();) {
    pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, it->first.printerId, nullptr);
    pappl_job_t* job = printer != nullptr ? papplPrinterFindJob(printer, it->first.jobId) : nullptr;
    // A job of that ID that has not ended is another one.
    if (job == nullptr || !Ended(job)) {
      it = gOutcomes.erase(it);
      continue;
    }
    SetPagesCompleted(job, it->second.pages);
    // An entry holding only a page count must not overwrite the reasons PAPPL loaded with the job.
    if (it->second.reasons != 0 || !it->second.message.empty()) {
      papplJobSetReasons(job, static_cast<pappl_jreason_t>(it->second.reasons), PAPPL_JREASON_NONE);
      papplJobSetMessage(job, "%s", it->second.message.c_str());
    }
    ++it;
  }
  Save();
}

}  // namespace pagecolor_app

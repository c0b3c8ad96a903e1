// The record of job failures declared in failure_record.h.
#include "failure_record.h"

#include <cstdio>
#include <mutex>

#include "state_file.h"

namespace pagecolor_app {

namespace {

// Guards gPath and gFailures; the public functions hold it through their call to Save.
std::mutex gMutex;
std::string gPath;
JobFailures gFailures;

// Called with gMutex held.
void Save() {
  // With no path set, the record lives in memory only. A failed write is reported and the entries
  // stay in memory, so the next Save tries them again.
  if (!gPath.empty() && !WriteJobFailuresFile(gPath, gFailures))
    std::fprintf(stderr, "pagecolor-printer-app: cannot write %s\n", gPath.c_str());
}

bool Ended(pappl_job_t* job) {
  ipp_jstate_t state = papplJobGetState(job);
  return state == IPP_JSTATE_ABORTED || state == IPP_JSTATE_CANCELED;
}

}  // namespace

void SetFailureRecord(const std::string& path) {
  std::lock_guard<std::mutex> lock(gMutex);
  gPath = path;
  // Replaces whatever was in memory, so this has to run before RestoreFailures for there to be
  // anything to give back.
  gFailures = ReadJobFailuresFile(path);
}

void RecordFailure(pappl_job_t* job, pappl_jreason_t reason, const std::string& message) {
  pappl_printer_t* printer = papplJobGetPrinter(job);
  int printerId = papplPrinterGetID(printer);
  std::lock_guard<std::mutex> lock(gMutex);
  for (auto it = gFailures.begin(); it != gFailures.end();) {
    // Only this printer's jobs can be looked up here, so entries of other printers are kept.
    bool gone = it->first.printerId == printerId && papplPrinterFindJob(printer, it->first.jobId) == nullptr;
    it = gone ? gFailures.erase(it) : std::next(it);
  }
  // A second failure of the same job replaces its first entry.
  gFailures[{printerId, papplJobGetID(job)}] = {static_cast<unsigned>(reason), message};
  Save();
}

void RestoreFailures(pappl_system_t* system) {
  std::lock_guard<std::mutex> lock(gMutex);
  for (auto it = gFailures.begin(); it != gFailures.end();) {
    pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, it->first.printerId, nullptr);
    pappl_job_t* job = printer != nullptr ? papplPrinterFindJob(printer, it->first.jobId) : nullptr;
    // A job of that ID that has not ended is another one.
    if (job == nullptr || !Ended(job)) {
      it = gFailures.erase(it);
      continue;
    }
    papplJobSetReasons(job, static_cast<pappl_jreason_t>(it->second.reasons), PAPPL_JREASON_NONE);
    // The message goes through "%s" so that a percent sign in it is not taken as a format.
    papplJobSetMessage(job, "%s", it->second.message.c_str());
    ++it;
  }
  Save();
}

}  // namespace pagecolor_app

// What a job that ended comes to, kept across restarts: PAPPL 1.3.1 saves
// a job's job-state-reasons with the state but not its job-state-message,
// nor the job-pages-completed that the application adds (job_progress.h).
// Each job's outcome is recorded beside the state (state_file.h) and given
// back to the loaded job, whose message PAPPL lets the application set.
#ifndef PAGECOLOR_APP_OUTCOME_RECORD_H
#define PAGECOLOR_APP_OUTCOME_RECORD_H

#include <pappl/pappl.h>

#include <string>

namespace pagecolor_app {

// The record's file; read when the state is loaded.
void SetOutcomeRecord(const std::string& path);

// Record the job's failure, and the pages it completed (also of a failed
// job: 0). Entries of the printer's jobs that PAPPL no longer keeps are
// dropped as they are.
void RecordFailure(pappl_job_t* job, pappl_jreason_t reason, const std::string& message);
void RecordPagesCompleted(pappl_job_t* job, int pages);

// Once the state is loaded, before the server runs: every recorded job
// that has ended gets its pages, message and reasons back; entries of jobs
// that are gone are dropped.
void RestoreOutcomes(pappl_system_t* system);

}  // namespace pagecolor_app

#endif

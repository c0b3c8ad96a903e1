// Why failed jobs failed, kept across restarts. PAPPL 1.3.1 saves a job's
// job-state-reasons with the state but not its job-state-message, so a job
// aborted with a reason would say only "Job aborted." after the next
// start. Each failure is recorded beside the state (state_file.h) and given
// back to the loaded job, whose message PAPPL lets the application set.
#ifndef PAGECOLOR_APP_FAILURE_RECORD_H
#define PAGECOLOR_APP_FAILURE_RECORD_H

#include <pappl/pappl.h>

#include <string>

namespace pagecolor_app {

// The record's file; read when the state is loaded.
void SetFailureRecord(const std::string& path);

// Records the job's failure. Entries of the printer's jobs that PAPPL no
// longer keeps are dropped.
void RecordFailure(pappl_job_t* job, pappl_jreason_t reason, const std::string& message);

// Once the state is loaded, before the server runs: every recorded job
// that ended aborted or cancelled gets its message and reasons back;
// entries of jobs that are gone are dropped.
void RestoreFailures(pappl_system_t* system);

}  // namespace pagecolor_app

#endif

// The printers' queues as IPP promises them, over two PAPPL 1.3.1 faults.
//
// Held jobs: PAPPL lists job-state-reasons only up to warnings-detected, so
// a job held with only job-hold-until-specified is answered with no reason
// at all. The job is created with its lock held for reading and PAPPL takes
// it again to build the Print-Job response, so the reason is added by a
// second thread that is already waiting for the lock when the creation event
// returns: glibc hands a read-locked rwlock to the waiting writer before any
// later reader, and the response is built after the reason is in.
//
// Order: PAPPL starts the newest pending job first. When a job ends, every
// waiting job of the printer but the oldest is held (and marked job-queued)
// and the oldest is released, so the next one PAPPL picks is the oldest and
// each client's jobs print in the order they were sent. Jobs a client held
// itself are left alone.
#ifndef PAGECOLOR_PRINTER_APP_JOB_QUEUE_H
#define PAGECOLOR_PRINTER_APP_JOB_QUEUE_H

#include <pappl/pappl.h>

#include <string>

namespace pagecolor_app {

// The system's event callback. Only job-created events are used: those are
// the ones PAPPL sends with the job locked for reading; state changes come
// with it locked for writing, where no job accessor may be called.
void JobEvent(pappl_system_t* system, pappl_printer_t* printer, pappl_job_t* job, pappl_event_t event,
              void* context);

// Called by a job's thread when it is done with the device, before PAPPL
// picks the next job; `finished` is the job ending (not counted as waiting).
void KeepQueueOrder(pappl_printer_t* printer, pappl_job_t* finished);

// The file where the jobs held for their turn are recorded, read before
// the state is loaded: the state saves them held like a client's own.
void SetHeldJobsRecord(const std::string& path);

// Once the state is loaded, from the main loop: each printer's recorded
// jobs wait their turn again behind its pending ones, the oldest first;
// jobs a client held stay held.
void RestoreQueueOrder(pappl_system_t* system);

}  // namespace pagecolor_app

#endif

// job-pages-completed, which PAPPL 1.3.1 neither reports nor lets a driver
// set: it answers Get-Job-Attributes and Get-Jobs from each job's own
// attributes, which the application cannot reach. pages_completed_guard.cpp
// stands in front of the libcups call with which PAPPL gives a new job its
// job-printer-uri, and adds job-pages-completed (0) to the same attributes;
// the job's thread then sets it in place. The value is read by client
// threads under the job's lock, which PAPPL keeps to itself: it is one
// integer, stored whole.
#ifndef PAGECOLOR_APP_JOB_PROGRESS_H
#define PAGECOLOR_APP_JOB_PROGRESS_H

#include <pappl/pappl.h>

namespace pagecolor_app {

// Adds job-pages-completed to a new job's attributes (jobAttributes, of
// the job-attributes group).
void AddPagesCompleted(ipp_t* jobAttributes);

// Sets the job's job-pages-completed: pages as the printer prints them,
// each side of a sheet and each copy counted. Does nothing for a job
// created without the attribute.
void SetPagesCompleted(pappl_job_t* job, int pages);

// A job loaded with the state gets the attribute as it is created and then
// again with the attributes PAPPL saved for it: the later ones go.
void DropRepeatedPagesCompleted(ipp_t* jobAttributes);

// The job is done with it: the next SetPagesCompleted is a no-op.
void ForgetPagesCompleted(pappl_job_t* job);

}  // namespace pagecolor_app

#endif

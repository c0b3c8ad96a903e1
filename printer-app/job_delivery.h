// Sends a finished printer job to the device whole. The job is first
// rendered into a spool file; only then are its bytes sent. When the device
// fails part way (a network printer that went away), the printer shows
// 'offline' and the job is sent again from its first byte on a fresh
// connection every few seconds until it went through, so a job is neither
// lost nor cut; a job already sent in full is never sent again.
#ifndef PAGECOLOR_PRINTER_APP_JOB_DELIVERY_H
#define PAGECOLOR_PRINTER_APP_JOB_DELIVERY_H

#include <pappl/pappl.h>

#include <string>

namespace pagecolor_app {

constexpr int kRetrySeconds = 2;

// False, with the reason, only when the job was canceled or the server is
// stopping before the job went through.
bool DeliverJob(pappl_job_t* job, pappl_device_t* device, const std::string& path, std::string* error);

// True while a job of the printer waits for its device to come back.
bool WaitingForDevice(pappl_printer_t* printer);

// Whether one of the printer's active jobs is in that state.
bool HasJobIn(pappl_printer_t* printer, ipp_jstate_t state);

}  // namespace pagecolor_app

#endif

// Previews of finished jobs, decoded from the very bytes sent to the
// printer: pagecolor-inspect (run as a subprocess, beside this program or
// $PAGECOLOR_INSPECT) checks the job and writes its pages as PNG, and a page
// of the web interface, PRINTER-PATH/preview, shows them for every finished
// job with its state and reason.
#ifndef PAGECOLOR_PRINTER_APP_JOB_PREVIEW_H
#define PAGECOLOR_PRINTER_APP_JOB_PREVIEW_H

#include <pappl/pappl.h>

#include <string>

namespace pagecolor_app {

constexpr int kInspectSeconds = 120;

// Where previews are kept: ROOT/p<printer-id>/j<job-id>/page-001.png, ...
void SetPreviewRoot(const std::string& root);
std::string PreviewFolder(pappl_job_t* job);

// Keeps a copy of jobFile (the caller may remove it at once) and decodes
// it into the job's preview folder later, one job at a time, so the job
// ends without waiting for its pictures; the preview page says so until
// they are made. False with the reason when no copy could be kept; the
// inspector's own failures are logged.
bool MakePreview(pappl_job_t* job, const std::string& jobFile, std::string* error);

// Removes what is kept for a printer ID, so that a new printer given the
// ID of a deleted one shows none of its previews.
void RemovePreviews(int printerId);

// Adds the preview page of the printer and a link to it.
void AddPreviewPage(pappl_printer_t* printer);

}  // namespace pagecolor_app

#endif

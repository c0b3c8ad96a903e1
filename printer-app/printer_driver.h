// The two printer drivers (the colour model at printer level 3 and the
// monochrome model at level 0) as PAPPL drivers: what the printers can do
// as IPP attributes, the raster callbacks that run the plug-in, and the
// filters for PDF and PostScript (through Ghostscript), JPEG and PNG, which go
// through the hosts' page renderer. Every page is rendered into
// a spool file first and delivered whole (job_delivery.h); the delivered
// bytes are then decoded for the preview (job_preview.h).
#ifndef PAGECOLOR_PRINTER_APP_PRINTER_DRIVER_H
#define PAGECOLOR_PRINTER_APP_PRINTER_DRIVER_H

#include <pappl/pappl.h>

#include <string>

namespace pagecolor_app {

// The driver list for papplMainloop.
extern pappl_pr_driver_t kDrivers[2];

bool DriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                    const char* deviceId, pappl_pr_driver_data_t* data, ipp_t** attrs, void* context);

// Driver for a device ID found by discovery, or null.
const char* AutoAddCallback(const char* deviceInfo, const char* deviceUri, const char* deviceId,
                            void* context);

// Filter for application/pdf and application/postscript.
bool PrintDocumentCallback(pappl_job_t* job, pappl_device_t* device, void* context);

// Filters for image/jpeg (gray, RGB and CMYK, Adobe's inverted too) and
// image/png, through the hosts' readers and page renderer, placed by
// print-scaling as pagecolor-print places an image. With no
// orientation-requested (or none), an image across the sheet is turned a
// quarter where that prints it larger or crops less, as a PDF page is;
// an orientation asked for is kept.
bool PrintJpegCallback(pappl_job_t* job, pappl_device_t* device, void* context);
bool PrintPngCallback(pappl_job_t* job, pappl_device_t* device, void* context);

// Filter for application/octet-stream that PAPPL could not tell the format
// of: aborted with a reason.
bool UnknownFormatCallback(pappl_job_t* job, pappl_device_t* device, void* context);

// Called every few seconds: a printer whose device cannot be opened for a
// job shows 'offline' in printer-state-reasons.
bool DeviceStatusTimer(pappl_system_t* system, void* context);

// Timer callback run once after start: starts the jobs the state file held.
bool StartLoadedJobs(pappl_system_t* system, void* context);

// A recent Identify-Printer request of the printer, for a person to read,
// or empty.
std::string IdentifyNotice(pappl_printer_t* printer);

// Called for every printer created or loaded: adds its preview page.
void PrinterCreated(pappl_printer_t* printer, void* context);

}  // namespace pagecolor_app

#endif

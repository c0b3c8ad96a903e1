// Gives a printer added while the server runs its real printer-id. PAPPL
// 1.3 numbers such a printer (Create-Printer, the `add` sub-command, the
// web interface's Add Printer page) from the system's next ID but puts the
// requested 0 into its printer-id attribute, so `delete` and any client that
// names the printer by its ID fail, or reach another printer, until the
// server restarts. This definition stands in front of the library's (the
// executable comes first in symbol lookup, and PAPPL calls it through its
// PLT too): a request for a new ID gets one chosen here, asked for by
// number. PAPPL takes no new next ID once it runs, so the choice is above
// its next ID, every printer's ID and every ID given here before.
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <algorithm>
#include <mutex>

#include "job_preview.h"

extern "C" __attribute__((visibility("default"))) pappl_printer_t* papplPrinterCreate(
    pappl_system_t* system, int printerId, const char* printerName, const char* driverName, const char* deviceId,
    const char* deviceUri) {
  using PrinterCreate =
      pappl_printer_t* (*)(pappl_system_t*, int, const char*, const char*, const char*, const char*);
  static const auto real = reinterpret_cast<PrinterCreate>(dlsym(RTLD_NEXT, "papplPrinterCreate"));
  if (real == nullptr) return nullptr;
  if (printerId != 0 || system == nullptr) return real(system, printerId, printerName, driverName, deviceId, deviceUri);
  // Every creation passes here, so two at once cannot take the same ID.
  static std::mutex mutex;
  static int lastGiven = 0;
  std::lock_guard<std::mutex> lock(mutex);
  int id = std::max(papplSystemGetNextPrinterID(system), lastGiven + 1);
  papplSystemIteratePrinters(
      system, [](pappl_printer_t* printer, void* data) {
        int* next = static_cast<int*>(data);
        *next = std::max(*next, papplPrinterGetID(printer) + 1);
      },
      &id);
  lastGiven = id;
  // An ID a deleted printer had before a restart may come back: its
  // previews go.
  pagecolor_app::RemovePreviews(id);
  return real(system, id, printerName, driverName, deviceId, deviceUri);
}

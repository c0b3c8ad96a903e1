// Ends the server's client connections before PAPPL frees the system.
//
// PAPPL 1.3.1 leaves the main loop with the threads of open connections
// still running and frees the system under them; such a thread logs through
// the freed system as its client goes (the shutdown sub-command's own
// connection stays open until that process exits). The printers are freed
// first, while the listeners are still open: the first printer freed after
// the main loop ended shuts down every connection accepted on them, so
// their threads end while the system is still whole, and waits for them.
#ifndef PAGECOLOR_APP_CLIENT_DRAIN_H
#define PAGECOLOR_APP_CLIENT_DRAIN_H

#include <pappl/pappl.h>

namespace pagecolor_app {

// The printers' delete callback (pappl_pr_driver_data_t::delete_cb).
void PrinterDeleted(pappl_printer_t* printer, pappl_pr_driver_data_t* data);

// From the event callback, for a printer-deleted event: a printer deleted
// while the server runs (PAPPL sends no event when it frees them at the
// end), which needs no drain. PAPPL frees it with the system locked for
// writing, where no system accessor may be called.
void PrinterDeletedWhileRunning(pappl_printer_t* printer);

// Shuts down the connections accepted on this process's listening sockets
// and waits until they are closed, at most `seconds`. Returns how many
// were still open at the end.
int DrainClientConnections(double seconds);

}  // namespace pagecolor_app

#endif

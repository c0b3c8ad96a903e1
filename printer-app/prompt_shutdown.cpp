// The prompt shutdown declared in prompt_shutdown.h.
#include "prompt_shutdown.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "job_delivery.h"

namespace pagecolor_app {

namespace {

std::atomic<bool> gSignalled{false};
struct sigaction gPapplTerm, gPapplInt;

void OnSignal(int sig) {
  gSignalled = true;
  // PAPPL's own handler notes the time and starts its shutdown.
  const struct sigaction& chained = sig == SIGTERM ? gPapplTerm : gPapplInt;
  if (chained.sa_handler != SIG_DFL && chained.sa_handler != SIG_IGN && chained.sa_handler != nullptr)
    chained.sa_handler(sig);
}

// PAPPL installs its handlers as its main loop starts, so this runs from
// inside the loop, where they are in place.
void WatchSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction ours {};
  ours.sa_handler = OnSignal;
  sigemptyset(&ours.sa_mask);
  sigaction(SIGTERM, &ours, &gPapplTerm);
  sigaction(SIGINT, &ours, &gPapplInt);
}

struct Count {
  int waiting = 0;  // jobs that wait for their printer's device
  int working = 0;  // jobs being rendered or sent
};

}  // namespace

bool PromptShutdownTimer(pappl_system_t* system, void* statePath) {
  WatchSignals();
  if (!gSignalled && !papplSystemIsShutdown(system)) return true;
  Count count;
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t* printer, void* data) {
        bool processing = HasJobIn(printer, IPP_JSTATE_PROCESSING);
        if (!processing) return;
        // PAPPL stops a printer whose device it cannot open and retries.
        bool waiting = WaitingForDevice(printer) || papplPrinterGetState(printer) == IPP_PSTATE_STOPPED;
        ++(waiting ? static_cast<Count*>(data)->waiting : static_cast<Count*>(data)->working);
      },
      &count);
  if (count.waiting == 0 || count.working != 0) return true;
  papplLog(system, PAPPL_LOGLEVEL_INFO,
           "Stopping now: %d job(s) wait for a printer that cannot be reached and stay queued for the next start.",
           count.waiting);
  papplSystemSaveState(system, static_cast<const char*>(statePath));
  // Not exit(): the waiting threads still run, and static destructors
  // would unload the plug-in under them.
  _exit(0);
}

}  // namespace pagecolor_app

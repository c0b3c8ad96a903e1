// What a run of pagecolor-inspect has made and not finished, so that a
// stopping signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) removes it
// before the program ends as the signal would end it: the picture being
// written and the folders this run made, where they are empty. Finished
// pictures stay, as after any other failure.
#ifndef PAGECOLOR_TOOLS_INSPECT_STOP_SIGNALS_H
#define PAGECOLOR_TOOLS_INSPECT_STOP_SIGNALS_H

#include <signal.h>

#include <string>

namespace pagecolor::inspect {

// Blocks the stopping signals for its lifetime, so that what is made and
// what is noted for the handler change together.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// The temporary file being written, one at a time; with the signals held.
// False when the name is too long to be noted.
bool NotePendingFile(const std::string& path);
void ForgetPendingFile();

// A folder this run made; with the signals held. Folders are removed
// innermost (last noted) first.
void NoteMadeDirectory(const std::string& path);
void ForgetMadeDirectories();

// Installs the handler for the stopping signals the caller does not
// ignore. The handler removes what is noted and ends the process by the
// same signal (status 128 + N in a shell), without a core file for SIGQUIT.
void CleanUpOnStopSignals();

}  // namespace pagecolor::inspect

#endif

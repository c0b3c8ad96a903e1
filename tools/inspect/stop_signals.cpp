// The handler does only what is safe in a signal handler: unlink, rmdir,
// setrlimit, sigaction and raise on names noted beforehand.
#include "tools/inspect/stop_signals.h"

#include "tools/die_by_signal.h"

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <vector>

namespace pagecolor::inspect {
namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

char gPendingTemp[4096];
volatile std::sig_atomic_t gPendingSet = 0;
// Changed only with the signals held, so the handler never sees it move.
std::vector<std::string>* gMadeDirectories = nullptr;

void OnStopSignal(int signal) {
  if (gPendingSet) unlink(gPendingTemp);
  if (gMadeDirectories) {
    for (auto it = gMadeDirectories->rbegin(); it != gMadeDirectories->rend(); ++it)
      rmdir(it->c_str());
  }
  pagecolor_tools::DieBySignal(signal);
}

}  // namespace

StopSignalsHeld::StopSignalsHeld() {
  sigset_t stop;
  sigemptyset(&stop);
  for (int signal : kStopSignals) sigaddset(&stop, signal);
  sigprocmask(SIG_BLOCK, &stop, &old_);
}

StopSignalsHeld::~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

bool NotePendingFile(const std::string& path) {
  if (path.size() >= sizeof gPendingTemp) return false;
  std::memcpy(gPendingTemp, path.c_str(), path.size() + 1);
  gPendingSet = 1;
  return true;
}

void ForgetPendingFile() { gPendingSet = 0; }

void NoteMadeDirectory(const std::string& path) {
  if (!gMadeDirectories) gMadeDirectories = new std::vector<std::string>;
  gMadeDirectories->push_back(path);
}

void ForgetMadeDirectories() {
  if (gMadeDirectories) gMadeDirectories->clear();
}

void CleanUpOnStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // The handler ends the process; it must not run again inside itself.
  for (int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kStopSignals) {
    struct sigaction previous {};
    // A signal the caller's shell ignores stays ignored (a closed pipe is
    // then a write error with a message).
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace pagecolor::inspect

#include "die_by_signal.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

namespace pagecolor_tools {

void DieBySignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  // What the run made is cleaned up; a core of it would be litter.
  if (signal == SIGQUIT) {
    struct rlimit none {};
    setrlimit(RLIMIT_CORE, &none);
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

}  // namespace pagecolor_tools

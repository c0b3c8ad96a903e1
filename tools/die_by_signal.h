// Ends the process as a stopping signal would have, once the tool has
// cleaned up after itself: the shell sees 128 + the signal.
#ifndef PAGECOLOR_TOOLS_DIE_BY_SIGNAL_H
#define PAGECOLOR_TOOLS_DIE_BY_SIGNAL_H

namespace pagecolor_tools {

// Safe in a signal handler: sigaction, setrlimit, sigprocmask and raise only.
[[noreturn]] void DieBySignal(int signal);

}  // namespace pagecolor_tools

#endif

// Stops the server promptly when it is told to (SIGTERM, SIGINT, the
// shutdown sub-command) while a job waits for a printer that cannot be
// reached. PAPPL 1.3.1 waits until no job is active, which such a job
// never stops being, and gives up only after 60 seconds. Here the state is
// saved with the job still printing, which the next start queues again
// (state_file.h), and the process ends at once. Jobs that are rendering or
// being sent are left to finish as PAPPL would.
#ifndef PAGECOLOR_APP_PROMPT_SHUTDOWN_H
#define PAGECOLOR_APP_PROMPT_SHUTDOWN_H

#include <pappl/pappl.h>

namespace pagecolor_app {

// Timer callback, every second; statePath: the state file (a const char*).
bool PromptShutdownTimer(pappl_system_t* system, void* statePath);

}  // namespace pagecolor_app

#endif

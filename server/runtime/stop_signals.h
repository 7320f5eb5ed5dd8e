// The process's stop signals (SIGINT, SIGTERM, SIGQUIT), handled once for the life of the
// process. A run and the run after it (a restart inside the process: the day switch) share the
// handler, so a stop that comes between two runs, while neither has its event loop going, is
// kept instead of ending the process with the signal's default action (no drain, no history
// flush, a core dump for SIGQUIT). The handler only records the first signal and makes a pipe
// readable: each run waits on the pipe in its own event loop, and the loop of runs looks at the
// record before it starts the next run.
#pragma once

#include <string>

namespace lm {

// Installs the handler for the three signals; false with *err when its pipe cannot be made or
// a handler cannot be set. Main thread, once, before the first run (a second call does nothing).
bool InstallStopSignals(std::string* err);

// The first stop signal the process received; 0 while none came. Any thread.
int StopSignalReceived();

// A new descriptor (the caller's to close, close-on-exec) that is readable once a stop signal
// came; -1 before InstallStopSignals.
int DupStopSignalFd();

}  // namespace lm

// Facts about processes.
#pragma once

namespace hwlib {

// The operating system's id of the calling process.
int GetCurrentPID();

// True when signal 0 reaches the process: it exists and we may signal it (a
// process of another user that refuses the signal counts as not running).
// Ids of 0 or below name process groups, not a process, and give false.
bool IsProcessRunning(int pid);

}  // namespace hwlib

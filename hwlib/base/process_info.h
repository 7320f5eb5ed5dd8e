// Facts about processes.
#pragma once

#include <string>

namespace hwlib {

// The operating system's id of the calling process.
int GetCurrentPID();

// True when signal 0 reaches the process and it has not ended: it exists, we may signal it (a
// process of another user that refuses the signal counts as not running) and it is no zombie
// waiting to be reaped (a parent killed while its child started stays one until reaped).
// Ids of 0 or below name process groups, not a process, and give false.
bool IsProcessRunning(int pid);

// True when the process exists and has not ended, whoever it belongs to: as IsProcessRunning,
// but a process that refuses our signal (EPERM: another user's) counts as running. For naming
// the holder of a lock, which may be a process of another user.
bool ProcessExists(int pid);

// What tells the calling process's pid namespace, on this boot of this machine, from every other
// one: the device and inode of /proc/self/ns/pid and the kernel's boot id, as one text; empty
// when either cannot be read. Two namespaces that live at once never share it (one that has
// ended may pass its inode on to a new one), nor do two machines or two boots.
std::string PidNamespaceAndBoot();

}  // namespace hwlib

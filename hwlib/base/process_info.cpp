#include "base/process_info.h"

#include <signal.h>
#include <unistd.h>

namespace hwlib {

int GetCurrentPID() { return static_cast<int>(::getpid()); }

bool IsProcessRunning(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

}  // namespace hwlib

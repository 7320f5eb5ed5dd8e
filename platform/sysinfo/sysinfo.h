// Facts about this machine read from the operating system: its name and version, physical
// memory, and the terminal information a broker login carries.
// Every call reads afresh; all are safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace sysinfo {

struct OsName {
  std::string name;  // e.g. "Debian GNU/Linux"; the kernel's name when no release file says
  int major = 0;     // major version, 0 when unknown
};

// The distribution's name and major version (/etc/os-release, falling back to uname).
OsName GetOsName();

// "<name>.<major>", the form the start-up record writes.
std::string OsNameText();

// Physical memory in bytes from /proc/meminfo; -1 when it cannot be read. Available memory is
// what the kernel estimates can be given to new work without swapping (MemAvailable).
int64_t TotalMemoryBytes();
int64_t AvailableMemoryBytes();

// Maximum bytes of terminal information.
inline constexpr int kTerminalInfoMax = 344;

// The terminal information: host name, OS, first MAC and IPv4 address of an interface that is up
// and not loopback, CPU model, as "key=value" fields joined by ';', cut to fit `size` bytes
// (never inside a field: a field that does not fit is left out). Not NUL-terminated.
std::string CollectTerminalInfo(int size = kTerminalInfoMax);

}  // namespace sysinfo

// The terminal-information collector as the gateway calls it: writes at most 344 bytes into buf
// (which must hold that many), sets length to the number written and returns 0; returns -1 and
// writes nothing when buf is null.
int CTP_GetSystemInfo(char* buf, int& length);

#include "base/process_info.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace hwlib {

namespace {

// A process that has ended but is not reaped yet still takes signal 0; its state in
// /proc/<pid>/stat is 'Z' (or 'X' while it goes).
bool IsZombie(int pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* file = std::fopen(path.c_str(), "re");
  if (!file) return false;
  char buffer[512];
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[n] = '\0';
  // The name in parentheses may hold blanks and parentheses: the state follows the last ')'.
  const char* close = std::strrchr(buffer, ')');
  if (!close || close[1] != ' ') return false;
  return close[2] == 'Z' || close[2] == 'X';
}

}  // namespace

int GetCurrentPID() { return static_cast<int>(::getpid()); }

bool IsProcessRunning(int pid) { return pid > 0 && ::kill(pid, 0) == 0 && !IsZombie(pid); }

bool ProcessExists(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM) && !IsZombie(pid); }

std::string PidNamespaceAndBoot() {
  struct stat ns {};
  if (::stat("/proc/self/ns/pid", &ns) != 0) return "";
  FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "re");
  if (!file) return "";
  char boot[64] = {};
  const bool read = std::fgets(boot, sizeof boot, file) != nullptr;
  std::fclose(file);
  std::string id = read ? boot : "";
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  if (id.empty()) return "";
  return std::to_string(ns.st_dev) + ":" + std::to_string(ns.st_ino) + " " + id;
}

}  // namespace hwlib

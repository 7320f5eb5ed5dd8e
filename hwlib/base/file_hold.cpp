#include "base/file_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/process_info.h"

namespace hwlib {
namespace {

// How often a refused take tries again while nothing names a live holder: the holder may have
// let go since (it ended), or may not have written its id yet.
constexpr int kUnnamedTries = 20;
constexpr useconds_t kUnnamedPauseUs = 5000;

// The process holding the exclusive flock on what fd is open on, as the kernel lists it; 0 when
// it lists none this process can see (a holder in another pid namespace).
int LockHolder(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  FILE* locks = std::fopen("/proc/locks", "re");
  if (!locks) return 0;
  int holder = 0;
  char line[256];
  while (holder == 0 && std::fgets(line, sizeof line, locks)) {
    // "N: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF"; a waiter's line has "->"
    // for its kind.
    char kind[16] = {}, mode[16] = {}, access[16] = {};
    int pid = 0;
    unsigned dev_major = 0, dev_minor = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, "%*d: %15s %15s %15s %d %x:%x:%lu", kind, mode, access, &pid, &dev_major, &dev_minor,
                    &inode) == 7 &&
        std::strcmp(kind, "FLOCK") == 0 && std::strcmp(access, "WRITE") == 0 && inode == st.st_ino &&
        dev_major == major(st.st_dev) && dev_minor == minor(st.st_dev)) {
      holder = pid > 0 ? pid : 0;
    }
  }
  std::fclose(locks);
  return holder;
}

// The process id the lock file note names, 0 when it names none that runs (a holder that has
// just taken the hold may not have written its id yet, and the file may still name the one
// before). A process of another user runs too. The note is only read: a refused take leaves it.
int NamedHolder(const std::string& note) {
  const int fd = open(note.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 0;
  char text[32] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  close(fd);
  if (n <= 0) return 0;
  const int pid = std::atoi(text);
  return ProcessExists(pid) ? pid : 0;
}

// flock without waiting, through interruptions: 0 or errno.
int TryLock(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Locks fd (open on path), or says who holds it.
bool Lock(int fd, const std::string& path, const std::string& note, const std::string& what, std::string* err) {
  for (int tries = 1;; ++tries) {
    const int error = TryLock(fd);
    if (error == 0) return true;
    if (error != EWOULDBLOCK) {
      *err = "cannot lock " + path + ": " + std::strerror(error);
      return false;
    }
    int pid = LockHolder(fd);
    if (pid == 0) pid = NamedHolder(note);
    if (pid == 0 && tries < kUnnamedTries) {
      usleep(kUnnamedPauseUs);
      continue;
    }
    *err = what + " is held by another process" + (pid > 0 ? " (pid " + std::to_string(pid) + ")" : "");
    return false;
  }
}

}  // namespace

FileHold::~FileHold() { Release(); }

void FileHold::Release() {
  if (note_fd_ >= 0) close(note_fd_);
  if (target_fd_ >= 0) close(target_fd_);
  note_fd_ = -1;
  target_fd_ = -1;
}

bool FileHold::Take(const std::string& target, const std::string& note, const std::string& what, std::string* err) {
  // Close-on-exec: a child the holder starts must not carry the hold past the holder's end.
  // Read-only and without waiting: a folder opens so, and a name that is no file (a FIFO) must
  // not stop the take.
  int target_fd = -1;
  if (!target.empty()) {
    target_fd = open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (target_fd < 0) {
      *err = "cannot open " + target + ": " + std::strerror(errno);
      return false;
    }
    if (!Lock(target_fd, target, note, what, err)) {
      close(target_fd);
      return false;
    }
  }
  const int note_fd = open(note.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (note_fd < 0 || !Lock(note_fd, note, note, what, err)) {
    if (note_fd < 0) *err = "cannot open " + note + ": " + std::strerror(errno);
    if (note_fd >= 0) close(note_fd);
    if (target_fd >= 0) close(target_fd);
    return false;
  }
  // What a refused process names the holder by when the kernel does not; the hold holds even
  // when it is not written.
  const std::string pid = std::to_string(GetCurrentPID()) + "\n";
  [[maybe_unused]] const bool named = ftruncate(note_fd, 0) == 0 &&
                                      pwrite(note_fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
  Release();
  target_fd_ = target_fd;
  note_fd_ = note_fd;
  return true;
}

}  // namespace hwlib

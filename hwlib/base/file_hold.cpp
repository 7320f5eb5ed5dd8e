#include "base/file_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/process_info.h"

namespace hwlib {
namespace {

// How often a refused take tries again while the lock file names no live holder: the holder
// may have let go since (it ended), or may not have written its id yet.
constexpr int kUnnamedTries = 20;
constexpr useconds_t kUnnamedPauseUs = 5000;

// The process id the lock file names, 0 when it names none that runs (a holder that has just
// taken the hold may not have written its id yet, and the file may still name the one before).
// A process of another user runs too.
int NamedHolder(int fd) {
  char text[32] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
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

}  // namespace

FileHold::~FileHold() {
  if (fd_ >= 0) close(fd_);
}

bool FileHold::Take(const std::string& path, const std::string& what, std::string* err) {
  // Close-on-exec: a child the holder starts must not carry the hold past the holder's end.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *err = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  for (int tries = 1;; ++tries) {
    const int error = TryLock(fd);
    if (error == 0) break;
    if (error != EWOULDBLOCK) {
      *err = "cannot lock " + path + ": " + std::strerror(error);
      close(fd);
      return false;
    }
    const int pid = NamedHolder(fd);
    if (pid == 0 && tries < kUnnamedTries) {
      usleep(kUnnamedPauseUs);
      continue;
    }
    *err = what + " is held by another process" + (pid > 0 ? " (pid " + std::to_string(pid) + ")" : "");
    close(fd);
    return false;
  }
  // What a refused process names the holder by; the hold holds even when it is not written.
  const std::string pid = std::to_string(GetCurrentPID()) + "\n";
  [[maybe_unused]] const bool named =
      ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return true;
}

}  // namespace hwlib

/*
 * Turns a stop signal into a number that can be polled and a byte in a pipe that wakes an event
 * loop. InstallStopSignals must run first, since duplicates are made from its pipe. Both ends stay
 * open here.
 */
#include "runtime/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace lm {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGQUIT};

// Written by the handler: lock-free, so that the handler may touch them at any moment.
std::atomic<int> g_received{0};
std::atomic<int> g_pipe_read{-1};
std::atomic<int> g_pipe_write{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int sig) {
  // write may change errno under the code the signal interrupted.
  const int saved = errno;
  int none = 0;
  // Swaps only from 0, so SIGINT (2) after SIGTERM (15) leaves 15.
  g_received.compare_exchange_strong(none, sig);
  // Non-blocking: a full pipe (signals nobody read) is readable already.
  const int fd = g_pipe_write.load();
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(fd, "s", 1);
  }
  errno = saved;
}

}  // namespace

bool InstallStopSignals(std::string* err) {
  if (g_pipe_write.load() >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    *err = std::string("stop signal pipe: ") + std::strerror(errno);
    return false;
  }
  // Stored before the handlers are set, so the first signal already finds the pipe.
  g_pipe_read.store(fds[0]);
  g_pipe_write.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // Keeps the three signals from interrupting each other's handler.
  for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kStopSignals) {
    if (::sigaction(sig, &action, nullptr) != 0) {
      *err = std::string("stop signal handler: ") + std::strerror(errno);
      return false;
    }
  }
  return true;
}

int StopSignalReceived() { return g_received.load(); }

int DupStopSignalFd() {
  const int fd = g_pipe_read.load();
  // Duplicates share one pipe: a byte read through one is gone for all.
  return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

}  // namespace lm

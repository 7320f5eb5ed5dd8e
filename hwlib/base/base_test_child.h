// A forked child for tests of what outlives or dies with a process: it takes something (a lock,
// a session), tells the parent whether it did, and waits to be killed, with SIGKILL at the
// latest when the object goes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace hwlib::test {

class HoldingChild {
 public:
  HoldingChild() = default;
  ~HoldingChild() { Kill(); }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  // Forks a child that runs take and then waits; true once the child reports that take held.
  bool Start(const std::function<bool()>& take) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const char held = take() ? 'y' : 'n';
      [[maybe_unused]] ssize_t n = write(ready[1], &held, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char held = 0;
    const bool told = pid_ > 0 && read(ready[0], &held, 1) == 1;
    close(ready[0]);
    return told && held == 'y';
  }
  // Kills the child with SIGKILL and reaps it.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace hwlib::test

// A forked child for tests of what outlives or dies with a process: it takes something (a lock,
// a session), tells the parent whether it did, and waits to be killed, with SIGKILL at the
// latest when the object goes.
#pragma once

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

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

// Runs fn in a forked child and returns what fn returned there, or not_run when no child runs.
inline std::string RunInChild(const std::function<std::string()>& fn, const std::string& not_run) {
  int out[2];
  if (pipe(out) != 0) return not_run;
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    const std::string text = fn();
    [[maybe_unused]] ssize_t n = write(out[1], text.data(), text.size());
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  if (child < 0) return not_run;
  waitpid(child, nullptr, 0);
  return text;
}

// Runs fn in a forked child that runs as the user nobody (the caller being root) and returns
// what fn returned there, or "not run as nobody".
inline std::string RunAsNobody(const std::function<std::string()>& fn) {
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) return "not run as nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  return RunInChild([&] { return setgid(gid) == 0 && setuid(uid) == 0 ? fn() : "not run as nobody"; },
                    "not run as nobody");
}

}  // namespace hwlib::test

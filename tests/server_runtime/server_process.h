// Starting the real lm_server for end-to-end tests: a scratch directory with a configuration,
// one-shot runs with their output and exit status, and a running server that can be signalled.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lm::server_test {

// The outcome of a program run to its end.
struct RunResult {
  int exit_code = -1;  // -1 when it did not end normally
  std::string out;     // standard output
};

// A scratch directory under the system's temporary directory, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The configuration keys a test sets; the rest come from a loopback SQLite default. Values are
// JSON texts (strings quoted).
using ConfigValues = std::map<std::string, std::string>;

// Copies an RSA-2048 key pair for admin tokens (made once per process with openssl) into dir as
// admin_token_key.pem (0600) and admin_token_pub.pem; false when openssl fails.
bool WriteAdminKeys(const std::filesystem::path& dir, std::string* private_key, std::string* public_key);

// Writes dir/config.json: logs and data under dir, SQLite file dir/lm.db, the repository's
// holiday list, the admin API on 127.0.0.1 with a free port and keys from WriteAdminKeys,
// overridden by values.
std::filesystem::path WriteConfig(const std::filesystem::path& dir, const ConfigValues& values = {});

// A JSON string literal of text.
std::string Quoted(const std::string& text);

// Runs lm_server with args (cwd dir, extra environment env, standard input in) to its end.
RunResult RunServer(const std::vector<std::string>& args, const std::filesystem::path& dir,
                    const std::map<std::string, std::string>& env = {}, const std::string& in = "");

// A server running in the background.
class RunningServer {
 public:
  // file_size_limit > 0: the server runs from its start with that soft limit of the size of a
  // file it writes, as SetFileSizeLimit sets it, and ignores SIGXFSZ. under: a program (found
  // along PATH) with its arguments that runs the server, whose path and args follow them
  // (unshare, say); Pid() is then that program's.
  RunningServer(const std::vector<std::string>& args, const std::filesystem::path& dir, uint64_t file_size_limit = 0,
                const std::vector<std::string>& under = {});
  ~RunningServer();  // kills what still runs

  // Waits until the output holds text; false at the timeout or when the program ended.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits until the output holds text times times (a restarted run announces itself again).
  bool WaitForTimes(const std::string& text, size_t times, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Sends sig.
  void Signal(int sig);
  // Waits for the end; the exit status (-1 killed by a signal, -2 timeout).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  const std::string& Output() const { return out_; }
  pid_t Pid() const { return pid_; }

 private:
  void Drain(int wait_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string out_;
  bool ended_ = false;
  int status_ = 0;
};

// The plain files below dir as they are now, in no order; none when dir does not exist. A
// running server compresses, renames and removes files there (its logs, checkpoints): a listing
// that meets one going is taken again, never thrown.
std::vector<std::filesystem::path> FilesBelow(const std::filesystem::path& dir);

// Every line of every log file under dir/logs (plain files only).
std::vector<std::string> LogLines(const std::filesystem::path& dir);

// How many log records under dir/logs carry the message msg.
size_t CountLogs(const std::filesystem::path& dir, const std::string& msg);

// Seconds from now to yyyymmdd at hour:minute:second UTC+8 (a test clock offset).
long ClockOffsetTo(int yyyymmdd, int hour, int minute, int second = 0);

// A loopback TCP port nobody holds now, for a server to listen on. It lies below the kernel's
// range of ephemeral ports: a port the kernel hands out (a bind to port 0) can go to another
// process's outgoing connection before the server binds it, and that server's clients then meet
// nobody.
uint16_t FreeLoopbackPort();

// One integer from a query on the SQLite file db (read only); -1 when the query fails.
long SqliteCount(const std::filesystem::path& db, const std::string& sql);

// The resident memory of process pid in KiB (0 when it cannot be read).
long RssKb(pid_t pid);

// Waits (up to timeout) until every thread of process pid is stopped: kill(SIGSTOP) returns
// before the signal took effect, and a thread still running may write meanwhile.
bool WaitStopped(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The journal the running server writes (the newest under dir/logs).
std::filesystem::path NewestJournal(const std::filesystem::path& dir);

// Sets the soft limit of the size of a file process pid writes (at most the hard one, which
// stays: no privilege needed); a write past it fails, as on a full disk, once the process
// ignores SIGXFSZ. UINT64_MAX: no limit.
bool SetFileSizeLimit(pid_t pid, uint64_t bytes);

}  // namespace lm::server_test

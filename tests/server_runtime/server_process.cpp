/*
 * Starts the server program as a child process and reads back what it leaves: console output, exit
 * status, log files, database rows and /proc entries. Spawn forks the child and wires its pipes;
 * RunServer reads such a run to its end, while RunningServer keeps it in the background and
 * collects output only while one of its waiting methods runs. A test usually makes a ScratchDir,
 * has WriteConfig fill it and passes the same directory as the child's working directory, so that
 * the log and database helpers find everything below it. Functions with a timeout poll against a
 * steady clock, which a change of the wall clock does not disturb.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

namespace lm::server_test {
namespace fs = std::filesystem;

namespace {

// Returns the child's pid, or -1 when a pipe or the fork fails. The caller owns both descriptors
// it gets. A child that cannot reach the program ends with status 127, so a failed exec shows up
// as an exit status and not as an error here.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& dir, const std::map<std::string, std::string>& env,
            int* in_fd, int* out_fd, uint64_t file_size_limit = 0, const std::vector<std::string>& under = {}) {
  int in_pipe[2];
  int out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(out_pipe[1], STDERR_FILENO);
    // A copy of in_pipe's write end left open in the child would keep its own standard input from
    // ever reaching the end.
    close(in_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    // _exit, not exit: the child holds copies of the test's atexit handlers and stdio buffers,
    // which must not run or be flushed a second time.
    if (chdir(dir.c_str()) != 0) _exit(127);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (file_size_limit > 0) {
      // A write past the limit then fails with EFBIG instead of ending the program.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      if (getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
      // A soft limit may not exceed the hard one: 16 asked under a hard limit of 8 gives 8, under
      // an unlimited one 16.
      limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? file_size_limit : std::min<rlim_t>(file_size_limit, limit.rlim_max);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    std::vector<char*> argv;
    // LM_SERVER_BINARY in the environment runs another build (a benchmark's baseline, say).
    const char* other = std::getenv("LM_SERVER_BINARY");
    std::string program = other && *other ? other : LM_SERVER_BINARY;
    // The order on the command line is under, the server's path, args: {"unshare", "-n"} gives
    // "unshare -n <server> <args>". With under empty the server itself is argv[0].
    std::vector<std::string> copy = under;
    copy.push_back(program);
    copy.insert(copy.end(), args.begin(), args.end());
    // argv points into the strings of copy, so copy must not change from here to the exec.
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent must give up its write end of the output pipe: while it is open, a read never
  // reports the end and RunServer would not return.
  close(in_pipe[0]);
  close(out_pipe[1]);
  *in_fd = in_pipe[1];
  *out_fd = out_pipe[0];
  return pid;
}

}  // namespace

// The pid separates test processes running side by side, the random number the directories within
// one process.
ScratchDir::ScratchDir() {
  std::random_device rd;
  path_ = fs::temp_directory_path() / ("lm_server_test_" + std::to_string(getpid()) + "_" + std::to_string(rd()));
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  if (std::getenv("LM_TEST_KEEP_SCRATCH")) return;  // for a look after a failure
  // With an error_code a file that cannot be removed is left behind; a throw from a destructor
  // would end the test program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Escapes the quote and the backslash only, so a"b becomes "a\"b". Control characters pass through
// unchanged and do not belong in text.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The static is initialised once, so a failed openssl run is remembered too and later calls return
// false without another try. In that case the two output paths stay untouched.
bool WriteAdminKeys(const fs::path& dir, std::string* private_key, std::string* public_key) {
  // One key pair per test process, copied into each scratch directory: making one takes a while.
  static const fs::path made = [] {
    const fs::path where = fs::temp_directory_path() / ("lm_admin_keys_" + std::to_string(getpid()));
    fs::create_directories(where);
    const std::string key = (where / "key.pem").string();
    const std::string pub = (where / "pub.pem").string();
    const std::string command = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + key +
                                "' 2>/dev/null && openssl pkey -in '" + key + "' -pubout -out '" + pub + "'";
    if (std::system(command.c_str()) != 0) return fs::path();
    // atexit takes a plain function pointer, so the lambda captures nothing and builds the path
    // again from the pid.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("lm_admin_keys_" + std::to_string(getpid())), ec);
    });
    return where;
  }();
  if (made.empty()) return false;
  *private_key = (dir / "admin_token_key.pem").string();
  *public_key = (dir / "admin_token_pub.pem").string();
  std::error_code ec;
  // Overwriting lets WriteConfig be called twice on one directory. Each step runs only while ec is
  // clear, so the first error decides the result.
  fs::copy_file(made / "key.pem", *private_key, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::copy_file(made / "pub.pem", *public_key, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::permissions(*private_key, fs::perms::owner_read | fs::perms::owner_write, ec);
  return !ec;
}

fs::path WriteConfig(const fs::path& dir, const ConfigValues& values) {
  std::string private_key, public_key;
  WriteAdminKeys(dir, &private_key, &public_key);
  ConfigValues all = {
      {"admin_token_private_key_file", Quoted(private_key)},
      {"admin_token_public_key_file", Quoted(public_key)},
      {"log_file_path", Quoted((dir / "logs").string())},
      {"app_data_path", Quoted((dir / "data").string())},
      {"log_compressed", "false"},
      {"db_driver", Quoted("SQLite")},
      {"db_name", Quoted((dir / "lm.db").string())},
      {"trade_ip", Quoted("127.0.0.1")},
      {"trade_port", "0"},
      {"admin_ip", Quoted("127.0.0.1")},
      {"admin_port", "0"},
      {"test_mode", "true"},
      {"system_mode", Quoted("lm")},
      {"enable_condition_order", "false"},
      {"log_retention_days", "7"},
      // No automatic day end unless a test sets a time: the wall clock past 15:30 (UTC+8) must
      // not settle a test's day under it.
      {"settle_time", "240000"},
      {"holiday_url", Quoted(std::string("file://") + LM_SOURCE_DIR + "/config/holidays.json")},
  };
  // A key in values replaces the default or adds a new one. The text goes into the file as it
  // stands, so a string must come through Quoted, while numbers and booleans are given bare.
  for (const auto& [k, v] : values) all[k] = v;
  std::ostringstream text;
  text << "{";
  bool first = true;
  for (const auto& [k, v] : all) {
    text << (first ? "" : ",") << "\n  " << Quoted(k) << ": " << v;
    first = false;
  }
  text << "\n}\n";
  const fs::path path = dir / "config.json";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its path is returned.
  std::ofstream(path) << text.str();
  return path;
}

// Has no timeout: it returns when the program has ended. The input is written in full before any
// output is read, so it must be short enough for the pipe's buffer.
RunResult RunServer(const std::vector<std::string>& args, const fs::path& dir,
                    const std::map<std::string, std::string>& env, const std::string& in) {
  int in_fd = -1;
  int out_fd = -1;
  RunResult result;
  pid_t pid = Spawn(args, dir, env, &in_fd, &out_fd);
  if (pid < 0) return result;
  if (!in.empty()) {
    [[maybe_unused]] ssize_t n = write(in_fd, in.data(), in.size());
  }
  // Closing the pipe ends the child's input: a prompt that reads past the given text meets the end
  // of input instead of waiting.
  close(in_fd);
  char buf[4096];
  // Output is read to its end before waitpid, since a child blocked on a full pipe would never
  // exit.
  for (;;) {
    ssize_t n = read(out_fd, buf, sizeof buf);
    if (n <= 0) break;
    result.out.append(buf, static_cast<size_t>(n));
  }
  close(out_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

RunningServer::RunningServer(const std::vector<std::string>& args, const fs::path& dir, uint64_t file_size_limit,
                             const std::vector<std::string>& under) {
  int in_fd = -1;
  pid_ = Spawn(args, dir, {}, &in_fd, &out_fd_, file_size_limit, under);
  // The background server gets no input; its standard input is at its end from the start.
  if (in_fd >= 0) close(in_fd);
}

RunningServer::~RunningServer() {
  // A pid of -1 would make kill address every process the user may signal, and a reaped pid may
  // already belong to another process.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

// Makes one read of at most 4096 bytes, after waiting up to wait_ms for it. Once the pipe is
// closed and empty, poll returns at once and nothing is added.
void RunningServer::Drain(int wait_ms) {
  pollfd p{out_fd_, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return;
  char buf[4096];
  ssize_t n = read(out_fd_, buf, sizeof buf);
  if (n > 0) out_.append(buf, static_cast<size_t>(n));
}

// Searches all output since the start, so a text that came earlier matches immediately.
bool RunningServer::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (out_.find(text) != std::string::npos) return true;
    // The end is noted before the pipe is drained, so what the program wrote last is already in
    // the pipe. A successful waitpid reaps the child and works only once, hence the flag.
    if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    Drain(50);
    if (ended_ && out_.find(text) == std::string::npos) {
      Drain(0);
      return out_.find(text) != std::string::npos;
    }
  }
  return false;
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The search moves on by the
// length of text, which must therefore not be empty.
bool RunningServer::WaitForTimes(const std::string& text, size_t times, std::chrono::milliseconds timeout) {
  auto count = [&] {
    size_t n = 0;
    for (size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + text.size())) ++n;
    return n;
  };
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (count() < times && std::chrono::steady_clock::now() < end) {
    // A lone NUL is not a text the output should hold, so WaitFor serves here as a step of up to
    // 100 ms that drains the pipe and notices the end.
    if (!WaitFor(std::string(1, '\0'), std::chrono::milliseconds(100)) && ended_) break;
  }
  return count() >= times;
}

void RunningServer::Signal(int sig) {
  if (!ended_) kill(pid_, sig);
}

// Keeps draining while it waits, so a talkative server does not block on a full pipe. With a short
// timeout it is a probe: -2 means still running, and it may be called again.
int RunningServer::Wait(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!ended_ && std::chrono::steady_clock::now() < end) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      ended_ = true;
      break;
    }
    Drain(50);
  }
  if (!ended_) return -2;
  // Picks up what is left, at most 20 * 4096 bytes. If a descendant still holds the pipe open,
  // this costs at most about 200 ms.
  for (int i = 0; i < 20; ++i) Drain(10);
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// Each attempt starts with an empty list, so a repeat adds no duplicates. After 100 failed
// attempts the partial list is returned. A missing dir ends the loop at the first attempt.
std::vector<fs::path> FilesBelow(const fs::path& dir) {
  for (int attempt = 1;; ++attempt) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_regular_file(type_ec)) files.push_back(it->path());
    }
    if (!ec || attempt == 100 || !fs::exists(dir)) return files;
  }
}

std::vector<std::string> LogLines(const fs::path& dir) {
  std::vector<std::string> lines;
  std::vector<fs::path> files;
  for (const auto& f : FilesBelow(dir / "logs")) {
    // extension() is the last suffix only: "a.log.xz" has ".xz" and is left out, as are journals.
    if (f.extension() == ".log") files.push_back(f);
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  return lines;
}

size_t CountLogs(const fs::path& dir, const std::string& msg) {
  size_t n = 0;
  // The closing quote makes the match exact: "cleanup" does not count "cleanup finished". Records
  // must be written without a space after the colon.
  for (const auto& line : LogLines(dir)) n += line.find("\"msg\":\"" + msg + "\"") != std::string::npos;
  return n;
}

long ClockOffsetTo(int yyyymmdd, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = yyyymmdd / 10000 - 1900;
  tm.tm_mon = yyyymmdd / 100 % 100 - 1;
  tm.tm_mday = yyyymmdd % 100;
  // May be negative; timegm carries it over: 05:00 on 20240102 gives hour -3, which is 21:00 UTC
  // on the 1st. A moment in the past gives a negative offset.
  tm.tm_hour = hour - 8;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<long>(timegm(&tm) - std::time(nullptr));
}

// Opening read only does not create a missing file, so that gives -1, as does a query without a
// row.
long SqliteCount(const fs::path& db, const std::string& sql) {
  sqlite3* conn = nullptr;
  long value = -1;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(conn);
  return value;
}

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // "VmRSS:    5120 kB" gives 5120: stol skips the blanks and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

namespace {

// Whether a TCP socket can bind 127.0.0.1:port now (0: any port, *port then the one it got).
bool BindsLoopback(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(*port);
  socklen_t size = sizeof(address);
  // getsockname reports the port the kernel chose when 0 was asked. The socket is closed again, so
  // the port is only known to have been free at this moment.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  ::close(fd);
  if (bound) *port = ntohs(address.sin_port);
  return bound;
}

}  // namespace

// Tries random ports from 10000 up to just below the ephemeral range, 32767 when that range starts
// at 32768. If the range starts too low or 100 tries fail, the kernel picks one; 0 means that
// failed too.
uint16_t FreeLoopbackPort() {
  int ephemeral_low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low;
  constexpr int kLowest = 10000;
  if (ephemeral_low > kLowest + 1000) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(kLowest, ephemeral_low - 1);
    for (int tries = 0; tries < 100; ++tries) {
      auto port = static_cast<uint16_t>(pick(random));
      if (BindsLoopback(&port)) return port;
    }
  }
  uint16_t any = 0;
  return BindsLoopback(&any) ? any : 0;
}

bool WaitStopped(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  while (true) {
    // The state follows the command name, which may hold ") ": it is the field after the last.
    bool all = true;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
      std::ifstream in(task.path() / "stat");
      const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t close = stat.rfind(") ");
      const char state = close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
      // T is stopped by a signal, t by a tracer. An unreadable stat gives '?', which counts as
      // still running and leads to another pass.
      all = all && (state == 'T' || state == 't');
    }
    // The task folder cannot be listed, as when the process is gone: waiting longer would not
    // help.
    if (ec) return false;
    if (all) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Returns an empty path when there is no journal.
std::filesystem::path NewestJournal(const std::filesystem::path& dir) {
  std::filesystem::path newest;
  std::filesystem::file_time_type newest_time;
  for (const auto& f : FilesBelow(dir / "logs")) {
    if (f.extension() != ".journal") continue;
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(f, ec);
    if (ec) continue;  // gone meanwhile
    if (newest.empty() || time > newest_time) {
      newest = f;
      newest_time = time;
    }
  }
  return newest;
}

bool SetFileSizeLimit(pid_t pid, uint64_t bytes) {
  rlimit now{};
  // prlimit sets both limits at once, so the hard one is read first and handed back unchanged.
  if (prlimit(pid, RLIMIT_FSIZE, nullptr, &now) != 0) return false;
  const rlim_t wanted = bytes == UINT64_MAX ? RLIM_INFINITY : static_cast<rlim_t>(bytes);
  rlimit limit{now.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, now.rlim_max), now.rlim_max};
  return prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

}  // namespace lm::server_test

#include "watchdog/watchdog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "jotlog/jotlog.h"

namespace watchdog {

namespace {

struct State {
  std::mutex mutex;
  int fd = -1;  // open while registered
  std::string name;
  std::string program;
  std::string attachment_path;
};

State& GetState() {
  static State state;
  return state;
}

int64_t NowNano() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A record starts with the fields that tell processes sharing the file apart;
// the logger is only the JSON builder here (its text escapes every value).
jotlog::Logger StartRecord(const State& state, const char* type) {
  jotlog::Logger record;
  record.With("time", NowNano())
      .With("type", type)
      .With("program", state.program)
      .With("name", state.name)
      .With("pid", static_cast<long>(::getpid()));
  return record;
}

// Writes the record as one line in one write(), so lines of processes that
// share the file do not interleave.
int WriteRecord(const State& state, const jotlog::Logger& record) {
  std::string line(record.Text());
  line.back() = '}';  // the text ends in the "," after the last field
  line += '\n';
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(state.fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kWriteFailed;
    done += static_cast<size_t>(n);
  }
  return kOk;
}

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

std::string RedactAddress(const std::string& address) {
  std::string_view rest = address;
  std::string_view scheme;
  size_t sep = rest.find("://");
  if (sep != std::string_view::npos) {
    std::string_view candidate = rest.substr(0, sep);
    bool valid = !candidate.empty();
    for (char c : candidate) valid = valid && IsSchemeChar(c);
    if (valid) scheme = candidate;
    rest = rest.substr(sep + 3);
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host;
  if (!authority.empty() && authority.front() == '[') {
    host = authority.substr(0, authority.find(']') + 1);  // npos + 1 keeps it all
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (scheme.empty()) return std::string(host);
  return std::string(scheme) + "://" + std::string(host);
}

bool WatchDog::Register(const WatchDogOptions& options) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.fd >= 0) return false;
  const char* env = std::getenv("LM_WATCHDOG_FILE");
  std::string path = (env != nullptr && *env != '\0')
                         ? std::string(env)
                         : (std::filesystem::path(options.data_dir) / "watchdog.log").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  state.fd = fd;
  state.name = options.name;
  state.program = options.program;
  jotlog::Logger record = StartRecord(state, "register");
  record.With("number1", options.number1)
      .With("number2", options.number2)
      .With("number3", static_cast<long>(options.number3))
      .With("number4", options.number4)
      .With("address", RedactAddress(options.address))
      .With("data_dir", options.data_dir)
      .With("version", options.version)
      .With("number5", options.number5)
      .With("program_dir", options.program_dir)
      .With("user", options.user);
  if (WriteRecord(state, record) != kOk) {
    ::close(state.fd);
    state.fd = -1;
    return false;
  }
  return true;
}

int WatchDog::SendHeartbeat() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.fd < 0) return kNotRegistered;
  return WriteRecord(state, StartRecord(state, "heartbeat"));
}

int WatchDog::SendMsg(const std::string& text, MessageLevel level) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.fd < 0) return kNotRegistered;
  jotlog::Logger record = StartRecord(state, "message");
  record.With("level", static_cast<int>(level)).With("text", text);
  return WriteRecord(state, record);
}

int WatchDog::SendAttachment() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.fd < 0) return kNotRegistered;
  if (state.attachment_path.empty()) return kNoAttachment;
  jotlog::Logger record = StartRecord(state, "attachment");
  record.With("path", state.attachment_path);
  return WriteRecord(state, record);
}

int WatchDog::SetAttachmentPath(const std::string& path) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.attachment_path = path;
  return kOk;
}

int WatchDog::Unregister() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.fd < 0) return kNotRegistered;
  int result = WriteRecord(state, StartRecord(state, "unregister"));
  ::close(state.fd);
  state.fd = -1;
  return result;
}

}  // namespace watchdog

// Heartbeat and alert reporting.
//
// A process registers once, then sends heartbeats, messages and attachment
// notices, and unregisters at the end. Each call appends one JSON line to the
// watchdog file: the file named by the environment variable LM_WATCHDOG_FILE,
// or <data_dir>/watchdog.log. Several processes may share the file; every
// record names its program and process id. All calls are safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace watchdog {

enum class MessageLevel : int32_t {
  kSuccess = 0,  // notices of work done
  kFailure = 1,  // failures and assertion reports
};

// Results of the int-returning calls.
inline constexpr int kOk = 0;
inline constexpr int kNotRegistered = 1;  // before Register or after Unregister
inline constexpr int kWriteFailed = 2;
inline constexpr int kNoAttachment = 3;   // SendAttachment without a path

struct WatchDogOptions {
  std::string name;
  int32_t number1 = 5;
  int32_t number2 = 10;
  int64_t number3 = 1024;
  int32_t number4 = 1000;
  // Error-report endpoint (a DSN). It may carry credentials, so records keep
  // only its scheme and host.
  std::string address = "demo_url";
  std::string data_dir = ".";
  std::string version = "1.0.1";
  int32_t number5 = 0;
  std::string program_dir;
  std::string program = "default";
  std::string user = "default";
};

class WatchDog {
 public:
  WatchDog() = delete;

  // Opens the watchdog file and writes the registration record. False when the
  // process is already registered or the file cannot be opened for appending.
  static bool Register(const WatchDogOptions& options);
  // One heartbeat record.
  static int SendHeartbeat();
  // One message record with its level.
  static int SendMsg(const std::string& text, MessageLevel level);
  // One record naming the attachment file set by SetAttachmentPath.
  static int SendAttachment();
  // Remembers the file to name in attachment records. Allowed before Register
  // (a program names its log file before it registers); always kOk.
  static int SetAttachmentPath(const std::string& path);
  // Writes the last record and closes the file; later calls fail until the next
  // Register.
  static int Unregister();
};

// The parts of a DSN that are safe to keep: "scheme://host" (no user, password,
// port, path or query); just the host when there is no scheme.
std::string RedactAddress(const std::string& address);

}  // namespace watchdog

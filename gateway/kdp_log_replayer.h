// Replays a recorded gateway log (xz-compressed JSON lines) through the kdp message
// processing instead of a live connection: every "received message" record is handed over
// when the replay clock reaches its recorded time, and the mocked clock follows the
// recorded times so that time stamps taken meanwhile are recorded ones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace hwlib::future::kdp {

class KdpServiceImpl;

class LogReplayer {
 public:
  LogReplayer();
  ~LogReplayer();

  // Remembers the service and opens path for reading through an xz decompressor. Reads
  // nothing yet; a missing, unreadable or uncompressed file ends the replay at its first read.
  void OpenLogFile(const std::string& path, KdpServiceImpl* service);
  // Moves the replay clock on by step_ns and replays every message recorded up to it.
  void ProcessUntil(int64_t step_ns);
  // The received message that the log line records, with its time in *time_ns; empty when
  // the line records no received message or its time does not read.
  static std::string LogLineToSpiMessage(const std::string& line, int64_t* time_ns);

  bool pause = false;  // a further replay login toggles it

 private:
  struct Input;
  KdpServiceImpl* service_ = nullptr;
  int64_t clock_ = 0;
  std::unique_ptr<Input> input_;
  std::string pending_;
  int64_t pending_time_ = 0;
};

}  // namespace hwlib::future::kdp

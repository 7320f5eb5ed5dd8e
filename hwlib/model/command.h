// Base of every command sent to a trading back end, and its life-cycle helpers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace hwlib {

class CommandSerializer;

// A request to a back end. Always held by shared pointer: the sender reads the result
// back from the same object, and the command store and tracker key on its identity.
class UserCommand {
 public:
  enum Status : int32_t { WAITING = 0, STARTED = 1, FINISHED = 2 };

  virtual ~UserCommand() = default;

  // Diagnostic JSON text of the whole command; empty for the base.
  virtual std::string ToJson() { return std::string(); }
  // Text key of the command; empty for the base.
  virtual std::string GetKey() const { return std::string(); }
  // Whether the fields allow sending; on false *msg holds the reason.
  virtual bool Check(std::string* /*msg*/) { return true; }

  bool IsFinished() const { return status == FINISHED; }

  int32_t aid = 0;
  int32_t time_out_interval = 10000;  // milliseconds of inactivity before a time-out
  int32_t query_request_id = 0;
  int32_t result_code = 0;  // 0 success, -1 local refusal, -9999 time-out, else back end's
  std::string result_msg;
  std::string command_id;
  Status status = WAITING;
};

// Marks the command accepted by a back-end service; nothing for an empty pointer.
void SetCommandStarted(const std::shared_ptr<UserCommand>& command);
// Finishes the command with a result (overwriting an earlier one); nothing when empty.
void SetCommandFinished(const std::shared_ptr<UserCommand>& command, int code,
                        const std::string& msg);

}  // namespace hwlib

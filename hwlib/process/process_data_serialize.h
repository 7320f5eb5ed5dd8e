// Entry points that turn a command into chunks for the process queues and chunks
// back into a command.
#pragma once

#include <memory>
#include <string>

#include "jotlog/jotlog.h"
#include "process/process_binary_serializer.h"
#include "process/process_type_ids.h"

namespace hwlib {

class ProcessDataSerialize {
 public:
  // True exactly for the record type ids 0xF1 to 0xFE.
  static bool IsDataBuffer(uint8_t type_id);
  // True for the aids that cross the queue: 1, 3-15, 17-33, 35, 41-47.
  static bool IsQueueCommand(int aid);

  // The command's chunks; empty (with an assertion report and the error record
  // "unsupported command") when its aid does not cross the queue or does not match
  // its class.
  static Chunks CommandToBuffer(const std::shared_ptr<UserCommand>& command,
                                jotlog::Logger& logger);
  // A new command of the class that the type byte names, constructed with user_key and
  // read from the chunks; null when the type is not a command aid ("unsupported
  // command") or the message is malformed ("bad command message" with "errmsg").
  static std::shared_ptr<UserCommand> BufferToCommand(const std::string& user_key,
                                                      const Chunks& chunks,
                                                      jotlog::Logger& logger);
  // Reads a reply into the command it answers (the parent's own object, so its caller
  // sees every field the gateway filled). False, leaving the command unchanged, when the
  // type byte names another class than the command's or the message is malformed
  // ("bad command message").
  static bool BufferIntoCommand(const Chunks& chunks, UserCommand* command, jotlog::Logger& logger);
};

}  // namespace hwlib

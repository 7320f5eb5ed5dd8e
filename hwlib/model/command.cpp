#include "model/command.h"

namespace hwlib {

void SetCommandStarted(const std::shared_ptr<UserCommand>& command) {
  if (!command) return;
  command->status = UserCommand::STARTED;
}

void SetCommandFinished(const std::shared_ptr<UserCommand>& command, int code,
                        const std::string& msg) {
  if (!command) return;
  command->status = UserCommand::FINISHED;
  command->result_code = code;
  command->result_msg = msg;
}

}  // namespace hwlib

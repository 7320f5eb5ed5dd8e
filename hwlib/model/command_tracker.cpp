/*
 * Maps each tracked command to one callback, and polls for finished commands on NotifyAll.
 */
#include "model/command_tracker.h"

#include <utility>

namespace hwlib {

void CommandTracker::TrackCommand(const std::shared_ptr<UserCommand>& command, Callback callback) {
  if (!command) return;
  callbacks_[command] = std::move(callback);
}

void CommandTracker::UntrackCommand(const std::shared_ptr<UserCommand>& command) {
  callbacks_.erase(command);
}

void CommandTracker::NotifyAll() {
  for (auto it = callbacks_.begin(); it != callbacks_.end();) {
    std::shared_ptr<UserCommand> command = it->first;
    Callback callback = it->second;
    if (command->IsFinished()) {
      // The entry is erased after the callback returns, so a callback that throws is called again
      // by the next NotifyAll.
      callback(command);
      it = callbacks_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace hwlib

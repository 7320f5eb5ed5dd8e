// Completion callbacks of commands, each called once after its command finished.
// Not thread-safe: one loop thread uses it.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "model/command.h"

namespace hwlib {

class CommandTracker {
 public:
  using Callback = std::function<void(std::shared_ptr<UserCommand>)>;

  // Sets the command's callback, replacing an earlier one. The callback must be callable.
  void TrackCommand(const std::shared_ptr<UserCommand>& command, Callback callback);
  // Forgets the command's callback; nothing if there is none.
  void UntrackCommand(const std::shared_ptr<UserCommand>& command);
  // Calls and removes the callback of every finished command. A callback must not track or
  // untrack commands of this tracker.
  void NotifyAll();

 private:
  std::map<std::shared_ptr<UserCommand>, Callback> callbacks_;
};

}  // namespace hwlib

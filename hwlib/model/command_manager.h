// The gateway's store of commands in flight. Not thread-safe: one loop thread uses it.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "model/command.h"
#include "base/timer.h"

namespace hwlib {

class CommandManager {
 public:
  struct Item {
    std::shared_ptr<UserCommand> command;
    Timer timer;
  };

  // Keeps the command with a fresh entry (replacing an earlier one) and marks it updated.
  void Store(const std::shared_ptr<UserCommand>& command);
  // Maps a back-end request id to the command's entry; nothing if the command is not held.
  // Id mappings stay for the manager's lifetime, so late answers still find the command.
  void SetCommandId(const std::shared_ptr<UserCommand>& command, const std::string& id);
  // Marks the command's entry updated; returns the stored command or empty.
  std::shared_ptr<UserCommand> Update(const std::shared_ptr<UserCommand>& command);
  // Marks the entry of the id updated; returns its command or empty.
  std::shared_ptr<UserCommand> Update(const std::string& id);
  // The command mapped to the id, or empty.
  std::shared_ptr<UserCommand> Get(const std::string& id) const;
  // Whether the next CommitResponse times the held command out: STARTED, not updated since
  // the last commit, and idle past its time-out. False for a command not held.
  bool Expiring(const std::shared_ptr<UserCommand>& command) const;
  // Per-turn commit: re-arms the inactivity time-out of updated STARTED commands, times
  // out expired ones with -9999 and drops every finished command.
  void CommitResponse();

 private:
  std::map<std::shared_ptr<UserCommand>, std::shared_ptr<Item>> by_command_;
  std::map<std::string, std::shared_ptr<Item>> by_id_;
  std::set<std::shared_ptr<Item>> updated_;
};

}  // namespace hwlib

#include "model/command_manager.h"

namespace hwlib {

namespace {
constexpr int kTimeOutCode = -9999;
constexpr const char* kTimeOutMessage = "hwlib: 指令执行超时";
}  // namespace

void CommandManager::Store(const std::shared_ptr<UserCommand>& command) {
  if (!command) return;
  auto item = std::make_shared<Item>();
  item->command = command;
  by_command_[command] = item;
  updated_.insert(item);
}

void CommandManager::SetCommandId(const std::shared_ptr<UserCommand>& command,
                                  const std::string& id) {
  auto it = by_command_.find(command);
  if (it == by_command_.end()) return;
  by_id_[id] = it->second;
}

std::shared_ptr<UserCommand> CommandManager::Update(const std::shared_ptr<UserCommand>& command) {
  if (!command) return nullptr;
  auto it = by_command_.find(command);
  if (it == by_command_.end()) return nullptr;
  updated_.insert(it->second);
  return it->second->command;
}

std::shared_ptr<UserCommand> CommandManager::Update(const std::string& id) {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return nullptr;
  updated_.insert(it->second);
  return it->second->command;
}

std::shared_ptr<UserCommand> CommandManager::Get(const std::string& id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second->command;
}

bool CommandManager::Expiring(const std::shared_ptr<UserCommand>& command) const {
  auto it = by_command_.find(command);
  if (it == by_command_.end()) return false;
  return command->status == UserCommand::STARTED && !updated_.count(it->second) && it->second->timer.IsExpired();
}

void CommandManager::CommitResponse() {
  for (const auto& item : updated_) {
    if (item->command->status == UserCommand::STARTED) {
      item->timer.Reset(item->command->time_out_interval);
    }
  }
  for (auto it = by_command_.begin(); it != by_command_.end();) {
    Item& item = *it->second;
    if (item.command->status == UserCommand::STARTED && item.timer.IsExpired()) {
      SetCommandFinished(item.command, kTimeOutCode, kTimeOutMessage);
    }
    if (item.command->status == UserCommand::FINISHED) {
      it = by_command_.erase(it);
    } else {
      ++it;
    }
  }
  updated_.clear();
}

}  // namespace hwlib

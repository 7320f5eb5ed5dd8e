// Base of a trading back-end service: the gateway's driver reaches its service only
// through this interface. The service keeps its running commands in the command
// manager that the base creates.
#pragma once

#include <functional>
#include <memory>

#include "model/command.h"
#include "model/command_manager.h"

namespace hwlib {

class ServiceInterface {
 public:
  ServiceInterface() : command_manager_(std::make_shared<CommandManager>()) {}
  virtual ~ServiceInterface() = default;

  // Kind of back end (the kdp service returns 1).
  virtual int GetServiceType() = 0;
  // Starts a command.
  virtual void ExecuteCommand(const std::shared_ptr<UserCommand>& command) = 0;
  // One turn of the service's own work; returns the amount of work done.
  virtual int RunOnce() = 0;
  // Once per driver turn: re-arms, times out and drops commands (CommitResponse).
  virtual void ResponseCommand() { command_manager_->CommitResponse(); }
  // Stops the service.
  virtual void CleanUp() = 0;
  // Registrations are ignored unless a service overrides this.
  virtual void RegisterCommandProcessor(
      int /*aid*/, std::function<void(const std::shared_ptr<UserCommand>&)> /*processor*/) {}

 protected:
  std::shared_ptr<CommandManager> command_manager_;
};

}  // namespace hwlib

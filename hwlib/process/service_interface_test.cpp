#include "process/service_interface.h"

#include <gtest/gtest.h>

#include "base/timer.h"

namespace hwlib {
namespace {

class SampleService : public ServiceInterface {
 public:
  int GetServiceType() override { return 1; }
  void ExecuteCommand(const std::shared_ptr<UserCommand>& command) override {
    command->status = UserCommand::STARTED;
    command_manager_->Store(command);
  }
  int RunOnce() override { return 0; }
  void CleanUp() override {}
};

TEST(ServiceInterfaceTest, ResponseCommandTimesOutStartedCommands) {
  SampleService service;
  auto command = std::make_shared<UserCommand>();
  command->time_out_interval = 1000;
  service.ExecuteCommand(command);
  service.ResponseCommand();
  EXPECT_EQ(command->status, UserCommand::STARTED);
  Timer::GetMockAdjustMilliseconds() += 2000;
  service.ResponseCommand();
  Timer::GetMockAdjustMilliseconds() -= 2000;
  EXPECT_EQ(command->status, UserCommand::FINISHED);
  EXPECT_EQ(command->result_code, -9999);
}

TEST(ServiceInterfaceTest, RegistrationsAreIgnoredByDefault) {
  SampleService service;
  bool called = false;
  service.RegisterCommandProcessor(3, [&](const std::shared_ptr<UserCommand>&) { called = true; });
  service.ExecuteCommand(std::make_shared<UserCommand>());
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace hwlib

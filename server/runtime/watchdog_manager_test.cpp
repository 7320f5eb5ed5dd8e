#include "runtime/watchdog_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "jotlog/jotlog.h"
#include "runtime/io_thread.h"

namespace lm {
namespace {

using namespace std::chrono_literals;

class WatchdogManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::filesystem::temp_directory_path() / ("lm_watchdog_" + std::to_string(getpid()) + ".log");
    std::filesystem::remove(file_);
    setenv("LM_WATCHDOG_FILE", file_.c_str(), 1);
    jotlog::SetOutput(&out_);
  }
  void TearDown() override {
    jotlog::SetOutput(nullptr);
    unsetenv("LM_WATCHDOG_FILE");
    std::filesystem::remove(file_);
  }
  std::string Records() {
    std::ifstream in(file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::filesystem::path file_;
  std::ostringstream out_;
  jotlog::Logger logger_;
};

TEST_F(WatchdogManagerTest, DisabledWithoutEndpointButMessagesStillGo) {
  IOThread io(1);
  WatchdogManager manager(&io.GetIOContext(), logger_, WatchdogSettings(), 10ms);
  EXPECT_FALSE(manager.Registered());
  EXPECT_NE(out_.str().find("\"c2\":\"watchdog\",\"fun\":\"InitWatchDog\",\"level\":\"info\",\"msg\":\"sentry is disabled\""),
            std::string::npos);
  // Not registered: the library refuses, and the refusal is logged with its code.
  EXPECT_NE(manager.SendMessage("结算失败: 无行情", false), 0);
  EXPECT_NE(out_.str().find("\"msg\":\"send message to sentry error\""), std::string::npos);
  manager.CleanUp();
  EXPECT_EQ(Records().find("heartbeat"), std::string::npos);
}

TEST_F(WatchdogManagerTest, RegistersBeatsAndStopsCleanly) {
  WatchdogSettings settings;
  settings.address = "https://key:secret@errors.example.test/7";
  IOThread io(1);
  {
    WatchdogManager manager(&io.GetIOContext(), logger_, settings, 10ms);
    ASSERT_TRUE(manager.Registered());
    // Three beats, waited for rather than slept for: a busy machine may run the timer late.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (Count(Records(), "\"type\":\"heartbeat\"") < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(manager.SendMessage("初始化交易日成功: 交易日 20261216", true), 0);
    manager.CleanUp();
    EXPECT_FALSE(manager.Registered());
  }
  io.Stop();
  std::string records = Records();
  EXPECT_NE(records.find("\"user\":\"LM_TEST\""), std::string::npos);
  EXPECT_NE(records.find("\"name\":\"LM\""), std::string::npos);
  EXPECT_EQ(records.find("secret"), std::string::npos);
  EXPECT_GE(Count(records, "\"type\":\"heartbeat\""), 3u);
  const size_t beats = Count(records, "\"type\":\"heartbeat\"");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Count(Records(), "\"type\":\"heartbeat\""), beats);
  EXPECT_NE(out_.str().find("\"msg\":\"send message to sentry success\""), std::string::npos);
}

}  // namespace
}  // namespace lm

// The day cycle of the real lm_server with a SIM group: a test clock on a Wednesday morning and a
// short routine pass let it settle and switch to Thursday unattended; a client trades on the new
// day, and a kill -9 after the switch (before the calendar's 20:30) brings the new day back
// with its orders.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <thread>

#include "server_process.h"
#include "sim_server.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;

// Seconds from now to Wednesday 2027-03-17 10:00:00 UTC+8.
long OffsetToWednesdayMorning() {
  std::tm tm{};
  tm.tm_year = 2027 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 17;
  tm.tm_hour = 2;  // 10:00 UTC+8
  return static_cast<long>(timegm(&tm) - std::time(nullptr));
}

size_t CountLogs(const fs::path& dir, const std::string& msg) {
  size_t n = 0;
  for (const auto& line : LogLines(dir)) n += line.find("\"msg\":\"" + msg + "\"") != std::string::npos;
  return n;
}

class DayCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    offset_ = OffsetToWednesdayMorning();
    std::string err;
    ASSERT_TRUE(Prepare(235959, &err)) << err;
  }

  // The configuration with settle_time; the quote file gives rb2301 a settlement price.
  bool Prepare(int settle_time, std::string* err) {
    const ConfigValues values = {{"test_mode", "true"},
                                 {"test_clock_offset_seconds", std::to_string(offset_)},
                                 {"test_routine_pass_ms", "200"},
                                 {"settle_time", std::to_string(settle_time)}};
    if (!prepared_) {
      if (!PrepareSimServer(dir_.Path(), 1, values, &config_, &port_, err)) return false;
      prepared_ = true;
    } else {
      ConfigValues all = values;
      all["trade_ip"] = Quoted("127.0.0.1");
      all["trade_port"] = std::to_string(port_);
      all["md_always_open"] = "true";
      all["md_quote_file"] = Quoted((dir_.Path() / "quotes.json").string());
      config_ = WriteConfig(dir_.Path(), all);
    }
    std::ofstream(dir_.Path() / "quotes.json")
        << R"({"SHFE.rb2301":{"last_price":3500,"ask_price":4000,"bid_price":3000,"upper_limit":5000,)"
        << R"("lower_limit":2000,"pre_settlement":3500,"pre_close":3500,"settlement":3500}})";
    return true;
  }

  std::unique_ptr<RunningServer> Start() {
    auto server = std::make_unique<RunningServer>(std::vector<std::string>{"--config", config_.string()}, dir_.Path());
    EXPECT_TRUE(server->WaitFor("init success, running\n")) << server->Output();
    return server;
  }

  // Peeks until what was read holds every needle.
  static bool PeekUntil(TcpClient& client, const std::vector<std::string>& needles, std::string* seen) {
    for (int i = 0; i < 50; ++i) {
      bool all = true;
      for (const auto& n : needles) all = all && seen->find(n) != std::string::npos;
      if (all) return true;
      client.Send(R"({"aid":"peek_message"})");
      if (!client.ReadUntil("rtn_data", seen)) return false;
    }
    return false;
  }
  // Logs in as t0 (the first tree goes to *seen) and peeks until every needle was seen.
  static bool LogInAndSee(TcpClient& client, const std::vector<std::string>& needles, std::string* seen) {
    if (!client.ReadUntil("rtn_brokers")) return false;
    client.Send(std::string(R"({"aid":"req_login","bid":")") + kSimGroup + R"(","user_name":")" + TraderName(0) +
                R"(","password":")" + kTraderPassword + R"("})");
    return client.ReadUntil("\"trade_more_data\"", seen) && PeekUntil(client, needles, seen);
  }

  ScratchDir dir_;
  fs::path config_;
  uint16_t port_ = 0;
  long offset_ = 0;
  bool prepared_ = false;
};

TEST_F(DayCycle, SettlesSwitchesAndTheNewDaySurvivesAKill) {
  // Wednesday: a deposit and a filled order; no settlement before settle_time.
  {
    auto server = Start();
    TcpClient client;
    ASSERT_TRUE(client.Open(port_));
    ASSERT_TRUE(client.LogIn(TraderName(0)));
    ASSERT_TRUE(client.Deposit("1000000"));
    client.Send(FillingOrder(TraderName(0), "wed1", true));
    std::string seen;
    ASSERT_TRUE(PeekUntil(client, {"\"order_id\":\"wed1\"", "\"exchange_trade_id\""}, &seen)) << seen;
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0) << server->Output();
  }
  EXPECT_EQ(CountLogs(dir_.Path(), "auto settlement success"), 0u);

  // Settle time reached: settles and switches to Thursday unattended; a client trades there.
  std::string err;
  ASSERT_TRUE(Prepare(100000, &err)) << err;
  {
    auto server = Start();
    for (int i = 0; i < 300 && CountLogs(dir_.Path(), "auto init trading day success") == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(CountLogs(dir_.Path(), "auto settlement success"), 1u) << server->Output();
    ASSERT_EQ(CountLogs(dir_.Path(), "auto init trading day success"), 1u) << server->Output();
    TcpClient client;
    ASSERT_TRUE(client.Open(port_));
    std::string seen;
    ASSERT_TRUE(LogInAndSee(client, {"\"trading_day\":\"20270318\""}, &seen)) << seen;
    EXPECT_EQ(seen.find("\"order_id\":\"wed1\""), std::string::npos) << seen;  // Wednesday's order stays there
    client.Send(FillingOrder(TraderName(0), "thu1", true));
    seen.clear();
    ASSERT_TRUE(PeekUntil(client, {"\"order_id\":\"thu1\"", "\"exchange_trade_id\""}, &seen)) << seen;
    server->Signal(SIGKILL);
    server->Wait();
  }

  // Still Wednesday by the calendar (before 20:30): Thursday comes back with its order.
  auto server = Start();
  TcpClient client;
  ASSERT_TRUE(client.Open(port_));
  std::string seen;
  ASSERT_TRUE(LogInAndSee(client, {"\"trading_day\":\"20270318\"", "\"order_id\":\"thu1\""}, &seen)) << seen;
  EXPECT_EQ(CountLogs(dir_.Path(), "front core stays NOT_INITED"), 0u);
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << server->Output();
}

}  // namespace
}  // namespace lm::server_test

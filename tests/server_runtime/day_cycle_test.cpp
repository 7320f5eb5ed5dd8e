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

#include <sys/stat.h>

#include "base/base_test_wait.h"
#include "db/db_access.h"
#include "db_tables/snapshot_tables.h"
#include "jotlog/jotlog.h"
#include "server_process.h"
#include "sim_server.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;

class DayCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    offset_ = ClockOffsetTo(20270317, 10, 0);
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

  static bool PeekUntil(TcpClient& client, const std::vector<std::string>& needles, std::string* seen) {
    return client.PeekUntil(needles, seen);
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
  // The run ends at the switch, and with it the log retention runs: a folder beyond it goes
  // while the process lives on.
  std::string err;
  ASSERT_TRUE(Prepare(100000, &err)) << err;
  fs::create_directories(dir_.Path() / "logs" / "20270301");
  {
    auto server = Start();
    hwlib::test::WaitUntil([&] { return CountLogs(dir_.Path(), "auto init trading day success") != 0; },
                           hwlib::test::kPatience, std::chrono::milliseconds(100));
    ASSERT_EQ(CountLogs(dir_.Path(), "auto settlement success"), 1u) << server->Output();
    ASSERT_EQ(CountLogs(dir_.Path(), "auto init trading day success"), 1u) << server->Output();
    // The switch ends the run; the next one serves Thursday.
    ASSERT_TRUE(server->WaitForTimes("init success, running\n", 2)) << server->Output();
    EXPECT_FALSE(fs::exists(dir_.Path() / "logs" / "20270301"));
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

// Relay mode: the settlement at settle_time writes one owner-only file per loaded account into
// settlement_file_dir (owner-only), and a user key that is no safe file name gets none.
TEST(DayCycleKdp, SettlementWritesOwnerOnlyFilesAndSkipsUnsafeUserKeys) {
  ScratchDir dir;
  const fs::path files = dir.Path() / "settle";
  ConfigValues values = {{"test_mode", "true"},
                         {"system_mode", Quoted("kdp")},
                         {"settlement_file_dir", Quoted(files.string())},
                         {"test_routine_pass_ms", "200"},
                         {"settle_time", "100000"}};
  fs::path config;
  uint16_t port = 0;
  std::string err;
  ASSERT_TRUE(PrepareSimServer(dir.Path(), 1, values, &config, &port, &err)) << err;
  // The server's clock starts at 09:59:40, 20 s before the settlement is due.
  values["test_clock_offset_seconds"] = std::to_string(ClockOffsetTo(20270317, 9, 59, 40));
  values["trade_ip"] = Quoted("127.0.0.1");
  values["trade_port"] = std::to_string(port);
  values["md_always_open"] = "true";
  values["md_quote_file"] = Quoted((dir.Path() / "quotes.json").string());
  config = WriteConfig(dir.Path(), values);
  std::ofstream(dir.Path() / "quotes.json")
      << R"({"SHFE.rb2301":{"last_price":3500,"ask_price":4000,"bid_price":3000,"settlement":3500}})";
  {
    // Relay mode keeps the stored day as it is: Wednesday, trading.
    jotlog::Logger logger;
    auto db = DBAccess::UseSqlite((dir.Path() / "lm.db").string(), logger, &err);
    ASSERT_TRUE(db) << err;
    DbFrontCoreStatus row;
    row.trading_day = 20270317;
    row.status = CoreStatus::TRADING;
    ASSERT_TRUE(db->Insert(row, &err)) << err;
  }
  RunningServer server({"--config", config.string()}, dir.Path());
  ASSERT_TRUE(server.WaitFor("init success, running\n")) << server.Output();
  // Before 10:00 (server time) two new relay accounts log in: "r1" and "a..b".
  for (const std::string& user : {std::string("r1"), std::string("a..b")}) {
    TcpClient client;
    ASSERT_TRUE(client.Open(port));
    ASSERT_TRUE(client.ReadUntil("rtn_brokers"));
    client.Send(std::string(R"({"aid":"req_login","bid":")") + kSimGroup + R"(","user_name":")" + user +
                R"(","password":")" + kTraderPassword + R"("})");
    std::string seen;
    ASSERT_TRUE(client.ReadUntil("\"trade_more_data\"", &seen)) << user << seen;
  }
  for (int i = 0; i < 600 && CountLogs(dir.Path(), "auto settlement success") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string routine;
  for (const auto& line : LogLines(dir.Path())) {
    if (line.find("routine_job") != std::string::npos || line.find("StartTradingDay") != std::string::npos) {
      routine += line + "\n";
    }
  }
  ASSERT_EQ(CountLogs(dir.Path(), "auto settlement success"), 1u) << routine;
  struct stat st {};
  ASSERT_EQ(::stat(files.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string listing;
  for (const auto& entry : fs::directory_iterator(files)) listing += entry.path().filename().string() + " ";
  ASSERT_EQ(::stat((files / "r1").c_str(), &st), 0) << listing << "\n" << routine;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(files / "r1");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind(R"({"user_id":"r1","trading_day":"20270317",)", 0), 0u) << text;
  EXPECT_FALSE(fs::exists(files / "a..b"));
  EXPECT_EQ(CountLogs(dir.Path(), "settlement file skipped: unsafe user key"), 1u);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Output();
}

}  // namespace
}  // namespace lm::server_test

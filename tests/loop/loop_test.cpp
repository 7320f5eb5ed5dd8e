// The whole trading loop with real processes only: a client trades on server A ("lm" mode)
// in a sub-account of a PROXY group; A's trading client starts the gateway program, which
// logs the group's backend account into server B ("kdp" mode) over WebSocket; the order fills
// on B at B's mock quote and the broker's order and trade come back to the sub-account on A.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base_test_wait.h"
#include "base/date_time.h"
#include "db/db_access.h"
#include "foundation/trading_calendar.h"
#include "jotlog/jotlog.h"
#include "loop_servers.h"
#include "rates/trade_mode.h"
#include "server_process.h"
#include "slow_broker_relay.h"
#include "users/user_group_role.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The sub-account's client on A.
class Client : public WsClient {
 public:
  void InsertOrder(const std::string& order_id, const std::string& direction, double price, int volume = 1) {
    Send(R"({"aid":"insert_order","user_id":"sub1","order_id":")" + order_id +
         R"(","exchange_id":"SHFE","instrument_id":"rb2301","direction":")" + direction +
         R"(","offset":"OPEN","volume":)" + std::to_string(volume) + R"(,"price_type":"LIMIT","limit_price":)" +
         std::to_string(price) + R"(,"volume_condition":"ANY","time_condition":"GFD"})");
  }
};

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(servers_.Prepare(&err)) << err;
  }
  void StartBoth() {
    std::string err;
    ASSERT_TRUE(servers_.Start(&err)) << err;
    a_server_ = &servers_.A();
    socket_ = servers_.ClientSocket();
    day_ = servers_.TradingDay();
  }
  const fs::path& ADir() const { return servers_.ADir(); }
  const fs::path& BDir() const { return servers_.BDir(); }
  // Opens client as the sub-account and waits for its funds; told holds what it was told.
  void LogInSub(Client& client, std::string* told) {
    ASSERT_TRUE(client.Open(socket_));
    ASSERT_TRUE(client.LogIn(kLoopGroup, kLoopSubAccount, kLoopSubPassword, told)) << *told;
    ASSERT_TRUE(client.PeekUntil({"\"deposit\":100000000"}, told)) << *told;
  }

  LoopServers servers_;
  RunningServer* a_server_ = nullptr;
  fs::path socket_;
  int day_ = 0;
};

TEST_F(Loop, FillCancelAndRefusalComeBackFromTheOtherServer) {
  StartBoth();
  Client client;
  std::string told;
  ASSERT_NO_FATAL_FAILURE(LogInSub(client, &told));
  client.InsertOrder("o1", "BUY", 4000);
  // The order, its trade, the position and the account come in separate notices: wait for
  // the last figures of each before reading them.
  ASSERT_TRUE(client.PeekUntil({"\"order_id\":\"o1\"", "\"exchange_trade_id\"", "\"status\":\"FINISHED\"",
                                "\"volume_long\":1", "\"margin\":3500.0", "\"available\":99991500.0"},
                               &told))
      << told;
  // Once filled the order is told finished with nothing left, the trade at B's ask once, the
  // long lot in the position and its margin in the account.
  EXPECT_EQ(Count(told, "\"content\":\"成交,SHFE.rb2301,4000,1手,买\""), 1u) << told;
  EXPECT_EQ(LastNumber(told, "volume_left"), "0") << told;
  EXPECT_EQ(LastNumber(told, "volume_long"), "1") << told;
  EXPECT_EQ(LastNumber(told, "open_price_long"), "4000.0") << told;
  EXPECT_EQ(LastNumber(told, "margin"), "3500.0") << told;
  EXPECT_EQ(LastNumber(told, "frozen_margin"), "0.0") << told;
  EXPECT_EQ(LastNumber(told, "available"), "99991500.0") << told;
  EXPECT_EQ(LastNumber(told, "deposit"), "100000000.0") << told;

  // A buy below B's ask rests on B until it is cancelled through the same way.
  client.InsertOrder("o2", "BUY", 3500);
  ASSERT_TRUE(client.PeekUntil({"~\"order_id\":\"o2\"[^}]*\"exchange_order_id\":\"[^\"]+\"[^}]*\"status\":\"ALIVE\""},
                               &told))
      << told;
  client.Send(R"({"aid":"cancel_order","user_id":"sub1","order_id":"o2"})");
  ASSERT_TRUE(client.PeekUntil({"~\"order_id\":\"o2\"[^}]*\"status\":\"FINISHED\",\"volume_left\":1,[^}]*\"last_msg\":\"撤单成功\""}, &told))
      << told;
  EXPECT_EQ(Count(told, "\"order_id\":\"o2\",\"exchange_trade_id\""), 0u) << told;

  // More lots than B's account can carry: A admits them, B refuses, and the refusal's text
  // reaches the client with the order finished untraded.
  client.InsertOrder("o3", "BUY", 4000, 1000);
  ASSERT_TRUE(client.PeekUntil(
      {"~\"order_id\":\"o3\",[^}]*\"exchange_order_id\":\"\",\"status\":\"FINISHED\",\"volume_left\":1000,\"last_msg\":\"账户可用余额不足, 无法开仓\""},
      &told))
      << told;
  if (std::getenv("LOOP_DUMP")) std::cout << told;
}

// A condition order of the sub-account: its time comes, A places the order through its
// gateway, B fills it, and the client hears that the touched order was placed and filled.
TEST_F(Loop, TouchedConditionOrderFillsThroughTheGateway) {
  StartBoth();
  Client client;
  std::string told;
  ASSERT_NO_FATAL_FAILURE(LogInSub(client, &told));
  // Three seconds from now on the servers' clock, which this process shares.
  const long at = static_cast<long>(hwlib::NowAsEpochNano() / 1'000'000'000) + 3;
  client.Send(R"({"aid":"insert_condition_order","user_id":"sub1","order_id":"t1","condition_list":[)"
              R"({"contingent_type":"time","exchange_id":"SHFE","instrument_id":"rb2301","contingent_time":)" +
              std::to_string(at) +
              R"(}],"order_list":[{"exchange_id":"SHFE","instrument_id":"rb2301","direction":"BUY","offset":"OPEN",)"
              R"("volume":1,"price_type":"LIMIT","limit_price":4000}]})");
  ASSERT_TRUE(client.ReadUntil({"\"aid\":\"rtn_condition_orders\"", "\"status\":\"live\""}, &told)) << told;
  ASSERT_TRUE(client.ReadUntil({"条件单触发成功"}, &told)) << told;
  EXPECT_NE(told.find("\"status\":\"touched\""), std::string::npos) << told;
  ASSERT_TRUE(client.PeekUntil({"\"exchange_trade_id\"", "\"content\":\"成交,SHFE.rb2301,4000,1手,买\""}, &told))
      << told;
  EXPECT_TRUE(fs::exists(ADir() / "co" / kLoopGroup / (std::string("_") + kLoopGroup + "_sub1.co")));
}

// B's messages to A's gateways as they come, except while held: then those to the PROXY group's
// gateway wait until B's next cancel refusal (2011) has gone on. So B's refusal of a cancel overtakes B's
// report of the fill that made it refuse, as when that report waits for the gateway's next peek
// while a notice goes out at once.
class RefusalOvertakesTheFill {
 public:
  std::vector<std::string> operator()(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    // Only what goes to the PROXY group's gateway (B's user kLoopIdentityId) is held: the rewrite
    // serves every gateway's connection.
    if (!holding_ || text.find(std::string("\"") + kLoopIdentityId + "\"") == std::string::npos) return {text};
    if (text.find("\"error_code\":2011") != std::string::npos) {
      std::vector<std::string> out = {text};
      out.insert(out.end(), held_.begin(), held_.end());
      held_.clear();
      holding_ = false;
      return out;
    }
    held_.push_back(text);
    return {};
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mu_);
    holding_ = true;
  }
  // Whether a held message reports a fill.
  bool HoldsAFill() {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& text : held_) {
      if (text.find("\"exchange_trade_id\"") != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  bool holding_ = false;
  std::vector<std::string> held_;
};

// A's gateways reach B through a relay that can hold B's account data (RefusalOvertakesTheFill);
// A has a REAL group besides the PROXY one.
class LoopCancelRefusals : public Loop {
 protected:
  void SetUp() override {
    Loop::SetUp();
    if (HasFatalFailure()) return;
    std::string err;
    ASSERT_TRUE(servers_.AddRealGroup(&err)) << err;
    relay_ = std::make_unique<SlowBrokerRelay>(servers_.BPort());
    ASSERT_GT(relay_->Port(), 0);
    relay_->RewriteFromB([rewrite = rewrite_](const std::string& text) { return (*rewrite)(text); });
    servers_.RouteGatewaysThrough(relay_->Port());
  }

  std::shared_ptr<RefusalOvertakesTheFill> rewrite_ = std::make_shared<RefusalOvertakesTheFill>();
  std::unique_ptr<SlowBrokerRelay> relay_;
};

// Cancels that B refuses are answered at A's client with B's reason: one that races a fill (B
// finished the order before the cancel came, and its refusal reaches A's gateway before the fill
// does), and an exercise cancel, which B's SIM group does not allow.
TEST_F(LoopCancelRefusals, ACancelTheTradeServerRefusesIsAnsweredWithItsReason) {
  StartBoth();
  Client client;
  std::string told;
  ASSERT_NO_FATAL_FAILURE(LogInSub(client, &told));
  // A buy below B's ask rests on B; then B's ask falls below it and B fills it, while its report
  // of that waits.
  client.InsertOrder("race", "BUY", 3500);
  ASSERT_TRUE(
      client.PeekUntil({"~\"order_id\":\"race\"[^}]*\"exchange_order_id\":\"[^\"]+\"[^}]*\"status\":\"ALIVE\""}, &told))
      << told;
  rewrite_->Hold();
  std::ofstream(BDir() / "quotes.json")
      << R"({"serial":1,"SHFE.rb2301":{"last_price":3400,"ask_price":3400,"bid_price":3000,)"
      << R"("upper_limit":5000,"lower_limit":2000,"pre_settlement":3500,"pre_close":3500}})";
  ASSERT_TRUE(hwlib::test::WaitUntil([&] { return rewrite_->HoldsAFill(); }, hwlib::test::kPatience, 100ms));
  client.Send(R"({"aid":"cancel_order","user_id":"sub1","order_id":"race"})");
  ASSERT_TRUE(client.PeekUntil({"~\"error_code\":2011,\"code\":[0-9]+,\"content\":\"撤单失败, 原因:[^\"]+\""}, &told))
      << told;
  EXPECT_NE(told.find("\"content\":\"撤单失败, 原因:hwlib: 交易服务器拒绝了撤单, 未说明原因\""), std::string::npos)
      << told;
  // Then the fill comes as B has it.
  ASSERT_TRUE(client.PeekUntil({"~\"order_id\":\"race\"[^}]*\"status\":\"FINISHED\",\"volume_left\":0"}, &told))
      << told;

  // The REAL group's account exercises on B (which refuses the exercise itself: it knows no such
  // option) and cancels the exercise: B's SIM group allows no exercise cancel.
  Client direct;
  ASSERT_TRUE(direct.Open(socket_));
  std::string direct_told;
  ASSERT_TRUE(direct.LogIn(kLoopRealGroup, kLoopRealUser, kLoopRealPassword, &direct_told)) << direct_told;
  direct.Send(std::string(R"({"aid":"insert_exec_order","user_id":")") + kLoopRealUser +
              R"(","exec_order_id":"x1","exchange_id":"SHFE","instrument_id":"rb2301C3500","volume":1,)"
              R"("direction":"LONG","offset":"CLOSE","hedge_flag":"SPECULATION","close_flag":"AUTOCLOSE",)"
              R"("exec_action_type":"EXEC"})");
  // A holds B's record of it (B's refusal names the exercise as its exchange id).
  ASSERT_TRUE(direct.PeekUntil({"\"exchange_exec_order_sysid\":\"x1\",\"exec_order_id\":\"x1\""}, &direct_told))
      << direct_told;
  direct.Send(std::string(R"({"aid":"cancel_exec_order","user_id":")") + kLoopRealUser + R"(","exec_order_id":"x1"})");
  ASSERT_TRUE(direct.PeekUntil({"\"content\":\"撤单失败, 原因:组不允许撤单\""}, &direct_told)) << direct_told;
}

}  // namespace
}  // namespace lm::server_test

namespace lm::server_test {
namespace {

// kill -9 of A's gateway: A notes the crash, waits, starts the gateway again with the last
// login, and orders fill again without anybody logging the backend account in by hand.
TEST_F(Loop, AKilledGatewayIsRestartedAndLoggedInAgain) {
  StartBoth();
  Client client;
  ASSERT_TRUE(client.Open(socket_));
  std::string told;
  ASSERT_TRUE(client.LogIn(kLoopGroup, kLoopSubAccount, kLoopSubPassword, &told)) << told;
  const auto first = GatewayChildren(a_server_->Pid());
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(kill(first[0], SIGKILL), 0);
  ASSERT_TRUE(WaitForLog(ADir(), {"gateway crashed", "\"signal\":9"}, 60s));

  // While the gateway is down an order is refused with a reason, not lost.
  client.InsertOrder("d1", "BUY", 4000);
  ASSERT_TRUE(client.PeekUntil({"~\"order_id\":\"d1\",[^}]*\"status\":\"FINISHED\",\"volume_left\":1,"}, &told))
      << told;
  EXPECT_TRUE(std::regex_search(told, std::regex("\"order_id\":\"d1\",[^}]*\"last_msg\":\"hwlib: 网关进程"))) << told;

  // Started again after the restart delay (10 s), with the last login, which B answers.
  std::vector<pid_t> second;
  hwlib::test::WaitUntil([&] {
    second = GatewayChildren(a_server_->Pid());
    return !second.empty();
  }, 10s + hwlib::test::kPatience, 200ms);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  const auto logins = [&] {
    size_t n = 0;
    for (const auto& line : LogLines(BDir())) {
      n += line.find("\"recv message\"") != std::string::npos && line.find("\"aid\":\"req_login\"") != std::string::npos;
    }
    return n;
  };
  hwlib::test::WaitUntil([&] { return logins() >= 2; }, hwlib::test::kPatience, 200ms);
  ASSERT_GE(logins(), 2u);

  client.InsertOrder("r1", "BUY", 4000);
  ASSERT_TRUE(client.PeekUntil({"~\"order_id\":\"r1\",[^}]*\"status\":\"FINISHED\",\"volume_left\":0,",
                                "\"content\":\"成交,SHFE.rb2301,4000,1手,买\""},
                               &told))
      << told;
  // The trading day the client works in is the same before and after.
  EXPECT_EQ(Count(told, "\"trading_day\":\"" + std::to_string(day_) + "\""), Count(told, "\"trading_day\":\""));

  // A clean stop takes its gateway and the shared memory of its queues along.
  const pid_t a_pid = a_server_->Pid();
  a_server_->Signal(SIGTERM);
  EXPECT_EQ(a_server_->Wait(), 0) << a_server_->Output();
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(second[0])));
  for (const auto& entry : fs::directory_iterator("/dev/shm")) {
    EXPECT_NE(entry.path().filename().string().rfind(std::to_string(a_pid) + "_", 0), 0u) << entry.path();
  }
}


// B's group named like the seat trades in PROXY mode, which a server in relay mode does not
// simulate: it refuses the gateway's login with its notice, and A's backend account is told that
// reason as the login's answer, not a time-out.
TEST_F(Loop, ALoginTheRelayServerRefusesIsAnsweredWithItsReason) {
  std::string err;
  {
    jotlog::Logger logger;
    auto db = DBAccess::UseSqlite((BDir() / "lm.db").string(), logger, &err);
    ASSERT_TRUE(db) << err;
    auto users = UserGroupRole::Create(nullptr, db, logger, nullptr);
    auto modes = TradeModeConfigManager::Create(db, users);
    auto group = users->GetGroup(std::string(kLoopSeat));
    ASSERT_TRUE(group);
    ASSERT_TRUE(modes->SetTradeMode(group, static_cast<int>(TradeMode::PROXY), -1, -1, &err)) << err;
  }
  ASSERT_TRUE(servers_.Start(&err, false)) << err;
  const std::vector<std::string> result = {"backend login result"};
  ASSERT_TRUE(WaitForLogCount(ADir(), result, 1, 60s));
  std::string first;
  for (const auto& line : LogLines(ADir())) {
    if (line.find(result[0]) != std::string::npos) first = line;
    if (!first.empty()) break;
  }
  EXPECT_NE(first.find("\"result_code\":1011"), std::string::npos) << first;
  EXPECT_NE(first.find("中继模式下仅支持模拟模式"), std::string::npos) << first;
}

// The broker opens a new trading day: once A's gateway logs in again (here a crash starts it
// anew) and reports the new day, A ends its run and builds every component again, as a fresh
// start would. A connected client is told why and closed; it logs in again and trades. The old
// run's gateway, files and components are gone.
TEST_F(Loop, ABackendLoginOnANewTradingDayRebuildsTheRun) {
  StartBoth();
  Client client;
  ASSERT_TRUE(client.Open(socket_));
  std::string told;
  ASSERT_TRUE(client.LogIn(kLoopGroup, kLoopSubAccount, kLoopSubPassword, &told)) << told;
  client.InsertOrder("o1", "BUY", 4000);
  ASSERT_TRUE(client.PeekUntil({"~\"order_id\":\"o1\",[^}]*\"status\":\"FINISHED\",\"volume_left\":0,"}, &told)) << told;
  const pid_t a_pid = a_server_->Pid();

  std::string err;
  const int broker_day = TradingCalendar::Instance().GetNextTradingDay(day_);
  ASSERT_TRUE(servers_.RestartBOnDay(broker_day, &err)) << err;
  const auto first = GatewayChildren(a_pid);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(kill(first[0], SIGKILL), 0);
  ASSERT_TRUE(WaitForLog(ADir(), {"trading_day changed, restart server",
                                  "\"latest_trading_day\":\"" + std::to_string(broker_day) + "\""},
                         60s));
  // Told, then closed.
  ASSERT_TRUE(client.ReadUntil({"\"error_code\":1050", "交易日变更, 服务重启, 请重新登录"}, &told)) << told;
  EXPECT_FALSE(client.Read()) << "the session is closed";

  // The new run: announced again, in files of its own, with a new gateway logged in.
  ASSERT_TRUE(a_server_->WaitForTimes("init success, running\n", 2, 60s)) << a_server_->Output();
  ASSERT_TRUE(WaitForLog(ADir(), {"run files opened", "\"run\":2"}, 60s));
  ASSERT_TRUE(WaitForLogCount(ADir(), {"backend login result", "\"result_code\":0"}, 2, 60s))
      << "the first run's login and the new run's";
  const auto now = GatewayChildren(a_pid);
  ASSERT_EQ(now.size(), 1u) << "the old run's gateway ended with it";

  Client again;
  ASSERT_TRUE(again.Open(socket_));
  std::string seen;
  ASSERT_TRUE(again.LogIn(kLoopGroup, kLoopSubAccount, kLoopSubPassword, &seen)) << seen;
  // A's own day goes on: the first order is still there, and a new one fills.
  ASSERT_TRUE(again.PeekUntil({"\"order_id\":\"o1\"", "\"trading_day\":\"" + std::to_string(day_) + "\""}, &seen))
      << seen;
  again.InsertOrder("o2", "BUY", 4000);
  ASSERT_TRUE(again.PeekUntil({"~\"order_id\":\"o2\",[^}]*\"status\":\"FINISHED\",\"volume_left\":0,"}, &seen))
      << seen;
  EXPECT_EQ(LogCount(ADir(), {"trading_day changed, restart server"}), 1u);
  EXPECT_FALSE(LogHas(ADir(), {"component of the previous run still alive"}));
  a_server_->Signal(SIGTERM);
  EXPECT_EQ(a_server_->Wait(), 0) << a_server_->Output();
}

// kill -9 of A while its gateway runs: the gateway ends by itself (it must not keep the broker
// session while a new A logs in), the restarted A removes what the dead one left in /dev/shm,
// and a new gateway logs in.
TEST_F(Loop, AServerKilledWithItsGatewayLeavesNoGatewayNorSharedMemory) {
  StartBoth();
  const pid_t old_pid = a_server_->Pid();
  const auto first = GatewayChildren(old_pid);
  ASSERT_EQ(first.size(), 1u);
  a_server_->Signal(SIGKILL);
  a_server_->Wait();
  // Reparented, the orphan is nobody's child here: it is gone once /proc shows no live process.
  auto alive = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  };
  hwlib::test::WaitUntil([&] { return !alive(first[0]); }, hwlib::test::kPatience, 50ms);
  EXPECT_FALSE(alive(first[0])) << "the gateway outlived its server";

  std::string err;
  ASSERT_TRUE(servers_.RestartA(&err)) << err;
  a_server_ = &servers_.A();
  EXPECT_EQ(GatewayChildren(a_server_->Pid()).size(), 1u);
  for (const auto& entry : fs::directory_iterator("/dev/shm")) {
    EXPECT_NE(entry.path().filename().string().rfind(std::to_string(old_pid) + "_", 0), 0u) << entry.path();
  }
}

}  // namespace
}  // namespace lm::server_test

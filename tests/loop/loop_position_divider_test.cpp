// The position divider through the loop: B holds lots of the backend account's user (seeded as
// an operator would) and no order of the day; at A's backend login the lots become the backend
// account's kept lots and the PROXY group's front position is zeroed, in memory and in the
// day's rows. After kill -9 and a restart A replays the day: still zeroed, still kept, and
// the next login seeds nothing again. An administrator then moves lots to the front account.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "admin_client.h"
#include "base/date_time.h"
#include "db/db_access.h"
#include "db_tables/settlement_tables.h"
#include "db_tables/table_access.h"
#include "db_tables/table_ops.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "loop_servers.h"
#include "users/user_group_role.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<LmPosition> LongLots(const std::string& user, long account_id, int lots, const std::string& trade_id,
                                     int day) {
  auto p = std::make_shared<LmPosition>();
  p->user_key = p->investor_id = user;
  p->exchange_id = "SHFE";
  p->instrument_id = "rb2301";
  p->lm_account_id = account_id;
  p->volume_multiple = 10;
  auto& sub = p->subpos_long_spec;
  sub.direction = hwlib::future::Direction::BUY;
  sub.hedge_type = hwlib::future::PositionHedgeType::SPECULATION;
  sub.volume_his = sub.volume_yesterday = lots;
  sub.open_price = 3400;
  auto lot = std::make_shared<hwlib::future::PositionDetail>();
  lot->open_trading_day = day;
  lot->open_exchange_trade_id = trade_id;
  lot->open_exchange_order_id = "O" + trade_id;
  lot->open_price = 3400;
  lot->volume = lots;
  sub.his_position_details.push_back(lot);
  return p;
}

// A trader's opening rows of the day: its account and one long rb2301 position.
bool SaveOpening(const std::filesystem::path& dir, const std::string& user, int lots, int day, std::string* err) {
  jotlog::Logger logger;
  auto db = DBAccess::UseSqlite((dir / "lm.db").string(), logger, err);
  if (!db) return false;
  std::vector<Trader> traders;
  if (!db::SelectChecked(*db, Where::Eq("trader_name", user), &traders, err) || traders.empty()) return false;
  auto trader = std::make_shared<Trader>(traders.front());
  auto acc = std::make_shared<LmAccount>();
  InitAccount(user, user, trader->id, acc);
  acc->pre_balance = 1e8;
  RegulateAccount(acc);
  auto snap = std::make_shared<FrontCoreSnap>();
  snap->accounts.insert(acc);
  snap->positions.insert(LongLots(user, trader->id, lots, "T" + user, day - 1));
  DBFrontCore store(db);
  return store.SaveInitSnapForTraders(day, snap, {trader}, err) &&
         store.SaveFrontCoreStatus(day, CoreStatus::TRADING, err);
}

// sub1's long rb2301 lots as A's opening rows of the day hold them.
std::string OpeningLots(const std::filesystem::path& dir) {
  jotlog::Logger logger;
  std::string err;
  auto db = DBAccess::UseSqlite((dir / "lm.db").string(), logger, &err);
  if (!db) return err;
  std::string out;
  for (const auto& row : db->Select<DbPositionSnap>(
           Where::Eq("user_key", std::string(kLoopSubAccount)) && Where::Eq("snap_type", std::string("INIT")) &&
               Where::Eq("direction", hwlib::future::Direction::BUY) &&
               Where::Eq("hedge_type", hwlib::future::PositionHedgeType::SPECULATION),
           &err)) {
    out += std::to_string(row.volume_his) + "/" + std::to_string(row.volume_yesterday) + " ";
  }
  return out;
}

// The kept lots of the backend account as listed, polled until want or the time is up.
std::string WaitForKept(AdminClient& api, const std::string& token, const std::string& want) {
  std::string body;
  const auto end = std::chrono::steady_clock::now() + 30s;
  do {
    body = api.Call("GET", std::string("/v1/position-details?all=false&account=") + kLoopBackendUser, "", token).body;
    if (body.find(want) != std::string::npos) break;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < end);
  return body;
}

// B: the backend account's user already trades there and holds 3 long lots of the day before;
// A: the front account opens the day with 2 long lots of its own.
bool PrepareLots(LoopServers& servers, std::string* err) {
  {
    jotlog::Logger logger;
    auto db = DBAccess::UseSqlite((servers.BDir() / "lm.db").string(), logger, err);
    if (!db) return false;
    auto users = UserGroupRole::Create(nullptr, db, logger, nullptr);
    Trader t;
    t.trader_name = kLoopIdentityId;
    t.password = kLoopIdentityId;
    t.alias_name = kLoopIdentityId;
    t.trader_type = TraderType::FRONT;
    t.group_id = users->GetGroup(kLoopSeat)->id;
    if (!users->AddTrader(t, err)) return false;
  }
  return SaveOpening(servers.BDir(), kLoopIdentityId, 3, servers.TradingDay(), err) &&
         SaveOpening(servers.ADir(), kLoopSubAccount, 2, servers.TradingDay(), err);
}

// What a client is told at a login: the login's data, or the refusal (within the read timeout).
std::string TryLogIn(const std::filesystem::path& socket) {
  WsClient client(5s);
  if (!client.Open(socket) || !client.ReadUntil({"rtn_brokers"})) return "no connection";
  client.Send(R"({"aid":"req_login","bid":")" + std::string(kLoopGroup) + R"(","user_name":")" + kLoopSubAccount +
              R"(","password":")" + kLoopSubPassword + R"("})");
  std::string told;
  for (int i = 0; i < 20; ++i) {
    auto m = client.Read();
    if (!m) break;
    told += *m + "\n";
    if (m->find("\"trade_more_data\"") != std::string::npos || m->find("对账失败") != std::string::npos) break;
  }
  return told;
}

// Polls logins until one's answer holds needle; the last answer.
std::string WaitForLogin(const std::filesystem::path& socket, const std::string& needle, std::chrono::seconds timeout) {
  std::string told;
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    told = TryLogIn(socket);
    if (told.find(needle) != std::string::npos) break;
    std::this_thread::sleep_for(500ms);
  } while (std::chrono::steady_clock::now() < end);
  return told;
}

// Polls A's stored statement state of the backend account for day until it is state.
bool WaitForState(const std::filesystem::path& dir, int day, SettlementState state, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    jotlog::Logger logger;
    std::string err;
    auto db = DBAccess::UseSqlite((dir / "lm.db").string(), logger, &err);
    if (db) {
      for (const auto& row : db->Select<DbSettlement>(Where::Eq("user_key", std::string(kLoopBackendUser)), &err)) {
        if (row.trading_day == day && row.state == state) return true;
      }
    }
    std::this_thread::sleep_for(500ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// Seconds from now to Wednesday 2027-03-17 at hh:mm:ss UTC+8.
long OffsetTo(int hour, int minute, int second) { return ClockOffsetTo(20270317, hour, minute, second); }

TEST(LoopPositionDivider, ALoginWaitsForTheLotsToBeMovedAfterTheSettlement) {
  // Both servers and this test on a Wednesday morning; A settles at 10:00:20 on its own.
  const long offset = OffsetTo(10, 0, 0);
  hwlib::OffsetDateTime(offset * 1'000'000'000LL);
  struct ClockBack {
    ~ClockBack() { hwlib::OffsetDateTime(0); }
  } clock_back;
  LoopServers servers;
  const ConfigValues test_clock = {{"test_mode", "true"}, {"test_clock_offset_seconds", std::to_string(offset)}};
  ConfigValues a = test_clock;
  // The simulated seat's statements hold no switch back: a long pass keeps the settled day long
  // enough to be seen.
  a["test_routine_pass_ms"] = "60000";
  a["settle_time"] = "100020";
  servers.AddConfig(a, test_clock);
  std::string err;
  ASSERT_TRUE(servers.Prepare(&err)) << err;
  ASSERT_TRUE(PrepareLots(servers, &err)) << err;
  // A's feed gives the day's settlement price, so that nothing holds the settlement back.
  std::ofstream(servers.ADir() / "quotes.json")
      << R"({"SHFE.rb2301":{"last_price":3500,"ask_price":4000,"bid_price":3000,"upper_limit":5000,)"
      << R"("lower_limit":2000,"pre_settlement":3500,"pre_close":3500,"settlement":3500}})";
  ASSERT_TRUE(servers.Start(&err)) << err;
  AdminClient api(servers.AdminSocket().string());
  const std::string token = api.Login("admin", kLoopAdminPassword);
  const std::string kept = R"("user_key":")" + std::string(kLoopBackendUser) + R"(","volume":3,)";
  std::string body = WaitForKept(api, token, kept);
  ASSERT_NE(body.find(kept), std::string::npos) << body;

  // Settled: the broker holds 3 lots, the front account none, so the statement is unmatched.
  std::string told = WaitForLogin(servers.ClientSocket(), "对账失败, 请完成持仓划转后再次登录", 150s);
  ASSERT_NE(told.find("对账失败, 请完成持仓划转后再次登录"), std::string::npos) << told;
  ASSERT_TRUE(WaitForState(servers.ADir(), servers.TradingDay(), SettlementState::UNMATCHED, 5s));
  AdminReply r =
      api.Call("POST", std::string("/v1/position-details/") + kLoopSubAccount,
               R"({"params":[{"user_key":")" + std::string(kLoopBackendUser) +
                   R"(","symbol":"SHFE.rb2301","volume":3,"open_trading_day":)" + std::to_string(servers.TradingDay()) +
                   R"(,"direction":"BUY","hedge_flag":"SPECULATION"}]})",
               token);
  ASSERT_EQ(r.status, 200) << r.body;
  // The next check finds the lots balanced; only then a login is tried (refused ones count
  // towards the lock-out).
  EXPECT_TRUE(WaitForState(servers.ADir(), servers.TradingDay(), SettlementState::SUCCESS, 60s));
  told = TryLogIn(servers.ClientSocket());
  EXPECT_NE(told.find("\"trade_more_data\""), std::string::npos) << told;
  EXPECT_EQ(told.find("对账失败"), std::string::npos) << told;
}

TEST(LoopPositionDivider, BackendLotsAreSeededAtLoginAndKeptOverAReplay) {
  LoopServers servers;
  std::string err;
  ASSERT_TRUE(servers.Prepare(&err)) << err;
  ASSERT_TRUE(PrepareLots(servers, &err)) << err;
  ASSERT_EQ(OpeningLots(servers.ADir()), "2/2 ");
  ASSERT_TRUE(servers.Start(&err)) << err;

  AdminClient api(servers.AdminSocket().string());
  std::string token = api.Login("admin", kLoopAdminPassword);
  ASSERT_FALSE(token.empty());
  const std::string kept = R"("symbol":"SHFE.rb2301","user_key":")" + std::string(kLoopBackendUser) +
                           R"(","volume":3,"direction":"BUY","hedge_flag":"SPECULATION")";
  std::string body = WaitForKept(api, token, kept);
  ASSERT_NE(body.find(kept), std::string::npos) << body;
  EXPECT_TRUE(WaitForLog(servers.ADir(), {"Position_Divider_Init"}, 5s));
  EXPECT_EQ(OpeningLots(servers.ADir()), "0/0 ");

  WsClient front(10s);
  ASSERT_TRUE(front.Open(servers.ClientSocket()));
  std::string told;
  ASSERT_TRUE(front.LogIn(kLoopGroup, kLoopSubAccount, kLoopSubPassword, &told)) << told;
  ASSERT_TRUE(front.PeekUntil({"\"volume_long\":"}, &told)) << told;
  EXPECT_EQ(LastNumber(told, "volume_long"), "0") << told;

  // kill -9, then the day comes back from A's journal: zeroed, with the kept lots, seeded once.
  servers.A().Signal(SIGKILL);
  servers.A().Wait();
  ASSERT_TRUE(servers.RestartA(&err)) << err;
  token = api.Login("admin", kLoopAdminPassword);
  body = WaitForKept(api, token, kept);
  EXPECT_NE(body.find(kept), std::string::npos) << body;
  WsClient again(10s);
  ASSERT_TRUE(again.Open(servers.ClientSocket()));
  told.clear();
  ASSERT_TRUE(again.LogIn(kLoopGroup, kLoopSubAccount, kLoopSubPassword, &told)) << told;
  ASSERT_TRUE(again.PeekUntil({"\"volume_long\":"}, &told)) << told;
  EXPECT_EQ(LastNumber(told, "volume_long"), "0") << told;

  // An administrator gives the front account 2 of the kept lots.
  AdminReply r =
      api.Call("POST", std::string("/v1/position-details/") + kLoopSubAccount,
               R"({"params":[{"user_key":")" + std::string(kLoopBackendUser) +
                   R"(","symbol":"SHFE.rb2301","volume":2,"open_trading_day":)" + std::to_string(servers.TradingDay()) +
                   R"(,"direction":"BUY","hedge_flag":"SPECULATION"}]})",
               token);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(again.PeekUntil({"\"volume_long\":2"}, &told)) << told;
  EXPECT_EQ(OpeningLots(servers.ADir()), "2/2 ");
  body = api.Call("GET", std::string("/v1/position-details?all=false&account=") + kLoopBackendUser, "", token).body;
  EXPECT_NE(body.find(R"("volume":1,"direction":"BUY")"), std::string::npos) << body;
}

}  // namespace
}  // namespace lm::server_test

// The position divider through the loop: B holds lots of the backend account's user (seeded as
// an operator would) and no order of the day; at A's backend login the lots become the backend
// account's kept lots and the PROXY group's front position is zeroed, in memory and in the
// day's rows. After kill -9 and a restart A replays the day: still zeroed, still kept, and
// the next login seeds nothing again. An administrator then moves lots to the front account.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "admin_client.h"
#include "db/db_access.h"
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

TEST(LoopPositionDivider, BackendLotsAreSeededAtLoginAndKeptOverAReplay) {
  LoopServers servers;
  std::string err;
  ASSERT_TRUE(servers.Prepare(&err)) << err;
  // B: the backend account's user already trades there and holds 3 long lots of the day before.
  {
    jotlog::Logger logger;
    auto db = DBAccess::UseSqlite((servers.BDir() / "lm.db").string(), logger, &err);
    ASSERT_TRUE(db) << err;
    auto users = UserGroupRole::Create(nullptr, db, logger, nullptr);
    Trader t;
    t.trader_name = kLoopIdentityId;
    t.password = kLoopIdentityId;
    t.alias_name = kLoopIdentityId;
    t.trader_type = TraderType::FRONT;
    t.group_id = users->GetGroup(kLoopSeat)->id;
    ASSERT_TRUE(users->AddTrader(t, &err)) << err;
  }
  ASSERT_TRUE(SaveOpening(servers.BDir(), kLoopIdentityId, 3, servers.TradingDay(), &err)) << err;
  // A: the front account opens the day with 2 long lots of its own.
  ASSERT_TRUE(SaveOpening(servers.ADir(), kLoopSubAccount, 2, servers.TradingDay(), &err)) << err;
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

// The position divider through the loop: B holds lots of the backend account's user (seeded as
// an operator would) and no order of the day; at A's backend login the lots become the backend
// account's kept lots and the PROXY group's front position is zeroed, in memory and in the
// day's rows. After kill -9 and a restart A replays the day: still zeroed, still kept, and
// the next login seeds nothing again. An administrator then moves lots to the front account.
// The account administration's rules for PROXY groups run against the same pair of servers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "admin_client.h"
#include "base/base_test_wait.h"
#include "base/date_time.h"
#include "foundation/bcrypt.h"
#include "db/db_access.h"
#include "db_tables/service_tables.h"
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

std::shared_ptr<LmPosition> LongLots(const std::string& user, long account_id, const std::string& instrument,
                                     int multiple, int lots, const std::string& trade_id, int day) {
  auto p = std::make_shared<LmPosition>();
  p->user_key = p->investor_id = user;
  p->exchange_id = "SHFE";
  p->instrument_id = instrument;
  p->lm_account_id = account_id;
  p->volume_multiple = multiple;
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

// A trader's opening rows of the day: its account and long positions of the day before, lots
// of each of the SHFE instruments (rb2301 by default).
bool SaveOpening(const std::filesystem::path& dir, const std::string& user, int lots, int day, std::string* err,
                 const std::map<std::string, int>& more = {}) {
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
  snap->positions.insert(LongLots(user, trader->id, "rb2301", 10, lots, "T" + user, day - 1));
  for (const auto& [instrument, count] : more) {
    snap->positions.insert(LongLots(user, trader->id, instrument, 5, count, "T" + user + instrument, day - 1));
  }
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
  const auto end = std::chrono::steady_clock::now() + hwlib::test::kPatience;
  do {
    body = api.Call("GET", std::string("/v1/position-details?all=false&account=") + kLoopBackendUser, "", token).body;
    if (body.find(want) != std::string::npos) break;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < end);
  return body;
}

// B's trader of the backend account's identity, as if it had traded there before.
bool AddIdentityTrader(LoopServers& servers, std::string* err) {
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
  return users->AddTrader(t, err) != nullptr;
}

// B: the backend account's user already trades there and holds 3 long lots of the day before;
// A: the front account opens the day with 2 long lots of its own.
bool PrepareLots(LoopServers& servers, std::string* err) {
  return AddIdentityTrader(servers, err) && SaveOpening(servers.BDir(), kLoopIdentityId, 3, servers.TradingDay(), err) &&
         SaveOpening(servers.ADir(), kLoopSubAccount, 2, servers.TradingDay(), err);
}

// What a client is told at a login: the login's data, or the refusal (within the read timeout).
std::string TryLogIn(const std::filesystem::path& socket) {
  WsClient client;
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
  // Both servers and this test on a Wednesday morning, their clock in a file: at 09:30 until
  // the broker's lots are kept (however long a loaded machine takes to start them), then 20 s
  // before A settles at 10:00:20 on its own.
  ScratchDir clock_dir;
  const std::filesystem::path clock = clock_dir.Path() / "clock";
  const auto set_clock = [&](long offset) {
    const std::filesystem::path next = clock.string() + ".next";
    std::ofstream(next) << offset << "\n";
    std::filesystem::rename(next, clock);
    hwlib::OffsetDateTime(offset * 1'000'000'000LL);
  };
  set_clock(OffsetTo(9, 30, 0));
  struct ClockBack {
    ~ClockBack() { hwlib::OffsetDateTime(0); }
  } clock_back;
  LoopServers servers;
  const ConfigValues test_clock = {{"test_mode", "true"}, {"test_clock_file", Quoted(clock.string())}};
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
  set_clock(OffsetTo(10, 0, 0));

  // Settled: the broker holds 3 lots, the front account none, so the statement is unmatched.
  std::string told = WaitForLogin(servers.ClientSocket(), "对账失败, 请完成持仓划转后再次登录", 150s);
  ASSERT_NE(told.find("对账失败, 请完成持仓划转后再次登录"), std::string::npos) << told;
  ASSERT_TRUE(WaitForState(servers.ADir(), servers.TradingDay(), SettlementState::UNMATCHED, 60s));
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
  EXPECT_TRUE(WaitForLog(servers.ADir(), {"Position_Divider_Init"}, 60s));
  EXPECT_EQ(OpeningLots(servers.ADir()), "0/0 ");

  WsClient front;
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
  WsClient again;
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

// Runs sql on the SQLite file of dir; false with the database's text in *err.
bool ExecSql(const std::filesystem::path& dir, const std::string& sql, std::string* err) {
  sqlite3* raw = nullptr;
  bool ok = sqlite3_open((dir / "lm.db").string().c_str(), &raw) == SQLITE_OK;
  char* text = nullptr;
  ok = ok && sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &text) == SQLITE_OK;
  if (!ok) *err = text ? text : (raw ? sqlite3_errmsg(raw) : "sqlite3_open");
  sqlite3_free(text);
  sqlite3_close(raw);
  return ok;
}

// The account administration's rules for PROXY groups through the admin routes of A, whose
// backend account logs in through the gateway to B: it keeps the lots B holds for it, and the
// first front account of its group (or of a group inheriting its mode) takes them over. A's
// database refuses the position rows of two accounts (all of "f_all"'s, "f_some"'s cu2301 rows),
// as a failing disk would.
TEST(LoopAccounts, ProxyGroupsFollowTheAccountRules) {
  LoopServers servers;
  std::string err;
  ASSERT_TRUE(servers.Prepare(&err)) << err;
  // B holds 3 rb2301 and 2 cu2301 lots of the backend account's user; A's PROXY group keeps
  // only its backend account.
  ASSERT_TRUE(AddIdentityTrader(servers, &err)) << err;
  ASSERT_TRUE(SaveOpening(servers.BDir(), kLoopIdentityId, 3, servers.TradingDay(), &err, {{"cu2301", 2}})) << err;
  {
    jotlog::Logger logger;
    auto db = servers.OpenADb(&err);
    ASSERT_TRUE(db) << err;
    auto users = UserGroupRole::Create(nullptr, db, logger, nullptr);
    ASSERT_TRUE(users->DeleteTrader(users->GetTrader(kLoopSubAccount), &err)) << err;
  }
  ASSERT_TRUE(ExecSql(servers.ADir(),
                      R"(CREATE TRIGGER refuse_rows BEFORE INSERT ON "PositionSnap" WHEN NEW.user_key = 'f_all' OR )"
                      R"((NEW.user_key = 'f_some' AND NEW.instrument_id = 'cu2301') BEGIN SELECT RAISE(ABORT, 'disk'); END;)",
                      &err))
      << err;
  // A second backend account, which logs in to B as a user of its own.
  std::ofstream(servers.ADir() / "identity_users", std::ios::app)
      << "acct2 " << bcrypt::generateHash("Back3nd-pw2", 4) << " 7002\n";
  ASSERT_TRUE(servers.Start(&err)) << err;

  AdminClient api(servers.AdminSocket().string());
  const std::string token = api.Login("admin", kLoopAdminPassword);
  ASSERT_FALSE(token.empty());
  const std::string kept_rb = R"("symbol":"SHFE.rb2301","user_key":"acct1","volume":3,)";
  const std::string kept_cu = R"("symbol":"SHFE.cu2301","user_key":"acct1","volume":2,)";
  ASSERT_NE(WaitForKept(api, token, kept_cu).find(kept_rb), std::string::npos);

  auto call = [&](const std::string& method, const std::string& target, const std::string& body = "") {
    return api.Call(method, target, body, token);
  };
  auto group = [&](const std::string& name, int64_t parent, const std::string& mode) {
    return call("POST", "/v1/groups",
                R"({"parent_group_id":)" + std::to_string(parent) + R"(,"group_name":")" + name +
                    R"(","trade_mode":")" + mode + R"("})")
        .DataInt("id");
  };
  int64_t proxy = -1;
  const AdminReply groups = call("GET", "/v1/groups");
  for (const auto& g : groups.json["datas"].GetArray()) {
    if (std::string(g["group_name"].GetString()) == kLoopGroup) proxy = g["id"].GetInt64();
  }
  const AdminReply servers_listed = call("GET", "/v1/servers");
  const int64_t server = servers_listed.json["datas"][0]["id"].GetInt64();
  const int64_t proxy2 = group("代理组二", 1, "PROXY");
  const int64_t empty = group("空代理组", 1, "PROXY");
  const int64_t empty_child = group("空代理子组", empty, "INHERIT");
  const int64_t child = group("代理子组", proxy, "INHERIT");
  const int64_t own_child = group("自有子组", proxy, "SIM");
  const int64_t real = group("直通组", 1, "REAL");
  const int64_t real_child = group("直通子组", real, "INHERIT");
  ASSERT_TRUE(proxy > 0 && proxy2 > 0 && empty_child > 0 && child > 0 && own_child > 0 && real_child > 0);

  auto add = [&](const std::string& name, const std::string& type, int64_t group_id) {
    return call("POST", "/v1/accounts",
                R"({"account_name":")" + name + R"(","password":"Passw0rd1","alias_name":")" + name +
                    R"(","account_type":")" + type + R"(","group_id":)" + std::to_string(group_id) +
                    R"(,"server_id":)" + std::to_string(server) + "}");
  };
  // A's rows: the live trader of a name, the backend account of a name (-2 for none).
  auto first_id = [&](auto row, const char* key, const std::string& name) -> int64_t {
    std::vector<decltype(row)> rows;
    auto db = servers.OpenADb(&err);
    if (!db || !db::SelectChecked(*db, Where::Eq(key, name), &rows, &err)) return -2;
    for (const auto& r : rows) {
      if (!r.deleted) return r.id;
    }
    return -2;
  };
  auto remove = [&](const std::string& name) {
    return call("DELETE", "/v1/accounts/" + std::to_string(first_id(Trader{}, "trader_name", name)));
  };
  auto lots = [&](const std::string& name, bool all = true) {
    return call("GET", "/v1/position-details?all=" + std::string(all ? "true" : "false") + "&account=" + name);
  };
  // Every lot name holds, moved to target (the kept lots of a backend account, back to it).
  auto give_back = [&](const std::string& name, const std::string& target) {
    AdminReply listed = lots(name);
    rapidjson::Document body(rapidjson::kObjectType);
    rapidjson::Value params(rapidjson::kArrayType);
    for (auto& item : listed.json["datas"].GetArray()) {
      params.PushBack(rapidjson::Value(item, body.GetAllocator()), body.GetAllocator());
    }
    body.AddMember("params", params, body.GetAllocator());
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    body.Accept(writer);
    return call("POST", "/v1/position-details/" + target, text.GetString());
  };
  auto linked = [&](int64_t group_id) {
    return call("GET", "/v1/groups/" + std::to_string(group_id) + "/trade-mode").DataInt("backend_id");
  };
  auto backend_account_id = [&](const std::string& name) { return first_id(BackendAccount{}, "user_name", name); };
  const int64_t acct1_id = backend_account_id(kLoopBackendUser);
  ASSERT_EQ(linked(proxy), acct1_id);

  struct Row {
    const char* what;
    std::function<AdminReply()> act;
    int status;
    std::string message;  // of a refusal
    std::function<void()> then;  // further checks
  };
  const std::vector<Row> rows = {
      {"a second backend account of the PROXY group", [&] { return add("acct_x", "BACKEND", proxy); }, 400,
       "分账户模式下组内只能有一个后端账户", [&] { EXPECT_EQ(linked(proxy), acct1_id); }},
      {"the first backend account of a PROXY group becomes its backend account",
       [&] { return add("acct2", "BACKEND", proxy2); }, 201, "",
       [&] { EXPECT_EQ(linked(proxy2), backend_account_id("acct2")); }},
      {"and a second one there is refused", [&] { return add("acct3", "BACKEND", proxy2); }, 400,
       "分账户模式下组内只能有一个后端账户", [&] { EXPECT_EQ(linked(proxy2), backend_account_id("acct2")); }},
      {"a front account of that group", [&] { return add("f_p2", "FRONT", proxy2); }, 201, "", [] {}},
      {"a backend account of an inherited PROXY group", [&] { return add("acct4", "BACKEND", child); }, 400,
       "非直通模式下的继承组不支持添加后端账户", [] {}},
      {"a front account of a PROXY group without backend account", [&] { return add("f_e", "FRONT", empty); }, 400,
       "分账户模式下组内必须有一个后端账户", [] {}},
      {"and of a group inheriting it", [&] { return add("f_ec", "FRONT", empty_child); }, 400,
       "分账户模式下组内必须有一个后端账户", [] {}},
      {"a front account of a REAL group", [&] { return add("f_r", "FRONT", real); }, 400,
       "直通模式下组内不支持添加前端账户", [] {}},
      {"and of a group inheriting REAL", [&] { return add("f_rc", "FRONT", real_child); }, 400,
       "直通模式下的继承组不支持添加前端账户", [] {}},
      // Simulated accounts trade on their own: allowed, beside the PROXY group.
      {"a front account of a SIM group", [&] { return add("f_sim", "FRONT", own_child); }, 201, "", [] {}},
      {"the first front account, when every lot fails to move", [&] { return add("f_all", "FRONT", proxy); }, 400,
       "失败: 今日后端账户有委托或未初始化交易日",
       [&] {
         EXPECT_EQ(lots("f_all").status, 404);  // removed again
         const std::string kept = lots(kLoopBackendUser, false).body;
         EXPECT_NE(kept.find(kept_rb), std::string::npos) << kept;
         EXPECT_NE(kept.find(kept_cu), std::string::npos) << kept;
       }},
      {"the first front account, when one lot fails to move", [&] { return add("f_some", "FRONT", proxy); }, 400,
       "划转持仓数据库故障，请联系产品开发人员！",
       [&] {
         const std::string held = lots("f_some").body;
         EXPECT_NE(held.find(R"("symbol":"SHFE.rb2301","user_key":"f_some","volume":3,)"), std::string::npos) << held;
         EXPECT_EQ(held.find("cu2301"), std::string::npos) << held;
         const std::string kept = lots(kLoopBackendUser, false).body;
         EXPECT_EQ(kept.find("rb2301"), std::string::npos) << kept;
         EXPECT_NE(kept.find(kept_cu), std::string::npos) << kept;
       }},
      {"the backend account while a front account is left", [&] { return remove(kLoopBackendUser); }, 400,
       "分帐户模式的后端账户必须最后删除.", [&] { EXPECT_EQ(linked(proxy), acct1_id); }},
      {"the lots back, and the front account deleted",
       [&] {
         EXPECT_EQ(give_back("f_some", kLoopBackendUser).status, 200);
         return remove("f_some");
       },
       204, "", [] {}},
      {"the first front account of a group inheriting the PROXY group", [&] { return add("f_child", "FRONT", child); },
       201, "",
       [&] {
         const std::string held = lots("f_child").body;
         EXPECT_NE(held.find(R"("symbol":"SHFE.rb2301","user_key":"f_child","volume":3,)"), std::string::npos) << held;
         EXPECT_NE(held.find(R"("symbol":"SHFE.cu2301","user_key":"f_child","volume":2,)"), std::string::npos) << held;
         EXPECT_EQ(lots(kLoopBackendUser, false).json["datas"].Size(), 0u);
       }},
      {"the backend account while the inheriting group holds an account", [&] { return remove(kLoopBackendUser); },
       400, "分帐户模式的后端账户必须最后删除.", [] {}},
      {"its lots back, and it deleted",
       [&] {
         EXPECT_EQ(give_back("f_child", kLoopBackendUser).status, 200);
         return remove("f_child");
       },
       204, "", [] {}},
      // The SIM account of the group below, with a mode of its own, does not count.
      {"the backend account as the last of its group", [&] { return remove(kLoopBackendUser); }, 204, "",
       [&] {
         EXPECT_EQ(linked(proxy), -1);
         const AdminReply mode = call("GET", "/v1/groups/" + std::to_string(proxy) + "/trade-mode");
         EXPECT_NE(mode.body.find(R"("mode":"PROXY")"), std::string::npos) << mode.body;
         std::vector<PositionDetailInfo> kept;
         auto db = servers.OpenADb(&err);
         ASSERT_TRUE(db && db::SelectChecked(*db, Where::Eq("user_key", std::string(kLoopBackendUser)), &kept, &err))
             << err;
         EXPECT_TRUE(kept.empty());
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    AdminReply r = row.act();
    EXPECT_EQ(r.status, row.status) << r.body;
    if (!row.message.empty()) {
      EXPECT_EQ(r.Message(), row.message) << r.body;
    }
    row.then();
  }
}

}  // namespace
}  // namespace lm::server_test

// Condition orders over the real client protocol against the real lm_server: a SIM trader
// parks orders, the price crosses through the quote file and the touched order fills; a
// close condition closes the held position; the book survives a restart; two traders' books
// stay apart; and a relay-mode ("kdp") login files its book under "sim_".
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <unistd.h>

#include "db/db_access.h"
#include "db_tables/db_test_database.h"
#include "db_tables/snapshot_tables.h"
#include "jotlog/jotlog.h"
#include "rates/trade_mode.h"
#include "server_process.h"
#include "users/user_group_role.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;

constexpr char kAdminPassword[] = "Adm1n-secret-pw";
constexpr char kGroup[] = "条件组";
constexpr int kSimMode = 2;

std::string PriceCondition(const std::string& user, const std::string& id, const char* relation, double price,
                           const std::string& order) {
  return R"({"aid":"insert_condition_order","user_id":")" + user + R"(","order_id":")" + id +
         R"(","condition_list":[{"contingent_type":"price","exchange_id":"SHFE","instrument_id":"rb2301",)"
         R"("contingent_price":)" + std::to_string(price) + R"(,"price_relation":")" + relation + R"("}],)"
         R"("order_list":[)" + order + "]}";
}

const char kBuyOpen[] =
    R"({"exchange_id":"SHFE","instrument_id":"rb2301","direction":"BUY","offset":"OPEN","volume":1,"price_type":"LIMIT","limit_price":4000})";
const char kSellClose[] =
    R"({"exchange_id":"SHFE","instrument_id":"rb2301","direction":"SELL","offset":"CLOSE","volume":1,"price_type":"CONSIDERATION"})";

void PgExec(const db::testing::PgInfo& p, const std::string& sql) {
  PGconn* conn = PQconnectdb(("host=" + p.host + " port=" + p.port + " user=" + p.user + " dbname=" + p.dbname).c_str());
  PQclear(PQexec(conn, sql.c_str()));
  PQfinish(conn);
}

// Parameter: whether the server keeps its data in PostgreSQL (else SQLite).
class ConditionOrders : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      if (!db::testing::ReadPgInfo(&pg_)) GTEST_SKIP() << "no PostgreSQL cluster";
      pg_db_ = "lm_co_test_" + std::to_string(getpid());
      PgExec(pg_, "DROP DATABASE IF EXISTS " + pg_db_);
      PgExec(pg_, "CREATE DATABASE " + pg_db_);
    }
    socket_ = dir_.Path() / "trade.sock";
    quotes_ = dir_.Path() / "quotes.json";
    co_dir_ = dir_.Path() / "co";
    SetLast(3500);
    std::ofstream(dir_.Path() / "config-condition-order.json") << "{}";
    config_ = WriteConfig(dir_.Path(), Values());
    ASSERT_EQ(RunServer({"--config", config_.string(), "--init", "-y", "--adminid", "admin"}, dir_.Path(),
                        {{"LM_ADMIN_PASSWORD", kAdminPassword}})
                  .exit_code,
              0);
    jotlog::Logger logger;
    std::string err;
    auto db = OpenDb(logger, &err);
    ASSERT_TRUE(db) << err;
    auto users = UserGroupRole::Create(nullptr, db, logger, nullptr);
    Group group;
    group.parent_group_id = 1;
    group.group_name = kGroup;
    auto stored_group = users->AddGroup(group, &err);
    ASSERT_TRUE(stored_group) << err;
    for (const char* name : {"u1", "u2"}) {
      Trader trader;
      trader.trader_name = name;
      trader.password = "Front123";
      trader.trader_type = TraderType::FRONT;
      trader.group_id = stored_group->id;
      ASSERT_TRUE(users->AddTrader(trader, &err)) << err;
    }
    ASSERT_TRUE(TradeModeConfigManager::Create(db, users)->SetTradeMode(stored_group, kSimMode, -1, -1, &err)) << err;
  }

  // The server's database, as the test's own connection.
  std::shared_ptr<DBAccess> OpenDb(jotlog::Logger& logger, std::string* err) {
    return GetParam() ? DBAccess::UsePostgres(pg_.host, pg_.port, pg_.user, "", pg_db_, logger, err)
                      : DBAccess::UseSqlite((dir_.Path() / "lm.db").string(), logger, err);
  }

  void TearDown() override {
    if (!pg_db_.empty()) PgExec(pg_, "DROP DATABASE IF EXISTS " + pg_db_ + " WITH (FORCE)");
  }

  ConfigValues Values(const std::string& mode = "lm") {
    ConfigValues v = {{"trade_unix_socket_path", Quoted(socket_.string())},
                      {"md_always_open", "true"},
                      {"system_mode", Quoted(mode)},
                      {"enable_condition_order", "true"},
                      {"user_file_path", Quoted(co_dir_.string())},
                      {"md_quote_file", Quoted(quotes_.string())}};
    if (GetParam()) {
      v["db_driver"] = Quoted("PostgreSQL");
      v["db_server"] = Quoted(pg_.host);
      v["db_port"] = Quoted(pg_.port);
      v["db_uid"] = Quoted(pg_.user);
      v["db_name"] = Quoted(pg_db_);
    }
    return v;
  }

  // The local feed polls the file once a second.
  void SetLast(double last) {
    std::ofstream(quotes_) << R"({"SHFE.rb2301":{"last_price":)" << last
                           << R"(,"ask_price":4000,"bid_price":3000,"upper_limit":5000,"lower_limit":2000,)"
                           << R"("pre_settlement":3500,"pre_close":3500}})";
  }

  // The condition-order records of the server's logs, for failure messages.
  std::string Records() {
    std::string out;
    for (const auto& line : LogLines(dir_.Path())) {
      if (line.find("condition_order") != std::string::npos || line.find("front_session") != std::string::npos ||
          line.find("aid") != std::string::npos) {
        out += line.substr(0, 600) + "\n";
      }
    }
    return out;
  }

  std::unique_ptr<RunningServer> Start() {
    auto server = std::make_unique<RunningServer>(std::vector<std::string>{"--config", config_.string()}, dir_.Path());
    EXPECT_TRUE(server->WaitFor("init success, running\n")) << server->Output();
    return server;
  }

  db::testing::PgInfo pg_;
  std::string pg_db_;
  ScratchDir dir_;
  fs::path socket_;
  fs::path quotes_;
  fs::path co_dir_;
  fs::path config_;
};

TEST_P(ConditionOrders, TouchFillCloseRestartAndTwoUsers) {
  const fs::path book = co_dir_ / kGroup / (std::string("_") + kGroup + "_u1.co");
  {
    auto server = Start();
    WsClient client;
    std::string told;
    ASSERT_TRUE(client.Open(socket_));
    ASSERT_TRUE(client.LogIn(kGroup, "u1", "Front123", &told));
    client.Send(R"({"aid":"req_transfer","currency":"CNY","amount":1000000})");
    ASSERT_TRUE(client.PeekUntil({"\"deposit\":1000000"}, &told)) << told;

    // Parked: accepted, pushed and filed (owner-only) under the broker's directory.
    // Everything the client is told goes into one text: pushes and notices come between peeks.
    std::string& seen = told;
    client.Send(PriceCondition("u1", "c1", "GE", 3600, kBuyOpen));
    ASSERT_TRUE(client.ReadUntil({"\"aid\":\"rtn_condition_orders\"", "\"order_id\":\"c1\"", "\"status\":\"live\""},
                                 &seen))
        << seen << Records() << server->Output();
    EXPECT_NE(seen.find("条件单下单成功"), std::string::npos) << seen;
    ASSERT_TRUE(fs::exists(book));
    EXPECT_EQ(fs::status(book).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(book.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    // One that never fires, to find again after the restart.
    client.Send(PriceCondition("u1", "c3", "GE", 4900, kBuyOpen));
    ASSERT_TRUE(client.ReadUntil({"\"order_id\":\"c3\""}, &seen)) << seen;

    // The price crosses: touched, placed and filled.
    SetLast(3700);
    ASSERT_TRUE(client.ReadUntil({"条件单触发成功"}, &seen)) << seen;
    EXPECT_NE(seen.find("\"status\":\"touched\""), std::string::npos);
    ASSERT_TRUE(client.PeekUntil({"\"exchange_trade_id\"", "\"offset\":\"OPEN\""}, &told)) << told;

    // A close condition on the held position closes it.
    client.Send(PriceCondition("u1", "c2", "LE", 3600, kSellClose));
    ASSERT_TRUE(client.ReadUntil({"\"order_id\":\"c2\""}, &seen)) << seen;
    SetLast(3550);
    ASSERT_TRUE(client.ReadUntil({"条件单触发成功"}, &seen)) << seen;
    ASSERT_TRUE(client.PeekUntil({"~\"close_profit\":-?[1-9]", "~\"margin\":0\\.0,\"frozen_margin\":0\\.0"}, &told))
        << told;

    // A second trader's book is its own, even with the same order id.
    WsClient other;
    std::string other_told;
    ASSERT_TRUE(other.Open(socket_));
    ASSERT_TRUE(other.LogIn(kGroup, "u2", "Front123", &other_told));
    other.Send(PriceCondition("u2", "c1", "GE", 4800, kBuyOpen));
    std::string other_seen;
    ASSERT_TRUE(other.ReadUntil({"\"aid\":\"rtn_condition_orders\""}, &other_seen)) << other_seen;
    EXPECT_TRUE(fs::exists(co_dir_ / kGroup / (std::string("_") + kGroup + "_u2.co")));
    // Another trader's id in the request is refused.
    other.Send(PriceCondition("u1", "c9", "GE", 4800, kBuyOpen));
    ASSERT_TRUE(other.ReadUntil({"下单指令中的用户名错误"}, &other_seen)) << other_seen;

    // A broker id that would leave the data directory is refused before anything is filed.
    WsClient stray;
    std::string stray_told, stray_seen;
    ASSERT_TRUE(stray.Open(socket_));
    ASSERT_TRUE(stray.LogIn("../..", "u2", "Front123", &stray_told)) << stray_told;
    stray.Send(PriceCondition("u2", "c5", "GE", 4800, kBuyOpen));
    ASSERT_TRUE(stray.ReadUntil({"条件单已被服务器拒绝,原因:券商代码非法", "\"error_code\":5001"}, &stray_seen))
        << stray_seen;
    EXPECT_FALSE(fs::exists(dir_.Path() / (std::string("_../.._u2.co"))));

    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0) << server->Output();
  }
  {
    // The book comes back: the first request loads it and pushes every order.
    auto server = Start();
    WsClient client;
    std::string told, seen;
    ASSERT_TRUE(client.Open(socket_));
    ASSERT_TRUE(client.LogIn(kGroup, "u1", "Front123", &told));
    client.Send(R"({"aid":"pause_condition_order","user_id":"u1","order_id":"c3"})");
    ASSERT_TRUE(client.ReadUntil({"条件单暂停成功"}, &seen)) << seen;
    EXPECT_NE(seen.find("\"order_id\":\"c1\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"order_id\":\"c2\""), std::string::npos) << seen;
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0) << server->Output();
  }
}

// Codes that no table names are refused over the client protocol: an order to place with
// direction "2" would be stored and fire as a BUY priced as a sell, a condition of kind "9"
// would be accepted and never fire. Neither is stored; a sound order after them is.
TEST_P(ConditionOrders, CodesOutsideTheTablesAreRefused) {
  auto server = Start();
  WsClient client;
  std::string told, seen;
  ASSERT_TRUE(client.Open(socket_));
  ASSERT_TRUE(client.LogIn(kGroup, "u1", "Front123", &told));
  std::string bad_direction = kBuyOpen;
  bad_direction.replace(bad_direction.find("\"BUY\""), 5, "\"2\"");
  std::string bad_kind = PriceCondition("u1", "k9", "GE", 4800, kBuyOpen);
  bad_kind.replace(bad_kind.find("\"price\""), 7, "\"9\"");
  for (const std::string& request : {PriceCondition("u1", "d2", "GE", 4800, bad_direction), bad_kind}) {
    SCOPED_TRACE(request);
    seen.clear();
    client.Send(request);
    ASSERT_TRUE(client.ReadUntil({"条件单已被服务器拒绝,原因:下单指令中有不合法的字段值", "\"error_code\":5001"}, &seen))
        << seen << Records();
    EXPECT_EQ(seen.find("条件单下单成功"), std::string::npos) << seen;
  }
  seen.clear();
  client.Send(PriceCondition("u1", "ok", "GE", 4800, kBuyOpen));
  ASSERT_TRUE(client.ReadUntil({"\"aid\":\"rtn_condition_orders\"", "\"order_id\":\"ok\""}, &seen)) << seen;
  std::ifstream in(co_dir_ / kGroup / (std::string("_") + kGroup + "_u1.co"));
  const std::string book((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(book.find("\"ok\""), std::string::npos) << book;
  EXPECT_EQ(book.find("\"d2\""), std::string::npos) << book;
  EXPECT_EQ(book.find("\"k9\""), std::string::npos) << book;
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << server->Output();
}

TEST_P(ConditionOrders, RelayModeLoginFilesTheBookUnderSim) {
  config_ = WriteConfig(dir_.Path(), Values("kdp"));
  {
    // Relay mode keeps the stored day as it stands; the books need one.
    jotlog::Logger logger;
    std::string err;
    auto db = OpenDb(logger, &err);
    ASSERT_TRUE(db) << err;
    DbFrontCoreStatus row;
    row.trading_day = 20270317;
    row.status = CoreStatus::TRADING;
    ASSERT_TRUE(db->Insert(row, &err)) << err;
  }
  auto server = Start();
  WsClient client;
  std::string told, seen;
  ASSERT_TRUE(client.Open(socket_));
  ASSERT_TRUE(client.LogIn(kGroup, "k1", "Relay123", &told)) << told;
  client.Send(PriceCondition("k1", "c1", "GE", 4800, kBuyOpen));
  // The push follows the file's replacement.
  ASSERT_TRUE(client.ReadUntil({"\"aid\":\"rtn_condition_orders\""}, &seen)) << seen;
  std::string files;
  for (const auto& e : fs::recursive_directory_iterator(co_dir_)) files += e.path().string() + "\n";
  EXPECT_TRUE(fs::exists(co_dir_ / kGroup / (std::string("sim_") + kGroup + "_k1.co"))) << files;
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << server->Output();
}

INSTANTIATE_TEST_SUITE_P(Drivers, ConditionOrders, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

}  // namespace
}  // namespace lm::server_test

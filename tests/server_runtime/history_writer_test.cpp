// The history writer of the real lm_server on PostgreSQL: it reaches the database as the
// server's own connections do (through the socket directory when one is configured), and a writer
// that cannot connect fails the start instead of a run that writes no history and tells nobody.
#include <libpq-fe.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "db/db_access.h"
#include "db_tables/db_test_database.h"
#include "jotlog/jotlog.h"
#include "server_process.h"
#include "sim_server.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One connection to a database of the test cluster, by host and port.
class PgSession {
 public:
  PgSession(const db::testing::PgInfo& pg, const std::string& db)
      : conn_(PQconnectdb(("host=" + pg.host + " port=" + pg.port + " user=" + pg.user + " dbname=" + db).c_str())) {}
  ~PgSession() { PQfinish(conn_); }
  bool Exec(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return ok;
  }
  // The one value of a one-row query; -1 when it fails.
  long Count(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    long value = -1;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) value = std::atol(PQgetvalue(r, 0, 0));
    PQclear(r);
    return value;
  }

 private:
  PGconn* conn_;
};

// A SIM trader's server on a database of its own, configured to reach PostgreSQL through the
// socket directory with the TCP port closed: a connection that went by host and port fails.
class HistoryWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!db::testing::ReadPgInfo(&pg_)) GTEST_SKIP() << "no PostgreSQL cluster";
    db_ = "lm_history_writer_" + std::to_string(getpid());
    PgSession maintenance(pg_, pg_.dbname);
    maintenance.Exec("DROP DATABASE IF EXISTS " + db_);
    ASSERT_TRUE(maintenance.Exec("CREATE DATABASE " + db_));
    // The socket form names no port: libpq takes the cluster's (the name of its socket file)
    // from PGPORT, which the server inherits.
    setenv("PGPORT", pg_.port.c_str(), 1);
    socket_ = dir_.Path() / "trade.sock";
    const fs::path quotes = dir_.Path() / "quotes.json";
    std::ofstream(quotes) << R"({"SHFE.rb2301":{"last_price":3500,"ask_price":4000,"bid_price":3000,)"
                          << R"("upper_limit":5000,"lower_limit":2000,"pre_settlement":3500,"pre_close":3500}})";
    config_ = WriteConfig(dir_.Path(), {{"trade_unix_socket_path", Quoted(socket_.string())},
                                        {"md_always_open", "true"},
                                        {"md_quote_file", Quoted(quotes.string())},
                                        {"db_driver", Quoted("PostgreSQL")},
                                        {"db_server", Quoted(pg_.host)},
                                        {"db_port", Quoted("1")},
                                        {"db_uid", Quoted(pg_.user)},
                                        {"db_name", Quoted(db_)},
                                        {"db_unix_socket_directories", Quoted(pg_.socket_dir)}});
    const RunResult init = RunServer({"--config", config_.string(), "--init", "-y", "--adminid", "admin"}, dir_.Path(),
                                     {{"LM_ADMIN_PASSWORD", kSimAdminPassword}});
    ASSERT_EQ(init.exit_code, 0) << init.out;
    jotlog::Logger logger;
    std::string err;
    auto db = DBAccess::UsePostgres(pg_.host, pg_.port, pg_.user, "", db_, logger, &err);
    ASSERT_TRUE(db) << err;
    ASSERT_TRUE(AddSimTraders(db, {"u1"}, &err)) << err;
  }
  void TearDown() override {
    if (db_.empty()) return;
    PgSession maintenance(pg_, pg_.dbname);
    maintenance.Exec("DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
    unsetenv("PGPORT");
  }

  // A deposit and a buy that fills, told to the client.
  void Trade() {
    WsClient client;
    std::string told;
    ASSERT_TRUE(client.Open(socket_));
    ASSERT_TRUE(client.LogIn(kSimGroup, "u1", kTraderPassword, &told)) << told;
    client.Send(R"({"aid":"req_transfer","currency":"CNY","amount":1000000})");
    ASSERT_TRUE(client.PeekUntil({"\"deposit\":1000000"}, &told)) << told;
    client.Send(R"({"aid":"insert_order","user_id":"u1","order_id":"o1","exchange_id":"SHFE",)"
                R"("instrument_id":"rb2301","direction":"BUY","offset":"OPEN","volume":1,"price_type":"LIMIT",)"
                R"("limit_price":4000,"volume_condition":"ANY","time_condition":"GFD"})");
    ASSERT_TRUE(client.PeekUntil({"\"order_id\":\"o1\"", "\"exchange_trade_id\""}, &told)) << told;
  }

  db::testing::PgInfo pg_;
  std::string db_;
  ScratchDir dir_;
  fs::path socket_;
  fs::path config_;
};

// The writer goes where the server's own connections go: the run's order and trade rows are in
// the database once the server stopped (a clean stop writes every pending row).
TEST_F(HistoryWriter, ReachesPostgresThroughTheSocketDirectoryWithTcpClosed) {
  {
    RunningServer server({"--config", config_.string()}, dir_.Path());
    ASSERT_TRUE(server.WaitFor("init success, running\n")) << server.Output();
    Trade();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Output();
    EXPECT_EQ(server.Output().find("连接数据库失败"), std::string::npos) << server.Output();
  }
  PgSession rows(pg_, db_);
  EXPECT_GT(rows.Count(R"(SELECT count(*) FROM "OrderLog" WHERE order_id = 'o1')"), 0);
  EXPECT_GT(rows.Count(R"(SELECT count(*) FROM "TradeLog" WHERE order_id = 'o1')"), 0);
}

// A database that takes the server's connections but no more by the time the writer connects:
// the start is held at its read of the kept position details (the step before the writer) by a
// lock, the database stops taking connections, the lock goes. The start ends with the writer's
// reason and exit code 1, before it serves; once the database takes connections again the next
// start serves.
TEST_F(HistoryWriter, AWriterThatCannotConnectFailsTheStart) {
  PgSession locker(pg_, db_);
  ASSERT_TRUE(locker.Exec("BEGIN"));
  ASSERT_TRUE(locker.Exec(R"(LOCK TABLE "PositionDetailInfo" IN ACCESS EXCLUSIVE MODE)"));
  PgSession maintenance(pg_, pg_.dbname);
  {
    RunningServer server({"--config", config_.string()}, dir_.Path());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool held = false;
    while (!held && std::chrono::steady_clock::now() < deadline) {
      held = maintenance.Count("SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db_ +
                               "' AND wait_event_type = 'Lock' AND query LIKE '%PositionDetailInfo%'") > 0;
      if (!held) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(held) << server.Output();
    EXPECT_TRUE(maintenance.Exec("ALTER DATABASE " + db_ + " ALLOW_CONNECTIONS false"));
    EXPECT_TRUE(locker.Exec("ROLLBACK"));
    const bool served = server.WaitFor("init success, running\n");
    if (served) server.Signal(SIGKILL);
    EXPECT_FALSE(served) << server.Output();
    EXPECT_EQ(server.Wait(), served ? -1 : 1) << server.Output();
    EXPECT_NE(server.Output().find("启动失败: 数据服务连接数据库失败: "), std::string::npos) << server.Output();
  }
  ASSERT_TRUE(maintenance.Exec("ALTER DATABASE " + db_ + " ALLOW_CONNECTIONS true"));
  RunningServer server({"--config", config_.string()}, dir_.Path());
  ASSERT_TRUE(server.WaitFor("init success, running\n")) << server.Output();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Output();
}

}  // namespace
}  // namespace lm::server_test

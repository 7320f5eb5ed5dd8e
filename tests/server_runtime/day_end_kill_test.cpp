// kill -9 of the real lm_server around the day end of a SIM group, on the test clock: between
// the settlement and the switch to the next trading day, and just after the switch. A restart
// while settled shows the settled day as it stands (funds, transfers, the orders refused after
// the settlement), and the day's history rows end in every order's final state. A stop signal
// inside the switch's restart (between the two runs of the process) ends the process cleanly.
// On PostgreSQL, a day end whose COMMIT's answer is lost with the link settles the day.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "base/base_test_wait.h"
#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/db_test_database.h"
#include "db_tables/order_tables.h"
#include "db_tables/trade_route_tables.h"
#include "jotlog/jotlog.h"
#include "pg_cluster.h"
#include "pg_relay.h"
#include "server_process.h"
#include "sim_server.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;

constexpr int kWednesday = 20270317;
constexpr char kNotTradingReason[] = "未初始化交易日不可交易";
constexpr char kGfdReason[] = "交易日结束, 自动撤销当日有效的委托单(GFD)";

// Waits (up to 60 s) until the logs hold msg times times.
bool WaitForLog(const fs::path& dir, const std::string& msg, size_t times = 1) {
  for (int i = 0; i < 600; ++i) {
    if (CountLogs(dir, msg) >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string RestingOrder(const std::string& id) {
  return R"({"aid":"insert_order","user_id":")" + TraderName(0) + R"(","order_id":")" + id +
         R"(","exchange_id":"SHFE","instrument_id":"rb2301","direction":"BUY","offset":"OPEN","volume":1,)"
         R"("price_type":"LIMIT","limit_price":3100,"volume_condition":"ANY","time_condition":"GFD"})";
}

class DayEndKill : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = dir_.Path() / "clock";
    SetClock(ClockOffsetTo(kWednesday, 10, 0));
    std::string err;
    ASSERT_TRUE(PrepareSimServer(dir_.Path(), 1, {}, &config_, &port_, &err)) << err;
  }

  // The test clock (the server reads the file every 200 ms), the routine pass and settle_time;
  // the quote gives rb2301 a settlement price.
  void Configure(int settle_time, int pass_ms) {
    ConfigValues values = {{"test_mode", "true"},
                           {"test_clock_file", Quoted(clock_.string())},
                           {"test_routine_pass_ms", std::to_string(pass_ms)},
                           {"settle_time", std::to_string(settle_time)},
                           {"trade_ip", Quoted("127.0.0.1")},
                           {"trade_port", std::to_string(port_)},
                           {"md_always_open", "true"},
                           {"md_quote_file", Quoted((dir_.Path() / "quotes.json").string())}};
    values.insert(db_values_.begin(), db_values_.end());
    config_ = WriteConfig(dir_.Path(), values);
    std::ofstream(dir_.Path() / "quotes.json")
        << R"({"SHFE.rb2301":{"last_price":3500,"ask_price":4000,"bid_price":3000,"upper_limit":5000,)"
        << R"("lower_limit":2000,"pre_settlement":3500,"pre_close":3500,"settlement":3500}})";
  }
  void SetClock(long offset) const {
    const fs::path next = clock_.string() + ".next";
    std::ofstream(next) << offset << "\n";
    fs::rename(next, clock_);
  }

  std::unique_ptr<RunningServer> Start() {
    auto server = std::make_unique<RunningServer>(std::vector<std::string>{"--config", config_.string()}, dir_.Path());
    EXPECT_TRUE(server->WaitFor("init success, running\n")) << server->Output();
    return server;
  }

  // Logs in as t0 (the first tree goes to *seen) and peeks until every needle was seen.
  bool LogInAndSee(TcpClient& client, const std::vector<std::string>& needles, std::string* seen) {
    if (!client.Open(port_) || !client.ReadUntil("rtn_brokers")) return false;
    client.Send(std::string(R"({"aid":"req_login","bid":")") + kSimGroup + R"(","user_name":")" + TraderName(0) +
                R"(","password":")" + kTraderPassword + R"("})");
    return client.ReadUntil("\"trade_more_data\"", seen) && client.PeekUntil(needles, seen);
  }

  bool LogInAndDeposit(TcpClient& client, const std::string& amount) {
    return client.Open(port_) && client.LogIn(TraderName(0)) && client.Deposit(amount);
  }
  // Sends an order the settled day refuses, then kills the server before the switch.
  ::testing::AssertionResult RefusedThenKilled(RunningServer& server, TcpClient& client, const std::string& id,
                                               std::string* seen) {
    client.Send(FillingOrder(TraderName(0), id, true));
    const bool refused = client.PeekUntil({"\"order_id\":\"" + id + "\"", kNotTradingReason}, seen);
    server.Signal(SIGKILL);
    server.Wait();
    if (!refused) return ::testing::AssertionFailure() << id << " not refused: " << *seen;
    if (CountLogs(dir_.Path(), "auto init trading day success") > 0) {
      return ::testing::AssertionFailure() << "the switch came before the kill";
    }
    return ::testing::AssertionSuccess();
  }

  // The day's rows of a table, by order id, in the order they were stored.
  template <typename Row>
  std::map<std::string, std::vector<Row>> RowsOf(int day) {
    std::map<std::string, std::vector<Row>> out;
    std::string err;
    jotlog::Logger logger;
    auto db = DBAccess::UseSqlite((dir_.Path() / "lm.db").string(), logger, &err);
    EXPECT_TRUE(db) << err;
    if (!db) return out;
    auto rows = db->Select<Row>(Where::Eq("trading_day", day), &err);
    EXPECT_TRUE(err.empty()) << err;
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
    for (auto& row : rows) out[row.order_id].push_back(std::move(row));
    return out;
  }

  ScratchDir dir_;
  fs::path clock_;
  fs::path config_;
  uint16_t port_ = 0;
  ConfigValues db_values_;  // the database's settings; none: the SQLite file in dir_
};

// A deposit, a withdrawal, a fill and a resting order on Wednesday; the settlement; an order
// refused while settled, a kill -9 and a restart while settled (another refusal, another
// kill), then the switch to Thursday and a kill -9 just after it.
TEST_F(DayEndKill, ARestartWhileSettledShowsTheSettledDayAndKeepsItsRefusals) {
  // The switch comes one routine pass (4 s) after the settlement: the window in which the
  // settled day is served.
  constexpr int kPassMs = 4000;
  const std::vector<std::string> settled_funds = {"\"deposit\":1005000", "\"withdraw\":4100",
                                                  "\"trading_day\":\"20270317\""};
  Configure(235959, 200);
  {
    auto server = Start();
    TcpClient client;
    ASSERT_TRUE(LogInAndDeposit(client, "1000000"));
    client.Send(R"({"aid":"req_transfer","currency":"CNY","amount":-4100})");
    client.Send(FillingOrder(TraderName(0), "wed_fill", true));
    client.Send(RestingOrder("wed_rest"));
    std::string seen;
    ASSERT_TRUE(client.PeekUntil({"\"withdraw\":4100", "\"exchange_trade_id\"", "\"order_id\":\"wed_rest\""}, &seen))
        << seen;
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0) << server->Output();
  }

  // An administrator's deposit for t0, stored as the admin API stores it while the server was
  // down: the next run applies it.
  {
    std::string err;
    jotlog::Logger logger;
    auto db = DBAccess::UseSqlite((dir_.Path() / "lm.db").string(), logger, &err);
    ASSERT_TRUE(db) << err;
    TransferRecord record;
    record.date_time = 1;
    record.trading_day = kWednesday;
    record.trader_id = 1;
    record.operator_id = 1000;
    record.transaction_type = TransferTransactionType::DEPOSIT;
    record.amount = 5000;
    ASSERT_TRUE(db->Insert(record, &err)) << err;
  }
  // Settle time passed: the first pass settles; an order is refused before the switch.
  Configure(100000, kPassMs);
  {
    auto server = Start();
    ASSERT_TRUE(WaitForLog(dir_.Path(), "auto settlement success")) << server->Output();
    TcpClient client;
    std::string seen;
    ASSERT_TRUE(LogInAndSee(client, settled_funds, &seen)) << seen;
    ASSERT_TRUE(RefusedThenKilled(*server, client, "settled1", &seen));
  }

  // A restart while settled: the settled day's funds, its transfers and the refused order.
  {
    auto server = Start();
    TcpClient client;
    std::string seen;
    EXPECT_TRUE(LogInAndSee(client, settled_funds, &seen)) << seen;
    client.Send(R"({"aid":"qry_transfer_serial"})");
    EXPECT_TRUE(client.PeekUntil({"\"transfers\":{\"t0|", "\"amount\":4100.0"}, &seen)) << seen;
    EXPECT_TRUE(client.PeekUntil({"\"order_id\":\"settled1\""}, &seen)) << seen;
    ASSERT_TRUE(RefusedThenKilled(*server, client, "settled2", &seen));
  }

  // Restarted while settled once more: both refusals are there; the switch to Thursday, and a
  // kill -9 just after it.
  {
    auto server = Start();
    TcpClient client;
    std::string seen;
    EXPECT_TRUE(LogInAndSee(client, {"\"order_id\":\"settled1\"", "\"order_id\":\"settled2\""}, &seen)) << seen;
    ASSERT_TRUE(server->WaitForTimes("init success, running\n", 2)) << server->Output();
    server->Signal(SIGKILL);
    server->Wait();
  }
  ASSERT_EQ(CountLogs(dir_.Path(), "auto init trading day success"), 1u);

  // Thursday is back; Wednesday's rows hold every order in its final state, the refusals too,
  // and each order's last history row is that state.
  auto server = Start();
  TcpClient client;
  std::string seen;
  // Wednesday's settled balance is Thursday's start.
  ASSERT_TRUE(LogInAndSee(client, {"\"trading_day\":\"20270318\"", "\"pre_balance\":995900.0", "\"deposit\":0.0"},
                          &seen))
      << seen;
  const auto orders = RowsOf<DbOrder>(kWednesday);
  const auto logs = RowsOf<DbOrderLog>(kWednesday);
  const std::map<std::string, std::pair<hwlib::future::OrderStatus, std::string>> expected = {
      {"wed_fill", {hwlib::future::OrderStatus::DEAD, ""}},
      {"wed_rest", {hwlib::future::OrderStatus::DEAD, kGfdReason}},
      {"settled1", {hwlib::future::OrderStatus::DEAD, kNotTradingReason}},
      {"settled2", {hwlib::future::OrderStatus::DEAD, kNotTradingReason}},
  };
  for (const auto& [id, state] : expected) {
    SCOPED_TRACE(id);
    ASSERT_EQ(orders.count(id), 1u);
    ASSERT_EQ(orders.at(id).size(), 1u);
    const DbOrder& order = orders.at(id).front();
    EXPECT_EQ(order.status, state.first);
    if (!state.second.empty()) {
      EXPECT_EQ(order.status_msg, state.second);
    }
    ASSERT_EQ(logs.count(id), 1u);
    const DbOrder& last = logs.at(id).back();
    EXPECT_EQ(last.status, order.status);
    EXPECT_EQ(last.status_msg, order.status_msg);
    EXPECT_EQ(last.volume_left, order.volume_left);
  }
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << server->Output();
}

// Resting orders stream in while the clock passes settle_time: the last ones before the
// settlement are still on their way to the history rows when it runs, the first ones after it
// are refused. Every order of the day ends, in the history rows, in the state its settled row
// holds; the refusals have their rows too. A kill -9 just after the switch loses none.
TEST_F(DayEndKill, HistoryRowsEndInEveryOrdersFinalStateThroughTheSettlement) {
  SetClock(ClockOffsetTo(kWednesday, 9, 59));
  Configure(100000, 200);
  auto server = Start();
  TcpClient client;
  ASSERT_TRUE(LogInAndDeposit(client, "100000000"));
  // Three thousand orders make the settlement's rows take a while to write; then the clock passes
  // settle_time and the orders go on until the first refusal. They go in batches, a batch waited
  // for until a message names its last order (its notice or its record): any "rtn_data" is no
  // sign of progress, every order's notice is one. At most two batches wait for the trading
  // thread, far fewer than trade_max_queued_orders, past which an order is refused as busy and
  // has no row; and the next batch is on its way before the last is seen, so that orders are there
  // when the settlement ends although what the server said before it is let out only after it
  // (the switch comes one routine pass later). The deadline only ends a hang: a loaded machine
  // under a sanitizer takes a while for the orders.
  constexpr int kBeforeSettleTime = 3000;
  constexpr int kBatch = 50;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  int sent = 0;
  // Sends a batch; returns what names its last order.
  auto send_batch = [&] {
    for (int i = 0; i < kBatch; ++i, ++sent) {
      if (sent == kBeforeSettleTime) SetClock(ClockOffsetTo(kWednesday, 10, 0, 1));
      client.Send(RestingOrder("r" + std::to_string(sent)));
    }
    client.Send(R"({"aid":"peek_message"})");
    return "\"order_id\":\"r" + std::to_string(sent - 1) + "\"";
  };
  bool refusal_seen = false;
  std::string awaited = send_batch();
  while (!refusal_seen && std::chrono::steady_clock::now() < deadline) {
    const std::string next = send_batch();
    // The switch may close the connection before the batch is seen.
    bool seen = false;
    while (!seen) {
      auto message = client.Read();
      if (!message) break;
      refusal_seen = refusal_seen || message->find(kNotTradingReason) != std::string::npos;
      seen = message->find(awaited) != std::string::npos;
    }
    if (!seen) break;
    awaited = next;
  }
  ASSERT_GE(sent, kBeforeSettleTime);
  ASSERT_TRUE(server->WaitForTimes("init success, running\n", 2)) << server->Output();
  server->Signal(SIGKILL);
  server->Wait();

  const auto orders = RowsOf<DbOrder>(kWednesday);
  const auto logs = RowsOf<DbOrderLog>(kWednesday);
  // Orders sent after the switch belong to Thursday, or were cut off with the run.
  int gfd = 0;
  int refused = 0;
  for (int n = 0; n < sent; ++n) {
    const std::string id = "r" + std::to_string(n);
    SCOPED_TRACE(id);
    if (!orders.count(id)) {
      EXPECT_GT(refused, 0) << "an order of the trading day has no row";
      EXPECT_EQ(logs.count(id), 0u);
      continue;
    }
    ASSERT_EQ(orders.at(id).size(), 1u);
    const DbOrder& order = orders.at(id).front();
    EXPECT_EQ(order.status, hwlib::future::OrderStatus::DEAD);
    gfd += order.status_msg == kGfdReason;
    refused += order.status_msg == kNotTradingReason;
    ASSERT_EQ(logs.count(id), 1u);
    const DbOrder& last = logs.at(id).back();
    EXPECT_EQ(last.status, order.status);
    EXPECT_EQ(last.status_msg, order.status_msg);
  }
  EXPECT_GT(gfd, 0);
  EXPECT_GT(refused, 0);
}

// Runs a statement on the cluster's maintenance database; whether it succeeded.
bool Maintain(const db::testing::PgInfo& pg, const std::string& sql) {
  const std::string conninfo = "host=" + pg.host + " port=" + pg.port + " user=" + pg.user + " dbname=" + pg.dbname;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  PGresult* r = PQexec(conn, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  PQfinish(conn);
  return ok;
}

// The SIM server of DayEndKill on a PostgreSQL database of its own, reached through a relay.
class DayEndOnPostgres : public DayEndKill {
 protected:
  void SetUp() override {
    if (!db::testing::ReadPgInfo(&pg_)) GTEST_SKIP() << "no PostgreSQL cluster";
    db_ = "lm_day_end_" + std::to_string(getpid());
    Maintain(pg_, "DROP DATABASE IF EXISTS " + db_);
    ASSERT_TRUE(Maintain(pg_, "CREATE DATABASE " + db_));
    relay_ = std::make_unique<PgRelay>(std::atoi(pg_.port.c_str()));
    ASSERT_GT(relay_->Port(), 0);
    db_values_ = {{"db_driver", Quoted("PostgreSQL")},
                  {"db_server", Quoted("127.0.0.1")},
                  {"db_port", Quoted(std::to_string(relay_->Port()))},
                  {"db_uid", Quoted(pg_.user)},
                  {"db_name", Quoted(db_)}};
    clock_ = dir_.Path() / "clock";
    SetClock(ClockOffsetTo(kWednesday, 9, 59));
    port_ = FreeLoopbackPort();
    Configure(100000, kPassMs);
    const RunResult init = RunServer({"--config", config_.string(), "--init", "-y", "--adminid", "admin"},
                                     dir_.Path(), {{"LM_ADMIN_PASSWORD", kSimAdminPassword}});
    ASSERT_EQ(init.exit_code, 0) << init.out;
    jotlog::Logger logger;
    std::string err;
    auto db = DBAccess::UsePostgres(pg_.host, pg_.port, pg_.user, "", db_, logger, &err);
    ASSERT_TRUE(db) << err;
    ASSERT_TRUE(AddSimTraders(db, {TraderName(0)}, &err)) << err;
  }
  void TearDown() override {
    relay_.reset();
    if (!db_.empty()) Maintain(pg_, "DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
  }

  // The settlement comes within a pass of settle_time, the switch one pass after it: the
  // window in which the settled day is served.
  static constexpr int kPassMs = 6000;
  db::testing::PgInfo pg_;
  std::string db_;
  std::unique_ptr<PgRelay> relay_;
};

// The day end's COMMIT (the one after its status row) reaches PostgreSQL and the server's side
// of that connection is cut before the answer: the server asks what became of it and takes the
// day as settled. An order sent at once is refused as on a settled day, and a kill -9 and a
// restart show the settled day with that refusal.
TEST_F(DayEndOnPostgres, ADayEndWhoseCommitAnswerIsLostIsSettled) {
  std::string seen;
  {
    auto server = Start();
    TcpClient client;
    ASSERT_TRUE(LogInAndDeposit(client, "1000000"));
    relay_->CutAfterCommit("INSERT INTO \"FrontCoreStatus\"");
    SetClock(ClockOffsetTo(kWednesday, 10, 0, 1));
    // Success or failure, whichever the first attempt reports.
    ASSERT_TRUE(hwlib::test::WaitUntil(
        [&] {
          return CountLogs(dir_.Path(), "auto settlement success") + CountLogs(dir_.Path(), "auto settlement failed") >
                 0;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(20)))
        << server->Output();
    EXPECT_TRUE(relay_->CommitCut());
    EXPECT_EQ(CountLogs(dir_.Path(), "auto settlement success"), 1u);
    ASSERT_TRUE(RefusedThenKilled(*server, client, "cut1", &seen)) << seen;
  }
  auto server = Start();
  TcpClient client;
  EXPECT_TRUE(LogInAndSee(client, {"\"trading_day\":\"20270317\"", "\"order_id\":\"cut1\"", kNotTradingReason}, &seen))
      << seen;
  server->Signal(SIGKILL);
  server->Wait();
}

// The SIM server of DayEndKill on a PostgreSQL cluster of the test's own (stopped and started by
// the test), reached through a relay.
class HistoryOnARestartedPostgres : public DayEndKill {
 protected:
  void SetUp() override {
    DayEndKill::SetUp();
    db::testing::PgInfo info;
    if (!db::testing::ReadPgInfo(&info)) GTEST_SKIP() << "no PostgreSQL cluster";
    // A short path: the cluster's socket's name must fit in 107 bytes.
    cluster_ = std::make_unique<PgCluster>("/tmp/lm_pgh_" + std::to_string(getpid()));
    ASSERT_NE(cluster_->Port(), 0) << cluster_->Log();
    ASSERT_EQ(cluster_->Value("postgres", "CREATE DATABASE history"), "ok");
    relay_ = std::make_unique<PgRelay>(cluster_->Port());
    ASSERT_GT(relay_->Port(), 0);
    db_values_ = {{"db_driver", Quoted("PostgreSQL")},
                  {"db_server", Quoted("127.0.0.1")},
                  {"db_port", Quoted(std::to_string(relay_->Port()))},
                  {"db_uid", Quoted("postgres")},
                  {"db_name", Quoted("history")}};
    // No day end while the test runs.
    Configure(235900, 200);
    const RunResult init = RunServer({"--config", config_.string(), "--init", "-y", "--adminid", "admin"},
                                     dir_.Path(), {{"LM_ADMIN_PASSWORD", kSimAdminPassword}});
    ASSERT_EQ(init.exit_code, 0) << init.out;
    jotlog::Logger logger;
    std::string err;
    auto db = DBAccess::UsePostgres("127.0.0.1", std::to_string(cluster_->Port()), "postgres", "", "history", logger,
                                    &err);
    ASSERT_TRUE(db) << err;
    ASSERT_TRUE(AddSimTraders(db, {TraderName(0)}, &err)) << err;
  }
  void TearDown() override {
    relay_.reset();
    cluster_.reset();
  }
  // "<rows> <distinct trades>" of the trade history.
  std::string TradeRows() const {
    return cluster_->Value("history", "SELECT count(*) || ' ' || count(DISTINCT exchange_trade_id) FROM \"TradeLog\"");
  }

  std::unique_ptr<PgCluster> cluster_;
  std::unique_ptr<PgRelay> relay_;
};

// The history writer's COMMIT reaches PostgreSQL and its answer is held while PostgreSQL stops
// and starts again: the writer asks what became of it once PostgreSQL is back, and every trade the
// trader was told of is in the history rows exactly once, while the server runs and after its stop.
TEST_F(HistoryOnARestartedPostgres, TradesWhoseHistoryCommitAnswerIsHeldWhilePostgresRestartsAreStoredOnce) {
  auto server = Start();
  TcpClient client;
  ASSERT_TRUE(LogInAndDeposit(client, "1000000"));
  relay_->HoldCommitAnswer("TradeLog");
  constexpr int kTrades = 4;
  std::string seen;
  for (int n = 0; n < kTrades; ++n) {
    const std::string id = "held" + std::to_string(n);
    client.Send(FillingOrder(TraderName(0), id, true));
    ASSERT_TRUE(client.PeekUntil({"\"order_id\":\"" + id + "\"", "\"exchange_trade_id\""}, &seen)) << seen;
    if (n == 0) {
      ASSERT_TRUE(hwlib::test::WaitUntil([&] { return relay_->CommitCut(); })) << "no history COMMIT went out";
    }
  }
  ASSERT_TRUE(cluster_->Stop());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(cluster_->Start());
  const std::string once = std::to_string(kTrades) + " " + std::to_string(kTrades);
  EXPECT_TRUE(hwlib::test::WaitUntil([&] { return TradeRows() == once; }, std::chrono::seconds(90)))
      << TradeRows() << "\n" << server->Output();
  // Later ticks send nothing of it again.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << server->Output();
  EXPECT_EQ(TradeRows(), once);
}

// The log records a server writes from now on, read as they come (only the new bytes of each
// log file), so that a test can act within milliseconds of a record.
class LogTail {
 public:
  explicit LogTail(fs::path dir) : dir_(std::move(dir)) { Read(false); }

  // Waits (up to 60 s) until a record with message msg was written since the tail began.
  bool WaitFor(const std::string& msg) {
    const std::string needle = "\"msg\":\"" + msg + "\"";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      Read(true);
      if (text_.find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  // Takes in what the log files gained (keeps it when keep, else only skips it).
  void Read(bool keep) {
    for (const auto& path : FilesBelow(dir_ / "logs")) {
      if (path.extension() != ".log") continue;
      std::ifstream in(path, std::ios::binary);
      auto& offset = offsets_[path];
      in.seekg(static_cast<std::streamoff>(offset));
      std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Whole lines only: the rest comes with the next read.
      const size_t end = more.rfind('\n');
      if (end == std::string::npos) continue;
      offset += end + 1;
      if (keep) text_.append(more, 0, end + 1);
    }
  }

  fs::path dir_;
  std::map<fs::path, size_t> offsets_;
  std::string text_;
};

// At the switch the run ends and the next one starts inside the process. A SIGTERM at each
// moment of that restart (the switching run's clean-up, the gap after it, the next run's files
// and its start-up) ends the process cleanly: exit status 0, the clean-up finished, and the next
// start serves Thursday with Wednesday's lot and history rows.
class StopDuringSwitch : public DayEndKill {
 protected:
  // Trades on Wednesday, lets the clock pass settle_time and sends SIGTERM as soon as the log
  // holds msg, the first record of the moment.
  void StopAt(const std::string& msg) {
    SetClock(ClockOffsetTo(kWednesday, 9, 59));
    Configure(100000, 200);
    {
      auto server = Start();
      TcpClient client;
      ASSERT_TRUE(LogInAndDeposit(client, "1000000"));
      client.Send(FillingOrder(TraderName(0), "wed1", true));
      std::string seen;
      ASSERT_TRUE(client.PeekUntil({"\"order_id\":\"wed1\"", "\"exchange_trade_id\""}, &seen)) << seen;
      LogTail tail(dir_.Path());
      SetClock(ClockOffsetTo(kWednesday, 10, 0, 1));
      ASSERT_TRUE(tail.WaitFor("trading day switched, restart run")) << server->Output();
      ASSERT_TRUE(tail.WaitFor(msg)) << server->Output();
      server->Signal(SIGTERM);
      EXPECT_EQ(server->Wait(), 0) << server->Output();
    }
    EXPECT_EQ(CountLogs(dir_.Path(), "auto init trading day success"), 1u);
    EXPECT_EQ(CountLogs(dir_.Path(), "cleanup finished"), CountLogs(dir_.Path(), "cleanup start"));
    EXPECT_GE(CountLogs(dir_.Path(), "cleanup finished"), 1u);

    auto server = Start();
    TcpClient client;
    std::string seen;
    EXPECT_TRUE(LogInAndSee(client, {"\"trading_day\":\"20270318\"", "\"volume_long\":1"}, &seen)) << seen;
    EXPECT_EQ(CountLogs(dir_.Path(), "front core stays NOT_INITED"), 0u);
    const auto logs = RowsOf<DbOrderLog>(kWednesday);
    ASSERT_EQ(logs.count("wed1"), 1u);
    EXPECT_EQ(logs.at("wed1").back().status, hwlib::future::OrderStatus::DEAD);
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0) << server->Output();
  }
};

TEST_F(StopDuringSwitch, InTheSwitchingRunsCleanUp) { StopAt("cleanup start"); }
TEST_F(StopDuringSwitch, BetweenTheRuns) { StopAt("cleanup finished"); }
TEST_F(StopDuringSwitch, AsTheNextRunOpensItsFiles) { StopAt("run files opened"); }
TEST_F(StopDuringSwitch, InTheNextRunsStartUp) { StopAt("day restored from journal"); }

}  // namespace
}  // namespace lm::server_test

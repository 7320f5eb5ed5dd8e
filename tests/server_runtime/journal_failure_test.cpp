// The real lm_server on a disk that stops taking its journal (the file-size limit of the
// process is lowered under it): the turn's output is held, intake stops, the watchdog is told;
// when the disk takes writes again the held unit is written and only then released; a kill -9
// after that brings back exactly what the client was told. Killed while the journal still
// fails, the server has stored no history row or snapshot of the turn that never reached it.
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/base_test_wait.h"
#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/order_tables.h"
#include "db_tables/snapshot_tables.h"
#include "jotlog/jotlog.h"
#include "server_process.h"
#include "sim_server.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls condition (which reads files or the database) every 100 ms for a loaded machine's
// patience; whether it held.
bool WaitUntil(const std::function<bool()>& condition) {
  return hwlib::test::WaitUntil(condition, hwlib::test::kPatience, 100ms);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Peeks (one message each) until what was read holds needle; false when the messages stop.
bool PeekFor(TcpClient& client, const std::string& needle, std::string* seen) {
  for (int i = 0; i < 10000 && seen->find(needle) == std::string::npos; ++i) {
    client.Send(R"({"aid":"peek_message"})");
    if (!client.ReadUntil("rtn_data", seen)) return false;
  }
  return seen->find(needle) != std::string::npos;
}

// The server on the disk of the tests below: a write past its file-size limit fails with EFBIG
// instead of ending it (it inherits the ignored signal); its watchdog records go to a file.
class JournalFailure : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("LM_WATCHDOG_FILE"); }

  // Starts the server (values added to its configuration); trader 0 logs in and deposits amount.
  void Start(ConfigValues values, const std::string& amount) {
    setenv("LM_WATCHDOG_FILE", watchdog_.c_str(), 1);
    values["sentry_dsn_url"] = Quoted("https://errors.example.test/1");
    std::string err;
    ASSERT_TRUE(PrepareSimServer(dir_.Path(), 1, values, &config_, &port_, &err)) << err;
    signal(SIGXFSZ, SIG_IGN);
    server_ = std::make_unique<RunningServer>(std::vector<std::string>{"--config", config_.string()}, dir_.Path());
    signal(SIGXFSZ, SIG_DFL);
    ASSERT_TRUE(server_->WaitFor("init success, running\n")) << server_->Output();
    ASSERT_TRUE(client_.Open(port_));
    ASSERT_TRUE(client_.LogIn(TraderName(0)));
    ASSERT_TRUE(client_.Deposit(amount));
  }

  // The server started again (after a kill): trader 0 logs in with client and sends an order;
  // once it shows, all that came before it has been told (all of it in *told).
  bool RestartAndProbe(TcpClient& client, std::string* told) {
    server_ = std::make_unique<RunningServer>(std::vector<std::string>{"--config", config_.string()}, dir_.Path());
    return server_->WaitFor("init success, running\n") && Probe(client, told);
  }
  // Trader 0 logs in with client and sends the order "probe", which shows once all that came
  // before it has been told.
  bool Probe(TcpClient& client, std::string* told) {
    if (!client.Open(port_) || !client.ReadUntil("rtn_brokers")) return false;
    client.Send(std::string(R"({"aid":"req_login","bid":")") + kSimGroup + R"(","user_name":")" + TraderName(0) +
                R"(","password":")" + kTraderPassword + R"("})");
    if (!client.ReadUntil("\"trade_more_data\"", told)) return false;
    client.Send(FillingOrder(TraderName(0), "probe", true));
    return PeekFor(client, "\"order_id\":\"probe\"", told);
  }

  ScratchDir dir_;
  const fs::path watchdog_ = dir_.Path() / "watchdog.log";
  fs::path config_;
  uint16_t port_ = 0;
  std::unique_ptr<RunningServer> server_;
  TcpClient client_;
};

TEST_F(JournalFailure, OutputIsHeldUntilTheJournalIsOnFileAndIntakeStopsMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(Start({}, "1000000"));
  while (client_.Readable(200ms)) client_.Read();

  const fs::path journal = NewestJournal(dir_.Path());
  ASSERT_FALSE(journal.empty());
  const auto on_file = fs::file_size(journal);
  ASSERT_TRUE(SetFileSizeLimit(server_->Pid(), on_file));
  client_.Send(FillingOrder(TraderName(0), "held", true));
  client_.Send(R"({"aid":"peek_message"})");
  // The watchdog hears of it; the client hears nothing.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(watchdog_).find("日志写入失败, 暂停交易") != std::string::npos; }))
      << ReadFile(watchdog_);
  // Intake is stopped: this order is refused (and the refusal held like the rest).
  client_.Send(FillingOrder(TraderName(0), "refused", true));
  EXPECT_FALSE(client_.Readable(1500ms)) << "told before its journal is on file";
  EXPECT_EQ(fs::file_size(journal), on_file);

  // The disk takes writes again: the held unit goes out, then what it told.
  ASSERT_TRUE(SetFileSizeLimit(server_->Pid(), UINT64_MAX));
  std::string told;
  ASSERT_TRUE(client_.ReadUntil("下单失败, 原因:日志写入失败, 暂停交易", &told)) << told;
  if (told.find("exchange_trade_id") == std::string::npos) {
    for (int i = 0; i < 20 && told.find("exchange_trade_id") == std::string::npos; ++i) {
      client_.Send(R"({"aid":"peek_message"})");
      auto m = client_.Read();
      ASSERT_TRUE(m);
      told += *m;
    }
  }
  EXPECT_NE(told.find("\"order_id\":\"held\""), std::string::npos) << told;
  EXPECT_NE(told.find("exchange_trade_id"), std::string::npos) << told;
  EXPECT_GT(fs::file_size(journal), on_file);
  // Intake is back.
  client_.Send(FillingOrder(TraderName(0), "after", true));
  std::string after;
  ASSERT_TRUE(client_.ReadUntil("\"order_id\":\"after\"", &after)) << after;

  server_->Signal(SIGKILL);
  server_->Wait();
  TcpClient again;
  std::string restored;
  ASSERT_TRUE(RestartAndProbe(again, &restored)) << server_->Output() << restored;
  EXPECT_NE(restored.find("\"order_id\":\"held\""), std::string::npos) << restored;
  EXPECT_NE(restored.find("\"order_id\":\"after\""), std::string::npos) << restored;
  server_->Signal(SIGTERM);
  EXPECT_EQ(server_->Wait(), 0) << server_->Output();
}

// The day's history rows and in-day position snapshots of trader 0, read from the database
// file the server writes.
struct StoredDay {
  std::vector<DbOrderLog> orders;
  std::vector<DbTradeLog> trades;
  std::vector<DbPositionSnap> in_day;

  static StoredDay Read(const fs::path& db_file) {
    StoredDay day;
    std::string err;
    jotlog::Logger logger;
    auto db = DBAccess::UseSqlite(db_file.string(), logger, &err);
    EXPECT_TRUE(db) << err;
    if (!db) return day;
    const Where user = Where::Eq("user_key", TraderName(0));
    day.orders = db->Select<DbOrderLog>(user, &err);
    day.trades = db->Select<DbTradeLog>(user, &err);
    for (auto& row : db->Select<DbPositionSnap>(user, &err)) {
      if (row.snap_type == SnapClass::INDAY) day.in_day.push_back(std::move(row));
    }
    EXPECT_TRUE(err.empty()) << err;
    return day;
  }
  size_t OrderRows(const std::string& id) const {
    return std::count_if(orders.begin(), orders.end(), [&](const auto& r) { return r.order_id == id; });
  }
  size_t TradeRows(const std::string& id) const {
    return std::count_if(trades.begin(), trades.end(), [&](const auto& r) { return r.order_id == id; });
  }
  // An order's rows each hold a state of their own.
  bool OrderStatesOnce(const std::string& id) const {
    std::set<std::tuple<int, int, int>> states;
    for (const auto& r : orders) {
      if (r.order_id == id && !states.emplace(static_cast<int>(r.status), r.volume_left, r.volume_trade).second) {
        return false;
      }
    }
    return true;
  }
  std::set<long> SnapTimes() const {
    std::set<long> times;
    for (const auto& r : in_day) times.insert(r.timestamp);
    return times;
  }
  // The most lots any in-day snapshot row shows.
  int MostLots() const {
    int most = 0;
    for (const auto& r : in_day) most = std::max(most, r.volume_today + r.volume_yesterday);
    return most;
  }
};

// Runs sql on the database file (the server stopped); false with the reason in *err.
bool ExecSql(const fs::path& db_file, const std::string& sql, std::string* err) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(db_file.c_str(), &db) == SQLITE_OK;
  char* message = nullptr;
  ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
  if (!ok) *err = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  sqlite3_close(db);
  return ok;
}

// Checkpoints the database file's WAL from this process and truncates it, so that the server's
// next writes start the WAL afresh: below a file-size limit at the journal's end (no write may
// reach past it), the database's writes then go on while the journal's fail. A connection that
// has read nothing yet does not know the file is in WAL mode and would checkpoint nothing: it
// reads first, and the checkpoint must report the WAL.
bool RestartWal(const fs::path& db_file, std::string* err) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(db_file.c_str(), &db) == SQLITE_OK;
  int frames = -1;
  if (ok) {
    sqlite3_busy_timeout(db, 10000);
    ok = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &frames, nullptr) == SQLITE_OK;
  }
  if (!ok) *err = sqlite3_errmsg(db);
  if (ok && frames < 0) {
    ok = false;
    *err = "the database file is not in WAL mode";
  }
  sqlite3_close(db);
  return ok;
}

// The quote file of PrepareSimServer with another ask: a buy waiting at or above it fills, and
// the in-day snapshot follows the fill.
void WriteQuote(const fs::path& dir, int ask_price) {
  const fs::path next = dir / "quotes.json.next";
  std::ofstream(next) << R"({"SHFE.rb2301":{"last_price":3500,"ask_price":)" << ask_price
                      << R"(,"bid_price":3000,"upper_limit":5000,"lower_limit":2000,)"
                      << R"("pre_settlement":3500,"pre_close":3500}})";
  fs::rename(next, dir / "quotes.json");
}

// An order entered while the journal fails (so never answered) is in the front core, but not on
// file: the data server, which writes the history rows and the in-day snapshots from what it
// takes in, must not store it. It ticks on (its in-day snapshots follow two orders that wait from
// before and fill meanwhile, as unanswered), then the server is killed: after the restart the
// day's rows hold what the client was told, once, and nothing of the lost order; the client sends
// it again and it is stored once.
TEST_F(JournalFailure, TheDataServerStoresNothingOfATurnWhoseUnitIsNotOnFile) {
  const fs::path db_file = dir_.Path() / "lm.db";
  ASSERT_NO_FATAL_FAILURE(Start({{"snap_refresh_interval", "0"}}, "100000000"));
  // Below the limit set at the journal's end, no write of the process may reach past it, the
  // database's included: round trips make the journal longer than the WAL's writes to come.
  constexpr int kPadding = 300;
  for (int i = 0; i < kPadding; ++i) client_.Send(FillingOrder(TraderName(0), "pad" + std::to_string(i), i % 2 == 0));
  client_.Send(LimitOrder(TraderName(0), "waits-at-3600", true, 3600));
  client_.Send(LimitOrder(TraderName(0), "waits-at-3700", true, 3700));
  client_.Send(FillingOrder(TraderName(0), "told", true));
  std::string seen;
  ASSERT_TRUE(PeekFor(client_, "\"order_id\":\"told\"", &seen));
  ASSERT_TRUE(WaitUntil([&] { return StoredDay::Read(db_file).TradeRows("told") > 0; }));
  while (client_.Readable(200ms)) client_.Read();

  std::string err;
  ASSERT_TRUE(RestartWal(db_file, &err)) << err;
  const fs::path journal = NewestJournal(dir_.Path());
  ASSERT_FALSE(journal.empty());
  ASSERT_GT(fs::file_size(journal), 256u << 10);
  ASSERT_TRUE(SetFileSizeLimit(server_->Pid(), fs::file_size(journal)));
  client_.Send(FillingOrder(TraderName(0), "lost", true));
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(watchdog_).find("日志写入失败, 暂停交易") != std::string::npos; }))
      << ReadFile(watchdog_);
  // Each new snapshot comes from a later tick than the one before: the second one's tick took in
  // everything published after the order's commit.
  // Each ask fills one of the waiting orders (both at once when the first one's snapshot was the
  // lost order's).
  std::set<long> snaps = StoredDay::Read(db_file).SnapTimes();
  for (int ask : {3650, 3550}) {
    WriteQuote(dir_.Path(), ask);
    ASSERT_TRUE(WaitUntil([&] {
      const std::set<long> now = StoredDay::Read(db_file).SnapTimes();
      const bool fresh = std::any_of(now.begin(), now.end(), [&](long t) { return snaps.count(t) == 0; });
      snaps = now;
      return fresh;
    })) << "no in-day snapshot after the ask moved to " << ask;
  }
  EXPECT_FALSE(client_.Readable(0ms)) << "told before its journal is on file";
  server_->Signal(SIGKILL);
  server_->Wait();
  {
    const StoredDay killed = StoredDay::Read(db_file);
    EXPECT_EQ(killed.OrderRows("lost"), 0u);
    EXPECT_EQ(killed.TradeRows("lost"), 0u);
    EXPECT_EQ(killed.MostLots(), 1) << "an in-day snapshot holds a lot of a turn not on file";
  }

  TcpClient again;
  std::string restored;
  ASSERT_TRUE(RestartAndProbe(again, &restored)) << server_->Output() << restored;
  EXPECT_NE(restored.find("\"order_id\":\"told\""), std::string::npos);
  EXPECT_EQ(restored.find("\"order_id\":\"lost\""), std::string::npos) << restored;
  // The probe's rows follow the restart's backfill.
  ASSERT_TRUE(WaitUntil([&] { return StoredDay::Read(db_file).TradeRows("probe") > 0; }));
  {
    const StoredDay day = StoredDay::Read(db_file);
    EXPECT_EQ(day.OrderRows("lost"), 0u);
    EXPECT_EQ(day.TradeRows("lost"), 0u);
    std::vector<std::string> told = {"told"};
    for (int i = 0; i < kPadding; ++i) told.push_back("pad" + std::to_string(i));
    for (const auto& id : told) {
      EXPECT_GT(day.OrderRows(id), 0u) << id;
      EXPECT_TRUE(day.OrderStatesOnce(id)) << id;
      EXPECT_EQ(day.TradeRows(id), 1u) << id;
    }
  }
  // The client sends its unanswered order again: one order of that id in the history.
  again.Send(FillingOrder(TraderName(0), "lost", true));
  std::string resent;
  ASSERT_TRUE(again.PeekUntil({"\"order_id\":\"lost\"", "exchange_trade_id"}, &resent)) << resent;
  ASSERT_TRUE(WaitUntil([&] { return StoredDay::Read(db_file).TradeRows("lost") > 0; }));
  const StoredDay day = StoredDay::Read(db_file);
  EXPECT_EQ(day.TradeRows("lost"), 1u);
  EXPECT_TRUE(day.OrderStatesOnce("lost"));
  server_->Signal(SIGTERM);
  EXPECT_EQ(server_->Wait(), 0) << server_->Output();
}

// A restart whose journal fails at the ready commit (the restored day is the first unit that
// cannot go on file): its data server starts once that unit is on file, from the day it holds,
// as a restart whose journal works would. The rows the killed run before left unwritten (the
// last order's fill) are backfilled, and none is written twice.
TEST_F(JournalFailure, ADayRestoredWhileTheJournalFailsIsStoredOnce) {
  const fs::path db_file = dir_.Path() / "lm.db";
  ASSERT_NO_FATAL_FAILURE(Start({}, "100000000"));
  // Enough orders that the restored day outgrows the limit below.
  constexpr int kOrders = 100;
  std::vector<std::string> ids;
  for (int i = 0; i < kOrders; ++i) {
    ids.push_back("pad" + std::to_string(i));
    client_.Send(FillingOrder(TraderName(0), ids.back(), i % 2 == 0));
  }
  std::string seen;
  ASSERT_TRUE(PeekFor(client_, "\"order_id\":\"" + ids.back() + "\"", &seen));
  ASSERT_TRUE(WaitUntil([&] { return StoredDay::Read(db_file).TradeRows(ids.back()) > 0; }));
  server_->Signal(SIGKILL);
  server_->Wait();
  std::string err;
  ASSERT_TRUE(ExecSql(db_file,
                      "DELETE FROM [TradeLog] WHERE order_id='" + ids.back() + "';"
                      "DELETE FROM [OrderLog] WHERE id=(SELECT max(id) FROM [OrderLog] WHERE order_id='" +
                          ids.back() + "')",
                      &err))
      << err;
  ASSERT_EQ(StoredDay::Read(db_file).TradeRows(ids.back()), 0u);
  // The database's writes to come start the WAL afresh, below the limit.
  ASSERT_TRUE(RestartWal(db_file, &err)) << err;

  constexpr uint64_t kLimit = 64 << 10;
  server_ = std::make_unique<RunningServer>(std::vector<std::string>{"--config", config_.string()}, dir_.Path(), kLimit);
  ASSERT_TRUE(server_->WaitFor("init success, running\n")) << server_->Output();
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(watchdog_).find("日志写入失败, 暂停交易") != std::string::npos; }))
      << ReadFile(watchdog_);
  const fs::path journal = NewestJournal(dir_.Path());
  ASSERT_LE(fs::file_size(journal), kLimit) << "the restored day went on file";
  ASSERT_TRUE(SetFileSizeLimit(server_->Pid(), UINT64_MAX));
  TcpClient again;
  std::string told;
  ASSERT_TRUE(Probe(again, &told)) << server_->Output() << told;
  ASSERT_TRUE(WaitUntil([&] { return StoredDay::Read(db_file).TradeRows("probe") > 0; }));
  server_->Signal(SIGTERM);
  EXPECT_EQ(server_->Wait(), 0) << server_->Output();
  const StoredDay day = StoredDay::Read(db_file);
  for (const auto& id : ids) {
    EXPECT_TRUE(day.OrderStatesOnce(id)) << id;
    EXPECT_EQ(day.TradeRows(id), 1u) << id;
  }
  EXPECT_TRUE(std::any_of(day.orders.begin(), day.orders.end(), [&](const DbOrderLog& r) {
    return r.order_id == ids.back() && r.volume_left == 0;
  })) << "the final state left unwritten is not backfilled";
}

}  // namespace
}  // namespace lm::server_test

// The trading-day start-up over a real database and real log files: a restart restores the day
// from its journal (also after a crash, and through a compressed log), and the start-up never
// opens a day with no records when it cannot tell what is stored.
#include "runtime/trading_day_startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include "db_tables/schema.h"
#include "db_tables/table_access.h"
#include "db_tables/trade_route_tables.h"
#include "db_tables/db_test_database.h"
#include "db_tables/user_tables.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core_json.h"
#include "front_core/front_core_log_replayer.h"
#include "front_core/front_core_test_fakes.h"
#include "front_views/front_views.h"
#include "jotlog/journal_file.h"
#include "journal/journal_checkpoint.h"
#include "journal/journal_format.h"
#include "journal/journal_writer.h"
#include "runtime/day_journal.h"
#include "runtime/process_log.h"
#include "rates/trade_mode.h"
#include "runtime/routine_job.h"
#include "trade_core/trade_core_sim.h"
#include "trade_core/transfer_core.h"
#include "users/default_data.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

namespace fs = std::filesystem;
using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderStatus;
using hwlib::md::ProductClass;

constexpr int kToday = 20261217;
constexpr int kPrev = 20261216;
constexpr int kNext = 20261218;

// The state a restart must give back: every order, trade and account by key.
using Fingerprint = std::map<std::string, std::string>;

Fingerprint Of(FrontCore& core) {
  Fingerprint f;
  auto snap = core.GetCurrentSnap();
  for (const auto& o : snap->orders) {
    f["order " + o->GetKey()] = std::to_string(static_cast<int>(o->status)) + "/" + std::to_string(o->volume_left);
  }
  for (const auto& t : snap->trades) f["trade " + t->GetKey()] = std::to_string(t->volume);
  // Transfers are the transfer core's to restore (from their stored rows), not the journal's.
  for (const auto& a : snap->accounts) f["account " + a->GetKey()] = std::to_string(a->adjust_commission);
  for (const auto& e : snap->exec_orders) f["exec_order " + e->GetKey()] = e->exchange_exec_order_sysid;
  f["day"] = std::to_string(core.GetTradingDay()) + "/" + JournalWord(core.GetStatus());
  return f;
}

// Everything a restart must give back, record by record in its journal form: orders, trades,
// positions with their lots, accounts with their funds, margins and transfers (as reader holds
// them).
Fingerprint Whole(FrontCore& core, int reader_index = 0) {
  Fingerprint f;
  auto reader = core.GetDb()->GetReader(reader_index);
  auto take = [&](auto tag, const char* kind) {
    using T = decltype(tag);
    for (const auto& [key, node] : reader->GetNodeMap<T>()) {
      if (node->content) f[std::string(kind) + " " + std::string(key)] = ToFrontCoreJson(*node->content);
    }
  };
  take(LmOrder{}, "order");
  take(LmTrade{}, "trade");
  take(LmPosition{}, "position");
  take(LmAccount{}, "account");
  f["day"] = std::to_string(core.GetTradingDay()) + "/" + JournalWord(core.GetStatus());
  return f;
}

using testing::FixedRates;

// How a run's start is written: as this version does, or as older versions did (no mode; neither
// mode nor sequence).
enum class RunStart { kCurrent, kWithoutMode, kUnnumbered };

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("lm_startup_test_" + std::to_string(getpid()) + "_" + std::to_string(rd()));
    fs::create_directories(dir_);
    test_db_ = db::testing::TestDb::Open(backend_);
    ASSERT_TRUE(test_db_);
    std::string err;
    ASSERT_TRUE(db::InitSchema(test_db_->db(), &err)) << err;
    md_ = std::make_shared<testing::FakeMdService>();
    md_->Add("SHFE", "rb2501", ProductClass::FUTURE, 10);
    rates_ = std::make_shared<testing::FakeRateService>();
    users_ = UserGroupRole::Create(nullptr, test_db_->handle(), logger_, nullptr);
  }
  void TearDown() override {
    log_.Close();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // One run of a server process: a new log file, a new core, the run marker.
  std::shared_ptr<FrontCore> NewRun(int second, bool compressed = false) {
    return NewRunStamped("20261217" + std::to_string(100000 + second), compressed);
  }
  std::shared_ptr<FrontCore> NewRunStamped(const std::string& stamp, bool compressed = false) {
    std::string err;
    EXPECT_FALSE(log_.Open(dir_ / "logs", kToday, stamp, compressed, false, &err).empty()) << err;
    jotlog::Logger root;
    markers_ = root.With("c1", "lm").With(kWriterMember, kRunMarkerTag).Clone();
    const int64_t start_ns = clock_ns_ ? clock_ns_ : WallClockNs();
    if (run_start_ == RunStart::kUnnumbered) {
      // As a version before runs carried their sequence and mode wrote it.
      markers_.With("fun", "RunServer").With(kStartNsMember, start_ns).With("pid", static_cast<long>(getpid()))
          .With("run", 1).Journal(kRunStartMessage);
    } else if (run_start_ == RunStart::kWithoutMode) {
      // As the version that numbered runs but did not mark their mode wrote it.
      markers_.With("fun", "RunServer").With(kRunSequenceMember, NextRunSequence(DayJournalFiles(dir_ / "logs", 0)))
          .With(kStartNsMember, start_ns).With("pid", static_cast<long>(getpid())).With("run", 1)
          .Journal(kRunStartMessage);
    } else {
      // As the server does: one more than the journals kept, whatever the clock says.
      WriteRunStart(markers_, NextRunSequence(DayJournalFiles(dir_ / "logs", 0)), start_ns,
                    SystemModeName(system_mode_));
    }
    Commit();
    trace_ = std::make_shared<testing::Trace>();
    if (real_views_) return NewRealCore();
    return FrontCore::Create(nullptr, test_db_->handle(), md_, rates_, users_, logger_, testing::TestBuilder(trace_));
  }
  // A core with the server's own views, calculator and checker.
  std::shared_ptr<FrontCore> NewRealCore() {
    auto md = std::make_shared<testing::FakeMdService>();
    auto rb = md->Add("SHFE", "rb2501", ProductClass::FUTURE, 10);
    rb->pre_settlement = 3500;
    rb->last_price = 3600;
    return CreateFrontCoreWithViews(nullptr, test_db_->handle(), md, std::make_shared<FixedRates>(), users_, logger_);
  }

  StartupOutcome Start(const std::shared_ptr<FrontCore>& core) {
    TradingDayStartup s;
    s.db = test_db_->handle();
    s.store = std::make_shared<DBFrontCore>(test_db_->handle());
    s.front_core = core;
    RoutineJobOptions options;
    options.schedule = false;
    s.routine_job = std::make_shared<RoutineJob>(nullptr, test_db_->handle(), core, users_, md_, rates_, nullptr,
                                                 logger_, nullptr, nullptr, options);
    s.system_mode = system_mode_;
    s.today = kToday;
    s.prev = kPrev;
    s.next = kNext;
    s.log_dir = dir_ / "logs";
    s.journal_first_date = kPrev;
    s.switched_day = switched_day_;
    s.switched_journal = switched_journal_;
    s.switched_from = switched_from_;
    s.alert = [this](const std::string& text) { alerts_.push_back(text); };
    replayed_ = 0;
    s.journal_records = &replayed_;
    s.journal_piece_bytes = piece_bytes_;
    if (stop_after_ >= 0) s.stop_requested = [asked = 0L, after = stop_after_]() mutable { return asked++ >= after; };
    const StartupOutcome outcome = StartTradingDay(s, logger_);
    if (!write_ready_) return outcome;
    WriteDayReady(markers_, core->GetTradingDay(), static_cast<int>(core->GetStatus()));
    Commit();
    return outcome;
  }

  // The day-end switch inside a run: today settled, the next day's opening snapshot and status
  // stored, the core on it, the ready marker written. Returns where the switch's unit begins.
  uint64_t SwitchToNext(FrontCore& core) {
    DBFrontCore store(test_db_->handle());
    std::string err;
    core.SetStatus(kToday, CoreStatus::SETTLED, core.GetCurrentSnap());
    Commit();
    auto next = FrontCore::NextInitSnap(core.GetCurrentSnap(), md_);
    EXPECT_TRUE(store.SaveInitSnap(kNext, next, &err)) << err;
    EXPECT_TRUE(store.SaveFrontCoreStatus(kNext, CoreStatus::TRADING, &err)) << err;
    const uint64_t from = log_.Journal()->CommittedBytes();
    core.SetStatus(kNext, CoreStatus::TRADING, next);
    WriteDayReady(markers_, kNext, static_cast<int>(CoreStatus::TRADING));
    Commit();
    return from;
  }

  // The next run restores the day in pieces of 512 bytes and writes no ready marker (as one
  // killed before it would); hold: its core holds publication, as the server's does.
  std::shared_ptr<FrontCore> RestoreInPieces(int second, bool hold) {
    piece_bytes_ = 512;
    write_ready_ = false;
    auto core = NewRun(second);
    if (hold) core->GetDb()->HoldPublication();
    EXPECT_EQ(Start(core), StartupOutcome::kRestored);
    return core;
  }

  // The end of a turn of the main loop: what it journaled goes to the file.
  void Commit() {
    std::string err;
    ASSERT_TRUE(log_.Journal()->Commit(&err)) << err;
  }

  // A day's business: a deposit, an order filled in two trades, a second order left alive, an
  // exercise order kept as entered (a simulated account's).
  static void Trade(FrontCore& core, const std::string& suffix, bool bare_transfer = true) {
    if (bare_transfer) {
      hwlib::future::TransferMoney deposit("u1");
      deposit.amount = 1000;
      core.InputTransfer(deposit, 1);
    }
    core.InputAdjustCommission("u1|0|CNY", 1.5);
    auto order = [&](const std::string& id, OrderStatus status, int left) {
      core.InputOrder(hwlib::future::OrderBase::MakeKey("u1", id), [=](std::shared_ptr<LmOrder>& o) {
        o->user_key = "u1";
        o->order_id = id;
        o->exchange_id = "SHFE";
        o->instrument_id = "rb2501";
        o->direction = Direction::BUY;
        o->offset = Offset::OPEN;
        o->status = status;
        o->volume_orign = 2;
        o->volume_left = left;
      }, false);
    };
    auto trade = [&](const std::string& order_id, const std::string& id) {
      core.InputTrade(hwlib::future::TradeBase::MakeKey("u1", id, "x" + order_id), [=](std::shared_ptr<LmTrade>& t) {
        t->user_key = "u1";
        t->order_id = order_id;
        t->exchange_trade_id = id;
        t->exchange_order_id = "x" + order_id;
        t->exchange_id = "SHFE";
        t->instrument_id = "rb2501";
        t->direction = Direction::BUY;
        t->offset = Offset::OPEN;
        t->volume = 1;
        t->price = 3500;
      }, false);
    };
    order("a" + suffix, OrderStatus::ALIVE, 2);
    trade("a" + suffix, "t1" + suffix);
    order("a" + suffix, OrderStatus::ALIVE, 1);
    trade("a" + suffix, "t2" + suffix);
    order("a" + suffix, OrderStatus::DEAD, 0);
    order("b" + suffix, OrderStatus::ALIVE, 2);
    core.InputExecOrder(hwlib::future::ExecOrder::MakeKey("u1", "e" + suffix), [=](std::shared_ptr<LmExecOrder> e) {
      e->user_key = "u1";
      e->exec_order_id = "e" + suffix;
      e->exchange_id = "SHFE";
      e->instrument_id = "rb2501";
      e->volume = 1;
      e->exchange_exec_order_sysid = "e" + suffix;
    }, true);
  }

  void InputAccount(FrontCore& core) {
    core.InputAccount("u1|0|CNY", [](std::shared_ptr<LmAccount> a) {
      a->user_key = "u1";
      a->investor_id = "u1";
      a->currency = "CNY";
      a->lm_account_id = 1;
    }, false);
  }

  // A trader "u1" whose stored transfers the transfer core applies; its account.
  std::shared_ptr<Trader> AddTrader() {
    std::string err;
    EXPECT_TRUE(InitUserGroupRoleData(test_db_->handle(), "admin", "Adm1n-pass", logger_, &err)) << err;
    users_ = UserGroupRole::Create(nullptr, test_db_->handle(), logger_, nullptr);
    Trader t;
    t.trader_name = "u1";
    t.password = "Front123";
    t.trader_type = TraderType::FRONT;
    EXPECT_TRUE(users_->AddTrader(t, &err)) << err;
    return users_->GetTrader("u1");
  }
  void InputTraderAccount(FrontCore& core, long id) {
    core.InputAccount("u1|0|CNY", [id](std::shared_ptr<LmAccount> a) {
      InitAccount("u1", "u1", id, a);
      a->pre_balance = 1e6;
    }, false);
  }
  // Trader "u1" (its own operator) and the day's first run, opened on a new day with its account
  // and the run's transfer core, on the server's own views.
  struct TraderDay {
    std::shared_ptr<Trader> trader;
    std::shared_ptr<User> op;
    std::shared_ptr<FrontCore> core;
    std::shared_ptr<TransferCore> transfers;
  };
  TraderDay OpenTraderDay() {
    real_views_ = true;
    TraderDay day;
    day.trader = AddTrader();
    if (!day.trader) return day;
    day.op = users_->GetUser("u1", true);
    day.core = NewRun(0);
    EXPECT_EQ(Start(day.core), StartupOutcome::kNewDay);
    InputTraderAccount(*day.core, day.trader->id);
    std::string err;
    day.transfers = TransferCore::Create(test_db_->handle(), users_, day.core, SystemMode::LM, logger_, &err);
    EXPECT_TRUE(day.transfers) << err;
    return day;
  }
  // The day's first run, opened on a new day, with a day's business committed.
  std::shared_ptr<FrontCore> OpenedDay() {
    auto core = NewRun(0);
    if (Start(core) != StartupOutcome::kNewDay) return nullptr;
    InputAccount(*core);
    Trade(*core, "1");
    Commit();
    return core;
  }

  // A checkpoint taken now and written to its file beside the journal, as the server's writer
  // thread does. Returns the file.
  fs::path Checkpoint(FrontCore& core) {
    const uint64_t from = log_.Journal()->CommittedBytes();
    auto build = core.TakeCheckpoint(from);
    EXPECT_TRUE(build);
    fs::path file;
    std::string err;
    EXPECT_TRUE(build && WriteCheckpointFile(log_.JournalPath(), from, build(), &file, &err)) << err;
    return file;
  }

  // A trade that comes before its order: it waits in the core until the order is entered.
  static void EarlyTrade(FrontCore& core, const std::string& order_id) {
    core.InputTrade(hwlib::future::TradeBase::MakeKey("u1", "e" + order_id, "x" + order_id),
                    [=](std::shared_ptr<LmTrade>& t) {
                      t->user_key = "u1";
                      t->order_id = order_id;
                      t->exchange_trade_id = "e" + order_id;
                      t->exchange_order_id = "x" + order_id;
                      t->exchange_id = "SHFE";
                      t->instrument_id = "rb2501";
                      t->direction = Direction::SELL;
                      t->offset = Offset::OPEN;
                      t->volume = 1;
                      t->price = 3550;
                    }, false);
  }
  // The order of an early trade: entered filled (which applies the waiting trade), then dead.
  static void LateOrder(FrontCore& core, const std::string& order_id) {
    for (const OrderStatus status : {OrderStatus::ALIVE, OrderStatus::DEAD}) {
      core.InputOrder(hwlib::future::OrderBase::MakeKey("u1", order_id), [=](std::shared_ptr<LmOrder>& o) {
        o->user_key = "u1";
        o->order_id = order_id;
        o->exchange_id = "SHFE";
        o->instrument_id = "rb2501";
        o->direction = Direction::SELL;
        o->offset = Offset::OPEN;
        o->status = status;
        o->volume_orign = 1;
        o->volume_left = 0;
      }, false);
    }
  }

  fs::path dir_;
  db::testing::Backend backend_ = db::testing::Backend::kSqlite;  // set before SetUp
  int64_t clock_ns_ = 0;  // the wall clock a run starts at (0: the real one)
  bool real_views_ = false;
  SystemMode system_mode_ = SystemMode::LM;  // of the start-up, and the mode a run start names
  RunStart run_start_ = RunStart::kCurrent;  // how the next run's start is written
  size_t piece_bytes_ = 0;   // the restore's journal units (0: the server's)
  bool write_ready_ = true;  // Start writes the ready marker after the start-up
  long stop_after_ = -1;     // >= 0: a stop comes once the restore asked that many times
  size_t replayed_ = 0;
  std::unique_ptr<db::testing::TestDb> test_db_;
  jotlog::Logger logger_;
  jotlog::Logger markers_;
  ProcessLog log_;
  std::shared_ptr<testing::FakeMdService> md_;
  std::shared_ptr<testing::FakeRateService> rates_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<testing::Trace> trace_;
  std::vector<std::string> alerts_;
  // What a run that switched days hands to the next run of its process.
  int switched_day_ = 0;
  fs::path switched_journal_;
  uint64_t switched_from_ = 0;
};

class RestartTest : public StartupTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RestartTest, RestartsRestoreTheDayAcrossCrashesAndRuns) {
  const bool compressed = GetParam();
  auto first = NewRun(0, compressed);
  EXPECT_EQ(Start(first), StartupOutcome::kNewDay);
  InputAccount(*first);
  Trade(*first, "1");
  Commit();
  const Fingerprint after_first = Of(*first);
  ASSERT_GT(after_first.size(), 5u);
  // No clean end: the process is gone as after kill -9 (the log file is simply abandoned).
  log_.Close();

  auto second = NewRun(1, compressed);
  EXPECT_EQ(Start(second), StartupOutcome::kRestored);
  EXPECT_EQ(Of(*second), after_first);
  auto account = second->GetDb()->GetReader(0)->GetNode<LmAccount>("u1|0|CNY");
  ASSERT_TRUE(account && account->content);
  EXPECT_EQ(account->content->deposit, 0) << "a journaled transfer is not replayed";
  Trade(*second, "2");
  Commit();
  const Fingerprint after_second = Of(*second);

  // A run that dies while it starts (before its ready marker) is passed over.
  NewRun(2, compressed);
  log_.Close();

  auto fourth = NewRun(3, compressed);
  EXPECT_EQ(Start(fourth), StartupOutcome::kRestored);
  EXPECT_EQ(Of(*fourth), after_second);
  EXPECT_TRUE(alerts_.empty());
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, RestartTest, ::testing::Bool());

// Text that clients choose (order ids, here) written as marker texts, plain, nested and
// escaped: recovery decides on the records' own members, so none of it cuts or ends a run.
TEST_F(StartupTest, MarkerTextInRecordsNeverSteersRecovery) {
  const std::vector<std::string> hostile = {
      R"("c2":"run_marker","msg":"run start")",
      R"({"aid":"x","c2":"run_marker","msg":"run start"})",
      R"("c2":"run_marker","msg":"trading day ready","trading_day":20261217,"status":1,)",
      R"({"c2":"journal","msg":"unit end","records":1})",
      "\n{\"c2\":\"run_marker\",\"msg\":\"run start\",\"start_ns\":9223372036854775807}\n",
      R"(\"c2\":\"front_core\",\"msg\":\"start_set_status_log_replay\")",
      R"("c2":"front_core","msg":"start_set_status_log_replay","trading_day":20261217,"status":"TRADING","checkpoint":true,)",
  };
  auto first = NewRun(0);
  ASSERT_EQ(Start(first), StartupOutcome::kNewDay);
  InputAccount(*first);
  Commit();
  for (size_t i = 0; i < hostile.size(); ++i) {
    Trade(*first, hostile[i] + std::to_string(i));
    Commit();
  }
  const Fingerprint before = Of(*first);
  ASSERT_GT(before.size(), 3 * hostile.size());
  log_.Abandon();

  auto second = NewRun(1);
  EXPECT_EQ(Start(second), StartupOutcome::kRestored);
  EXPECT_EQ(Of(*second), before);
  log_.Abandon();
  auto third = NewRun(2);
  EXPECT_EQ(Start(third), StartupOutcome::kRestored);
  EXPECT_EQ(Of(*third), before);
  EXPECT_TRUE(alerts_.empty());
}

// A fill is the order's new state and its trade, one unit. A crash that leaves the unit cut
// just before the trade takes the whole fill away: the order is still alive, as it was told.
TEST_F(StartupTest, AFillCutBeforeItsTradeIsWhollyAbsent) {
  auto first = NewRun(0);
  ASSERT_EQ(Start(first), StartupOutcome::kNewDay);
  InputAccount(*first);
  auto order = [&](OrderStatus status, int left) {
    first->InputOrder(hwlib::future::OrderBase::MakeKey("u1", "f"), [=](std::shared_ptr<LmOrder>& o) {
      o->user_key = "u1";
      o->order_id = "f";
      o->exchange_id = "SHFE";
      o->instrument_id = "rb2501";
      o->direction = Direction::BUY;
      o->offset = Offset::OPEN;
      o->status = status;
      o->volume_orign = 1;
      o->volume_left = left;
    }, false);
  };
  order(OrderStatus::ALIVE, 1);
  Commit();
  const Fingerprint alive = Of(*first);
  order(OrderStatus::DEAD, 0);
  first->InputTrade(hwlib::future::TradeBase::MakeKey("u1", "t", "xf"), [](std::shared_ptr<LmTrade>& t) {
    t->user_key = "u1";
    t->order_id = "f";
    t->exchange_trade_id = "t";
    t->exchange_order_id = "xf";
    t->exchange_id = "SHFE";
    t->instrument_id = "rb2501";
    t->direction = Direction::BUY;
    t->offset = Offset::OPEN;
    t->volume = 1;
    t->price = 3500;
  }, false);
  Commit();
  const Fingerprint filled = Of(*first);
  ASSERT_EQ(filled.size(), alive.size() + 1) << "the trade";
  const fs::path journal = log_.JournalPath();
  log_.Abandon();

  // Whole, the journal gives the fill back.
  auto whole = NewRun(1);
  EXPECT_EQ(Start(whole), StartupOutcome::kRestored);
  EXPECT_EQ(Of(*whole), filled);
  log_.Abandon();
  fs::remove(log_.JournalPath());

  // Cut before the trade's record: the first run is the newest ready one again, without its fill.
  std::string text;
  {
    std::ifstream in(journal, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t trade_at = text.rfind("\"msg\":\"replay_trade\"");
  ASSERT_NE(trade_at, std::string::npos);
  fs::resize_file(journal, text.rfind('\n', trade_at) + 1);
  auto cut = NewRun(2);
  EXPECT_EQ(Start(cut), StartupOutcome::kRestored);
  EXPECT_EQ(Of(*cut), alive);
}

// A line of the day that cannot be replayed (the fill's trade, spoilt three ways; bytes that are
// not UTF-8 are what a name stored unchecked once put there) is never passed over: the restart
// stops with the core NOT_INITED and empty, the alert names the file and the line's offset, and
// the next restart meets the same line and stops again.
class UnreplayableLineTest : public StartupTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnreplayableLineTest, StopsTheRestartAndNamesTheLine) {
  auto first = NewRun(0);
  ASSERT_EQ(Start(first), StartupOutcome::kNewDay);
  InputAccount(*first);
  Trade(*first, "1");
  Commit();
  const fs::path journal = log_.JournalPath();
  log_.Abandon();
  std::string text;
  {
    std::ifstream in(journal, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t trade_at = text.find("\"msg\":\"replay_trade\"");
  ASSERT_NE(trade_at, std::string::npos);
  const size_t begin = text.rfind('\n', trade_at) + 1;
  const size_t end = text.find('\n', trade_at);
  std::string line = text.substr(begin, end - begin);
  switch (GetParam()) {
    case 0:
      line = std::regex_replace(line, std::regex(R"("exchange_trade_id":"[^"]*")"),
                                "\"exchange_trade_id\":\"t\xED\xB2\x80\"");
      break;
    case 1:
      line = std::regex_replace(line, std::regex(R"("exchange_trade_id":"[^"]*")"), R"("exchange_trade_id":5)");
      break;
    default:
      line = "not a record";
  }
  text.replace(begin, end - begin, line);
  std::ofstream(journal, std::ios::binary | std::ios::trunc) << text;

  auto second = NewRun(1);
  EXPECT_EQ(Start(second), StartupOutcome::kNotInited);
  EXPECT_EQ(second->GetStatus(), CoreStatus::NOT_INITED);
  const auto snap = second->GetCurrentSnap();
  EXPECT_TRUE(snap->orders.empty() && snap->trades.empty() && snap->accounts.empty()) << "nothing of the day";
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_NE(alerts_[0].find(journal.string() + " at byte " + std::to_string(begin) + ": cannot be replayed"),
            std::string::npos)
      << alerts_[0];
  log_.Abandon();
  auto third = NewRun(2);
  EXPECT_EQ(Start(third), StartupOutcome::kNotInited);
  EXPECT_EQ(alerts_.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(NotUtf8WrongKindNotJson, UnreplayableLineTest, ::testing::Values(0, 1, 2));

// Runs are taken in the order they started, whatever their files are called: a later run in
// a file whose name sorts first is still the later run.
TEST_F(StartupTest, RunsAreOrderedByTheirStartRecord) {
  auto first = NewRunStamped("20261217235959");
  ASSERT_EQ(Start(first), StartupOutcome::kNewDay);
  InputAccount(*first);
  Trade(*first, "1");
  Commit();
  log_.Abandon();
  auto second = NewRunStamped("20261217000000");
  ASSERT_EQ(Start(second), StartupOutcome::kRestored);
  Trade(*second, "2");
  Commit();
  const Fingerprint latest = Of(*second);
  log_.Abandon();
  auto third = NewRunStamped("20261217120000");
  ASSERT_EQ(Start(third), StartupOutcome::kRestored);
  EXPECT_EQ(Of(*third), latest);
}

// A clock set back between two runs (a time service correcting it) gives the newer run the
// earlier start time: the runs' own sequence still makes it the newer one.
TEST_F(StartupTest, ANewerRunIsRestoredWhenTheClockWasSetBackBeforeIt) {
  constexpr int64_t kHour = int64_t{3600} * 1'000'000'000;
  clock_ns_ = WallClockNs();
  auto first = NewRun(0);
  ASSERT_EQ(Start(first), StartupOutcome::kNewDay);
  InputAccount(*first);
  Trade(*first, "1");
  Commit();
  log_.Abandon();
  clock_ns_ -= kHour;
  auto second = NewRun(1);
  ASSERT_EQ(Start(second), StartupOutcome::kRestored);
  Trade(*second, "2");
  Commit();
  const Fingerprint latest = Of(*second);
  log_.Abandon();
  clock_ns_ -= kHour;
  auto third = NewRun(2);
  ASSERT_EQ(Start(third), StartupOutcome::kRestored);
  EXPECT_EQ(Of(*third), latest);
}

TEST(JournalRetention, NeverShorterThanTheSpanFromThePreviousTradingDay) {
  struct Case {
    int configured, day, prev, expected;
  };
  for (const Case& c : {Case{7, 20261217, 20261216, 7},   // the configured window already covers it
                        Case{0, 20261217, 20261216, 1},   // yesterday's night session stays
                        Case{0, 20261221, 20261218, 3},   // Monday: Friday's night session stays
                        Case{-1, 20261005, 20260930, 5},  // after a holiday week
                        Case{2, 20261217, 0, 2}}) {       // no previous day known: as configured
    EXPECT_EQ(JournalSafeRetentionDays(c.configured, c.day, c.prev), c.expected) << c.day << " " << c.configured;
  }
}

TEST_F(StartupTest, WithoutJournalTheOpeningSnapshotIsLoaded) {
  auto first = NewRun(0);
  EXPECT_EQ(Start(first), StartupOutcome::kNewDay);
  InputAccount(*first);
  std::string err;
  DBFrontCore store(test_db_->handle());
  ASSERT_TRUE(store.SaveInitSnap(kToday, first->GetCurrentSnap(), &err)) << err;
  log_.Close();
  fs::remove_all(dir_ / "logs");
  auto second = NewRun(1);
  EXPECT_EQ(Start(second), StartupOutcome::kRestored);
  EXPECT_EQ(Of(*second).count("account u1|0|CNY"), 1u);
  EXPECT_EQ(second->GetStatus(), CoreStatus::TRADING);
}

// Stored states the start-up must not turn into an empty trading day.
TEST_F(StartupTest, UnsafeStoredStatesLeaveTheCoreNotInitedWithAnAlert) {
  DBFrontCore store(test_db_->handle());
  std::string err;
  struct Case {
    const char* name;
    int day;
    CoreStatus status;
  };
  int runs = 0;  // each run its own files
  for (const Case& c : {Case{"unsettled previous day", kPrev, CoreStatus::TRADING},
                        Case{"unsettled older day", 20261201, CoreStatus::TRADING},
                        Case{"day beyond the next trading day", 20261221, CoreStatus::TRADING},
                        Case{"next trading day settled", kNext, CoreStatus::SETTLED}}) {
    ASSERT_TRUE(store.SaveFrontCoreStatus(c.day, c.status, &err)) << err;
    ASSERT_TRUE(test_db_->Exec("INSERT INTO [PositionDetailInfo] (user_key) VALUES ('u1')", nullptr, &err)) << err;
    alerts_.clear();
    auto core = NewRun(runs++);
    EXPECT_EQ(Start(core), StartupOutcome::kNotInited) << c.name;
    EXPECT_EQ(core->GetStatus(), CoreStatus::NOT_INITED) << c.name;
    EXPECT_EQ(alerts_.size(), 1u) << c.name;
    int day = 0;
    CoreStatus status = CoreStatus::NOT_INITED;
    ASSERT_TRUE(store.LoadFrontCoreStatus(&day, &status, &err));
    EXPECT_EQ(day, c.day) << c.name << ": the stored status stays";
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(test_db_->Exec("SELECT count(*) FROM [PositionDetailInfo]", &rows, &err)) << err;
    EXPECT_NE(rows.at(0).at(0), "0") << c.name << ": position details are kept";
    log_.Close();
  }

  // A status table that cannot be read is not an empty one.
  ASSERT_TRUE(test_db_->Exec("DROP TABLE [FrontCoreStatus]", nullptr, &err)) << err;
  alerts_.clear();
  auto core = NewRun(runs);
  EXPECT_EQ(Start(core), StartupOutcome::kNotInited);
  EXPECT_EQ(alerts_.size(), 1u);
}

// Relay mode keeps its stored day whatever the calendar says. While it trades, a restart
// replays the last ready run (its history rows may lag behind what it told); the day's first
// run, and a settled day, leave the records to the simulated path's load from the stored rows.
TEST_F(StartupTest, ARelayServerRestoresItsTradingDayFromTheJournal) {
  system_mode_ = SystemMode::KDP;
  DBFrontCore store(test_db_->handle());
  std::string err;
  ASSERT_TRUE(store.SaveFrontCoreStatus(kPrev, CoreStatus::TRADING, &err)) << err;
  auto first = NewRun(0);
  EXPECT_EQ(Start(first), StartupOutcome::kStoredDay);
  EXPECT_EQ(first->GetTradingDay(), kPrev);
  EXPECT_EQ(first->GetStatus(), CoreStatus::TRADING);
  EXPECT_TRUE(first->GetCurrentSnap()->orders.empty());
  InputAccount(*first);
  Trade(*first, "1");
  Commit();
  const Fingerprint told = Of(*first);
  log_.Abandon();

  auto second = NewRun(1);
  EXPECT_EQ(Start(second), StartupOutcome::kRestored);
  EXPECT_EQ(Of(*second), told);
  EXPECT_GT(replayed_, 0u);
  log_.Abandon();

  ASSERT_TRUE(store.SaveFrontCoreStatus(kPrev, CoreStatus::SETTLED, &err)) << err;
  auto settled = NewRun(2);
  EXPECT_EQ(Start(settled), StartupOutcome::kStoredDay);
  EXPECT_EQ(settled->GetStatus(), CoreStatus::SETTLED);
  EXPECT_TRUE(settled->GetCurrentSnap()->orders.empty());
  EXPECT_TRUE(alerts_.empty());
}

// A run is replayed only by a server of the system mode it served. A relay run holds only the
// accounts that logged in (an "lm" day built on it gives every other trader an empty account,
// which the day's snapshots then store); an "lm" run holds every trader, its transfers counted
// by the transfer core's rule. A restart in the other mode leaves the day alone, with an alert
// naming the run's mode, and a start in the run's mode then restores the day as told. A run
// from before runs carried their mode is replayed as it always was, but a relay run from before
// runs carried their sequence is loaded from the stored rows (that version's logins did not
// journal the positions they loaded).
struct RunModeCase {
  const char* name;
  SystemMode written;  // the mode of the day's newest ready run
  RunStart start;      // how its start was written (older versions: no mode, or neither mode nor sequence)
  SystemMode restart;
  StartupOutcome outcome;
};

class RunModeTest : public StartupTest, public ::testing::WithParamInterface<RunModeCase> {};

TEST_P(RunModeTest, ARestartReplaysOnlyARunOfItsOwnMode) {
  const RunModeCase& c = GetParam();
  DBFrontCore store(test_db_->handle());
  std::string err;
  ASSERT_TRUE(store.SaveFrontCoreStatus(kToday, CoreStatus::TRADING, &err)) << err;
  system_mode_ = c.written;
  run_start_ = c.start;
  auto first = NewRun(0);
  ASSERT_NE(Start(first), StartupOutcome::kNotInited);
  InputAccount(*first);
  Trade(*first, "1");
  Commit();
  const Fingerprint told = Of(*first);
  log_.Abandon();

  system_mode_ = c.restart;
  run_start_ = RunStart::kCurrent;
  auto second = NewRun(1);
  ASSERT_EQ(Start(second), c.outcome);
  if (c.outcome == StartupOutcome::kRestored) {
    EXPECT_EQ(Of(*second), told);
  } else if (c.outcome == StartupOutcome::kStoredDay) {
    EXPECT_EQ(second->GetStatus(), CoreStatus::TRADING);
    EXPECT_TRUE(second->GetCurrentSnap()->accounts.empty());
  }
  if (c.outcome != StartupOutcome::kNotInited) {
    EXPECT_TRUE(alerts_.empty());
    return;
  }
  EXPECT_EQ(second->GetStatus(), CoreStatus::NOT_INITED);
  EXPECT_TRUE(second->GetCurrentSnap()->accounts.empty());
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_NE(alerts_[0].find(std::string("由 ") + SystemModeName(c.written) + " 模式写入"), std::string::npos)
      << alerts_[0];
  log_.Abandon();
  system_mode_ = c.written;
  auto third = NewRun(2);
  EXPECT_EQ(Start(third), StartupOutcome::kRestored);
  EXPECT_EQ(Of(*third), told);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RunModeTest,
    ::testing::Values(
        RunModeCase{"LmAfterLm", SystemMode::LM, RunStart::kCurrent, SystemMode::LM, StartupOutcome::kRestored},
        RunModeCase{"RelayAfterRelay", SystemMode::KDP, RunStart::kCurrent, SystemMode::KDP,
                    StartupOutcome::kRestored},
        RunModeCase{"RelayAfterLm", SystemMode::LM, RunStart::kCurrent, SystemMode::KDP, StartupOutcome::kNotInited},
        RunModeCase{"LmAfterRelay", SystemMode::KDP, RunStart::kCurrent, SystemMode::LM, StartupOutcome::kNotInited},
        RunModeCase{"LmAfterAnUnmarkedRun", SystemMode::LM, RunStart::kWithoutMode, SystemMode::LM,
                    StartupOutcome::kRestored},
        RunModeCase{"RelayAfterAnUnmarkedRun", SystemMode::KDP, RunStart::kWithoutMode, SystemMode::KDP,
                    StartupOutcome::kRestored},
        RunModeCase{"LmAfterAnUnnumberedRun", SystemMode::LM, RunStart::kUnnumbered, SystemMode::LM,
                    StartupOutcome::kRestored},
        RunModeCase{"RelayAfterAnUnnumberedRun", SystemMode::KDP, RunStart::kUnnumbered, SystemMode::KDP,
                    StartupOutcome::kStoredDay}),
    [](const ::testing::TestParamInfo<RunModeCase>& info) { return std::string(info.param.name); });

// The first restart on this version of a relay server whose day the version before wrote: that
// version's logins journaled the accounts they loaded but put their opening positions straight
// into the core, so a replay of its run would hold the accounts without them, and a login, which
// finds the account there, would never load them. Its day is loaded from the stored rows, as
// that version did: the login brings the account back with its positions.
TEST_F(StartupTest, ARelayRunOfTheVersionBeforeIsLoadedFromTheStoredRows) {
  system_mode_ = SystemMode::KDP;
  auto trader = AddTrader();
  ASSERT_TRUE(trader);
  auto snap = std::make_shared<FrontCoreSnap>();
  auto account = std::make_shared<LmAccount>();
  InitAccount("u1", "u1", trader->id, account);
  account->pre_balance = 1e6;
  snap->accounts.insert(account);
  auto held = std::make_shared<LmPosition>();
  held->user_key = "u1";
  held->exchange_id = "SHFE";
  held->instrument_id = "rb2501";
  held->subpos_long_spec.volume_his = 1;
  held->subpos_long_spec.position_price = 3500;
  held->subpos_long_spec.open_price = 3500;
  snap->positions.insert(held);
  DBFrontCore store(test_db_->handle());
  std::string err;
  ASSERT_TRUE(store.SaveFrontCoreStatus(kToday, CoreStatus::TRADING, &err)) << err;
  ASSERT_TRUE(store.SaveInitSnap(kToday, snap, &err)) << err;

  // That version's run: its start, the stored day's status and the ready marker, then a login.
  run_start_ = RunStart::kUnnumbered;
  auto first = NewRun(0);
  ASSERT_EQ(Start(first), StartupOutcome::kStoredDay);
  first->InputAccount(account->GetKey(), [&](std::shared_ptr<LmAccount> a) { *a = *account; }, false);
  first->GetDb()->ReplaceRecord(std::shared_ptr<const LmPosition>(held));
  first->GetDb()->CommitTransaction();
  Commit();
  log_.Abandon();

  run_start_ = RunStart::kCurrent;
  auto second = NewRun(1);
  const StartupOutcome outcome = Start(second);
  EXPECT_EQ(outcome, StartupOutcome::kStoredDay);
  // The simulated path as the server builds it after the start-up, then the login.
  TradeCoreSim sim(md_, second, users_, test_db_->handle(), TradeModeConfigManager::Create(test_db_->handle(), users_),
                   logger_, SystemMode::KDP, nullptr, outcome != StartupOutcome::kStoredDay);
  ASSERT_TRUE(sim.Loaded(&err)) << err;
  sim.LoadUserData("u1");
  auto position =
      second->GetDb()->GetReader(0)->GetNode<LmPosition>(hwlib::future::PositionBase::MakeKey("u1", 0, "SHFE.rb2501"));
  ASSERT_TRUE(position && position->content) << "the opening position is missing";
  EXPECT_EQ(position->content->VolumeLong(), 1);
  EXPECT_TRUE(alerts_.empty());
}

// The day-end switch inside a run opens the next trading day before the calendar reaches it;
// a crash after it brings that day back from the switch on, with what was done after it.
TEST_F(StartupTest, ADaySwitchedToInsideARunIsRestoredFromTheSwitch) {
  auto first = NewRun(0);
  ASSERT_EQ(Start(first), StartupOutcome::kNewDay);
  InputAccount(*first);
  Trade(*first, "1");
  Commit();
  SwitchToNext(*first);
  Trade(*first, "2");
  Commit();
  const Fingerprint switched = Of(*first);
  ASSERT_EQ(switched.count("order u1|a1"), 0u);
  ASSERT_EQ(switched.count("order u1|a2"), 1u);
  log_.Close();

  // Still the calendar's today (before 20:30): the stored next day is opened, from its journal.
  auto second = NewRun(1);
  EXPECT_EQ(Start(second), StartupOutcome::kRestored);
  EXPECT_EQ(Of(*second), switched);
  EXPECT_TRUE(alerts_.empty());
}

// The run after a switch in the same process restores the new day from the switch's unit on:
// it never reads the day before it (whose journal may be large). A hint that does not lead to
// the switch's state load leaves the decision to the full search.
TEST_F(StartupTest, TheRunAfterASwitchReadsTheJournalOnlyFromTheSwitch) {
  std::string err;
  auto first = OpenedDay();
  ASSERT_TRUE(first);
  const uint64_t from = SwitchToNext(*first);
  const uint64_t after_load = log_.Journal()->CommittedBytes();
  // Input in the stop's grace, after the switch: only the journal holds it.
  Trade(*first, "2", false);
  Commit();
  const Fingerprint switched = Of(*first);
  const fs::path journal = log_.JournalPath();
  log_.Close();

  std::optional<JournalRun> hinted;
  std::optional<JournalRun> searched;
  ASSERT_TRUE(FindSwitchedDayJournal(journal, from, kNext, &hinted, &err)) << err;
  ASSERT_TRUE(FindDayJournal({journal}, kNext, &searched, &err)) << err;
  ASSERT_TRUE(hinted && searched);
  EXPECT_EQ(hinted->offset, searched->offset);
  EXPECT_EQ(hinted->end, searched->end);
  EXPECT_EQ(hinted->mode, searched->mode) << "the mode a restart checks, also of a switched-to run";
  EXPECT_EQ(hinted->mode, "lm");
  ASSERT_TRUE(FindSwitchedDayJournal(journal, after_load, kNext, &hinted, &err)) << err;
  EXPECT_FALSE(hinted) << "a hint past the state load finds no start of the day";

  // The day before the switch made unreadable: its run start gone, no search finds the run.
  {
    std::fstream file(journal, std::ios::in | std::ios::out | std::ios::binary);
    std::string first_line;
    std::getline(file, first_line);
    file.seekp(0);
    file << std::string(first_line.size(), ' ');
  }
  switched_day_ = kNext;
  switched_journal_ = journal;
  switched_from_ = from;
  auto second = NewRun(1);
  EXPECT_EQ(Start(second), StartupOutcome::kRestored);
  EXPECT_EQ(Of(*second), switched) << "restored from the switch on, the grace's input included";
  EXPECT_GT(replayed_, 0u);
  EXPECT_TRUE(alerts_.empty());
}

// A version before exercise money started each day at zero opened the day with the day
// before's (50 of commission, -5,000 of profit, already in the day's pre_balance 994,950) and
// kept it in every record of the account that day. A mid-day restart from that journal opens the
// day without it, as one from the stored rows does: the balance and the next switch's pre_balance
// are a fresh start's (994,950 less the day's 1.5 of adjust commission; 989,898.5 when the
// money is taken again). A settled day keeps its own exercise money.
TEST_F(StartupTest, AnEarlierVersionsOpeningInTheJournalOpensWithoutTheDayBeforesExerciseMoney) {
  real_views_ = true;
  const auto trader = AddTrader();
  ASSERT_TRUE(trader);
  const std::string key = "u1|0|CNY";
  auto business = [&](FrontCore& core) {
    core.InputAdjustCommission(key, 1.5);
    core.InputAccount(key, [](std::shared_ptr<LmAccount> a) { a->reserve = 7; }, false);
  };
  auto account = [&](FrontCore& core) {
    auto node = core.GetDb()->GetReader(0)->GetNode<LmAccount>(key);
    return node && node->content ? *node->content : LmAccount();
  };
  auto next_pre_balance = [&](FrontCore& core) {
    const auto next = FrontCore::NextInitSnap(core.GetCurrentSnap(), md_);
    for (const auto& a : next->accounts) {
      if (a->GetKey() == key) return a->pre_balance;
    }
    return std::nan("");
  };

  // The earlier version's switch: the opening rows, the status, the opening in its run's journal.
  auto opening = std::make_shared<FrontCoreSnap>();
  auto open = std::make_shared<LmAccount>();
  InitAccount("u1", "u1", trader->id, open);
  open->pre_balance = open->balance = open->client_equity = open->available = 994950;
  open->option_exec_commission = 50;
  open->option_exec_profit = -5000;
  opening->accounts.insert(open);
  DBFrontCore store(test_db_->handle());
  std::string err;
  ASSERT_TRUE(store.SaveInitSnap(kToday, opening, &err)) << err;
  ASSERT_TRUE(store.SaveFrontCoreStatus(kToday, CoreStatus::TRADING, &err)) << err;
  auto first = NewRun(0);
  first->SetStatus(kToday, CoreStatus::TRADING, opening);
  WriteDayReady(markers_, kToday, static_cast<int>(CoreStatus::TRADING));
  Commit();
  business(*first);
  Commit();
  log_.Close();

  auto restarted = NewRun(1);
  ASSERT_EQ(Start(restarted), StartupOutcome::kRestored);
  ASSERT_GT(replayed_, 0u) << "restored from the journal";
  const LmAccount replayed = account(*restarted);
  const double replayed_next = next_pre_balance(*restarted);
  // Business after the restart recomputes the account again from what the replay left.
  restarted->InputAdjustCommission(key, 1.5);
  const double after_more = account(*restarted).balance;
  Commit();
  log_.Close();

  // The same day from the stored rows, with the journals moved away.
  fs::rename(dir_ / "logs", dir_ / "logs_away");
  auto fresh = NewRun(2);
  ASSERT_EQ(Start(fresh), StartupOutcome::kRestored);
  business(*fresh);
  const LmAccount from_rows = account(*fresh);
  EXPECT_DOUBLE_EQ(from_rows.balance, 994948.5);
  EXPECT_DOUBLE_EQ(replayed.balance, from_rows.balance);
  EXPECT_DOUBLE_EQ(replayed.available, from_rows.available);
  EXPECT_DOUBLE_EQ(replayed.option_exec_commission, 0);
  EXPECT_DOUBLE_EQ(replayed.option_exec_profit, 0);
  EXPECT_DOUBLE_EQ(replayed.reserve, 7);
  EXPECT_DOUBLE_EQ(replayed_next, next_pre_balance(*fresh));
  EXPECT_DOUBLE_EQ(replayed_next, 994948.5);
  fresh->InputAdjustCommission(key, 1.5);
  EXPECT_DOUBLE_EQ(after_more, account(*fresh).balance);
  log_.Close();

  // The journal of the restarted run holds the day as it now stands: a second restart from it
  // gives the same figures.
  fs::remove_all(dir_ / "logs");
  fs::rename(dir_ / "logs_away", dir_ / "logs");
  auto again = NewRun(3);
  ASSERT_EQ(Start(again), StartupOutcome::kRestored);
  EXPECT_DOUBLE_EQ(account(*again).balance, after_more);

  // A settled day's own exercise money counts on that day.
  auto settled = std::make_shared<FrontCoreSnap>();
  auto own = std::make_shared<LmAccount>(*open);
  own->balance = own->client_equity = own->available = 989900;
  settled->accounts.insert(own);
  again->SetStatus(kToday, CoreStatus::SETTLED, settled);
  again->InputAdjustCommission(key, 0.5);
  Commit();
  const LmAccount settled_live = account(*again);
  EXPECT_DOUBLE_EQ(settled_live.option_exec_commission, 50);
  EXPECT_DOUBLE_EQ(settled_live.balance, 989899.5);
  const fs::path journal = log_.JournalPath();
  log_.Close();
  auto core = NewRealCore();
  FrontCoreLogReplayer replayer(core);
  ASSERT_TRUE(replayer.RePlay(journal.string(), &err)) << err;
  EXPECT_EQ(core->GetStatus(), CoreStatus::SETTLED);
  EXPECT_DOUBLE_EQ(account(*core).option_exec_commission, 50);
  EXPECT_DOUBLE_EQ(account(*core).balance, 989899.5);
}

// A settled day comes back with its positions and its exercise orders, so that settling it
// again (an operator's correction after a restart) stores them again rather than dropping
// the day's "ExecOrder" rows.
TEST_F(StartupTest, SettledDaysAreKeptWithTheirPositions) {
  DBFrontCore store(test_db_->handle());
  std::string err;
  auto opening = NewRun(0);
  ASSERT_EQ(Start(opening), StartupOutcome::kNewDay);
  InputAccount(*opening);
  Trade(*opening, "1", false);
  for (int day : {kToday, kPrev, 20261201}) {
    ASSERT_TRUE(store.SaveSettlementSnap(day, opening->GetCurrentSnap(), &err)) << err;
    ASSERT_TRUE(store.SaveFrontCoreStatus(day, CoreStatus::SETTLED, &err)) << err;
    auto core = NewRun(day % 100);
    EXPECT_EQ(Start(core), StartupOutcome::kRestored) << day;
    EXPECT_EQ(core->GetTradingDay(), day);
    EXPECT_EQ(core->GetStatus(), CoreStatus::SETTLED);
    EXPECT_EQ(Of(*core).count("account u1|0|CNY"), 1u) << day;
    EXPECT_EQ(Of(*core).count("exec_order u1|e1"), 1u) << day;
    ASSERT_TRUE(store.SaveSettlementSnap(day, core->GetCurrentSnap(), &err)) << err;
    EXPECT_EQ(test_db_->handle()->Select<DbExecOrder>(Where::Eq("trading_day", day), &err).size(), 1u) << day;
  }
}

// ---------------------------------------------------------------- mid-day checkpoints

// A restart from a mid-day checkpoint gives back exactly what a replay of the whole run gives,
// with the server's own views: orders, trades, positions and their lots, accounts' funds and
// margins. The transfers the checkpoint's accounts hold are not applied again by the transfer
// core, those after it are; a trade still waiting for its order waits on after the restart.
class CheckpointRestartTest : public StartupTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CheckpointRestartTest, ACheckpointRestoresWhatAFullReplayRestores) {
  const bool compressed = GetParam();
  real_views_ = true;
  auto trader = AddTrader();
  ASSERT_TRUE(trader);
  auto op = users_->GetUser("u1", true);
  std::string err;
  auto first = NewRun(0, compressed);
  ASSERT_EQ(Start(first), StartupOutcome::kNewDay);
  InputTraderAccount(*first, trader->id);
  auto transfers = TransferCore::Create(test_db_->handle(), users_, first, SystemMode::LM, logger_, &err);
  ASSERT_TRUE(transfers->Deposit(op, trader, 1000, "", &err)) << err;
  Trade(*first, "1", false);
  EarlyTrade(*first, "c");
  Commit();
  Checkpoint(*first);
  // A checkpoint built while the day goes on: taken here, written after two more turns.
  const uint64_t taken_at = log_.Journal()->CommittedBytes();
  auto build = first->TakeCheckpoint(taken_at);
  ASSERT_TRUE(build);
  ASSERT_TRUE(transfers->Deposit(op, trader, 200, "", &err)) << err;
  Trade(*first, "2", false);
  Commit();
  LateOrder(*first, "c");
  Commit();
  ASSERT_TRUE(WriteCheckpointFile(log_.JournalPath(), taken_at, build(), nullptr, &err)) << err;
  Trade(*first, "3", false);
  ASSERT_TRUE(transfers->Withdraw(op, trader, 50, "", &err)) << err;
  Commit();
  const Fingerprint live = Whole(*first);
  ASSERT_TRUE(live.count("trade " + hwlib::future::TradeBase::MakeKey("u1", "ec", "xc"))) << [&] {
    std::string keys;
    for (const auto& [k, v] : live) keys += k + "\n";
    return keys;
  }();
  const fs::path first_journal = log_.JournalPath();
  log_.Abandon();

  // Restarted from the checkpoint, the transfer core built after the start-up as the server does.
  auto second = NewRun(1, compressed);
  ASSERT_EQ(Start(second), StartupOutcome::kRestored);
  const size_t from_checkpoint = replayed_;
  TransferCore::Create(test_db_->handle(), users_, second, SystemMode::LM, logger_, &err);
  EXPECT_EQ(Whole(*second), live);
  auto account = second->GetDb()->GetReader(0)->GetNode<LmAccount>("u1|0|CNY");
  ASSERT_TRUE(account && account->content);
  EXPECT_DOUBLE_EQ(account->content->deposit, 1200);
  EXPECT_DOUBLE_EQ(account->content->withdraw, 50);
  std::set<int64_t> rows;
  for (const auto& row : test_db_->handle()->Select<TransferRecord>(Where(), &err)) rows.insert(row.id);
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(second->TransfersHeld().ids, rows);
  log_.Abandon();

  // The same run replayed from its start, as a restart without the checkpoint did.
  std::optional<JournalRun> run;
  ASSERT_TRUE(FindDayJournal({first_journal}, kToday, &run, &err)) << err;
  ASSERT_TRUE(run);
  EXPECT_EQ(run->checkpoint_file, CheckpointFilePath(first_journal, taken_at)) << "the newest checkpoint";
  EXPECT_EQ(run->resume, taken_at);
  run->checkpoint_file.clear();
  jotlog::MuteJournal(true);
  auto third = NewRealCore();
  size_t from_start = 0;
  EXPECT_TRUE(ReplayDayJournal(third, *run, &from_start, &err)) << err;
  TransferCore::Create(test_db_->handle(), users_, third, SystemMode::LM, logger_, &err);
  jotlog::MuteJournal(false);
  EXPECT_EQ(Whole(*third), live);
  EXPECT_LT(from_checkpoint, from_start);

  // A restart of the restart (whose opening state is the checkpoint's) counts transfers alike.
  auto fourth = NewRun(2, compressed);
  ASSERT_EQ(Start(fourth), StartupOutcome::kRestored);
  TransferCore::Create(test_db_->handle(), users_, fourth, SystemMode::LM, logger_, &err);
  EXPECT_EQ(Whole(*fourth), live);
  EXPECT_TRUE(alerts_.empty());
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, CheckpointRestartTest, ::testing::Bool());

// ---------------------------------------------------------------- transfers by identity

// What a restart must give back of the money: every account's deposits and withdrawals.
Fingerprint Funds(FrontCore& core) {
  Fingerprint f;
  for (const auto& [key, node] : core.GetDb()->GetReader(0)->GetNodeMap<LmAccount>()) {
    if (node->content) f[std::string(key)] = std::to_string(node->content->deposit) + "/" + std::to_string(node->content->withdraw);
  }
  return f;
}

// The transfer core re-applies the day's stored transfers the restored state does not hold, known
// by their row ids: neither a trader deleted since (whose rows the transfer core no longer takes)
// nor a settlement upload of the live day (which rewrites a backend account's rows) moves what a
// restart applies, with or without a checkpoint in the newest run. Every restart is a kill -9
// (the log abandoned) and must give back the funds the live core held.
enum class Step { kDepositU1, kDepositU1Again, kDepositU2, kWithdrawU2, kDepositBackend, kDeleteU2, kUpload, kCheckpoint, kRestart };

struct TransferCase {
  const char* name;
  std::vector<Step> steps;  // a restart follows the last
};

class TransferRestartTest : public StartupTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TransferRestartTest, ARestartAppliesExactlyTheTransfersTheStateLacks) {
  real_views_ = true;
  std::string err;
  ASSERT_TRUE(InitUserGroupRoleData(test_db_->handle(), "admin", "Adm1n-pass", logger_, &err)) << err;
  // A backend account's trader, as a settlement upload names it (its broker is not needed here).
  Trader b1;
  b1.trader_name = "b1";
  b1.password = "x";
  b1.trader_type = TraderType::BACKEND;
  ASSERT_TRUE(test_db_->handle()->Insert(b1, &err)) << err;
  users_ = UserGroupRole::Create(nullptr, test_db_->handle(), logger_, nullptr);
  for (const char* name : {"u1", "u2"}) {
    Trader t;
    t.trader_name = name;
    t.password = "Front123";
    t.trader_type = TraderType::FRONT;
    ASSERT_TRUE(users_->AddTrader(t, &err)) << err;
  }
  auto op = users_->GetUser("admin", true);
  auto u1 = users_->GetTrader("u1");
  auto u2 = users_->GetTrader("u2");
  auto backend = users_->GetTrader("b1");
  ASSERT_TRUE(op && u1 && u2 && backend);

  int run = 0;
  auto core = NewRun(run);
  ASSERT_EQ(Start(core), StartupOutcome::kNewDay);
  auto transfers = TransferCore::Create(test_db_->handle(), users_, core, SystemMode::LM, logger_, &err);
  std::vector<Step> steps = GetParam().steps;
  steps.push_back(Step::kRestart);
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    switch (steps[i]) {
      case Step::kDepositU1:
        ASSERT_TRUE(transfers->Deposit(op, u1, 500, "", &err)) << err;
        break;
      case Step::kDepositU1Again:
        ASSERT_TRUE(transfers->Deposit(op, u1, 300, "", &err)) << err;
        break;
      case Step::kDepositU2:
        ASSERT_TRUE(transfers->Deposit(op, u2, 1000, "", &err)) << err;
        break;
      case Step::kWithdrawU2:
        ASSERT_TRUE(transfers->Withdraw(op, u2, 1000, "", &err)) << err;
        break;
      case Step::kDepositBackend:
        ASSERT_TRUE(transfers->Deposit(op, backend, 100, "", &err)) << err;
        break;
      case Step::kDeleteU2:
        ASSERT_TRUE(users_->DeleteTrader(u2, &err)) << err;
        break;
      case Step::kUpload: {
        // The monitoring centre's transfers of the backend account for the live day replace its rows.
        auto snap = std::make_shared<FrontCoreSnap>();
        auto t = std::make_shared<LmTransfer>();
        t->trading_day = kToday;
        t->trader_id = backend->id;
        t->operator_id = 1;
        t->amount = 5000;
        snap->transfers.insert(t);
        ASSERT_TRUE(DBFrontCore(test_db_->handle()).SaveSettlementSnapByMonitor(kToday, snap, backend, &err)) << err;
        break;
      }
      case Step::kCheckpoint:
        Checkpoint(*core);
        break;
      case Step::kRestart: {
        const Fingerprint live = Funds(*core);
        log_.Abandon();
        core = NewRun(++run);
        ASSERT_EQ(Start(core), StartupOutcome::kRestored);
        transfers = TransferCore::Create(test_db_->handle(), users_, core, SystemMode::LM, logger_, &err);
        EXPECT_EQ(Funds(*core), live);
        break;
      }
    }
    Commit();
  }
  auto account = core->GetDb()->GetReader(0)->GetNode<LmAccount>("u1|0|CNY");
  ASSERT_TRUE(account && account->content);
  const bool again = std::count(steps.begin(), steps.end(), Step::kDepositU1Again) > 0;
  EXPECT_DOUBLE_EQ(account->content->deposit, again ? 800 : 500);
  EXPECT_TRUE(alerts_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, TransferRestartTest,
    ::testing::Values(
        // A restart opens the next run from a checkpoint holding three transfers; the emptied
        // trader is deleted, another deposit follows, kill -9.
        TransferCase{"RestartFromACheckpointThenDelete",
                     {Step::kDepositU2, Step::kDepositU1, Step::kWithdrawU2, Step::kCheckpoint, Step::kRestart,
                      Step::kDeleteU2, Step::kDepositU1Again}},
        // The same with the checkpoint in the newest run.
        TransferCase{"CheckpointInTheNewestRunThenDelete",
                     {Step::kDepositU2, Step::kDepositU1, Step::kWithdrawU2, Step::kCheckpoint, Step::kDeleteU2,
                      Step::kDepositU1Again}},
        // The trader deleted between two restarts.
        TransferCase{"DeletedBetweenTwoRestarts",
                     {Step::kDepositU2, Step::kDepositU1, Step::kWithdrawU2, Step::kCheckpoint, Step::kRestart,
                      Step::kDeleteU2, Step::kRestart, Step::kDepositU1Again}},
        TransferCase{"NoCheckpoint",
                     {Step::kDepositU2, Step::kDepositU1, Step::kWithdrawU2, Step::kRestart, Step::kDepositU1Again}},
        // A settlement upload of the live day replaces the backend account's rows (two earlier
        // deposits by one row) after a checkpoint, after a restart, and on the day's opening state.
        TransferCase{"UploadAfterACheckpoint",
                     {Step::kDepositU1, Step::kDepositBackend, Step::kDepositBackend, Step::kCheckpoint, Step::kUpload,
                      Step::kDepositU1Again}},
        TransferCase{"UploadAfterARestart",
                     {Step::kDepositU1, Step::kDepositBackend, Step::kDepositBackend, Step::kCheckpoint, Step::kRestart,
                      Step::kUpload, Step::kDepositU1Again}},
        TransferCase{"UploadOnTheOpeningState", {Step::kDepositU1, Step::kUpload}}),
    [](const ::testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });

// A database that refuses the transfer rows at a restart (one transient error): the run gets no
// transfer core, with the reason, and writes no ready marker (the server ends it before it
// trades); the next restart applies every transfer once.
class UnreadableTransfersTest : public StartupTest, public ::testing::WithParamInterface<db::testing::Backend> {
 protected:
  UnreadableTransfersTest() { backend_ = GetParam(); }
  void SetAside(bool aside) {
    const std::string stored = TransferRecord::TABLENAME;
    const std::string from = aside ? stored : stored + "Aside";
    const std::string to = aside ? stored + "Aside" : stored;
    std::string err;
    ASSERT_TRUE(test_db_->Exec("ALTER TABLE \"" + from + "\" RENAME TO \"" + to + "\"", nullptr, &err)) << err;
  }
};

TEST_P(UnreadableTransfersTest, NoRunTradesWithoutThemAndTheNextAppliesThem) {
  const TraderDay first = OpenTraderDay();
  ASSERT_TRUE(first.transfers);
  std::string err;
  ASSERT_TRUE(first.transfers->Deposit(first.op, first.trader, 500, "", &err)) << err;
  ASSERT_TRUE(first.transfers->Withdraw(first.op, first.trader, 200, "", &err)) << err;
  Commit();
  const Fingerprint live = Funds(*first.core);
  log_.Abandon();

  SetAside(true);
  write_ready_ = false;
  auto second = NewRun(1);
  ASSERT_EQ(Start(second), StartupOutcome::kRestored);
  err.clear();
  EXPECT_FALSE(TransferCore::Create(test_db_->handle(), users_, second, SystemMode::LM, logger_, &err));
  EXPECT_EQ(err.rfind("转账记录读取失败: ", 0), 0u) << err;
  log_.Abandon();

  SetAside(false);
  write_ready_ = true;
  auto third = NewRun(2);
  ASSERT_EQ(Start(third), StartupOutcome::kRestored);
  ASSERT_TRUE(TransferCore::Create(test_db_->handle(), users_, third, SystemMode::LM, logger_, &err)) << err;
  EXPECT_EQ(Funds(*third), live);
  EXPECT_TRUE(alerts_.empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, UnreadableTransfersTest,
                         ::testing::Values(db::testing::Backend::kSqlite, db::testing::Backend::kPostgres),
                         [](const auto& info) { return db::testing::BackendName(info.param); });

// A state from an older journal says only how many of the day's first stored transfers it
// holds: those are passed over and the rest applied, and the core holds the count beside the ids
// of the rows applied since (a state built on it writes both on).
TEST_F(StartupTest, AnOlderJournalsStateHoldsTheDaysFirstTransfersByCount) {
  const TraderDay first = OpenTraderDay();
  ASSERT_TRUE(first.transfers);
  const auto& [trader, op, core, transfers] = first;
  std::string err;
  ASSERT_TRUE(transfers->Deposit(op, trader, 500, "", &err)) << err;
  auto older = core->GetCurrentSnap();
  older->transfers_held = HeldTransfers{{}, 1};
  auto later = transfers->Deposit(op, trader, 300, "", &err);
  ASSERT_TRUE(later) << err;
  jotlog::MuteJournal(true);
  auto second = NewRealCore();
  second->SetStatus(kToday, CoreStatus::TRADING, older);
  TransferCore::Create(test_db_->handle(), users_, second, SystemMode::LM, logger_, &err);
  jotlog::MuteJournal(false);
  auto account = second->GetDb()->GetReader(0)->GetNode<LmAccount>("u1|0|CNY");
  ASSERT_TRUE(account && account->content);
  EXPECT_DOUBLE_EQ(account->content->deposit, 800);
  EXPECT_EQ(second->TransfersHeld(), (HeldTransfers{{later->id}, 1}));
}

// The newest checkpoint file unusable: cut by kill -9 while written (only its temporary file,
// or a file missing its end), changed after it was written, of another day, or stale (the journal
// holds less than it covers: units lost in a crash after the checkpoint was on disk). It is
// passed over for the one before, and the day is what the journal holds; a whole one is used.
enum class NewestCheckpoint { kWhole, kOnlyTemporary, kEndLineCut, kHalfWritten, kGrown, kOtherDay, kStale };

class UnusableCheckpointTest : public StartupTest, public ::testing::WithParamInterface<NewestCheckpoint> {};

TEST_P(UnusableCheckpointTest, IsPassedOverForTheOneBefore) {
  const NewestCheckpoint newest = GetParam();
  real_views_ = true;
  auto first = NewRun(0);
  ASSERT_EQ(Start(first), StartupOutcome::kNewDay);
  InputTraderAccount(*first, 1);
  Trade(*first, "1", false);
  Commit();
  const fs::path older = Checkpoint(*first);
  Trade(*first, "2", false);
  Commit();
  const Fingerprint middle = Whole(*first);
  const uint64_t middle_at = log_.Journal()->CommittedBytes();
  Trade(*first, "3", false);
  Commit();
  const Fingerprint last = Whole(*first);
  const fs::path file = Checkpoint(*first);
  const fs::path journal = log_.JournalPath();
  log_.Abandon();
  ASSERT_NE(older, file);
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t file_records = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) - 1;  // less its end
  switch (newest) {
    case NewestCheckpoint::kWhole:
      break;
    case NewestCheckpoint::kOnlyTemporary:
      fs::rename(file, file.string() + ".tmp");
      break;
    case NewestCheckpoint::kEndLineCut:
      fs::resize_file(file, text.size() - 1);
      break;
    case NewestCheckpoint::kHalfWritten:
      fs::resize_file(file, text.size() / 2);
      break;
    case NewestCheckpoint::kGrown:
      std::ofstream(file, std::ios::app) << text.substr(text.find('\n') + 1);
      break;
    case NewestCheckpoint::kOtherDay: {
      // The same bytes, but its head names the next day.
      const size_t at = text.find(std::to_string(kToday));
      ASSERT_LT(at, text.find('\n'));
      text.replace(at, 8, std::to_string(kNext));
      std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
      break;
    }
    case NewestCheckpoint::kStale:
      fs::resize_file(journal, middle_at);
      break;
  }

  auto second = NewRun(1);
  ASSERT_EQ(Start(second), StartupOutcome::kRestored);
  EXPECT_EQ(Whole(*second), newest == NewestCheckpoint::kStale ? middle : last);
  if (newest == NewestCheckpoint::kWhole) {
    EXPECT_EQ(replayed_, file_records) << "only the newest checkpoint is read";
  } else if (newest != NewestCheckpoint::kStale) {  // there the state itself shows it
    EXPECT_GT(replayed_, file_records) << "the checkpoint before and the records after it";
  }
  // The older one is kept as the fallback of the newest.
  EXPECT_TRUE(fs::exists(older));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableCheckpointTest,
    ::testing::Values(NewestCheckpoint::kWhole, NewestCheckpoint::kOnlyTemporary, NewestCheckpoint::kEndLineCut,
                      NewestCheckpoint::kHalfWritten, NewestCheckpoint::kGrown, NewestCheckpoint::kOtherDay,
                      NewestCheckpoint::kStale));

// A checkpoint belongs to its day: one taken before a day switch inside the run is never where
// the switched-to day starts; one of the new day is.
TEST_F(StartupTest, ACheckpointBeforeADaySwitchIsNotTheNewDays) {
  std::string err;
  auto first = OpenedDay();
  ASSERT_TRUE(first);
  Checkpoint(*first);
  SwitchToNext(*first);
  Trade(*first, "2");
  Commit();
  const fs::path journal = log_.JournalPath();
  std::optional<JournalRun> run;
  ASSERT_TRUE(FindDayJournal({journal}, kNext, &run, &err)) << err;
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->checkpoint_file.empty()) << "the old day's checkpoint is passed over";
  const fs::path new_day = Checkpoint(*first);
  Trade(*first, "3");
  Commit();
  const Fingerprint switched = Of(*first);
  log_.Close();
  ASSERT_TRUE(FindDayJournal({journal}, kNext, &run, &err)) << err;
  ASSERT_TRUE(run);
  EXPECT_EQ(run->checkpoint_file, new_day);

  auto second = NewRun(1);
  EXPECT_EQ(Start(second), StartupOutcome::kRestored);
  EXPECT_EQ(Of(*second), switched);
  EXPECT_TRUE(alerts_.empty());
}

// A day of many orders with the server's trigger: every checkpoint is written by a thread other
// than the trading thread, to a file of its own, and the trading thread never waits for it: while
// the writer is held at the first checkpoint the turns go on, and none is taken meanwhile (one at
// a time), however long the writer takes. The journal holds no checkpoint, and a restart from
// the last one gives back the day record by record.
TEST_F(StartupTest, CheckpointsAreWrittenOffTheTradingThread) {
  real_views_ = true;
  auto core = NewRun(0);
  ASSERT_EQ(Start(core), StartupOutcome::kNewDay);
  InputTraderAccount(*core, 1);
  Commit();
  constexpr uint64_t kEvery = 8 << 10;
  JournalCheckpoints checkpoints(kEvery);
  checkpoints.StateOnFile(log_.Journal()->CommittedBytes());
  // The first checkpoint's writer waits until the trading thread lets it go; it gives up only
  // long after any turn, which would mean that the trading thread waited for it.
  std::promise<void> let_go;
  std::shared_future<void> gate = let_go.get_future().share();
  std::atomic<bool> writer_gave_up{false};
  bool hold_next = true;
  const auto take = [&](uint64_t from) -> JournalCheckpoints::Build {
    JournalCheckpoints::Build build = core->TakeCheckpoint(from);
    if (!build || !hold_next) return build;
    hold_next = false;
    return [build = std::move(build), gate, &writer_gave_up]() {
      if (gate.wait_for(std::chrono::minutes(2)) != std::future_status::ready) writer_gave_up = true;
      return build();
    };
  };
  const std::thread::id trading = std::this_thread::get_id();
  size_t written = 0;
  auto check = [&](const std::optional<CheckpointWritten>& done) {
    if (!done) return;
    ++written;
    EXPECT_NE(done->writer, trading);
    EXPECT_TRUE(done->error.empty()) << done->error;
    EXPECT_TRUE(fs::exists(done->file));
  };
  int turns = 0;
  const auto turn = [&] {
    Trade(*core, std::to_string(turns++), false);
    Commit();
    return checkpoints.AfterCommit(take, log_.JournalPath(), log_.Journal()->CommittedBytes());
  };
  size_t taken = 0;
  while (taken == 0 && turns < 60) taken += turn();
  ASSERT_EQ(taken, 1u) << "the first checkpoint falls due within 60 turns";
  // Held: the turns go on past the point where the next checkpoint is due, and take none.
  const uint64_t first_at = log_.Journal()->CommittedBytes();
  int held_turns = 0;
  while (log_.Journal()->CommittedBytes() - first_at < 2 * kEvery) {
    EXPECT_FALSE(turn());
    EXPECT_TRUE(checkpoints.Busy());
    ++held_turns;
  }
  EXPECT_GT(held_turns, 1);
  let_go.set_value();
  checkpoints.Wait();
  check(checkpoints.Finished());
  EXPECT_FALSE(writer_gave_up) << "the trading thread waited for the writer";
  // The rest of a day of 60 turns and at least three checkpoints, each waited for once taken:
  // when one falls due depends on the journal's bytes alone, never on how fast the writer is.
  while ((turns < 60 || taken < 3) && turns < 200) {
    if (!turn()) continue;
    ++taken;
    checkpoints.Wait();
    check(checkpoints.Finished());
  }
  std::printf("turns %d (%d while the writer was held), checkpoints %zu\n", turns, held_turns, taken);
  EXPECT_GE(taken, 3u) << "three checkpoints within 200 turns";
  EXPECT_EQ(written, taken);
  // One more at the end, with no record after it: the state it holds is the whole day's, merged
  // from the writes since each checkpoint before.
  const fs::path last = Checkpoint(*core);
  const Fingerprint live = Whole(*core);
  const fs::path journal = log_.JournalPath();
  log_.Abandon();
  std::string err;
  bool in_journal = false;
  ASSERT_TRUE(ForEachJournalLine(journal, 0, UINT64_MAX, &err, [&](std::string& line, uint64_t, uint64_t) {
    in_journal = in_journal || ClassifyLine(line).kind == LineKind::kCheckpoint;
    return true;
  })) << err;
  EXPECT_FALSE(in_journal);
  EXPECT_EQ(CheckpointFiles(journal).size(), 2u) << "the newest and the one before are kept";

  auto second = NewRun(1);
  ASSERT_EQ(Start(second), StartupOutcome::kRestored);
  EXPECT_EQ(Whole(*second), live);
  std::ifstream in(last, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(replayed_, static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) - 1) << "the checkpoint alone";
}

// Many restarts in a day, orders changing over and over: with checkpoints every restart reads
// about one state and the records since the last checkpoint, however many runs came before;
// without them every restart reads the whole day's records again.
class ManyRestartsTest : public StartupTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ManyRestartsTest, RecordsReadAtARestartStayBounded) {
  const bool checkpoints_on = GetParam();
  constexpr int kRuns = 12;
  constexpr int kTurnsPerRun = 6;
  size_t state_records = 0;
  size_t turn_records = 0;
  std::vector<size_t> read;
  for (int r = 0; r < kRuns; ++r) {
    auto core = NewRun(r);
    // The server's trigger, counting from the run's start, tight enough to write a checkpoint as
    // soon as the records since the last state outweigh it.
    JournalCheckpoints checkpoints(checkpoints_on ? 1 : 0);
    checkpoints.StateOnFile(log_.Journal()->CommittedBytes());
    const auto take = [&core](uint64_t from) { return core->TakeCheckpoint(from); };
    ASSERT_NE(Start(core), StartupOutcome::kNotInited);
    if (r > 0) read.push_back(replayed_);
    if (r == 0) InputAccount(*core);
    for (int t = 0; t < kTurnsPerRun; ++t) {
      // The same three orders again and again: the state stays small while the day goes on.
      Trade(*core, std::to_string(t % 3), false);
      Commit();
      if (checkpoints.AfterCommit(take, log_.JournalPath(), log_.Journal()->CommittedBytes())) checkpoints.Wait();
    }
    const Fingerprint state = Whole(*core);
    state_records = state.size() + 1;  // its records and the load's two lines, less the day
    log_.Abandon();
  }
  turn_records = 4;  // a turn re-enters the three orders, four order inputs
  // A checkpoint (the state) and at most about as many bytes of records after it, and a turn.
  const size_t bound = 3 * state_records + 2 * turn_records;
  ASSERT_EQ(read.size(), static_cast<size_t>(kRuns - 1));
  if (checkpoints_on) {
    for (size_t i = 0; i < read.size(); ++i) EXPECT_LE(read[i], bound) << "restart " << i + 1;
  } else {
    EXPECT_GT(read.back(), 2 * bound) << "without checkpoints the whole day is read";
    EXPECT_GT(read.back(), read.front());
  }
}

INSTANTIATE_TEST_SUITE_P(OnAndOff, ManyRestartsTest, ::testing::Bool());

// A restore journals what it replays in units of their own as it goes. Killed after some of
// them are on file (and in the middle of the next), before its ready marker, its run is passed
// over: the next restart restores from the run before, whole, and equals the live day.
class RestoreKilledBetweenPiecesTest : public StartupTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RestoreKilledBetweenPiecesTest, RestartsFromThePreviousReadyRun) {
  const bool checkpoint = GetParam();
  real_views_ = true;
  auto first = NewRun(0);
  ASSERT_EQ(Start(first), StartupOutcome::kNewDay);
  InputAccount(*first);
  Trade(*first, "1", false);
  Commit();
  if (checkpoint) Checkpoint(*first);
  Trade(*first, "2", false);
  Commit();
  const Fingerprint live = Whole(*first);
  log_.Abandon();

  // The restore, in small pieces; the process dies before its ready marker.
  auto second = RestoreInPieces(1, false);
  const size_t records = replayed_;
  ASSERT_EQ(Whole(*second), live);
  const fs::path journal = log_.JournalPath();
  log_.Abandon();
  std::string text;
  {
    std::ifstream in(journal, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<size_t> unit_ends;  // the byte after each unit's end line
  const std::string end_mark = std::string("\"") + kKindMember + "\":\"" + kUnitEndMessage + "\"";
  for (size_t at = text.find(end_mark); at != std::string::npos; at = text.find(end_mark, at + 1)) {
    unit_ends.push_back(text.find('\n', at) + 1);
  }
  // The run start's unit, then the pieces.
  ASSERT_GE(unit_ends.size(), 5u) << "the restore was journaled in pieces";
  const size_t cut = unit_ends[3] + (unit_ends[4] - unit_ends[3]) / 2;
  fs::resize_file(journal, cut);

  write_ready_ = true;
  auto third = NewRun(2);
  ASSERT_EQ(Start(third), StartupOutcome::kRestored);
  EXPECT_EQ(replayed_, records) << "restored from the first run, as the second was";
  EXPECT_EQ(Whole(*third), live);
  log_.Abandon();

  // Its own restore, whole and ready, is what a later restart reads.
  auto fourth = NewRun(3);
  ASSERT_EQ(Start(fourth), StartupOutcome::kRestored);
  EXPECT_EQ(Whole(*fourth), live);
  EXPECT_TRUE(alerts_.empty());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutCheckpoint, RestoreKilledBetweenPiecesTest, ::testing::Bool());

// A stop that comes during a restore ends it at its next record: the core stays NOT_INITED
// (nothing of the part replayed may trade) and no operator is alerted (the day is sound); the
// stopped run writes no ready marker, so that the next start restores the whole day from the
// run before it.
TEST_F(StartupTest, AStopDuringARestoreEndsItAndTheNextRestoresTheWholeDay) {
  real_views_ = true;
  auto first = NewRun(0);
  ASSERT_EQ(Start(first), StartupOutcome::kNewDay);
  InputAccount(*first);
  for (int i = 0; i < 20; ++i) Trade(*first, std::to_string(i), false);
  Commit();
  const Fingerprint live = Whole(*first);
  log_.Abandon();

  write_ready_ = false;
  stop_after_ = 40;
  auto stopped = NewRun(1);
  EXPECT_EQ(Start(stopped), StartupOutcome::kStopped);
  EXPECT_EQ(stopped->GetStatus(), CoreStatus::NOT_INITED);
  EXPECT_EQ(stopped->GetTradingDay(), 0);
  EXPECT_TRUE(alerts_.empty()) << alerts_.front();
  log_.Close();  // the stopped process's clean-up puts what it journaled on file

  write_ready_ = true;
  stop_after_ = -1;
  auto next = NewRun(2);
  ASSERT_EQ(Start(next), StartupOutcome::kRestored);
  EXPECT_EQ(Whole(*next), live);
  EXPECT_TRUE(alerts_.empty());
}

// With the core's publication held (as the server holds it), a restore publishes to the core's
// other readers what each of its pieces put on file as it goes, not only once it is whole: they
// take the day in (and let its record versions go) while it is replayed. The day is longer than
// one of the replay's input batches, so that some commit before its end.
TEST_F(StartupTest, ARestorePublishesEachPieceOnFile) {
  real_views_ = true;
  auto first = NewRun(0);
  ASSERT_EQ(Start(first), StartupOutcome::kNewDay);
  InputAccount(*first);
  for (int i = 0; i < 150; ++i) Trade(*first, std::to_string(i), false);
  Commit();
  const Fingerprint live = Whole(*first);
  log_.Abandon();

  auto second = RestoreInPieces(1, true);
  ASSERT_EQ(Whole(*second), live);
  auto reader1 = second->GetDb()->GetReader(1);
  EXPECT_FALSE(reader1->GetNodeMap<LmOrder>().empty()) << "nothing published while the restore went to file";
  // The rest is published with the unit that puts it on file.
  Commit();
  second->GetDb()->PublishCommits();
  reader1->UpdateData();
  EXPECT_EQ(Whole(*second, 1), live);
}

}  // namespace
}  // namespace lm

// The day cycle over a real database (SQLite and PostgreSQL), a real front core and the real
// settlement manager, with a mocked clock: when it settles, when it switches and to which day,
// what holds it back and what it tells the operator.
#include <gtest/gtest.h>

#include "settlement/settlement_test_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/date_time.h"
#include "db_tables/order_tables.h"
#include "front_core/db_front_core.h"
#include "runtime/routine_job.h"
#include "settlement/settlement_manager.h"
#include "settlement/settlement_result.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"

namespace lm {
namespace {

namespace fs = std::filesystem;
using hwlib::md::ProductClass;

constexpr int kFriday = 20261218;
constexpr int kMonday = 20261221;

struct Alerted {
  std::string text;
  bool success;
  bool to_admins;
};

class RoutineTest : public testing::SettlementFixture {
 protected:
  void SetUp() override {
    SettlementFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("lm_routine_test_" + std::to_string(getpid()) + "_" + std::to_string(rd()));
    md_->Add("SHFE", "rb2605", ProductClass::FUTURE, 10)->settlement = 3500;
    md_->Add("SHFE", "al2605", ProductClass::FUTURE, 5);  // no settlement price yet
    md_->instruments.at("SHFE.cu2605C70000")->pre_settlement = 120;  // an option settles at it
    api_ = hwlib::JrApi::Create({}, t_->logger);
    backend_->api = api_;
    settlement_ = SettlementManager::Create(nullptr, t_->handle(), md_, front_, users_, modes_, backend_, t_->logger);
    options_.schedule = false;
    options_.alert = [this](const std::string& text, bool success, bool admins) {
      alerts_.push_back({text, success, admins});
    };
    MakeJob();
  }
  // The job (again) with options_.
  void MakeJob() {
    job_.reset();
    job_ = std::make_shared<RoutineJob>(nullptr, t_->handle(), front_, users_, md_, nullptr, settlement_, t_->logger,
                                        nullptr, nullptr, options_);
    job_->SetTradingDayChangeListener("b", [this] { heard_.push_back("b"); });
    job_->SetTradingDayChangeListener("a", [this] { heard_.push_back("a"); });
  }
  void TearDown() override {
    hwlib::MockDateTime(0);
    job_.reset();
    settlement_.reset();
    if (api_) api_->CleanUp();
    std::error_code ec;
    fs::remove_all(dir_, ec);
    SettlementFixture::TearDown();
  }

  static void At(const char* date, const char* time) { hwlib::MockDateTime(hwlib::StringToEpochNano(date, time, 8, 0)); }

  // Opens day on the front core with every trader's account, as the start-up does.
  void Open(int day) {
    front_->SetStatus(day, CoreStatus::TRADING, nullptr);
    job_->EnsureEveryTraderHasSnap(false);
  }
  void Hold(const std::string& user, const std::string& instrument, int lots) {
    front_->InputPosition(hwlib::future::PositionBase::MakeKey(user, 0, "SHFE." + instrument),
                          [&](std::shared_ptr<LmPosition> p) {
                            p->user_key = user;
                            p->investor_id = user;
                            p->exchange_id = "SHFE";
                            p->instrument_id = instrument;
                            p->subpos_long_spec.volume_today = lots;
                          },
                          true);
  }
  std::pair<int, CoreStatus> StoredStatus() {
    DBFrontCore store(t_->handle());
    int day = 0;
    CoreStatus status = CoreStatus::NOT_INITED;
    std::string err;
    store.LoadFrontCoreStatus(&day, &status, &err);
    return {day, status};
  }
  std::pair<int, CoreStatus> Core() { return {front_->GetTradingDay(), front_->GetStatus()}; }
  void Store(const std::string& user, SettlementState state) {
    SettlementResult results(t_->handle());
    std::string err;
    ASSERT_TRUE(results.UpdateResult({front_->GetTradingDay(), user, state, ""}, &err)) << err;
  }
  void LogIn(const std::string& name, const std::string& server) {
    auto account = backend_->GetBackendAccount(name);
    account->server_name = server;
    account->status = static_cast<int>(BackendAccountStatus::LOGINED);
  }

  fs::path dir_;
  RoutineJobOptions options_;
  std::shared_ptr<hwlib::JrApi> api_;
  std::shared_ptr<SettlementManager> settlement_;
  std::shared_ptr<RoutineJob> job_;
  std::vector<Alerted> alerts_;
  std::vector<std::string> heard_;
};

// Friday 15:29:59 nothing; 15:30:00 settles; the next pass switches to Monday and tells the
// listeners in name order.
TEST_P(RoutineTest, SettlesAtSettleTimeAndSwitchesFridayToMonday) {
  Open(kFriday);
  Hold("f1", "rb2605", 2);
  At("2026-12-18", "15:29:59");
  job_->ScheduledOperations();
  EXPECT_EQ(Core(), std::make_pair(kFriday, CoreStatus::TRADING));
  At("2026-12-17", "15:31:00");  // the day before the trading day: not its date
  job_->ScheduledOperations();
  EXPECT_EQ(Core(), std::make_pair(kFriday, CoreStatus::TRADING));

  At("2026-12-18", "15:30:00");
  job_->ScheduledOperations();
  EXPECT_EQ(Core(), std::make_pair(kFriday, CoreStatus::SETTLED));
  EXPECT_EQ(StoredStatus(), std::make_pair(kFriday, CoreStatus::SETTLED));
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].text, "结算成功: 交易日 20261218");
  EXPECT_TRUE(heard_.empty());

  job_->ScheduledOperations();
  EXPECT_EQ(Core(), std::make_pair(kMonday, CoreStatus::TRADING));
  EXPECT_EQ(StoredStatus(), std::make_pair(kMonday, CoreStatus::TRADING));
  EXPECT_EQ(heard_, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(alerts_.back().text, "初始化交易日成功: 交易日 20261221");
  // The lots came over into Monday's opening snapshot.
  auto node = front_->GetDb()->GetReader(0)->GetNode<LmPosition>(
      hwlib::future::PositionBase::MakeKey("f1", 0, "SHFE.rb2605"));
  ASSERT_TRUE(node && node->content);
  EXPECT_EQ(node->content->VolumeLong(), 2);
  EXPECT_NE(log_.str().find("auto init trading day success"), std::string::npos);
}

// While the database is known not to answer, a pass that is due leaves its steps (no statement
// is sent, nothing is alerted); the first pass after it is confirmed again settles, and the next
// switches.
TEST_P(RoutineTest, APassWhileTheDatabaseIsUnconfirmedLeavesItsStepsToTheNextPass) {
  bool unconfirmed = true;
  options_.database_unconfirmed = [&unconfirmed] { return unconfirmed; };
  MakeJob();
  Open(kFriday);
  Hold("f1", "rb2605", 2);
  At("2026-12-18", "15:30:00");
  job_->ScheduledOperations();
  job_->ScheduledOperations();
  EXPECT_EQ(Core(), std::make_pair(kFriday, CoreStatus::TRADING));
  EXPECT_NE(StoredStatus().second, CoreStatus::SETTLED);
  EXPECT_TRUE(alerts_.empty());
  EXPECT_NE(log_.str().find("database not confirmed, the day cycle waits for it"), std::string::npos);

  unconfirmed = false;
  job_->ScheduledOperations();
  EXPECT_EQ(Core(), std::make_pair(kFriday, CoreStatus::SETTLED));
  EXPECT_EQ(StoredStatus(), std::make_pair(kFriday, CoreStatus::SETTLED));
  unconfirmed = true;
  job_->ScheduledOperations();
  EXPECT_EQ(Core(), std::make_pair(kFriday, CoreStatus::SETTLED));
  unconfirmed = false;
  job_->ScheduledOperations();
  EXPECT_EQ(Core(), std::make_pair(kMonday, CoreStatus::TRADING));
}

// Settlement prices: a future without one holds the settlement back silently, an option does
// not, an instrument the market data does not know holds it back with one alert a day.
TEST_P(RoutineTest, SettlementWaitsForPricesOfHeldFutures) {
  struct Case {
    const char* instrument;
    bool settles;
    size_t alerts;
  } cases[] = {
      {"al2605", false, 0},
      {"cu2605C70000", true, 1},  // the alert of the success
      {"zz9999", false, 1},
  };
  for (const auto& c : cases) {
    Open(kFriday);
    alerts_.clear();
    Hold("f1", c.instrument, 1);
    At("2026-12-18", "16:00:00");
    job_->ScheduledOperations();
    EXPECT_EQ(front_->GetStatus() == CoreStatus::SETTLED, c.settles) << c.instrument;
    if (!c.settles) job_->ScheduledOperations();  // held back again: an unknown instrument is alerted once
    EXPECT_EQ(alerts_.size(), c.alerts) << c.instrument;
  }
  EXPECT_EQ(alerts_.back().text, "结算等待: 行情中没有合约 SHFE.zz9999");
  EXPECT_TRUE(alerts_.back().to_admins);
}

// The switch waits for statements that can arrive and for UNMATCHED ones, alerting every 10
// minutes; a simulated seat or a logged-out account does not hold it; from 20:30 it switches
// anyway.
TEST_P(RoutineTest, SwitchWaitsForReconciledStatementsUntilTheCutOff) {
  front_->SetStatus(kFriday, CoreStatus::SETTLED, nullptr);
  LogIn("8001", "sim");
  LogIn("9001", "broker");
  Store("8001", SettlementState::INIT);  // simulated: nothing to wait for
  At("2026-12-18", "16:00:00");
  job_->ScheduledOperations();
  EXPECT_EQ(Core(), std::make_pair(kFriday, CoreStatus::SETTLED));
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].text, "等待结算单对账后切换交易日: 9001");
  At("2026-12-18", "16:09:59");
  job_->ScheduledOperations();
  EXPECT_EQ(alerts_.size(), 1u);
  // The simulated account's lots are not those of its group: UNMATCHED holds the switch too.
  auto live = api_->GetNodeDb();
  const std::string login_key = std::to_string(backend_->GetBackendAccount("8001")->id);
  live->ReplaceRecord<hwlib::future::Position>(hwlib::future::PositionBase::MakeKey(login_key, 0, "SHFE.rb2605"),
                                               [&](std::shared_ptr<hwlib::future::Position> p) {
                                                 p->user_key = login_key;
                                                 p->exchange_id = "SHFE";
                                                 p->instrument_id = "rb2605";
                                                 p->subpos_long_spec.volume_today = 5;
                                               });
  live->CommitTransaction();
  settlement_->SettlementCheck();
  ASSERT_EQ(settlement_->GetState("8001"), SettlementState::UNMATCHED);
  At("2026-12-18", "16:10:00");
  job_->ScheduledOperations();
  ASSERT_EQ(alerts_.size(), 2u);
  EXPECT_EQ(alerts_[1].text, "等待结算单对账后切换交易日: 8001, 9001");

  // Lots moved over, 9001 logged out: nothing holds the switch.
  backend_->GetBackendAccount("9001")->status = static_cast<int>(BackendAccountStatus::DISCONNECTED);
  Hold("f1", "rb2605", 5);
  settlement_->SettlementCheck();
  ASSERT_EQ(settlement_->GetState("8001"), SettlementState::SUCCESS);
  job_->ScheduledOperations();
  EXPECT_EQ(Core(), std::make_pair(kMonday, CoreStatus::TRADING));

  // Monday settled, 9001 logged in again without a statement: waits until 20:30.
  front_->SetStatus(kMonday, CoreStatus::SETTLED, nullptr);
  LogIn("9001", "broker");
  alerts_.clear();
  At("2026-12-21", "20:29:59");
  job_->ScheduledOperations();
  EXPECT_EQ(Core(), std::make_pair(kMonday, CoreStatus::SETTLED));
  At("2026-12-21", "20:30:00");
  job_->ScheduledOperations();
  EXPECT_EQ(Core(), std::make_pair(20261222, CoreStatus::TRADING));
  ASSERT_GE(alerts_.size(), 2u);
  EXPECT_EQ(alerts_[alerts_.size() - 2].text, "结算单未完成对账, 已切换交易日: 9001");
}

// A server that stood still for days switches to the calendar's trading day, not to the day
// after its stored one.
TEST_P(RoutineTest, SwitchTargetsTheCalendarsDayWhenLater) {
  front_->SetStatus(20261210, CoreStatus::SETTLED, nullptr);
  At("2026-12-17", "10:00:00");
  job_->ScheduledOperations();
  EXPECT_EQ(Core(), std::make_pair(20261217, CoreStatus::TRADING));
}

TEST_P(RoutineTest, StepsRefusedInTheWrongState) {
  struct Case {
    CoreStatus status;
    int day;
    bool settle;  // else switch to day + 1
    const char* reason;
  } cases[] = {
      {CoreStatus::NOT_INITED, 0, true, "服务器未初始化, 不能结算"},
      {CoreStatus::TRADING, kFriday, false, "当前在交易状态中, 未结算前不能切换交易日"},
      {CoreStatus::SETTLED, kFriday, false, "下一个交易日必须大于当前交易日"},
  };
  for (const auto& c : cases) {
    front_->SetStatus(c.day, c.status, nullptr);
    std::string reason;
    const bool ok = c.settle ? job_->Settlement(SettlePriceType::SETTLE, &reason)
                             : job_->InitTradingDay(c.status == CoreStatus::SETTLED ? c.day : c.day + 1, &reason);
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, c.reason);
  }
  // Not initialised: the switch opens the day with every trader's account.
  front_->SetStatus(0, CoreStatus::NOT_INITED, nullptr);
  std::string reason;
  ASSERT_TRUE(job_->InitTradingDay(kMonday, &reason)) << reason;
  EXPECT_EQ(Core(), std::make_pair(kMonday, CoreStatus::TRADING));
  EXPECT_NE(front_->GetDb()->GetReader(0)->GetNode<LmAccount>("8001|0|CNY"), nullptr);
}

// kdp mode: one owner-only file per loaded account in an owner-only directory, a user key that
// is no safe file name skipped with an alert, and a failed write keeps the day settled.
TEST_P(RoutineTest, KdpSettlementFiles) {
  options_.system_mode = SystemMode::KDP;
  options_.settlement_file_dir = (dir_ / "files").string();
  MakeJob();
  Open(kFriday);
  Hold("f1", "rb2605", 3);
  for (const std::string unsafe : {"../evil", "..", "a\\b"}) {
    front_->InputAccount(unsafe + "|0|CNY", [&](std::shared_ptr<LmAccount> a) {
      a->user_key = unsafe;
      a->currency = "CNY";
    }, true);
  }
  At("2026-12-18", "15:30:00");
  job_->ScheduledOperations();
  EXPECT_EQ(Core(), std::make_pair(kFriday, CoreStatus::SETTLED));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "files").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir_ / "files" / "f1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(dir_ / "files" / "f1");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind(R"({"user_id":"f1","trading_day":"20261218","trade_more_data":false,"accounts":{"CNY":)", 0), 0u)
      << text;
  EXPECT_NE(text.find(R"("SHFE.rb2605":)"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "evil"));
  ASSERT_FALSE(alerts_.empty());
  EXPECT_EQ(alerts_[0].text, "结算文件未写入, 用户名不可作文件名: .., ../evil, a\\b");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "files"), fs::directory_iterator()), 6)
      << "8001, 9001, f1, f2, f3, g1";

  // The directory cannot be made: the settlement is reported failed, the day stays settled and
  // the next pass goes on to the switch.
  std::ofstream(dir_ / "blocker") << "x";
  options_.settlement_file_dir = (dir_ / "blocker" / "files").string();
  MakeJob();
  Open(kFriday);
  alerts_.clear();
  job_->ScheduledOperations();
  EXPECT_EQ(Core(), std::make_pair(kFriday, CoreStatus::SETTLED));
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].text.rfind("结算失败: 结算成功, 结算文件写入失败: ", 0), 0u) << alerts_[0].text;
}

// A settlement refused at its status row stores none of the day's closing history: no row
// says the resting order ended while the day trades on. The attempt that stores the status
// writes that end once, however many attempts failed before it.
TEST_P(RoutineTest, TheDaysClosingHistoryIsStoredOnlyWithTheSettledStatus) {
  constexpr char kGfdReason[] = "交易日结束, 自动撤销当日有效的委托单(GFD)";
  const bool pg = GetParam() == db::testing::Backend::kPostgres;
  std::string err;
  auto refuse_status = [&](bool refuse) {
    std::string sql;
    if (pg) {
      sql = refuse ? "CREATE FUNCTION refused() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ "
                     "LANGUAGE plpgsql; CREATE TRIGGER refuse BEFORE INSERT ON \"FrontCoreStatus\" FOR EACH ROW "
                     "EXECUTE FUNCTION refused()"
                   : "DROP TRIGGER refuse ON \"FrontCoreStatus\"; DROP FUNCTION refused()";
    } else {
      sql = refuse ? "CREATE TRIGGER refuse BEFORE INSERT ON [FrontCoreStatus] BEGIN SELECT RAISE(ABORT, 'refused'); END"
                   : "DROP TRIGGER refuse";
    }
    ASSERT_TRUE(t_->Exec(sql, nullptr, &err)) << err;
  };
  // The day's rows of the order: its "Order" rows, and its "OrderLog" rows that end it.
  auto rows = [&] {
    std::pair<size_t, size_t> out;
    const Where of_order = Where::Eq("trading_day", kFriday) && Where::Eq("order_id", std::string("o1"));
    for (const auto& row : t_->handle()->Select<DbOrder>(of_order, &err)) {
      EXPECT_EQ(row.status_msg, kGfdReason);
      ++out.first;
    }
    for (const auto& row : t_->handle()->Select<DbOrderLog>(of_order, &err)) out.second += row.status_msg == kGfdReason;
    EXPECT_TRUE(err.empty()) << err;
    return out;
  };
  Open(kFriday);
  Hold("f1", "rb2605", 2);
  front_->InputOrder(LmOrder::MakeKey("f1", "o1"),
                     [](std::shared_ptr<LmOrder>& o) {
                       o->user_key = "f1";
                       o->investor_id = "f1";
                       o->order_id = "o1";
                       o->exchange_id = "SHFE";
                       o->instrument_id = "rb2605";
                       o->direction = hwlib::future::Direction::BUY;
                       o->offset = hwlib::future::Offset::OPEN;
                       o->limit_price = 3100;
                       o->volume_orign = o->volume_left = 1;
                       o->status = hwlib::future::OrderStatus::ALIVE;
                     },
                     true);
  refuse_status(true);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string reason;
    EXPECT_FALSE(job_->Settlement(SettlePriceType::SETTLE, &reason));
  }
  EXPECT_EQ(Core(), std::make_pair(kFriday, CoreStatus::TRADING));
  EXPECT_EQ(rows(), std::make_pair(size_t{0}, size_t{0}));

  refuse_status(false);
  std::string reason;
  ASSERT_TRUE(job_->Settlement(SettlePriceType::SETTLE, &reason)) << reason;
  EXPECT_EQ(StoredStatus(), std::make_pair(kFriday, CoreStatus::SETTLED));
  EXPECT_EQ(rows(), std::make_pair(size_t{1}, size_t{1}));
}

// kdp mode: the traders not loaded settle, and open the next day, from their stored rows. A
// read of those rows that fails stores nothing and leaves the day as it was; the next attempt,
// with the rows readable again, settles (opens) them with their lots.
TEST_P(RoutineTest, KdpTradersNotLoadedAreNotSettledFromAFailedRead) {
  if (GetParam() == db::testing::Backend::kPostgres) {
    GTEST_SKIP() << "a read that fails while writes pass is made with a SQLite virtual column";
  }
  options_.system_mode = SystemMode::KDP;
  options_.settlement_file_dir = (dir_ / "files").string();
  MakeJob();
  // No account of f2 in the core: not loaded. Its opening rows of Friday hold 3 lots.
  front_->SetStatus(kFriday, CoreStatus::TRADING, nullptr);
  const DBFrontCore::Traders f2{users_->GetTrader("f2")};
  ASSERT_TRUE(f2.front());
  DBFrontCore store(t_->handle());
  std::string err;
  {
    auto opening = std::make_shared<FrontCoreSnap>();
    auto account = std::make_shared<LmAccount>();
    account->user_key = account->investor_id = "f2";
    account->currency = "CNY";
    account->pre_balance = 100000;
    opening->accounts.insert(account);
    auto position = std::make_shared<LmPosition>();
    position->user_key = position->investor_id = "f2";
    position->exchange_id = "SHFE";
    position->instrument_id = "rb2605";
    position->subpos_long_spec.volume_his = 3;
    position->subpos_long_spec.position_price = position->subpos_long_spec.open_price = 3400;
    opening->positions.insert(position);
    ASSERT_TRUE(store.SaveInitSnapForTraders(kFriday, opening, f2, &err)) << err;
  }
  // f2's lots in its rows of the day and class; -1 when it has no account row there.
  auto lots = [&](int day, SnapClass type) {
    auto snap = std::make_shared<FrontCoreSnap>();
    EXPECT_TRUE(type == SnapClass::INIT ? store.LoadInitSnapForTraders(day, snap, f2, &err)
                                        : store.LoadSettlementSnapForTraders(day, snap, f2, &err))
        << err;
    if (snap->accounts.empty()) return -1;
    int volume = 0;
    for (const auto& p : snap->positions) volume += p->VolumeLong();
    return volume;
  };
  // SELECT * of the class's account rows fails (json() of text that is none); writes pass.
  auto unreadable = [&](SnapClass type, bool on) {
    const std::string sql = on ? "ALTER TABLE [AccountSnap] ADD COLUMN [unreadable] TEXT AS (CASE WHEN [snap_type] = '" +
                                     SnapTypeToString(type) + "' THEN json('unreadable') END)"
                               : "ALTER TABLE [AccountSnap] DROP COLUMN [unreadable]";
    ASSERT_TRUE(t_->Exec(sql, nullptr, &err)) << err;
  };
  struct Case {
    const char* step;
    SnapClass read;     // the class of f2's rows the step reads
    SnapClass written;  // and writes, on the step's day
    int day;
    std::pair<int, CoreStatus> before, after;
  } cases[] = {
      {"settlement", SnapClass::INIT, SnapClass::SETTLE, kFriday, {kFriday, CoreStatus::TRADING},
       {kFriday, CoreStatus::SETTLED}},
      {"switch", SnapClass::SETTLE, SnapClass::INIT, kMonday, {kFriday, CoreStatus::SETTLED},
       {kMonday, CoreStatus::TRADING}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    auto run = [&](std::string* reason) {
      return c.read == SnapClass::INIT ? job_->Settlement(SettlePriceType::SETTLE, reason)
                                       : job_->InitTradingDay(kMonday, reason);
    };
    unreadable(c.read, true);
    std::string reason;
    EXPECT_FALSE(run(&reason));
    unreadable(c.read, false);
    EXPECT_EQ(Core(), c.before);
    EXPECT_NE(StoredStatus(), c.after);
    EXPECT_EQ(lots(c.day, c.written), -1);
    ASSERT_TRUE(run(&reason)) << reason;
    EXPECT_EQ(Core(), c.after);
    EXPECT_EQ(StoredStatus(), c.after);
    EXPECT_EQ(lots(c.day, c.written), 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, RoutineTest,
                         ::testing::Values(db::testing::Backend::kSqlite, db::testing::Backend::kPostgres),
                         BackendParamName);

}  // namespace
}  // namespace lm

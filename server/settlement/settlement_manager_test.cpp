// The settlement manager over a real database (SQLite and PostgreSQL), the real trading client
// with a stand-in broker answering statement queries, and a front core holding the day.
#include <gtest/gtest.h>

#include <algorithm>

#include "settlement/settlement_test_fixture.h"
#include "settlement/settlement_adjust.h"
#include "settlement/settlement_manager.h"
#include "settlement/settlement_result.h"
#include "settlement/statement_test_util.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"

namespace lm {
namespace {

using testing::kDay;
using testing::StatementText;

// Holds statement queries until told to answer; answers by user key (the account id).
struct HeldBroker : hwlib::GatewayLink {
  bool Submit(const std::shared_ptr<hwlib::future::FutureCommand>& command) override {
    if (std::dynamic_pointer_cast<hwlib::future::QuerySettlementInfo>(command)) ++queries;
    pending.push_back(command);
    return true;
  }
  void Poll(hwlib::TradingNodeDb&) override {
    std::vector<std::shared_ptr<hwlib::future::FutureCommand>> still;
    for (auto& command : pending) {
      auto it = answers.find(command->user_key);
      if (it == answers.end()) {
        still.push_back(command);
        continue;
      }
      hwlib::SetCommandFinished(command, 0, it->second);
    }
    pending = std::move(still);
  }
  std::map<std::string, std::string> answers;
  std::vector<std::shared_ptr<hwlib::future::FutureCommand>> pending;
  int queries = 0;
};

class ManagerTest : public testing::SettlementFixture {
 protected:
  void SetUp() override {
    SettlementFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    api_ = hwlib::JrApi::Create({}, t_->logger);
    broker_ = std::make_shared<HeldBroker>();
    api_->SetGatewayLink(broker_);
    backend_->api = api_;
    // 8001 on the simulated broker, 9001 on a real one; both logged in.
    Account("8001")->server_name = "sim";
    Account("9001")->server_name = "broker";
    for (const char* name : {"8001", "9001"}) Account(name)->status = static_cast<int>(BackendAccountStatus::LOGINED);
    Renew();
    results_ = std::make_unique<SettlementResult>(t_->handle());
  }
  // A new manager (as a new run of the server has): it reads stored results afresh.
  void Renew(bool settle_check = false) {
    SettlementManagerOptions options;
    options.clock = [this] { return now_; };
    options.alert = [this](const std::string& text) { alerts_.push_back(text); };
    options.enable_settle_check = settle_check;
    manager_.reset();
    manager_ = SettlementManager::Create(nullptr, t_->handle(), md_, front_, users_, modes_, backend_, t_->logger,
                                         options);
  }
  void TearDown() override {
    manager_.reset();
    if (api_) api_->CleanUp();
    SettlementFixture::TearDown();
  }

  std::shared_ptr<BackendAccount> Account(const std::string& name) { return backend_->GetBackendAccount(name); }

  // A change of the login record of user key key, as the trading client commits it.
  void Login(const std::string& key) {
    auto db = api_->GetNodeDb();
    db->ReplaceRecord<hwlib::future::LoginContent>(key, [&](std::shared_ptr<hwlib::future::LoginContent> l) {
      l->user_key = key;
      l->session_status = hwlib::future::SessionStatus::LOGINED;
    });
    db->CommitTransaction();
  }
  void Pump() {
    for (int i = 0; i < 5; ++i) api_->RunOnce(0);
  }

  // Long (positive) or short (negative) lots of user in SHFE.<instrument>.
  void Hold(const std::string& user, const std::string& instrument, int lots) {
    front_->InputPosition(hwlib::future::PositionBase::MakeKey(user, 0, "SHFE." + instrument),
                          [&](std::shared_ptr<LmPosition> p) {
                            p->user_key = user;
                            p->investor_id = user;
                            p->exchange_id = "SHFE";
                            p->instrument_id = instrument;
                            p->is_real_account = user == "8001" || user == "9001";
                            p->subpos_long_spec.volume_today = std::max(lots, 0);
                            p->subpos_short_spec.volume_today = std::max(-lots, 0);
                          },
                          true);
  }

  // The lots the broker reports live for backend account name (the simulated broker's).
  void Live(const std::string& name, const std::string& instrument, int lots) {
    auto db = api_->GetNodeDb();
    const std::string key = std::to_string(Account(name)->id);
    db->ReplaceRecord<hwlib::future::Position>(hwlib::future::PositionBase::MakeKey(key, 0, "SHFE." + instrument),
                                               [&](std::shared_ptr<hwlib::future::Position> p) {
                                                 p->user_key = key;
                                                 p->exchange_id = "SHFE";
                                                 p->instrument_id = instrument;
                                                 p->subpos_long_spec.volume_today = lots;
                                               });
    db->CommitTransaction();
  }

  SettlementState Stored(const std::string& user) {
    SettlementResult fresh(t_->handle());
    auto r = fresh.GetResult(kDay, user);
    return r ? r->state : static_cast<SettlementState>(-1);
  }
  void Store(const std::string& user, SettlementState state, const std::string& text) {
    std::string err;
    ASSERT_TRUE(results_->UpdateResult({kDay, user, state, text}, &err)) << err;
  }

  int64_t now_ = 1'000'000'000'000;
  std::vector<std::string> alerts_;
  std::shared_ptr<hwlib::JrApi> api_;
  std::shared_ptr<HeldBroker> broker_;
  std::shared_ptr<SettlementManager> manager_;
  std::unique_ptr<SettlementResult> results_;
};

// Lots of the backend account 8001 against its front accounts f1, f2 and f3 (f3 in a child
// group that inherits the PROXY mode).
TEST_P(ManagerTest, PositionBalanceOverTheFrontAccountsOfTheEffectiveMode) {
  Account("8001")->server_name = "broker";  // its lots are those of its statement in the front core
  const long id = users_->GetBackendAccountId("8001");
  EXPECT_TRUE(manager_->IsPositionMatched(id));  // nothing held
  struct Case {
    const char* what;
    std::vector<std::tuple<std::string, std::string, int>> holds;
    bool matched;
  } cases[] = {
      {"long 5 against 2 + 3", {{"8001", "rb2605", 5}, {"f1", "rb2605", 2}, {"f2", "rb2605", 3}}, true},
      {"an inheriting group's short 1 unbalances", {{"f3", "rb2605", -1}}, false},
      {"the short side balanced again", {{"8001", "rb2605", 0}, {"f3", "rb2605", 0}, {"f1", "rb2605", 0},
                                          {"f2", "rb2605", 0}}, true},
      {"a front-only instrument does not count", {{"f1", "cu2605", 4}}, true},
      {"another group's lots do not count", {{"8001", "cu2605", 6}, {"g1", "cu2605", 2}}, false},
      {"balanced by the own group", {{"f2", "cu2605", 2}}, true},
  };
  for (const auto& c : cases) {
    for (const auto& [user, instrument, lots] : c.holds) Hold(user, instrument, lots);
    EXPECT_EQ(manager_->IsPositionMatched(id), c.matched) << c.what;
  }
}

// The simulated broker: a login stores an empty statement; after settlement the state follows
// from the group's mode without reconciliation, and a rebalance turns UNMATCHED into SUCCESS.
TEST_P(ManagerTest, SimulatedSeatIsDecidedWithoutStatement) {
  front_->SetStatus(kDay, CoreStatus::TRADING, nullptr);
  Login("x-not-an-id");  // skipped with a warning
  Login(std::to_string(Account("8001")->id));
  EXPECT_EQ(broker_->queries, 0);
  EXPECT_EQ(Stored("8001"), SettlementState::INIT);
  manager_->SettlementCheck();  // trading: nothing decided
  EXPECT_EQ(Stored("8001"), SettlementState::INIT);

  Live("8001", "rb2605", 5);
  Hold("8001", "rb2605", 2);  // not its lots: the simulated broker's are those it reports live
  Hold("f1", "rb2605", 2);
  front_->SetStatus(kDay, CoreStatus::SETTLED, front_->GetCurrentSnap());
  manager_->SettlementCheck();
  EXPECT_EQ(Stored("8001"), SettlementState::UNMATCHED);
  EXPECT_EQ(manager_->GetState("8001"), SettlementState::UNMATCHED);
  EXPECT_EQ(manager_->GetState("f3"), SettlementState::UNMATCHED);  // inherits the group's backend
  EXPECT_EQ(log_.str().find("input settlement failed"), std::string::npos);
  manager_->SettlementCheck();
  EXPECT_EQ(Stored("8001"), SettlementState::UNMATCHED);
  Hold("f2", "rb2605", 3);
  manager_->SettlementCheck();
  EXPECT_EQ(Stored("8001"), SettlementState::SUCCESS);
  EXPECT_TRUE(alerts_.empty());
  // The empty statement gives no backend records: said once a day, not at every check.
  size_t said = 0;
  for (size_t at = log_.str().find("empty statement, no backend records taken"); at != std::string::npos;
       at = log_.str().find("empty statement, no backend records taken", at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 1u);
  // A new login after SUCCESS starts the day's decision over.
  Login(std::to_string(Account("8001")->id));
  EXPECT_EQ(Stored("8001"), SettlementState::INIT);
}

// After reconciliation every mode but PROXY is SUCCESS; the row follows the group's mode.
TEST_P(ManagerTest, StateByTradeModeOfTheAccountsGroup) {
  Live("8001", "rb2605", 1);  // PROXY would be unmatched
  for (auto [mode, expected] : {std::pair{TradeMode::REAL, SettlementState::SUCCESS},
                                {TradeMode::SIM, SettlementState::SUCCESS},
                                {TradeMode::NONE, SettlementState::SUCCESS},
                                {TradeMode::PROXY, SettlementState::UNMATCHED}}) {
    std::string err;
    ASSERT_TRUE(modes_->SetTradeMode(users_->GetGroup("proxy"), static_cast<int>(mode),
                                     users_->GetBackendAccountId("8001"), -1, &err))
        << err;
    Store("8001", SettlementState::INIT, "");
    Renew();  // its first check decides
    EXPECT_EQ(Stored("8001"), expected) << static_cast<int>(mode);
  }
}

// A real broker: the statement missing after the close is asked for (one query in flight),
// stored INIT and reconciled; a failed reconciliation backs off and alerts once.
TEST_P(ManagerTest, MissingStatementFetchedAndFailuresBackOff) {
  const std::string id = std::to_string(Account("9001")->id);
  manager_->SettlementCheck();
  manager_->SettlementCheck();
  Pump();
  EXPECT_EQ(broker_->queries, 1);  // one in flight for 9001, none for the simulated 8001
  EXPECT_EQ(Stored("9001"), static_cast<SettlementState>(-1));

  broker_->answers[id] = "not a statement";
  Pump();
  EXPECT_EQ(Stored("9001"), SettlementState::INIT);
  manager_->SettlementCheck();
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].rfind("结算单对账失败: 9001, ", 0), 0u) << alerts_[0];

  // A new login fetches a good statement; it waits for the retry, 10 s after the failure.
  broker_->answers[id] = StatementText("9001", "20261217")
                             .Funds("0", "1000")
                             .Table("持仓明细",
                                    {"交易所", "合约", "结算价", "投/保", "买/卖", "开仓价", "浮动盈亏", "盯市盈亏",
                                     "保证金", "持仓量"},
                                    {{"上期所", "rb2605", "3500", "投机", "买", "3400", "100", "100", "7000", "2"}})
                             .Text();
  // The start-up's empty account of the backend trader is no statement.
  front_->InputAccount("9001|0|CNY", [](std::shared_ptr<LmAccount> a) {
    a->user_key = "9001";
    a->currency = "CNY";
    a->is_real_account = true;
  }, true);
  Login(id);
  Pump();
  now_ += 9'000'000'000;
  manager_->SettlementCheck();
  EXPECT_EQ(Stored("9001"), SettlementState::INIT);
  now_ += 1'000'000'000;
  manager_->SettlementCheck();
  // The statement's 2 lots against none of the group's front account g1.
  EXPECT_EQ(Stored("9001"), SettlementState::UNMATCHED) << log_.str();
  EXPECT_EQ(alerts_.size(), 1u);
  // The statement's funds and lots entered the front core as the backend account's own records.
  auto node = front_->GetDb()->GetReader(0)->GetNode<LmAccount>("9001|0|CNY");
  ASSERT_TRUE(node && node->content);
  EXPECT_TRUE(node->content->is_real_account);
  EXPECT_DOUBLE_EQ(node->content->balance, 1000);
  Hold("g1", "rb2605", 2);
  manager_->SettlementCheck();
  EXPECT_EQ(Stored("9001"), SettlementState::SUCCESS);

  // A logged-out account is not asked; a deleted one is skipped whatever is stored.
  Account("9001")->status = static_cast<int>(BackendAccountStatus::DISCONNECTED);
  EXPECT_FALSE(manager_->IsStatementExpected("9001"));
  Account("8001")->deleted = true;
  Store("8001", SettlementState::INIT, "");
  manager_->SettlementCheck();
  EXPECT_EQ(Stored("8001"), SettlementState::INIT);
}

// With the check steps: a reconciliation whose result cannot be stored fails (an alert, a
// retry after the delay), and the statement fetched again at each new login is reconciled
// again; however often it runs, the settled rows are those of one run: the underlying's 3
// lots with the 3 exercised, the call's 2 other lots kept.
TEST_P(ManagerTest, AStatementReconciledAgainBooksItsExercisesOnce) {
  Renew(/*settle_check=*/true);
  const std::string id = std::to_string(Account("9001")->id);
  PositionRow("9001", "cu2605", hwlib::future::Direction::BUY, 0, 3, 0, 30000);
  PositionRow("9001", "cu2605C70000", hwlib::future::Direction::BUY, 5, 0, 150, 0);
  const std::string text =
      StatementText("9001", "20261217")
          .Funds("0", "1000")
          .Table("行权明细",
                 {"交割日期", "资金账号", "交易所", "合约", "投/保", "买/卖", "是否行权", "行权数量", "行权价格",
                  "行权金额", "行权盈亏", "行权手续费"},
                 {{"20261217", "9001", "上期所", "cu2605C70000", "投机", "买", "期权执行", "3", "70000", "0", "0", "1"}})
          .Text();
  Store("9001", SettlementState::INIT, text);
  const std::map<std::string, int> once = {{"cu2605", 6}, {"cu2605C70000", 2}};

  Refuse("Settlement", "INSERT", "NEW.user_key = '9001'");
  for (int run = 1; run <= 2; ++run) {
    now_ += 700'000'000'000;  // past any retry delay
    manager_->SettlementCheck();
    EXPECT_EQ(Stored("9001"), SettlementState::INIT) << "run " << run;
    EXPECT_EQ(SettledLongLots("9001"), once) << "run " << run;
  }
  ASSERT_FALSE(alerts_.empty());
  EXPECT_EQ(alerts_[0].rfind("结算单对账失败: 9001, 保存对账结果失败", 0), 0u) << alerts_[0];
  EXPECT_NE(log_.str().find("save settlement result failed"), std::string::npos);
  // A failed run waits for its retry.
  manager_->SettlementCheck();
  Allow("Settlement");
  manager_->SettlementCheck();
  EXPECT_EQ(Stored("9001"), SettlementState::INIT);
  now_ += 700'000'000'000;
  manager_->SettlementCheck();
  EXPECT_EQ(Stored("9001"), SettlementState::SUCCESS);
  EXPECT_EQ(SettledLongLots("9001"), once);

  broker_->answers[id] = text;
  for (int login = 1; login <= 3; ++login) {
    Login(id);
    Pump();
    EXPECT_EQ(Stored("9001"), SettlementState::INIT) << "login " << login;
    manager_->SettlementCheck();
    EXPECT_EQ(Stored("9001"), SettlementState::SUCCESS) << "login " << login;
    EXPECT_EQ(SettledLongLots("9001"), once) << "login " << login;
  }
}

// A second statement of the day is judged by what its exercises do to the positions. The same
// effect, however its lines group it, books nothing again; a corrected one (one lot fewer, the
// section left out, lots where there were none) books the difference, so that the settled rows
// are those the corrected statement alone gives. Either way its funds are applied, the account
// is reconciled and the stored exercise rows are the statement's; a correction is alerted.
TEST_P(ManagerTest, ASecondStatementOfTheDayIsJudgedByTheEffectOfItsExercises) {
  const std::string id = std::to_string(Account("9001")->id);
  using testing::Row;
  auto exercise = [](const std::string& lots, const std::string& commission = "1") {
    return Row{"20261217", "9001", "上期所", "cu2605C70000", "投机", "买", "期权执行", lots, "70000", "0", "0",
               commission};
  };
  auto statement = [](const std::string& balance, const std::vector<Row>& exercises) {
    StatementText text("9001", "20261217");
    text.Funds("0", balance);
    if (!exercises.empty()) text.Exercises(exercises);
    return text.Text();
  };
  const std::map<std::string, int> none = {{"cu2605", 3}, {"cu2605C70000", 5}};
  const std::map<std::string, int> three = {{"cu2605", 6}, {"cu2605C70000", 2}};
  struct Case {
    const char* name;
    std::vector<Row> first, second;
    std::map<std::string, int> lots;  // after the second
    std::vector<std::string> rows;    // stored exercise rows after the second
    std::string alert;                // what the correction alert says; empty: none
  };
  const std::vector<Case> cases = {
      {"the same statement again", {exercise("3")}, {exercise("3")}, three, {"20261217 cu2605C70000 3 100"}, ""},
      {"a corrected exercise commission", {exercise("3")}, {exercise("3", "2")}, three,
       {"20261217 cu2605C70000 3 200"}, ""},
      {"no section, then 3 lots", {}, {exercise("3")}, three, {"20261217 cu2605C70000 3 100"}, ""},
      {"the same 3 lots as 2 + 1", {exercise("3")}, {exercise("2"), exercise("1")}, three,
       {"20261217 cu2605C70000 1 100", "20261217 cu2605C70000 2 100"}, ""},
      {"one lot fewer", {exercise("3")}, {exercise("2")}, {{"cu2605", 5}, {"cu2605C70000", 3}},
       {"20261217 cu2605C70000 2 100"}, "结算单行权明细已更正: 9001, cu2605C70000 买 行权 3->2手"},
      {"the section left out", {exercise("3")}, {}, none, {},
       "结算单行权明细已更正: 9001, cu2605C70000 买 行权 3->0手"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    for (const char* table : {"PositionSnap", "ExerciseStatement", "AccountSnap", "Settlement"}) {
      ASSERT_TRUE(t_->Exec(std::string("DELETE FROM \"") + table + "\"", nullptr, &err)) << err;
    }
    ExerciseDay("9001");
    // What the corrected statement alone makes of the day.
    {
      SettlementAdjust alone(t_->handle(), md_, front_, users_, modes_, t_->logger, true);
      ASSERT_TRUE(alone.InputSettlement(statement("2000", c.second), "9001", &err)) << err;
    }
    const auto expected = SettledRows("9001");
    ASSERT_TRUE(t_->Exec("DELETE FROM \"PositionSnap\"", nullptr, &err)) << err;
    ASSERT_TRUE(t_->Exec("DELETE FROM \"ExerciseStatement\"", nullptr, &err)) << err;
    ExerciseDay("9001");

    Renew(/*settle_check=*/true);
    alerts_.clear();
    Store("9001", SettlementState::INIT, statement("1000", c.first));
    now_ += 700'000'000'000;
    manager_->SettlementCheck();
    ASSERT_EQ(Stored("9001"), SettlementState::SUCCESS);
    EXPECT_EQ(SettledLongLots("9001"), c.first.empty() ? none : three);

    // The broker's second statement of the day, fetched at a new login.
    broker_->answers[id] = statement("2000", c.second);
    Login(id);
    Pump();
    EXPECT_EQ(Stored("9001"), SettlementState::INIT);
    now_ += 700'000'000'000;
    manager_->SettlementCheck();
    EXPECT_EQ(Stored("9001"), SettlementState::SUCCESS);
    EXPECT_EQ(SettledLongLots("9001"), c.lots);
    EXPECT_EQ(SettledRows("9001"), expected);
    EXPECT_EQ(ExerciseRows("9001"), c.rows);
    std::vector<DbAccountSnap> funds;
    ASSERT_TRUE(db::SelectChecked(t_->db(), Where::Eq("user_key", std::string("9001")), &funds, &err)) << err;
    ASSERT_EQ(funds.size(), 1u);
    EXPECT_DOUBLE_EQ(funds[0].balance, 2000);
    std::vector<std::string> corrections;
    for (const auto& a : alerts_) {
      if (a.rfind("结算单行权明细已更正", 0) == 0) corrections.push_back(a);
    }
    EXPECT_EQ(corrections, c.alert.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.alert});
    EXPECT_EQ(corrections.size(), alerts_.size()) << (alerts_.empty() ? "" : alerts_[0]);
    broker_->answers.clear();
  }
}

// The statement's records enter the front core only where it holds nothing of the backend
// account but the start-up's empty account: what was entered since (an upload's delivery
// figures) is kept, by the later checks of the run and by those of a new run.
TEST_P(ManagerTest, StatementRecordsEnteredOnlyWhereTheCoreLacksThem) {
  front_->SetStatus(kDay, CoreStatus::SETTLED, nullptr);
  front_->InputAccount("9001|0|CNY", [](std::shared_ptr<LmAccount> a) {
    a->user_key = "9001";
    a->currency = "CNY";
    a->is_real_account = true;
  }, true);
  Store("9001", SettlementState::SUCCESS, StatementText("9001", "20261217").Funds("0", "1000").Text());
  auto account = [this] { return front_->GetDb()->GetReader(0)->GetNode<LmAccount>("9001|0|CNY")->content; };
  manager_->SettlementCheck();
  EXPECT_DOUBLE_EQ(account()->balance, 1000);

  front_->InputAccount("9001|0|CNY", [](std::shared_ptr<LmAccount> a) {
    a->balance = 1200;
    a->delivery_payment = 200;
  }, true);
  manager_->SettlementCheck();
  Renew();  // a new run over the same core: its first check comes at once
  manager_->SettlementCheck();
  EXPECT_DOUBLE_EQ(account()->balance, 1200);
  EXPECT_DOUBLE_EQ(account()->delivery_payment, 200);
}

TEST_P(ManagerTest, WhoseStatementAndWhetherOneCanArrive) {
  AddGroup("simulated", 1, TradeMode::SIM, -1);
  AddTrader("s1", "simulated", TraderType::FRONT);
  front_->SetStatus(kDay, CoreStatus::TRADING, nullptr);
  Store("8001", SettlementState::UNMATCHED, "");
  Store("9001", SettlementState::SUCCESS, "x");
  Renew();
  struct Case {
    std::string user;
    SettlementState state;
    bool expected;
  } cases[] = {
      {"8001", SettlementState::UNMATCHED, false},  // simulated seat
      {"9001", SettlementState::SUCCESS, true},     // logged in on a real seat
      {"f1", SettlementState::UNMATCHED, false},
      {"f3", SettlementState::UNMATCHED, false},
      {"g1", SettlementState::SUCCESS, false},
      {"s1", SettlementState::INIT, false},  // its group trades through no backend account
      {"unknown", SettlementState::INIT, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(manager_->GetState(c.user), c.state) << c.user;
    EXPECT_EQ(manager_->IsStatementExpected(c.user), c.expected) << c.user;
  }
  // Another day has no result.
  front_->SetStatus(kDay + 1, CoreStatus::TRADING, nullptr);
  EXPECT_EQ(manager_->GetState("9001"), SettlementState::INIT);
}

INSTANTIATE_TEST_SUITE_P(Backends, ManagerTest,
                         ::testing::Values(db::testing::Backend::kSqlite, db::testing::Backend::kPostgres),
                         BackendParamName);

}  // namespace
}  // namespace lm

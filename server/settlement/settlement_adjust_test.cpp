// Reconciliation of statements on SQLite and PostgreSQL, over the real users, trade modes,
// database layer and front core.
#include <gtest/gtest.h>

#include "settlement/settlement_test_fixture.h"
#include "settlement/settlement_adjust.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "db_tables/table_ops.h"
#include "rates/front_traders.h"
#include "settlement/settlement_test_fixture.h"
#include "settlement/statement_test_util.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using testing::kDay;
using testing::Row;
using testing::StatementText;

constexpr const char* kTradeColumns =
    "user_key, exchange_trade_id, direction, volume, commission, exchange_order_id, order_id, trade_date_time, "
    "lm_account_id, weight";
constexpr const char* kLogColumns = "user_key, exchange_trade_id, direction, volume, commission";
constexpr const char* kAccountColumns = "user_key, snap_type, commission, adjust_commission, balance, lm_account_id";
constexpr const char* kPositionColumns =
    "user_key, instrument_id, direction, hedge_type, volume_today, volume_his, volume, float_profit, margin, "
    "close_profit";

class AdjustTest : public testing::SettlementFixture {
 protected:
  void SetUp() override {
    SettlementFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    adjust_ = std::make_unique<SettlementAdjust>(t_->handle(), md_, front_, users_, modes_, t_->logger, false);
  }
  // The adjuster again, with the statement's check steps.
  void EnableSettleCheck() {
    adjust_ = std::make_unique<SettlementAdjust>(t_->handle(), md_, front_, users_, modes_, t_->logger, true);
  }
  void TearDown() override {
    adjust_.reset();
    SettlementFixture::TearDown();
  }

  void Trade(const std::string& user, const std::string& id, Direction d, int volume, double commission,
             Offset offset = Offset::OPEN, const std::string& instrument = "rb2605") {
    DbTrade t;
    t.trading_day = kDay;
    t.user_key = user;
    t.investor_id = user;
    t.user_id = user;
    t.exchange_trade_id = id;
    t.exchange_order_id = "o" + id;
    t.order_id = "local" + id;
    t.exchange_id = "SHFE";
    t.instrument_id = instrument;
    t.direction = d;
    t.offset = offset;
    t.volume = volume;
    t.price = 3500;
    t.commission = commission;
    t.volume_multiple = 10;
    t.lm_account_id = users_->GetTrader(user)->id;
    std::string err;
    ASSERT_TRUE(t_->db().Insert(t, &err)) << err;
  }
  void TradeLog(const std::string& user, const std::string& id, Direction d, int volume, double commission) {
    DbTradeLog t;
    t.trading_day = kDay;
    t.user_key = user;
    t.exchange_trade_id = id;
    t.exchange_id = "SHFE";
    t.instrument_id = "rb2605";
    t.direction = d;
    t.volume = volume;
    t.commission = commission;
    std::string err;
    ASSERT_TRUE(t_->db().Insert(t, &err)) << err;
  }
  void AccountSnap(const std::string& user, double commission) {
    DbAccountSnap a;
    a.trading_day = kDay;
    a.snap_type = SnapClass::SETTLE;
    a.user_key = user;
    a.investor_id = user;
    a.currency = "CNY";
    a.commission = commission;
    a.lm_account_id = users_->GetTrader(user)->id;
    std::string err;
    ASSERT_TRUE(t_->db().Insert(a, &err)) << err;
  }
  // The live account of a front trader, as the day's trading left it.
  void LiveAccount(const std::string& user, double adjust) {
    front_->InputAccount(hwlib::future::AccountBase::MakeKey(user, 0, "CNY"),
                         [&](std::shared_ptr<LmAccount> a) {
                           a->user_key = user;
                           a->currency = "CNY";
                           a->adjust_commission = adjust;
                         },
                         true);
  }
  double LiveAdjust(const std::string& user) {
    auto node = front_->GetDb()->GetReader(0)->GetNode<LmAccount>(hwlib::future::AccountBase::MakeKey(user, 0, "CNY"));
    return node && node->content ? node->content->adjust_commission : NAN;
  }

  // The day of "8001" and its front accounts:
  //   trade 12 (BUY 3 lots) is divided among f1 (1 lot, as "0012") and f2 (2 lots);
  //   trade 13 (SELL CLOSE 1 lot) belongs to f1; f3's trade 77 has no backend trade;
  //   trade 99 is on the server only; g1 trades through another backend account.
  void SeedDay() {
    Trade("8001", "12", Direction::BUY, 3, 1.0);
    Trade("8001", "13", Direction::SELL, 1, 0.5, Offset::CLOSE);
    Trade("8001", "99", Direction::BUY, 1, 0.2);
    TradeLog("8001", "12", Direction::BUY, 3, 1.0);
    Trade("f1", "0012", Direction::BUY, 1, 0.4);
    Trade("f2", "12", Direction::BUY, 2, 0.4);
    Trade("f1", "13", Direction::SELL, 1, 0.6, Offset::CLOSE);
    Trade("f3", "77", Direction::BUY, 1, 2.0);
    Trade("g1", "12", Direction::BUY, 1, 5.0);
    AccountSnap("8001", 1.7);
    AccountSnap("f1", 1.0);
    AccountSnap("f2", 0.4);
    AccountSnap("f3", 2.0);
    AccountSnap("g1", 5.0);
    PositionRow("8001", "rb2605", Direction::BUY, 2, 5, 700, 1400);
    PositionRow("8001", "rb2605", Direction::SELL, 1, 0, 10, 200);
    LiveAccount("f1", 0);
    LiveAccount("f2", 0.25);
    LiveAccount("g1", 0);
  }

  // The statement of the day: trade 12 with spaces, 13, and 14, a closing sell the server
  // never saw.
  static std::string Statement(const std::string& user = "8001", const std::string& commission12 = "1.00") {
    return StatementText(user, "20261217")
        .Funds("3.2", "100000")
        .Trades({{" 0 12", "上期所", "rb2605", "买", "开仓", "3", "3500", commission12, "0"},
                 {"13", "上期所", "rb2605", "卖", "平仓", "1", "3510", "1.5", "10"},
                 {"14", "上期所", "rb2605", "卖", "平今", "2", "3520", "0.7", "30"}})
        .Text();
  }

  std::map<std::string, std::vector<std::vector<std::string>>> Tables() {
    return {{"Trade", Dump("Trade", kTradeColumns)},
            {"TradeLog", Dump("TradeLog", kLogColumns)},
            {"AccountSnap", Dump("AccountSnap", kAccountColumns)},
            {"PositionSnap", Dump("PositionSnap", kPositionColumns)},
            {"TransferRecord", Dump("TransferRecord", "trading_day, trader_id, amount")},
            {"CloseLog", Dump("CloseLog", "user_key, instrument_id, volume, close_profit")},
            {"ExerciseStatement", Dump("ExerciseStatement", "user_key, instrument_id, volume")}};
  }

  std::unique_ptr<SettlementAdjust> adjust_;
};

TEST_P(AdjustTest, ReconcilesTradesAndHandsCommissionsDown) {
  SeedDay();
  std::string err;
  ASSERT_TRUE(adjust_->InputSettlement(Statement(), "8001", &err)) << err;

  std::vector<DbTrade> rows;
  ASSERT_TRUE(db::SelectChecked(t_->db(), Where::Eq("trading_day", kDay), &rows, &err)) << err;
  std::map<std::string, DbTrade> by;
  for (const auto& r : rows) by[std::string(r.user_key) + ":" + r.exchange_trade_id] = r;
  ASSERT_EQ(by.size(), 9u);
  // The backend account: the statement's commissions, trimmed ids matched, 14 added.
  EXPECT_DOUBLE_EQ(by.at("8001:12").commission, 1.0);
  EXPECT_DOUBLE_EQ(by.at("8001:13").commission, 1.5);
  EXPECT_DOUBLE_EQ(by.at("8001:99").commission, 0.2);
  const DbTrade& added = by.at("8001:14");
  EXPECT_EQ(added.order_id, "14");
  EXPECT_EQ(added.exchange_order_id, "14");
  EXPECT_EQ(added.trade_date_time, hwlib::StringToEpochNano("20261217", "09:00:00", 8, 0));
  EXPECT_EQ(added.lm_account_id, users_->GetTrader("8001")->id);
  EXPECT_EQ(added.weight, 20);
  // Divided trade 12: by volume in cents, the last taking the rest.
  EXPECT_DOUBLE_EQ(by.at("f1:0012").commission, 0.33);
  EXPECT_DOUBLE_EQ(by.at("f2:12").commission, 0.67);
  EXPECT_DOUBLE_EQ(by.at("f1:13").commission, 1.5);
  EXPECT_DOUBLE_EQ(by.at("f3:77").commission, 2.0);  // no counterpart: its own
  EXPECT_DOUBLE_EQ(by.at("g1:12").commission, 5.0);  // another backend account's front
  // Adjust commissions: what the statement implies less what was charged.
  std::map<std::string, double> adjust;
  std::vector<DbAccountSnap> accounts;
  ASSERT_TRUE(db::SelectChecked(t_->db(), Where::Eq("trading_day", kDay), &accounts, &err));
  for (const auto& a : accounts) adjust[std::string(a.user_key)] = a.adjust_commission;
  EXPECT_DOUBLE_EQ(adjust.at("f1"), 0.83);
  EXPECT_DOUBLE_EQ(adjust.at("f2"), 0.27);
  EXPECT_DOUBLE_EQ(adjust.at("f3"), 0);
  EXPECT_DOUBLE_EQ(adjust.at("g1"), 0);
  // The live core follows; f3 has no live account and is written to the database only.
  EXPECT_DOUBLE_EQ(LiveAdjust("f1"), 0.83);
  EXPECT_DOUBLE_EQ(LiveAdjust("f2"), 0.27);
  EXPECT_DOUBLE_EQ(LiveAdjust("g1"), 0);
  // Trade logs: one new line per changed commission (12 unchanged at 1.0 for the backend).
  const auto logs = Dump("TradeLog", kLogColumns);
  EXPECT_EQ(logs.size(), 1u + 3u);
  // The account snapshot is the statement's.
  std::vector<DbAccountSnap> backend_account;
  ASSERT_TRUE(db::SelectChecked(t_->db(), Where::Eq("user_key", std::string("8001")), &backend_account, &err));
  ASSERT_EQ(backend_account.size(), 1u);
  EXPECT_DOUBLE_EQ(backend_account[0].commission, 3.2);
  EXPECT_TRUE(backend_account[0].is_real_account);
  // Findings: 14 is missing on the server, 99 from the statement, 77 has no backend trade.
  EXPECT_EQ(adjust_->GetFindings().missing_on_server, 1);
  EXPECT_EQ(adjust_->GetFindings().missing_in_statement, 1);
  EXPECT_EQ(adjust_->GetFindings().front_unmatched, 1);
  EXPECT_NE(log_.str().find("\"front_unmatched\":1"), std::string::npos);
}

TEST_P(AdjustTest, SameStatementTwiceLeavesTheSameRows) {
  EnableSettleCheck();
  SeedDay();
  std::string err;
  ASSERT_TRUE(adjust_->InputSettlement(Statement("8001", "2.00"), "8001", &err)) << err;
  const auto first = Tables();
  const double live = LiveAdjust("f1");
  const size_t adjusts = trace_->events.size();
  SettlementAdjust again(t_->handle(), md_, front_, users_, modes_, t_->logger, true);
  ASSERT_TRUE(again.InputSettlement(Statement("8001", "2.00"), "8001", &err)) << err;
  EXPECT_EQ(Tables(), first);
  EXPECT_DOUBLE_EQ(LiveAdjust("f1"), live);
  EXPECT_EQ(trace_->events.size(), adjusts);  // no further input reached the core
}

TEST_P(AdjustTest, RefusesBeforeChangingAnything) {
  SeedDay();
  const auto before = Tables();
  struct Case {
    const char* name;
    std::string statement;
    std::string user_key;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"another account's statement", Statement("9001"), "8001", "结算单账户与后端账户不一致"},
      {"no trader", Statement("7777"), "7777", "更新成交记录失败, 账户不存在"},
      {"bad statement", "交易结算单\n客户号：8001\n日期：20261217\n", "8001", "结算单缺少资金状况信息"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_FALSE(adjust_->InputSettlement(c.statement, c.user_key, &err)) << c.name;
    EXPECT_EQ(err, c.message) << c.name;
    EXPECT_EQ(Tables(), before) << c.name;
  }
  EXPECT_DOUBLE_EQ(LiveAdjust("f1"), 0);
}

// A failing insert at each step of the run leaves every row and the live core as they were.
TEST_P(AdjustTest, FailureAtAnyStepRollsEverythingBack) {
  EnableSettleCheck();
  SeedDay();
  const bool pg = GetParam() == db::testing::Backend::kPostgres;
  std::string err;
  if (pg) {
    ASSERT_TRUE(t_->Exec("CREATE FUNCTION injected() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'injected'; END $$ "
                         "LANGUAGE plpgsql",
                         nullptr, &err))
        << err;
  }
  struct Step {
    const char* table;
    const char* user_key;  // "" for any row
  };
  const Step steps[] = {{"AccountSnap", "8001"},   {"Trade", "8001"},    {"TradeLog", "8001"},
                        {"TransferRecord", ""},    {"CloseLog", ""},     {"ExerciseStatement", ""},
                        {"PositionSnap", "8001"},  {"Trade", "f1"},      {"TradeLog", "f1"},
                        {"AccountSnap", "f1"}};
  const std::string statement = StatementText("8001", "20261217")
                                    .Funds("3.2", "100000")
                                    .Trades({{"12", "上期所", "rb2605", "买", "开仓", "3", "3500", "2.00", "0"},
                                             {"14", "上期所", "rb2605", "卖", "平今", "2", "3520", "0.7", "30"}})
                                    .Table("出入金明细", {"入金", "出金", "说明"}, {{"100", "0", "x"}})
                                    .Table("平仓明细", {"交易所", "合约", "买/卖", "投/保", "手数", "开仓日期",
                                                        "开仓价", "平仓日期", "成交价", "平仓盈亏"},
                                           {{"上期所", "rb2605", "卖", "投机", "2", "20261216", "3500", "20261217",
                                             "3520", "30"}})
                                    .Table("行权明细", {"交割日期", "资金账号", "交易所", "合约", "投/保", "买/卖",
                                                        "是否行权", "行权数量", "行权价格", "行权金额", "行权盈亏",
                                                        "行权手续费"},
                                           {{"20261217", "8001", "上期所", "cu2605C70000", "投机", "买", "期权执行",
                                             "1", "70000", "0", "0", "0"}})
                                    .Text();
  const auto before = Tables();
  for (const Step& step : steps) {
    const std::string when = std::string(step.user_key).empty()
                                 ? std::string()
                                 : (pg ? " WHEN (NEW.user_key = '" : " WHEN NEW.user_key = '") + std::string(step.user_key) +
                                       (pg ? "')" : "'");
    const std::string create =
        pg ? std::string("CREATE TRIGGER fail BEFORE INSERT ON \"") + step.table + "\" FOR EACH ROW" + when +
                 " EXECUTE FUNCTION injected()"
           : std::string("CREATE TRIGGER fail BEFORE INSERT ON \"") + step.table + "\" FOR EACH ROW" + when +
                 " BEGIN SELECT RAISE(ABORT, 'injected'); END";
    ASSERT_TRUE(t_->Exec(create, nullptr, &err)) << err;
    SettlementAdjust run(t_->handle(), md_, front_, users_, modes_, t_->logger, true);
    EXPECT_FALSE(run.InputSettlement(statement, "8001", &err)) << step.table << " " << step.user_key;
    EXPECT_EQ(Tables(), before) << step.table << " " << step.user_key;
    EXPECT_DOUBLE_EQ(LiveAdjust("f1"), 0) << step.table;
    EXPECT_DOUBLE_EQ(LiveAdjust("f2"), 0.25) << step.table;
    ASSERT_TRUE(t_->Exec(pg ? std::string("DROP TRIGGER fail ON \"") + step.table + "\"" : "DROP TRIGGER fail",
                         nullptr, &err))
        << err;
  }
  // With nothing in the way the same run goes through.
  SettlementAdjust run(t_->handle(), md_, front_, users_, modes_, t_->logger, true);
  EXPECT_TRUE(run.InputSettlement(statement, "8001", &err)) << err;
  EXPECT_NE(Tables(), before);
}

TEST_P(AdjustTest, PositionsFollowExercisesAndMissedClosingTrades) {
  EnableSettleCheck();
  // rb2605: long 2 today + 5 history; short 1. cu2605: long 3 (exercised into); cu call sold.
  PositionRow("8001", "rb2605", Direction::BUY, 2, 5, 700, 1400);
  PositionRow("8001", "rb2605", Direction::SELL, 1, 0, 10, 200);
  PositionRow("8001", "cu2605C70000", Direction::BUY, 3, 0, 90, 0);
  PositionRow("8001", "cu2605P70000", Direction::SELL, 1, 0, 30, 60);
  const std::string statement =
      StatementText("8001", "20261217")
          .Funds()
          .Trades({{"14", "上期所", "rb2605", "卖", "平仓", "3", "3520", "0.7", "30"},   // missed: long 7 -> 4
                   {"15", "上期所", "rb2605", "买", "开仓", "9", "3520", "0.7", "0"}})  // opening: no change
          .Table("行权明细",
                 {"交割日期", "资金账号", "交易所", "合约", "投/保", "买/卖", "是否行权", "行权数量", "行权价格",
                  "行权金额", "行权盈亏", "行权手续费"},
                 {{"20261217", "8001", "上期所", "cu2605C70000", "投机", "买", "期权执行", "3", "70000", "0", "0", "1"},
                  {"20261217", "8001", "上期所", "cu2605P70000", "投机", "卖", "期权执行", "1", "70000", "0", "0", "1"}})
          .Text();
  std::string err;
  ASSERT_TRUE(adjust_->InputSettlement(statement, "8001", &err)) << err;
  std::vector<DbPositionSnap> rows;
  ASSERT_TRUE(db::SelectChecked(t_->db(), Where::Eq("user_key", std::string("8001")), &rows, &err));
  std::map<std::string, DbPositionSnap> by;
  for (const auto& r : rows) {
    by[r.instrument_id + (r.direction == Direction::BUY ? "B" : "S") +
       (r.hedge_type == hwlib::future::PositionHedgeType::SPECULATION ? "S" : "H")] = r;
  }
  // The missed sell closes 3 of the long 7: today's 2 first, then 1 of history.
  EXPECT_EQ(by.at("rb2605BS").volume_today, 0);
  EXPECT_EQ(by.at("rb2605BS").volume_his, 4);
  EXPECT_DOUBLE_EQ(by.at("rb2605BS").float_profit, 400);
  EXPECT_DOUBLE_EQ(by.at("rb2605BS").close_profit, 30);
  EXPECT_EQ(by.at("rb2605SS").volume, 1);
  // Both option rows are exercised away; their other rows were flat, so they go.
  EXPECT_FALSE(by.count("cu2605C70000BS"));
  EXPECT_FALSE(by.count("cu2605P70000SS"));
  // A bought call and a sold put both make a long underlying: one row of 4 lots at 70000.
  ASSERT_TRUE(by.count("cu2605BS"));
  const auto& cu = by.at("cu2605BS");
  EXPECT_EQ(cu.volume, 4);
  EXPECT_EQ(cu.volume_today, 4);
  EXPECT_DOUBLE_EQ(cu.float_profit, 4 * 5 * (71000.0 - 70000));
  EXPECT_DOUBLE_EQ(cu.margin, 4 * 10000.0);
  EXPECT_EQ(by.count("cu2605SS") + by.count("cu2605BH") + by.count("cu2605SH"), 3u);  // three flat rows
}

// A statement reconciled again (a retry, a statement fetched again at a new login) books its
// exercises once: the settled underlying's 3 lots take the 3 exercised once, the call keeps
// its 2 other lots. A statement with one lot more books that lot.
TEST_P(AdjustTest, ExercisesAreBookedOnceHoweverOftenTheStatementRuns) {
  EnableSettleCheck();
  PositionRow("8001", "cu2605", Direction::BUY, 0, 3, 0, 30000);
  PositionRow("8001", "cu2605C70000", Direction::BUY, 5, 0, 150, 0);
  auto statement = [](const std::string& exercised) {
    return StatementText("8001", "20261217")
        .Funds()
        .Table("行权明细",
               {"交割日期", "资金账号", "交易所", "合约", "投/保", "买/卖", "是否行权", "行权数量", "行权价格",
                "行权金额", "行权盈亏", "行权手续费"},
               {{"20261217", "8001", "上期所", "cu2605C70000", "投机", "买", "期权执行", exercised, "70000", "0", "0",
                 "1"}})
        .Text();
  };
  auto lots = [this] { return SettledLongLots("8001"); };
  const std::map<std::string, int> once = {{"cu2605", 6}, {"cu2605C70000", 2}};
  std::string err;
  ASSERT_TRUE(adjust_->InputSettlement(statement("3"), "8001", &err)) << err;
  EXPECT_EQ(lots(), once);
  const auto first = Tables();
  for (int run = 2; run <= 3; ++run) {
    SettlementAdjust again(t_->handle(), md_, front_, users_, modes_, t_->logger, true);
    ASSERT_TRUE(again.InputSettlement(statement("3"), "8001", &err)) << run << ": " << err;
    EXPECT_EQ(lots(), once) << "run " << run;
    EXPECT_EQ(Tables(), first) << "run " << run;
  }
  SettlementAdjust changed(t_->handle(), md_, front_, users_, modes_, t_->logger, true);
  ASSERT_TRUE(changed.InputSettlement(statement("4"), "8001", &err)) << err;
  EXPECT_EQ(changed.GetFindings().exercises_changed, "cu2605C70000 买 行权 3->4手");
  const std::map<std::string, int> four = {{"cu2605", 7}, {"cu2605C70000", 1}};
  EXPECT_EQ(lots(), four);
  EXPECT_EQ(ExerciseRows("8001"), std::vector<std::string>{"20261217 cu2605C70000 4 100"});
}

// A correction that needs lots the settled rows no longer hold (the underlying's exercised
// lots closed since, the option's rows gone with its last lots) fails the run, which changes
// nothing; it is tried again like any failed run.
TEST_P(AdjustTest, ACorrectionTheRowsCannotTakeIsRefused) {
  EnableSettleCheck();
  auto statement = [](const std::string& lots) {
    return StatementText("8001", "20261217")
        .Funds("0", lots == "0" ? "2000" : "1000")
        .Exercises({{"20261217", "8001", "上期所", "cu2605C70000", "投机", "买", "期权执行", lots, "70000", "0", "0",
                     "1"}})
        .Text();
  };
  struct Case {
    const char* name;
    int call_lots;       // the call's settled lots, all exercised
    int underlying_left; // the underlying's lots of today after the exercise
  };
  for (const Case& c : {Case{"underlying lots closed since", 5, 1}, Case{"the option's rows gone", 3, -1}}) {
    SCOPED_TRACE(c.name);
    std::string err;
    ASSERT_TRUE(t_->Exec("DELETE FROM \"PositionSnap\"", nullptr, &err)) << err;
    ASSERT_TRUE(t_->Exec("DELETE FROM \"ExerciseStatement\"", nullptr, &err)) << err;
    PositionRow("8001", "cu2605", Direction::BUY, 0, 3, 0, 30000);
    PositionRow("8001", "cu2605C70000", Direction::BUY, c.call_lots, 0, 150, 0);
    ASSERT_TRUE(adjust_->InputSettlement(statement("3"), "8001", &err)) << err;
    if (c.underlying_left >= 0) {
      ASSERT_TRUE(t_->Exec("UPDATE \"PositionSnap\" SET volume_today = " + std::to_string(c.underlying_left) +
                               " WHERE instrument_id = 'cu2605'",
                           nullptr, &err))
          << err;
    }
    const auto before = Tables();
    SettlementAdjust corrected(t_->handle(), md_, front_, users_, modes_, t_->logger, true);
    EXPECT_FALSE(corrected.InputSettlement(statement("0"), "8001", &err));
    EXPECT_EQ(err.rfind("结算单行权明细更正无法入账", 0), 0u) << err;
    EXPECT_EQ(Tables(), before);
  }
}

// Exercise rows an earlier version stored under their line's own delivery date (19700101
// where the statement has no such column) count as booked for the day they were reconciled
// on: the statement run again books nothing again, and its rows replace them. Rows written on
// another day's reconciliation, and the rows another day's reconciliation stored, are another
// day's.
TEST_P(AdjustTest, ExerciseRowsStoredUnderTheirLinesDateCountAsBooked) {
  EnableSettleCheck();
  const Row titles = {"交割日期", "资金账号", "交易所", "合约", "投/保", "买/卖", "是否行权", "行权数量", "行权价格",
                      "行权金额", "行权盈亏", "行权手续费"};
  const Row line = {"20261218", "8001", "上期所", "cu2605C70000", "投机", "买", "期权执行", "3", "70000", "0", "0", "1"};
  struct Case {
    const char* name;
    int stored_day;     // the day cell the earlier version stored
    bool date_column;   // the statement has "交割日期"
  };
  for (const Case& c : {Case{"the line's delivery date", 20261218, true}, Case{"no date column", 19700101, false}}) {
    SCOPED_TRACE(c.name);
    std::string err;
    ASSERT_TRUE(t_->Exec("DELETE FROM \"PositionSnap\"", nullptr, &err)) << err;
    ASSERT_TRUE(t_->Exec("DELETE FROM \"ExerciseStatement\"", nullptr, &err)) << err;
    Row t = titles;
    Row l = line;
    if (!c.date_column) {
      t.erase(t.begin());
      l.erase(l.begin());
    }
    const std::string statement = StatementText("8001", "20261217").Funds().Table("行权明细", {t}, {l}).Text();
    // The day as the earlier version left it: the 3 lots booked (underlying 3 -> 6, call 5 -> 2)
    // and the line stored under its own date, written on the day's reconciliation.
    PositionRow("8001", "cu2605", Direction::BUY, 3, 3, 0, 60000);
    PositionRow("8001", "cu2605C70000", Direction::BUY, 2, 0, 60, 0);
    auto stored = [&](int64_t written, int lots, int day = 0, const std::string& mark = "") {
      DbExerciseStatement e;
      e.trading_day = day ? day : c.stored_day;
      e.mark = mark;
      e.user_key = "8001";
      e.timestamp = written;
      e.exchange_id = "SHFE";
      e.instrument_id = "cu2605C70000";
      e.direction = Direction::BUY;
      e.hedge_type = hwlib::future::PositionHedgeType::SPECULATION;
      e.is_exercise = true;
      e.volume = lots;
      e.price = 70000;
      e.commission = 1;
      ASSERT_TRUE(t_->db().Insert(e, &err)) << err;
    };
    stored(hwlib::StringToEpochNano("20261217", "16:05:00", 8, 0), 3);
    // The day before's reconciliation, and a later day's.
    stored(hwlib::StringToEpochNano("20261216", "16:05:00", 8, 0), 7);
    stored(hwlib::StringToEpochNano("20261218", "16:05:00", 8, 0), 8);
    // The day before's statement reconciled late, on this day's evening.
    stored(hwlib::StringToEpochNano("20261217", "16:10:00", 8, 0), 9, 20261216, "结算单对账");
    const std::map<std::string, int> booked = {{"cu2605", 6}, {"cu2605C70000", 2}};
    ASSERT_TRUE(adjust_->InputSettlement(statement, "8001", &err)) << err;
    EXPECT_EQ(SettledLongLots("8001"), booked);
    EXPECT_EQ(adjust_->GetFindings().exercises_changed, "");
    const std::string day = std::to_string(c.stored_day);
    std::vector<std::string> rows = {"20261217 cu2605C70000 3 100", day + " cu2605C70000 7 100",
                                     day + " cu2605C70000 8 100", "20261216 cu2605C70000 9 100"};
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(ExerciseRows("8001"), rows);
    ASSERT_TRUE(adjust_->InputSettlement(statement, "8001", &err)) << err;
    EXPECT_EQ(SettledLongLots("8001"), booked);
  }
}

TEST_P(AdjustTest, RegeneratesCommissionsFromStoredStatements) {
  SeedDay();
  std::string err;
  ASSERT_TRUE(db::SaveSettlement(t_->db(), DbSettlement{kDay, "8001", SettlementState::INIT, Statement("8001", "2.00")},
                                 &err))
      << err;
  ASSERT_TRUE(adjust_->UpdateTrades(kDay, kDay, {"8001"}, &err)) << err;
  std::vector<DbTrade> rows;
  ASSERT_TRUE(db::SelectChecked(t_->db(), Where::Eq("trading_day", kDay), &rows, &err));
  std::map<std::string, double> by;
  for (const auto& r : rows) by[std::string(r.user_key) + ":" + r.exchange_trade_id] = r.commission;
  EXPECT_DOUBLE_EQ(by.at("8001:12"), 2.0);
  EXPECT_DOUBLE_EQ(by.at("f1:0012"), 0.67);
  EXPECT_DOUBLE_EQ(by.at("f2:12"), 1.33);
  EXPECT_DOUBLE_EQ(by.at("f1:13"), 1.5);
  EXPECT_DOUBLE_EQ(by.at("g1:12"), 5.0);
  EXPECT_EQ(rows.size(), 8u);  // regeneration adds no trade

  // A stored statement that no longer parses, or that is another account's, fails it all.
  ASSERT_TRUE(db::SaveSettlement(t_->db(), DbSettlement{kDay, "8001", SettlementState::INIT, "garbage"}, &err));
  const auto before = Dump("Trade", kTradeColumns);
  EXPECT_FALSE(adjust_->UpdateTrades(kDay, kDay, {"8001"}, &err));
  EXPECT_EQ(err, "结算单缺少交易结算单信息");
  ASSERT_TRUE(db::SaveSettlement(t_->db(), DbSettlement{kDay, "8001", SettlementState::INIT, Statement("9001")}, &err));
  EXPECT_FALSE(adjust_->UpdateTrades(kDay, kDay, {"8001"}, &err));
  EXPECT_EQ(err, "结算单账户与后端账户不一致");
  EXPECT_EQ(Dump("Trade", kTradeColumns), before);
  // No stored statement in the range: success, nothing changes.
  EXPECT_TRUE(adjust_->UpdateTrades(kDay + 1, kDay + 5, {"8001"}, &err)) << err;
  EXPECT_EQ(Dump("Trade", kTradeColumns), before);
}

TEST_P(AdjustTest, FrontTradersOfABackendAccount) {
  auto names = [](const std::vector<std::shared_ptr<Trader>>& traders) {
    std::vector<std::string> out;
    for (const auto& t : traders) out.push_back(t->trader_name);
    return out;
  };
  EXPECT_EQ(names(adjust_->GetFrontTradersByBackendAccount("8001")), (std::vector<std::string>{"f1", "f2", "f3"}));
  EXPECT_EQ(names(adjust_->GetFrontTradersByBackendAccount("9001")), (std::vector<std::string>{"g1"}));
  EXPECT_TRUE(adjust_->GetFrontTradersByBackendAccount("f1").empty());
  EXPECT_TRUE(adjust_->GetFrontTradersByBackendAccount("nobody").empty());
  // The trader's own id is not the backend account's: nobody trades through it.
  EXPECT_TRUE(GetFrontTradersByBackendAccount(*users_, *modes_, users_->GetTrader("8001")->id).empty());
  EXPECT_EQ(BackendAccountIdOfTrader(*users_, *backend_, "8001"), users_->GetBackendAccountId("8001"));
  EXPECT_EQ(BackendAccountIdOfTrader(*users_, *backend_, "f1"), -1);
  EXPECT_TRUE(IsSameBackendTrader(*users_, *modes_, *backend_, *users_->GetTrader("f3"), *users_->GetTrader("8001")));
  EXPECT_FALSE(IsSameBackendTrader(*users_, *modes_, *backend_, *users_->GetTrader("g1"), *users_->GetTrader("8001")));
}

// A statement trade the server missed moves the settled positions once, whichever of the
// trade-log adjustment (the admin route's work) and the reconciliation stores it first, and
// however often either runs: the rows are those the reconciliation alone leaves (rb2605 long 7
// less the missed sell of 3 with the settlement check on; as settled with it off).
TEST_P(AdjustTest, AMissedTradeStoredByTheAdjustmentIsBookedOnce) {
  const std::string statement =
      StatementText("8001", "20261217")
          .Funds()
          .Trades({{"14", "上期所", "rb2605", "卖", "平仓", "3", "3520", "0.7", "30"},
                   {"15", "上期所", "rb2605", "买", "开仓", "9", "3520", "0.7", "0"},
                   {"16", "上期所", "rb2605", "买", "平仓", "1", "3520", "0.7", "-5"}})
          .Text();
  auto fresh_day = [this] {
    std::string err;
    for (const char* table : {"Trade", "TradeLog", "AccountSnap", "PositionSnap", "TransferRecord", "CloseLog",
                              "ExerciseStatement"}) {
      ASSERT_TRUE(t_->Exec(std::string("DELETE FROM \"") + table + "\"", nullptr, &err)) << err;
    }
    PositionRow("8001", "rb2605", Direction::BUY, 2, 5, 700, 1400);
    PositionRow("8001", "rb2605", Direction::SELL, 1, 0, 10, 200);
    Trade("8001", "12", Direction::BUY, 3, 1.0);
  };
  // 'a': the adjustment as the route runs it; 'r': the reconciliation.
  auto run = [&](bool check, char step) {
    SettlementAdjust adjust(t_->handle(), md_, front_, users_, modes_, t_->logger, check);
    std::string err;
    const bool ok = step == 'a' ? adjust.AdjustTradesFromStatement(statement, "8001", &err)
                                : adjust.InputSettlement(statement, "8001", &err);
    EXPECT_TRUE(ok) << step << ": " << err;
  };
  for (const bool check : {true, false}) {
    fresh_day();
    run(check, 'r');
    const auto alone = Tables();
    EXPECT_EQ(SettledLongLots("8001").at("rb2605"), check ? 4 : 7);
    for (const std::string order : {"ar", "ra", "aar", "ara", "rar"}) {
      fresh_day();
      for (char step : order) run(check, step);
      EXPECT_EQ(SettledLongLots("8001").at("rb2605"), check ? 4 : 7) << order << " check " << check;
      EXPECT_EQ(Tables(), alone) << order << " check " << check;
      std::vector<DbTrade> stored;
      std::string err;
      ASSERT_TRUE(db::SelectChecked(t_->db(), Where::Eq("user_key", std::string("8001")), &stored, &err)) << err;
      std::map<std::string, int> rows_of;
      for (const auto& t : stored) ++rows_of[t.exchange_trade_id];
      EXPECT_EQ(rows_of, (std::map<std::string, int>{{"12", 1}, {"14", 1}, {"15", 1}, {"16", 1}})) << order;
    }
    // Before the day end there are no settled positions to move; the day end's rows, written
    // from the core, do not hold the trades stored meanwhile, and the reconciliation books them.
    fresh_day();
    std::string err;
    ASSERT_TRUE(t_->Exec("DELETE FROM \"PositionSnap\"", nullptr, &err)) << err;
    run(check, 'a');
    ASSERT_TRUE(t_->Exec("DELETE FROM \"Trade\"", nullptr, &err)) << err;
    ASSERT_TRUE(t_->Exec("DELETE FROM \"TradeLog\"", nullptr, &err)) << err;
    Trade("8001", "12", Direction::BUY, 3, 1.0);
    PositionRow("8001", "rb2605", Direction::BUY, 2, 5, 700, 1400);
    PositionRow("8001", "rb2605", Direction::SELL, 1, 0, 10, 200);
    run(check, 'r');
    EXPECT_EQ(Tables(), alone) << "adjusted before the day end, check " << check;
  }
}

TEST(SettlementAdjustHelpers, TrimRoundAndVolume) {
  const std::pair<std::string, std::string> trims[] = {
      {"", ""}, {"000", "0"}, {" 0 0 12 ", "12"}, {"0012", "12"}, {"\t01", "\t01"}, {"100", "100"}};
  for (const auto& [in, out] : trims) EXPECT_EQ(SettlementAdjust::TrimSpacesAndZeros(in), out) << in;
  EXPECT_NE(SettlementAdjust::GetTradeMapKey("12", Direction::BUY), SettlementAdjust::GetTradeMapKey("12", Direction::SELL));
  EXPECT_EQ(SettlementAdjust::GetTradeMapKey("0012", Direction::SELL), "12_SELL");
  EXPECT_DOUBLE_EQ(SettlementAdjust::Round(0.125), 0.13);
  EXPECT_DOUBLE_EQ(SettlementAdjust::Round(-0.125), -0.13);
  struct Case {
    int today, his, take, want_today, want_his;
  };
  for (const Case& c : {Case{2, 5, 3, 0, 4}, Case{2, 5, 1, 1, 5}, Case{2, 1, 9, 0, 0}, Case{0, 0, 1, 0, 0}}) {
    DbPositionSnap row;
    row.volume_today = c.today;
    row.volume_his = c.his;
    row.volume_yesterday = 7;
    SettlementAdjust::AdjustVolume(row, c.take);
    EXPECT_EQ(row.volume_today, c.want_today);
    EXPECT_EQ(row.volume_his, c.want_his);
    EXPECT_EQ(row.volume_yesterday, 7);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, AdjustTest,
                         ::testing::Values(db::testing::Backend::kSqlite, db::testing::Backend::kPostgres),
                         BackendParamName);

}  // namespace
}  // namespace lm

// Dividing pending broker trades and exercise statements among front accounts, on SQLite and
// PostgreSQL: one table of requests over one seeded database state.
#include <gtest/gtest.h>

#include "settlement/settlement_test_fixture.h"

#include <functional>
#include <optional>

#include "allocation/abnormal_divider.h"
#include "db_tables/table_ops.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"

namespace lm::testing {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::PositionHedgeType;
using Rows = std::vector<std::vector<std::string>>;

// Trade and Exec just build records, while SaveSnap and Seed write to the database. Accounts f1
// and f3 trade through backend 8001 and g1 does not, which the ownership cases rest on.
class DividerTest : public SettlementFixture {
 protected:
  // The timestamp and exchange_trade_id follow from unit_id. Seed passes a commission equal to the
  // volume, one per lot, so a share's commission is easy to read off: 2 lots cost 2.
  AbnormalTradeLog Trade(long unit_id, const std::string& backend, const std::string& ins, Direction d, Offset o,
                         int volume, double commission, int day = kDay) {
    AbnormalTradeLog t;
    t.unit_id = unit_id;
    t.trading_day = day;
    t.timestamp = 1000 + unit_id;
    t.user_key = backend;
    t.investor_id = backend;
    t.user_id = backend;
    t.exchange_id = "SHFE";
    t.instrument_id = ins;
    t.direction = d;
    t.offset = o;
    t.hedge_flag = OrderHedgeFlag::SPECULATION;
    t.volume = volume;
    t.price = 70000;
    t.commission = commission;
    t.close_profit = 50;
    t.volume_multiple = ins == "rb2605" ? 10 : 5;
    t.exchange_trade_id = "T" + std::to_string(unit_id);
    return t;
  }

  // The commission is 3 whatever the volume, so unit 30 with its 3 lots carries 1 per lot.
  AbnormalExerciseStatement Exec(long unit_id, const std::string& ins, Direction d, int volume) {
    AbnormalExerciseStatement s;
    s.unit_id = unit_id;
    s.trading_day = kDay;
    s.user_key = "8001";
    s.exchange_id = "SHFE";
    s.instrument_id = ins;
    s.direction = d;
    s.hedge_type = PositionHedgeType::SPECULATION;
    s.is_exercise = true;
    s.volume = volume;
    s.price = 10;
    s.profit = 30;
    s.commission = 3;
    return s;
  }

  // Saves an account snapshot in any case, but positions just for the listed instruments, all as
  // long speculation lots. An empty list gives an account that can receive opening trades and has
  // nothing to close.
  void SaveSnap(const std::string& user, std::vector<std::pair<std::string, int>> long_spec) {
    auto trader = users_->GetTrader(user);
    auto account = std::make_shared<LmAccount>();
    InitAccount(user, user, trader->id, account);
    account->pre_balance = 1e6;
    RegulateAccount(account);
    std::vector<std::shared_ptr<LmPosition>> positions;
    for (auto& [ins, lots] : long_spec) {
      auto p = std::make_shared<LmPosition>();
      p->user_key = user;
      p->investor_id = user;
      p->exchange_id = "SHFE";
      p->instrument_id = ins;
      p->lm_account_id = trader->id;
      p->subpos_long_spec.volume_his = lots;
      p->subpos_long_spec.margin = 300;
      positions.push_back(p);
    }
    DBFrontCore store(t_->handle());
    std::string err;
    ASSERT_TRUE(store.SavePositionSnapForTraders(kDay, {trader}, positions, &err)) << err;
    ASSERT_TRUE(store.SaveAccountSnapForTraders(kDay, {trader}, {account}, &err)) << err;
  }

  // f1 holds 3 long speculation lots of cu2605 and 4 of the call option; f2 has no snapshot.
  void Seed() {
    for (const char* table : {"AbnormalTradeLog", "AbnormalExerciseStatement", "Trade", "ExerciseStatement",
                              "AccountSnap", "PositionSnap"}) {
      ASSERT_TRUE(t_->Exec(std::string("DELETE FROM \"") + table + "\""));
    }
    SaveSnap("f1", {{"cu2605", 3}, {"cu2605C70000", 4}});
    SaveSnap("f3", {});
    SaveSnap("g1", {});
    std::string err;
    // Unit 20 belongs to another backend and unit 21 to the day before. Units 8 and 10 close long
    // lots, unit 9 closes short ones, the others open long ones. f1 holds no rb2605, so unit 10
    // needs unit 11 in the same request.
    ASSERT_TRUE(db::SaveAbnormalTradeLogs(
        t_->db(),
        {Trade(20, "9001", "cu2605", Direction::BUY, Offset::OPEN, 1, 1),
         Trade(7, "8001", "cu2605", Direction::BUY, Offset::OPEN, 3, 3),
         Trade(8, "8001", "cu2605", Direction::SELL, Offset::CLOSE, 2, 2),
         Trade(9, "8001", "cu2605", Direction::BUY, Offset::CLOSE, 2, 2),
         Trade(10, "8001", "rb2605", Direction::SELL, Offset::CLOSE, 2, 2),
         Trade(11, "8001", "rb2605", Direction::BUY, Offset::OPEN, 2, 2),
         Trade(21, "8001", "cu2605", Direction::BUY, Offset::OPEN, 1, 1, kDay - 1)},
        &err))
        << err;
    // Unit 30 fits the 4 option lots f1 holds; unit 31 names an option it has no position in.
    ASSERT_TRUE(db::SaveAbnormalExerciseStatements(
        t_->db(), {Exec(30, "cu2605C70000", Direction::BUY, 3), Exec(31, "cu2605P70000", Direction::BUY, 1)}, &err))
        << err;
  }

  // Sub-positions holding lots.
  Rows Held(const std::string& columns) {
    // Ordering by the selected columns gives a fixed row order to compare against.
    Rows rows;
    std::string err;
    EXPECT_TRUE(t_->Exec("SELECT " + columns + " FROM \"PositionSnap\" WHERE volume > 0 ORDER BY " + columns, &rows,
                         &err))
        << err;
    return rows;
  }

  // A new object per call, because a divider keeps the counts and touched ids of its request. It
  // is given front_, so a successful division also reaches the front core.
  std::unique_ptr<AbnormalDivider> Divider() {
    return AbnormalDivider::Create(t_->handle(), users_, modes_, backend_, md_, front_, t_->logger);
  }

  // Collects the tables a division may write. The "|" row after each table marks its end, so a row
  // cannot pass for one of the neighbouring table.
  Rows State() {
    Rows all;
    for (auto part : {Dump("AbnormalTradeLog", "id, unit_id, user_key, volume, commission"),
                      Dump("AbnormalExerciseStatement", "id, unit_id, volume"),
                      Dump("Trade", "user_key, volume"), Dump("ExerciseStatement", "user_key, volume"),
                      Dump("AccountSnap", "user_key, commission, option_exec_commission"),
                      Dump("PositionSnap", "user_key, instrument_id, direction, volume")}) {
      all.insert(all.end(), part.begin(), part.end());
      all.push_back({"|"});
    }
    return all;
  }
};

// Order and repeats are kept, since some cases depend on both.
std::vector<Scheme> S(std::initializer_list<std::pair<long, int>> list) {
  std::vector<Scheme> out;
  for (auto& [id, v] : list) out.push_back({id, v});
  return out;
}

TEST_P(DividerTest, TradeDivisionRefusalsChangeNothing) {
  std::shared_ptr<User> outsider;
  {
    User u;
    u.user_name = "outsider";
    u.password = "Outsider-pw1";
    // f1 lies outside this group, so the outsider may not divide to it even though account and
    // backend match.
    u.group_id = users_->GetGroup("proxy2")->id;
    std::string err;
    outsider = users_->AddUser(u, &err);
    ASSERT_TRUE(outsider) << err;
  }
  struct Case {
    std::string name, receiver;
    std::vector<Scheme> schemes;
    std::string want;
    // Null skips the subtree check, leaving the case to the other rules.
    std::shared_ptr<User> caller;
  };
  // Texts are compared in full, so they also show which check fired. In "taken by an earlier
  // scheme" the first scheme uses all 3 lots and unit 7 is no longer found. In "a third scheme
  // fails" units 7 and 11 are accepted, then unit 9 finds no short lots. f2 passes the scheme
  // checks and fails for want of an account snapshot.
  const std::vector<Case> cases = {
      {"empty", "f1", {}, "分配方案不能为空", nullptr},
      {"no such account", "nobody", S({{7, 1}}), "前端账户不存在", nullptr},
      {"no such record", "f1", S({{7, 1}, {99, 1}}), "id:99异常成交记录不存在", nullptr},
      {"more than the record", "f1", S({{7, 5}}), "id:7 成交分配手数上限为3 当前分配手数为5", nullptr},
      {"zero lots", "f1", S({{7, 0}}), "id:7 分配手数必须大于0", nullptr},
      {"negative lots", "f1", S({{7, -2}}), "id:7 分配手数必须大于0", nullptr},
      {"taken by an earlier scheme", "f1", S({{7, 3}, {7, 1}}), "id:7异常成交记录不存在", nullptr},
      {"another backend's front account", "g1", S({{7, 1}}), "异常记录(7)不属于该账户的后端账户", nullptr},
      {"another backend's record", "f1", S({{20, 1}}), "异常记录(20)不属于该账户的后端账户", nullptr},
      {"a backend receiver", "8001", S({{7, 1}}), "异常记录(7)不属于该账户的后端账户", nullptr},
      {"outside the caller's subtree", "f1", S({{7, 1}}), "异常记录(7)不属于该账户的后端账户", outsider},
      // A BUY CLOSE reduces the short side, which f1 does not hold.
      {"buy close against long lots", "f1", S({{9, 2}}), "合约:cu2605持仓不足", nullptr},
      {"close without the position", "f1", S({{10, 2}}), "合约:rb2605持仓不足", nullptr},
      {"a third scheme fails", "f1", S({{7, 1}, {11, 1}, {9, 1}}), "合约:cu2605持仓不足", nullptr},
      {"no settlement account", "f2", S({{7, 1}}), "前端账户结算资金截面不存在", nullptr},
  };
  Seed();
  // One seed serves all cases, which holds as long as no refusal writes anything; comparing inside
  // the loop names the case that did.
  const Rows before = State();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_FALSE(Divider()->AllocateAbnormalTradeLog(kDay, {c.receiver, c.schemes}, c.caller, &err));
    EXPECT_EQ(err, c.want);
    EXPECT_EQ(State(), before);
  }
}

// Four schemes for f1 take part of unit 7 and all of 8, 10 and 11; a second request, for f3, then
// takes what is left of unit 7.
TEST_P(DividerTest, TradeDivisionStoresShareRestAndSnapshot) {
  Seed();
  const Rows untouched = Dump("AbnormalTradeLog", "id, unit_id, volume");
  // With a caller given, the subtree check runs and has to accept f1 and f3 as lying under admin.
  auto admin = users_->GetUser("admin", false);
  std::string err;
  // The closing rb2605 scheme comes first in the request yet finds the lots of the opening one.
  ASSERT_TRUE(Divider()->AllocateAbnormalTradeLog(kDay, {"f1", S({{10, 2}, {7, 2}, {8, 2}, {11, 2}})}, admin, &err))
      << err;
  // Unit 7 keeps one lot and a third of its commission; 8, 10 and 11 are gone; the rest keep
  // their rows (same ids: only the divided records were rewritten).
  const Rows pending = Dump("AbnormalTradeLog", "unit_id, user_key, volume, commission");
  ASSERT_EQ(pending.size(), 4u);  // 7, 9, 20 and 21
  EXPECT_EQ(pending[0][0], "7");
  EXPECT_EQ(pending[0][1], "8001");
  EXPECT_EQ(pending[0][2], "1");
  // 3 lots cost 3, and f1 took 2 of them.
  EXPECT_DOUBLE_EQ(std::stod(pending[0][3]), 1);
  EXPECT_EQ(pending[1][0], "9");
  const Rows kept = Dump("AbnormalTradeLog", "id, unit_id, volume");
  for (const auto& row : kept) {
    if (row[1] == "7") continue;
    EXPECT_NE(std::find(untouched.begin(), untouched.end(), row), untouched.end()) << row[1];
  }
  // The shares belong to f1 rather than 8001 and have the scheme's volume: unit 7 appears with 2
  // lots, not its 3.
  EXPECT_EQ(Dump("Trade", "user_key, instrument_id, volume, direction"),
            (Rows{{"f1", "cu2605", "2", "BUY"}, {"f1", "cu2605", "2", "SELL"}, {"f1", "rb2605", "2", "BUY"},
                  {"f1", "rb2605", "2", "SELL"}}));
  // cu2605: 3 + 2 opened - 2 closed by the SELL CLOSE; rb2605 opened and closed: gone.
  EXPECT_EQ(Held("user_key, instrument_id, direction, volume"),
            (Rows{{"f1", "cu2605", "BUY", "3"}, {"f1", "cu2605C70000", "BUY", "4"}}));
  DBFrontCore store(t_->handle());
  auto accounts = store.GetAccountSnapForTraders(kDay, {users_->GetTrader("f1")}, &err);
  ASSERT_EQ(accounts.size(), 1u);
  // One per lot for units 7, 11, 10 and 8, at 2 lots each.
  EXPECT_DOUBLE_EQ(accounts[0]->commission, 2 + 2 + 2 + 2);
  // Stored first, then entered into the front core for the next day's opening.
  auto node = front_->GetDb()->GetReader(0)->GetNode<LmPosition>("f1|0|SHFE.cu2605");
  ASSERT_TRUE(node && node->content);
  // The lots net out to the seeded 3, so it is the commission of 8 below that shows the division's
  // result in the core.
  EXPECT_EQ(node->content->subpos_long_spec.Volume(), 3);
  auto account = front_->GetDb()->GetReader(0)->GetNode<LmAccount>(hwlib::future::AccountBase::MakeKey("f1", 0, "CNY"));
  ASSERT_TRUE(account && account->content);
  EXPECT_DOUBLE_EQ(account->content->commission, 8);

  // An inherited group trades through the same backend account.
  ASSERT_TRUE(Divider()->AllocateAbnormalTradeLog(kDay, {"f3", S({{7, 1}})}, admin, &err)) << err;
  // Taking the last lot leaves no rest, so unit 7 is deleted and nothing is inserted for it.
  EXPECT_EQ(Dump("AbnormalTradeLog", "unit_id"), (Rows{{"9"}, {"20"}, {"21"}}));  // its last lot
}

TEST_P(DividerTest, ExerciseDivision) {
  Seed();
  std::string err;
  struct Case {
    std::string name;
    std::vector<Scheme> schemes;
    std::string want;
  };
  // "taken twice" starts from 3 lots: the first scheme takes 2, so the limit reported for the
  // second is 1. Unit 31 fails on the missing position before lots are counted.
  const std::vector<Case> refusals = {
      {"no such statement", S({{99, 1}}), "id:99异常行权明细不存在"},
      {"more than the statement", S({{30, 4}}), "id:30 行权分配手数上限为3 当前分配手数为4"},
      {"no position", S({{31, 1}}), "合约:cu2605P70000持仓不存在"},
      {"taken twice", S({{30, 2}, {30, 2}}), "id:30 行权分配手数上限为1 当前分配手数为2"},
  };
  const Rows before = State();
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Divider()->AllocateAbnormalExerciseStatement(kDay, {"f1", c.schemes}, nullptr, &err));
    EXPECT_EQ(err, c.want);
    EXPECT_EQ(State(), before);
  }
  ASSERT_TRUE(Divider()->AllocateAbnormalExerciseStatement(kDay, {"f1", S({{30, 2}})}, nullptr, &err)) << err;
  EXPECT_EQ(Dump("AbnormalExerciseStatement", "unit_id, volume"), (Rows{{"30", "1"}, {"31", "1"}}));
  EXPECT_EQ(Dump("ExerciseStatement", "user_key, volume"), (Rows{{"f1", "2"}}));
  EXPECT_EQ(Held("instrument_id, volume"), (Rows{{"cu2605", "3"}, {"cu2605C70000", "2"}}));
  DBFrontCore store(t_->handle());
  auto accounts = store.GetAccountSnapForTraders(kDay, {users_->GetTrader("f1")}, &err);
  ASSERT_EQ(accounts.size(), 1u);
  // Two of the 3 lots bring two thirds of the commission of 3.
  EXPECT_DOUBLE_EQ(accounts[0]->option_exec_commission, 2);
  EXPECT_DOUBLE_EQ(accounts[0]->option_exec_profit, 0);  // not a CFFEX instrument
}

// Inserts straight into the tables, past the divider, whose maps and deletes by unit_id rely on
// this constraint.
TEST_P(DividerTest, UnitIdIsUniqueInEachTable) {
  Seed();
  std::string err;
  EXPECT_FALSE(t_->db().BatchInsert(std::vector<AbnormalTradeLog>{
                                         Trade(7, "8001", "cu2605", Direction::BUY, Offset::OPEN, 1, 1)},
                                     &err));
  EXPECT_FALSE(t_->db().BatchInsert(std::vector<AbnormalExerciseStatement>{Exec(30, "cu2605C70000", Direction::BUY, 1)},
                                     &err));
  std::vector<AbnormalTradeLog> rows;
  ASSERT_TRUE(Divider()->GetAbnormalTradeLog(&rows, &err)) << err;
  // The 7 seeded rows, unit 21 of the day before included, with nothing added by the refused
  // insert.
  EXPECT_EQ(rows.size(), 7u);
}

// Each test runs once per database, so the SQL in the helpers has to suit both.
INSTANTIATE_TEST_SUITE_P(Backends, DividerTest,
                         ::testing::Values(db::testing::Backend::kSqlite, db::testing::Backend::kPostgres),
                         BackendParamName);

}  // namespace
}  // namespace lm::testing

/*
 * Pins down the delivery helpers with worked numbers. The first group builds its records by hand
 * and needs no services: lot taking, money scaling, the year step, the position order and the
 * account totals. The second runs on the settlement fixture, because the schema checks need its
 * users, trade modes and backend, and the remaining test needs its market data and front core.
 * Expected refusals are compared by their exact text, so a changed message breaks these tests too.
 */
#include "settlement/settlement_test_fixture.h"

#include "allocation/delivery_helpers.h"
#include "allocation/front_account_delivery_processor.h"
#include "db_tables/snapshot_tables.h"

namespace lm {
namespace {

using hwlib::future::SubPosition;

// Each row gives the lots before, the lots wanted, then the lots after and the unmet rest. In the
// first, 4 are wanted from 3 and 5: today's gives 3, the older lots 1, leaving 0 and 4. In the
// second, 10 are wanted from 8, so 2 remain in rest.
TEST(DeliveryHelpers, AdjustVolumeTakesTodayFirst) {
  struct Case {
    int today, his;
    int64_t rest;
    int today_after, his_after;
    int64_t rest_after;
  } cases[] = {
      {3, 5, 4, 0, 4, 0}, {3, 5, 10, 0, 0, 2}, {3, 5, 2, 1, 5, 0}, {0, 0, 1, 0, 0, 1}, {3, 5, 8, 0, 0, 0},
      {1, 0, int64_t{1} << 40, 0, 0, (int64_t{1} << 40) - 1},  // no narrowing of a large rest
      {-2, 5, 3, -2, 2, 0},  // a negative count is left as it is
  };
  for (const auto& c : cases) {
    SubPosition sub;
    sub.volume_today = c.today;
    sub.volume_his = c.his;
    int64_t rest = c.rest;
    delivery::AdjustVolume(sub, &rest);
    EXPECT_EQ(sub.volume_today, c.today_after) << c.rest;
    EXPECT_EQ(sub.volume_his, c.his_after) << c.rest;
    EXPECT_EQ(rest, c.rest_after) << c.rest;
  }
}

TEST(DeliveryHelpers, MoneyScaling) {
  SubPosition sub;
  sub.volume_today = 4;
  sub.float_profit = 1234.56;
  sub.position_profit = -100;
  sub.margin = 1000;
  // Set only to show that scaling leaves prices alone; it must still be 7 after the call.
  sub.open_price = 7;
  delivery::RegulateSubPosition(sub, 10);
  EXPECT_DOUBLE_EQ(sub.float_profit, 493.82);
  EXPECT_DOUBLE_EQ(sub.position_profit, -40);
  EXPECT_DOUBLE_EQ(sub.margin, 400);
  EXPECT_DOUBLE_EQ(sub.open_price, 7);
  // With no lots before there is no ratio to scale by, so the figures must come back unchanged
  // instead of being divided by zero.
  SubPosition same = sub;
  delivery::RegulateSubPosition(same, 0);
  EXPECT_DOUBLE_EQ(same.float_profit, sub.float_profit);

  DbPositionSnap row;
  row.volume = 10;
  row.open_price = 3500.555;
  row.float_profit = 1000;
  row.position_profit = 500;
  row.margin = 2000;
  // A decoy: the position price has to come from the open price, so this 1 must not show up in the
  // result.
  row.position_price = 1;
  SubPosition two;
  // Two lots against the row's ten make the ratio 0.2, which turns 1000, 500 and 2000 into the
  // 200, 100 and 400 expected below.
  two.volume_his = 2;
  delivery::UpdatePositionAttributes(two, row);
  EXPECT_DOUBLE_EQ(two.float_profit, 200);
  EXPECT_DOUBLE_EQ(two.position_profit, 100);
  EXPECT_DOUBLE_EQ(two.margin, 400);
  EXPECT_DOUBLE_EQ(two.open_price, 3500.555);
  EXPECT_DOUBLE_EQ(two.position_price, 3500.56) << "the open price, rounded";
  // A true tie, since -12.5 is exact in binary: it goes away from zero to -13 cents, not to -12.
  EXPECT_DOUBLE_EQ(delivery::Round(-0.125), -0.13);
}

TEST(DeliveryHelpers, LastYearAndWindow) {
  EXPECT_EQ(delivery::GetLastYearTradingDay(20240229), 20230228);
  EXPECT_EQ(delivery::GetLastYearTradingDay(20250315), 20240315);
  // Only the year digits change, so the first day of a year needs no special case.
  EXPECT_EQ(delivery::GetLastYearTradingDay(20250101), 20240101);
}

TEST(DeliveryHelpers, PositionOrderComparesContractTexts) {
  auto make = [](const char* id, int long_volume) {
    auto p = std::make_shared<LmPosition>();
    p->instrument_id = id;
    p->subpos_long_spec.volume_today = long_volume;
    return p;
  };
  // The keys compared are "a100" and "a90": the long count is followed by the short count of 0,
  // and "1" sorts before "9". A numeric comparison would turn this result around.
  EXPECT_TRUE(delivery::PositionBefore(make("a", 10), make("a", 9)));
  EXPECT_FALSE(delivery::PositionBefore(make("b", 1), make("a", 9)));
}

TEST(DeliveryHelpers, RecalculateAccountDetailCountsDeliveryDepositAsDeposit) {
  auto account = std::make_shared<LmAccount>();
  // The close profit starts at 50, so the delivery's commission of 3 must leave 47 and the second
  // run's commission of 1 must leave 46.
  account->pre_balance = 100000;
  account->close_profit = 50;
  auto transfer = [](TransferTransactionType type, double amount) {
    auto t = std::make_shared<LmTransfer>();
    t->transaction_type = type;
    t->amount = amount;
    return t;
  };
  auto d = std::make_shared<LmDelivery>();
  d->amount = 5000;
  d->commission = 3;
  d->margin = 100;
  d->profit = 20;
  auto p = std::make_shared<LmPosition>();
  // The two profits sit on opposite sides of the position, so the expected sums are right only if
  // both sides are counted.
  p->subpos_long_spec.position_profit = 7;
  p->subpos_short_spec.float_profit = -2;
  // Without an account there is nothing to write to, and the call reports that instead of failing
  // on the empty list.
  EXPECT_FALSE(delivery::RecalculateAccountDetail({}, {d}, {}, {p}));
  ASSERT_TRUE(delivery::RecalculateAccountDetail(
      {account}, {d},
      {transfer(TransferTransactionType::DELIVERYDEPOSIT, 5000), transfer(TransferTransactionType::DEPOSIT, 1),
       transfer(TransferTransactionType::DELIVERYWITHDRAW, 300), transfer(TransferTransactionType::WITHDRAW, 2)},
      {p}));
  EXPECT_DOUBLE_EQ(account->deposit, 5001);
  EXPECT_DOUBLE_EQ(account->withdraw, 302);
  EXPECT_DOUBLE_EQ(account->delivery_payment, 5000);
  EXPECT_DOUBLE_EQ(account->delivery_commission, 3);
  EXPECT_DOUBLE_EQ(account->close_profit, 47);
  EXPECT_DOUBLE_EQ(account->position_profit, 7);
  EXPECT_DOUBLE_EQ(account->float_profit, -2);
  // A second run with its own delivery takes out only its own commission.
  auto second = std::make_shared<LmDelivery>(*d);
  second->commission = 1;
  // The same position is passed again, and since profits are replaced rather than added, only the
  // delivery totals and the close profit move on.
  ASSERT_TRUE(delivery::RecalculateAccountDetail({account}, {second}, {}, {p}));
  EXPECT_DOUBLE_EQ(account->delivery_commission, 4);
  EXPECT_DOUBLE_EQ(account->close_profit, 46);
}

class DeliverySchemaTest : public testing::SettlementFixture {};

// The cases also fix which refusal wins. Lots of 2 and 0 are refused for the empty side, not for
// the imbalance, and an unknown backend gives the mismatch text. The last case adds two maximal
// lines, where a wrapping sum could look like a valid one.
TEST_P(DeliverySchemaTest, SchemaChecks) {
  struct Case {
    std::vector<AdjustDeliverySchema> lines;
    const char* backend;
    const char* message;  // empty: valid
  } cases[] = {
      {{{"f1", 2}, {"f2", -2}}, "8001", ""},
      {{{"f1", 2}, {"f3", -1}, {"f2", -1}}, "8001", ""},
      {{{"f1", 2}, {"f2", -1}}, "8001", "交割调整方案中的交割手数不平衡"},
      {{{"f1", 2}, {"f2", 0}}, "8001", "交割调整方案中的交割手数不能为0"},
      {{}, "8001", "交割调整方案中的交割手数不能为0"},
      {{{"nobody", 2}, {"f2", -2}}, "8001", "交割调整方案中的前端账户不存在"},
      {{{"g1", 2}, {"f2", -2}}, "8001", "交割调整方案中的前端账户与后端账户不匹配"},
      {{{"f1", 2}, {"f2", -2}}, "nobody", "交割调整方案中的前端账户与后端账户不匹配"},
      {{{"f1", INT64_MAX}, {"f2", INT64_MAX}, {"f1", -1}}, "8001", "交割调整方案中的交割手数不平衡"},
  };
  for (const auto& c : cases) {
    AdjustFrontTraderDeliverySchema schema;
    schema.backend_user_key = c.backend;
    schema.adjust_schema = c.lines;
    std::string err;
    const bool ok = delivery::IsDeliverySchemaValid(schema, *users_, *modes_, *backend_, &err);
    EXPECT_EQ(ok, std::string(c.message).empty()) << c.message << " " << err;
    // err starts empty, so this also checks that a valid schema leaves it untouched.
    EXPECT_EQ(err, c.message);
  }
}

TEST_P(DeliverySchemaTest, DelistAndFrontCoreWrite) {
  EXPECT_FALSE(delivery::IsInstrumentDelist(*md_, "SHFE.rb2605"));
  EXPECT_TRUE(delivery::IsInstrumentDelist(*md_, "SHFE.zz9999"));
  // This instrument can be found in the market data and is delisted only because of
  // built_from_symbol, unlike zz9999, which is not listed at all.
  md_->Add("SHFE", "made2601", hwlib::md::ProductClass::FUTURE, 1)->built_from_symbol = 1;
  EXPECT_TRUE(delivery::IsInstrumentDelist(*md_, "SHFE.made2601"));

  FrontCoreSnap snap;
  auto account = std::make_shared<LmAccount>();
  account->user_key = "f1";
  account->currency = "CNY";
  account->balance = 42;
  snap.accounts.insert(account);
  delivery::UpdateMemoryDB(*front_, snap);
  // Read back through the core's own database, which shows that the write reached the stored
  // records and not just the snapshot.
  auto node = front_->GetDb()->GetReader(0)->GetNode<LmAccount>(account->GetKey());
  ASSERT_NE(node, nullptr);
  EXPECT_DOUBLE_EQ(node->content->balance, 42);
}

INSTANTIATE_TEST_SUITE_P(Backends, DeliverySchemaTest, ::testing::Values(db::testing::Backend::kSqlite),
                         BackendParamName);

}  // namespace
}  // namespace lm

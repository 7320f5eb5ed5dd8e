// The expression context over a real front core, market data and users: the catalogue of
// names, the order-entry figures, group sums, stale values, firing values and the server
// time; and the notice cooldown of the order path.
#include "risk/expression_context.h"

#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "front_views/front_core_calculator.h"
#include "risk/expression_variables.h"
#include "risk/risk_test_fixture.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using risk_test::RiskEnvironment;

// Full instrument id with its exchange prefix. The order variables split it: 'SHFE' is the
// exchange, 'rb2605' the instrument and 'rb' the product, so expressions compare with the parts
// and never with this whole text.
const std::string kRb = "SHFE.rb2605";

TEST(ExpressionVariablesTest, CatalogueHasEveryTableInOrder) {
  ExpressionVariables v;
  const size_t sizes[] = {14, 2, 12, 1, 16, 17, 6, 9, 7, 8, 8, 7, 7};
  // Fatal on purpose: the loop below indexes 13 tables and would run past the end of a shorter
  // list.
  ASSERT_EQ(v.Tables().size(), 13u);
  for (size_t i = 0; i < 13; ++i) EXPECT_EQ(v.Tables()[i]->size(), sizes[i]) << "table " << i + 1;
  EXPECT_EQ(ExpressionVariables::EnumToString("OrderDirection", 2), "SELL");
  EXPECT_EQ(ExpressionVariables::EnumToString("OrderOffset", 3), "CLOSETODAY");
  // A value without a name gives an empty string, not an error. The same goes for a variable that
  // is not an enumeration, such as OrderVolume below.
  EXPECT_EQ(ExpressionVariables::EnumToString("OrderOffset", 4), "");
  EXPECT_EQ(ExpressionVariables::EnumToString("OrderHedgeFlag", 2), "");
  EXPECT_EQ(ExpressionVariables::EnumToString("OrderPriceType", 3), "FIVELEVEL");
  EXPECT_EQ(ExpressionVariables::EnumToString("OrderVolume", 1), "");
}

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Redirected before the environment is built, so that its start-up logging is captured too.
    jotlog::SetOutput(&log_);
    env_ = std::make_unique<RiskEnvironment>(std::vector<std::string>{"u1", "u2"});
    ASSERT_TRUE(env_->ok) << env_->error;
    ASSERT_TRUE(env_->Quote(kRb, 3500, 3490));
    // With a null backend no REAL report keys exist, which is why the cancel counts stay 0 in the
    // tests below.
    context_ = ExpressionContext::Create(nullptr, env_->md, env_->front, env_->users, env_->modes, env_->rules);
  }
  void TearDown() override {
    // The context goes first because it shares the environment's collaborators. The log is
    // detached last, while log_ still exists, so nothing writes to a destroyed stream.
    context_.reset();
    env_.reset();
    hwlib::MockDateTime(0);
    jotlog::SetOutput(nullptr);
  }

  // For texts that must compile: a diagnostic fails the test even when the result is the expected
  // one. Tests of compile errors call the context directly.
  bool Eval(const std::string& text, long rule_id = -1) {
    std::string err;
    const bool v = context_->EvalBooleanExpression(text, rule_id, &err);
    EXPECT_EQ(err, "") << text;
    return v;
  }

  std::ostringstream log_;
  std::unique_ptr<RiskEnvironment> env_;
  std::shared_ptr<ExpressionContext> context_;
};

TEST_F(ContextTest, FreshContextAndCompileFailures) {
  EXPECT_TRUE(Eval("OrderVolume = 0 and InvestorBalance = 0 and GroupPositionVolume = 0"));
  EXPECT_TRUE(Eval("InvestorID = '' and OrderInstrumentID = '' and GroupPositionProductID = ''"));
  EXPECT_FALSE(Eval("0"));
  EXPECT_TRUE(Eval("0 / 0"));  // NaN fires
  std::string err;
  EXPECT_FALSE(context_->EvalBooleanExpression("", 1, &err));
  EXPECT_EQ(err, "empty expression at position 1");
  EXPECT_FALSE(context_->EvalBooleanExpression("Unknown > 1", 1, &err));
  EXPECT_EQ(err, "undefined symbol: Unknown at position 1");
  EXPECT_FALSE(context_->EvalBooleanExpression("Unknown > 1", 1, &err));  // kept, same answer
  EXPECT_EQ(err, "undefined symbol: Unknown at position 1");
}

TEST_F(ContextTest, ServerTimeIsTakenAtUtcPlus8) {
  // This instant is 16:00 UTC on the previous day, so a clock read in UTC would fail both checks.
  const int64_t midnight_utc8 = 1797436800000000000;  // 2026-12-17 00:00:00 UTC+8
  hwlib::MockDateTime(midnight_utc8 - 1'000'000'000);
  EXPECT_TRUE(Eval("CurrentServerTime = 235959"));
  hwlib::MockDateTime(midnight_utc8 + 7'000'000'000);
  // The time is one number, HHMMSS, so leading zeros vanish: 00:00:07 is 7, and a second before
  // midnight is 235959.
  EXPECT_TRUE(Eval("CurrentServerTime = 7"));
}

TEST_F(ContextTest, OrderEntryFiguresAndNoStaleValues) {
  auto& env = *env_;
  // Both limits equal the ask of 3500 and become positions: 2 lots for u1 and 1 for u2, hence 3
  // for the group. The order o1 below is only put under check, so its 3 lots appear in no position
  // figure.
  ASSERT_TRUE(env.Insert(RiskEnvironment::Order("u1", "b1", kRb, Direction::BUY, 3500, 2)));
  ASSERT_TRUE(env.Insert(RiskEnvironment::Order("u2", "b2", kRb, Direction::BUY, 3500, 1)));
  auto order = RiskEnvironment::Order("u1", "o1", kRb, Direction::BUY, 3450, 3);
  // Has to come before the group updates: it resets the group tables as well, and would wipe
  // figures computed earlier.
  context_->SetInsertOrder(&order);
  const long gid = env.group->id;
  context_->UpdateExpGroupOrder(gid);
  context_->UpdateExpGroupAccount(gid);
  context_->UpdateExpGroupPosition(gid);
  context_->UpdateExpGroupPositionByProduct(gid);
  // A reference to the live variables, not a snapshot; after the ghost order is set below, it
  // shows that order's values.
  const auto& v = context_->Variables();

  // Enumeration names serve as constants in an expression, and their case does not matter: open
  // matches OPEN.
  EXPECT_TRUE(Eval("OrderVolume = 3 and OrderDirection = BUY and OrderOffset = open and OrderLimitPrice = 3450"));
  EXPECT_TRUE(Eval("OrderExchangeID = 'SHFE' and OrderInstrumentID = 'rb2605' and OrderProductID = 'rb'"));
  EXPECT_TRUE(Eval("InvestorID = 'u1' and LastPrice = 3500 and AskPrice1 = 3500 and BidPrice1 = 3490"));
  EXPECT_TRUE(Eval("InvestorPositionVolumeBuy = 2 and InvestorPositionVolumeBuyByProduct = 2"));
  EXPECT_TRUE(Eval("InvestorPositionProductID = 'rb' and InvestorPositionInstrumentID = ''"));
  EXPECT_TRUE(Eval("OrderCancelCount = 0 and GroupOrderCancelCount = 0"));  // SIM: no report key
  // The trade core's context sets only the product: group figures by instrument stay 0.
  EXPECT_TRUE(Eval("GroupPositionVolumeBuy = 0 and GroupPositionVolumeBuyByProduct = 3"));
  auto a1 = env.Account("u1");
  auto a2 = env.Account("u2");
  EXPECT_DOUBLE_EQ(v.account.balance, a1->balance);
  EXPECT_DOUBLE_EQ(v.account.position_profit, a1->position_profit);
  // A comparison with NaN is 0, so this holds for any number but fails if the name reads NaN.
  EXPECT_TRUE(Eval("InvestorPositionProfit = InvestorPositionProfit"));
  EXPECT_DOUBLE_EQ(v.group_account.balance, a1->balance + a2->balance);
  // The group ratio divides the sums; it does not average the accounts' ratios. With 10 used of
  // 100 and 90 used of 300 it is 100 / 400 = 0.25, while the average would be 0.2.
  EXPECT_DOUBLE_EQ(v.group_account.ref_risk_ratio,
                   (a1->frozen_margin + a1->margin + a1->frozen_commission + a2->frozen_margin + a2->margin +
                    a2->frozen_commission) /
                       (a1->balance + a2->balance));
  auto calculator = env.front->GetCalculator();
  // The commission follows the order's own limit price of 3450 and its 3 lots, not the last price
  // of 3500.
  EXPECT_DOUBLE_EQ(v.order.frozen_commission,
                   calculator->CalcCommission("u1", kRb, Direction::BUY, Offset::OPEN, 3450, 3));
  // The account's position profit is what the name reads, not the position's.
  EXPECT_DOUBLE_EQ(v.front_by_instrument.position_profit,
                   env.front->GetDb()->GetReader(0)->GetNode<LmPosition>(
                       hwlib::future::PositionBase::MakeKey("u1", 0, kRb))->content->PositionProfit());

  // An order of an account the front core does not hold: nothing of u1 remains.
  auto ghost = RiskEnvironment::Order("ghost", "g1", "SHFE.rb2607", Direction::SELL, 3300, 1, Offset::CLOSE);
  // No group update follows, so the GroupBalance of 0 below comes from the reset inside this call.
  context_->SetInsertOrder(&ghost);
  EXPECT_TRUE(Eval("InvestorID = '' and InvestorBalance = 0 and InvestorPositionVolumeBuy = 0"));
  EXPECT_TRUE(Eval("InvestorPositionVolumeBuyByProduct = 0 and OrderDirection = SELL and GroupBalance = 0"));
  // Read from the field because an expression can't show it: LastPrice = 0 would be just as false
  // as any other comparison.
  EXPECT_TRUE(std::isnan(v.quote.last));  // no quote yet for rb2607
}

TEST_F(ContextTest, FiringRecordsTheRulesVariablesInMemoryOnly) {
  auto& env = *env_;
  auto rule = env.AddRule("watch", "OrderVolume > 2");
  ASSERT_TRUE(rule) << env.error;
  RiskControlRule v = *rule;
  // Names match in any case. Of these seven, pi, Nope and 1x add no entry, so the recorded values
  // close up: OrderOffset is sixth here but lands at index 3.
  v.expression_variables = {"OrderDirection", "orderVolume", "OrderInstrumentID", "pi", "Nope", "OrderOffset", "1x"};
  std::string err;
  ASSERT_TRUE(env.rules->UpdateRiskControlRule(rule, v, &err)) << err;
  auto order = RiskEnvironment::Order("u1", "o1", kRb, Direction::BUY, 3450, 3, Offset::CLOSE_YESTERDAY);
  context_->SetInsertOrder(&order);
  EXPECT_TRUE(Eval(rule->expression, rule->id));
  ASSERT_EQ(rule->variable_value.size(), 4u);
  // any_cast throws on a wrong type, so these lines also fix the types: enumerations are recorded
  // by name as strings, numbers as double.
  EXPECT_EQ(std::any_cast<std::string>(rule->variable_value[0]), "BUY");
  EXPECT_EQ(std::any_cast<double>(rule->variable_value[1]), 3);
  EXPECT_EQ(std::any_cast<std::string>(rule->variable_value[2]), "rb2605");
  EXPECT_EQ(std::any_cast<std::string>(rule->variable_value[3]), "");  // offset 4 has no name
  EXPECT_EQ(rule->version, 2);
  auto rows = env.db->Select<RiskControlRule>(Where::Eq("id", rule->id), nullptr);
  ASSERT_EQ(rows.size(), 1u);
  // Still the version the update above gave it: firing neither raises the version nor writes the
  // row.
  EXPECT_EQ(rows[0].version, 2);
  EXPECT_TRUE(rows[0].variable_value.empty());
  // A rule id the manager does not know records nothing and still fires.
  EXPECT_TRUE(Eval("1", 987654));
}

TEST_F(ContextTest, GroupWithoutAccountsHasNaNRatios) {
  Group g;
  g.group_name = "empty";
  g.parent_group_id = env_->group->id;
  std::string err;
  auto empty = env_->users->AddGroup(g, &err);
  ASSERT_TRUE(empty) << err;
  // Without accounts both sums are 0, and 0 / 0 gives NaN rather than a ratio of 0.
  context_->UpdateExpGroupAccount(empty->id);
  EXPECT_TRUE(std::isnan(context_->Variables().group_account.risk_ratio));
  EXPECT_TRUE(std::isnan(context_->Variables().group_account.ref_risk_ratio));
  EXPECT_FALSE(Eval("GroupRiskRatio > 0.8"));  // a comparison with NaN is 0
  EXPECT_TRUE(Eval("GroupRiskRatio"));         // NaN itself fires
}

TEST(NoticeCooldownTest, OnceAMinutePerChannelAndRule) {
  RiskNoticeCooldown c;
  const int64_t t = 1797471000000000000;
  EXPECT_FALSE(c.CoolingDown(1, 7, t));
  c.Noted(1, 7, t);
  EXPECT_TRUE(c.CoolingDown(1, 7, t + RiskNoticeCooldown::kCooldownNs - 1));
  // The window is half-open: a notice at t blocks up to t + kCooldownNs - 1 and is over at exactly
  // t + kCooldownNs.
  EXPECT_FALSE(c.CoolingDown(1, 7, t + RiskNoticeCooldown::kCooldownNs));
  EXPECT_FALSE(c.CoolingDown(1, 8, t + 1));  // another rule
  EXPECT_FALSE(c.CoolingDown(2, 7, t + 1));  // another channel
  c.Noted(1, 7, t - 5);                      // an older notice does not move it back
  // Had the older notice replaced t, the window would have ended at t - 5 + kCooldownNs and this
  // check would fail.
  EXPECT_TRUE(c.CoolingDown(1, 7, t + RiskNoticeCooldown::kCooldownNs - 1));
}

TEST_F(ContextTest, OrderPathTakesNoticeTurnsOnceAMinute) {
  auto risk = CreateOrderEntryRisk(env_->rules, context_, RiskNoticeCooldown::Create(nullptr, 0, nullptr));
  const int64_t t = 1797471000000000000;
  hwlib::MockDateTime(t);
  // Asks and records in one call: a granted turn starts the cooldown itself.
  EXPECT_TRUE(risk->TakeNoticeTurn(3, 9));
  hwlib::MockDateTime(t + 59'000'000'000);
  EXPECT_FALSE(risk->TakeNoticeTurn(3, 9));
  EXPECT_TRUE(risk->TakeNoticeTurn(4, 9));
  hwlib::MockDateTime(t + 60'000'000'000);
  // The refused attempt at 59 seconds did not restart the window; otherwise this turn, one second
  // later, would be refused too.
  EXPECT_TRUE(risk->TakeNoticeTurn(3, 9));
}

}  // namespace
}  // namespace lm

// The periodic check over a real front core, trade core (SIM accounts) and message core, with
// the clock mocked: notices once a minute, one cancel batch per firing, re-armed by an
// update; scope entries by instrument and by product; the order builders.
#include "risk/regular_risk_checker.h"

#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "model/model_md.h"
#include "risk/risk_test_env.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderStatus;
using risk_test::RiskEnvironment;

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kT0 = 1797471000000000000;  // 2026-12-17 09:30:00 UTC+8
const std::string kRb = "SHFE.rb2605";
const std::string kCu = "SHFE.cu2605";

// A number read back from a stored notice: whole values may come back as int.
double Num(const std::any& a) {
  if (a.type() == typeid(int)) return std::any_cast<int>(a);
  if (a.type() == typeid(long)) return static_cast<double>(std::any_cast<long>(a));
  return std::any_cast<double>(a);
}

class CheckerTest : public testing::Test {
 protected:
  void SetUp() override {
    jotlog::SetOutput(&log_);
    saved_ = g_config;
    env_ = std::make_unique<RiskEnvironment>(std::vector<std::string>{"u1", "u2"});
    ASSERT_TRUE(env_->ok) << env_->error;
    ASSERT_TRUE(env_->Quote(kRb, 3500, 3490));
    ASSERT_TRUE(env_->Quote(kCu, 60000, 59990));
  }
  void TearDown() override {
    checker_.reset();
    env_.reset();
    hwlib::MockDateTime(0);
    g_config = saved_;
    jotlog::SetOutput(nullptr);
  }

  RegularRiskChecker& Checker() {
    checker_ = RegularRiskChecker::Create(nullptr, env_->db, nullptr, env_->md, env_->front, env_->users,
                                          env_->messages, env_->core, env_->logger, env_->cooldown);
    return *checker_;
  }

  void PassAt(int64_t t) {
    hwlib::MockDateTime(t);
    checker_->CheckOnce();
  }

  std::ostringstream log_;
  CConfig saved_;
  std::unique_ptr<RiskEnvironment> env_;
  std::shared_ptr<RegularRiskChecker> checker_;
};

TEST_F(CheckerTest, ARuleThatStaysTrueNotifiesEveryMinuteAndCancelsOnceUntilChanged) {
  auto& env = *env_;
  auto rule = env.AddRule("always", "InvestorBalance > 0 and CurrentServerTime >= 93000");
  ASSERT_TRUE(rule) << env.error;
  RiskControlRule values = *rule;
  values.actions.cancel_order = true;
  values.expression_variables = {"InvestorBalance", "CurrentServerTime"};
  std::string err;
  ASSERT_TRUE(env.rules->UpdateRiskControlRule(rule, values, &err)) << err;
  ASSERT_EQ(rule->version, 2);

  ASSERT_TRUE(env.Insert(RiskEnvironment::Order("u1", "o1", kRb, Direction::BUY, 3400, 1)));
  ASSERT_EQ(env.GetOrder("u1", "o1")->status, OrderStatus::ALIVE);
  auto& checker = Checker();
  (void)checker;

  PassAt(kT0);
  EXPECT_EQ(env.GetOrder("u1", "o1")->status, OrderStatus::DEAD);
  auto notices = env.Notices("u1");
  ASSERT_EQ(notices.size(), 1u);
  const Message& first = notices[0];
  EXPECT_EQ(first.create_date_time, kT0);
  EXPECT_EQ(first.content.text, "u1账户风险检查异常: always");
  EXPECT_EQ(first.content.risk_rule_id, rule->id);
  EXPECT_EQ(first.content.user_id, "u1");
  EXPECT_EQ(first.content.user_name, "u1-alias");
  EXPECT_EQ(first.content.expression, rule->expression);
  EXPECT_TRUE(first.content.actions.cancel_order);
  ASSERT_EQ(first.content.variable_value.size(), 2u);
  EXPECT_EQ(Num(first.content.variable_value[0]), 1000000);
  EXPECT_EQ(Num(first.content.variable_value[1]), 93000);

  // A second order rests; the rule stays true for five minutes.
  ASSERT_TRUE(env.Insert(RiskEnvironment::Order("u1", "o2", kRb, Direction::BUY, 3400, 1)));
  for (int s = 1; s < 300; ++s) PassAt(kT0 + s * kSecond);
  notices = env.Notices("u1");
  ASSERT_EQ(notices.size(), 5u);
  for (size_t i = 0; i < notices.size(); ++i) {
    EXPECT_EQ(notices[i].create_date_time, kT0 + static_cast<int64_t>(i) * 60 * kSecond);
  }
  EXPECT_EQ(env.GetOrder("u1", "o2")->status, OrderStatus::ALIVE) << "one cancel batch per firing";
  EXPECT_EQ(env.Notices("u2").size(), 5u);
  // The firings wrote nothing back: the row and the version are as the update left them.
  auto rows = env.db->Select<RiskControlRule>(Where::Eq("id", rule->id), nullptr);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].version, 2);
  EXPECT_EQ(rule->version, 2);

  // An administrator's change re-arms the action at the next firing.
  values = *rule;
  values.name = "always-changed";
  ASSERT_TRUE(env.rules->UpdateRiskControlRule(rule, values, &err)) << err;
  PassAt(kT0 + 299 * kSecond + kSecond / 2);  // still cooling down: nothing
  EXPECT_EQ(env.GetOrder("u1", "o2")->status, OrderStatus::ALIVE);
  PassAt(kT0 + 300 * kSecond);
  EXPECT_EQ(env.Notices("u1").size(), 6u);
  EXPECT_EQ(env.GetOrder("u1", "o2")->status, OrderStatus::DEAD);
}

TEST_F(CheckerTest, ARuleThatTurnsFalseRearmsAndDisabledOrInsertRulesNeverRun) {
  auto& env = *env_;
  auto rule = env.AddRule("big order", "InvestorBalance > 2000000");
  auto off = env.AddRule("off", "1");
  auto insert_only = env.AddRule("insert", "1", CHECK_TIME_INSERT);
  ASSERT_TRUE(rule && off && insert_only) << env.error;
  RiskControlRule v = *off;
  v.enable = false;
  std::string err;
  ASSERT_TRUE(env.rules->UpdateRiskControlRule(off, v, &err)) << err;
  v = *rule;
  v.actions.cancel_order = true;
  ASSERT_TRUE(env.rules->UpdateRiskControlRule(rule, v, &err)) << err;

  auto& checker = Checker();
  (void)checker;
  PassAt(kT0);
  EXPECT_TRUE(env.Notices("u1").empty());

  // Deposit makes it true: fires, cancels.
  std::string reason;
  env.front->InputAccount(hwlib::future::AccountBase::MakeKey("u1", 0, "CNY"),
                          [](std::shared_ptr<LmAccount> a) {
                            a->deposit += 1500000;
                            RegulateAccount(a);
                          },
                          false);
  ASSERT_GT(env.Account("u1")->balance, 2000000);
  ASSERT_TRUE(env.Insert(RiskEnvironment::Order("u1", "o1", kRb, Direction::BUY, 3400, 1)));
  PassAt(kT0 + kSecond);
  EXPECT_EQ(env.Notices("u1").size(), 1u);
  EXPECT_EQ(env.GetOrder("u1", "o1")->status, OrderStatus::DEAD);

  // False outside the cooldown drops the marker, so the next firing cancels again.
  env.front->InputAccount(hwlib::future::AccountBase::MakeKey("u1", 0, "CNY"),
                          [](std::shared_ptr<LmAccount> a) {
                            a->deposit -= 1500000;
                            RegulateAccount(a);
                          },
                          false);
  PassAt(kT0 + 70 * kSecond);
  EXPECT_EQ(env.Notices("u1").size(), 1u);
  ASSERT_TRUE(env.Insert(RiskEnvironment::Order("u1", "o2", kRb, Direction::BUY, 3400, 1)));
  env.front->InputAccount(hwlib::future::AccountBase::MakeKey("u1", 0, "CNY"),
                          [](std::shared_ptr<LmAccount> a) {
                            a->deposit += 1500000;
                            RegulateAccount(a);
                          },
                          false);
  PassAt(kT0 + 71 * kSecond);
  EXPECT_EQ(env.Notices("u1").size(), 2u);
  EXPECT_EQ(env.GetOrder("u1", "o2")->status, OrderStatus::DEAD);
  for (const Message& m : env.Notices("u1")) EXPECT_EQ(m.content.risk_rule_id, rule->id);
  EXPECT_TRUE(env.Notices("u2").empty());
}

TEST_F(CheckerTest, ScopeEntriesByInstrumentThenByProduct) {
  auto& env = *env_;
  // u1 holds two long rb2605 and one long cu2605.
  ASSERT_TRUE(env.Insert(RiskEnvironment::Order("u1", "b1", kRb, Direction::BUY, 3500, 2)));
  ASSERT_TRUE(env.Insert(RiskEnvironment::Order("u1", "b2", kCu, Direction::BUY, 60000, 1)));
  ASSERT_TRUE(env.Insert(RiskEnvironment::Order("u2", "b3", kRb, Direction::BUY, 3500, 3)));

  auto rule = env.AddRule("scoped", "1");
  ASSERT_TRUE(rule) << env.error;
  RiskControlRule v = *rule;
  v.scope = {"rb2605", "cu"};
  v.expression_variables = {"InvestorPositionInstrumentID", "InvestorPositionProductID", "InvestorPositionVolumeBuy",
                            "InvestorPositionVolumeBuyByProduct", "GroupPositionVolumeBuy",
                            "GroupPositionVolumeBuyByProduct"};
  std::string err;
  ASSERT_TRUE(env.rules->UpdateRiskControlRule(rule, v, &err)) << err;
  auto cu_only = env.AddRule("cu only", "InvestorPositionVolumeBuyByProduct > 0");
  ASSERT_TRUE(cu_only) << env.error;
  v = *cu_only;
  v.scope = {"cu"};
  ASSERT_TRUE(env.rules->UpdateRiskControlRule(cu_only, v, &err)) << err;

  auto& checker = Checker();
  (void)checker;
  PassAt(kT0);
  auto u1 = env.Notices("u1");
  ASSERT_EQ(u1.size(), 3u);  // both entries of "scoped", then "cu only"
  auto text = [](const std::any& a) { return std::any_cast<std::string>(a); };
  auto num = Num;
  const auto& rb = u1[0].content.variable_value;
  ASSERT_EQ(rb.size(), 6u);
  EXPECT_EQ(text(rb[0]), "rb2605");
  EXPECT_EQ(text(rb[1]), "rb");
  EXPECT_EQ(num(rb[2]), 2);
  EXPECT_EQ(num(rb[4]), 5);  // u1 and u2 in the group
  const auto& cu = u1[1].content.variable_value;
  ASSERT_EQ(cu.size(), 6u);
  EXPECT_EQ(text(cu[0]), "");
  EXPECT_EQ(text(cu[1]), "cu");
  EXPECT_EQ(num(cu[2]), 0);
  EXPECT_EQ(num(cu[3]), 1);
  EXPECT_EQ(num(cu[4]), 0);
  EXPECT_EQ(num(cu[5]), 1);
  EXPECT_EQ(u1[2].content.risk_rule_id, cu_only->id);

  // u2 holds no cu: the product rule does not fire on its rb.
  auto u2 = env.Notices("u2");
  ASSERT_EQ(u2.size(), 2u);
  for (const Message& m : u2) EXPECT_EQ(m.content.risk_rule_id, rule->id);
}

TEST(OrderBuilders, MockMarketPriceAndClearOrders) {
  auto instrument = std::make_shared<hwlib::md::Instrument>();
  instrument->base->product->exchange_id = "SHFE";
  instrument->upper_limit = 3800;
  instrument->lower_limit = 3200;
  hwlib::future::InsertOrder order("u1");
  order.direction = Direction::BUY;
  order.limit_price = 3500;
  MockMarketPrice(&order, instrument);
  EXPECT_EQ(order.price_type, hwlib::future::PriceType::LIMIT);
  EXPECT_EQ(order.limit_price, 3800);
  EXPECT_EQ(order.time_condition, hwlib::future::OrderTimeCondition::GFD);
  order.direction = Direction::SELL;
  MockMarketPrice(&order, instrument);
  EXPECT_EQ(order.limit_price, 3200);

  instrument->base->market_order_allowed = 1;
  order.limit_price = 3333;
  MockMarketPrice(&order, instrument);
  EXPECT_EQ(order.price_type, hwlib::future::PriceType::ANY);
  EXPECT_EQ(order.time_condition, hwlib::future::OrderTimeCondition::IOC);
  EXPECT_EQ(order.limit_price, 3333);
  instrument->base->product->exchange_id = "CFFEX";
  MockMarketPrice(&order, instrument);
  EXPECT_EQ(order.price_type, hwlib::future::PriceType::FIVE_LEVEL);
  MockMarketPrice(&order, nullptr);  // no instrument: unchanged
  EXPECT_EQ(order.price_type, hwlib::future::PriceType::FIVE_LEVEL);

  auto position = std::make_shared<LmPosition>();
  position->user_key = "u1";
  position->exchange_id = "SHFE";
  position->instrument_id = "rb2605";
  hwlib::future::SubPosition sub(Direction::BUY, hwlib::future::PositionHedgeType::SPECULATION);
  sub.volume_today = 3;
  sub.volume_today_frozen = 1;
  sub.volume_his = 2;
  sub.volume_his_frozen = 2;
  auto orders = GetClearOrderBySubPostion(&sub, position, nullptr);
  ASSERT_EQ(orders.size(), 1u);
  const auto& close = **orders.begin();
  EXPECT_EQ(close.offset, Offset::CLOSE_TODAY);
  EXPECT_EQ(close.volume, 2);
  EXPECT_EQ(close.direction, Direction::SELL);
  EXPECT_EQ(close.instrument_id, "rb2605");
  EXPECT_EQ(close.hedge_flag, hwlib::future::OrderHedgeFlag::SPECULATION);

  position->exchange_id = "DCE";
  sub.volume_today_frozen = 3;
  EXPECT_TRUE(GetClearOrderBySubPostion(&sub, position, nullptr).empty());
  sub.volume_today_frozen = 0;
  orders = GetClearOrderBySubPostion(&sub, position, nullptr);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ((*orders.begin())->offset, Offset::CLOSE);
  EXPECT_EQ((*orders.begin())->volume, 3);
}

}  // namespace
}  // namespace lm

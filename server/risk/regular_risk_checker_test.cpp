// The periodic check over a real front core, trade core (SIM accounts) and message core, with
// the clock mocked: notices once a minute, one cancel batch per firing, re-armed by an
// update; scope entries by instrument and by product; the order builders.
#include "risk/regular_risk_checker.h"

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <map>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "model/model_md.h"
#include "risk/risk_test_fixture.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderStatus;
using risk_test::RiskEnvironment;

// Times here are in nanoseconds, like the clock they are compared with.
constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kT0 = 1797471000000000000;  // 2026-12-17 09:30:00 UTC+8
// Exchange and instrument joined by a dot; the scope entries used in rules further down carry the
// bare instrument or product.
const std::string kRb = "SHFE.rb2605";
const std::string kCu = "SHFE.cu2605";

// A number read back from a stored notice: whole values may come back as int.
double Num(const std::any& a) {
  // any_cast does not convert between number types, so the stored type has to be asked for first.
  // A text would end in the last cast and throw std::bad_any_cast.
  if (a.type() == typeid(int)) return std::any_cast<int>(a);
  if (a.type() == typeid(long)) return static_cast<double>(std::any_cast<long>(a));
  return std::any_cast<double>(a);
}

// The real trade core, except that cancels are taken and never answered, as a broker path
// that lost them would.
class UnansweredCancels : public TradeCore {
 public:
  explicit UnansweredCancels(std::shared_ptr<TradeCore> core) : c_(std::move(core)) {}
  // Records the order id, drops the callback and passes nothing on. The batch in the checker
  // therefore stays pending, and the order stays alive in the real core.
  void ReqCancelOrder(const hwlib::future::CancelOrder& cancel, FrontSessionBase*, Done) override {
    taken.push_back(cancel.order_id);
  }
  // Order ids in the sequence of the calls; an id appears twice if it was cancelled twice.
  std::vector<std::string> taken;

  // From here on the calls go straight to the real core.
  int ReqLogin(const hwlib::future::kdp::KdpReqLogin& l, std::string& m) override { return c_->ReqLogin(l, m); }
  void ReqInsertOrder(const hwlib::future::InsertOrder& o, FrontSessionBase* s, bool k, Done d) override {
    c_->ReqInsertOrder(o, s, k, std::move(d));
  }
  void ReqInsertExecOrder(const hwlib::future::InsertExecOrder& e, FrontSessionBase* s, bool k, Done d) override {
    c_->ReqInsertExecOrder(e, s, k, std::move(d));
  }
  void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& p,
                         std::function<void(const hwlib::future::kdp::PreInsertOrder&)> a) override {
    c_->ReqPreInsertOrder(p, std::move(a));
  }
  void ReqCancelExecOrder(const hwlib::future::CancelExecOrder& c, FrontSessionBase* s, Done d) override {
    c_->ReqCancelExecOrder(c, s, std::move(d));
  }
  void TransferMoney(const hwlib::future::TransferMoney& m, FrontSessionBase* s, Done d) override {
    c_->TransferMoney(m, s, std::move(d));
  }
  void ReqQryTransferSerial(const hwlib::future::QueryTransferLog& q, FrontSessionBase* s,
                            std::function<void(TransferLogs&)> r) override {
    c_->ReqQryTransferSerial(q, s, std::move(r));
  }
  std::map<int64_t, std::shared_ptr<AbnormalOrder>> ListAbnormalOrder() override { return c_->ListAbnormalOrder(); }
  void SubscribeAbnormalOrder(std::function<void(std::shared_ptr<AbnormalOrder>)> l) override {
    c_->SubscribeAbnormalOrder(std::move(l));
  }
  bool ResolveAbnormalOrderToProxy(std::shared_ptr<AbnormalOrder> o, const std::string& k, std::string* err) override {
    return c_->ResolveAbnormalOrderToProxy(std::move(o), k, err);
  }
  // The checker takes its rules from the trade core it is given, so this has to hand on the real
  // manager, or no rule would run.
  std::shared_ptr<RiskControlRuleManager> GetRiskControlRuleManager() override {
    return c_->GetRiskControlRuleManager();
  }
  std::shared_ptr<TradeModeConfigManager> GetTradeModeConfigManager() override {
    return c_->GetTradeModeConfigManager();
  }
  bool SetSelfTradeRule(const SelfTradeRule& r, std::string* e) override { return c_->SetSelfTradeRule(r, e); }
  SelfTradeRule GetSelfTradeRule() override { return c_->GetSelfTradeRule(); }
  void RegisterSession(const std::string& k, int64_t i, std::shared_ptr<FrontSessionBase> s) override {
    c_->RegisterSession(k, i, std::move(s));
  }
  void UnRegisterSession(const std::string& k, int64_t i) override { c_->UnRegisterSession(k, i); }
  bool IsSessionLogin(const std::string& k, int64_t i) override { return c_->IsSessionLogin(k, i); }
  std::shared_ptr<hwlib::future::kdp::KdpReqLogin> GetLoginContext(const std::string& n) override {
    return c_->GetLoginContext(n);
  }
  SessionMap GetAliveSessions(const std::string& k) override { return c_->GetAliveSessions(k); }
  bool InsertConditionOrder(const std::string& k, hwlib::future::InsertOrder& o, CommandDone d) override {
    return c_->InsertConditionOrder(k, o, std::move(d));
  }
  void CancelConditionOrder(const std::string& k, const std::string& o, CommandDone d) override {
    c_->CancelConditionOrder(k, o, std::move(d));
  }
  bool AllowRequest(const std::string& k, int64_t s, InterfaceType t) override { return c_->AllowRequest(k, s, t); }
  bool UpdateRateLimit(InterfaceType t, int r, int f, std::string* e) override {
    return c_->UpdateRateLimit(t, r, f, e);
  }
  void ClearSessionRateLimit(int32_t s) override { c_->ClearSessionRateLimit(s); }
  void ResetLocalOrderSeq() override { c_->ResetLocalOrderSeq(); }

 private:
  std::shared_ptr<TradeCore> c_;
};

// Owns the environment, the checker and the captured log. The clock moves by PassAt alone, so a
// test decides exactly when each pass happens.
class CheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Captured before the environment is built; the test on dropped batches reads its warning from
    // here.
    jotlog::SetOutput(&log_);
    env_ = std::make_unique<RiskEnvironment>(std::vector<std::string>{"u1", "u2"});
    // A fatal failure in SetUp keeps the test body from running on a half-built environment.
    ASSERT_TRUE(env_->ok) << env_->error;
    // At these quotes a buy of rb2605 at 3500 fills and one at 3400 rests. The tests use the first
    // to make positions and the second to have an order to cancel.
    ASSERT_TRUE(env_->Quote(kRb, 3500, 3490));
    ASSERT_TRUE(env_->Quote(kCu, 60000, 59990));
  }
  // The mocked clock and the log sink are set through free functions and would outlast the
  // fixture, so both are reset. The sink is detached last, after the checker and environment that
  // may still log, and before log_ is destroyed.
  void TearDown() override {
    checker_.reset();
    env_.reset();
    hwlib::MockDateTime(0);
    jotlog::SetOutput(nullptr);
  }

  // A null io_context means no timer, which leaves PassAt as the way to run a pass. The fixture
  // keeps the owning pointer; the reference is good until the next call or TearDown.
  RegularRiskChecker& Checker() {
    checker_ = RegularRiskChecker::Create(nullptr, env_->db, nullptr, env_->md, env_->front, env_->users,
                                          env_->messages, env_->core, env_->logger, env_->cooldown);
    return *checker_;
  }

  void PassAt(int64_t t) {
    // The clock is set first because CheckOnce reads it once at its start. A checker has to exist
    // already.
    hwlib::MockDateTime(t);
    checker_->CheckOnce();
  }

  // Declared first, hence destroyed last, after the members that may write to it.
  std::ostringstream log_;
  std::unique_ptr<RiskEnvironment> env_;
  std::shared_ptr<RegularRiskChecker> checker_;
};

TEST_F(CheckerTest, ARuleThatStaysTrueNotifiesEveryMinuteAndCancelsOnceUntilChanged) {
  auto& env = *env_;
  // True from the first pass on: the balance starts at 1000000 and 09:30:00 reads as 93000.
  auto rule = env.AddRule("always", "InvestorBalance > 0 and CurrentServerTime >= 93000");
  ASSERT_TRUE(rule) << env.error;
  RiskControlRule values = *rule;
  values.actions.cancel_order = true;
  // The notice stores the values in this order, so index 0 is the balance and index 1 the time.
  values.expression_variables = {"InvestorBalance", "CurrentServerTime"};
  std::string err;
  ASSERT_TRUE(env.rules->UpdateRiskControlRule(rule, values, &err)) << err;
  // The marker will remember this number, and the test later raises it to re-arm the action.
  ASSERT_EQ(rule->version, 2);

  // A buy below the market, so it rests and gives the cancel something to hit.
  ASSERT_TRUE(env.Insert(RiskEnvironment::Order("u1", "o1", kRb, Direction::BUY, 3400, 1)));
  ASSERT_EQ(env.GetOrder("u1", "o1")->status, OrderStatus::ALIVE);
  auto& checker = Checker();
  (void)checker;

  PassAt(kT0);
  // The simulated account deals with the cancel during the pass, so the order is dead by the time
  // PassAt returns.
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
  // Covers seconds 1 to 299. With the notice at 0, those at 60, 120, 180 and 240 make five; the
  // sixth would be due at 300.
  for (int s = 1; s < 300; ++s) PassAt(kT0 + s * kSecond);
  notices = env.Notices("u1");
  ASSERT_EQ(notices.size(), 5u);
  for (size_t i = 0; i < notices.size(); ++i) {
    // Each gap is exactly 60 s, so the cooldown has ended at the full minute and not one pass
    // later.
    EXPECT_EQ(notices[i].create_date_time, kT0 + static_cast<int64_t>(i) * 60 * kSecond);
  }
  // o2 was entered after the first firing; the marker set then, at version 2, still blocks another
  // batch.
  EXPECT_EQ(env.GetOrder("u1", "o2")->status, OrderStatus::ALIVE) << "one cancel batch per firing";
  // The cooldown is kept per channel, so u1's notices do not use up u2's turns.
  EXPECT_EQ(env.Notices("u2").size(), 5u);
  // The firings wrote nothing back: the row and the version are as the update left them.
  auto rows = env.db->Select<RiskControlRule>(Where::Eq("id", rule->id), nullptr);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].version, 2);
  EXPECT_EQ(rule->version, 2);

  // An administrator's change re-arms the action at the next firing.
  values = *rule;
  // Just the name changes; the higher version that comes with the update is what re-arms the rule.
  values.name = "always-changed";
  ASSERT_TRUE(env.rules->UpdateRiskControlRule(rule, values, &err)) << err;
  // The last notice was at 240 s, so 59.5 s have passed and the rule is not even evaluated.
  PassAt(kT0 + 299 * kSecond + kSecond / 2);  // still cooling down: nothing
  EXPECT_EQ(env.GetOrder("u1", "o2")->status, OrderStatus::ALIVE);
  // Sixty seconds after the notice at 240 s the rule is evaluated again. Its marker is out of
  // date, so the sixth notice comes with a cancel of o2.
  PassAt(kT0 + 300 * kSecond);
  EXPECT_EQ(env.Notices("u1").size(), 6u);
  EXPECT_EQ(env.GetOrder("u1", "o2")->status, OrderStatus::DEAD);
}

TEST_F(CheckerTest, ARuleThatTurnsFalseRearmsAndDisabledOrInsertRulesNeverRun) {
  auto& env = *env_;
  // False at first, with a balance of 1000000.
  auto rule = env.AddRule("big order", "InvestorBalance > 2000000");
  // This expression is true whenever it is evaluated, so the absence of its notices shows that the
  // disabled rule was not run. The insert rule below works the same way.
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
                            // 1000000 plus 1500000 gives 2500000, above the rule's 2000000.
                            // RegulateAccount follows the change so that the balance takes in the
                            // new deposit.
                            a->deposit += 1500000;
                            RegulateAccount(a);
                          },
                          false);
  ASSERT_GT(env.Account("u1")->balance, 2000000);
  ASSERT_TRUE(env.Insert(RiskEnvironment::Order("u1", "o1", kRb, Direction::BUY, 3400, 1)));
  // The first firing, at 1 s; its cooldown runs until 61 s.
  PassAt(kT0 + kSecond);
  EXPECT_EQ(env.Notices("u1").size(), 1u);
  EXPECT_EQ(env.GetOrder("u1", "o1")->status, OrderStatus::DEAD);

  // False outside the cooldown drops the marker, so the next firing cancels again.
  env.front->InputAccount(hwlib::future::AccountBase::MakeKey("u1", 0, "CNY"),
                          [](std::shared_ptr<LmAccount> a) {
                            // Takes the balance back to 1000000, and the rule turns false.
                            a->deposit -= 1500000;
                            RegulateAccount(a);
                          },
                          false);
  // At 70 s the cooldown is over, so the rule is evaluated, found false and loses its marker. A
  // pass before 61 s would have skipped it and left the marker in place.
  PassAt(kT0 + 70 * kSecond);
  EXPECT_EQ(env.Notices("u1").size(), 1u);
  ASSERT_TRUE(env.Insert(RiskEnvironment::Order("u1", "o2", kRb, Direction::BUY, 3400, 1)));
  env.front->InputAccount(hwlib::future::AccountBase::MakeKey("u1", 0, "CNY"),
                          [](std::shared_ptr<LmAccount> a) {
                            a->deposit += 1500000;
                            RegulateAccount(a);
                          },
                          false);
  // True again one second later: no cooldown is running and no marker is left, so both the notice
  // and the cancel happen.
  PassAt(kT0 + 71 * kSecond);
  EXPECT_EQ(env.Notices("u1").size(), 2u);
  EXPECT_EQ(env.GetOrder("u1", "o2")->status, OrderStatus::DEAD);
  for (const Message& m : env.Notices("u1")) EXPECT_EQ(m.content.risk_rule_id, rule->id);
  // u2's balance was not touched, so the rule stays false for that account.
  EXPECT_TRUE(env.Notices("u2").empty());
}

TEST_F(CheckerTest, NoticesStoredBeforeTheStartHoldTheRuleBack) {
  auto& env = *env_;
  auto rule = env.AddRule("watch", "1");
  ASSERT_TRUE(rule) << env.error;
  // The title has to match the one the checker looks up for u1, or the stored notices would lie in
  // a channel it does not use.
  auto channel = env.messages->GetChannel("账户监控(u1)", nullptr);
  ASSERT_TRUE(channel);
  Message earlier;  // posted 30 s before this run began, by an earlier run
  earlier.channel_id = channel->id;
  // The minute counts from the stored time, so 30 s of it are left at kT0.
  earlier.create_date_time = kT0 - 30 * kSecond;
  earlier.content.risk_rule_id = rule->id;
  std::string err;
  ASSERT_TRUE(env.db->Insert(earlier, &err)) << err;
  Message other = earlier;  // another rule's notice holds nothing back
  // An id that differs from the watched rule's, in the same channel and at the same time, to show
  // that the rule id counts.
  other.content.risk_rule_id = rule->id + 100;
  ASSERT_TRUE(env.db->Insert(other, &err)) << err;

  // Uses a cooldown of its own, created from the database after the rows above were inserted, in
  // place of the fixture's.
  checker_ = RegularRiskChecker::Create(nullptr, env.db, nullptr, env.md, env.front, env.users, env.messages,
                                        env.core, env.logger, RiskNoticeCooldown::Create(env.db, kT0, nullptr));
  PassAt(kT0);
  EXPECT_EQ(env.Notices("u1").size(), 2u);  // only the two stored ones
  // u2's channel has no stored notice, so the rule posts there at once.
  EXPECT_EQ(env.Notices("u2").size(), 1u);
  // Exactly 60 s after the stored notice, so the third message appears.
  PassAt(kT0 + 30 * kSecond);
  EXPECT_EQ(env.Notices("u1").size(), 3u);
}

TEST_F(CheckerTest, AnUnansweredCancelBatchIsDroppedAfterThirtySeconds) {
  auto& env = *env_;
  auto first = env.AddRule("first", "1");
  // Both rules are true for u1 and both cancel, so they compete for the one batch a user may have.
  auto second = env.AddRule("second", "InvestorBalance > 0");
  ASSERT_TRUE(first && second) << env.error;
  for (const auto& rule : {first, second}) {
    RiskControlRule v = *rule;
    v.actions.cancel_order = true;
    std::string err;
    ASSERT_TRUE(env.rules->UpdateRiskControlRule(rule, v, &err)) << err;
  }
  ASSERT_TRUE(env.Insert(RiskEnvironment::Order("u1", "o1", kRb, Direction::BUY, 3400, 1)));
  // The real core still handles orders and rules behind the wrapper; just the cancels vanish.
  auto silent = std::make_shared<UnansweredCancels>(env.core);
  checker_ = RegularRiskChecker::Create(nullptr, env.db, nullptr, env.md, env.front, env.users, env.messages, silent,
                                        env.logger, env.cooldown);
  // The first rule opens the batch with o1. The second finds it pending with an age of 0 and sends
  // nothing, yet both rules now have a marker.
  PassAt(kT0);
  // Both rules fire; the second finds the first's batch unanswered and sends none.
  EXPECT_EQ(silent->taken, std::vector<std::string>{"o1"});
  // The second rule re-armed by a change: still held back while the batch is young.
  RiskControlRule v = *second;
  std::string err;
  // The values are the same, but the update itself raises the version, and that is what the marker
  // is compared with.
  ASSERT_TRUE(env.rules->UpdateRiskControlRule(second, v, &err)) << err;
  // One nanosecond short of the minute, so both rules are skipped.
  PassAt(kT0 + 60 * kSecond - 1);  // cooling down: nothing
  EXPECT_EQ(silent->taken.size(), 1u);
  ASSERT_TRUE(env.rules->UpdateRiskControlRule(second, v, &err)) << err;
  // The batch is now 60 s old, past its 30 s limit. The first rule fires but its marker holds; the
  // second, re-armed, drops the old batch and cancels o1 anew, as it is still alive.
  PassAt(kT0 + 60 * kSecond);
  EXPECT_EQ(silent->taken, (std::vector<std::string>{"o1", "o1"}));
  EXPECT_NE(log_.str().find("cancel batch unanswered for 30 s, dropped"), std::string::npos);
}

TEST_F(CheckerTest, ScopeEntriesByInstrumentThenByProduct) {
  auto& env = *env_;
  // u1 holds two long rb2605 and one long cu2605.
  ASSERT_TRUE(env.Insert(RiskEnvironment::Order("u1", "b1", kRb, Direction::BUY, 3500, 2)));
  ASSERT_TRUE(env.Insert(RiskEnvironment::Order("u1", "b2", kCu, Direction::BUY, 60000, 1)));
  // Gives the group 5 long lots of rb2605, 2 from u1 and 3 from u2, so group and investor figures
  // can be told apart.
  ASSERT_TRUE(env.Insert(RiskEnvironment::Order("u2", "b3", kRb, Direction::BUY, 3500, 3)));

  auto rule = env.AddRule("scoped", "1");
  ASSERT_TRUE(rule) << env.error;
  RiskControlRule v = *rule;
  // One entry with digits and one without, to send the checker down both branches.
  v.scope = {"rb2605", "cu"};
  // The positions in this list are the indexes used below: 0 and 1 are the texts, 2 and 3 the
  // investor's volumes, 4 and 5 the group's.
  v.expression_variables = {"InvestorPositionInstrumentID", "InvestorPositionProductID", "InvestorPositionVolumeBuy",
                            "InvestorPositionVolumeBuyByProduct", "GroupPositionVolumeBuy",
                            "GroupPositionVolumeBuyByProduct"};
  std::string err;
  ASSERT_TRUE(env.rules->UpdateRiskControlRule(rule, v, &err)) << err;
  // Unlike "scoped", this rule depends on a figure, so it separates the user who holds cu from the
  // one who does not.
  auto cu_only = env.AddRule("cu only", "InvestorPositionVolumeBuyByProduct > 0");
  ASSERT_TRUE(cu_only) << env.error;
  v = *cu_only;
  v.scope = {"cu"};
  ASSERT_TRUE(env.rules->UpdateRiskControlRule(cu_only, v, &err)) << err;

  auto& checker = Checker();
  (void)checker;
  PassAt(kT0);
  auto u1 = env.Notices("u1");
  // The cooldown is tested once per rule before its scope loop, so the two entries of "scoped"
  // both post in this pass.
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
  // During a product entry the instrument text is empty and the instrument figures are 0, not left
  // over from rb2605, whose volume was 2.
  EXPECT_EQ(text(cu[0]), "");
  EXPECT_EQ(text(cu[1]), "cu");
  EXPECT_EQ(num(cu[2]), 0);
  EXPECT_EQ(num(cu[3]), 1);
  EXPECT_EQ(num(cu[4]), 0);
  // u1's single lot is all the cu the group holds.
  EXPECT_EQ(num(cu[5]), 1);
  EXPECT_EQ(u1[2].content.risk_rule_id, cu_only->id);

  // u2 holds no cu: the product rule does not fire on its rb.
  auto u2 = env.Notices("u2");
  // "scoped" has the constant expression 1, so it fires for both entries even though u2 has no cu.
  ASSERT_EQ(u2.size(), 2u);
  for (const Message& m : u2) EXPECT_EQ(m.content.risk_rule_id, rule->id);
}

TEST(OrderBuilders, MockMarketPriceAndClearOrders) {
  auto instrument = std::make_shared<hwlib::md::Instrument>();
  // No market-order flag is set yet, so this first part depends on a new instrument having it at
  // 0.
  instrument->base->product->exchange_id = "SHFE";
  instrument->upper_limit = 3800;
  instrument->lower_limit = 3200;
  hwlib::future::InsertOrder order("u1");
  order.direction = Direction::BUY;
  order.limit_price = 3500;
  MockMarketPrice(&order, instrument);
  EXPECT_EQ(order.price_type, hwlib::future::PriceType::LIMIT);
  // The 3500 set above is replaced by the upper limit.
  EXPECT_EQ(order.limit_price, 3800);
  EXPECT_EQ(order.time_condition, hwlib::future::OrderTimeCondition::GFD);
  order.direction = Direction::SELL;
  MockMarketPrice(&order, instrument);
  EXPECT_EQ(order.limit_price, 3200);

  instrument->base->market_order_allowed = 1;
  // A price equal to neither limit, so that it shows whether the market-type branch leaves it
  // alone.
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
  // Today's part leaves 3 - 1 = 2 and the older part 2 - 2 = 0, hence a single order. With no
  // market service the instrument is null, and the order is still built.
  auto orders = GetClearOrderBySubPostion(&sub, position, nullptr);
  ASSERT_EQ(orders.size(), 1u);
  const auto& close = **orders.begin();
  EXPECT_EQ(close.offset, Offset::CLOSE_TODAY);
  EXPECT_EQ(close.volume, 2);
  EXPECT_EQ(close.direction, Direction::SELL);
  EXPECT_EQ(close.instrument_id, "rb2605");
  EXPECT_EQ(close.hedge_flag, hwlib::future::OrderHedgeFlag::SPECULATION);

  position->exchange_id = "DCE";
  // Off the two split exchanges the parts count together: 5 lots held, 3 + 2 frozen, nothing left
  // to close.
  sub.volume_today_frozen = 3;
  EXPECT_TRUE(GetClearOrderBySubPostion(&sub, position, nullptr).empty());
  // Now just the 2 older lots are frozen, so one CLOSE order for 5 - 2 = 3 is expected.
  sub.volume_today_frozen = 0;
  orders = GetClearOrderBySubPostion(&sub, position, nullptr);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ((*orders.begin())->offset, Offset::CLOSE);
  EXPECT_EQ((*orders.begin())->volume, 3);
}

}  // namespace
}  // namespace lm

// The facade over the real simulated path, inside the server and without network: login,
// orders that fill at the quote or rest, cancels, refusals, and the front account after each.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/bcrypt.h"
#include "rates/rate_config.h"
#include "rates/rate_service.h"
#include "trade_core/trade_core_facade_test_fakes.h"
#include "trade_core/trade_core_facade_test_fixture.h"

namespace lm {
namespace {

using facade_test::SimEnvironment;
using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderStatus;

const std::string kRb = "SHFE.rb2605";

class Session : public FrontSessionBase {
 public:
  void OutputNotify(int32_t code, const std::string& content, const char*, const char*) override {
    notices.emplace_back(code, content);
  }
  std::vector<std::pair<int32_t, std::string>> notices;
};

class FacadeSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jotlog::SetOutput(&log_);
  }
  void TearDown() override {
    env_.reset();
    jotlog::SetOutput(nullptr);
  }
  SimEnvironment& Start(const std::string& mode = "lm", std::function<bool()> hold_unconfirmed = {}) {
    env_ = std::make_unique<SimEnvironment>(std::vector<std::string>{"u1", "u2"}, mode, 1000000,
                                            std::move(hold_unconfirmed));
    EXPECT_TRUE(env_->ok) << env_->error;
    return *env_;
  }
  // Logs u1 in through the facade; the refusal's message when it is refused.
  std::string LogInU1() {
    std::string message;
    hwlib::future::kdp::KdpReqLogin login;
    login.user_name = "u1";
    login.password = "Secret123";
    return env_->core->ReqLogin(login, message) == LOGIN_SUCCESS ? "" : "refused: " + message;
  }
  // An order and a transfer are refused, each told the reason, and change nothing; so is a cancel
  // of u1's resting order "rest", unless cancels_pass (then the cancel is carried out).
  void ExpectIntakeRefused(SimEnvironment& env, const std::string& refused, bool cancels_pass = false) {
    session_.notices.clear();
    EXPECT_FALSE(Insert(SimEnvironment::Order("u1", "stopped", kRb, Direction::BUY, 3500, 1)));
    EXPECT_FALSE(env.GetOrder("u1", "stopped")) << "a refused order is not entered";
    hwlib::future::CancelOrder cancel("u1");
    cancel.order_id = "rest";
    bool answer = !cancels_pass;
    env.core->ReqCancelOrder(cancel, &session_, [&](bool ok) { answer = ok; });
    EXPECT_EQ(answer, cancels_pass);
    EXPECT_EQ(env.GetOrder("u1", "rest")->status, cancels_pass ? OrderStatus::DEAD : OrderStatus::ALIVE);
    hwlib::future::TransferMoney money("u1");
    money.currency = "CNY";
    money.amount = 10;
    money.is_deposit = true;
    answer = true;
    env.core->TransferMoney(money, &session_, [&](bool ok) { answer = ok; });
    EXPECT_FALSE(answer);
    std::vector<std::pair<int32_t, std::string>> expected = {{INSERT_ORDER_FAILED, "下单失败, 原因:" + refused}};
    if (!cancels_pass) expected.emplace_back(CANCEL_ORDER_FAILED, "撤单失败, 原因:" + refused);
    expected.emplace_back(TRANSFER_FAILED, refused);
    EXPECT_EQ(session_.notices, expected);
  }
  // Sends the order as a client session does; returns the completion's answer.
  bool Insert(const hwlib::future::InsertOrder& order) {
    bool answer = false;
    env_->core->ReqInsertOrder(order, &session_, false, [&](bool ok) { answer = ok; });
    return answer;
  }
  static void ExpectAccountConsistent(const LmAccount& a) {
    EXPECT_NEAR(a.available, a.balance - a.margin - a.frozen_margin - a.frozen_commission - a.frozen_premium, 1e-6);
    EXPECT_NEAR(a.balance,
                a.pre_balance + a.deposit - a.withdraw + a.close_profit + a.position_profit - a.commission - a.premium,
                1e-6);
  }

  std::ostringstream log_;
  std::unique_ptr<SimEnvironment> env_;
  Session session_;
};

TEST_F(FacadeSimTest, LoginTradeCancelAndRefuseThroughTheFacade) {
  auto& env = Start();
  ASSERT_EQ(LogInU1(), "");
  ASSERT_TRUE(env.Quote(kRb, 3400, 3390));
  const double start_balance = env.Account("u1")->balance;

  // Crossing the ask: two lots in one trade at the quote, not at the limit.
  EXPECT_TRUE(Insert(SimEnvironment::Order("u1", "b1", kRb, Direction::BUY, 3500, 2)));
  auto b1 = env.GetOrder("u1", "b1");
  ASSERT_TRUE(b1);
  EXPECT_EQ(b1->status, OrderStatus::DEAD);
  EXPECT_EQ(b1->volume_left, 0);
  auto trades = env.Trades("b1");
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_DOUBLE_EQ(trades[0]->price, 3400);
  EXPECT_EQ(trades[0]->volume, 2);
  EXPECT_EQ(env.Position("u1", kRb)->VolumeLong(), 2);
  auto account = env.Account("u1");
  EXPECT_GT(account->margin, 0);
  EXPECT_DOUBLE_EQ(account->frozen_margin, 0);
  ExpectAccountConsistent(*account);

  // Not crossing: the order rests and freezes margin; its cancel frees it again.
  EXPECT_TRUE(Insert(SimEnvironment::Order("u1", "b2", kRb, Direction::BUY, 3300, 1)));
  EXPECT_EQ(env.GetOrder("u1", "b2")->status, OrderStatus::ALIVE);
  EXPECT_GT(env.Account("u1")->frozen_margin, 0);
  ExpectAccountConsistent(*env.Account("u1"));
  hwlib::future::CancelOrder cancel("u1");
  cancel.order_id = "b2";
  bool cancelled = false;
  env.core->ReqCancelOrder(cancel, &session_, [&](bool ok) { cancelled = ok; });
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(env.GetOrder("u1", "b2")->status, OrderStatus::DEAD);
  EXPECT_DOUBLE_EQ(env.Account("u1")->frozen_margin, 0);
  ExpectAccountConsistent(*env.Account("u1"));
  // Cancelling it twice: the facade refuses, the path is not asked.
  env.core->ReqCancelOrder(cancel, &session_, [&](bool ok) { cancelled = ok; });
  EXPECT_FALSE(cancelled);
  ASSERT_FALSE(session_.notices.empty());
  EXPECT_EQ(session_.notices.back(), std::make_pair(int32_t{CANCEL_ORDER_FAILED}, std::string("撤单失败")));

  // An IOC that cannot fill at once is cancelled at once.
  auto ioc = SimEnvironment::Order("u1", "ioc", kRb, Direction::BUY, 3300, 1);
  ioc.time_condition = hwlib::future::OrderTimeCondition::IOC;
  Insert(ioc);
  EXPECT_EQ(env.GetOrder("u1", "ioc")->status, OrderStatus::DEAD);
  EXPECT_TRUE(env.Trades("ioc").empty());

  // Far beyond the funds: refused by the front core's checks, entered dead with the reason,
  // in its place in the account's sequence of simulated changes.
  int32_t last_index = 0;
  for (const char* id : {"b1", "b2", "ioc"}) last_index = std::max(last_index, env.GetOrder("u1", id)->order_int);
  session_.notices.clear();
  EXPECT_FALSE(Insert(SimEnvironment::Order("u1", "huge", kRb, Direction::BUY, 3500, 100000)));
  auto huge = env.GetOrder("u1", "huge");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, OrderStatus::DEAD);
  EXPECT_FALSE(huge->status_msg.empty());
  ASSERT_EQ(session_.notices.size(), 1u);
  EXPECT_EQ(session_.notices[0].first, INSERT_ORDER_FAILED);
  EXPECT_EQ(session_.notices[0].second, "下单失败, 原因:" + huge->status_msg);
  EXPECT_TRUE(env.Trades("huge").empty());
  EXPECT_GT(huge->order_int, last_index);
  EXPECT_TRUE(Insert(SimEnvironment::Order("u1", "after", kRb, Direction::BUY, 3300, 1)));
  EXPECT_EQ(env.GetOrder("u1", "after")->order_int, huge->order_int + 1);
  ExpectAccountConsistent(*env.Account("u1"));
  EXPECT_NEAR(env.Account("u1")->balance, start_balance + env.Account("u1")->position_profit -
                                              env.Account("u1")->commission,
              1e-6);
}

// The market data has no commission per lot, so a SIM group's commission is its own entry:
// 2 a lot plus 0.0001 of the amount, both parts charged.
TEST_F(FacadeSimTest, ASimGroupPaysItsCommissionPerLotAndByAmount) {
  auto& env = Start();
  ASSERT_EQ(LogInU1(), "");
  std::string message;
  GroupRateConfig config;
  config.group_id = env.group->id;
  CommissionRate entry;
  entry.group_id = env.group->id;
  entry.target = "rb";
  entry.offset = Offset::OPEN;
  entry.rate_by_volume = 2;
  entry.rate_by_amount = 0.0001;
  config.commission_adjust.data = {entry};
  ASSERT_TRUE(env.rates->InputRateConfig(facade_test::kSimDay, config, &message)) << message;
  ASSERT_TRUE(env.Quote(kRb, 3400, 3390));

  EXPECT_TRUE(Insert(SimEnvironment::Order("u1", "b1", kRb, Direction::BUY, 3500, 3)));
  auto trades = env.Trades("b1");
  ASSERT_EQ(trades.size(), 1u);
  const double multiple = env.md->GetInstrument(kRb, false)->VolumeMultiple();
  const double expected = 2 * 3 + 0.0001 * 3400 * 3 * multiple;
  EXPECT_NEAR(trades[0]->commission, expected, 1e-6);
  EXPECT_NEAR(env.Account("u1")->commission, expected, 1e-6);
  ExpectAccountConsistent(*env.Account("u1"));
}

TEST_F(FacadeSimTest, TheTradeCoreWritesNoInfoRecordPerOrder) {
  auto& env = Start();
  ASSERT_TRUE(env.Quote(kRb, 3400, 3390));
  // Warm: the first order resolves and samples what later orders take from memory.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Insert(SimEnvironment::Order("u1", "w1", kRb, Direction::BUY, 3500, 1)));
  log_.str("");
  constexpr int kOrders = 10;
  for (int i = 0; i < kOrders; ++i) {
    const bool buy = i % 2 == 0;
    ASSERT_TRUE(Insert(SimEnvironment::Order("u1", "o" + std::to_string(i), kRb, buy ? Direction::BUY : Direction::SELL,
                                             buy ? 3500 : 3300, 1, buy ? Offset::OPEN : Offset::CLOSE_TODAY)));
  }
  ASSERT_EQ(env.Trades("o9").size(), 1u);
  // The trade core and the lookups it makes (rates, market data, users) write no info record
  // per order; the sampled memory record comes at most once a second.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  int memory = 0;
  std::istringstream lines(log_.str());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"msg\":\"mem_input_order\"") != std::string::npos) {
      ++memory;
      continue;
    }
    for (const char* c2 : {"trade_core", "rate_service", "md_service", "user_group_role"}) {
      EXPECT_EQ(line.find("\"c2\":\"" + std::string(c2) + "\""), std::string::npos) << line;
    }
  }
  EXPECT_LE(memory, 1 + static_cast<int>(seconds.count()));
}

TEST_F(FacadeSimTest, SelfTradeBetweenRestingOrdersOfOneAccount) {
  auto& env = Start();
  ASSERT_TRUE(env.Quote(kRb, 3400, 3390));
  SelfTradeRule rule;
  rule.proxy_on = true;
  ASSERT_TRUE(env.core->SetSelfTradeRule(rule, nullptr));
  EXPECT_TRUE(Insert(SimEnvironment::Order("u1", "sell", kRb, Direction::SELL, 3450, 1)));
  ASSERT_EQ(env.GetOrder("u1", "sell")->status, OrderStatus::ALIVE);
  EXPECT_FALSE(Insert(SimEnvironment::Order("u1", "buy", kRb, Direction::BUY, 3450, 1)));
  EXPECT_EQ(env.GetOrder("u1", "buy")->status_msg, "当前委托可能导致自成交，请调整委托价格或者稍后再尝试");
  // Another SIM account is its own group.
  EXPECT_TRUE(Insert(SimEnvironment::Order("u2", "buy", kRb, Direction::BUY, 3350, 1)));
  EXPECT_EQ(env.GetOrder("u2", "buy")->status, OrderStatus::ALIVE);
}

TEST_F(FacadeSimTest, RelayLoginKeepsTheFirstPassword) {
  auto& env = Start("kdp");
  env.AddGroup("proxy", TradeMode::PROXY);
  ASSERT_TRUE(env.ok);
  auto login = [&](const std::string& user, const std::string& password, const std::string& bid,
                   std::string* message) {
    hwlib::future::kdp::KdpReqLogin request;
    request.user_name = user;
    request.password = password;
    request.bid = bid;
    return env.core->ReqLogin(request, *message);
  };
  std::string message;
  EXPECT_EQ(login("newbie", "first-pw", "nosuch", &message), LOGIN_FAILED);
  EXPECT_EQ(message, "期货公司nosuch不在授权登录期货公司列表中");
  EXPECT_EQ(login("newbie", "first-pw", "proxy", &message), LOGIN_FAILED);
  EXPECT_EQ(message, "中继模式下仅支持模拟模式");
  EXPECT_FALSE(env.users->GetTrader("newbie"));
  EXPECT_EQ(login("newbie", "", "sim", &message), LOGIN_WRONG_PASSWORD);
  EXPECT_FALSE(env.users->GetTrader("newbie"));

  // The first login creates the account in the broker's group with its password hashed.
  EXPECT_EQ(login("newbie", "first-pw", "sim", &message), LOGIN_SUCCESS) << message;
  auto trader = env.users->GetTrader("newbie");
  ASSERT_TRUE(trader);
  EXPECT_EQ(trader->group_id, env.group->id);
  EXPECT_TRUE(bcrypt::validatePassword("first-pw", trader->password));
  EXPECT_TRUE(env.Account("newbie"));
  auto context = env.core->GetLoginContext("newbie");
  ASSERT_TRUE(context);
  EXPECT_EQ(context->backend, hwlib::future::BackEnd::LOCAL_SIM);
  EXPECT_TRUE(context->password.empty());

  // Reconnects with the same password pass; any other password is refused.
  EXPECT_EQ(login("newbie", "first-pw", "sim", &message), LOGIN_SUCCESS);
  EXPECT_EQ(login("newbie", "guess", "sim", &message), LOGIN_WRONG_PASSWORD);
  EXPECT_EQ(message, "用户名或密码错误");
  EXPECT_EQ(login("u1", "Secret123", "sim", &message), LOGIN_SUCCESS);
}

// While the journal cannot be written nothing is taken in that a restart could not bring
// back: orders, cancels and transfers are refused with the reason, and intake resumes once a
// commit succeeds.
TEST_F(FacadeSimTest, AFailingJournalStopsIntakeUntilItIsWrittenAgain) {
  auto& env = Start();
  ASSERT_TRUE(env.Quote(kRb, 3400, 3390));
  EXPECT_TRUE(Insert(SimEnvironment::Order("u1", "rest", kRb, Direction::BUY, 3300, 1)));

  facade_test::DiskFullJournal journal("facade_journal");
  ExpectIntakeRefused(env, "日志写入失败, 暂停交易");

  journal.Mend();
  EXPECT_TRUE(Insert(SimEnvironment::Order("u1", "resumed", kRb, Direction::BUY, 3500, 1)));
  EXPECT_EQ(env.GetOrder("u1", "resumed")->status, OrderStatus::DEAD);
}

// While the process's hold on its database is not confirmed (another process may take the
// database soon) orders and transfers are refused with the reason, a cancel is carried out (it
// adds no risk), and intake resumes once the hold is confirmed again.
TEST_F(FacadeSimTest, AnUnconfirmedDatabaseHoldStopsIntakeUntilItIsConfirmedAgain) {
  bool unconfirmed = false;
  auto& env = Start("lm", [&unconfirmed] { return unconfirmed; });
  ASSERT_TRUE(env.Quote(kRb, 3400, 3390));
  EXPECT_TRUE(Insert(SimEnvironment::Order("u1", "rest", kRb, Direction::BUY, 3300, 1)));
  unconfirmed = true;
  ExpectIntakeRefused(env, "数据库连接未确认, 暂停交易", true);
  unconfirmed = false;
  EXPECT_TRUE(Insert(SimEnvironment::Order("u1", "resumed", kRb, Direction::BUY, 3500, 1)));
  EXPECT_EQ(env.GetOrder("u1", "resumed")->status, OrderStatus::DEAD);
}

}  // namespace
}  // namespace lm

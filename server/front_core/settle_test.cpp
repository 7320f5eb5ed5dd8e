/*
 * Checks end-of-day settlement and the roll into the next day, using hand-built snapshots and a
 * fake market data service. SettleSubPosition and GetSettlePrice are tested alone first, then
 * FrontCore::Settlement and FrontCore::NextInitSnap on whole snapshots. Quotes come from the
 * instruments created by the fixture, which a test edits before it calls the code. Both snapshot
 * functions must return new objects, so tests keep pointers to their inputs and compare them again
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "front_core/account_helpers.h"
#include "front_core/front_core.h"
#include "front_core/front_core_settle.h"
#include "front_core/front_core_test_fakes.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::OrderStatus;
using hwlib::future::OrderTimeCondition;
using hwlib::md::ProductClass;

// Only the key fields are filled in; a test that needs volumes, prices or profits sets them on the
// sub-positions itself.
std::shared_ptr<LmPosition> Position(const std::string& user, const std::string& exchange, const std::string& id) {
  auto p = std::make_shared<LmPosition>();
  p->user_key = user;
  p->exchange_id = exchange;
  p->instrument_id = id;
  return p;
}

std::shared_ptr<LmAccount> Account(const std::string& user, double pre_balance) {
  auto a = std::make_shared<LmAccount>();
  InitAccount(user, "i", 1, a);
  // Set after InitAccount so that initialisation cannot overwrite it.
  a->pre_balance = pre_balance;
  return a;
}

class SettleTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so a quote set in one test does not leak into
  // the next. The last argument, 10, is the multiplier behind the expected amounts below.
  void SetUp() override {
    md = std::make_shared<testing::FakeMdService>();
    fut = md->Add("SHFE", "rb2501", ProductClass::FUTURE, 10);
    opt = md->Add("SHFE", "rb2501C3500", ProductClass::OPTION, 10);
    comb = md->Add("SHFE", "SP rb2501&rb2505", ProductClass::COMBINE, 10);
  }
  std::shared_ptr<testing::FakeMdService> md;
  // Shared with the fake service: setting a price through these pointers changes what settlement
  // reads from md.
  std::shared_ptr<hwlib::md::Instrument> fut, opt, comb;
};

TEST_F(SettleTest, SellSubPositionOfAFutureAndAnOption) {
  for (auto ins : {fut, opt}) {
    hwlib::future::SubPosition sub(Direction::SELL, hwlib::future::PositionHedgeType::SPECULATION);
    sub.volume_his = 2;
    sub.volume_today_frozen = 1;
    sub.position_price = 100;
    sub.open_price = 95;
    SettleSubPosition(&sub, ins, 98);
    EXPECT_EQ(sub.volume_today_frozen, 0);
    if (ins == fut) {
      // A short gains when the price falls: (100 - 98) * 2 * 10 = 40 against position_price, but
      // (95 - 98) * 2 * 10 = -60 against open_price.
      EXPECT_DOUBLE_EQ(sub.position_profit, 40);
      EXPECT_DOUBLE_EQ(sub.float_profit, -60);
      EXPECT_DOUBLE_EQ(sub.market_value, 1960);
    } else {
      EXPECT_DOUBLE_EQ(sub.position_profit, 0);
      // A sold option is a liability, so its value is negative, and it earns no position profit.
      EXPECT_DOUBLE_EQ(sub.market_value, -1960);
    }
  }
}

TEST_F(SettleTest, SettlePriceByType) {
  fut->settlement = 1;
  fut->pre_settlement = 2;
  fut->open = 4;
  EXPECT_EQ(GetSettlePrice(SettlePriceType::SETTLE, fut), 1);
  EXPECT_EQ(GetSettlePrice(SettlePriceType::PRESETTLE, fut), 2);
  // With last_price not yet set, LAST falls back to the open price; once last_price is 3, that
  // wins.
  EXPECT_EQ(GetSettlePrice(SettlePriceType::LAST, fut), 4);
  fut->last_price = 3;
  EXPECT_EQ(GetSettlePrice(SettlePriceType::LAST, fut), 3);
  EXPECT_TRUE(std::isnan(GetSettlePrice(SettlePriceType::INVALID, fut)));
}

TEST_F(SettleTest, OrdersDieAndAccountsAreSettledFromTheirPositions) {
  auto snap = std::make_shared<FrontCoreSnap>();
  // Both time conditions must end the same way, with the GFD wording in the message even for the
  // GTC order. The enum value serves as a distinct order_id.
  for (auto tc : {OrderTimeCondition::GFD, OrderTimeCondition::GTC}) {
    auto o = std::make_shared<LmOrder>();
    o->user_key = "u1";
    o->order_id = std::to_string(static_cast<int>(tc));
    o->status = OrderStatus::ALIVE;
    o->time_condition = tc;
    o->frozen_margin = 5;
    snap->orders.insert(o);
  }
  auto dead = std::make_shared<LmOrder>();
  dead->status = OrderStatus::DEAD;
  // Must survive settlement: an order that was already dead keeps its own message, which is why
  // dead_count below is 2 and not 3.
  dead->status_msg = "done";
  snap->orders.insert(dead);
  auto a = Account("u1", 10000);
  a->frozen_margin = 9;
  a->option_market_value = 50;
  snap->accounts.insert(a);
  snap->accounts.insert(Account("u2", 700));  // no position
  auto p = Position("u1", "SHFE", "rb2501");
  p->subpos_long_spec.volume_today = 3;
  p->subpos_long_spec.position_price = 3500;
  p->subpos_long_spec.open_price = 3500;
  p->subpos_long_spec.margin = 1000;
  snap->positions.insert(p);
  auto o = Position("u1", "SHFE", "rb2501C3500");
  o->subpos_short_spec.volume_his = 1;
  snap->positions.insert(o);
  fut->settlement = 3510;
  fut->close = 3508;
  opt->last_price = 20;  // no settlement price: an option falls back to its last price

  std::string err;
  auto settled = FrontCore::Settlement(snap, md, SettlePriceType::SETTLE, &err);
  ASSERT_TRUE(settled) << err;
  int dead_count = 0;
  for (const auto& order : settled->orders) {
    EXPECT_EQ(order->status, OrderStatus::DEAD);
    // Holds for the already dead order too: it is also copied, not shared with the input.
    EXPECT_FALSE(snap->orders.count(order));
    if (order->status_msg == "交易日结束, 自动撤销当日有效的委托单(GFD)") {
      ++dead_count;
      EXPECT_EQ(order->frozen_margin, 0);
    }
  }
  EXPECT_EQ(dead_count, 2);
  EXPECT_EQ(settled->positions.size(), 2u);
  std::shared_ptr<LmAccount> u1, u2;
  // The iteration order of the set does not matter here; whichever account is not u1 lands in u2.
  for (const auto& acc : settled->accounts) (acc->user_key == std::string_view("u1") ? u1 : u2) = acc;
  ASSERT_TRUE(u1 && u2);
  EXPECT_DOUBLE_EQ(u1->position_profit, (3510 - 3500) * 3 * 10);
  EXPECT_DOUBLE_EQ(u1->margin, 1000);
  // One short lot at the last price: -(20 * 1 * 10) = -200.
  EXPECT_DOUBLE_EQ(u1->option_sell_market_value, -200);
  EXPECT_EQ(u1->frozen_margin, 0);
  // pre_balance 10000, plus 300 position profit, plus the option_market_value of 50 preset on the
  // account; client_equity leaves that 50 out.
  EXPECT_DOUBLE_EQ(u1->balance, 10000 + 300 + 50);
  EXPECT_DOUBLE_EQ(u1->client_equity, 10300);
  EXPECT_DOUBLE_EQ(u1->risk_ratio, 1000.0 / 10300);
  EXPECT_EQ(u2->margin, 0);
  EXPECT_DOUBLE_EQ(u2->balance, 700);
  for (const auto& pos : settled->positions) {
    if (pos->instrument_id == std::string_view("rb2501")) {
      EXPECT_EQ(pos->snap_price, 3510);
      EXPECT_EQ(pos->close_price, 3508);
    }
  }
  // The input is untouched.
  EXPECT_EQ(a->frozen_margin, 9);
  EXPECT_EQ(p->snap_price, 0);
}

TEST_F(SettleTest, SettlementFailsNamingTheKey) {
  // Each error starts with the position key or the user, so a failed settlement can be traced to
  // one record.
  struct Case {
    std::string exchange, id, user;
    bool with_account;
    std::string error;
  } cases[] = {
      {"SHFE", "rb2501", "u1", true, "u1|0|SHFE.rb2501结算价格无效"},
      {"SHFE", "zz9999", "u1", true, "u1|0|SHFE.zz9999合约不存在"},
      {"SHFE", "rb2501", "orphan", false, "orphan没有资金账户, 持仓无法结算"},
  };
  for (const auto& c : cases) {
    auto snap = std::make_shared<FrontCoreSnap>();
    if (c.with_account) snap->accounts.insert(Account(c.user, 1));
    snap->positions.insert(Position(c.user, c.exchange, c.id));
    std::string err;
    // INVALID yields NaN as the price, so the rb2501 case reaches the price check with nothing
    // usable. Failure is a null result plus the text in err.
    EXPECT_EQ(FrontCore::Settlement(snap, md, SettlePriceType::INVALID, &err), nullptr);
    EXPECT_EQ(err, c.error);
  }
  // A combination never fails and ends with zero profits; an option with a pre-settlement price passes.
  auto snap = std::make_shared<FrontCoreSnap>();
  snap->accounts.insert(Account("u1", 1));
  auto c = Position("u1", "SHFE", "SP rb2501&rb2505");
  c->subpos_long_spec.volume_his = 1;
  // A stale profit that settlement has to clear, although no price is set for the combination.
  c->subpos_long_spec.position_profit = 7;
  snap->positions.insert(c);
  // Used as the fallback, since INVALID gives no price of its own.
  opt->pre_settlement = 12;
  snap->positions.insert(Position("u1", "SHFE", "rb2501C3500"));
  std::string err;
  auto settled = FrontCore::Settlement(snap, md, SettlePriceType::INVALID, &err);
  ASSERT_TRUE(settled) << err;
  for (const auto& pos : settled->positions) EXPECT_EQ(pos->subpos_long_spec.position_profit, 0);
}

TEST_F(SettleTest, NextInitSnapRollsTheDayOver) {
  auto snap = std::make_shared<FrontCoreSnap>();
  auto a = Account("u1", 0);
  a->balance = 1000;
  a->option_market_value = 100;
  a->margin = 300;
  a->deposit = 5;
  a->adjust_commission = 2;
  snap->accounts.insert(a);
  // Holds no volume, so the roll drops it: three positions go in and two come out.
  auto empty = Position("u1", "SHFE", "rb2501C3500");
  snap->positions.insert(empty);
  auto p = Position("u1", "SHFE", "rb2501");
  p->snap_price = 3510;
  p->subpos_long_spec.volume_today = 3;
  p->subpos_long_spec.volume_his = 2;
  p->subpos_long_spec.position_profit = 9;
  p->subpos_long_spec.his_position_details.push_back(std::make_shared<hwlib::future::PositionDetail>());
  p->subpos_long_spec.today_position_details.push_back(std::make_shared<hwlib::future::PositionDetail>());
  p->comb_long_spec.count = 2;
  snap->positions.insert(p);
  // rb2505 is not among the fixture's instruments, yet its position is carried over.
  auto y = Position("u1", "SHFE", "rb2505");
  y->subpos_short_other.volume_yesterday = 1;
  y->subpos_short_other.volume_his = 1;
  // A NaN price must not spread into the new day; position_price becomes 0 instead.
  y->snap_price = std::nan("");
  snap->positions.insert(y);

  auto next = FrontCore::NextInitSnap(snap, md);
  ASSERT_EQ(next->accounts.size(), 1u);
  auto na = *next->accounts.begin();
  // Option value is taken out: 1000 - 100 = 900. Available is then 900 - 300 = 600.
  EXPECT_DOUBLE_EQ(na->pre_balance, 900);
  EXPECT_DOUBLE_EQ(na->client_equity, 900);
  EXPECT_DOUBLE_EQ(na->available, 600);
  // 300 / 1000, measured against balance and not against the client_equity of 900.
  EXPECT_DOUBLE_EQ(na->risk_ratio, 0.3);
  EXPECT_DOUBLE_EQ(na->balance, 1000);
  EXPECT_EQ(na->deposit, 0);
  EXPECT_EQ(na->adjust_commission, 0);
  EXPECT_EQ(na->margin, 300);
  ASSERT_EQ(next->positions.size(), 2u);
  for (const auto& np : next->positions) {
    if (np->instrument_id == std::string_view("rb2501")) {
      // Today's 3 lots join the 2 historical ones, and the detail lists merge likewise, 1 + 1 = 2.
      EXPECT_EQ(np->subpos_long_spec.volume_yesterday, 5);
      EXPECT_EQ(np->subpos_long_spec.volume_his, 5);
      EXPECT_EQ(np->subpos_long_spec.volume_today, 0);
      // The new day starts from the settled snap_price, so profit restarts at zero.
      EXPECT_EQ(np->subpos_long_spec.position_price, 3510);
      EXPECT_EQ(np->subpos_long_spec.position_profit, 0);
      EXPECT_EQ(np->subpos_long_spec.his_position_details.size(), 2u);
      EXPECT_TRUE(np->subpos_long_spec.today_position_details.empty());
      EXPECT_EQ(np->comb_long_spec.count, 0);
    } else {
      EXPECT_EQ(np->subpos_short_other.position_price, 0.0);
    }
  }
  // Moving the details must happen on a copy; the old position still has its own list.
  EXPECT_EQ(p->subpos_long_spec.today_position_details.size(), 1u);
  EXPECT_EQ(a->balance, 1000);
}

}  // namespace
}  // namespace lm

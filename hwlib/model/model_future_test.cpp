#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "model/model_future.h"
#include "model/model_md.h"

namespace {

using namespace hwlib::future;
using hwlib::ContentNode;
namespace md = hwlib::md;

TEST(FutureKeys, EveryRecordKind) {
  LoginContent login;
  login.user_key = "u1";
  EXPECT_EQ(login.GetKey(), "u1");

  Account account;
  account.user_key = "u1";
  account.currency = "CNY";
  EXPECT_EQ(account.GetKey(), "u1|0|CNY");
  account.unit_id = -3;
  EXPECT_EQ(account.GetKey(), "u1|-3|CNY");
  EXPECT_EQ(AccountBase::MakeKey("u1", -3, "CNY"), "u1|-3|CNY");

  Position position;
  position.user_key = "u1";
  position.unit_id = 2;
  position.exchange_id = "SHFE";
  position.instrument_id = "cu2105";
  EXPECT_EQ(position.GetKey(), "u1|2|SHFE.cu2105");
  EXPECT_EQ(PositionBase::MakeKey("u1", 2, "SHFE.cu2105"), position.GetKey());

  CusCombinePosition combo;
  combo.user_key = "u1";
  combo.combination_symbol = "SP a&b";
  combo.direction = Direction::BUY;
  EXPECT_EQ(combo.GetKey(), "u1|0|SP a&b|buy");
  for (Direction d : {Direction::SELL, Direction::INVALID}) {
    EXPECT_EQ(CusCombinePosition::MakeKey("u1", 0, "SP a&b", d), "u1|0|SP a&b|sell");
  }

  Order order;
  order.user_key = "u1";
  order.order_id = "o7";
  EXPECT_EQ(order.GetKey(), "u1|o7");
  EXPECT_EQ(OrderBase::MakeKey("u1", "o7"), "u1|o7");

  Trade trade;
  trade.user_key = "u1";
  trade.exchange_trade_id = "t1";
  trade.exchange_order_id = "e1";
  EXPECT_EQ(trade.GetKey(), "u1|t1|e1");
  Trade other_account = trade;
  other_account.user_key = "u2";
  EXPECT_NE(other_account.GetKey(), trade.GetKey());

  ExecOrder exec;
  exec.user_key = "u1";
  exec.exec_order_id = "x1";
  EXPECT_EQ(exec.GetKey(), "u1|x1");
  OptionSelfClose self_close;
  self_close.user_key = "u1";
  self_close.self_close_id = "s1";
  EXPECT_EQ(self_close.GetKey(), "u1|s1");
  Rate rate;
  rate.user_key = "u1";
  rate.instrument_id = "cu2105";
  EXPECT_EQ(rate.GetKey(), "u1|cu2105");
  Bank bank;
  bank.user_key = "u1";
  bank.account = "6222";
  EXPECT_EQ(bank.GetKey(), "u1|6222");
  BankBalance balance;
  balance.user_key = "u1";
  balance.bank_id = "B";
  EXPECT_EQ(balance.GetKey(), "u1|B");
  Quote quote;
  quote.user_key = "u1";
  quote.quote_id = "q1";
  EXPECT_EQ(quote.GetKey(), "u1|q1");
  Notice notice;
  notice.user_key = "u1";
  notice.notice_id = "n1";
  EXPECT_EQ(notice.GetKey(), "u1|n1");

  TransferLog transfer;
  transfer.user_key = "u1";
  transfer.bank_id = "B";
  EXPECT_EQ(transfer.serial, -1);
  EXPECT_EQ(transfer.GetKey(), "u1|9999999999|B");
  transfer.serial = 5;
  EXPECT_EQ(transfer.GetKey(), "u1|10000000005|B");
  EXPECT_EQ(TransferLog::MakeKey("u1", 5, "B"), "u1|10000000005|B");

  Order unset;  // unset strings give empty parts
  EXPECT_EQ(unset.GetKey(), "|");
}

TEST(Positions, DefaultsAndDerivedValues) {
  Position p;
  EXPECT_TRUE(std::isnan(p.last_price));
  EXPECT_EQ(p.subpos_long_spec.direction, Direction::BUY);
  EXPECT_EQ(p.subpos_long_other.hedge_type, PositionHedgeType::HEDGE);
  EXPECT_EQ(p.subpos_short_spec.direction, Direction::SELL);
  EXPECT_EQ(p.subpos_short_other.hedge_type, PositionHedgeType::HEDGE);

  p.subpos_long_spec.volume_today = 3;
  p.subpos_long_spec.volume_his = 2;
  p.subpos_long_spec.volume_today_frozen = 1;
  p.subpos_long_spec.volume_strike_frozen_his = 1;
  p.subpos_long_other.volume_his = 4;
  p.subpos_short_spec.volume_today = 1;
  p.subpos_short_other.volume_yesterday = 6;
  p.subpos_long_spec.volume_yesterday = 2;
  p.subpos_long_spec.volume_comb = 2;
  EXPECT_EQ(p.subpos_long_spec.Volume(), 5);
  EXPECT_EQ(p.subpos_long_spec.VolumeFrozen(), 2);
  EXPECT_EQ(p.subpos_long_spec.OrderFrozen(), 1);
  EXPECT_EQ(p.subpos_long_spec.VolumeAvail(), 3);
  EXPECT_EQ(p.subpos_long_spec.VolumeCombLeft(), 3);
  EXPECT_EQ(p.VolumeLong(), 9);
  EXPECT_EQ(p.VolumeShort(), 1);
  EXPECT_EQ(p.VolumeNet(), 8);
  EXPECT_EQ(p.VolumeTotal(), 10);
  EXPECT_EQ(p.VolumeToday(), 4);
  EXPECT_EQ(p.VolumeYesterday(), 8);
  EXPECT_EQ(p.VolumeYesterdayNet(), -4);
  EXPECT_EQ(p.VolumeFrozen(), 2);
  EXPECT_EQ(p.VolumeComb(), 2);
  EXPECT_EQ(p.TotalOtherPosition(), 4);

  p.subpos_long_spec.close_profit = 10;
  p.subpos_long_spec.position_profit = 5;
  p.subpos_long_spec.commission = 1;
  p.subpos_long_spec.untrade_profit = 2;
  EXPECT_DOUBLE_EQ(p.subpos_long_spec.TradeProfit(), 12);
  EXPECT_DOUBLE_EQ(p.TradeProfit(), 12);
  p.subpos_short_other.margin = std::nan("");
  EXPECT_TRUE(std::isnan(p.Margin()));

  SubPosition big;
  big.volume_today = 2147483647;
  big.volume_his = 1;
  EXPECT_EQ(big.Volume(), -2147483647 - 1);  // 32-bit wrap-around
}

TEST(Accounts, FundUilization) {
  struct Case {
    double balance, margin, frozen_margin, expected;
  };
  for (Case c : std::vector<Case>{{0, 0, 0, 0.0}, {0, 10, 0, 1.0}, {100, 10, 5, 0.15},
                                  {std::nan(""), 0, 0, 0.0}, {0.000001, 10, 0, 1.0}}) {
    Account a;
    a.balance = c.balance;
    a.margin = c.margin;
    a.frozen_margin = c.frozen_margin;
    EXPECT_DOUBLE_EQ(a.FundUilization(), c.expected) << c.balance << " " << c.margin;
  }
}

std::shared_ptr<TradeBase> MakeTrade(const char* exchange, const char* instrument, int volume,
                                     double price, int64_t time = 0) {
  auto t = std::make_shared<TradeBase>();
  t->exchange_id = exchange;
  t->instrument_id = instrument;
  t->volume = volume;
  t->price = price;
  t->trade_date_time = time;
  return t;
}

std::shared_ptr<md::Instrument> Single(const char* symbol) {
  auto ins = std::make_shared<md::Instrument>();
  ins->symbol = symbol;
  return ins;
}

TEST(UpdateOrderByTrade, SingleInstrumentAverage) {
  Order order;
  auto ins = Single("SHFE.cu2105");
  order.UpdateOrderByTrade(MakeTrade("SHFE", "cu2105", 2, 10.0, 100), ins);
  EXPECT_DOUBLE_EQ(order.trade_price, 10.0);  // NaN before the first trade counts as 0
  order.UpdateOrderByTrade(MakeTrade("SHFE", "cu2105", 3, 20.0, 50), ins);
  EXPECT_DOUBLE_EQ(order.trade_price, 16.0);
  EXPECT_EQ(order.trade_volume, 5);
  EXPECT_EQ(order.last_trade_date_time, 100);
  EXPECT_EQ(order.status, OrderStatus::INVALID);
  order.UpdateOrderByTrade(MakeTrade("SHFE", "cu2105", 0, 30.0, 200), ins);
  EXPECT_EQ(order.trade_volume, 5);
}

TEST(UpdateOrderByTrade, CombinationLegs) {
  auto leg1 = std::make_shared<ContentNode<md::Instrument>>("DCE.a2105");
  auto leg2 = std::make_shared<ContentNode<md::Instrument>>("DCE.a2109");
  auto combo = std::make_shared<md::Instrument>();
  combo->symbol = "DCE.SP a2105&a2109";
  combo->base->product->product_class = md::ProductClass::COMBINE;
  combo->base->leg1 = leg1;
  combo->base->leg2 = leg2;

  Order order;
  order.UpdateOrderByTrade(MakeTrade("DCE", "a2105", 2, 100), combo);
  EXPECT_TRUE(std::isnan(order.trade_price));
  EXPECT_EQ(order.trade_volume, 0);
  order.UpdateOrderByTrade(MakeTrade("DCE", "a2109", 1, 30), combo);
  EXPECT_DOUBLE_EQ(order.trade_price, 70);
  EXPECT_EQ(order.trade_volume, 1);
  order.UpdateOrderByTrade(MakeTrade("DCE", "m2105", 9, 1, 777), combo);
  EXPECT_DOUBLE_EQ(order.trade_price, 70);
  EXPECT_EQ(order.trade_volume_leg1, 2);
  EXPECT_EQ(order.last_trade_date_time, 777);
}

TEST(UpdateOrderByTrade, EachTradeKeyAppliedOnce) {
  auto ins_node = std::make_shared<ContentNode<md::Instrument>>("SHFE.cu2105");
  ins_node->content = Single("SHFE.cu2105");
  Order order;
  order.ins_pointer = ins_node;
  auto trade_node = std::make_shared<ContentNode<Trade>>("u1|t1|e1");
  auto trade = std::make_shared<Trade>();
  trade->exchange_id = "SHFE";
  trade->instrument_id = "cu2105";
  trade->volume = 2;
  trade->price = 10;
  trade_node->content = trade;
  order.UpdateOrderByTrade(trade_node);
  order.UpdateOrderByTrade(trade_node);
  auto same_key = std::make_shared<ContentNode<Trade>>("u1|t1|e1");
  same_key->content = trade;
  order.UpdateOrderByTrade(same_key);
  EXPECT_EQ(order.trade_volume, 2);
  EXPECT_EQ(order.trades.size(), 1u);

  Order without_instrument;
  without_instrument.UpdateOrderByTrade(trade_node);
  EXPECT_EQ(without_instrument.trade_volume, 0);
  // The trade counts as applied even though the instrument was missing.
  EXPECT_EQ(without_instrument.trades.size(), 1u);
}

TEST(UpdateOrderByTrade, SymbolMismatchIsReportedAndStillCounted) {
  Order order;
  order.UpdateOrderByTrade(MakeTrade("SHFE", "cu2106", 4, 12.5), Single("SHFE.cu2105"));
  EXPECT_DOUBLE_EQ(order.trade_price, 12.5);
  EXPECT_EQ(order.trade_volume, 4);
}

TEST(UpdateOrderByTrade, CombinationZeroVolumeLegGivesNaN) {
  auto leg1 = std::make_shared<ContentNode<md::Instrument>>("DCE.a2105");
  auto leg2 = std::make_shared<ContentNode<md::Instrument>>("DCE.a2109");
  auto combo = std::make_shared<md::Instrument>();
  combo->base->product->product_class = md::ProductClass::CUS_COMBINE;
  combo->base->leg1 = leg1;
  combo->base->leg2 = leg2;
  Order order;
  order.UpdateOrderByTrade(MakeTrade("DCE", "a2109", 2, 30), combo);
  EXPECT_DOUBLE_EQ(order.trade_price_leg2, 30);
  EXPECT_TRUE(std::isnan(order.trade_price));  // leg1 average still unknown
  order.UpdateOrderByTrade(MakeTrade("DCE", "a2105", 0, 100), combo);
  EXPECT_TRUE(std::isnan(order.trade_price_leg1));  // no guard against 0 / 0
  EXPECT_EQ(order.trade_volume_leg1, 0);
  EXPECT_EQ(order.trade_volume, 0);
  order.UpdateOrderByTrade(MakeTrade("DCE", "a2105", 1, 100), combo);
  EXPECT_DOUBLE_EQ(order.trade_price_leg1, 100);  // a NaN average is read as 0
  EXPECT_DOUBLE_EQ(order.trade_price, 70);
  EXPECT_EQ(order.trade_volume, 1);
}

TEST(UpdateOrderByTrade, VolumesWrapAt32Bits) {
  auto leg1 = std::make_shared<ContentNode<md::Instrument>>("DCE.a2105");
  auto combo = std::make_shared<md::Instrument>();
  combo->base->product->product_class = md::ProductClass::COMBINE;
  combo->base->leg1 = leg1;
  Order order;
  order.trade_volume_leg1 = 2147483647;
  order.trade_price_leg1 = 10;
  order.UpdateOrderByTrade(MakeTrade("DCE", "a2105", 1, 10), combo);
  EXPECT_EQ(order.trade_volume_leg1, -2147483647 - 1);

  Order single;
  single.trade_volume = -2147483647 - 1;
  single.UpdateOrderByTrade(MakeTrade("SHFE", "cu2105", -1, 10), Single("SHFE.cu2105"));
  EXPECT_EQ(single.trade_volume, 2147483647);
}

TEST(Orders, IsTradeReady) {
  Order order;
  order.volume_orign = 5;
  order.volume_left = 2;
  order.trade_volume = 3;
  EXPECT_TRUE(order.IsTradeReady());
  order.trade_volume = 2;
  EXPECT_FALSE(order.IsTradeReady());
}

TEST(UnitRates, ToleranceAndNaN) {
  UnitRate a(0.0001, 1.0);  // (by amount, by volume)
  EXPECT_DOUBLE_EQ(a.rate_by_amount, 0.0001);
  EXPECT_DOUBLE_EQ(a.rate_by_volume, 1.0);
  EXPECT_TRUE(a == UnitRate(0.0001 + 0.000000009, 1.0 + 0.00009));
  EXPECT_FALSE(a == UnitRate(0.0001, 1.0 + 0.0001 + 1e-12));
  EXPECT_FALSE(a == UnitRate(0.0001 + 0.00000001 + 1e-15, 1.0));
  UnitRate unset;
  EXPECT_FALSE(unset.Valid());
  EXPECT_FALSE(unset == unset);
  EXPECT_TRUE(a.Valid());
}

std::shared_ptr<ContentNode<Order>> OrderNode(const char* key, OrderStatus status) {
  auto node = std::make_shared<ContentNode<Order>>(key);
  auto order = std::make_shared<Order>();
  order->status = status;
  node->content = order;
  return node;
}

TEST(Quotes, Status) {
  Quote quote;
  quote.status = OrderStatus::DEAD;
  quote.side_order_a = OrderNode("u1|a", OrderStatus::ALIVE);
  quote.side_order_b = OrderNode("u1|b", OrderStatus::ALIVE);
  EXPECT_EQ(quote.Status(), OrderStatus::DEAD);
  quote.status = OrderStatus::ALIVE;
  EXPECT_EQ(quote.Status(), OrderStatus::ALIVE);
  quote.side_order_a = OrderNode("u1|a", OrderStatus::DEAD);
  EXPECT_EQ(quote.Status(), OrderStatus::ALIVE);
  quote.side_order_b = OrderNode("u1|b", OrderStatus::DEAD);
  EXPECT_EQ(quote.Status(), OrderStatus::DEAD);
  quote.side_order_b = hwlib::NodePointer<Order>();
  EXPECT_EQ(quote.Status(), OrderStatus::ALIVE);  // one link empty: own status
}

TEST(FutureHelpers, NegativeDirAndNoticeText) {
  EXPECT_EQ(NegativeDir(Direction::INVALID), Direction::INVALID);
  EXPECT_EQ(NegativeDir(Direction::BUY), Direction::SELL);
  EXPECT_EQ(NegativeDir(Direction::SELL), Direction::BUY);
  EXPECT_EQ(NegativeDir(static_cast<Direction>(7)), Direction::INVALID);
  EXPECT_EQ(FormatNoticeTextContent("a\r\nb\r\n\r\nc"), "a\nb\n\nc");
  EXPECT_EQ(FormatNoticeTextContent("\r\r\n"), "\r\n");
  EXPECT_EQ(FormatNoticeTextContent(""), "");
  EXPECT_EQ(FormatNoticeTextContent("a\rb\n"), "a\rb\n");
}

}  // namespace

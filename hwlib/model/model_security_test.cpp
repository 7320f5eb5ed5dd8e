/*
 * Checks the key formats, the trade cash effect and the command defaults of the securities model.
 * The records are filled by hand and changed between checks, so the fallback branches are reached
 * on the same object.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "model/model_security.h"

namespace {

using namespace hwlib::security;

TEST(SecurityRecords, Keys) {
  Order order;
  order.user_key = "u1";
  order.order_id = "o1";
  order.exchange_id = "SSE";
  order.instrument_id = "600000";
  EXPECT_EQ(order.GetKey(), "u1|o1");
  EXPECT_EQ(order.Symbol(), "SSE.600000");

  Trade trade;
  trade.user_key = "u1";
  trade.trade_key_a = "A1";
  trade.trade_key_b = "T9";
  EXPECT_EQ(trade.GetKey(), "u1|T9");
  // An empty trade_key_b sends GetKey back to trade_key_a.
  trade.trade_key_b.clear();
  EXPECT_EQ(trade.GetKey(), "u1|A1");

  Position position;
  position.user_key = "u1";
  position.exchange_id = "SZSE";
  position.instrument_id = "000001";
  EXPECT_EQ(position.GetKey(), "u1|SZSE.000001");

  Account account;
  account.user_key = "u1";
  account.currency = "CNY";
  EXPECT_EQ(account.GetKey(), "u1|CNY");

  Bank bank;
  bank.user_key = "u1";
  bank.bank_key_a = "a";
  EXPECT_EQ(bank.GetKey(), "u1|a");
  bank.bank_key_b = "b";
  EXPECT_EQ(bank.GetKey(), "u1|b");

  TransferLog transfer;
  transfer.user_key = "u1";
  transfer.transfer_seq = 7;
  EXPECT_EQ(transfer.GetKey(), "u1|10000000007");
  // A negative sequence switches the key to the serial form, which also appends the text.
  transfer.transfer_seq = -1;
  transfer.transfer_serial = 3;
  transfer.transfer_text = "B";
  EXPECT_EQ(transfer.GetKey(), "u1|10000000003|B");

  Notice notice;
  notice.user_key = "u1";
  notice.notice_id = "n1";
  EXPECT_EQ(notice.GetKey(), "u1|n1");

  LoginContent login;
  login.user_key = "u1";
  EXPECT_EQ(login.GetKey(), "u1");
}

TEST(SecurityRecords, TradeBalance) {
  Trade trade;
  trade.volume = 100;
  // The amount is 100 × 10.5 = 1050; the fee of 5 raises it to 1055 for a buy and lowers it to
  // 1045 for a sell.
  trade.price = 10.5;
  trade.fee = 5;
  trade.direction = Direction::BUY;
  EXPECT_DOUBLE_EQ(trade.balance(), 1055);
  trade.direction = Direction::SELL;
  EXPECT_DOUBLE_EQ(trade.balance(), 1045);
  trade.direction = Direction::INVALID;
  // NaN never equals NaN, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(trade.balance()));
}

TEST(SecurityCommands, Defaults) {
  ReqLogin login("u1");
  EXPECT_EQ(login.aid, 10001);
  EXPECT_EQ(login.time_out_interval, 30000);
  InsertOrder order("u1");
  EXPECT_EQ(order.aid, 10002);
  EXPECT_EQ(order.direction, Direction::INVALID);
  EXPECT_EQ(order.price_type, PriceType::INVALID);
  EXPECT_TRUE(std::isnan(order.limit_price));
  EXPECT_EQ(CancelOrder("u1").aid, 10003);
  EXPECT_EQ(ReqTransfer("u1").aid, 10004);
  // ReqTransfer sets no timeout of its own, so this is the inherited default.
  EXPECT_EQ(ReqTransfer("u1").time_out_interval, 10000);
  EXPECT_EQ(order.GetKey(), "");
  // The starting text shows whether a successful Check writes to the message.
  std::string msg = "kept";
  EXPECT_TRUE(order.Check(&msg));
  EXPECT_EQ(msg, "kept");
}

}  // namespace

/*
 * Checks row filling and close-log building on rows made in memory. ClosingTrade and Entry supply
 * the two inputs with fixed values and vary just direction and offset, or volume and opening day.
 * The close-log tests cover both closing directions, the refused offsets, a null err and an empty
 * entry list.
 */
#include "db_tables/writer_rules.h"

#include <gtest/gtest.h>

namespace lm {

namespace db {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::PositionHedgeType;

// With 2 of 3 lots left, 1 is traded, and its weight is the difference 30 - 20 = 10.
TEST(WriterRules, OrderRowThreeLotsOneTraded) {
  DbOrder row;
  row.volume_multiple = 10;
  row.volume_orign = 3;
  row.volume_left = 2;
  FillOrderRow(row, 20240105, 123);
  EXPECT_EQ(row.trading_day, 20240105);
  EXPECT_EQ(row.timestamp, 123);
  EXPECT_EQ(row.weight_origin, 30);
  EXPECT_EQ(row.weight_left, 20);
  EXPECT_EQ(row.weight_trade, 10);
  EXPECT_EQ(row.volume_trade, 1);
}

// 4 lots at multiplier 300 make 1200.
TEST(WriterRules, TradeRowWeight) {
  DbTrade row;
  row.volume = 4;
  row.volume_multiple = 300;
  FillTradeRow(row, 20240105, 9);
  EXPECT_EQ(row.weight, 1200);
  EXPECT_EQ(row.trading_day, 20240105);
}

// volume_his and volume_yesterday are both 2 but feed different columns: the first enters the
// total 3 + 2 = 5, the second gives only 2 * 10 = 20.
TEST(WriterRules, PositionRowSellThreeTodayTwoEarlier) {
  DbPositionSnap row;
  row.direction = Direction::SELL;
  row.volume_multiple = 10;
  row.volume_today = 3;
  row.volume_his = 2;
  row.volume_yesterday = 2;
  FillPositionRow(row);
  EXPECT_EQ(row.volume, 5);
  EXPECT_EQ(row.weight, 50);
  EXPECT_EQ(row.net_volume, -5);
  EXPECT_EQ(row.net_weight, -50);
  EXPECT_EQ(row.weight_yesterday, 20);
}

// The volume is left unset because close-log rows take theirs from the entries. The order and
// trade numbers differ from those in Entry, so mixing up the opening and closing side shows.
DbTrade ClosingTrade(Direction direction, Offset offset) {
  DbTrade t;
  t.user_key = std::string("u1");
  t.investor_id = std::string("inv");
  t.user_id = std::string("uid");
  t.exchange_id = std::string("SHFE");
  t.instrument_id = std::string("rb2405");
  t.product_id = "rb";
  t.lm_account_id = 42;
  t.direction = direction;
  t.offset = offset;
  t.price = 3600.5;
  t.price_decs = 1;
  t.volume_multiple = 10;
  t.exchange_order_id = "eo9";
  t.exchange_trade_id = "et9";
  t.is_real_account = true;
  return t;
}

// The two profits differ, 1005 and 1000, so swapped profit columns are noticed.
hwlib::future::CloseLog Entry(int volume, int open_day) {
  hwlib::future::CloseLog e;
  e.open_trading_day = open_day;
  e.open_datetime = 1000;
  e.open_price = 3500;
  e.open_exchange_order_id = "eo1";
  e.open_exchange_trade_id = "et1";
  e.volume = volume;
  e.hedge_flag = PositionHedgeType::SPECULATION;
  e.close_profit_by_open = 1005;
  e.close_profit = 1000;
  return e;
}

// A sell closes a bought position, so the rows carry BUY. The entries keep their order: 2 lots
// opened on 20240103 weigh 20, then 1 lot opened on 20240104 weighs 10.
TEST(WriterRules, CloseLogRowsOfSellClosingLongLots) {
  DbTrade trade = ClosingTrade(Direction::SELL, Offset::CLOSE);
  std::vector<DbCloseLog> rows;
  std::string err;
  ASSERT_TRUE(BuildCloseLogRows(20240105, 777, trade, {Entry(2, 20240103), Entry(1, 20240104)}, {"t1"}, &rows, &err));
  // ASSERT ends the test here on a wrong count, since rows[0] and rows[1] are indexed below.
  ASSERT_EQ(rows.size(), 2u);
  const DbCloseLog& r = rows[0];
  EXPECT_EQ(r.direction, Direction::BUY);
  EXPECT_EQ(r.offset, Offset::CLOSE);
  EXPECT_EQ(r.volume, 2);
  EXPECT_EQ(r.weight, 20);
  EXPECT_EQ(r.open_trading_day, 20240103);
  EXPECT_EQ(r.open_timestamp, 1000);
  EXPECT_EQ(r.close_trading_day, 20240105);
  EXPECT_EQ(r.close_timestamp, 777);
  EXPECT_EQ(r.close_exchange_order_id, "eo9");
  EXPECT_EQ(r.close_exchange_trade_id, "et9");
  EXPECT_DOUBLE_EQ(r.close_price, 3600.5);
  EXPECT_DOUBLE_EQ(r.close_profit, 1000);
  EXPECT_DOUBLE_EQ(r.close_profit_by_open, 1005);
  EXPECT_EQ(r.hedge_type, PositionHedgeType::SPECULATION);
  EXPECT_EQ(r.user_key, "u1");
  EXPECT_EQ(r.exchange_id, "SHFE");
  EXPECT_EQ(r.lm_account_id, 42);
  EXPECT_TRUE(r.is_real_account);
  EXPECT_EQ(r.tags, std::set<std::string>{"t1"});
  EXPECT_EQ(rows[1].open_trading_day, 20240104);
  EXPECT_EQ(rows[1].weight, 10);
}

// The mirror case; it also passes CLOSE_TODAY as the offset and a null err.
TEST(WriterRules, BuyClosingShortLotsGivesSell) {
  std::vector<DbCloseLog> rows;
  ASSERT_TRUE(BuildCloseLogRows(1, 1, ClosingTrade(Direction::BUY, Offset::CLOSE_TODAY), {Entry(1, 1)}, {}, &rows, nullptr));
  EXPECT_EQ(rows.at(0).direction, Direction::SELL);
}

// Each case passes one entry, so an empty result comes from the offset and not from missing input.
// err starts empty, so the empty message of the last case shows that success writes none.
TEST(WriterRules, CloseLogRefusals) {
  struct Case {
    Offset offset;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {Offset(0), false, "开平标志无效"},
      {Offset::OPEN, false, "开仓没有平仓记录"},
      {Offset::CLOSE_YESTERDAY, true, ""},
  };
  for (const Case& c : cases) {
    std::vector<DbCloseLog> rows;
    std::string err;
    EXPECT_EQ(BuildCloseLogRows(1, 1, ClosingTrade(Direction::SELL, c.offset), {Entry(1, 1)}, {}, &rows, &err), c.ok);
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(rows.size(), c.ok ? 1u : 0u);
  }
}

// The loop runs zero times and the result is still true, so empty rows alone do not mean failure.
TEST(WriterRules, ClosingTradeWithoutEntriesSucceedsEmpty) {
  std::vector<DbCloseLog> rows;
  EXPECT_TRUE(BuildCloseLogRows(1, 1, ClosingTrade(Direction::SELL, Offset::CLOSE), {}, {}, &rows, nullptr));
  EXPECT_TRUE(rows.empty());
}

}  // namespace
}  // namespace db

}  // namespace lm

/*
 * These tests check the four column lists by name, count, position and type, then build small
 * batches and compare cells with hand-computed values. Each value test fills a record, passes
 * pointers to MakeBatch and reads single cells back through Cell. Fields left at their defaults
 * are part of the expectations: they show up as zeros or NaN. Position rows take one more step,
 * since SubPositions first splits a position into four rows.
 */
#include "data_view/data_view_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace lm::data_view_tables {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::OrderStatus;
using hwlib::future::PriceType;

// The cell of one column in the batch's row.
template <typename V>
V Cell(const ColumnBatch& batch, const std::string& column, size_t row = 0) {
  auto it = batch.find(column);
  if (it == batch.end()) ADD_FAILURE() << "no column " << column;
  // std::get throws when V is not the column's value type, so reading a cell also checks its type:
  // an integer column has to be read as int64_t, even for small numbers. The at() call likewise
  // throws for a row the batch does not have.
  return std::get<std::vector<V>>(it->second).at(row);
}

// Keeps schema order and repeated names, because the checks below look at both.
template <typename Row>
std::vector<std::string> Names(const std::vector<ColumnDef<Row>>& columns) {
  std::vector<std::string> names;
  for (const auto& column : columns) names.push_back(column.name);
  return names;
}

TEST(DataViewTables, SchemasHaveTheirColumnsOnceEachWithKey) {
  struct Case {
    const char* table;
    std::vector<std::string> names;
    size_t count;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {"order", Names(OrderColumns()), 44, "user_id", "user_info"},
      {"trade", Names(TradeColumns()), 27, "user_id", "user_info"},
      {"account", Names(AccountColumns()), 47, "user_id", "key"},
      {"position", Names(PositionColumns()), 33, "user_id", "doing_delivery"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // Comparing the list and the set with the same count proves that no name repeats. ConvertNodes
    // stores by name, so a repeated name would overwrite the earlier vector and leave the batch
    // one column short.
    EXPECT_EQ(c.names.size(), c.count);
    EXPECT_EQ(std::set<std::string>(c.names.begin(), c.names.end()).size(), c.count) << "a name repeats";
    EXPECT_EQ(c.names.front(), c.first);
    EXPECT_EQ(c.names.back(), c.last);
    EXPECT_EQ(std::count(c.names.begin(), c.names.end(), "key"), 1);
  }
  // Types follow the values: a few of each kind.
  const auto schema = MakeSchema(OrderColumns());
  auto type_of = [&](const std::string& name) {
    for (const auto& item : schema.columns) {
      if (item.name == name) return item.type;
    }
    return -1;
  };
  // The type comes from the getter's return type, not from a record field of the same name:
  // LmOrder::user_id is a string, yet this column is int64.
  EXPECT_EQ(type_of("user_id"), ptdb::DataFrameSchema::kInt64);
  EXPECT_EQ(type_of("limit_price"), ptdb::DataFrameSchema::kFloat64);
  EXPECT_EQ(type_of("status"), ptdb::DataFrameSchema::kString);
  EXPECT_EQ(type_of("is_swap_order"), ptdb::DataFrameSchema::kBool);
  EXPECT_EQ(type_of("insert_date_time"), ptdb::DataFrameSchema::kInt64) << "times stay raw integers";
  const auto position_schema = MakeSchema(PositionColumns());
  // These indexes pin the column order: a column added before index 8 shifts the rest and fails
  // here. The position key sits at 28 with four more columns behind it, while the account key is
  // last, at 46, right after unit_id.
  EXPECT_EQ(position_schema.columns[8].name, "volume_total");
  EXPECT_EQ(position_schema.columns[28].name, "key");
  const auto account_schema = MakeSchema(AccountColumns());
  EXPECT_EQ(account_schema.columns[9].name, "adjust_commission");
  EXPECT_EQ(account_schema.columns[44].name, "delivery_payment");
  EXPECT_EQ(account_schema.columns[45].name, "unit_id");
}

TEST(DataViewTables, OrderAndTradeValues) {
  LmOrder order;
  order.user_key = "u1";
  order.user_id = "someone";
  order.lm_account_id = 7;
  order.order_id = "o1";
  order.exchange_id = "SHFE";
  order.instrument_id = "rb2501";
  // 5 ordered and 2 left give the volume_trade of 3 checked below.
  order.volume_orign = 5;
  order.volume_left = 2;
  order.ctp_front_id = -1;
  // No order hedge text exists for 5, so the cell becomes an empty string instead of an error.
  order.hedge_flag = static_cast<OrderHedgeFlag>(5);
  order.price_type = PriceType::ANY;
  order.status = OrderStatus::DEAD;
  order.insert_date_time = 1735776000123456789;
  order.memo.user_info = "note";
  // Only order_id and user_id differ in the copy. The keys must therefore differ, while the
  // user_id column must show 7 in both rows.
  LmOrder other = order;
  other.order_id = "o2";
  other.user_id = "another";
  // The batch holds the getters' results rather than the row pointers, so the records need to live
  // only until MakeBatch returns.
  const ColumnBatch batch = MakeBatch(OrderColumns(), std::vector<const LmOrder*>{&order, &other});
  EXPECT_EQ(batch.size(), 44u);
  EXPECT_EQ(Cell<std::string>(batch, "key"), "u1|o1");
  EXPECT_EQ(Cell<std::string>(batch, "key", 1), "u1|o2");
  EXPECT_EQ(Cell<int64_t>(batch, "user_id"), 7) << "the front account's id, not the user_id string";
  EXPECT_EQ(Cell<int64_t>(batch, "user_id", 1), 7);
  EXPECT_EQ(Cell<std::string>(batch, "symbol"), "SHFE.rb2501");
  EXPECT_EQ(Cell<int64_t>(batch, "volume_trade"), 3);
  EXPECT_EQ(Cell<int64_t>(batch, "ctp_front_id"), -1) << "sign-extended";
  EXPECT_EQ(Cell<std::string>(batch, "hedge_flag"), "");
  EXPECT_EQ(Cell<std::string>(batch, "price_type"), "任意价");
  EXPECT_EQ(Cell<std::string>(batch, "status"), "已完成");
  // This number is above 2^53 and odd, so a detour through double would change its last digits;
  // equality shows that it stayed an integer all the way.
  EXPECT_EQ(Cell<int64_t>(batch, "insert_date_time"), 1735776000123456789);
  EXPECT_EQ(Cell<std::string>(batch, "user_info"), "note");
  // trade_price was not set above. NaN is unequal to itself, so isnan is needed in place of
  // EXPECT_EQ.
  EXPECT_TRUE(std::isnan(Cell<double>(batch, "trade_price"))) << "NaN goes to the table, which stores null";

  LmTrade trade;
  trade.user_key = "u1";
  trade.exchange_trade_id = "t1";
  trade.exchange_order_id = "e1";
  trade.offset = Offset::CLOSE_TODAY;
  trade.ctp_order_local_id = "L9";
  trade.seq_no = -3;
  const ColumnBatch trades = MakeBatch(TradeColumns(), std::vector<const LmTrade*>{&trade});
  EXPECT_EQ(trades.size(), 27u);
  // A trade key needs both exchange ids after the user key: t1 for the trade and e1 for its order.
  EXPECT_EQ(Cell<std::string>(trades, "key"), "u1|t1|e1");
  EXPECT_EQ(Cell<std::string>(trades, "offset"), "平今");
  // The column name drops the prefix of the field it reads, ctp_order_local_id.
  EXPECT_EQ(Cell<std::string>(trades, "order_local_id"), "L9");
  EXPECT_EQ(Cell<int64_t>(trades, "seq_no"), -3);
}

TEST(DataViewTables, AccountAndPositionValues) {
  LmAccount account;
  account.user_key = "u001";
  account.currency = "CNY";
  account.lm_account_id = 3;
  // Each field gets a different value, so a getter that reads the wrong field is noticed. 1.5, 2.5
  // and 4.5 are exact in binary, which makes plain equality sound.
  account.adjust_commission = 1.5;
  account.delivery_margin = 2.5;
  account.spec_product_close_profit = 4.5;
  account.risk_ratio = std::numeric_limits<double>::infinity();
  const ColumnBatch accounts = MakeBatch(AccountColumns(), std::vector<const LmAccount*>{&account});
  EXPECT_EQ(accounts.size(), 47u);
  EXPECT_EQ(Cell<std::string>(accounts, "key"), "u001|0|CNY");
  EXPECT_EQ(Cell<double>(accounts, "adjust_commission"), 1.5);
  EXPECT_EQ(Cell<double>(accounts, "delivery_margin"), 2.5);
  EXPECT_EQ(Cell<double>(accounts, "spec_product_close_profit"), 4.5);
  EXPECT_EQ(Cell<int64_t>(accounts, "user_id"), 3);

  LmPosition position;
  position.user_key = "u1";
  position.investor_id = "1001";
  position.exchange_id = "SHFE";
  position.instrument_id = "rb2301";
  // Only this sub-position gets values. It is the fourth in row order, so row 3 carries the
  // numbers and row 0 must still show a volume of 0.
  position.subpos_short_other.volume_today = 2;
  position.subpos_short_other.volume_his = 3;
  position.subpos_short_other.volume_today_frozen = 1;
  position.subpos_short_other.volume_strike_frozen_his = 1;
  position.subpos_short_other.open_price = 10;
  position.subpos_short_other.position_price = 12;
  position.subpos_short_other.close_profit = 5;
  position.subpos_short_other.commission = 1;
  std::vector<PositionRow> rows;
  for (const auto* sub : SubPositions(position)) rows.push_back({&position, sub});
  // Pointers are taken only once rows is complete: a push_back can move the vector's elements,
  // which would leave earlier pointers dangling.
  std::vector<const PositionRow*> pointers;
  for (const auto& row : rows) pointers.push_back(&row);
  const ColumnBatch positions = MakeBatch(PositionColumns(), pointers);
  EXPECT_EQ(positions.size(), 33u);
  const std::vector<std::string> keys = {"u1|0|SHFE.rb2301|多头|投机", "u1|0|SHFE.rb2301|空头|投机",
                                         "u1|0|SHFE.rb2301|多头|保值", "u1|0|SHFE.rb2301|空头|保值"};
  EXPECT_EQ(std::get<std::vector<std::string>>(positions.at("key")), keys)
      << "keyed by the position's record key (user key, unit id, symbol), not the investor id";
  EXPECT_EQ(Cell<std::string>(positions, "investor_id", 3), "1001");
  EXPECT_EQ(Cell<int64_t>(positions, "volume_total", 0), 0);
  // 2 from today plus 3 from before give 5.
  EXPECT_EQ(Cell<int64_t>(positions, "volume_total", 3), 5);
  // The frozen total adds today's 1 and the strike-frozen 1 from before.
  EXPECT_EQ(Cell<int64_t>(positions, "volume_total_frozen", 3), 2);
  // Both costs use the full volume of 5: 10 × 5 = 50 at the open price and 12 × 5 = 60 at the
  // position price.
  EXPECT_EQ(Cell<double>(positions, "open_cost", 3), 50);
  EXPECT_EQ(Cell<double>(positions, "position_cost", 3), 60);
  // Close profit 5 less commission 1.
  EXPECT_EQ(Cell<double>(positions, "trade_profit", 3), 4);
  EXPECT_TRUE(std::isnan(Cell<double>(positions, "last_price", 2)));
}

}  // namespace
}  // namespace lm::data_view_tables

/*
 * Computes the derived columns of order, trade and position rows and turns the lots closed by a
 * trade into close-log rows. The Fill functions work in place and read their factors from the same
 * row, so the copied fields must be set before the call. BuildCloseLogRows checks the offset of
 * the trade, then calls ConvertDbCloseLog for each entry and adds the tags itself.
 */
#include "db_tables/writer_rules.h"

namespace lm {

namespace db {

void FillOrderRow(DbOrder& row, int trading_day, long timestamp) {
  row.trading_day = trading_day;
  row.timestamp = timestamp;
  // All four figures are computed afresh from the current volumes, so a later call with a changed
  // volume_left replaces them.
  OrderWeights w = ComputeOrderWeights(row.volume_multiple, row.volume_orign, row.volume_left);
  row.weight_origin = w.weight_origin;
  row.weight_left = w.weight_left;
  row.weight_trade = w.weight_trade;
  row.volume_trade = w.volume_trade;
}

void FillTradeRow(DbTrade& row, int trading_day, long timestamp) {
  row.trading_day = trading_day;
  row.timestamp = timestamp;
  row.weight = Weight(row.volume_multiple, row.volume);
}

void FillExecOrderRow(DbExecOrderLog& row, int trading_day, long timestamp) {
  row.trading_day = trading_day;
  row.timestamp = timestamp;
}

// Leaves the day and time of the row alone, unlike the other Fill functions. Any direction other
// than BUY counts as sell and turns the net figures negative.
void FillPositionRow(DbPositionSnap& row) {
  PositionWeights w = ComputePositionWeights(row.volume_multiple, row.volume_yesterday, row.volume_today,
                                             row.volume_his, row.direction == hwlib::future::Direction::BUY);
  row.volume = w.volume;
  row.weight = w.weight;
  row.weight_yesterday = w.weight_yesterday;
  row.weight_today = w.weight_today;
  row.weight_his = w.weight_his;
  row.net_volume = w.net_volume;
  row.net_weight = w.net_weight;
}

// Account, instrument, multiplier and closing side come from the trade; volume, hedge type,
// opening side and profits come from the entry. The offset is not checked here and tags stay
// unset; BuildCloseLogRows handles both.
DbCloseLog ConvertDbCloseLog(int trading_day, long timestamp, const DbTrade& trade,
                             const hwlib::future::CloseLog& entry) {
  DbCloseLog row;
  row.user_key = std::string(trade.user_key);
  row.investor_id = std::string(trade.investor_id);
  row.user_id = std::string(trade.user_id);
  row.lm_account_id = trade.lm_account_id;
  row.exchange_id = std::string(trade.exchange_id);
  row.instrument_id = std::string(trade.instrument_id);
  row.product_id = trade.product_id;
  row.offset = trade.offset;
  // The closed position lies on the side opposite to the closing trade.
  row.direction = trade.direction == hwlib::future::Direction::BUY ? hwlib::future::Direction::SELL
                                                                   : hwlib::future::Direction::BUY;
  row.hedge_type = entry.hedge_flag;
  row.price_decs = trade.price_decs;
  row.volume = entry.volume;
  row.volume_multiple = trade.volume_multiple;
  // Uses the volume of this lot, not of the whole trade: with multiplier 10, entries of 2 and 1
  // lots weigh 20 and 10.
  row.weight = Weight(trade.volume_multiple, entry.volume);
  row.open_trading_day = entry.open_trading_day;
  row.open_timestamp = entry.open_datetime;
  row.open_exchange_order_id = entry.open_exchange_order_id;
  row.open_exchange_trade_id = entry.open_exchange_trade_id;
  row.open_price = entry.open_price;
  row.close_trading_day = trading_day;
  row.close_timestamp = timestamp;
  row.close_exchange_order_id = trade.exchange_order_id;
  row.close_exchange_trade_id = trade.exchange_trade_id;
  row.close_price = trade.price;
  row.close_profit = entry.close_profit;
  row.close_profit_by_open = entry.close_profit_by_open;
  row.is_real_account = trade.is_real_account;
  return row;
}

bool BuildCloseLogRows(int trading_day, long timestamp, const DbTrade& trade,
                       const std::vector<hwlib::future::CloseLog>& entries,
                       const std::set<std::string>& tags, std::vector<DbCloseLog>* rows,
                       std::string* err) {
  // Cleared before the checks, so a refusal leaves no rows from an earlier call. rows must not be
  // null, while err may be.
  rows->clear();
  if (trade.offset == hwlib::future::Offset(0)) {
    if (err) *err = "开平标志无效";
    return false;
  }
  if (trade.offset == hwlib::future::Offset::OPEN) {
    if (err) *err = "开仓没有平仓记录";
    return false;
  }
  rows->reserve(entries.size());
  for (const auto& entry : entries) {
    rows->push_back(ConvertDbCloseLog(trading_day, timestamp, trade, entry));
    rows->back().tags = tags;
  }
  return true;
}

}  // namespace db

}  // namespace lm

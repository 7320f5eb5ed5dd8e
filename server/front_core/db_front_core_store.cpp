// Orders, exercise orders, trades, close logs, deliveries, transfers, the instrument
// snapshot and the position archive of the front core's persistence service.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/order_tables.h"
#include "db_tables/schema.h"
#include "db_tables/table_ops.h"
#include "db_tables/writer_rules.h"
#include "front_core/db_front_core.h"

namespace lm {

namespace {

// Copy directions for the column lists below.
constexpr auto ToRow = [](const auto& member, auto& column) { column = member; };
// Both directions take the member first and the column second. That fixed order lets one column
// list serve saving and loading, with only the assignment turned around.
constexpr auto FromRow = [](auto& member, const auto& column) { member = column; };

}  // namespace

// The columns of DbOrder and the LmOrder members they hold, one pair per call of f.
template <class Rec, class Row, class F>
void OrderColumns(Rec& o, Row& row, F f) {
  // The side being read may be const, since Rec and Row are deduced for each use. A pair added
  // here takes effect in OrderToRow and OrderFromRow together; a pair left out is lost on a save
  // and keeps its default on a load.
  f(o.user_key, row.user_key);
  f(o.investor_id, row.investor_id);
  f(o.user_id, row.user_id);
  f(o.exchange_id, row.exchange_id);
  f(o.instrument_id, row.instrument_id);
  f(o.is_swap_order, row.is_swap_order);
  f(o.order_id, row.order_id);
  f(o.local_order_seq, row.local_order_seq);
  f(o.limit_price, row.limit_price);
  f(o.volume_orign, row.volume_orign);
  f(o.volume_left, row.volume_left);
  f(o.min_volume, row.min_volume);
  f(o.exchange_order_id, row.exchange_order_id);
  f(o.insert_date_time, row.insert_date_time);
  f(o.last_trade_date_time, row.last_trade_date_time);
  f(o.status_msg, row.status_msg);
  f(o.status, row.status);
  f(o.hedge_flag, row.hedge_flag);
  f(o.direction, row.direction);
  f(o.offset, row.offset);
  f(o.price_type, row.price_type);
  f(o.volume_condition, row.volume_condition);
  f(o.time_condition, row.time_condition);
  f(o.force_close_reason, row.force_close_reason);
  f(o.lm_account_id, row.lm_account_id);
  // The names differ: the order's running number order_int lives in the column "index", whose
  // highest value per user LoadMaxIndex and LoadMaxIndexes read back.
  f(o.order_int, row.index);
  f(o.price_decs, row.price_decs);
  f(o.product_id, row.product_id);
  f(o.volume_multiple, row.volume_multiple);
  f(o.is_real_account, row.is_real_account);
  f(o.trade_price, row.trade_price);
  // The member trade_volume goes to trade_total_volume. The volume_trade column that
  // LoadOrderLogStates also reads is a separate one and is not set by this list.
  f(o.trade_volume, row.trade_total_volume);
  f(o.memo, row.memo);
  f(o.trade_key_set, row.trade_key_set);
  f(o.tags, row.tags);
}

// Covers the listed columns only. Callers pass the row to db::FillOrderRow with the trading day
// and timestamp before storing it, because LmOrder does not supply those here.
DbOrder OrderToRow(const LmOrder& o) {
  DbOrder row;
  OrderColumns(o, row, ToRow);
  return row;
}

std::shared_ptr<LmOrder> OrderFromRow(const DbOrder& row) {
  auto o = std::make_shared<LmOrder>();
  OrderColumns(*o, row, FromRow);
  return o;
}

// Returns the log type because DbExecOrder derives from DbExecOrderLog, the reverse of orders and
// trades, where the log row derives from the plain one. SaveExecOrders therefore assigns this
// result to the base part of its row.
DbExecOrderLog ExecOrderToRow(const LmExecOrder& e) {
  DbExecOrderLog row;
  row.investor_id = e.investor_id;
  row.user_key = e.user_key;
  row.exchange_id = e.exchange_id;
  row.instrument_id = e.instrument_id;
  row.exec_order_id = e.exec_order_id;
  row.exchange_exec_order_sysid = e.exchange_exec_order_sysid;
  row.volume = e.volume;
  row.direction = e.direction;
  row.offsetflag = e.offsetflag;
  row.hedge_flag = e.hedge_flag;
  row.exec_action_type = e.exec_action_type;
  row.exec_close_flag = e.exec_close_flag;
  row.exec_result = e.exec_result;
  row.insert_date_time = e.insert_date_time;
  row.cancel_time = e.cancel_time;
  row.status_msg = e.status_msg;
  return row;
}

// Exercise orders have no shared column list, so a new field must be added both here and in
// ExecOrderToRow. Added in one place only, it would be stored but not reloaded, or the other way
// round.
std::shared_ptr<LmExecOrder> ExecOrderFromRow(const DbExecOrder& row) {
  auto e = std::make_shared<LmExecOrder>();
  e->investor_id = row.investor_id;
  e->user_key = row.user_key;
  e->exchange_id = row.exchange_id;
  e->instrument_id = row.instrument_id;
  e->exec_order_id = row.exec_order_id;
  e->exchange_exec_order_sysid = row.exchange_exec_order_sysid;
  e->volume = row.volume;
  e->direction = row.direction;
  e->offsetflag = row.offsetflag;
  e->hedge_flag = row.hedge_flag;
  e->exec_action_type = row.exec_action_type;
  e->exec_close_flag = row.exec_close_flag;
  e->exec_result = row.exec_result;
  e->insert_date_time = row.insert_date_time;
  e->cancel_time = row.cancel_time;
  e->status_msg = row.status_msg;
  return e;
}

// The columns of DbTrade and the LmTrade members they hold, one pair per call of f.
template <class Rec, class Row, class F>
void TradeColumns(Rec& t, Row& row, F f) {
  f(t.user_key, row.user_key);
  f(t.investor_id, row.investor_id);
  f(t.user_id, row.user_id);
  f(t.exchange_trade_id, row.exchange_trade_id);
  f(t.exchange_order_id, row.exchange_order_id);
  f(t.exchange_id, row.exchange_id);
  f(t.instrument_id, row.instrument_id);
  f(t.order_id, row.order_id);
  f(t.volume, row.volume);
  f(t.price, row.price);
  f(t.trade_date_time, row.trade_date_time);
  f(t.commission, row.commission);
  f(t.hedge_flag, row.hedge_flag);
  f(t.direction, row.direction);
  f(t.offset, row.offset);
  f(t.lm_account_id, row.lm_account_id);
  f(t.price_decs, row.price_decs);
  f(t.product_id, row.product_id);
  // As with orders, the running number trade_int is kept in the column "index", which the maximum
  // lookups rely on.
  f(t.trade_int, row.index);
  f(t.ins_class, row.ins_class);
  f(t.volume_multiple, row.volume_multiple);
  f(t.is_real_account, row.is_real_account);
  f(t.tags, row.tags);
}

DbTrade TradeToRow(const LmTrade& t) {
  DbTrade row;
  TradeColumns(t, row, ToRow);
  row.close_profit = 0;  // the adjustment's own rows carry theirs
  return row;
}

// Neither close_profit nor close_logs is in the column list, so a reloaded trade does not get them
// back from its row.
std::shared_ptr<LmTrade> TradeFromRow(const DbTrade& row) {
  auto t = std::make_shared<LmTrade>();
  TradeColumns(*t, row, FromRow);
  return t;
}

// Copies in one direction only and takes both trading days and both timestamps from the record
// itself. The rows of a live closing trade are built by db::BuildCloseLogRows instead, from the
// trade and its close entries.
DbCloseLog CloseToRow(const LmClose& c) {
  DbCloseLog row;
  row.user_key = c.user_key;
  row.investor_id = c.investor_id;
  row.user_id = c.user_id;
  row.lm_account_id = c.lm_account_id;
  row.exchange_id = c.exchange_id;
  row.instrument_id = c.instrument_id;
  row.product_id = c.product_id;
  row.offset = c.offset;
  row.direction = c.direction;
  row.hedge_type = c.hedge_type;
  row.price_decs = c.price_decs;
  row.volume = c.volume;
  row.volume_multiple = c.volume_multiple;
  row.weight = c.weight;
  row.open_trading_day = c.open_trading_day;
  row.open_timestamp = c.open_timestamp;
  row.open_exchange_order_id = c.open_exchange_order_id;
  row.open_exchange_trade_id = c.open_exchange_trade_id;
  row.open_price = c.open_price;
  row.close_trading_day = c.close_trading_day;
  row.close_timestamp = c.close_timestamp;
  row.close_exchange_order_id = c.close_exchange_order_id;
  row.close_exchange_trade_id = c.close_exchange_trade_id;
  row.close_price = c.close_price;
  row.close_profit = c.close_profit;
  row.close_profit_by_open = c.close_profit_by_open;
  row.is_real_account = c.is_real_account;  // a close record carries no tags
  return row;
}

// The columns of DbDeliveryLog and the LmDelivery members they hold, one pair per call of f.
template <class Rec, class Row, class F>
void DeliveryColumns(Rec& d, Row& row, F f) {
  f(d.user_key, row.user_key);
  f(d.delivery_day, row.delivery_day);
  f(d.trading_day, row.trading_day);
  f(d.timestamp, row.timestamp);
  f(d.exchange_id, row.exchange_id);
  f(d.instrument_id, row.instrument_id);
  f(d.direction, row.direction);
  f(d.volume, row.volume);
  f(d.group_id, row.group_id);
  f(d.price, row.price);
  f(d.amount, row.amount);
  f(d.commission, row.commission);
  f(d.margin, row.margin);
  f(d.profit, row.profit);
}

// The trading day and timestamp come from the record through the column list, so the row needs no
// later fill step as order and trade rows do.
DbDeliveryLog DeliveryToRow(const LmDelivery& d) {
  DbDeliveryLog row;
  DeliveryColumns(d, row, ToRow);
  return row;
}

std::shared_ptr<LmDelivery> DeliveryFromRow(const DbDeliveryLog& row) {
  auto d = std::make_shared<LmDelivery>();
  DeliveryColumns(*d, row, FromRow);
  return d;
}

namespace {

// Reads all rows before converting the first one, so a failed select leaves out untouched. On
// success the records are added to what out already holds; it is not cleared.
template <typename Row, typename Record>
bool LoadRows(DBAccess& db, const Where& where, SnapType<Record>* out, std::string* err,
              std::shared_ptr<Record> (*from_row)(const Row&)) {
  std::vector<Row> rows;
  if (!db::SelectChecked(db, where, &rows, err)) return false;
  for (const auto& row : rows) out->insert(from_row(row));
  return true;
}

std::shared_ptr<LmTransfer> TransferFromRow(const TransferRecord& row) {
  // The front core's own transfer number has no column: a reloaded transfer carries 0.
  auto t = std::make_shared<LmTransfer>(static_cast<const LmTransfer&>(row));
  t->id = 0;
  return t;
}

// Serves both DbOrder and DbOrderLog: the columns are written through the DbOrder base part, then
// day and timestamp are filled in on the full row. All rows of one call share that timestamp.
template <typename Row>
std::vector<Row> OrderRows(const SnapType<LmOrder>& orders, int day, int64_t timestamp) {
  std::vector<Row> rows;
  rows.reserve(orders.size());
  for (const auto& o : orders) {
    Row row;
    static_cast<DbOrder&>(row) = OrderToRow(*o);
    db::FillOrderRow(row, day, timestamp);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The day column is a parameter because close logs are dated by close_trading_day, while trades,
// deliveries and exercise orders use trading_day.
Where DayOfUsers(const char* day_column, int day, const std::vector<std::string>& user_keys) {
  return Where::Eq(day_column, day) && Where::In("user_key", user_keys);
}

}  // namespace

bool LoadDbOrders(DBAccess& db, const Where& where, SnapType<LmOrder>* out, std::string* err) {
  return LoadRows<DbOrder, LmOrder>(db, where, out, err, &OrderFromRow);
}

bool LoadDbTrades(DBAccess& db, const Where& where, SnapType<LmTrade>* out, std::string* err) {
  return LoadRows<DbTrade, LmTrade>(db, where, out, err, &TradeFromRow);
}

bool LoadDbExecOrders(DBAccess& db, const Where& where, SnapType<LmExecOrder>* out, std::string* err) {
  return LoadRows<DbExecOrder, LmExecOrder>(db, where, out, err, &ExecOrderFromRow);
}

bool LoadDbDeliveries(DBAccess& db, const Where& where, SnapType<LmDelivery>* out, std::string* err) {
  return LoadRows<DbDeliveryLog, LmDelivery>(db, where, out, err, &DeliveryFromRow);
}

bool LoadDbTransfers(DBAccess& db, const Where& where, SnapType<LmTransfer>* out, std::string* err) {
  return LoadRows<TransferRecord, LmTransfer>(db, where, out, err, &TransferFromRow);
}

// Transfers are keyed by the trader's number and not by user key, so they need this list beside
// FormatUserKeysByTraders. Each pointer in traders is dereferenced and must not be null.
std::vector<long> DBFrontCore::TraderIds(const Traders& traders) {
  std::vector<long> ids;
  ids.reserve(traders.size());
  for (const auto& t : traders) ids.push_back(t->id);
  return ids;
}

// ---- orders and exercise orders ----

bool DBFrontCore::SaveOrders(const SnapType<LmOrder>& orders, int day, int64_t timestamp, std::string* err) {
  // The condition covers the whole day, so orders must hold every user's orders. A set for some
  // users only would replace the rows of the others as well. The caller must have a transaction
  // open.
  return db::ReplaceRowsInTransaction(*db_, Where::Eq("trading_day", day), OrderRows<DbOrder>(orders, day, timestamp),
                                      err);
}

bool DBFrontCore::SaveOrderLogs(const SnapType<LmOrder>& orders, int day, int64_t timestamp, std::string* err) {
  // With no orders there is nothing to append. SaveOrders has no such shortcut, since an empty set
  // still has to take the place of the day's earlier rows.
  if (orders.empty()) return true;
  return db_->BatchInsert(OrderRows<DbOrderLog>(orders, day, timestamp), err);
}

// Builds the row without touching the database, so the single-order saves can share it and choose
// the time themselves.
DbOrderLog DBFrontCore::OrderLogRow(int day, const LmOrder& order, int64_t timestamp) {
  DbOrderLog row;
  static_cast<DbOrder&>(row) = OrderToRow(order);
  db::FillOrderRow(row, day, timestamp);
  return row;
}

bool DBFrontCore::SaveOrderLog(int day, const std::shared_ptr<const LmOrder>& order, std::string* err) {
  DbOrderLog row = OrderLogRow(day, *order, hwlib::NowAsEpochNano());
  return db_->Insert(row, err);
}

// Brings the order table and its log to the same state in one transaction: the current row is
// replaced and a log row is appended, or neither happens.
bool DBFrontCore::SaveSettledDayOrder(int day, const LmOrder& order, std::string* err) {
  DbOrderLog row = OrderLogRow(day, order, hwlib::NowAsEpochNano());
  // Slices the log row down to its DbOrder part, so both tables receive the same values and the
  // same timestamp.
  const std::vector<DbOrder> order_rows{row};
  // The order is identified by day, user and order_id together, which keeps an equal order_id of
  // another user out of the replacement.
  const Where of_order = Where::Eq("trading_day", day) && Where::Eq("user_key", std::string(order.user_key)) &&
                         Where::Eq("order_id", order.order_id);
  return InTransaction(
      [&](int64_t) {
        return db::ReplaceRowsInTransaction(*db_, of_order, order_rows, err) && db_->Insert(row, err);
      },
      err);
}

// Returns the user's log rows of the day as stored. An order logged several times appears several
// times, and no sort order is asked for.
bool DBFrontCore::LoadOrderLog(int day, const std::string& user_key, std::vector<DbOrderLog>* rows,
                               std::string* err) {
  return db::SelectChecked(*db_, Where::Eq("trading_day", day) && Where::Eq("user_key", user_key), rows, err);
}

bool DBFrontCore::SaveExecOrders(const SnapType<LmExecOrder>& exec_orders, int day, int64_t timestamp,
                                 std::string* err) {
  std::vector<DbExecOrder> rows;
  rows.reserve(exec_orders.size());
  for (const auto& e : exec_orders) {
    DbExecOrder row;
    static_cast<DbExecOrderLog&>(row) = ExecOrderToRow(*e);
    db::FillExecOrderRow(row, day, timestamp);
    rows.push_back(std::move(row));
  }
  // Replaces the whole day like SaveOrders, so exec_orders must be the complete set and a
  // transaction must be open.
  return db::ReplaceRowsInTransaction(*db_, Where::Eq("trading_day", day), rows, err);
}

DbExecOrderLog DBFrontCore::ExecOrderLogRow(int day, const LmExecOrder& exec_order, int64_t timestamp) {
  DbExecOrderLog row = ExecOrderToRow(exec_order);
  db::FillExecOrderRow(row, day, timestamp);
  return row;
}

bool DBFrontCore::SaveExecOrderLog(int day, const std::shared_ptr<const LmExecOrder>& exec_order,
                                   std::string* err) {
  DbExecOrderLog row = ExecOrderLogRow(day, *exec_order, hwlib::NowAsEpochNano());
  return db_->Insert(row, err);
}

bool DBFrontCore::LoadExecOrderLog(int day, std::vector<DbExecOrderLog>* rows, std::string* err) {
  return db::SelectChecked(*db_, Where::Eq("trading_day", day), rows, err);
}

bool DBFrontCore::GetExecOrders(int day, const Traders& traders, std::vector<DbExecOrder>* rows,
                                std::string* err) {
  // Narrows the result to orders whose stored result is the text NO_EXEC. The text must match the
  // name under which that value is written to the column.
  const Where where = DayOfUsers("trading_day", day, FormatUserKeysByTraders(traders)) &&
                      Where::Eq("exec_result", std::string("NO_EXEC"));
  return db::SelectChecked(*db_, where, rows, err);
}

// ---- trades and close logs ----

bool DBFrontCore::SaveTrades(const SnapType<LmTrade>& trades, int day, int64_t timestamp, std::string* err) {
  std::vector<DbTrade> rows;
  rows.reserve(trades.size());
  for (const auto& t : trades) {
    rows.push_back(TradeToRow(*t));
    // The fill works on rows.back(), the element already in the vector; filling a separate copy
    // after the push would leave the stored row without day and timestamp.
    db::FillTradeRow(rows.back(), day, timestamp);
  }
  return db::ReplaceRowsInTransaction(*db_, Where::Eq("trading_day", day), rows, err);
}

DbTradeLog DBFrontCore::TradeLogRow(int day, const LmTrade& trade, const std::set<std::string>& tags,
                                    int64_t timestamp) {
  DbTradeLog row;
  static_cast<DbTrade&>(row) = TradeToRow(trade);
  db::FillTradeRow(row, day, timestamp);
  // Replaces the tags that TradeToRow copied from the trade. It has to come after that assignment:
  // with {a} on the trade and {b} passed in, the row ends up with {b}.
  row.tags = tags;
  return row;
}

bool DBFrontCore::SaveTradeLog(int day, const std::shared_ptr<const LmTrade>& trade, std::string* err) {
  // The trade log carries the tags its order had when the order was logged.
  DbTradeLog row = TradeLogRow(day, *trade, GetTagsByOrderLog(day, trade->ExchangeID(), trade->exchange_order_id, err),
                               hwlib::NowAsEpochNano());
  return db_->Insert(row, err);
}

bool DBFrontCore::SaveTradesForTraders(int day, const Traders& traders, std::vector<DbTrade>* rows,
                                       std::string* err) {
  const int64_t now = hwlib::NowAsEpochNano();
  // The new time goes on a copy first, so when the replacement fails the caller's rows still show
  // the time they had before.
  std::vector<DbTrade> stamped = *rows;
  for (auto& row : stamped) row.timestamp = now;
  if (!db::ReplaceRows(*db_, DayOfUsers("trading_day", day, FormatUserKeysByTraders(traders)), stamped, err)) {
    return false;
  }
  // The caller's rows change only once the replacement is committed.
  for (auto& row : *rows) row.timestamp = now;
  return true;
}

// For callers that hold an open transaction. It stamps the caller's rows before the write, so they
// keep the new time even when the write fails or the transaction is rolled back later.
bool DBFrontCore::SaveTradesForTradersInTransaction(int day, const Traders& traders, std::vector<DbTrade>* rows,
                                                     std::string* err) {
  const int64_t now = hwlib::NowAsEpochNano();
  for (auto& row : *rows) row.timestamp = now;
  return db::ReplaceRowsInTransaction(*db_, DayOfUsers("trading_day", day, FormatUserKeysByTraders(traders)), *rows,
                                      err);
}

bool DBFrontCore::GetTradesForTraders(int day, const Traders& traders, std::vector<DbTrade>* rows,
                                      std::string* err) {
  return db::SelectChecked(*db_, DayOfUsers("trading_day", day, FormatUserKeysByTraders(traders)), rows, err);
}

bool DBFrontCore::LoadTradeLog(int day, const std::string& user_key, std::vector<DbTradeLog>* rows,
                               std::string* err) {
  return db::SelectChecked(*db_, Where::Eq("trading_day", day) && Where::Eq("user_key", user_key), rows, err);
}

// Asks for the slice from -1 to the end in "index" order, which is the last row or nothing. Stored
// indexes 0, 1 and 2 give 2; a user without rows keeps the -1 set at the start, so the next number
// can be taken as the result plus one.
bool DBFrontCore::LoadMaxIndex(int day, const std::string& user_key, int* max_order, int* max_trade,
                               std::string* err) {
  *max_order = *max_trade = -1;
  const Where where = Where::Eq("trading_day", day) && Where::Eq("user_key", user_key);
  std::string e;
  bool ok = true;
  auto orders = db_->SelectSlice<DbOrderLog>(where, &e, -1, kSliceNoEnd, "index", &ok);
  // An empty result alone could mean no rows or a failed select, so both the flag and the error
  // text are checked before -1 is accepted as the answer.
  if (ok && e.empty()) {
    if (orders.size() == 1) *max_order = static_cast<int>(orders.front().index);
    auto trades = db_->SelectSlice<DbTradeLog>(where, &e, -1, kSliceNoEnd, "index", &ok);
    if (ok && e.empty()) {
      if (trades.size() == 1) *max_trade = static_cast<int>(trades.front().index);
      return true;
    }
  }
  // Reached when either select failed. A failure that left no text still gives the caller a
  // message.
  if (err) *err = e.empty() ? "select failed" : e;
  return false;
}

// Does the work of LoadMaxIndex for all users of the day with two grouped selects instead of two
// selects per user.
bool DBFrontCore::LoadMaxIndexes(int day, std::map<std::string, MaxIndex>* out, std::string* err) {
  const Where of_day = Where::Eq("trading_day", day);
  std::map<std::string, long> orders;
  std::map<std::string, long> trades;
  if (!db_->SelectMaxBy<DbOrderLog>(of_day, "user_key", "index", &orders, err) ||
      !db_->SelectMaxBy<DbTradeLog>(of_day, "user_key", "index", &trades, err)) {
    return false;
  }
  // Collected aside, then moved over *out, so a failed select leaves the caller's map alone and a
  // success drops its old entries.
  std::map<std::string, MaxIndex> read;
  // The subscript creates a missing entry. With orders {u1: 7} and trades {u2: 3}, u1 gets order 7
  // and the default trade value, and u2 gets the default order value and trade 3.
  for (const auto& [user_key, max] : orders) read[user_key].order = static_cast<int>(max);
  for (const auto& [user_key, max] : trades) read[user_key].trade = static_cast<int>(max);
  *out = std::move(read);
  return true;
}

namespace {

// A null column arrives as a null pointer, from which a std::string must not be built; it becomes
// an empty text.
std::string TextOr(const char* value) { return value ? value : ""; }
// Null counts as 0, and so does text that does not start with a number, because strtol then
// returns 0.
int IntOr(const char* value) { return value ? static_cast<int>(std::strtol(value, nullptr, 10)) : 0; }

}  // namespace

// Fetches six columns and hands each row to the callback as it is read, so the day's log is not
// held in memory as full DbOrderLog rows.
bool DBFrontCore::LoadOrderLogStates(int day, const std::function<void(const LoggedOrderState&)>& row,
                                     std::string* err) {
  // One object is reused for all rows. The callback must copy what it wants to keep, since a kept
  // reference would show the values of a later row.
  LoggedOrderState state;
  const DbOrderLog defaults;
  return db_->SelectColumns<DbOrderLog>(
      Where::Eq("trading_day", day),
      {"user_key", "order_id", "status", "volume_left", "volume_trade", "trade_total_volume"},
      [&](const char* const* v) {
        state.user_key = TextOr(v[0]);
        state.order_id = TextOr(v[1]);
        // Set anew for each row because state is reused; without it a row with a null status would
        // inherit the status of the row before.
        state.status = defaults.status;
        if (v[2]) db_detail::EnumFromName(v[2], &state.status);
        state.volume_left = IntOr(v[3]);
        state.volume_trade = IntOr(v[4]);
        state.trade_total_volume = IntOr(v[5]);
        row(state);
      },
      err);
}

// Works like LoadOrderLogStates with three columns: trade is reused between calls, and v[0] to
// v[2] follow the order of the names in the list.
bool DBFrontCore::LoadTradeLogKeys(int day, const std::function<void(const LoggedTrade&)>& row, std::string* err) {
  LoggedTrade trade;
  return db_->SelectColumns<DbTradeLog>(Where::Eq("trading_day", day),
                                        {"user_key", "exchange_trade_id", "exchange_order_id"},
                                        [&](const char* const* v) {
                                          trade.user_key = TextOr(v[0]);
                                          trade.exchange_trade_id = TextOr(v[1]);
                                          trade.exchange_order_id = TextOr(v[2]);
                                          row(trade);
                                        },
                                        err);
}

bool DBFrontCore::SaveCloseLog(int day, const std::shared_ptr<const LmTrade>& trade, std::string* err) {
  const DbTrade closing = TradeToRow(*trade);
  std::vector<hwlib::future::CloseLog> entries;
  // Null entries are left out here, so a trade whose close entries are all null is treated below
  // as one with none.
  for (const auto& entry : trade->close_logs) {
    if (entry) entries.push_back(*entry);
  }
  std::vector<DbCloseLog> rows;
  // The offset checks come first: a refused trade costs no tag lookup.
  if (!db::BuildCloseLogRows(day, 0, closing, {}, {}, &rows, err)) return false;
  // Comes after the check above, so a trade with a refused offset reports failure even when it has
  // no close entries. An accepted trade without entries succeeds and inserts nothing.
  if (entries.empty()) return true;
  const auto tags = GetTagsByOrderLog(day, trade->ExchangeID(), trade->exchange_order_id, err);
  db::BuildCloseLogRows(day, hwlib::NowAsEpochNano(), closing, entries, tags, &rows, err);
  return db_->BatchInsert(rows, err);
}

// Row-building counterpart of SaveCloseLog: it runs the same check and the same build, but takes
// tags and time from the caller and appends to rows instead of inserting. It makes no database
// call of its own.
bool DBFrontCore::CloseLogRows(int day, const LmTrade& trade, const std::set<std::string>& tags, int64_t timestamp,
                               std::vector<DbCloseLog>* rows, std::string* err) {
  const DbTrade closing = TradeToRow(trade);
  // Built aside so that a refused trade leaves the caller's rows as they were.
  std::vector<DbCloseLog> built;
  if (!db::BuildCloseLogRows(day, 0, closing, {}, {}, &built, err)) return false;
  std::vector<hwlib::future::CloseLog> entries;
  for (const auto& entry : trade.close_logs) {
    if (entry) entries.push_back(*entry);
  }
  if (entries.empty()) return true;
  db::BuildCloseLogRows(day, timestamp, closing, entries, tags, &built, err);
  rows->insert(rows->end(), std::make_move_iterator(built.begin()), std::make_move_iterator(built.end()));
  return true;
}

// False means the outcome cannot be told yet, not that the write is missing. In that case *stored
// is left alone and err gets the reason. On true, *stored says whether the transaction was
// committed.
bool DBFrontCore::UnknownWriteStored(long long xid, bool* stored, std::string* err) {
  std::string why;
  const CommitState state = db_->CommitStateOf(xid, &why);
  if (state == CommitState::kUnknown) {
    if (err) *err = why;
    return false;
  }
  *stored = state == CommitState::kCommitted;
  return true;
}

namespace {

// The count is capped at the size, as erasing past the end is undefined. From 5 rows, a count of 3
// leaves the last 2 and a count of 9 leaves none.
template <typename T>
void DropFirst(std::vector<T>* rows, size_t count) {
  rows->erase(rows->begin(), rows->begin() + static_cast<std::ptrdiff_t>(std::min(count, rows->size())));
}

}  // namespace

// Rows stay with the caller until they are known to be stored. Suppose 5 orders were sent, the
// commit outcome is unknown and the caller adds 2 more: if the commit turns out stored, the first
// 5 are dropped and 2 are inserted, otherwise all 7 are. This works only if new rows are added at
// the end and none are removed in between.
bool DBFrontCore::SaveHistory(HistoryRows* rows, std::string* err) {
  if (HistoryRows::UnknownWrite& unknown = rows->unknown; unknown.xid != 0) {
    bool stored = false;
    if (!UnknownWriteStored(unknown.xid, &stored, err)) return false;
    if (stored) {
      DropFirst(&rows->orders, unknown.orders);
      DropFirst(&rows->trades, unknown.trades);
      DropFirst(&rows->closes, unknown.closes);
      DropFirst(&rows->exec_orders, unknown.exec_orders);
    }
    // Cleared once the answer is in, whichever it is. Left in place, a later call would drop the
    // same number of rows again.
    unknown = {};
  }
  // Also covers the case where the pending commit held everything and nothing was added since.
  if (rows->empty()) return true;
  if (!db_->BeginTransaction(err)) return false;
  // A failed insert makes the commit roll back; the later inserts are skipped.
  bool ok = rows->orders.empty() || db_->BatchInsert(rows->orders, err);
  ok = ok && (rows->trades.empty() || db_->BatchInsert(rows->trades, err));
  ok = ok && (rows->closes.empty() || db_->BatchInsert(rows->closes, err));
  ok = ok && (rows->exec_orders.empty() || db_->BatchInsert(rows->exec_orders, err));
  // The commit gets its own text, so that after a failed insert err still names the insert and not
  // the commit that followed it.
  std::string commit_err;
  const bool committed = db_->CommitTransaction(&commit_err);
  if (ok && !committed && err) *err = commit_err;
  if (ok && !committed && db_->UnknownCommit() != 0) {
    // Nothing was removed from the vectors since the inserts, so their sizes are the numbers of
    // rows sent, which the next call needs to find where the new rows begin.
    rows->unknown = {db_->UnknownCommit(), rows->orders.size(), rows->trades.size(), rows->closes.size(),
                     rows->exec_orders.size()};
  }
  // Returns with the rows still in place, so the same object can be passed in again.
  if (!ok || !committed) return false;
  *rows = HistoryRows{};
  return true;
}

bool DBFrontCore::SaveCloseLogsForTraders(const SnapType<LmClose>& closes, int day,
                                          const std::vector<std::string>& user_keys, std::string* err) {
  std::vector<DbCloseLog> rows;
  rows.reserve(closes.size());
  for (const auto& c : closes) rows.push_back(CloseToRow(*c));
  // The closing day is taken from each record, so it must equal day and the user must be in
  // user_keys. A row outside that range would not be replaced by a repeat, only added again.
  return db::ReplaceRowsInTransaction(*db_, DayOfUsers("close_trading_day", day, user_keys), rows, err);
}

// ---- deliveries, transfers, instrument snapshot, position archive ----

bool DBFrontCore::SaveDeliveryLogsForTraders(const SnapType<LmDelivery>& deliveries, int day,
                                             const std::vector<std::string>& user_keys, std::string* err) {
  std::vector<DbDeliveryLog> rows;
  rows.reserve(deliveries.size());
  for (const auto& d : deliveries) rows.push_back(DeliveryToRow(*d));
  // As with close logs, the rows carry their own trading_day, which has to match day for a
  // repeated save to replace them.
  return db::ReplaceRowsInTransaction(*db_, DayOfUsers("trading_day", day, user_keys), rows, err);
}

bool DBFrontCore::SaveTransferLogsForTraders(const SnapType<LmTransfer>& transfers, int day,
                                             const std::vector<long>& trader_ids, std::string* err) {
  std::vector<TransferRecord> rows;
  rows.reserve(transfers.size());
  for (const auto& t : transfers) rows.push_back(*ConvertToDbType<TransferRecord, LmTransfer>(*t));
  // Selected by trader number instead of user key, matching how LoadTransferLogsForTraders and
  // LoadSettlementSnapForMonitor find the rows again.
  return db::ReplaceRowsInTransaction(*db_, Where::Eq("trading_day", day) && Where::In("trader_id", trader_ids),
                                      rows, err);
}

// Gives the table rows themselves, without the conversion in LoadDbTransfers that sets the
// transfer's id to 0.
bool DBFrontCore::LoadTransferLogsForTraders(int day, const Traders& traders, std::vector<TransferRecord>* rows,
                                             std::string* err) {
  return db::SelectChecked(*db_, Where::Eq("trading_day", day) && Where::In("trader_id", TraderIds(traders)), rows,
                           err);
}

bool DBFrontCore::SaveInstrumentSnap(
    const std::map<std::string, std::shared_ptr<const hwlib::md::Instrument>>& instruments,
    const std::function<std::vector<std::string>(const std::string&)>& categories, std::string* err) {
  std::vector<DbInstrumentSnap> rows;
  std::set<std::string> taken;
  for (const auto& [key, ins] : instruments) {
    // An instrument without base data or product is passed over, since the calls below need its
    // product.
    if (!ins || !ins->base || !ins->base->product) continue;
    const std::string product = ins->ProductID();
    // The snapshot has one row per product, made when its first usable instrument comes up in key
    // order. If keys a1 and a2 share a product, a2 ends here.
    if (!taken.insert(product).second) continue;
    DbInstrumentSnap row;
    row.product_id = product;
    // categories may be empty, and calling an empty std::function throws. Without it the row keeps
    // its default category.
    if (categories) row.category_chinese = categories(product);
    rows.push_back(std::move(row));
  }
  // One transaction: a failed insert keeps the previous snapshot.
  return db::SaveInstrumentSnap(*db_, rows, err);
}

bool DBFrontCore::ArchivePositionSnap(const Traders& traders, int day, std::string* err) {
  // One condition serves both tables, because the archive row extends DbPositionSnap and so has
  // the same snap_type, trading_day and user_key columns.
  const Where where = Where::Eq("snap_type", SnapTypeToString(SnapClass::SETTLE)) &&
                      DayOfUsers("trading_day", day, FormatUserKeysByTraders(traders));
  std::vector<DbPositionSnap> settled;
  std::vector<DbPositionDeliveryDetail> archived;
  // Both selects must succeed before a decision is made: a failed read of the archive must not
  // pass for an archive without a copy. The check covers the whole list, so an archived row of one
  // trader is enough to skip the call for all.
  if (!db::SelectChecked(*db_, where, &settled, err) || !db::SelectChecked(*db_, where, &archived, err)) {
    return false;
  }
  // An existing copy is never overwritten.
  if (settled.empty() || !archived.empty()) return true;
  std::vector<DbPositionDeliveryDetail> rows;
  rows.reserve(settled.size());
  for (const auto& row : settled) {
    DbPositionDeliveryDetail copy;
    static_cast<DbPositionSnap&>(copy) = row;
    // The base copy brought along the id of the settled row; it is reset so that the archive row
    // does not carry another table's id.
    copy.id = -1;
    rows.push_back(std::move(copy));
  }
  // Opened only around the insert, after the reads and the row building, so the calls with nothing
  // to archive begin no transaction.
  if (!db_->BeginTransaction(err)) return false;
  const bool ok = db_->BatchInsert(rows, err);
  return db::EndTransaction(*db_, ok, err);
}

}  // namespace lm

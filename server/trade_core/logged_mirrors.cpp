/*
 * Rebuilds orders with their trades from one day's log rows and hands each out once. Load keeps
 * the newest row per order and per trade, then attaches the trades to their orders; Take moves an
 * entry out, so a second Take of the same key returns false.
 */
#include "trade_core/logged_mirrors.h"

#include <map>
#include <utility>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/order_tables.h"
#include "db_tables/table_ops.h"
#include "front_core/db_front_core.h"

namespace lm {

bool LoggedMirrors::Load(const std::shared_ptr<DBAccess>& db, int day, const std::vector<std::string>& user_keys,
                         std::string* err) {
  // With nothing to look up this is a success, and entries already held stay.
  if (!db || day == 0 || user_keys.empty()) return true;
  const Where where = Where::Eq("trading_day", day) && Where::In("user_key", user_keys);
  std::vector<DbOrderLog> order_rows;
  std::vector<DbTradeLog> trade_rows;
  std::string why;
  if (!db::SelectChecked(*db, where, &order_rows, &why) || !db::SelectChecked(*db, where, &trade_rows, &why)) {
    if (err) *err = "直通账户的委托成交记录读取失败: " + why;
    return false;
  }
  std::map<std::string, Order> orders;
  for (const auto& row : order_rows) {
    if (!row.is_real_account) continue;
    auto& logged = orders[LmOrder::MakeKey(std::string(row.user_key), row.order_id)];
    // Rows may come in any order; the larger index wins.
    if (!logged.order || row.index > logged.order->order_int) logged.order = OrderFromRow(row);
  }
  std::map<std::string, std::shared_ptr<LmTrade>> trades;  // one per trade key, the last logged
  for (const auto& row : trade_rows) {
    if (!row.is_real_account) continue;
    auto trade = TradeFromRow(row);
    auto& kept = trades[trade->GetKey()];
    if (!kept || trade->trade_int > kept->trade_int) kept = std::move(trade);
  }
  for (auto& [key, trade] : trades) {
    // A trade whose order has no logged row is dropped.
    auto order = orders.find(LmOrder::MakeKey(std::string(trade->user_key), trade->order_id));
    if (order != orders.end()) order->second.trades.push_back(std::move(trade));
  }
  // Reached only after both reads succeeded, so a failed Load changes nothing; an entry already
  // held under the same key is replaced.
  for (auto& [key, order] : orders) orders_[key] = std::move(order);
  return true;
}

bool LoggedMirrors::Take(const std::string& order_key, Order* out) {
  auto it = orders_.find(order_key);
  if (it == orders_.end()) return false;
  *out = std::move(it->second);
  orders_.erase(it);
  return true;
}

}  // namespace lm

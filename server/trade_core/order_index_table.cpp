/*
 * Each user's next number sits in one map, next_, shared by orders and trades. Create seeds it
 * from the front core's records and then from the day's logs; since every seed goes through Raise,
 * which can only move a value up, the order of the sources does not matter. Entries then draw from
 * Next, through NumberTrade or through an OrderState built before the stored record is changed.
 */
#include "trade_core/order_index_table.h"

#include <algorithm>
#include <limits>
#include <map>

#include "front_core/db_front_core.h"
#include "front_core/front_core.h"

namespace lm {

std::shared_ptr<OrderIndexTable> OrderIndexTable::Create(FrontCore& front, const std::shared_ptr<DBAccess>& db,
                                                         std::string* err) {
  auto table = std::make_shared<OrderIndexTable>();
  auto reader = front.GetDb()->GetReader(0);
  for (const auto& [key, node] : reader->GetNodeMap<LmOrder>()) {
    // order_int is a number already used, so the next is one above it; widening to 64 bits first
    // keeps the + 1 from overflowing.
    if (node->content) table->Raise(node->content->UserKey(), int64_t{node->content->order_int} + 1);
  }
  for (const auto& [key, node] : reader->GetNodeMap<LmTrade>()) {
    if (node->content) table->Raise(node->content->UserKey(), int64_t{node->content->trade_int} + 1);
  }
  // The logs also hold numbers of records the core no longer has (or was restored without).
  const int day = front.GetTradingDay();
  if (db && day != 0) {
    std::map<std::string, DBFrontCore::MaxIndex> logged;
    std::string why;
    if (!DBFrontCore(db).LoadMaxIndexes(day, &logged, &why)) {
      if (err) *err = "委托成交序号读取失败: " + why;
      return nullptr;
    }
    for (const auto& [user_key, max] : logged) table->Raise(user_key, int64_t{max.Max()} + 1);
  }
  return table;
}

int32_t OrderIndexTable::Next(const std::string& user_key) {
  // A user seen for the first time gets a zero entry here, so the first call returns 0 and leaves
  // 1 behind.
  int64_t& next = next_[user_key];
  const int64_t value = next++;
  // The records carry 32 bits; a day never gets near, but a wrap must not go negative.
  return static_cast<int32_t>(value & std::numeric_limits<int32_t>::max());
}

void OrderIndexTable::Raise(const std::string& user_key, int64_t next) {
  if (user_key.empty()) return;
  int64_t& entry = next_[user_key];
  entry = std::max(entry, next);
}

OrderIndexTable::OrderState::OrderState(const LmOrder& stored)
    : stored_(!stored.user_key.empty()), number_(stored.order_int), shown_(Of(stored)) {}

OrderIndexTable::OrderState::Shown OrderIndexTable::OrderState::Of(const LmOrder& order) {
  return Shown{order.status, order.volume_orign, order.volume_left, order.trade_volume, order.exchange_order_id,
               order.status_msg};
}

void OrderIndexTable::OrderState::Apply(OrderIndexTable& table, LmOrder& entered) const {
  // With no stored record the comparison is skipped and a number is always drawn, even if the
  // order equals the default values.
  entered.order_int = stored_ && Of(entered) == shown_ ? number_ : table.Next(entered.UserKey());
}

void OrderIndexTable::NumberTrade(bool stored, int32_t stored_number, LmTrade& entered) {
  entered.trade_int = stored ? stored_number : Next(entered.UserKey());
}

}  // namespace lm

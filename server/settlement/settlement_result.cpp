/*
 * Keeps statements in memory by trading day and account, in front of the database. A read tries
 * the map first and fills it from the first row found; a write goes to the database and reaches
 * the map only if that succeeded. Results are handed out as shared pointers to const, so a
 * replaced entry stays valid for whoever still holds it.
 */
#include "settlement/settlement_result.h"

#include <vector>

#include "db/db_access.h"
#include "db_tables/table_access.h"
#include "db_tables/table_ops.h"

namespace lm {

SettlementResult::SettlementResult(std::shared_ptr<DBAccess> db) : db_(std::move(db)) {}

std::shared_ptr<const LmSettlementResult> SettlementResult::GetFromCache(int trading_day,
                                                                         const std::string& user_key) const {
  // Uses find, not the index operator, so asking for an unknown day does not leave an empty map
  // behind.
  auto day = cache_.find(trading_day);
  if (day == cache_.end()) return nullptr;
  auto it = day->second.find(user_key);
  return it == day->second.end() ? nullptr : it->second;
}

void SettlementResult::UpdateCache(int trading_day, const std::string& user_key,
                                   std::shared_ptr<const LmSettlementResult> result) {
  cache_[trading_day][user_key] = std::move(result);
}

std::shared_ptr<const LmSettlementResult> SettlementResult::GetResult(int trading_day, const std::string& user_key) {
  if (auto cached = GetFromCache(trading_day, user_key)) return cached;
  std::vector<DbSettlement> rows;
  std::string err;
  // A failed read and an absent row look the same to the caller, and neither is cached.
  if (!db::SelectChecked(*db_, db::SettlementWhere(trading_day, user_key), &rows, &err) || rows.empty()) {
    return nullptr;
  }
  auto result = std::make_shared<LmSettlementResult>();
  result->trading_day = rows.front().trading_day;
  result->user_key = rows.front().user_key;
  result->state = rows.front().state;
  result->settlement = rows.front().settlement;
  UpdateCache(trading_day, user_key, result);
  return result;
}

bool SettlementResult::UpdateResult(const LmSettlementResult& result, std::string* err) {
  DbSettlement row;
  row.trading_day = result.trading_day;
  row.user_key = result.user_key;
  row.state = result.state;
  row.settlement = result.settlement;
  // Returning here leaves the earlier cached result in place, so memory does not run ahead of the
  // table.
  if (!db::SaveSettlement(*db_, row, err)) return false;
  UpdateCache(result.trading_day, result.user_key, std::make_shared<LmSettlementResult>(result));
  return true;
}

}  // namespace lm

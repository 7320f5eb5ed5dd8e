// The statement of every backend account and trading day with its reconciliation state:
// a write-through cache over table "Settlement". Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "db_tables/settlement_tables.h"

namespace lm {

class DBAccess;

// One backend account's statement of one trading day; immutable once stored.
struct LmSettlementResult {
  int trading_day = 0;
  std::string user_key;
  SettlementState state = SettlementState::INIT;
  std::string settlement;  // the statement text as the broker returned it
};

class SettlementResult {
 public:
  explicit SettlementResult(std::shared_ptr<DBAccess> db);

  // The cached result, or null.
  std::shared_ptr<const LmSettlementResult> GetFromCache(int trading_day, const std::string& user_key) const;
  void UpdateCache(int trading_day, const std::string& user_key, std::shared_ptr<const LmSettlementResult> result);

  // The stored result (the lowest id of the pair), or null when there is none or the read
  // failed; a found row is cached, a missing one is asked again next time.
  std::shared_ptr<const LmSettlementResult> GetResult(int trading_day, const std::string& user_key);
  // Replaces the pair's rows by result in one transaction; the cache changes only after the
  // commit. False with the database's text in *err.
  bool UpdateResult(const LmSettlementResult& result, std::string* err);

 private:
  std::shared_ptr<DBAccess> db_;
  std::map<int, std::map<std::string, std::shared_ptr<const LmSettlementResult>>> cache_;
};

}  // namespace lm

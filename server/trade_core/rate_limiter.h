// Per-session request-rate limits: one token bucket per session and request kind, with the
// capacity and refill speed of each kind stored in "RateLimit" and changed at run time.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "db_tables/table_load.h"
#include "db_tables/trade_route_tables.h"

#include "db/db_access_fwd.h"

namespace lm {

class RateLimiter {
 public:
  // Monotonic nanoseconds; replaceable for tests.
  using Clock = std::function<int64_t()>;

  // Loads the limits; an empty table receives the defaults (100 tokens, 10 per second). A table
  // that cannot be read leaves no limit and Loaded false.
  explicit RateLimiter(std::shared_ptr<DBAccess> db, Clock clock = nullptr);

  // False, with "流控参数读取失败: " and the database's text in err, when the limits could not be
  // read: the operator's limits would not hold, nor could they be changed.
  bool Loaded(std::string* err) const { return load_.Loaded(err); }

  // True when the session may send a request of this kind now; it then uses one token.
  // Sessions are told apart by the low 32 bits of their id. The user key is not used.
  bool AllowRequest(const std::string& user_key, int64_t session_id, InterfaceType type);

  // Sets and stores the limits of one kind. Refuses a rate or refill rate not above 0
  // ("流控参数不能小于等于0") and a kind without limits ("接口类型不存在"). Memory changes only
  // after the table was written; existing buckets see the new limits at their next request.
  bool UpdateRateLimit(InterfaceType type, int rate, int refill_rate, std::string* err);

  // Drops every bucket of the session; its next request starts with full buckets.
  void ClearSessionRateLimit(int32_t session_key);

  // The current limit of a kind, or null.
  std::shared_ptr<const DbRateLimit> GetLimit(InterfaceType type) const;

 private:
  struct Bucket {
    double tokens = 0;  // fractions carry over, so slow refill rates still refill
    int64_t last_refill = 0;
  };

  std::shared_ptr<DBAccess> db_;
  Clock clock_;
  std::unordered_map<InterfaceType, std::shared_ptr<DbRateLimit>> limits_;
  std::unordered_map<int32_t, std::unordered_map<InterfaceType, Bucket>> buckets_;
  TableLoad load_;
};

}  // namespace lm

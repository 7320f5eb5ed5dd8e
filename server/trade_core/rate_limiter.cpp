/*
 * Buckets refill without a timer: each request first credits the time since the session's previous
 * one of that kind, then tries to take a token. The constructor fills limits_ from the table,
 * AllowRequest creates buckets on demand, and UpdateRateLimit changes the shared limit objects in
 * place, so old buckets meet the new limit without being touched.
 */
#include "trade_core/rate_limiter.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "db/db_access.h"
#include "db_tables/table_ops.h"

namespace lm {

RateLimiter::RateLimiter(std::shared_ptr<DBAccess> db, Clock clock) : db_(std::move(db)), clock_(std::move(clock)) {
  if (!clock_) {
    clock_ = [] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
  std::vector<DbRateLimit> rows;
  if (!load_.Read(*db_, "流控参数", &rows)) return;
  if (rows.empty()) {
    rows = db::DefaultRateLimits();
    db_->BatchInsert(rows, nullptr);
  }
  for (const auto& row : rows) limits_[row.interface] = std::make_shared<DbRateLimit>(row);
}

bool RateLimiter::AllowRequest(const std::string&, int64_t session_id, InterfaceType type) {
  auto limit = limits_.find(type);
  if (limit == limits_.end()) return true;  // a kind without a row has no limit
  const int64_t now = clock_();
  auto& session = buckets_[static_cast<int32_t>(static_cast<uint32_t>(session_id))];
  auto [it, fresh] = session.try_emplace(type);
  Bucket& bucket = it->second;
  if (fresh) {
    // A new bucket starts full, so a session may send a burst of rate requests at once.
    bucket.tokens = limit->second->rate;
    bucket.last_refill = now;
  }
  // A clock that steps back counts as no time passed. At 10 tokens a second, 50 ms earn 0.05 * 10
  // = 0.5 token.
  const double elapsed = std::max<int64_t>(0, now - bucket.last_refill) / 1e9;
  // Moved on for refused requests too; the fraction earned so far is already in tokens, so nothing
  // is lost.
  bucket.last_refill = now;
  bucket.tokens = std::min<double>(limit->second->rate, bucket.tokens + elapsed * limit->second->refill_rate);
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

bool RateLimiter::UpdateRateLimit(InterfaceType type, int rate, int refill_rate, std::string* err) {
  if (rate <= 0 || refill_rate <= 0) {
    if (err) *err = "流控参数不能小于等于0";
    return false;
  }
  auto it = limits_.find(type);
  if (it == limits_.end()) {
    if (err) *err = "接口类型不存在";
    return false;
  }
  // The copy is written first, so a failed write leaves the limit in use unchanged.
  DbRateLimit updated = *it->second;
  updated.rate = rate;
  updated.refill_rate = refill_rate;
  if (!db::SaveRateLimit(*db_, updated, err)) return false;
  it->second->rate = rate;
  it->second->refill_rate = refill_rate;
  return true;
}

void RateLimiter::ClearSessionRateLimit(int32_t session_key) { buckets_.erase(session_key); }

std::shared_ptr<const DbRateLimit> RateLimiter::GetLimit(InterfaceType type) const {
  auto it = limits_.find(type);
  return it == limits_.end() ? nullptr : it->second;
}

}  // namespace lm

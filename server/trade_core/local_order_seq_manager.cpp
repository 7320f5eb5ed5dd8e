/*
 * Assigns small increasing numbers to exchange order ids from a map and a counter, both held in
 * memory. The constructor fills them by running InitLocalOrderSeq, which merges logged rows with
 * the orders held by the front core and leaves the counter at the highest number seen.
 * GetLocalOrderSeq then continues from there, while Reset starts again from zero. Nothing here
 * writes to the database.
 */
#include "trade_core/local_order_seq_manager.h"

#include <charconv>
#include <vector>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/table_access.h"
#include "front_core/front_core.h"

namespace lm {
namespace {

// The positive decimal number of text, or 0 when it is not one.
int32_t ParseSeq(const std::string& text) {
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12" gives 12, while "12a", "-3", "0" and a number too large
  // for int32_t all give 0.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value <= 0) return 0;
  return value;
}

}  // namespace

LocalOrderSeqManager::LocalOrderSeqManager(std::shared_ptr<FrontCore> front, std::shared_ptr<DBAccess> db,
                                           jotlog::Logger& logger)
    : front_(std::move(front)), db_(std::move(db)), logger_(logger.With("c3", "local_order_seq_manager").Clone()) {
  loaded_ = InitLocalOrderSeq(&load_error_);
}

bool LocalOrderSeqManager::Loaded(std::string* err) const {
  if (!loaded_ && err) *err = "本地委托编号读取失败: " + load_error_;
  return loaded_;
}

std::string LocalOrderSeqManager::GetLocalOrderSeq(const std::string& exchange_order_id) {
  auto it = relation_.find(exchange_order_id);
  if (it != relation_.end()) return it->second;
  // Gaps are not filled: after a rebuild that saw "3" and "7", the next new id gets "8".
  ++last_seq_;
  return relation_.emplace(exchange_order_id, std::to_string(last_seq_)).first->second;
}

// Without a database the read counts as successful, and only the core's orders fill the map.
bool LocalOrderSeqManager::InitLocalOrderSeq(std::string* err) {
  last_seq_ = 0;
  relation_.clear();
  const int day = front_ ? front_->GetTradingDay() : 0;
  std::string why;
  auto keep = [this](const std::string& exchange_order_id, const std::string& local_seq) {
    const int32_t seq = ParseSeq(local_seq);
    if (exchange_order_id.empty() || seq == 0) return;
    // A later entry for the same id replaces the earlier one, yet the counter stays above both
    // numbers.
    relation_[exchange_order_id] = local_seq;
    if (seq > last_seq_) last_seq_ = seq;
  };
  // Two columns of the day's rows, not the rows.
  const bool read =
      !db_ || db_->SelectColumns<DbOrderLog>(Where::Eq("trading_day", static_cast<long>(day)),
                                             {"exchange_order_id", "local_order_seq"},
                                             [&](const char* const* v) { keep(v[0] ? v[0] : "", v[1] ? v[1] : ""); },
                                             &why);
  // The orders the core restored from its journal: their rows may not be written yet.
  if (front_) {
    // Runs even when the read failed, and after it, so the core's number wins over a logged one
    // for the same id.
    for (const auto& [key, node] : front_->GetDb()->GetReader(0)->GetNodeMap<LmOrder>()) {
      if (node->content) keep(node->content->exchange_order_id, node->content->local_order_seq);
    }
  }
  logger_.With("fun", "InitLocalOrderSeq").With("error", why).With("trading_day", day)
      .With("m_local_order_seq", last_seq_).With("size", static_cast<int64_t>(relation_.size()))
      .Info("init lm order id relation");
  if (!read && err) *err = why;
  return read;
}

void LocalOrderSeqManager::Reset() {
  logger_.With("fun", "Reset").With("trading_day", front_ ? front_->GetTradingDay() : 0)
      .Info("trading day changed, reset local_order_seq relation");
  relation_.clear();
  last_seq_ = 0;
}

}  // namespace lm

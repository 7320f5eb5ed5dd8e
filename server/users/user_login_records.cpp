#include "users/user_login_records.h"

#include <algorithm>
#include <utility>

#include "db/db_access.h"
#include "db/db_where.h"
#include "base/date_time.h"
#include "db_tables/table_ops.h"
#include "foundation/soft_assert.h"

namespace lm {

namespace {

constexpr long kWindowNs = 30L * 60 * 1000000000;

// Attempts of the last 30 minutes. The window is measured on the clock that stamps the
// attempts, and the boundary is written as a literal of the column's type.
Where RecentAttempts() { return Where::Ge("login_time", hwlib::NowAsEpochNano() - kWindowNs); }

class UserLoginRecordsImpl : public UserLoginRecords {
 public:
  UserLoginRecordsImpl(std::shared_ptr<DBAccess> db, jotlog::Logger& logger, bool islp_mode)
      : db_(std::move(db)), logger_(logger.With("c2", "user_login_records").Clone()), islp_mode_(islp_mode) {
    for (auto& row : db_->Select<UserLoginRecord>(RecentAttempts(), nullptr)) {
      records_.push_back(std::make_shared<UserLoginRecord>(row));
    }
  }

  bool LimitLoginAttempts(const std::string& login_user, std::string* err) override {
    LM_SOFT_ASSERT(logger_, !login_user.empty());
    if (!islp_mode_) return false;
    std::string db_error;
    bool ok = false;
    auto rows = db_->Select<UserLoginRecord>(Where::Eq("login_user", login_user) && RecentAttempts(), &db_error, &ok);
    if (!ok) {
      // Without the attempts the lock cannot be ruled out: refuse rather than let a
      // database fault switch the lock-out off.
      logger_.With("login_user", login_user).With("error", db_error).Warning("login attempts not readable");
      if (err) *err = "无法读取登录记录, 请稍后重新尝试";
      return true;
    }
    // Attempts not stored yet count as much as stored ones: a guess whose record could not be
    // written is still a guess.
    const long since = hwlib::NowAsEpochNano() - kWindowNs;
    const size_t stored = rows.size();
    for (const auto& attempt : pending_) {
      const UserLoginRecord& r = *attempt.record;
      if (r.login_user != login_user || r.login_time < since) continue;
      // One whose insert did store it after all is among the stored ones already.
      const auto end = rows.begin() + static_cast<long>(stored);
      if (attempt.unsure && std::any_of(rows.begin(), end, [&](const auto& row) { return SameAttempt(row, r); })) {
        continue;
      }
      rows.push_back(r);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const UserLoginRecord& a, const UserLoginRecord& b) { return a.login_time < b.login_time; });
    if (!db::LoginLockedOut(rows)) return false;
    if (err) *err = "连续登录失败次数超过5次, 请30分钟后重新尝试";
    return true;
  }

  std::shared_ptr<UserLoginRecord> RecordLoginAttempt(const std::string& login_user, bool succeeded,
                                                      const std::string& login_ip, std::string* err) override {
    auto record = std::make_shared<UserLoginRecord>();
    record->login_user = login_user;
    record->login_time = hwlib::NowAsEpochNano();
    record->login_result = succeeded ? UserLoginResultType::SUCCEEDED : UserLoginResultType::FAILED;
    record->login_ip = login_ip;
    records_.push_back(record);
    if (pending_.size() >= kMostPending) {
      logger_.With("fun", "RecordLoginAttempt").With("login_user", pending_.front().record->login_user)
          .Error("login attempt dropped unstored: too many kept");
      pending_.erase(pending_.begin());
    }
    pending_.push_back({record, false});
    // In the order they were made: the name's ones kept from before first.
    if (!StorePending(login_user, err)) return nullptr;
    LM_SOFT_ASSERT(logger_, record->id != -1);
    return record;
  }

  const std::vector<std::shared_ptr<UserLoginRecord>>& ListUserLoginRecord() override { return records_; }

 private:
  std::shared_ptr<DBAccess> db_;
  jotlog::Logger logger_;
  const bool islp_mode_;
  std::vector<std::shared_ptr<UserLoginRecord>> records_;
  // Attempts not stored yet, oldest first; a name's are stored before its next attempt. Kept
  // per name, so that an attempt the database refuses for itself holds up no other name's.
  struct PendingAttempt {
    std::shared_ptr<UserLoginRecord> record;
    bool unsure = false;  // a failed insert may have stored it
  };
  static constexpr size_t kMostPending = 10000;
  std::vector<PendingAttempt> pending_;

  // PostgreSQL keeps a time stamp to the microsecond.
  static constexpr long kAttemptStampUnitNs = 1000;
  // Whether a stored row is that attempt (the same name, time, result and address).
  static bool SameAttempt(const UserLoginRecord& row, const UserLoginRecord& attempt) {
    return row.login_user == attempt.login_user &&
           row.login_time / kAttemptStampUnitNs == attempt.login_time / kAttemptStampUnitNs &&
           row.login_result == attempt.login_result && row.login_ip == attempt.login_ip;
  }

  // Whether the table holds the attempt already (its insert failed, its answer lost).
  bool AlreadyStored(const UserLoginRecord& attempt, bool* stored, std::string* err) {
    bool ok = false;
    auto rows = db_->Select<UserLoginRecord>(Where::Eq("login_user", attempt.login_user) &&
                                                 Where::Ge("login_time", attempt.login_time - kAttemptStampUnitNs) &&
                                                 Where::Le("login_time", attempt.login_time + kAttemptStampUnitNs),
                                             err, &ok);
    if (!ok) return false;
    *stored = std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return SameAttempt(row, attempt); });
    return true;
  }

  // Stores the pending attempts of login_user in order; false, those left kept, at the first
  // that fails.
  bool StorePending(const std::string& login_user, std::string* err) {
    std::string why;
    bool ok = true;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->record->login_user != login_user) {
        ++it;
        continue;
      }
      bool stored = false;
      if (it->unsure && !AlreadyStored(*it->record, &stored, &why)) {
        ok = false;
        break;
      }
      if (!stored && !db_->Insert(*it->record, &why)) {
        it->unsure = true;
        ok = false;
        break;
      }
      it = pending_.erase(it);
    }
    if (!ok) {
      logger_.With("fun", "StorePending").With("pending", static_cast<long>(pending_.size())).With("error", why)
          .Warning("login attempts not stored, kept to be stored with the next");
      if (err) *err = why;
    }
    return ok;
  }
};

}  // namespace

std::shared_ptr<UserLoginRecords> UserLoginRecords::Create(std::shared_ptr<DBAccess> db, jotlog::Logger& logger,
                                                           bool islp_mode) {
  return std::make_shared<UserLoginRecordsImpl>(std::move(db), logger, islp_mode);
}

}  // namespace lm

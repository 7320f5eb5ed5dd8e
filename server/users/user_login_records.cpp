#include "users/user_login_records.h"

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
    if (!db_->Insert(*record, err)) return nullptr;
    LM_SOFT_ASSERT(logger_, record->id != -1);
    records_.push_back(record);
    return record;
  }

  const std::vector<std::shared_ptr<UserLoginRecord>>& ListUserLoginRecord() override { return records_; }

 private:
  std::shared_ptr<DBAccess> db_;
  jotlog::Logger logger_;
  const bool islp_mode_;
  std::vector<std::shared_ptr<UserLoginRecord>> records_;
};

}  // namespace

std::shared_ptr<UserLoginRecords> UserLoginRecords::Create(std::shared_ptr<DBAccess> db, jotlog::Logger& logger,
                                                           bool islp_mode) {
  return std::make_shared<UserLoginRecordsImpl>(std::move(db), logger, islp_mode);
}

}  // namespace lm

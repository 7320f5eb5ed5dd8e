/*
 * Keeps a short in-memory list of login attempts for each trader name, oldest first. Checking and
 * recording both prune that list first, so old attempts expire on access without a timer.
 */
#include "front/front_session_lockout.h"

#include "base/date_time.h"
#include "db_tables/table_ops.h"

namespace lm {

namespace {

constexpr int64_t kWindowNs = 30LL * 60 * 1000000000;
// More are never needed to decide: the rule looks at the five newest.
constexpr size_t kKeep = 5;

}  // namespace

std::vector<TraderLoginLockout::Attempt>& TraderLoginLockout::Recent(const std::string& trader_name) {
  auto& list = attempts_[trader_name];
  const int64_t since = hwlib::NowAsEpochNano() - kWindowNs;
  // Attempts are appended as they happen, so the scan stops at the first recent one: ages of 40,
  // 31 and 5 minutes give 2, and only the last stays.
  size_t keep_from = 0;
  while (keep_from < list.size() && list[keep_from].time < since) ++keep_from;
  list.erase(list.begin(), list.begin() + static_cast<long>(keep_from));
  return list;
}

bool TraderLoginLockout::IsLocked(const std::string& trader_name, std::string* reason) {
  auto& list = Recent(trader_name);
  // The same rule object the administrator login applies to its stored attempts.
  std::vector<UserLoginRecord> rows;
  long id = 0;
  for (const auto& attempt : list) {
    UserLoginRecord row;
    row.id = ++id;
    row.login_user = trader_name;
    row.login_time = attempt.time;
    row.login_result = attempt.succeeded ? UserLoginResultType::SUCCEEDED : UserLoginResultType::FAILED;
    rows.push_back(row);
  }
  // Asking about a name without recent attempts leaves no map entry behind. The erase ends the
  // life of list, so only rows is read below.
  if (list.empty()) attempts_.erase(trader_name);
  if (!db::LoginLockedOut(rows)) return false;
  if (reason) *reason = "连续登录失败次数超过5次, 请30分钟后重新尝试";
  return true;
}

void TraderLoginLockout::Record(const std::string& trader_name, bool succeeded) {
  auto& list = Recent(trader_name);
  list.push_back({hwlib::NowAsEpochNano(), succeeded});
  if (list.size() > kKeep) list.erase(list.begin(), list.end() - kKeep);
}

}  // namespace lm

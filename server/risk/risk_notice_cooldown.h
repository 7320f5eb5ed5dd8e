// When each risk rule last posted a notice on each channel, so that a rule that keeps
// firing posts at most once a minute per channel, whether from order entry or from the
// periodic check. Kept in memory and seeded from table "Message" at creation, instead of a
// query per account, rule and second. Main io_context thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "db/db_access_fwd.h"

namespace lm {

class RiskNoticeCooldown {
 public:
  static constexpr int64_t kCooldownNs = 60'000'000'000;

  // Seeded with the risk notices (risk_rule_id set) stored less than 60 s before now; db may be
  // null. Null, with "风控消息读取失败: " and the database's text in err (when given), when they
  // could not be read: every rule that fires would post again at once.
  static std::shared_ptr<RiskNoticeCooldown> Create(std::shared_ptr<DBAccess> db, int64_t now, std::string* err);

  // True while the rule's last notice on the channel is less than 60 s old.
  bool CoolingDown(long channel_id, long rule_id, int64_t now) const;
  void Noted(long channel_id, long rule_id, int64_t at);

 private:
  std::map<std::pair<long, long>, int64_t> last_;  // (channel, rule) -> notice time
};

}  // namespace lm

/*
 * One map holds the latest notice time per channel and rule. Create fills it from stored messages,
 * and CoolingDown only reads it, so whoever posts a notice has to call Noted as well.
 */
#include "risk/risk_notice_cooldown.h"

#include <algorithm>
#include <vector>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/service_tables.h"
#include "db_tables/table_access.h"
#include "db_tables/table_ops.h"

namespace lm {

std::shared_ptr<RiskNoticeCooldown> RiskNoticeCooldown::Create(std::shared_ptr<DBAccess> db, int64_t now,
                                                               std::string* err) {
  auto cooldown = std::make_shared<RiskNoticeCooldown>();
  // With no database the map starts empty and no rule is cooling down until Noted is called.
  if (!db) return cooldown;
  std::vector<Message> recent;
  std::string why;
  if (!db::SelectChecked(*db, Where::Gt("create_date_time", now - kCooldownNs), &recent, &why)) {
    if (err) *err = "风控消息读取失败: " + why;
    return nullptr;
  }
  for (const Message& m : recent) {
    // Rule id 0 counts as a rule; negative ids are passed over.
    if (m.content.risk_rule_id >= 0) cooldown->Noted(m.channel_id, m.content.risk_rule_id, m.create_date_time);
  }
  return cooldown;
}

bool RiskNoticeCooldown::CoolingDown(long channel_id, long rule_id, int64_t now) const {
  auto it = last_.find({channel_id, rule_id});
  // The bound is strict: after a notice at 100 s, 159 s is still cooling and 160 s is not.
  return it != last_.end() && now - it->second < kCooldownNs;
}

void RiskNoticeCooldown::Noted(long channel_id, long rule_id, int64_t at) {
  auto [it, added] = last_.emplace(std::make_pair(channel_id, rule_id), at);
  // Keeps the later time, so rows may arrive in any order.
  if (!added) it->second = std::max(it->second, at);
}

}  // namespace lm

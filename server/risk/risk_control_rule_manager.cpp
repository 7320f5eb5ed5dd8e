/*
 * Keeps the risk rules in a map by id that mirrors the database table. Creation reads the rows,
 * normalises them and reports expressions that do not compile; lookups then use the map, not the
 * table. A change is checked first, then written to the database, and reaches memory once the
 * write has succeeded, so a refused write leaves the map as it was. The rule objects are shared
 * with callers, while the map itself is handed out by copy.
 */
#include "risk/risk_control_rule_manager.h"

#include <utility>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/table_access.h"
#include "db_tables/table_load.h"
#include "db_tables/user_tables.h"
#include "foundation/name_rule.h"
#include "jotlog/jotlog.h"
#include "message/message_core.h"
#include "message/message_records.h"
#include "risk/risk_control_rule.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

void Say(std::string* msg, const std::string& text) {
  if (msg) *msg = text;
}

class RiskControlRuleManagerImpl : public RiskControlRuleManager {
 public:
  RiskControlRuleManagerImpl(std::shared_ptr<DBAccess> db, std::shared_ptr<UserGroupRole> users,
                             jotlog::Logger& logger, std::shared_ptr<MessageCore> messages)
      : db_(std::move(db)), users_(std::move(users)), logger_(logger.With("c2", "risk_rule_manager").Clone()) {
    // The message core is used during loading and not kept, so later changes send no notice.
    Load(messages.get());
  }

  RuleMap GetRiskControlRuleMap(std::shared_ptr<Group> group) override {
    RuleMap result;
    if (!group || !users_) return result;
    for (const auto& [id, rule] : rules_) {
      // Looked up on each call, so a change in the group tree shows without reloading the rules.
      auto rule_group = users_->GetGroup(rule->group_id);
      if (rule_group && users_->IsDescendant(group, rule_group)) result.emplace(id, rule);
    }
    return result;
  }

  RuleMap GetRiskControlRuleMap() override { return rules_; }

  bool Loaded(std::string* err) const override { return load_.Loaded(err); }

  std::shared_ptr<RiskControlRule> GetRiskControlRule(long id) override {
    auto it = rules_.find(id);
    return it == rules_.end() ? nullptr : it->second;
  }

  std::shared_ptr<RiskControlRule> AddRiskControlRule(const RiskControlRule& rule, std::string* msg) override {
    // The first failing check decides the message: expression present, name, group, then
    // compilation.
    if (rule.expression.empty()) {
      Say(msg, "表达式不能为空");
      return nullptr;
    }
    if (!CheckName(rule.name, "风控规则名称", msg)) return nullptr;
    if (!users_ || !users_->GetGroup(rule.group_id)) {
      Say(msg, "对应的组不存在");
      return nullptr;
    }
    std::string diagnostic;
    if (!CheckRuleExpression(rule.expression, &diagnostic)) {
      Say(msg, kBadExpressionText + diagnostic);
      return nullptr;
    }
    auto copy = std::make_shared<RiskControlRule>(rule);
    RegulateRuleAction(copy.get());
    // A rule passed in with version 0 is stored as 1; the caller's own object stays untouched.
    ++copy->version;
    std::string err;
    if (!db_ || !db_->Insert(*copy, &err)) {
      Say(msg, err);
      return nullptr;
    }
    // Must follow the insert, which replaces the caller's id with the one the database gave.
    rules_[copy->id] = copy;
    return copy;
  }

  bool UpdateRiskControlRule(std::shared_ptr<RiskControlRule> target, const RiskControlRule& values,
                             std::string* msg) override {
    if (!target) return false;
    // An unchanged name is not checked again, so a stored name the check would refuse does not
    // block other edits.
    if (values.name != target->name && !CheckName(values.name, "风控规则名称", msg)) return false;
    std::string diagnostic;
    // An empty expression is accepted here, though adding a rule refuses it.
    if (!values.expression.empty() && !CheckRuleExpression(values.expression, &diagnostic)) {
      Say(msg, kBadExpressionText + diagnostic);
      return false;
    }
    // Written from a copy, so that a failed write leaves the live rule as the row is.
    RiskControlRule next = values;
    next.id = target->id;
    RegulateRuleAction(&next);
    // Counts on from the version in values: a copy taken at version 1 is written as 2.
    ++next.version;
    std::string err;
    if (!db_ || !db_->Update(next, &err)) {
      Say(msg, err);
      return false;
    }
    *target = std::move(next);
    // The assignment above fills the existing object, so pointers handed out earlier see the new
    // values.
    rules_[target->id] = target;
    return true;
  }

  void RecordFiringValues(long id, std::vector<std::any> values) override {
    // An id that is not in the map is ignored and its values are dropped.
    auto it = rules_.find(id);
    if (it != rules_.end()) it->second->variable_value = std::move(values);
  }

  bool DeleteRiskControlRule(std::shared_ptr<RiskControlRule> rule, std::string* msg) override {
    if (!rule) return false;
    std::string err;
    if (!db_ || !db_->Delete<RiskControlRule>(Where::Eq("id", rule->id), &err)) {
      Say(msg, err);
      return false;
    }
    // Drops the map's reference; a caller still holding the rule can go on reading it.
    rules_.erase(rule->id);
    return true;
  }

 private:
  void Load(MessageCore* messages) {
    if (!db_) return;
    std::vector<RiskControlRule> rows;
    if (!load_.Read(*db_, "风控规则", &rows)) return;
    for (RiskControlRule& row : rows) {
      auto rule = std::make_shared<RiskControlRule>(std::move(row));
      RegulateRuleAction(rule.get());
      // Entered before the expression is checked, so a rule that does not compile can still be
      // found and corrected by an update.
      rules_[rule->id] = rule;
      std::string diagnostic;
      // An empty expression can come from an update and is not reported.
      if (rule->expression.empty() || CheckRuleExpression(rule->expression, &diagnostic)) continue;
      logger_.With("fun", "Load")
          .With("rule_id", rule->id)
          .With("rule_name", rule->name)
          .With("diagnostic", diagnostic)
          .Warning("stored risk rule expression does not compile; the rule never fires");
      if (messages) ReportBadRule(*messages, *rule, diagnostic);
    }
  }

  void ReportBadRule(MessageCore& messages, const RiskControlRule& rule, const std::string& diagnostic) {
    auto channel = messages.GetChannel(kSysAdminChannel, nullptr);
    // Without the channel, the log record written by Load is the only report.
    if (!channel) return;
    Message message;
    message.channel_id = channel->id;
    message.content.text = "风控规则(" + std::to_string(rule.id) + ")" + rule.name + "的表达式不合法, 不会触发: " +
                           diagnostic;
    message.content.risk_rule_id = rule.id;
    message.content.risk_rule_name = rule.name;
    message.content.expression = rule.expression;
    message.content.time = hwlib::NowAsEpochNano();
    messages.SendLMMessage(message, nullptr, false);
  }

  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<UserGroupRole> users_;
  jotlog::Logger logger_;
  // Keyed by rule id; the ordered map is what gives results in ascending id.
  RuleMap rules_;
  TableLoad load_;
};

}  // namespace

std::shared_ptr<RiskControlRuleManager> RiskControlRuleManager::Create(std::shared_ptr<DBAccess> db,
                                                                       std::shared_ptr<UserGroupRole> users,
                                                                       jotlog::Logger& logger,
                                                                       std::shared_ptr<MessageCore> messages) {
  return std::make_shared<RiskControlRuleManagerImpl>(std::move(db), std::move(users), logger, std::move(messages));
}

}  // namespace lm

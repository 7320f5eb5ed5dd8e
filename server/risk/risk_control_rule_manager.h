// The risk rules of every user group, loaded from table "RiskControlRule" at creation and
// written through to it at every change. Rules are shared objects: every map and pointer
// handed out refers to the live rule, which changes only through UpdateRiskControlRule.
// Main io_context thread only.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access_fwd.h"

namespace jotlog {
class Logger;
}

namespace lm {

struct Group;
struct RiskControlRule;
class UserGroupRole;
class MessageCore;

class RiskControlRuleManager {
 public:
  using RuleMap = std::map<long, std::shared_ptr<RiskControlRule>>;

  virtual ~RiskControlRuleManager() = default;

  // Loads every stored rule (normalised, not written back). A stored expression that does
  // not compile is kept (it never fires) and reported once: a warning record and, when
  // messages is given, a notice on the channel "系统管理". A table that cannot be read leaves
  // the manager without rules and Loaded false.
  static std::shared_ptr<RiskControlRuleManager> Create(std::shared_ptr<DBAccess> db,
                                                        std::shared_ptr<UserGroupRole> users, jotlog::Logger& logger,
                                                        std::shared_ptr<MessageCore> messages = nullptr);

  // False, with "风控规则读取失败: " and the database's text in err, when the stored rules could
  // not be read: a run without them would let every order pass unchecked.
  virtual bool Loaded(std::string* err) const = 0;

  // The rules of group and of all its ancestors, enabled or not, by ascending id; rules
  // whose group no longer exists are left out.
  virtual RuleMap GetRiskControlRuleMap(std::shared_ptr<Group> group) = 0;
  // Every rule.
  virtual RuleMap GetRiskControlRuleMap() = 0;
  virtual std::shared_ptr<RiskControlRule> GetRiskControlRule(long id) = 0;

  // Stores a normalised copy with version + 1 and the database's id. Null with msg:
  // "表达式不能为空", "对应的组不存在", "参数错误:风控规则表达式不合法:" + diagnostic, or
  // the database's text.
  virtual std::shared_ptr<RiskControlRule> AddRiskControlRule(const RiskControlRule& rule, std::string* msg) = 0;
  // Writes values (normalised, version + 1, target's id) to the row, then into the live
  // target. A non-empty expression must compile. False with msg and nothing changed, in
  // memory or in the table, when the write fails.
  virtual bool UpdateRiskControlRule(std::shared_ptr<RiskControlRule> target, const RiskControlRule& values,
                                     std::string* msg) = 0;
  // The variable values of a firing: kept in the live rule in memory only, so that a rule
  // that keeps firing neither rewrites its row nor changes its version.
  virtual void RecordFiringValues(long id, std::vector<std::any> values) = 0;
  // Deletes the row for good and drops the rule; false with the database's text.
  virtual bool DeleteRiskControlRule(std::shared_ptr<RiskControlRule> rule, std::string* msg) = 0;
};

}  // namespace lm

// What order admission needs of risk control: the group's rules and an expression context
// prepared for one order. Risk control provides it later; a trade core without it runs with
// no risk rules configured.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace hwlib::future {
class InsertOrder;
}

namespace lm {

struct Group;
struct RiskControlRule;
struct BackendAccount;

class OrderRiskRules {
 public:
  using RuleMap = std::map<long, std::shared_ptr<RiskControlRule>>;

  virtual ~OrderRiskRules() = default;

  // The rules of group and of all its ancestors, keyed and ordered by rule id.
  virtual RuleMap GetRiskControlRuleMap(std::shared_ptr<Group> group) = 0;
  // Sets the variables the expressions read: the order's, and the orders, accounts,
  // positions and positions by product of group_id (the group that defines the mode).
  virtual void PrepareOrder(const hwlib::future::InsertOrder& order, long group_id) = 0;
  // The backend account whose figures the expressions read; null for none.
  virtual void SetBackendAccount(std::shared_ptr<BackendAccount> account) = 0;
  // True when the expression, evaluated with the prepared variables, is not 0.
  virtual bool EvalBooleanExpression(const std::string& expression, long rule_id) = 0;
  // Whether a notice of the rule may go to the channel now (none in the last minute);
  // true also counts as that notice having gone.
  virtual bool TakeNoticeTurn(long /*channel_id*/, long /*rule_id*/) { return true; }
};

}  // namespace lm

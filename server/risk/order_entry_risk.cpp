/*
 * Joins the rule manager, an expression context and the notice cooldown behind the OrderRiskRules
 * interface. PrepareOrder and SetBackendAccount load the context, and EvalBooleanExpression reads
 * what was loaded last, so the loading has to come first for each order. TakeNoticeTurn then
 * decides whether a rule may post again.
 */
#include "risk/order_entry_risk.h"

#include <utility>

#include "base/date_time.h"
#include "risk/expression_context.h"
#include "risk/risk_control_rule_manager.h"
#include "risk/risk_notice_cooldown.h"

namespace lm {
namespace {

class OrderEntryRisk : public OrderRiskRules {
 public:
  OrderEntryRisk(std::shared_ptr<RiskControlRuleManager> rules, std::shared_ptr<ExpressionContext> context,
                 std::shared_ptr<RiskNoticeCooldown> cooldown)
      : rules_(std::move(rules)), context_(std::move(context)), cooldown_(std::move(cooldown)) {}

  RuleMap GetRiskControlRuleMap(std::shared_ptr<Group> group) override {
    // Without a rule manager the map is empty, so there is nothing to check an order against.
    return rules_ ? rules_->GetRiskControlRuleMap(std::move(group)) : RuleMap();
  }

  void PrepareOrder(const hwlib::future::InsertOrder& order, long group_id) override {
    // The context receives the address of the caller's order and no ownership of it.
    context_->SetInsertOrder(&order);
    context_->UpdateExpGroupOrder(group_id);
    context_->UpdateExpGroupAccount(group_id);
    context_->UpdateExpGroupPosition(group_id);
    context_->UpdateExpGroupPositionByProduct(group_id);
  }

  void SetBackendAccount(std::shared_ptr<BackendAccount> account) override {
    context_->SetBackendAccount(std::move(account));
  }

  bool EvalBooleanExpression(const std::string& expression, long rule_id) override {
    return context_->EvalBooleanExpression(expression, rule_id, nullptr);
  }

  // Asks and takes the turn in one step: a true answer has already started the cooldown, so a
  // second call right after it gets false. The periodic checker instead starts it once the message
  // is kept.
  bool TakeNoticeTurn(long channel_id, long rule_id) override {
    if (!cooldown_) return true;
    const int64_t now = hwlib::NowAsEpochNano();
    if (cooldown_->CoolingDown(channel_id, rule_id, now)) return false;
    cooldown_->Noted(channel_id, rule_id, now);
    return true;
  }

 private:
  std::shared_ptr<RiskControlRuleManager> rules_;
  std::shared_ptr<ExpressionContext> context_;
  std::shared_ptr<RiskNoticeCooldown> cooldown_;
};

}  // namespace

std::shared_ptr<OrderRiskRules> CreateOrderEntryRisk(std::shared_ptr<RiskControlRuleManager> rules,
                                                     std::shared_ptr<ExpressionContext> context,
                                                     std::shared_ptr<RiskNoticeCooldown> cooldown) {
  return std::make_shared<OrderEntryRisk>(std::move(rules), std::move(context), std::move(cooldown));
}

}  // namespace lm

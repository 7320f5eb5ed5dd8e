// The order-entry side of risk control, as the trade core sees it (OrderRiskRules): the
// rule manager's rules and an expression context of its own, with the notice cooldown it
// shares with the periodic checker.
#pragma once

#include <memory>

#include "trade_core/order_risk_rules.h"

namespace lm {

class RiskControlRuleManager;
class ExpressionContext;
class RiskNoticeCooldown;

std::shared_ptr<OrderRiskRules> CreateOrderEntryRisk(std::shared_ptr<RiskControlRuleManager> rules,
                                                     std::shared_ptr<ExpressionContext> context,
                                                     std::shared_ptr<RiskNoticeCooldown> cooldown);

}  // namespace lm

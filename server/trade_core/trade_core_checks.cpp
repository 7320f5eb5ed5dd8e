// Order admission: whether a request may trade at all, from the front core's state, the
// account, its group's trade mode, the kind of account and the group's risk rules.
#include <string>

#include "base/date_time.h"
#include "db_tables/service_tables.h"
#include "db_tables/user_tables.h"
#include "foundation/soft_assert.h"
#include "front_core/front_core.h"
#include "market/backend.h"
#include "message/message_core.h"
#include "message/message_records.h"
#include "rates/trade_mode.h"
#include "trade_core/trade_core_impl.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

using hwlib::future::Offset;

constexpr const char* kCheckTimeInsert = "INSERT";
constexpr const char* kCheckTimeRegularInsert = "REGULAR_INSERT";

// Together with Closes, this sorts an offset for the forbid flags of risk rules. An offset that
// neither helper recognises can be stopped only by forbid_trade.
bool Opens(Offset offset) { return offset == Offset::OPEN; }
bool Closes(Offset offset) {
  return offset == Offset::CLOSE || offset == Offset::CLOSE_TODAY || offset == Offset::CLOSE_YESTERDAY;
}

// The first steps of both checks: the core trades, the account exists. False with the reason.
bool CheckAccount(FrontCore& front, bool account_exists, std::string* reason) {
  if (front.GetStatus() != CoreStatus::TRADING) {
    *reason = "未初始化交易日不可交易";
    return false;
  }
  if (!account_exists) {
    *reason = "账户不存在";
    return false;
  }
  return true;
}

}  // namespace

// Entry for callers that hold no route yet. Lookup runs only once Resolve has found a trader;
// otherwise the Resolve result goes on as it is and CheckAccount refuses it.
bool TradeCoreImpl::CheckInsertOrder(const hwlib::future::InsertOrder& order, std::string* reason) {
  const Route route = Resolve(order.user_key);
  // Missing links past the trader are reported, as at routing.
  return CheckInsertOrder(order, route.trader ? Lookup(order.user_key) : route, reason);
}

// The order of the steps matters: CheckAccount proves that route.trader is set, and the mode
// checks after it dereference that pointer without testing it.
bool TradeCoreImpl::CheckInsertOrder(const hwlib::future::InsertOrder& order, const Route& route,
                                     std::string* reason) {
  if (!CheckAccount(*parts_.front, route.user && route.trader, reason)) return false;
  OrderRiskRules::RuleMap rules;
  // Without a rule engine or a group the map stays empty, so no rule can refuse the order; the
  // mode checks still apply.
  if (options_.risk_rules && route.group) rules = options_.risk_rules->GetRiskControlRuleMap(route.group);
  if (!ShouldOrderPass(route, order, rules, reason)) return false;
  if (route.Mode() == static_cast<int>(TradeMode::REAL)) return true;  // the broker checks these
  return parts_.front->CheckInsertOrderValidity(order, reason);
}

// Exercise orders pass the same account and mode checks as ordinary orders, but no risk rule is
// evaluated for them.
bool TradeCoreImpl::CheckInsertExecOrder(const hwlib::future::InsertExecOrder& exec, std::string* reason) {
  Route route = Resolve(exec.user_key);
  if (route.trader) route = Lookup(exec.user_key);
  if (!CheckAccount(*parts_.front, route.user && route.trader, reason)) return false;
  if (!ShouldExecOrderPass(route, reason)) return false;
  if (route.Mode() == static_cast<int>(TradeMode::REAL)) return true;
  return parts_.front->CheckInsertExecOrderValidity(exec, reason);
}

// Decides by trade mode and kind of account alone; ShouldOrderPass uses it as its first step. The
// caller must have made sure that route.trader is set.
bool TradeCoreImpl::ShouldExecOrderPass(const Route& route, std::string* reason) {
  if (!route.config) {
    *reason = "组未指定交易模式, 不能下单";
    return false;
  }
  const auto mode = static_cast<TradeMode>(route.config->mode);
  if (mode == TradeMode::NONE) {
    *reason = "组已指定交易模式为不能交易";
    return false;
  }
  // The mode is cast from a stored number, so it may match no enumerator; whatever is not one of
  // the three trading modes is refused here.
  if (mode != TradeMode::SIM && mode != TradeMode::PROXY && mode != TradeMode::REAL) {
    *reason = "组不允许下单";
    return false;
  }
  // Backend traders and REAL mode go strictly together: a BACKEND trader in a SIM group is
  // refused, and so is any other trader in a REAL group.
  const bool backend_trader = route.trader->trader_type == TraderType::BACKEND;
  if (mode == TradeMode::REAL) {
    if (!backend_trader) {
      *reason = "真实账户直通模式不可使用非后端账户交易";
      return false;
    }
    if (!parts_.backend || !parts_.backend->GetBackendAccount(route.trader->trader_name)) {
      *reason = "后端账户不存在";
      return false;
    }
  } else if (backend_trader) {
    *reason = "非真实账户直通模式不可使用后端账户交易";
    return false;
  }
  return true;
}

// A true result can still leave a rule's text in reason, because a triggered rule need not forbid
// the order. Callers must go by the return value.
bool TradeCoreImpl::ShouldOrderPass(const Route& route, const hwlib::future::InsertOrder& order,
                                    const OrderRiskRules::RuleMap& rules, std::string* reason) {
  if (!ShouldExecOrderPass(route, reason)) return false;
  const auto mode = static_cast<TradeMode>(route.config->mode);
  if (mode == TradeMode::SIM) return true;  // no risk rules for simulated trading

  OrderRiskRules* risk = options_.risk_rules.get();
  // The rule engine is shared between orders, so its order and backend account are set before any
  // expression is evaluated.
  if (risk) risk->PrepareOrder(order, route.config->group_id);
  if (mode == TradeMode::PROXY) {
    auto account = parts_.backend ? parts_.backend->GetBackendAccount(route.config->backend_id) : nullptr;
    if (!account) {
      *reason = "指定的后端账户不存在";
      return false;
    }
    if (risk) risk->SetBackendAccount(account);
  } else if (risk) {
    // Clears the account that an earlier PROXY order may have left in the shared engine; otherwise
    // a REAL order's rules could be evaluated against it.
    risk->SetBackendAccount(nullptr);
  }
  if (!risk) return true;

  for (const auto& [id, rule] : rules) {
    if (!rule || !rule->enable) continue;
    if (rule->check_time != kCheckTimeInsert && rule->check_time != kCheckTimeRegularInsert) continue;
    if (!risk->EvalBooleanExpression(rule->expression, rule->id)) continue;
    *reason = "触发了规则:" + rule->name;
    // Runs before the forbid flags are tested, so a rule that forbids nothing still sends its
    // notice and the loop goes on to the next rule.
    ExecuteRuleAction(*route.trader, *rule);
    const Actions& actions = rule->actions;
    // The flags are matched to the order's offset: with only forbid_open set, a CLOSE_TODAY order
    // goes on to the next rule, while an OPEN order is refused at once and later rules are not
    // evaluated.
    if ((Opens(order.offset) && actions.forbid_open) || (Closes(order.offset) && actions.forbid_close) ||
        actions.forbid_trade) {
      return false;
    }
  }
  return true;
}

// Only sends the notice to the user's monitor channel; refusing the order is left to
// ShouldOrderPass. A missing message core, user or channel ends it silently and does not change
// the check result.
void TradeCoreImpl::ExecuteRuleAction(const Trader& trader, const RiskControlRule& rule) {
  if (!options_.messages) return;
  auto user = parts_.users->GetUser(trader.trader_name, true);
  if (!user) return;
  auto channel = options_.messages->GetChannel(AccountMonitorChannelTitle(user->user_name), nullptr);
  if (!channel) return;
  // A rule that keeps refusing orders notifies once a minute, not at every order.
  if (options_.risk_rules && !options_.risk_rules->TakeNoticeTurn(channel->id, rule.id)) return;
  options_.messages->SendLMMessage(
      RiskNoticeMessage(trader, *user, rule, channel->id, "报单风险检查异常", hwlib::NowAsEpochNano()), nullptr, false);
}

// Completes the caller's order in place before checking it, so the id and hedge flag stay filled
// in even when the check refuses.
bool TradeCoreImpl::CheckInsertConditionOrder(hwlib::future::InsertOrder& order, std::string* reason) {
  if (order.order_id.empty()) {
    ++condition_order_counter_;
    // The run id keeps ids of different runs apart and the counter those within a run: with run id
    // 7 and the counter going from 4 to 5, the id is KDP.7.5. An id that is already set is kept
    // and uses up no number.
    order.order_id = "KDP." + std::to_string(run_id_) + "." + std::to_string(condition_order_counter_);
  }
  if (order.hedge_flag == hwlib::future::OrderHedgeFlag::INVALID) {
    order.hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
  }
  return CheckInsertOrder(order, reason);
}

}  // namespace lm

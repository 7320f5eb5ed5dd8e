/*
 * Serves a group's trade mode and the listing, adding, deletion and change of its risk rules. Each
 * handler first resolves the path's group through TargetGroup, which also checks the caller's
 * subtree; deletion and update then fetch the rule through TargetRule. Both helpers answer the
 * call themselves when they refuse, so a handler must simply return on null and not answer again.
 * The rules live in the trade core's manager, which Rules looks up anew for each use.
 */
#include "admin_api/routes_risk.h"

#include "admin_api/admin_json.h"
#include "db_tables/service_tables.h"
#include "rates/trade_mode.h"
#include "risk/risk_control_rule.h"
#include "risk/risk_control_rule_manager.h"
#include "trade_core/trade_core.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

std::string Id(int64_t id) { return std::to_string(id); }

// The path's group, in the caller's subtree; null when the route has already answered.
// refused completes "无权限" + verb + "目标用户组(gid)" + object.
std::shared_ptr<Group> TargetGroup(AdminContext& ctx, AdminCall& call, const std::string& verb,
                                   const std::string& object) {
  const int64_t gid = call.Id("gid");
  auto group = ctx.users->GetGroup(static_cast<long>(gid));
  if (!group) {
    ctx.Failed(call, kNotFound, "参数错误:目标用户组(" + Id(gid) + ")不存在");
    return nullptr;
  }
  if (!ctx.InScope(call.caller, group)) {
    // With verb "删除", object "的风控规则" and gid 7 the text reads "无权限删除目标用户组(7)的风控规则".
    ctx.Failed(call, kForbidden, "无权限" + verb + "目标用户组(" + Id(gid) + ")" + object);
    return nullptr;
  }
  return group;
}

// Null without a trade core, and the callers treat that differently: the list comes back empty,
// adding is refused, and a rule lookup ends as not found.
std::shared_ptr<RiskControlRuleManager> Rules(AdminContext& ctx) {
  return ctx.trade_core ? ctx.trade_core->GetRiskControlRuleManager() : nullptr;
}

// The path's rule of the path's group; null when the route has already answered.
std::shared_ptr<RiskControlRule> TargetRule(AdminContext& ctx, AdminCall& call, const Group& group) {
  const int64_t rid = call.Id("rid");
  auto rules = Rules(ctx);
  auto rule = rules ? rules->GetRiskControlRule(static_cast<long>(rid)) : nullptr;
  // TargetGroup vouched only for the path's group, so a rule of another group has to be refused
  // here. Rule 5 of group 2 requested under group 3 gets the same 404 as a rule that does not
  // exist.
  if (!rule || rule->group_id != group.id) {
    ctx.Failed(call, kNotFound, "参数错误:目标风控规则(" + Id(rid) + ")不存在");
    return nullptr;
  }
  return rule;
}

}  // namespace

void GetTradeMode(AdminContext& ctx, AdminCall& call) {
  auto group = TargetGroup(ctx, call, "获取", "的交易模式信息");
  if (!group) return;
  auto modes = ctx.trade_core ? ctx.trade_core->GetTradeModeConfigManager() : nullptr;
  auto config = modes ? modes->GetTradeMode(group) : nullptr;
  // A server without a trade core and a group without a configuration both end in this 404.
  if (!config) return ctx.Failed(call, kNotFound, "目标组未配置交易模式");
  ctx.Object(call, kOk, *config);
}

void GetRiskControlRuleList(AdminContext& ctx, AdminCall& call) {
  auto group = TargetGroup(ctx, call, "获取", "的风控信息");
  if (!group) return;
  std::vector<RiskControlRule> list;
  if (auto rules = Rules(ctx)) {
    for (const auto& [id, rule] : rules->GetRiskControlRuleMap()) {
      // The manager's map spans the groups, hence the filter; the answer gets copies of the rules.
      if (rule->group_id == group->id) list.push_back(*rule);
    }
  }
  ctx.List(call, kOk, std::move(list));
}

void AddRiskControlRule(AdminContext& ctx, AdminCall& call) {
  auto group = TargetGroup(ctx, call, "添加", "的风控规则");
  if (!group) return;
  RiskControlRule rule;  // id -1, DEFAULT, INVALID, "INVALID", no action, enabled
  if (!ctx.ReadBody(call, &rule)) return;
  if (!IsCheckTimeName(rule.check_time)) return ctx.Failed(call, kBadRequest, kBadBody);
  // Set after the body is read, so the rule lands in the group whose scope was checked, whatever
  // the body says.
  rule.group_id = group->id;
  if (rule.mode == -1) return ctx.Failed(call, kBadRequest, "参数错误:风控模式字段格式非法.");
  if (!rule.variable_value.empty()) {
    return ctx.Failed(call, kBadRequest, "参数错误:风控规则表达式变量值字段需为空.");
  }
  auto rules = Rules(ctx);
  if (!rules) return ctx.Failed(call, kBadRequest, "对应的组不存在");
  for (const auto& [id, stored] : rules->GetRiskControlRuleMap()) {
    // A name must be unique within its group only, and the comparison is exact; the same name in
    // another group does not block the rule.
    if (stored->group_id == group->id && stored->name == rule.name) {
      return ctx.Failed(call, kBadRequest, "用户组" + group->group_name + "已存在风控规则:" + rule.name);
    }
  }
  rule.version = 0;
  std::string err;
  auto added = rules->AddRiskControlRule(rule, &err);
  if (!added) return ctx.Failed(call, kBadRequest, err);
  ctx.Object(call, kOk, *added);
}

void DeleteRiskControlRule(AdminContext& ctx, AdminCall& call) {
  auto group = TargetGroup(ctx, call, "删除", "的风控规则");
  if (!group) return;
  auto rule = TargetRule(ctx, call, *group);
  if (!rule) return;
  std::string message = "删除成功";
  // TargetRule found the rule through this manager, so it is not tested for null again. The
  // message is passed in holding the success text, and the same string answers either outcome.
  if (!Rules(ctx)->DeleteRiskControlRule(rule, &message)) return ctx.Failed(call, kBadRequest, message);
  ctx.Success(call, kNoContent, message);
}

void UpdateRiskControlRule(AdminContext& ctx, AdminCall& call) {
  auto group = TargetGroup(ctx, call, "修改", "的风控规则");
  if (!group) return;
  auto rule = TargetRule(ctx, call, *group);
  if (!rule) return;
  // Texts and lists start empty and the actions off; mode and enable start as stored, so a
  // body without them keeps them.
  RiskControlRuleInfo info;
  info.mode = rule->mode;
  info.when = rule->when;
  info.enable = rule->enable;
  if (!ctx.ReadBody(call, &info)) return;
  // Empty means "keep the stored value" here, so only a given name is validated; when adding, the
  // field is always validated.
  if (!info.check_time.empty() && !IsCheckTimeName(info.check_time)) {
    return ctx.Failed(call, kBadRequest, kBadBody);
  }
  if (info.expression.empty()) return ctx.Failed(call, kBadRequest, "参数错误:风控规则表达式不允许为空.");
  if (info.name.empty()) return ctx.Failed(call, kBadRequest, "参数错误:风控规则名称不允许为空.");
  // The edits go onto a copy, so a refused body leaves the stored rule untouched, and fields not
  // assigned below carry over.
  RiskControlRule next = *rule;
  next.name = info.name;
  next.mode = info.mode;
  next.expression = info.expression;
  // Replaced as a whole: a body that names no actions turns off those the stored rule had.
  next.actions = info.actions;
  next.enable = info.enable;
  // These four fields change only when given. An empty list or text therefore keeps the stored
  // value and cannot be used to clear it.
  if (!info.expression_variables.empty()) next.expression_variables = info.expression_variables;
  if (!info.details.empty()) next.details = info.details;
  if (!info.scope.empty()) next.scope = info.scope;
  if (!info.check_time.empty()) next.check_time = info.check_time;
  std::string err;
  if (!Rules(ctx)->UpdateRiskControlRule(rule, next, &err)) return ctx.Failed(call, kBadRequest, err);
  // Answers from the stored rule object, not from next, so the caller sees what the manager left
  // in it.
  ctx.Object(call, kOk, *rule);
}

}  // namespace lm

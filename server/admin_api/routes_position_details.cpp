#include "admin_api/routes_position_details.h"

#include "admin_api/admin_json.h"
#include "admin_api/admin_params.h"
#include "allocation/position_divider.h"
#include "users/permission_manager.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

// Whose lots the caller may see: its own account for a trader-role caller, else accounts of
// its subtree with the right to read other accounts.
bool MayRead(AdminContext& ctx, const std::shared_ptr<User>& caller, const std::shared_ptr<Trader>& trader) {
  if (!caller) return false;
  if (ctx.IsTraderRole(*caller)) return ctx.InScope(caller, trader);
  return ctx.users->HasPermission(PG_READ_OTHERS_ACCOUNT, caller) && ctx.InScope(caller, trader);
}

}  // namespace

void GetPositionDetails(AdminContext& ctx, AdminCall& call) {
  const auto all_values = call.QueryAll("all");
  const bool all = all_values.empty() || all_values.front() == "true";
  std::vector<PositionDetailParam> list;
  for (const auto& name : call.QueryAll("account")) {
    if (name.empty() || !ctx.users->GetUser(name, true)) {
      return ctx.Failed(call, kNotFound, "参数错误:目标用户(" + name + ")不存在");
    }
    // A user without a trading account holds no lots.
    auto trader = ctx.users->GetTrader(name);
    if (!trader) continue;
    if (!MayRead(ctx, call.caller, trader)) return ctx.Failed(call, kForbidden, "无权限操作账户" + name);
    if (!ctx.position_divider) continue;
    for (const auto& d : ctx.position_divider->GetPositionDetail(name, all)) {
      if (d) list.push_back(*d);
    }
  }
  ctx.List(call, kOk, std::move(list));
}

void TransferPositionDetails(AdminContext& ctx, AdminCall& call) {
  std::string target;
  if (!PathText(call, "name", &target)) return ctx.Failed(call, kBadRequest, kBadBody);
  TransferPositionDetail body;
  if (!ctx.ReadBody(call, &body)) return;
  // Both sides must be the caller's: checked for every item before anything moves.
  auto to = ctx.users->GetTrader(target);
  if (to && !ctx.InScope(call.caller, to)) return ctx.Failed(call, kForbidden, "无权限操作账户" + target);
  for (const auto& item : body.params) {
    auto from = item.user_key.empty() ? nullptr : ctx.users->GetTrader(item.user_key);
    if (from && !ctx.InScope(call.caller, from)) return ctx.Failed(call, kForbidden, "无权限操作账户" + item.user_key);
  }
  std::string failures;
  int failed = 0;
  for (const auto& item : body.params) {
    std::string reason = "持仓明细服务不可用";
    if (ctx.position_divider && ctx.position_divider->TransferPosition(item, target, &reason)) continue;
    ++failed;
    failures += std::to_string(failed) + "." + item.user_key + " " + item.symbol + " " + item.open_exchange_trade_id +
                " 不能划转,因为" + reason + ";";
  }
  if (!failures.empty()) return ctx.Failed(call, kBadRequest, failures);
  ctx.Success(call, kOk, "划转持仓成功");
}

}  // namespace lm

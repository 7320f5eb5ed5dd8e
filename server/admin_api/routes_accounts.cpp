#include "admin_api/routes_accounts.h"

#include "admin_api/admin_json.h"
#include "admin_api/admin_trader_service.h"
#include "allocation/position_divider.h"
#include "market/backend.h"
#include "message/message_core.h"
#include "rates/front_traders.h"
#include "rates/trade_mode.h"
#include "trade_core/trade_core.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

std::string Id(int64_t id) { return std::to_string(id); }

// The account of the path id for the four PUT routes: null when the route has answered.
std::shared_ptr<Trader> TargetTrader(AdminContext& ctx, AdminCall& call, const char* suffix, bool backend_only) {
  const int64_t id = call.Id("id");
  auto trader = ctx.users->GetTrader(static_cast<long>(id));
  if (!trader) {
    ctx.Failed(call, kNotFound, "参数错误:目标账户(" + Id(id) + ")不存在");
    return nullptr;
  }
  if (backend_only && trader->trader_type != TraderType::BACKEND) {
    ctx.Failed(call, kNotFound, "参数错误:目标账户(" + Id(id) + ")不是后端账户");
    return nullptr;
  }
  if (!ctx.InScope(call.caller, trader)) {
    ctx.Failed(call, kForbidden, "无权限修改目标账户(" + Id(id) + suffix);
    return nullptr;
  }
  return trader;
}

void Changed(AdminContext& ctx, AdminCall& call, bool ok, const std::shared_ptr<Trader>& trader,
             const std::string& err) {
  if (!ok) return ctx.Failed(call, kBadRequest, err);
  ctx.Object(call, kOk, trader);
}

// An account keeps the way it trades when it changes group: a front account moves only to a
// group with the same effective mode and backend link; a backend account only between groups
// that trade directly, and never while a PROXY group trades through it.
bool SameTradeMode(AdminContext& ctx, const Trader& trader, const std::shared_ptr<Group>& to) {
  if (to->id == trader.group_id) return true;
  auto modes = ctx.trade_core->GetTradeModeConfigManager();
  auto from_config = modes->GetTradeMode(ctx.users->GetGroup(trader.group_id));
  auto to_config = modes->GetTradeMode(to);
  if (!from_config || !to_config) return false;
  if (trader.trader_type == TraderType::FRONT) {
    return from_config->mode == to_config->mode && from_config->backend_id == to_config->backend_id;
  }
  if (ctx.backend) {
    const int64_t account_id = BackendAccountIdOfTrader(*ctx.users, *ctx.backend, trader.trader_name);
    for (const auto& [group, config] : modes->GetTradeModeMap()) {
      if (config && account_id >= 0 && config->mode == static_cast<int>(TradeMode::PROXY) &&
          config->backend_id == account_id) {
        return false;
      }
    }
  }
  return to_config->mode == static_cast<int>(TradeMode::REAL) && ctx.trader_service->CheckAddBackendTrader(to, nullptr);
}

}  // namespace

void GetTraderServerList(AdminContext& ctx, AdminCall& call) {
  std::vector<std::shared_ptr<BackendServer>> list;
  if (ctx.backend) list = ctx.backend->GetBackendServerList();
  ctx.List(call, kOk, std::move(list));
}

void GetTradersList(AdminContext& ctx, AdminCall& call) {
  std::vector<std::shared_ptr<Trader>> list;
  auto group = ctx.users->GetGroup(call.caller->group_id);
  if (group) {
    for (const auto& [id, t] : ctx.users->GetDescendantTraders(group)) {
      if (t && !t->deleted && ctx.InScope(call.caller, t)) list.push_back(t);
    }
  }
  ctx.List(call, kOk, std::move(list));
}

void AddTrader(AdminContext& ctx, AdminCall& call) {
  TraderInfo info;
  if (!ctx.ReadBody(call, &info)) return;
  auto trader_role = ctx.users->GetRole(std::string(kDefaultRoleTrader));
  if (!trader_role) return ctx.Failed(call, kBadRequest, "参数错误:系统不存在交易员角色");
  if (!ctx.users->HasPermission(trader_role->permission, call.caller)) {
    return ctx.Failed(call, kBadRequest, "不允许创建比操作者权限更高的账户");
  }
  auto group = ctx.users->GetGroup(static_cast<long>(info.group_id));
  if ((group && !ctx.InScope(call.caller, group)) || ctx.IsTraderRole(*call.caller)) {
    return ctx.Failed(call, kForbidden, "无权限操作目标用户组(" + Id(info.group_id) + ")");
  }
  std::string err;
  auto added = ctx.trader_service->AddTrader(info, &err);
  if (!added) return ctx.Failed(call, kBadRequest, err);
  auto user = ctx.users->GetUser(added->trader_name, true);
  if (!user) {
    ctx.logger.With("fun", "AddTrader").With("trader_name", added->trader_name).Warning("user != nullptr");
  } else if (!ctx.InitChannels(user, &err)) {
    return ctx.Failed(call, kBadRequest, err);
  }
  ctx.Object(call, kCreated, added);
}

void UpdateTraderPassword(AdminContext& ctx, AdminCall& call) {
  auto trader = TargetTrader(ctx, call, ")密码", false);
  if (!trader) return;
  TraderInfo info;
  if (!ctx.ReadBody(call, &info)) return;
  if (info.password.empty()) return ctx.Failed(call, kBadRequest, "参数错误:账户密码不允许为空");
  std::string err;
  Changed(ctx, call, ctx.users->UpdateTraderPassword(trader, info.password, &err), trader, err);
}

void UpdateTraderGroup(AdminContext& ctx, AdminCall& call) {
  auto trader = TargetTrader(ctx, call, ")的组信息", false);
  if (!trader) return;
  TraderInfo info;
  if (!ctx.ReadBody(call, &info)) return;
  auto group = ctx.users->GetGroup(static_cast<long>(info.group_id));
  if (!group) return ctx.Failed(call, kNotFound, "参数错误:目标账户组(" + Id(info.group_id) + ")不存在");
  if (!ctx.InScope(call.caller, group)) {
    return ctx.Failed(call, kForbidden, "无权限操作目标用户组(" + Id(info.group_id) + ")");
  }
  if (!SameTradeMode(ctx, *trader, group)) return ctx.Failed(call, kBadRequest, "账户不可跨交易模式调整组");
  std::string err;
  Changed(ctx, call, ctx.users->UpdateTraderGroup(trader, group, &err), trader, err);
}

void UpdateTraderServer(AdminContext& ctx, AdminCall& call) {
  auto trader = TargetTrader(ctx, call, ")的服务器信息", true);
  if (!trader) return;
  TraderInfo info;
  if (!ctx.ReadBody(call, &info)) return;
  if (info.server_id == -1) return ctx.Failed(call, kBadRequest, "参数错误:后端服务器信息不允许为空");
  if (!ctx.backend || !ctx.backend->GetBackendServer(static_cast<long>(info.server_id))) {
    return ctx.Failed(call, kNotFound, "参数错误:服务器不存在");
  }
  std::string err;
  Changed(ctx, call, ctx.users->UpdateTraderServer(trader, static_cast<long>(info.server_id), &err), trader, err);
}

void UpdateTraderAlias(AdminContext& ctx, AdminCall& call) {
  auto trader = TargetTrader(ctx, call, ")的别名", false);
  if (!trader) return;
  TraderInfo info;
  if (!ctx.ReadBody(call, &info)) return;
  if (info.alias_name.empty()) return ctx.Failed(call, kBadRequest, "参数错误:账户别名不允许为空");
  std::string err;
  Changed(ctx, call, ctx.users->UpdateTraderAlias(trader, info.alias_name, &err), trader, err);
}

void DeleteTrader(AdminContext& ctx, AdminCall& call) {
  std::string msg = "删除成功";
  const int64_t id = call.Id("id");
  auto trader = ctx.users->GetTrader(static_cast<long>(id));
  auto user = trader ? ctx.users->GetUser(trader->trader_name, true) : nullptr;
  if (!trader || !user) return ctx.Failed(call, kNotFound, "参数错误:目标账户(" + Id(id) + ")不存在");
  if (!ctx.InScope(call.caller, trader) || user->id == call.caller->id) {
    return ctx.Failed(call, kForbidden, "无权限删除目标账户(" + Id(id) + ")");
  }
  bool remove_position_details = false;
  if (!ctx.trader_service->DeleteTrader(trader, remove_position_details, &msg)) {
    return ctx.Failed(call, kBadRequest, msg);
  }
  std::string ignored;
  if (ctx.message_core) ctx.message_core->LeaveChannel(user, &ignored);
  if (remove_position_details && ctx.position_divider) {
    ctx.position_divider->DeleteTrader(trader->trader_name, &ignored);
  }
  ctx.Success(call, kNoContent, msg);
}

}  // namespace lm

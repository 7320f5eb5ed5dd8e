/*
 * Re-applies broker statements to a backend account's trades, regenerates trades over a range of
 * days, and reads or sets the automatic commission adjustment flag. The handlers validate the body
 * and the caller's scope, then hand the work to settlement objects built for that one request from
 * the context's services. Re-applying a statement is the asynchronous case: its handler returns
 * once the query is sent, and the callback gives the final answer.
 */
#include "admin_api/routes_settlement.h"

#include <boost/algorithm/string/predicate.hpp>

#include "admin_api/admin_json.h"
#include "market/backend.h"
#include "rates/trade_mode.h"
#include "settlement/settlement_adjust.h"
#include "settlement/settlement_adjust_commission.h"
#include "settlement/statement_query.h"
#include "trade_core/trade_core.h"
#include "trading_client/jr_api.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

// Accepts one to eight ASCII digits and checks the form only, not the calendar: "20261217" passes,
// while "2026-12-17" fails on its length of ten.
bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 8) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::shared_ptr<TradeModeConfigManager> Modes(AdminContext& ctx) {
  return ctx.trade_core ? ctx.trade_core->GetTradeModeConfigManager() : nullptr;
}

// The backend trader named name, when the caller may act on it; null when the route answered.
std::shared_ptr<Trader> BackendTraderInScope(AdminContext& ctx, AdminCall& call, const std::string& name) {
  auto trader = ctx.users->GetTrader(name);
  // A front trader gets the same refusal as an unknown name, since these routes work on backend
  // accounts only.
  if (!trader || trader->trader_type != TraderType::BACKEND) {
    ctx.Failed(call, kBadRequest, "交易账户不存在");
    return nullptr;
  }
  if (!ctx.InScope(call.caller, trader)) {
    ctx.Failed(call, kForbidden, "无权限操作账户" + name);
    return nullptr;
  }
  return trader;
}

}  // namespace

void SettlementAdjustTradeLog(AdminContext& ctx, AdminCall& call) {
  SettlementAdjustInfo info;
  if (!ctx.ReadBody(call, &info)) return;
  if (info.user_name.empty()) return ctx.Failed(call, kBadRequest, "参数错误:用户名不允许为空.");
  if (info.trading_day.empty()) return ctx.Failed(call, kBadRequest, "参数错误:交易日不允许为空.");
  if (!AllDigits(info.trading_day)) return ctx.Failed(call, kBadRequest, "参数错误:交易日格式非法.");
  // Two lookups are needed: the backend account supplies the id for the query, the trader supplies
  // the scope check.
  auto account = ctx.backend ? ctx.backend->GetBackendAccount(info.user_name) : nullptr;
  if (!account) return ctx.Failed(call, kBadRequest, "交易账户不存在");
  if (!BackendTraderInScope(ctx, call, info.user_name)) return;
  auto api = ctx.backend->Api();
  if (!api) return ctx.Failed(call, kBadRequest, "查询结算单失败");
  // The request waits for the broker's answer; the main thread goes on meanwhile.
  // The answer may come after the admin API is gone (a day switch or a stop releases it first).
  AdminContext* context = &ctx;
  std::weak_ptr<const void> alive = ctx.alive;
  // The callback holds its own copy of call because the handler's reference may be gone by the
  // time the broker answers. It is mutable because answering takes call by non-const reference.
  // The raw context pointer may be used only after the alive test, which must stay first.
  QueryStatement(*api, account->id, info.trading_day,
                 [context, alive, call, user_name = info.user_name](bool ok, const std::string& text) mutable {
                   if (alive.expired()) return;
                   // On failure the text carries the reason instead of a statement.
                   if (!ok) return context->Failed(call, kBadRequest, text);
                   // The trades the server missed move the settled positions as the settlement
                   // check would move them (the check's other steps belong to its run alone).
                   SettlementAdjust adjust(context->db, context->md, context->front_core, context->users,
                                           Modes(*context), context->logger, context->enable_settle_check);
                   std::string err;
                   // With the settlement check enabled, a missed sell of 3 against a settled long
                   // of 7 leaves 4; with it disabled the position stays 7.
                   if (!adjust.AdjustTradesFromStatement(text, user_name, &err)) {
                     return context->Failed(call, kBadRequest, err);
                   }
                   context->Success(call, kOk, "更新成功");
                 });
}

void RegenerateTrades(AdminContext& ctx, AdminCall& call) {
  SettlementAdjustTrades body;
  if (!ctx.ReadBody(call, &body)) return;
  // Both days start at 0, so a body that omits one is refused here as well.
  if (body.start_trading_day <= 0 || body.end_trading_day <= 0) {
    return ctx.Failed(call, kBadRequest, "参数错误:交易日不允许为空.");
  }
  // Every named account is checked before any trade is regenerated, so one refusal stops the whole
  // request. The helper has already answered by then.
  for (const auto& key : body.user_keys) {
    if (!BackendTraderInScope(ctx, call, key)) return;
  }
  // The last argument turns the settlement check off for this run, whatever
  // ctx.enable_settle_check says.
  SettlementAdjust adjust(ctx.db, ctx.md, ctx.front_core, ctx.users, Modes(ctx), ctx.logger, false);
  std::string err;
  if (!adjust.UpdateTrades(body.start_trading_day, body.end_trading_day, body.user_keys, &err)) {
    return ctx.Failed(call, kBadRequest, err);
  }
  ctx.Success(call, kOk, "重新生成成交记录成功");
}

void GetAutoAdjustFlag(AdminContext& ctx, AdminCall& call) {
  SettlementAdjustCommission flag(ctx.db, ctx.front_core, ctx.users, ctx.md, Modes(ctx), ctx.logger);
  ctx.Object(call, kOk, flag.GetAutoAdjustFlag());
}

void SetAutoAdjustFlag(AdminContext& ctx, AdminCall& call) {
  auto it = call.params.find("enabled");
  // Anything but "enabled" switches the flag off instead of being refused: "Enabled" gives true,
  // while "true" or "disabled" gives false.
  const bool enabled = it != call.params.end() && boost::algorithm::iequals(it->second, "enabled");
  SettlementAdjustCommission flag(ctx.db, ctx.front_core, ctx.users, ctx.md, Modes(ctx), ctx.logger);
  std::string err;
  if (!flag.SetAutoAdjustFlag(enabled, &err)) return ctx.Failed(call, kBadRequest, err);
  ctx.Success(call, kOk, "设置完成");
}

}  // namespace lm

/*
 * Reports the server's status and the selectable trade modes, reads and replaces a group's rate
 * adjustments, lists transfers, and books deposits and withdrawals. The rate handlers share
 * RateGroup, which finds the group, checks the caller's scope and answers any refusal itself.
 * Amounts and rates are tested for being finite before they reach the rate or transfer service.
 * Handlers that change something reply with the record the service returned or stored, not with
 * the request body.
 */
#include "admin_api/routes_transfer.h"

#include <cmath>
#include <cstdio>

#include "admin_api/admin_json.h"
#include "front_core/front_core.h"
#include "rates/rate_config.h"
#include "rates/rate_service.h"
#include "rates/trade_mode.h"
#include "trade_core/transfer_core.h"
#include "users/permission_manager.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

// The group of the path in the caller's subtree; false when the route answered.
bool RateGroup(AdminContext& ctx, AdminCall& call, const char* verb) {
  const int64_t id = call.Id("id");
  auto group = ctx.users->GetGroup(static_cast<long>(id));
  if (!group) {
    ctx.Failed(call, kNotFound, "参数错误:目标用户组(" + std::to_string(id) + ")不存在");
    return false;
  }
  if (!ctx.InScope(call.caller, group)) {
    ctx.Failed(call, kForbidden, std::string("无权限") + verb + "目标用户组(" + std::to_string(id) + ")的费率信息");
    return false;
  }
  return true;
}

// A template because margin and commission entries are checked through the same two fields. An
// empty list passes, and the sign of a rate is not examined.
template <class T>
bool FiniteRates(const std::vector<T>& entries) {
  for (const T& e : entries) {
    if (!std::isfinite(e.rate_by_volume) || !std::isfinite(e.rate_by_amount)) return false;
  }
  return true;
}

}  // namespace

void GetStatus(AdminContext& ctx, AdminCall& call) {
  ServerStatus status;
  status.trading_day = ctx.front_core->GetTradingDay();
  status.stage = ctx.front_core->GetStatus();
  ctx.Object(call, kOk, status);
}

void GetTradeModeOptions(AdminContext& ctx, AdminCall& call) {
  std::vector<TradeModeOption> options;
  // This order is the order of the options in the reply.
  for (TradeMode mode : {TradeMode::SIM, TradeMode::REAL, TradeMode::PROXY, TradeMode::INHERIT}) {
    const int value = static_cast<int>(mode);
    options.push_back({value, TradeModeLabel(value, ctx.individual_mode)});
  }
  ctx.Object(call, kOk, std::move(options));
}

void GetRate(AdminContext& ctx, AdminCall& call) {
  if (!RateGroup(ctx, call, "获取")) return;
  std::string err;
  auto config = ctx.rates->GetRateConfig(call.Id("id"), &err);
  if (!config) return ctx.Failed(call, kBadRequest, err);
  ctx.Object(call, kOk, *config);
}

void SetRate(AdminContext& ctx, AdminCall& call) {
  if (!RateGroup(ctx, call, "调整")) return;
  const int64_t id = call.Id("id");
  // Null is fine here, as it only means the group has no configuration yet; that is why no error
  // text is requested.
  auto current = ctx.rates->GetRateConfig(id, nullptr);
  GroupRateConfig body;
  if (!ctx.ReadBody(call, &body)) return;
  // NaN or an infinity would poison every rate the entry is added to.
  if (!FiniteRates(body.margin_adjust.data) || !FiniteRates(body.commission_adjust.data)) {
    return ctx.Failed(call, kBadRequest, "参数错误:费率数值非法");
  }
  GroupRateConfig config;
  // Ids come from the stored configuration and the path, not from the body. If group 7 already has
  // configuration 3, the new one is written with id 3 and group 7; without a stored one the id is
  // -1.
  config.id = current ? current->id : -1;
  config.group_id = static_cast<long>(id);
  // Both adjustments are replaced together, so entries missing from the body are not merged in
  // from the stored configuration.
  config.margin_adjust = std::move(body.margin_adjust);
  config.commission_adjust = std::move(body.commission_adjust);
  std::string err;
  if (!ctx.rates->InputRateConfig(ctx.front_core->GetTradingDay(), config, &err)) {
    return ctx.Failed(call, kBadRequest, err);
  }
  // Read back so that the reply shows what the service now holds.
  auto stored = ctx.rates->GetRateConfig(id, &err);
  if (!stored) return ctx.Failed(call, kBadRequest, err);
  ctx.Object(call, kOk, *stored);
}

void GetTransferList(AdminContext& ctx, AdminCall& call) {
  const int64_t gid = call.Id("gid");
  auto group = ctx.users->GetGroup(static_cast<long>(gid));
  if (!group) return ctx.Failed(call, kNotFound, "参数错误:目标用户组(" + std::to_string(gid) + ")不存在");
  // Overseers holding the group-read right see the group's accounts; anyone else (a trading
  // account's own login above all) only its own account's records.
  const bool overseer = !ctx.IsTraderRole(*call.caller) && ctx.users->HasPermission(PG_READ_GROUP, call.caller);
  // Only overseers are refused by scope. Other callers pass this point, and the loop below narrows
  // the list to their own account.
  if (overseer && !ctx.InScope(call.caller, group)) {
    return ctx.Failed(call, kForbidden, "无权限获取目标用户组(" + std::to_string(gid) + ")的出入金流水");
  }
  std::vector<TransferRecord> kept;
  for (const auto& record : ctx.transfers->ListTransferRecord()) {
    if (!record) continue;
    auto trader = ctx.users->GetTrader(record->trader_id);
    // Records whose trader can no longer be found are left out, as are those of traders outside
    // the group.
    if (!trader || !ctx.users->IsChild(trader, group)) continue;
    // The login is matched to the account by name: the trader's name must equal the caller's user
    // name.
    if (!overseer && trader->trader_name != call.caller->user_name) continue;
    kept.push_back(*record);
  }
  ctx.List(call, kOk, std::move(kept));
}

void Transfer(AdminContext& ctx, AdminCall& call) {
  TransferCommand command;
  if (!ctx.ReadBody(call, &command)) return;
  // A text amount reads as NaN; NaN and infinities would corrupt the account's funds.
  if (!std::isfinite(command.amount) || command.amount <= 0) {
    char amount[64];
    // snprintf cuts the text to the buffer, which matters because a value such as -1e308 prints
    // with over 300 digits.
    std::snprintf(amount, sizeof amount, "%f", command.amount);
    return ctx.Failed(call, kBadRequest, std::string("参数错误:非法的出入金金额:") + amount);
  }
  // The account is the one in the path; the body's account_id is not consulted.
  const int64_t id = call.Id("id");
  auto trader = ctx.users->GetTrader(static_cast<long>(id));
  if (!trader) return ctx.Failed(call, kNotFound, "参数错误:目标账户" + std::to_string(id) + "不存在");
  if (!ctx.InScope(call.caller, trader)) {
    return ctx.Failed(call, kForbidden, "无权限对目标账户(" + std::to_string(id) + ")进行出入金操作");
  }
  std::string err;
  std::shared_ptr<TransferRecord> record;
  if (command.type == TransferTransactionType::DEPOSIT) {
    record = ctx.transfers->Deposit(call.caller, trader, command.amount, "", &err);
  } else if (command.type == TransferTransactionType::WITHDRAW) {
    record = ctx.transfers->Withdraw(call.caller, trader, command.amount, "", &err);
  } else {
    // The preset type of -1 matches neither branch, so a body without a type ends here before any
    // funds move.
    return ctx.Failed(call, kBadRequest, "参数错误:转账类型非法");
  }
  // A null record means the transfer core refused the booking, and err carries its reason.
  if (!record) return ctx.Failed(call, kBadRequest, err);
  ctx.Object(call, kOk, *record);
}

}  // namespace lm

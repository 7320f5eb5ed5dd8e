#include "admin_api/routes_abnormal.h"

#include "allocation/abnormal_divider.h"
#include "front_core/front_core.h"
#include "rates/trade_mode.h"
#include "trade_core/trade_core.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

std::unique_ptr<AbnormalDivider> Divider(AdminContext& ctx) {
  auto modes = ctx.trade_core ? ctx.trade_core->GetTradeModeConfigManager() : nullptr;
  return AbnormalDivider::Create(ctx.db, ctx.users, modes, ctx.backend, ctx.md, ctx.front_core, ctx.logger);
}

// Rows of backend accounts in the caller's subtree only.
template <class T>
void ListInScope(AdminContext& ctx, AdminCall& call, bool ok, std::vector<T> rows, const std::string& err) {
  if (!ok) return ctx.Failed(call, kBadRequest, err);
  std::vector<T> visible;
  for (auto& row : rows) {
    auto owner = ctx.users->GetTrader(std::string(row.user_key));
    if (owner && ctx.InScope(call.caller, owner)) visible.push_back(std::move(row));
  }
  ctx.List(call, kOk, std::move(visible));
}

// The division's common checks: the day is settled, the body reads, the receiver is the
// caller's to act on. False when the route answered.
template <class Body>
bool Prepare(AdminContext& ctx, AdminCall& call, const char* not_settled, Body* body) {
  if (!ctx.front_core || ctx.front_core->GetStatus() != CoreStatus::SETTLED) {
    ctx.Failed(call, kBadRequest, not_settled);
    return false;
  }
  if (!ctx.ReadBody(call, body)) return false;
  auto receiver = ctx.users->GetTrader(body->user_key);
  if (receiver && !ctx.InScope(call.caller, receiver)) {
    ctx.Failed(call, kForbidden, "无权限操作账户" + body->user_key);
    return false;
  }
  return true;
}

}  // namespace

void GetAbnormalTradeLog(AdminContext& ctx, AdminCall& call) {
  std::vector<AbnormalTradeLog> rows;
  std::string err;
  const bool ok = Divider(ctx)->GetAbnormalTradeLog(&rows, &err);
  ListInScope(ctx, call, ok, std::move(rows), err);
}

void GetAbnormalExerciseStatement(AdminContext& ctx, AdminCall& call) {
  std::vector<AbnormalExerciseStatement> rows;
  std::string err;
  const bool ok = Divider(ctx)->GetAbnormalExerciseStatement(&rows, &err);
  ListInScope(ctx, call, ok, std::move(rows), err);
}

void AllocateAbnormalTradeLog(AdminContext& ctx, AdminCall& call) {
  AllocateTradeLog body;
  if (!Prepare(ctx, call, "异常成交分配仅在系统结算后进行", &body)) return;
  std::string err;
  if (!Divider(ctx)->AllocateAbnormalTradeLog(ctx.front_core->GetTradingDay(), body, call.caller, &err)) {
    return ctx.Failed(call, kBadRequest, err);
  }
  ctx.Success(call, kOk, "异常成交记录分配成功");
}

void AllocateAbnormalExerciseStatement(AdminContext& ctx, AdminCall& call) {
  AllocateExerciseStatement body;
  if (!Prepare(ctx, call, "异常行权分配仅在系统结算后进行", &body)) return;
  std::string err;
  if (!Divider(ctx)->AllocateAbnormalExerciseStatement(ctx.front_core->GetTradingDay(), body, call.caller, &err)) {
    return ctx.Failed(call, kBadRequest, err);
  }
  ctx.Success(call, kOk, "异常行权分配成功");
}

}  // namespace lm

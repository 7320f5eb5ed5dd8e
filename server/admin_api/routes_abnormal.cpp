#include "admin_api/routes_abnormal.h"

#include "admin_api/admin_json.h"
#include "allocation/abnormal_divider.h"
#include "front_core/front_core.h"
#include "market/backend.h"
#include "nodedb/node_db.h"
#include "trade_core/trade_paths.h"
#include "trade_core/trade_paths_util.h"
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

// The backend trader of an abnormal order: its user key is the backend account's id.
std::shared_ptr<Trader> OrderOwner(AdminContext& ctx, const hwlib::future::Order& order) {
  int64_t backend_id = 0;
  if (!ctx.backend || !paths::ParseAccountKey(order.UserKey(), &backend_id)) return nullptr;
  auto account = ctx.backend->GetBackendAccount(backend_id);
  return account ? ctx.users->GetTrader(account->user_name) : nullptr;
}

std::shared_ptr<TradeModeConfig> EffectiveMode(AdminContext& ctx, const Trader& trader) {
  auto modes = ctx.trade_core ? ctx.trade_core->GetTradeModeConfigManager() : nullptr;
  auto group = ctx.users->GetGroup(trader.group_id);
  return modes && group ? modes->GetTradeMode(group) : nullptr;
}

// True when a group of the caller's subtree trades through the order's backend account.
bool ServesCallersGroup(AdminContext& ctx, const std::shared_ptr<User>& caller, const hwlib::future::Order& order) {
  int64_t backend_id = 0;
  auto modes = ctx.trade_core ? ctx.trade_core->GetTradeModeConfigManager() : nullptr;
  if (!caller || !modes || ctx.IsTraderRole(*caller) || !paths::ParseAccountKey(order.UserKey(), &backend_id)) {
    return false;
  }
  auto top = ctx.users->GetGroup(caller->group_id);
  if (!top) return false;
  auto groups = ctx.users->GetDescendantGroups(top);
  groups[top->id] = top;
  for (auto& [id, group] : groups) {
    auto mode = modes->GetTradeMode(group);
    if (mode && mode->backend_id == backend_id) return true;
  }
  return false;
}

}  // namespace

bool CheckAbnormalOrder(const std::shared_ptr<const hwlib::future::Order>& order,
                        const std::shared_ptr<const LmPosition>& position) {
  using hwlib::future::Direction;
  using hwlib::future::Offset;
  if (!order || !position) return false;
  const bool buy = order->direction == Direction::BUY;
  const bool short_side = buy != (order->offset == Offset::OPEN);
  const bool speculation = order->hedge_flag == hwlib::future::OrderHedgeFlag::SPECULATION;
  const hwlib::future::SubPosition& sub =
      short_side ? (speculation ? position->subpos_short_spec : position->subpos_short_other)
                 : (speculation ? position->subpos_long_spec : position->subpos_long_other);
  const std::string exchange(order->exchange_id);
  int64_t closable = 0;
  if (exchange == "CZCE") {
    closable = buy ? int64_t{position->VolumeShort()} - position->VolumeShortFrozen()
                   : int64_t{position->VolumeLong()} - position->VolumeLongFrozen();
  } else if (exchange == "SHFE" || exchange == "INE") {
    closable = order->offset == Offset::CLOSE_TODAY ? int64_t{sub.volume_today} - sub.volume_today_frozen
                                                    : int64_t{sub.volume_his} - sub.volume_his_frozen;
  } else {
    closable = sub.VolumeAvail();
  }
  return order->volume_orign <= closable;
}

void GetAbnormalOrders(AdminContext& ctx, AdminCall& call) {
  std::vector<AbnormalOrderView> list;
  if (ctx.trade_core) {
    for (auto& [id, abnormal] : ctx.trade_core->ListAbnormalOrder()) {
      auto order = abnormal ? paths::Committed(abnormal->order) : nullptr;
      if (!order || !ServesCallersGroup(ctx, call.caller, *order)) continue;
      list.push_back({id, *order});
    }
  }
  ctx.List(call, kOk, std::move(list));
}

void ResolveAbnormalOrder(AdminContext& ctx, AdminCall& call) {
  const int64_t id = call.Id("id");
  auto listed = ctx.trade_core ? ctx.trade_core->ListAbnormalOrder() : std::map<int64_t, std::shared_ptr<AbnormalOrder>>{};
  auto it = listed.find(id);
  auto order = it == listed.end() || !it->second ? nullptr : paths::Committed(it->second->order);
  if (!order) return ctx.Failed(call, kNotFound, "参数错误:目标异常单(" + std::to_string(id) + ")不存在");
  AbnormalOrderResolveInfo info;
  if (!ctx.ReadBody(call, &info)) return;
  auto target = ctx.users->GetTrader(info.front_user_key);
  if (!target) return ctx.Failed(call, kNotFound, "参数错误:目标账户(" + info.front_user_key + ")不存在");
  auto owner = OrderOwner(ctx, *order);
  if (!owner) {
    return ctx.Failed(call, kNotFound, "参数错误:异常单所属账户(" + order->InvestorID() + ")不存在");
  }
  if (!ctx.InScope(call.caller, target) || !ctx.InScope(call.caller, owner)) {
    return ctx.Failed(call, kForbidden, "无权限操作账户" + info.front_user_key);
  }
  auto target_mode = EffectiveMode(ctx, *target);
  auto owner_mode = EffectiveMode(ctx, *owner);
  if (!target_mode || !owner_mode || target_mode->group_id != owner_mode->group_id) {
    return ctx.Failed(call, kBadRequest, "参数错误:目标账户(" + info.front_user_key + ")与异常单所属账户不在同一组");
  }
  const auto offset = order->offset;
  if (offset == hwlib::future::Offset::CLOSE || offset == hwlib::future::Offset::CLOSE_TODAY ||
      offset == hwlib::future::Offset::CLOSE_YESTERDAY) {
    auto node = ctx.front_core ? ctx.front_core->GetDb()->GetReader(0)->GetNode<LmPosition>(
                                     hwlib::future::PositionBase::MakeKey(info.front_user_key, 0, order->Symbol()))
                               : nullptr;
    if (!node || !node->content) {
      return ctx.Failed(call, kBadRequest, "参数错误:目标账户(" + info.front_user_key + ")没有目标合约持仓");
    }
    if (!CheckAbnormalOrder(order, node->content)) {
      return ctx.Failed(call, kBadRequest, "参数错误:目标账户(" + info.front_user_key + ")目标合约持仓手数不足");
    }
  }
  std::string err;
  if (!ctx.trade_core->ResolveAbnormalOrderToProxy(it->second, info.front_user_key, &err)) {
    return ctx.Failed(call, kBadRequest, err);
  }
  ctx.Object(call, kOk, AbnormalOrderView{id, *order});
}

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

/*
 * Places, cancels and annotates orders on behalf of one account named in the path. FindTarget
 * guards every route: it resolves the account, checks the caller's rights and answers the refusal
 * itself. Single orders and cancels then go to the trade core with an OrderSession, whose text
 * tells a refusal as soon as the call returns. The multi-cancel instead sends many cancels that
 * may complete later, sharing a MultiCancel record that answers the request once, after the last
 * completion.
 */
#include "admin_api/routes_orders.h"

#include <chrono>
#include <cmath>
#include <set>

#include "admin_api/admin_json.h"
#include "foundation/key_prefix.h"
#include "front_core/front_core.h"
#include "front_core/lm_records.h"
#include "front_core/lm_view_key.h"
#include "http_server/http_fields.h"
#include "market/md_service.h"
#include "model/model_future_command.h"
#include "risk/regular_risk_checker.h"
#include "trade_core/front_session_base.h"
#include "trade_core/trade_core.h"
#include "users/permission_manager.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

using hwlib::future::CancelOrder;
using hwlib::future::Direction;
using hwlib::future::InsertOrder;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::OrderStatus;
using hwlib::future::OrderTimeCondition;
using hwlib::future::OrderVolumeCondition;
using hwlib::future::PriceType;

// Admin order ids: "lm|" + the process start in seconds + "|" + a counter that only grows, so
// ids stay unique across trading days and API rebuilds of one run, and across runs.
const int64_t kProcessStart =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
// Incremented before use, so the first id of a run ends in "|1".
int64_t g_order_counter = 0;

// Catches the trade core's refusal of one synchronous call.
class OrderSession final : public FrontSessionBase {
 public:
  // Keeps the latest notice only; callers take text left empty as acceptance.
  void OutputNotify(int32_t, const std::string& content, const char*, const char*) override { text = content; }
  std::string text;
};

bool IsUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// A path segment as one query-string token: unreserved characters and percent escapes only.
bool DecodeToken(const std::string& segment, std::string* out) {
  // Admin order ids hold '|', which is not an unreserved character, so a path must escape it:
  // "lm%7C1700000000%7C5" gives "lm|1700000000|5", while the same id with a bare '|' is refused.
  // The check runs on the raw segment, so a decoded character may be one that is refused when
  // written plainly.
  out->clear();
  if (segment.empty() || !hwlib::WellFormedEscapes(segment)) return false;
  for (char c : segment) {
    if (c != '%' && !IsUnreserved(c)) return false;
  }
  *out = hwlib::PercentDecode(segment);
  return true;
}

// The account of the path, its login user, and whether the caller may act on it: the
// caller's own account needs 0x100, any other 0x8000000 and a place in the caller's subtree.
struct Target {
  std::shared_ptr<Trader> trader;
  bool own = false;
};

// On false the answer has already been sent and the caller must just return; *out is filled only
// on true. The account and its login user are looked up before any right is checked, and a lack of
// either gives the same not-found text.
bool FindTarget(AdminContext& ctx, AdminCall& call, const char* refusal, Target* out) {
  const int64_t id = call.Id("id");
  const std::string missing = "参数错误:目标账户(" + std::to_string(id) + ")不存在";
  auto trader = ctx.users->GetTrader(static_cast<long>(id));
  if (!trader) {
    ctx.Failed(call, kNotFound, missing);
    return false;
  }
  auto user = ctx.users->GetUser(trader->trader_name, true);
  if (!user) {
    ctx.Failed(call, kNotFound, missing);
    return false;
  }
  const bool own = user->id == call.caller->id;
  const bool allowed = own ? ctx.users->HasPermission(P_WRITE_SELF_ACCOUNT, call.caller)
                           : ctx.users->HasPermission(PG_WRITE_OTHERS_ACCOUNT, call.caller) &&
                                 ctx.InScope(call.caller, trader);
  if (!allowed) {
    ctx.Failed(call, kForbidden, refusal);
    return false;
  }
  out->trader = trader;
  out->own = own;
  return true;
}

// A named value of the field other than the zero one.
template <class E>
bool Given(E value) {
  // Both tests are needed: a body may carry a number that names no value, and the zero value may
  // itself have a name in the map.
  return static_cast<int>(value) != 0 && GetEnumStringMap<E>().count(value) > 0;
}

// The first check of an order body that fails, as {text, warning}; empty text when it passes.
std::pair<std::string, bool> CheckOrderInfo(const OrderInfo& info) {
  // The volume is checked for OPEN only. A closing order may come with 0 or less, which asks
  // RegulateVolume to size it later. The flag in the pair picks Warning over Failed for the answer
  // and is true for the close-today rule alone.
  if (info.exchange_id.empty() || info.instrument_id.empty()) return {"参数错误:交易所合约代码信息不允许为空", false};
  if (!Given(info.direction)) return {"参数错误:下单方向输入非法", false};
  if (!Given(info.offset)) return {"参数错误:开平标志输入非法", false};
  // A limit order sent without a price still holds the NaN preset of OrderInfo and stops here.
  if (info.price_type == PriceType::LIMIT && !std::isfinite(info.limit_price)) {
    return {"参数错误:限价单价格输入非法", false};
  }
  if (!Given(info.volume_condition)) return {"参数错误:成交量类型输入非法", false};
  if (!Given(info.time_condition)) return {"参数错误:有效期类型输入非法", false};
  if (info.offset == Offset::OPEN) {
    if (info.volume < 1) return {"参数错误:开仓手数输入错误", false};
    if (!Given(info.hedge_flag)) return {"参数错误:投保方向输入错误", false};
  } else {
    if (!Given(info.hedge_flag)) return {"参数错误:投保方向输入错误", false};
    if (info.offset == Offset::CLOSE_TODAY && info.exchange_id != "SHFE" && info.exchange_id != "INE") {
      return {"参数错误:只有上期所和能源所支持平今", true};
    }
  }
  return {"", false};
}

InsertOrder MakeInsertOrder(const std::string& user_key, const OrderInfo& info,
                            const std::shared_ptr<const hwlib::md::Instrument>& instrument,
                            const std::shared_ptr<FrontCoreDb>& db) {
  InsertOrder order(user_key);
  order.exchange_id = info.exchange_id;
  order.instrument_id = info.instrument_id;
  order.direction = info.direction;
  order.offset = info.offset;
  order.volume = info.volume;
  order.price_type = info.price_type;
  order.limit_price = info.limit_price;
  order.min_volume = info.min_volume;
  order.volume_condition = info.volume_condition;
  order.time_condition = info.time_condition;
  order.hedge_flag = info.hedge_flag;
  // Has to follow the assignments above: sizing reads the account, exchange, instrument,
  // direction, offset and hedge flag from the order.
  RegulateVolume(&order, db);
  if (order.price_type != PriceType::LIMIT) MockMarketPrice(&order, instrument);
  return order;
}

// One multi-cancel request while its cancels are out.
struct MultiCancel {
  int32_t failures = 0;
  std::set<std::shared_ptr<CancelOrder>> pending;
  std::shared_ptr<AdminCall> call;  // null once answered or dropped with its connection
};

// Runs once per finished cancel, and the one that empties pending sends the answer. With three
// cancels of which one fails, the first two completions return early and the third answers "1
// 条未撤单成功", still with kNoContent.
void CancelCompleted(AdminContext* ctx, const std::weak_ptr<const void>& alive,
                     const std::shared_ptr<MultiCancel>& request, const std::shared_ptr<CancelOrder>& cancel,
                     bool ok) {
  if (!request->call) return;
  if (!ok) ++request->failures;
  request->pending.erase(cancel);
  if (!request->pending.empty()) return;
  // The call is taken out of the record before answering, so a later completion stops at the first
  // test and cannot answer twice.
  auto call = std::move(request->call);
  request->call = nullptr;
  // ctx is a bare pointer that may outlive its context; it is used only after alive has shown that
  // the context still exists.
  if (!alive.lock()) return;
  const std::string text =
      request->failures <= 0 ? std::string("撤单成功") : std::to_string(request->failures) + " 条未撤单成功";
  ctx->Success(*call, kNoContent, text);
}

}  // namespace

const hwlib::future::SubPosition* GetSubPosition(const InsertOrder* order, const std::shared_ptr<FrontCoreDb>& db) {
  if (!order || !db) return nullptr;
  // Positions are keyed by the full symbol, such as "SHFE.rb2410", not by the bare instrument id.
  const std::string symbol = order->exchange_id + "." + order->instrument_id;
  auto node = db->GetReader(0)->GetNode<LmPosition>(
      hwlib::future::PositionBase::MakeKey(order->user_key, 0, symbol));
  if (!node || !node->content) return nullptr;
  const LmPosition& p = *node->content;
  const bool speculation = order->hedge_flag == OrderHedgeFlag::SPECULATION;
  // The side is the opposite of the order's: a BUY closes short lots, a SELL long ones.
  if (order->direction == Direction::BUY) return speculation ? &p.subpos_short_spec : &p.subpos_short_other;
  return speculation ? &p.subpos_long_spec : &p.subpos_long_other;
}

void RegulateVolume(InsertOrder* order, const std::shared_ptr<FrontCoreDb>& db) {
  if (!order) return;
  const bool closing =
      order->offset == Offset::CLOSE || order->offset == Offset::CLOSE_TODAY || order->offset == Offset::CLOSE_YESTERDAY;
  if (!closing || order->volume > 0) return;
  const hwlib::future::SubPosition* sub = GetSubPosition(order, db);
  if (!sub) {
    order->volume = 0;
    return;
  }
  int64_t lots = sub->VolumeAvail();
  if (order->exchange_id == "SHFE" || order->exchange_id == "INE") {
    // SHFE and INE keep today's and earlier lots apart. With 5 lots of today, 2 of them frozen,
    // CLOSE_TODAY gets 3; CLOSE and CLOSE_YESTERDAY draw on the earlier lots alone. One operand is
    // widened to 64 bits so the subtraction cannot overflow.
    lots = order->offset == Offset::CLOSE_TODAY ? int64_t{sub->volume_today} - sub->volume_today_frozen
                                                : int64_t{sub->volume_his} - sub->volume_his_frozen;
  }
  // More frozen than held would give a negative count; it becomes 0, which ReqInsertOrder refuses.
  order->volume = lots < 0 ? 0 : static_cast<int32_t>(lots);
}

void ReqInsertOrder(AdminContext& ctx, AdminCall& call) {
  Target target;
  if (!FindTarget(ctx, call, "用户无下单权限", &target)) return;
  OrderInfo info;
  if (!ctx.ReadBody(call, &info)) return;
  auto [refusal, warning] = CheckOrderInfo(info);
  if (!refusal.empty()) {
    return warning ? ctx.Warning(call, kBadRequest, refusal) : ctx.Failed(call, kBadRequest, refusal);
  }
  // Only listed instruments: a made-up name would be generated and subscribed otherwise.
  auto instrument = ctx.md ? ctx.md->FindInstrument(info.exchange_id + "." + info.instrument_id) : nullptr;
  if (!instrument) return ctx.Failed(call, kBadRequest, "合约不存在");
  InsertOrder order = MakeInsertOrder(target.trader->trader_name, info, instrument, ctx.front_core->GetDb());
  // Opening orders have at least 1 lot by now, so this catches closing orders for which
  // RegulateVolume found nothing to close.
  if (order.volume < 1) return ctx.Warning(call, kBadRequest, "报单错误:持仓可平手数不足");
  order.order_id = "lm|" + std::to_string(kProcessStart) + "|" + std::to_string(++g_order_counter);
  OrderSession session;
  // Only an overseer placing for another account of its subtree passes the pre-trade checks;
  // an account's own orders, also through here, meet every check a client order meets.
  ctx.trade_core->ReqInsertOrder(order, &session, !target.own, nullptr);
  if (!session.text.empty()) return ctx.Failed(call, kBadRequest, session.text);
  // The reply is the body as it was read, with the new id added for later cancels and memos.
  info.order_id = order.order_id;
  ctx.Object(call, kCreated, info);
}

void ReqCancelOrder(AdminContext& ctx, AdminCall& call) {
  Target target;
  if (!FindTarget(ctx, call, "用户无撤单权限", &target)) return;
  std::string order_id;
  if (!DecodeToken(call.params["order_id"], &order_id)) return ctx.Failed(call, kBadRequest, kBadBody);
  CancelOrder cancel(target.trader->trader_name);
  cancel.order_id = order_id;
  OrderSession session;
  ctx.trade_core->ReqCancelOrder(cancel, &session, nullptr);
  if (!session.text.empty()) return ctx.Failed(call, kBadRequest, session.text);
  ctx.Success(call, kNoContent, "撤单成功");
}

void SetOrderMemo(AdminContext& ctx, AdminCall& call) {
  Target target;
  if (!FindTarget(ctx, call, "用户无修改委托备注权限", &target)) return;
  std::string order_id;
  if (!DecodeToken(call.params["order_id"], &order_id)) return ctx.Failed(call, kBadRequest, kBadBody);
  hwlib::future::MemoBase memo;
  if (!ctx.ReadBody(call, &memo)) return;
  const std::string& user_key = target.trader->trader_name;
  // The order is looked up under this account's key, so an id belonging to another account counts
  // as missing.
  auto node = ctx.front_core->GetDb()->GetReader(0)->GetNode<LmOrder>(
      hwlib::future::OrderBase::MakeKey(user_key, order_id));
  if (!node || !node->content) return ctx.Failed(call, kBadRequest, "参数错误:不存在这条委托.");
  ctx.front_core->SetOrderMemo(user_key, order_id, memo);
  ctx.Success(call, kNoContent, "修改成功");
}

void ReqCancelMultiOrder(AdminContext& ctx, AdminCall& call) {
  CancelMultiOrder filter;
  if (!ctx.ReadBody(call, &filter)) return;
  Target target;
  if (!FindTarget(ctx, call, "用户无撤单权限", &target)) return;
  const std::string& user_key = target.trader->trader_name;
  auto request = std::make_shared<MultiCancel>();
  auto orders = ctx.front_core->GetDb()->GetReader(0)->CreateView<LmOrder>(LmViewKey::kAliveOrder, true, nullptr);
  ForEachWithPrefix(orders->NodeMap(), UserKeyPrefix(user_key), [&](const auto& node) {
    const auto& order = node->content;
    // The prefix narrows the walk to a range of keys; comparing the user key itself makes sure no
    // other account's order is cancelled.
    if (!order || order->UserKey() != user_key || order->status != OrderStatus::ALIVE) return;
    if (!filter.symbol.empty() && filter.symbol != order->Symbol()) return;
    if (filter.direction != Direction::INVALID && filter.direction != order->direction) return;
    if (filter.offset != Offset::INVALID && filter.offset != order->offset) return;
    if (filter.hedge_flag != OrderHedgeFlag::INVALID && filter.hedge_flag != order->hedge_flag) return;
    auto cancel = std::make_shared<CancelOrder>(user_key);
    cancel->order_id = order->order_id;
    request->pending.insert(cancel);
  });
  // Without a cancel no completion would ever come to answer the request, so it is answered here.
  if (request->pending.empty()) return ctx.Success(call, kNoContent, "撤单成功");
  // Completions may arrive after this handler has returned, when the call reference is no longer
  // valid, so the record keeps its own copy.
  request->call = std::make_shared<AdminCall>(call);
  // A request whose connection ends is dropped: its late completions answer nothing.
  std::weak_ptr<MultiCancel> weak = request;
  // The callback holds the record weakly, so it does not keep it alive; the completions below hold
  // it strongly until they are released.
  call.exchange->OnEnd([weak] {
    if (auto r = weak.lock()) {
      r->call = nullptr;
      r->pending.clear();
    }
  });
  std::weak_ptr<const void> alive = ctx.alive;
  AdminContext* context = &ctx;
  // Walking a copy matters because a completion erases from pending, which would break the
  // iteration. All cancels are in pending before the first is sent; adding them one by one while
  // sending could let an early completion find the set empty and answer too soon.
  const auto cancels = request->pending;  // completions may run inside ReqCancelOrder
  for (const auto& cancel : cancels) {
    ctx.trade_core->ReqCancelOrder(*cancel, nullptr, [context, alive, request, cancel](bool ok) {
      CancelCompleted(context, alive, request, cancel, ok);
    });
  }
}

}  // namespace lm

/*
 * Takes orders, exercise orders, cancels, pre-insert queries and transfers and hands each to the
 * simulated, sub-account or direct path named by the trade mode of the trader's group. Resolve
 * finds that route and caches it per user until the users or the modes change. ReqInsertOrder and
 * ReqInsertExecOrder test for a pause, check, route and enter the record; one refused after the
 * pause test is still entered, with its reason. The sub-account and direct paths may be null, so
 * their users test the pointer or ask MissingPathReason first. Outcomes go back through a
 * completion, a notice to the session, or both.
 */
#include <utility>

#include "base/date_time.h"
#include "db_tables/service_tables.h"
#include "db_tables/user_tables.h"
#include "foundation/soft_assert.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "jotlog/jotlog.h"
#include "market/backend.h"
#include "market/md_service.h"
#include "model/model_md.h"
#include "nodedb/node_db.h"
#include "rates/trade_mode.h"
#include "trade_core/backend_dispatch.h"
#include "trade_core/local_order_seq_manager.h"
#include "trade_core/order_index_table.h"
#include "trade_core/rate_limiter.h"
#include "trade_core/self_trade_manager.h"
#include "trade_core/trade_core_impl.h"
#include "trade_core/trade_paths.h"
#include "trade_core/trade_paths_util.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

using hwlib::future::OrderStatus;

constexpr const char* kSelfTradeReason = "当前委托可能导致自成交，请调整委托价格或者稍后再尝试";
constexpr int kModeSim = static_cast<int>(TradeMode::SIM);
constexpr int kModeProxy = static_cast<int>(TradeMode::PROXY);
constexpr int kModeReal = static_cast<int>(TradeMode::REAL);

void Notify(FrontSessionBase* session, int32_t code, const std::string& content) {
  if (session) session->OutputNotify(code, content, "WARNING", "MESSAGE");
}

// A refusal of the order (exercise order) id, or of its cancel, whose record the front core may
// hold under record_key: the notice names it, so that a gateway reading this server's notices
// never has to read a name out of its words.
void NotifyRefused(FrontSessionBase* session, int32_t code, const std::string& content, const std::string& record_key,
                   const std::string& id) {
  if (session) session->OutputRefusal(code, content, record_key, id);
}

void Complete(const TradeCore::Done& completion, bool ok) {
  // Callers that do not wait for an outcome pass an empty completion, and calling an empty
  // std::function would throw.
  if (completion) completion(ok);
}

// The finished command a condition-order completion receives when no back end answers.
std::shared_ptr<hwlib::UserCommand> FinishedCommand(int32_t code, const std::string& message) {
  auto command = std::make_shared<hwlib::UserCommand>();
  command->time_out_interval = 10000;
  command->result_code = code;
  command->status = hwlib::UserCommand::FINISHED;
  command->result_msg = message;
  return command;
}

// Why nothing is taken now: the journal cannot be written (nothing may change that a restart
// could not bring back), or the database hold is not confirmed (another process may take the
// database soon); null when nothing stands in the way.
const char* PausedReason(const TradeCoreOptions& options) {
  // Tested first, so the journal's reason wins when both hold; HoldPausesOrders relies on this
  // order.
  if (jotlog::JournalFailed()) return kJournalFailedReason;
  if (options.hold_unconfirmed && options.hold_unconfirmed()) return kHoldUnconfirmedReason;
  return nullptr;
}

// Why a cancel is not taken now: only a journal that cannot be written stops it. A cancel adds no
// risk and lets no second process trade, so the pause of an unconfirmed hold passes it (the
// journal takes it).
const char* CancelPausedReason() { return jotlog::JournalFailed() ? kJournalFailedReason : nullptr; }

// True, with the refusal told, when reason is set. An insert's refusal names its order id; a
// cancel's names the order it would have cancelled.
bool RefusedWhilePaused(const char* reason, FrontSessionBase* session, int32_t code, const char* prefix,
                        const std::string& id, const TradeCore::Done& completion) {
  if (reason == nullptr) return false;
  // A request without an id, such as a transfer, has nothing to name and gets a plain notice.
  if (id.empty()) {
    Notify(session, code, std::string(prefix) + reason);
  } else {
    // The record key is empty because the request stops here, before anything is entered under it.
    NotifyRefused(session, code, std::string(prefix) + reason, std::string(), id);
  }
  Complete(completion, false);
  return true;
}

}  // namespace

// -1 stands for a user whose trader, group or mode configuration was not found.
int TradeCoreImpl::Route::Mode() const { return config ? config->mode : -1; }

TradeCoreImpl::TradeCoreImpl(TradeCoreParts parts, std::shared_ptr<SimPath> sim, TradeCoreOptions options,
                             jotlog::Logger& logger)
    : parts_(std::move(parts)),
      options_(std::move(options)),
      logger_(logger.With("c2", "trade_core").Clone()),
      sim_(std::move(sim)),
      run_id_(hwlib::NowAsEpochNano()) {
  local_order_seq_ = std::make_shared<LocalOrderSeqManager>(parts_.front, parts_.db, logger_);
  // Both paths get the same two number sources, so they draw from common sequences and do not each
  // count on their own.
  const PathNumbers numbers{local_order_seq_, parts_.indexes};
  // A path without a factory stays null, which is how it is switched off.
  if (options_.make_proxy) proxy_ = options_.make_proxy(numbers);
  if (options_.make_real) real_ = options_.make_real(numbers);
  self_trade_ = std::make_unique<SelfTradeManager>(parts_.db, parts_.front, parts_.users, parts_.backend, logger_,
                                                   parts_.modes);
  rate_limiter_ = std::make_unique<RateLimiter>(parts_.db);
  // The broker-side records exist only where a trading client does.
  if (parts_.backend && parts_.backend->Api()) {
    // Comes after the paths are made, since it takes both of them; either may be null.
    backend_dispatch_ = BackendDispatch::Create(
        parts_.io, parts_.backend, parts_.md, parts_.front, parts_.users, parts_.modes, proxy_, real_,
        [this](const std::string& user_key) { return GetAliveSessions(user_key); }, logger_);
  }
}

TradeCoreImpl::~TradeCoreImpl() = default;

bool TradeCoreImpl::Loaded(std::string* err) const {
  // Stops at the first part that failed, so err holds that part's reason.
  return local_order_seq_->Loaded(err) && (!proxy_ || proxy_->Loaded(err)) && (!real_ || real_->Loaded(err)) &&
         self_trade_->Loaded(err) && rate_limiter_->Loaded(err);
}

TradeCoreImpl::Route TradeCoreImpl::Resolve(const std::string& user_key) {
  const uint64_t users_revision = parts_.users->Revision();
  const uint64_t modes_revision = parts_.modes->Revision();
  // A change of either revision may move any trader to another group or mode, so the whole cache
  // goes and not one entry.
  if (users_revision != routes_users_revision_ || modes_revision != routes_modes_revision_) {
    routes_.clear();
    routes_users_revision_ = users_revision;
    routes_modes_revision_ = modes_revision;
  }
  if (auto known = routes_.find(user_key); known != routes_.end()) return known->second;
  Route route;
  route.user = parts_.users->GetUser(user_key, true);
  route.trader = parts_.users->GetTrader(user_key);
  if (!route.trader) return route;  // not kept: unknown names must not grow the table
  route.group = parts_.users->GetGroup(route.trader->group_id);
  if (route.group) route.config = parts_.modes->GetTradeMode(route.group);
  // A route that lacks a group or configuration is kept as well; it is looked up again after the
  // next change of either revision.
  routes_.emplace(user_key, route);
  return route;
}

TradeCoreImpl::Route TradeCoreImpl::Lookup(const std::string& user_key, const char* config_text) {
  // Only the first missing part is reported, since the later ones follow from it. The route is
  // returned even so, and callers must be ready for null members.
  Route route = Resolve(user_key);
  if (!LM_SOFT_ASSERT_TEXT(logger_, route.trader, "trader != nullptr")) return route;
  if (!LM_SOFT_ASSERT_TEXT(logger_, route.group, "group != nullptr")) return route;
  LM_SOFT_ASSERT_TEXT(logger_, route.config, config_text);
  return route;
}

std::string TradeCoreImpl::MissingPathReason(int mode) const {
  if (mode == kModeProxy && !proxy_) return "分账户交易通道未启用";
  if (mode == kModeReal && !real_) return "直通交易通道未启用";
  // An empty text means that no path is missing; this also holds for modes other than these two,
  // such as the simulated one.
  return std::string();
}

void TradeCoreImpl::EnterFrontOrder(const hwlib::future::InsertOrder& order, const Route& route, bool ok,
                                    const std::string& reason) {
  // An order refused because its trader is unknown is entered too, with -1 as its account.
  const int64_t account_id = route.trader ? route.trader->id : -1;
  parts_.front->InputOrder(
      hwlib::future::OrderBase::MakeKey(order.user_key, order.order_id),
      [&](std::shared_ptr<LmOrder>& o) {
        // Must come first: the lines below overwrite parts of the freshly filled order, such as
        // its status when it is refused.
        paths::FillNewOrder(order, *o);
        o->lm_account_id = account_id;
        // Refused orders draw a number as well, for a history row is written only for numbered
        // states.
        o->order_int = parts_.indexes->Next(order.user_key);
        if (!ok) {
          // Entered dead at once, so that a refused order is never taken for one still working and
          // its reason stays with the record.
          o->status = OrderStatus::DEAD;
          o->dead_date_time = hwlib::NowAsEpochNano();
          o->status_msg = reason;
        }
      },
      false);
  // Must follow InputOrder, because the stored copy is read back from the front core by this key.
  if (!ok) StoreIfDaySettled(hwlib::future::OrderBase::MakeKey(order.user_key, order.order_id));
}

void TradeCoreImpl::StoreIfDaySettled(const std::string& order_key) {
  // The history writer logs only while trading and the settlement stored the day's orders
  // once: an order the settled day still takes is stored here, before its client is told, so
  // that a restart while settled brings it back.
  if (parts_.front->GetStatus() != CoreStatus::SETTLED || !parts_.db) return;
  auto node = parts_.front->GetDb()->GetReader(0)->GetNode<LmOrder>(order_key);
  if (!node || !node->content) return;
  std::string err;
  // A failed write is only logged; the order keeps its refused state in the front core and the
  // client is still told.
  if (!DBFrontCore(parts_.db).SaveSettledDayOrder(parts_.front->GetTradingDay(), *node->content, &err)) {
    logger_.With("fun", "StoreIfDaySettled").With("order_key", order_key).With("error", err)
        .Error("order of the settled day not stored");
  }
}

void TradeCoreImpl::ReqInsertOrder(const hwlib::future::InsertOrder& order, FrontSessionBase* session,
                                   bool skip_checks, Done completion) {
  LM_SOFT_ASSERT_TEXT(logger_, !order.order_id.empty(), "!insert_order.order_id.empty()");
  // Comes before the batch and the entry, so an order refused for a pause leaves no record in the
  // front core.
  if (RefusedWhilePaused(PausedReason(options_), session, INSERT_ORDER_FAILED, "下单失败, 原因:", order.order_id,
                         completion)) {
    return;
  }
  // The order's entry, fill and trades reach the views in one commit.
  FrontCoreInputBatch batch(*parts_.front);
  bool ok = true;
  std::string reason;
  // Resolved once for the checks and the routing.
  const Route route = Lookup(order.user_key);
  if (!skip_checks) {
    // Both checks are run, with no short cut between them; when both refuse, the self-trade reason
    // below replaces the other one.
    const bool no_self_trade = self_trade_->CheckInsertOrder(order);
    const bool admitted = CheckInsertOrder(order, route, &reason);
    ok = no_self_trade && admitted;
    if (!no_self_trade) reason = kSelfTradeReason;
  }
  const int mode = route.Mode();
  if (ok) {
    // Asked only for an admitted order, so it cannot overwrite the reason of a failed check.
    reason = MissingPathReason(mode);
    ok = reason.empty();
  }
  if (ok) {
    if (mode == kModeSim) {
      // The simulated path enters the front order itself, so the method must return here; going on
      // would enter the order a second time.
      sim_->ReqInsertOrder(order, std::move(completion));
      return;
    }
    // The completion is copied, not moved, because the refusal branch below uses the same
    // variable.
    if (mode == kModeProxy) proxy_->ReqInsertOrder(order, route.config->backend_id, completion);
    if (mode == kModeReal) real_->ReqInsertOrder(order, completion);
  }
  EnterFrontOrder(order, route, ok, reason);
  if (!ok) {
    // Runs only when no path took the order, so the completion is not called here for an order
    // that a path answers.
    Complete(completion, false);
    NotifyRefused(session, INSERT_ORDER_FAILED, "下单失败, 原因:" + reason,
                  hwlib::future::OrderBase::MakeKey(order.user_key, order.order_id), order.order_id);
  }
}

void TradeCoreImpl::ReqInsertExecOrder(const hwlib::future::InsertExecOrder& exec, FrontSessionBase* session,
                                       bool skip_checks, Done completion) {
  if (RefusedWhilePaused(PausedReason(options_), session, INSERT_EXEC_ORDER_FAILED, "", exec.exec_order_id,
                         completion)) {
    return;
  }
  FrontCoreInputBatch batch(*parts_.front);
  bool ok = true;
  std::string reason;
  if (!skip_checks) ok = CheckInsertExecOrder(exec, &reason);
  // Becomes false only when the sub-account path takes the exercise order; refused ones and those
  // of other modes keep true.
  bool store_only = true;
  Route route;
  if (ok) {
    // Resolved only after the checks pass. An exercise order refused by them keeps the empty route
    // and is entered with account -1.
    route = Lookup(exec.user_key);
    const int mode = route.Mode();
    reason = MissingPathReason(mode);
    ok = reason.empty();
    if (ok && mode == kModeReal) real_->ReqInsertExecOrder(exec, completion);
    if (ok && mode == kModeProxy) {
      proxy_->ReqInsertExecOrder(exec, route.config->backend_id, completion);
      store_only = false;
    }
  }
  const int64_t account_id = route.trader ? route.trader->id : -1;
  parts_.front->InputExecOrder(
      hwlib::future::ExecOrder::MakeKey(exec.user_key, exec.exec_order_id),
      [&](std::shared_ptr<LmExecOrder> e) {
        paths::FillNewExecOrder(exec, *e);
        e->lm_account_id = account_id;
        if (!ok) {
          // The order's own id fills the exchange's field, as a refused exercise order is sent to
          // no exchange that could give it one.
          e->exchange_exec_order_sysid = exec.exec_order_id;
          e->status_msg = reason;
        }
      },
      store_only);
  if (!ok) {
    Complete(completion, false);
    NotifyRefused(session, INSERT_EXEC_ORDER_FAILED, "行权失败, 原因:" + reason,
                  hwlib::future::ExecOrder::MakeKey(exec.user_key, exec.exec_order_id), exec.exec_order_id);
  }
}

void TradeCoreImpl::ReqCancelOrder(const hwlib::future::CancelOrder& cancel, FrontSessionBase* session,
                                   Done completion) {
  LM_SOFT_ASSERT_TEXT(logger_, !cancel.user_key.empty(), "!cancel_order.user_key.empty()");
  // Uses the narrower pause test, so a cancel still goes through while the database hold is
  // unconfirmed.
  if (RefusedWhilePaused(CancelPausedReason(), session, CANCEL_ORDER_FAILED, "撤单失败, 原因:", cancel.order_id,
                         completion)) {
    return;
  }
  FrontCoreInputBatch batch(*parts_.front);
  auto node = parts_.front->GetDb()->GetReader(0)->GetNode<LmOrder>(
      hwlib::future::OrderBase::MakeKey(cancel.user_key, cancel.order_id));
  const bool alive = node && node->content && node->content->status == OrderStatus::ALIVE;
  // An order that is unknown or already finished skips the lookup; the empty route then leads to
  // the same refusal as an unknown trader.
  const Route route = alive ? Resolve(cancel.user_key) : Route();
  if (!alive || !route.trader) {
    NotifyRefused(session, CANCEL_ORDER_FAILED, "撤单失败", std::string(), cancel.order_id);
    Complete(completion, false);
    return;
  }
  LM_SOFT_ASSERT_TEXT(logger_, route.group, "group != nullptr");
  // These tests only report. Without a group or configuration the mode is -1, and the choice below
  // is made with that value.
  LM_SOFT_ASSERT_TEXT(logger_, !route.group || route.config, "trade_mode_config != nullptr");
  const int mode = route.Mode();
  if (mode == kModeProxy && proxy_) {
    proxy_->ReqCancelOrder(cancel, session, std::move(completion));
  } else if (mode == kModeReal && real_) {
    real_->ReqCancelOrder(cancel, session, std::move(completion));
  } else if (mode == kModeSim) {
    sim_->ReqCancelOrder(cancel, std::move(completion));
  } else {
    NotifyRefused(session, CANCEL_ORDER_FAILED, "组不允许撤单", std::string(), cancel.order_id);
    // Callers waiting on the completion (a multi-cancel) must hear the refusal too.
    Complete(completion, false);
  }
}

void TradeCoreImpl::ReqCancelExecOrder(const hwlib::future::CancelExecOrder& cancel, FrontSessionBase* session,
                                       Done completion) {
  LM_SOFT_ASSERT_TEXT(logger_, !cancel.user_key.empty(), "!cancel_exec_order.user_key.empty()");
  if (RefusedWhilePaused(CancelPausedReason(), session, CANCEL_EXEC_ORDER_FAILED,
                         "撤单失败, 原因:", cancel.exec_order_id, completion)) {
    return;
  }
  auto node = parts_.front->GetDb()->GetReader(0)->GetNode<LmExecOrder>(
      hwlib::future::ExecOrder::MakeKey(cancel.user_key, cancel.exec_order_id));
  // Needs only a record, whatever its state; whether it can still be cancelled is left to the
  // path.
  const Route route = node && node->content ? Resolve(cancel.user_key) : Route();
  if (!route.trader) {
    NotifyRefused(session, CANCEL_EXEC_ORDER_FAILED, "撤单失败", std::string(), cancel.exec_order_id);
    Complete(completion, false);
    return;
  }
  LM_SOFT_ASSERT_TEXT(logger_, route.group, "group != nullptr");
  LM_SOFT_ASSERT_TEXT(logger_, !route.group || route.config, "trade_mode_config != nullptr");
  const int mode = route.Mode();
  if (mode == kModeProxy && proxy_) {
    proxy_->ReqCancelExecOrder(cancel, session, std::move(completion));
  } else if (mode == kModeReal && real_) {
    // There is no simulated branch here, so a cancel of an exercise order in that mode gets the
    // refusal below.
    real_->ReqCancelExecOrder(cancel, session, std::move(completion));
  } else {
    NotifyRefused(session, CANCEL_EXEC_ORDER_FAILED, "组不允许撤单", std::string(), cancel.exec_order_id);
    // As with order cancels: a caller waiting on the completion must hear the refusal.
    Complete(completion, false);
  }
}

void TradeCoreImpl::ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                                      std::function<void(const hwlib::future::kdp::PreInsertOrder&)> answer) {
  // Resolve and not Lookup, so that an unknown user is not reported as a broken setup. The answer
  // is called by the path chosen below; a return without a path leaves it uncalled.
  const Route resolved = Resolve(pre.user_id);
  const auto& trader = resolved.trader;
  if (!trader) return;  // the caller answers for an unknown user
  // The key joins the two ids with a dot, exchange first.
  auto instrument = parts_.md->GetInstrument(pre.exchange_id + "." + pre.instrument_id, true);
  if (!instrument) {
    logger_.With("fun", "ReqPreInsertOrder").With("instrument_id", pre.instrument_id).Info("get ins failed");
    return;
  }
  // A trader of this type goes straight to the direct path; no group or trade mode is asked for.
  if (trader->trader_type == TraderType::BACKEND) {
    if (real_) real_->ReqPreInsertOrder(pre, instrument, std::move(answer));
    return;
  }
  if (trader->trader_type != TraderType::FRONT) return;
  // Looked up again for its reports: a missing group or configuration matters only now that the
  // trader is known to be a front one.
  const Route route = Lookup(pre.user_id);
  const int mode = route.Mode();
  if (mode == kModeProxy && proxy_) {
    proxy_->ReqPreInsertOrder(pre, instrument, route.config->backend_id, std::move(answer));
  } else if (mode == kModeSim && instrument->base->product->product_class != hwlib::md::ProductClass::OPTION) {
    sim_->ReqPreInsertOrder(pre, instrument, std::move(answer));
  }
}

void TradeCoreImpl::TransferMoney(const hwlib::future::TransferMoney& money, FrontSessionBase* session,
                                  Done completion) {
  // A transfer has no order id, so the empty string makes the refusal a plain notice.
  if (RefusedWhilePaused(PausedReason(options_), session, TRANSFER_FAILED, "", std::string(), completion)) return;
  // The text only changes what is reported when the configuration is missing; the route is found
  // as for orders.
  const int mode = Lookup(money.user_key, "mode != nullptr").Mode();
  if (mode == kModeSim) {
    sim_->TransferMoney(money, session, std::move(completion));
  } else if (mode == kModeReal) {
    if (real_) {
      real_->TransferMoney(money, session, std::move(completion));
      return;
    }
    if (session) session->OutputNotify(TRANSFER_FAILED, MissingPathReason(mode), "WARNING", "MESSAGE");
    Complete(completion, false);
  }
}

void TradeCoreImpl::ReqQryTransferSerial(const hwlib::future::QueryTransferLog& query, FrontSessionBase* session,
                                         std::function<void(TransferLogs&)> result) {
  const int mode = Lookup(query.user_key, "mode != nullptr").Mode();
  if (mode == kModeSim) {
    sim_->ReqQryTransferSerial(query, session, std::move(result));
  } else if (mode == kModeReal && real_) {
    // The direct path is given the session and not the result callback, which only the simulated
    // path receives.
    real_->ReqQryTransferSerial(query, session);
  }
}

bool TradeCoreImpl::InsertConditionOrder(const std::string&, hwlib::future::InsertOrder& order, CommandDone done) {
  std::string reason;
  if (const char* paused = PausedReason(options_)) reason = paused;
  // A pause reason skips the checks, so they cannot replace it. Refused here, the order is not
  // entered in the front core, and false tells the caller so.
  if (!reason.empty() || !CheckInsertConditionOrder(order, &reason)) {
    done(FinishedCommand(-1, reason));
    return false;
  }
  const Route route = Lookup(order.user_key);
  const int mode = route.Mode();
  // Simulated orders are matched inside the server; the path enters the front order itself.
  if (mode == kModeSim) {
    // The path reports only true or false, turned here into the finished command the caller
    // expects, with code 0 or -1.
    sim_->ReqInsertOrder(order, [done](bool ok) { done(FinishedCommand(ok ? 0 : -1, ok ? "" : "下单失败")); });
    return true;
  }
  const std::string missing = MissingPathReason(mode);
  // Passed as a copy, since done is used again below when the path is missing.
  if (mode == kModeProxy && proxy_) proxy_->ReqInsertConditionOrder(order, route.config->backend_id, done);
  if (mode == kModeReal && real_) real_->ReqInsertConditionOrder(order, done);
  // Without its path the order is entered finished, so that it never waits for an answer.
  EnterFrontOrder(order, route, missing.empty(), missing);
  // Called after the entry, so the dead order is already on record when the caller hears of the
  // failure. The method still returns true, for the order was entered.
  if (!missing.empty()) done(FinishedCommand(-1, missing));
  return true;
}

// Compares pointers, not text, which works because PausedReason returns the constant itself. False
// when the journal has failed as well, since that reason comes first.
bool TradeCoreImpl::HoldPausesOrders() { return PausedReason(options_) == kHoldUnconfirmedReason; }

void TradeCoreImpl::CancelConditionOrder(const std::string& user_key, const std::string& order_id,
                                         CommandDone done) {
  auto node =
      parts_.front->GetDb()->GetReader(0)->GetNode<LmOrder>(hwlib::future::OrderBase::MakeKey(user_key, order_id));
  const bool alive = node && node->content && node->content->status == OrderStatus::ALIVE;
  // Resolve keeps an unknown trader unreported; Lookup below then reports a missing group or
  // configuration for a known one.
  if (!alive || !Resolve(user_key).trader) {
    done(FinishedCommand(-1, ""));
    return;
  }
  const int mode = Lookup(user_key).Mode();
  if (mode == kModeProxy && proxy_) {
    proxy_->CancelConditionOrder(user_key, order_id, std::move(done));
  } else if (mode == kModeReal && real_) {
    real_->CancelConditionOrder(user_key, order_id, std::move(done));
  } else if (mode == kModeSim) {
    hwlib::future::CancelOrder cancel(user_key);
    cancel.order_id = order_id;
    // The simulated path knows only the plain cancel, so its true or false is wrapped into a
    // finished command here.
    sim_->ReqCancelOrder(cancel, [done](bool ok) { done(FinishedCommand(ok ? 0 : -1, "")); });
  } else {
    done(FinishedCommand(-1, ""));
  }
}

std::map<int64_t, std::shared_ptr<AbnormalOrder>> TradeCoreImpl::ListAbnormalOrder() {
  // The list comes from the sub-account path alone, so without it the answer is an empty map and
  // not an error.
  if (!proxy_) return {};
  return proxy_->ListAbnormalOrder();
}

void TradeCoreImpl::SubscribeAbnormalOrder(std::function<void(std::shared_ptr<AbnormalOrder>)> listener) {
  // Without a sub-account path the listener is dropped and will not be called.
  if (proxy_) proxy_->SubscribeAbnormalOrder(std::move(listener));
}

bool TradeCoreImpl::ResolveAbnormalOrderToProxy(std::shared_ptr<AbnormalOrder> order,
                                                const std::string& front_user_key, std::string* err) {
  if (!proxy_) {
    if (err) *err = "异常委托不存在";  // without a proxy path nothing is listed
    return false;
  }
  return proxy_->ResolveAbnormalOrder(std::move(order), front_user_key, err);
}

std::shared_ptr<RiskControlRuleManager> TradeCoreImpl::GetRiskControlRuleManager() {
  return options_.rule_manager;
}

std::shared_ptr<TradeModeConfigManager> TradeCoreImpl::GetTradeModeConfigManager() { return parts_.modes; }

bool TradeCoreImpl::SetSelfTradeRule(const SelfTradeRule& rule, std::string* error) {
  return self_trade_->SetSelfTradeRule(rule, error);
}

// Returned by value, so a caller cannot change the rule in use; the pointer is never null, as an
// empty table yields a default rule.
SelfTradeRule TradeCoreImpl::GetSelfTradeRule() { return *self_trade_->GetSelfTradeRule(); }

bool TradeCoreImpl::AllowRequest(const std::string& user_key, int64_t session_id, InterfaceType type) {
  return rate_limiter_->AllowRequest(user_key, session_id, type);
}

bool TradeCoreImpl::UpdateRateLimit(InterfaceType type, int rate, int refill_rate, std::string* error) {
  return rate_limiter_->UpdateRateLimit(type, rate, refill_rate, error);
}

// Expects the low 32 bits of the session id, the key under which AllowRequest files the buckets.
void TradeCoreImpl::ClearSessionRateLimit(int32_t session) { rate_limiter_->ClearSessionRateLimit(session); }

void TradeCoreImpl::ResetLocalOrderSeq() { local_order_seq_->Reset(); }

}  // namespace lm

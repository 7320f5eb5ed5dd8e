/*
 * Carries orders of front (sub-account) users to a shared broker account and brings the broker's
 * reports back to them. Outgoing requests swap the front user for the back account, and a stored
 * relation links each front order key to the broker's; reports look that relation up in reverse
 * and enter the front core under the front key. An order without a relation is booked directly
 * when it names its own front user, otherwise it is listed as abnormal until someone assigns it.
 * Orders and exercise orders keep separate relations but share the tracker of unconfirmed
 * requests, which sees both the request's completion and the broker's later report. Relations are
 * loaded in the constructor, so Loaded has to be asked before relying on them.
 */
#include "trade_core/trade_core_proxy.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <set>
#include <utility>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/table_access.h"
#include "foundation/soft_assert.h"
#include "front_core/front_core.h"
#include "front_core/front_core_json.h"
#include "market/backend.h"
#include "model/model_future.h"
#include "model/model_future_command.h"
#include "model/model_md.h"
#include "rates/trade_mode.h"
#include "trade_core/local_order_seq_manager.h"
#include "trade_core/order_index_table.h"
#include "trade_core/trade_paths_util.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::ExecOrderResultType;
using hwlib::future::Offset;
using hwlib::future::OrderStatus;

// Front order ids of resolved abnormal orders: the process start separates runs (so ids of
// a restart on the same day never meet earlier ones), the counter separates resolves.
std::string NextAbnormalFrontOrderId() {
  // A function static is evaluated once, on the first call, so all ids of a run share this prefix
  // and only the counter moves: "abnormal|<start>|1", then "abnormal|<start>|2".
  static const int64_t start = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  // Neither counter here is atomic or locked, so calls must not overlap.
  static int32_t counter = 0;
  return "abnormal|" + std::to_string(start) + "|" + std::to_string(++counter);
}

// Starts at 1 and restarts with the process, so an abnormal id has a meaning only within one run;
// it is separate from the counter inside the front order ids.
int64_t NextAbnormalId() {
  static int64_t counter = 0;
  return ++counter;
}

}  // namespace

// Without a database there is no relation writer, and both relation stores then get a null one.
// The two stores share one writer but each has its own log path, built from its table name.
TradeCoreProxyImpl::TradeCoreProxyImpl(std::shared_ptr<FrontCore> front, std::shared_ptr<MdService> md,
                                       std::shared_ptr<Backend> backend, std::shared_ptr<UserGroupRole> users,
                                       std::shared_ptr<TradeModeConfigManager> modes, std::shared_ptr<DBAccess> db,
                                       PathNumbers numbers, const BrokerPathOptions& options, jotlog::Logger& logger)
    : front_(std::move(front)),
      md_(std::move(md)),
      backend_(std::move(backend)),
      users_(std::move(users)),
      modes_(std::move(modes)),
      db_(std::move(db)),
      seq_(std::move(numbers.local_seq)),
      indexes_(std::move(numbers.indexes)),
      logger_(logger.With("c3", "trade_core_proxy").Clone()),
      custom_product_info_(options.custom_product_info),
      relation_writer_(db_ ? std::make_shared<RelationWriter>(options.open_relation_db, logger_) : nullptr),
      orders_(db_, RelationLogPath(options.app_data_path, ProxyOrderKeyRelation::TABLENAME), relation_writer_, logger_),
      exec_orders_(db_, RelationLogPath(options.app_data_path, ProxyExecOrderKeyRelation::TABLENAME), relation_writer_,
                   logger_),
      unconfirmed_(front_, backend_,
                   UnconfirmedOrders::FrontActions(front_, indexes_, false,
                                                   [this](const std::string& back_user_key, const std::string&) {
                                                     // Captures a raw this because weak_from_this yields
                                                     // nothing usable while the constructor is still
                                                     // running.
                                                     return GetUserNameById(back_user_key);
                                                   }),
                   logger_) {
  // The || stops at the first failure, so when the order relations do not load, the exercise order
  // relations are not tried. The constructor does not throw; the text stays in load_error_ for
  // Loaded to report.
  if (!orders_.Load(&load_error_) || !exec_orders_.Load(&load_error_)) {
    logger_.With("fun", "TradeCoreProxy").With("error", load_error_).Error("start-up load failed");
  }
  // The day is read once and captured by value, so both lookups below keep asking for relations of
  // the start-up trading day even if the front core moves on to another.
  const int day = front_->GetTradingDay();
  unconfirmed_.AwaitRestored(
      [this, day](const std::string& user, const std::string& id) { return orders_.BackOfDay({user, id}, day); },
      [this, day](const std::string& user, const std::string& id) { return exec_orders_.BackOfDay({user, id}, day); });
}

// Returns null only when the index table has to be built here and cannot be. A failed relation
// load still yields an object, so the caller needs Loaded as well.
std::shared_ptr<TradeCoreProxy> TradeCoreProxy::Create(std::shared_ptr<FrontCore> front, std::shared_ptr<MdService> md,
                                                       std::shared_ptr<Backend> backend,
                                                       std::shared_ptr<UserGroupRole> users,
                                                       std::shared_ptr<TradeModeConfigManager> modes,
                                                       std::shared_ptr<DBAccess> db, PathNumbers numbers,
                                                       const BrokerPathOptions& options, jotlog::Logger& logger,
                                                       std::string* err) {
  // An index table handed in by the caller is used as it is; one is created only when the field is
  // empty. This must run before the moves below, since it still needs front and db.
  if (!numbers.indexes && !(numbers.indexes = OrderIndexTable::Create(*front, db, err))) return nullptr;
  return std::make_shared<TradeCoreProxyImpl>(std::move(front), std::move(md), std::move(backend), std::move(users),
                                              std::move(modes), std::move(db), std::move(numbers), options, logger);
}

// An empty load_error_ is the success mark. err may be null when the caller only wants the yes or
// no.
bool TradeCoreProxyImpl::Loaded(std::string* err) const {
  if (load_error_.empty()) return true;
  if (err) *err = load_error_;
  return false;
}

// ---- Key relations --------------------------------------------------------------------------

template <typename Row>
bool TradeCoreProxyImpl::SaveRelation(KeyRelationStore<Row>* store, const std::string& front_user_key,
                                      const std::string& front_id, const std::string& back_user_key,
                                      const std::string& back_id, std::string* err) {
  // Both relation tables have the same five columns, so one template fills either row type. The
  // current trading day goes into the row because broker reports are later checked against it to
  // drop those of a settled day.
  Row row;
  row.trading_day = front_->GetTradingDay();
  row.front_user_key = front_user_key;
  row.front_order_id = front_id;
  row.back_user_key = back_user_key;
  row.back_order_id = back_id;
  return store->Save(row, err);
}

bool TradeCoreProxyImpl::SaveKeyRelation(const std::string& front_user_key, const std::string& front_id,
                                         const std::string& back_user_key, const std::string& back_id,
                                         std::string* err) {
  return SaveRelation<ProxyOrderKeyRelation>(&orders_, front_user_key, front_id, back_user_key, back_id, err);
}

bool TradeCoreProxyImpl::SaveExecOrderKeyRelation(const std::string& front_user_key, const std::string& front_id,
                                                  const std::string& back_user_key, const std::string& back_id,
                                                  std::string* err) {
  return SaveRelation<ProxyExecOrderKeyRelation>(&exec_orders_, front_user_key, front_id, back_user_key, back_id,
                                                 err);
}

namespace {

// Looks a key pair up in either direction; it is a template because the two stores hold different
// row types. The outputs are written only on a hit, so after false they still hold whatever the
// caller had in them.
template <class Store>
bool Find(const Store& store, bool from_front, const std::string& a, const std::string& b, std::string* out_a,
          std::string* out_b) {
  // A null pointer means no relation. The result points into the store, so the pair is copied out
  // at once instead of being handed on.
  const auto* other = from_front ? store.BackOf({a, b}) : store.FrontOf({a, b});
  if (!other) return false;
  *out_a = other->first;
  *out_b = other->second;
  return true;
}

}  // namespace

bool TradeCoreProxyImpl::FrontKeyToBackKey(const std::string& front_user_key, const std::string& front_id,
                                           std::string* back_user_key, std::string* back_id) const {
  return Find(orders_, true, front_user_key, front_id, back_user_key, back_id);
}

bool TradeCoreProxyImpl::BackKeyToFrontKey(const std::string& back_user_key, const std::string& back_id,
                                           std::string* front_user_key, std::string* front_id) const {
  return Find(orders_, false, back_user_key, back_id, front_user_key, front_id);
}

bool TradeCoreProxyImpl::FrontExecOrderKeyToBackKey(const std::string& front_user_key, const std::string& front_id,
                                                    std::string* back_user_key, std::string* back_id) const {
  return Find(exec_orders_, true, front_user_key, front_id, back_user_key, back_id);
}

bool TradeCoreProxyImpl::BackExecOrderKeyToFrontKey(const std::string& back_user_key, const std::string& back_id,
                                                    std::string* front_user_key, std::string* front_id) const {
  return Find(exec_orders_, false, back_user_key, back_id, front_user_key, front_id);
}

// An empty name covers both a key that does not parse as an account id and an id the backend does
// not know.
std::string TradeCoreProxyImpl::GetUserNameById(const std::string& back_user_key) {
  int64_t id = 0;
  if (!paths::ParseAccountKey(back_user_key, &id)) return std::string();
  auto account = backend_->GetBackendAccount(id);
  return account ? account->user_name : std::string();
}

// Gives the backend account a user trades through, or -1 if the user is unknown, deleted, not a
// FRONT trader, without a group, or in a group whose mode is not PROXY. The mode is looked up on
// each call, so a changed configuration counts from the next call on.
int64_t TradeCoreProxyImpl::ProxyBackendOf(const std::string& front_user_key) {
  if (front_user_key.empty() || !users_ || !modes_) return -1;
  auto trader = users_->GetTrader(front_user_key);
  if (!trader || trader->deleted || trader->trader_type != TraderType::FRONT) return -1;
  auto group = users_->GetGroup(trader->group_id);
  auto config = group ? modes_->GetTradeMode(group) : nullptr;
  if (!config || config->mode != static_cast<int>(TradeMode::PROXY)) return -1;
  return config->backend_id;
}

// -1 stands for a user that cannot be found. Unlike ProxyBackendOf this does not look at deletion
// or trader type, so reports for a deleted trader's orders still get the account id.
int64_t TradeCoreProxyImpl::FrontAccountId(const std::string& front_user_key) {
  auto trader = front_user_key.empty() || !users_ ? nullptr : users_->GetTrader(front_user_key);
  return trader ? trader->id : -1;
}

// Recognises an order that reached the broker without passing through this proxy's relations. The
// product mark alone is not enough: the named user must also be configured to trade through the
// very account that reported the order, or it is treated as abnormal.
bool TradeCoreProxyImpl::IsDirectConnect(const std::string& user_key, const std::string& product,
                                         const std::string& back_user_key) {
  if (product != custom_product_info_ || user_key.empty()) return false;
  int64_t id = 0;
  return paths::ParseAccountKey(back_user_key, &id) && ProxyBackendOf(user_key) == id;
}

// ---- Orders to the broker -----------------------------------------------------------------

void TradeCoreProxyImpl::SendOrder(const hwlib::future::InsertOrder& order, int64_t backend_id,
                                   UnconfirmedOrders::Answer answer) {
  // The front keys are copied out before the command is built, because the command's user is
  // overwritten with the back account while the relation and the completion still need the front
  // user.
  const std::string front_user_key = order.user_key;
  const std::string front_order_id = order.order_id;
  const std::string back_user_key = std::to_string(backend_id);
  auto command = std::make_shared<hwlib::future::InsertOrder>(order);
  command->user_key = back_user_key;
  auto api = backend_->Api();
  if (!LM_SOFT_ASSERT_TEXT(logger_, api != nullptr, "api != nullptr")) return;
  // The completion may come after this object is gone. It holds a weak pointer so that a pending
  // request does not keep the proxy alive, and a late result is then simply not processed.
  std::weak_ptr<TradeCoreProxyImpl> weak = weak_from_this();
  auto after = [weak, front_user_key, front_order_id, answer = std::move(answer)](
                   std::shared_ptr<hwlib::future::InsertOrder> c) {
    if (auto self = weak.lock()) self->unconfirmed_.OnInsertDone(c, front_user_key, front_order_id, answer);
  };
  // The relation is saved through this callback because the broker-side id is known only once
  // SendRelated supplies it. The callback captures locals by reference, so it is valid only while
  // SendOrder is running; the completion above captures by value for that reason.
  paths::SendRelated<hwlib::future::InsertOrder>(
      *api, command, std::move(after), [&](const std::string& back_id, std::string* err) {
        return SaveKeyRelation(front_user_key, front_order_id, back_user_key, back_id, err);
      });
}

void TradeCoreProxyImpl::OnBackendReady(const std::string& back_user_key) {
  unconfirmed_.OnBackendReady(back_user_key, sessions_);
}

// Plain and condition orders take the same road through SendOrder and differ only in how the
// caller's callback is wrapped into an answer.
void TradeCoreProxyImpl::ReqInsertOrder(const hwlib::future::InsertOrder& order, int64_t backend_id, Done done) {
  SendOrder(order, backend_id, UnconfirmedOrders::Taken(std::move(done)));
}

void TradeCoreProxyImpl::ReqInsertConditionOrder(const hwlib::future::InsertOrder& order, int64_t backend_id,
                                                 CommandDone done) {
  SendOrder(order, backend_id, UnconfirmedOrders::Handed(std::move(done)));
}

// Same pattern as SendOrder, but the relation goes to the exercise order store and the result to
// the exercise order handler. An exercise order id is therefore never looked up among ordinary
// orders.
void TradeCoreProxyImpl::ReqInsertExecOrder(const hwlib::future::InsertExecOrder& exec, int64_t backend_id,
                                            Done done) {
  const std::string front_user_key = exec.user_key;
  const std::string front_exec_id = exec.exec_order_id;
  const std::string back_user_key = std::to_string(backend_id);
  auto command = std::make_shared<hwlib::future::InsertExecOrder>(exec);
  command->user_key = back_user_key;
  auto api = backend_->Api();
  if (!LM_SOFT_ASSERT_TEXT(logger_, api != nullptr, "api != nullptr")) return;
  std::weak_ptr<TradeCoreProxyImpl> weak = weak_from_this();
  auto after = [weak, front_user_key, front_exec_id, done = std::move(done)](
                   std::shared_ptr<hwlib::future::InsertExecOrder> c) {
    if (auto self = weak.lock()) self->unconfirmed_.OnExecInsertDone(c, front_user_key, front_exec_id, done);
  };
  paths::SendRelated<hwlib::future::InsertExecOrder>(
      *api, command, std::move(after), [&](const std::string& back_id, std::string* err) {
        return SaveExecOrderKeyRelation(front_user_key, front_exec_id, back_user_key, back_id, err);
      });
}

// The client knows only its own order id, so the broker's key must be found first; without a
// relation nothing is sent. A null session means there is no client to show the refusal to.
void TradeCoreProxyImpl::ReqCancelOrder(const hwlib::future::CancelOrder& cancel, FrontSessionBase* session,
                                        Done done) {
  std::string back_user_key, back_order_id;
  if (!FrontKeyToBackKey(cancel.user_key, cancel.order_id, &back_user_key, &back_order_id)) {
    if (session) {
      session->OutputRefusal(CANCEL_ORDER_FAILED, "撤单失败, 原因:找不到单号", std::string(), cancel.order_id);
    }
    return;
  }
  auto command = std::make_shared<hwlib::future::CancelOrder>(back_user_key);
  command->order_id = back_order_id;
  auto api = backend_->Api();
  if (!LM_SOFT_ASSERT_TEXT(logger_, api != nullptr, "api != nullptr")) return;
  // The command carries the broker's ids, while the completion gets the front ids, so a refusal
  // names the order the client knows. Only the fact that a session existed is passed on, not its
  // pointer, because the session may be closed by the time the answer comes.
  api->AsyncRequest<hwlib::future::CancelOrder>(
      command, paths::CancelDone<hwlib::future::CancelOrder>(session != nullptr, sessions_, cancel.user_key,
                                                             cancel.order_id, CANCEL_ORDER_FAILED, done));
}

void TradeCoreProxyImpl::ReqCancelExecOrder(const hwlib::future::CancelExecOrder& cancel, FrontSessionBase* session,
                                            Done done) {
  std::string back_user_key, back_exec_id;
  if (!FrontExecOrderKeyToBackKey(cancel.user_key, cancel.exec_order_id, &back_user_key, &back_exec_id)) {
    if (session) {
      session->OutputRefusal(CANCEL_EXEC_ORDER_FAILED, "撤单失败, 原因:找不到单号", std::string(),
                             cancel.exec_order_id);
    }
    // The callback hears of the failure here even when no session was there to receive the
    // message.
    if (done) done(false);
    return;
  }
  auto command = std::make_shared<hwlib::future::CancelExecOrder>(back_user_key);
  command->exec_order_id = back_exec_id;
  auto api = backend_->Api();
  if (!LM_SOFT_ASSERT_TEXT(logger_, api != nullptr, "api != nullptr")) return;
  api->AsyncRequest<hwlib::future::CancelExecOrder>(
      command, paths::CancelDone<hwlib::future::CancelExecOrder>(session != nullptr, sessions_, cancel.user_key,
                                                                 cancel.exec_order_id, CANCEL_EXEC_ORDER_FAILED, done));
}

// Cancels on behalf of a condition order processor and not of a client, so the outcome goes only
// to the callback and no session is notified.
void TradeCoreProxyImpl::CancelConditionOrder(const std::string& user_key, const std::string& order_id,
                                              CommandDone done) {
  std::string back_user_key, back_order_id;
  if (!FrontKeyToBackKey(user_key, order_id, &back_user_key, &back_order_id)) {
    // Nothing was sent: a refusal, or the waiting processor would place its order anyway.
    if (done) {
      // A finished command with code -1 is made up locally, so the processor handles an unknown
      // order like a refused cancel. The callback runs before this method returns, so the caller
      // must be ready for it at that point.
      auto command = std::make_shared<hwlib::UserCommand>();
      command->result_code = -1;
      command->status = hwlib::UserCommand::FINISHED;
      done(command);
    }
    return;
  }
  auto command = std::make_shared<hwlib::future::CancelOrder>(back_user_key);
  command->order_id = back_order_id;
  auto api = backend_->Api();
  if (!LM_SOFT_ASSERT_TEXT(logger_, api != nullptr, "api != nullptr")) return;
  // The callback is captured by value and no member is touched, so this completion needs no weak
  // pointer to the proxy.
  api->AsyncRequest<hwlib::future::CancelOrder>(command, [done](std::shared_ptr<hwlib::future::CancelOrder> c) {
    if (done) done(c);
  });
}

// ---- Broker updates -----------------------------------------------------------------------

void TradeCoreProxyImpl::InputFrontOrder(const hwlib::future::OrderBase& base, const std::string& front_user_key,
                                         const std::string& front_order_id, bool first_sight) {
  // Books the broker's order state under the front key. With first_sight the order enters as if
  // just accepted, whatever the broker already says of it; a second call without the flag must
  // follow to bring in the real state.
  const std::string back_order_id = base.order_id;
  const std::string backend_user = GetUserNameById(base.UserKey());
  const int64_t account_id = FrontAccountId(front_user_key);
  std::string local_seq;
  // An order without an exchange id gets no local sequence yet. The text then stays empty, and the
  // check further down leaves a sequence already stored on the order alone.
  if (!base.exchange_order_id.empty() && seq_) local_seq = seq_->GetLocalOrderSeq(base.exchange_order_id);
  const std::string front_key = hwlib::future::OrderBase::MakeKey(front_user_key, front_order_id);
  front_->InputOrder(front_key,
                     [&](std::shared_ptr<LmOrder>& o) {
                       // Taken before the next line overwrites the order with the broker's copy;
                       // afterwards the front core's own values could no longer be read from it.
                       const OrderIndexTable::OrderState stored(*o);
                       // Replaces the whole base part, including user and order id, with the
                       // broker's values. SetFrontOwner has to come after it, or the order would
                       // keep the broker's identity under a front key.
                       static_cast<hwlib::future::OrderBase&>(*o) = base;
                       paths::SetFrontOwner(*o, front_user_key, front_order_id, back_order_id, backend_user,
                                            account_id);
                       if (first_sight) {
                         // Undoes the broker's progress for the first entry: an order of 5 lots
                         // reported dead with 3 left enters alive with 5 left.
                         o->status = OrderStatus::ALIVE;
                         o->volume_left = o->volume_orign;
                       }
                       if (!local_seq.empty()) o->local_order_seq = local_seq;
                       // The assignment above also replaced the figures in the base part, so the
                       // trades already applied in the front core are counted again for this
                       // order.
                       paths::CountAppliedTrades(*front_, *md_, *o);
                       stored.Apply(*indexes_, *o);
                     },
                     false);
  // Trades the core kept for the order were applied as it came in.
  CountFrontTrades(front_key);
}

// Brings an order's traded figures into line with the trades applied in the front core. It is
// called after either an order or a trade came in, so the two may arrive in any order.
void TradeCoreProxyImpl::CountFrontTrades(const std::string& front_key) {
  auto node = front_->GetDb()->GetReader(0)->GetNode<LmOrder>(front_key);
  if (!node || !node->content) return;  // the core keeps the trade until its order comes
  // Counts on a private copy first. If the volume comes out the same, say 3 stored and 3 counted,
  // nothing is entered and the views see no needless update; with 3 stored and 5 counted the order
  // is entered again.
  LmOrder counted = *node->content;
  paths::CountAppliedTrades(*front_, *md_, counted);
  if (counted.trade_volume == node->content->trade_volume) return;
  front_->InputOrder(front_key,
                     [&](std::shared_ptr<LmOrder>& o) {
                       const OrderIndexTable::OrderState stored(*o);
                       // Counted afresh on the object the core hands out, so the copy above serves
                       // only for the decision and is not written back.
                       paths::CountAppliedTrades(*front_, *md_, *o);
                       stored.Apply(*indexes_, *o);
                     },
                     false);
}

// Books a broker trade for a front user and then refreshes the order it belongs to. A node that
// yields no committed trade is ignored.
void TradeCoreProxyImpl::InputFrontTrade(const TradeNode& node, const std::string& front_user_key,
                                         const std::string& front_order_id) {
  auto trade = paths::Committed(node);
  if (!trade) return;
  const hwlib::future::TradeBase base = *trade;
  const std::string back_user_key = base.UserKey();
  const std::string back_order_id = base.order_id;
  const std::string backend_user = GetUserNameById(back_user_key);
  const int64_t account_id = FrontAccountId(front_user_key);
  // The trade and its order's new figures reach the views in one commit.
  FrontCoreInputBatch batch(*front_);
  // The key joins the front user with the exchange's trade and order ids, so a trade reported
  // twice meets the same entry instead of making a second one.
  front_->InputTrade(hwlib::future::TradeBase::MakeKey(front_user_key, base.exchange_trade_id, base.exchange_order_id),
                     [&](std::shared_ptr<LmTrade>& t) {
                       static_cast<hwlib::future::TradeBase&>(*t) = base;
                       paths::SetFrontOwner(*t, front_user_key, front_order_id, back_order_id, backend_user,
                                            account_id);
                       // The index is drawn from the front user's own sequence, as the broker
                       // account mixes trades of several sub-accounts.
                       t->trade_int = indexes_->Next(front_user_key);
                     },
                     false);
  CountFrontTrades(hwlib::future::OrderBase::MakeKey(front_user_key, front_order_id));
}

// Finds the owner of a broker order in three steps: a stored relation, then the direct connection
// mark, then the abnormal list. Only the first two go on to booking.
void TradeCoreProxyImpl::OnBackendOrder(const OrderNode& node) {
  auto order = paths::Committed(node);
  if (!order) return;
  const std::string back_user_key = order->UserKey();
  std::string front_user_key, front_order_id;
  if (!BackKeyToFrontKey(back_user_key, order->order_id, &front_user_key, &front_order_id)) {
    if (!IsDirectConnect(order->request_id, order->UserProductInfo(), back_user_key)) {
      AddAbnormalOrder(node);
      return;
    }
    // A directly connected order has no relation: its request_id holds the front user, and the
    // broker's order id serves as the front order id too. OnBackendTrade makes the same choice, so
    // its trades find this order.
    front_user_key = order->request_id;
    front_order_id = order->order_id;
  } else if (OfEarlierDay(orders_.DayOfBack({back_user_key, order->order_id}), "order", order->order_id)) {
    return;
  }
  const hwlib::future::OrderBase base = *order;
  // Settled before the order is booked, so that a request still waiting for confirmation is
  // decided by what the broker reports.
  unconfirmed_.TakeBackVerdict(front_user_key, front_order_id, &base, sessions_);
  auto existing = front_->GetDb()->GetReader(0)->GetNode<LmOrder>(
      hwlib::future::OrderBase::MakeKey(front_user_key, front_order_id));
  // A node can exist without content, so both are checked. It is read before anything is entered
  // below, as the order would otherwise look known by its own first entry.
  const bool known = existing && existing->content;
  if (unconfirmed_.ReopensFinished(hwlib::future::OrderBase::MakeKey(front_user_key, front_order_id), base)) return;
  {
    // An order first seen finished and traded enters alive and untraded, so that it freezes what
    // its trades and its end then release; it takes the broker's state at once (the trades the
    // core held for it applied then), as no later report of it may ever come.
    FrontCoreInputBatch batch(*front_);
    // A dead order without trades skips the extra entry, and so does one the front core already
    // holds, since that one has entered alive earlier. For 5 lots ended with 2 traded, the core
    // sees first 5 lots alive, then the end with 2 traded.
    if (!known && base.status == OrderStatus::DEAD && base.VolumeTrade() > 0) {
      InputFrontOrder(base, front_user_key, front_order_id, true);
    }
    InputFrontOrder(base, front_user_key, front_order_id, false);
  }
  // Stands outside the batch's scope, so the order is already committed in the front core when the
  // tracker is told about it.
  unconfirmed_.OnBrokerOrder({back_user_key, order->order_id}, base);
}

// Follows the same owner search as OnBackendOrder, but a trade carries no direct connection mark
// itself, so its order has to be reached through the trade's order pointer.
void TradeCoreProxyImpl::OnBackendTrade(const TradeNode& node) {
  auto trade = paths::Committed(node);
  if (!trade) return;
  const std::string back_user_key = trade->UserKey();
  std::string front_user_key, front_order_id;
  if (BackKeyToFrontKey(back_user_key, trade->order_id, &front_user_key, &front_order_id)) {
    if (!OfEarlierDay(orders_.DayOfBack({back_user_key, trade->order_id}), "trade", trade->exchange_trade_id)) {
      // The trade proves the broker took the order, whatever its order record says yet.
      unconfirmed_.TakeBackVerdict(front_user_key, front_order_id, nullptr, sessions_);
      InputFrontTrade(node, front_user_key, front_order_id);
    }
    return;
  }
  auto order_node = trade->order_pointer.node;
  auto order = paths::Committed(order_node);
  if (order && IsDirectConnect(order->request_id, order->UserProductInfo(), back_user_key)) {
    InputFrontTrade(node, order->request_id, trade->order_id);
    return;
  }
  // A trade no sub-account owns is never dropped unseen: its order is listed as abnormal,
  // and resolving that order books the trade too.
  if (order) {
    AddAbnormalOrder(order_node);
    // Looked up again because AddAbnormalOrder returns nothing and does nothing for an order
    // listed before; in both cases the trade belongs to the entry found here.
    auto listed = abnormal_.find(order->GetKey());
    if (listed != abnormal_.end()) {
      auto& kept = listed->second->trades;
      // Repeated reports of a trade bring the same node, so comparing nodes keeps it in the list
      // once.
      if (std::find(kept.begin(), kept.end(), node) == kept.end()) kept.push_back(node);
    }
  } else {
    logger_.With("fun", "OnBackendTrade").With("user_key", back_user_key).With("order_id", trade->order_id)
        .With("exchange_trade_id", trade->exchange_trade_id).Warning("trade of no known order, waiting for its order");
  }
}

// Unlike an ordinary order, an exercise order without a relation is only logged: there is no
// direct connection case and no abnormal list for it.
void TradeCoreProxyImpl::OnBackendExecOrder(const ExecOrderNode& node) {
  auto exec = paths::Committed(node);
  if (!exec) return;
  const std::string back_user_key = exec->UserKey();
  const std::string back_exec_id = exec->exec_order_id;
  std::string front_user_key, front_exec_id;
  if (!BackExecOrderKeyToFrontKey(back_user_key, back_exec_id, &front_user_key, &front_exec_id)) {
    logger_.With("fun", "OnBackendExecOrder").With("user_key", back_user_key).With("exec_order_id", back_exec_id)
        .Warning("exercise order of no sub-account");
    return;
  }
  // A late result of a settled day's exercise order: the day's settlement zeroed its freeze.
  if (OfEarlierDay(exec_orders_.DayOfBack({back_user_key, back_exec_id}), "exercise order", back_exec_id)) return;
  const int64_t account_id = FrontAccountId(front_user_key);
  const hwlib::future::ExecOrder copy = *exec;
  const std::string key = hwlib::future::ExecOrder::MakeKey(front_user_key, front_exec_id);
  unconfirmed_.TakeBackExecVerdict(front_user_key, front_exec_id, copy, sessions_);
  // The broker's copy goes in first and the front identity over it; the other way round the copy
  // would wipe the front ids. The broker's id survives in its own field.
  auto fill = [&](std::shared_ptr<LmExecOrder>& e) {
    static_cast<hwlib::future::ExecOrder&>(*e) = copy;
    e->user_key = front_user_key;
    e->investor_id = front_user_key;
    e->exec_order_id = front_exec_id;
    e->backend_exec_order_id = back_exec_id;
    e->lm_account_id = account_id;
  };
  // Used for results other than NO_EXEC and CANCELED. The result is shown as UNKNOWN and the front
  // id stands in the exchange id field; both lines must follow fill, which has just copied the
  // broker's values there.
  auto as_unknown = [&](std::shared_ptr<LmExecOrder> e) {
    fill(e);
    e->exec_result = ExecOrderResultType::UNKNOWN;
    e->exchange_exec_order_sysid = front_exec_id;
  };
  auto as_is = [&](std::shared_ptr<LmExecOrder> e) { fill(e); };
  const ExecOrderResultType result = copy.exec_result;
  auto existing = front_->GetDb()->GetReader(0)->GetNode<LmExecOrder>(key);
  if (!existing || !existing->content) {
    // An exercise order the front core has not seen enters first as undecided and without an
    // exchange id; its actual result follows as a second input, so even one first seen as
    // cancelled passes through the open state.
    front_->InputExecOrder(key, [&](std::shared_ptr<LmExecOrder> e) {
      fill(e);
      e->exec_result = ExecOrderResultType::UNKNOWN;
      e->exchange_exec_order_sysid.clear();
    }, false);
    if (result == ExecOrderResultType::NO_EXEC) {
      front_->InputExecOrder(key, as_is, true);
    } else if (result == ExecOrderResultType::CANCELED) {
      front_->InputExecOrder(key, as_is, false);
    } else {
      front_->InputExecOrder(key, as_unknown, false);
    }
  } else if (unconfirmed_.ReopensEnded(key, copy)) {
    // Leaving here also skips the report to the tracker at the end, so a late state of an ended
    // exercise order changes nothing.
    return;
  } else if (result == ExecOrderResultType::NO_EXEC) {
    front_->InputExecOrder(key, as_is, true);
  } else if (result == ExecOrderResultType::CANCELED) {
    front_->InputExecOrder(key, as_is, false);
  } else {
    front_->InputExecOrder(key, as_unknown, true);
  }
  unconfirmed_.OnBrokerExecOrder({back_user_key, back_exec_id}, copy);
}

bool TradeCoreProxyImpl::OfEarlierDay(int relation_day, const char* what, const std::string& back_id) {
  return paths::OfEarlierDay(*front_, logger_, relation_day, what, back_id);
}

// ---- Abnormal orders ----------------------------------------------------------------------

void TradeCoreProxyImpl::AddAbnormalOrder(const OrderNode& node) {
  // Lists a broker order that no sub-account owns. Both order and trade reports can lead here,
  // repeatedly for one order, so the broker's order key decides whether it is new.
  auto order = paths::Committed(node);
  if (!order) return;
  const std::string key = order->GetKey();
  if (abnormal_.count(key)) return;  // announced once; the node shows its later states
  auto abnormal = std::make_shared<AbnormalOrder>();
  abnormal->id = NextAbnormalId();
  // Keeps the node and not a copy of the order, so resolving later reads the state of that moment,
  // including trades that came in meanwhile.
  abnormal->order = node;
  // Listed before the subscribers are called, so one that resolves the order at once finds it in
  // the list.
  abnormal_[key] = abnormal;
  logger_.With("fun", "AddAbnormalOrder").With("abnormal_order", ToFrontCoreJson(*order)).Info("AddAbnormalOrder");
  for (auto& subscriber : subscribers_) subscriber(abnormal);
}

// The internal map is keyed by the broker's order key; rekeying by id gives the order in which the
// entries were listed, as ids only grow.
std::map<int64_t, std::shared_ptr<AbnormalOrder>> TradeCoreProxyImpl::ListAbnormalOrder() {
  std::map<int64_t, std::shared_ptr<AbnormalOrder>> list;
  for (auto& [key, abnormal] : abnormal_) list[abnormal->id] = abnormal;
  return list;
}

// A subscriber hears only of orders listed from now on; earlier ones have to be fetched with
// ListAbnormalOrder. An empty function is not stored, since calling it would throw.
void TradeCoreProxyImpl::SubscribeAbnormalOrder(std::function<void(std::shared_ptr<AbnormalOrder>)> listener) {
  if (listener) subscribers_.push_back(std::move(listener));
}

// Gives an abnormal order to a front user. All checks come before the first booking, so a refusal
// leaves both the front core and the list as they were.
bool TradeCoreProxyImpl::ResolveAbnormalOrder(std::shared_ptr<AbnormalOrder> abnormal,
                                              const std::string& front_user_key, std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error) *error = reason;
    logger_.With("fun", "ResolveAbnormalOrder").With("front_user_key", front_user_key).With("reason", reason)
        .Warning("resolve refused");
    return false;
  };
  auto order = abnormal ? paths::Committed(abnormal->order) : nullptr;
  if (!order) return fail("异常委托不存在");
  auto listed = abnormal_.find(order->GetKey());
  // Compares the pointer and not just the key: the caller must pass the object it got from the
  // list or a subscription. An entry already resolved is no longer in the map and is refused here
  // too.
  if (listed == abnormal_.end() || listed->second != abnormal) return fail("异常委托已分配或不存在");
  const std::string back_user_key = order->UserKey();
  int64_t backend_id = 0;
  // The chosen user must trade in proxy mode through the account that holds the order, otherwise
  // the position would be booked to someone whose orders go elsewhere.
  if (!paths::ParseAccountKey(back_user_key, &backend_id) || ProxyBackendOf(front_user_key) != backend_id) {
    return fail("账户" + front_user_key + "不通过该委托的后端账户交易");
  }
  const std::string back_order_id = order->order_id;
  const std::string front_order_id = NextAbnormalFrontOrderId();
  const hwlib::future::OrderBase base = *order;
  // Enters alive and untraded first, so the trades booked next find their order and release what
  // it froze. The call after the trades brings in the broker's real state.
  InputFrontOrder(base, front_user_key, front_order_id, true);
  // The trades the order node lists and those that arrived on their own, each booked once.
  std::set<std::string> booked;
  auto book = [&](const TradeNode& trade) {
    auto committed = paths::Committed(trade);
    // insert reports whether the key is new, so a trade found both in the order's own list and
    // among the kept ones is booked on its first appearance only.
    if (committed && booked.insert(committed->GetKey()).second) InputFrontTrade(trade, front_user_key, front_order_id);
  };
  for (const auto& trade : order->trades) book(trade.node);
  for (const auto& trade : abnormal->trades) book(trade);
  InputFrontOrder(base, front_user_key, front_order_id, false);
  std::string err;
  if (!SaveKeyRelation(front_user_key, front_order_id, back_user_key, back_order_id, &err)) {
    // The order is booked already; keep it related in memory for the rest of the run.
    ProxyOrderKeyRelation row;
    row.front_user_key = front_user_key;
    row.front_order_id = front_order_id;
    row.back_user_key = back_user_key;
    row.back_order_id = back_order_id;
    orders_.KeepInMemory(row);
  }
  // Removed whether or not the relation could be saved, because the order is booked by now and
  // resolving it again would book it a second time under a new front id.
  abnormal_.erase(listed);
  logger_.With("fun", "ResolveAbnormalOrder").With("abnormal_order", ToFrontCoreJson(*order))
      .With("front_user_key", front_user_key).Info("ResolveAbnormalOrder");
  return true;
}

// ---- Pre-insert ---------------------------------------------------------------------------

void TradeCoreProxyImpl::FailPreInsert(const std::string& user_key, const std::string& reason) {
  paths::NotifyUser(sessions_, user_key, PRE_INSERT_FAILED, paths::PreInsertFailure(reason));
}

// Asks the broker for the margin rate and fills in the margin and, for opening orders, the largest
// volume the user's funds allow. Nothing is ordered. On a refusal the user is notified and answer
// is not called.
void TradeCoreProxyImpl::ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                                           std::shared_ptr<const hwlib::md::Instrument> instrument,
                                           int64_t backend_id, PreAnswer answer) {
  auto account = backend_->GetBackendAccount(backend_id);
  auto api = backend_->Api();
  if (!account || !api || !instrument) {
    FailPreInsert(pre.user_id, "后端账户不存在");
    return;
  }
  const std::string back_user_key = std::to_string(backend_id);
  auto query = std::make_shared<hwlib::future::QueryMarginRate>(back_user_key);
  query->exchange_id = instrument->ExchangeID();
  query->instrument_id = instrument->InstrumentID();
  std::weak_ptr<TradeCoreProxyImpl> weak = weak_from_this();
  // The shared pointers to the api and the instrument, and the copy of the request, live in the
  // callback until the broker answers; only the proxy is held weakly, so an answer after its end
  // is dropped.
  api->AsyncRequest<hwlib::future::QueryMarginRate>(
      query, [weak, api, back_user_key, instrument, pre, answer](std::shared_ptr<hwlib::future::QueryMarginRate> c) {
        auto self = weak.lock();
        if (!self) return;
        auto& log = self->logger_;
        auto fail = [&](const std::string& reason) { self->FailPreInsert(pre.user_id, reason); };
        // An empty rate ends the request without an answer; fail is handed in so that the reason
        // can reach the user from there.
        auto rate = paths::PreInsertRate(*api, back_user_key, *instrument, *c, pre, log, fail);
        if (!rate) return;
        hwlib::future::kdp::PreInsertOrder result = pre;
        double per_lot = 0;
        paths::SetPreInsertMargin(*instrument, *rate, result, &per_lot);
        // Only opening a position needs new margin. For other orders max_order_volume stays as it
        // came in the request.
        if (pre.offset == Offset::OPEN && (pre.direction == Direction::BUY || pre.direction == Direction::SELL)) {
          auto account_node = self->front_->GetDb()->GetReader(0)->GetNode<LmAccount>(
              hwlib::future::AccountBase::MakeKey(pre.user_id, 0, "CNY"));
          auto front_account = account_node ? account_node->content : nullptr;
          // No funds record or no usable margin per lot: the figures say nothing can be
          // opened, and the client is told why instead of receiving a division by zero.
          if (!front_account) {
            result.max_order_volume = 0;
            self->FailPreInsert(pre.user_id, "资金账户不存在");
          } else if (!(per_lot > 0) || !std::isfinite(per_lot)) {
            result.max_order_volume = 0;
            self->FailPreInsert(pre.user_id, "每手保证金为0, 无法计算可开手数");
          } else {
            // Whole lots only: 10000 available at 3000 per lot gives 3.33, so 3. Negative funds
            // give 0, and the upper limit is tested before the cast because a double beyond the
            // int32 range has no defined conversion.
            const double lots = std::floor(front_account->available / per_lot);
            result.max_order_volume = lots <= 0 ? 0 : lots >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(lots);
          }
        }
        // Also reached after the two notices above, so the client gets both the reason and a
        // result with a volume of 0.
        if (answer) answer(result);
        log.With("fun", "ReqPreInsertOrder").With("result_msg", c->result_msg)
            .With("max_volume", result.max_order_volume).With("pre_margin", result.pre_margin)
            .With("instrument_id", result.instrument_id).With("order_id", result.order_id)
            .Info("query pre_margin result");
      });
}

// Binds everything but the path numbers, so the caller can create the proxy once those are known.
std::function<std::shared_ptr<TradeCoreProxy>(PathNumbers)> MakeTradeCoreProxyFactory(
    std::shared_ptr<FrontCore> front, std::shared_ptr<MdService> md, std::shared_ptr<Backend> backend,
    std::shared_ptr<UserGroupRole> users, std::shared_ptr<TradeModeConfigManager> modes, std::shared_ptr<DBAccess> db,
    BrokerPathOptions options, jotlog::Logger& logger) {
  // The services are captured as shared pointers and copied on each call, so the factory can be
  // used more than once. The logger is held by reference and must outlive the returned function.
  return [front, md, backend, users, modes, db, options = std::move(options), &logger](PathNumbers numbers) {
    return TradeCoreProxy::Create(front, md, backend, users, modes, db, std::move(numbers), options, logger);
  };
}

}  // namespace lm

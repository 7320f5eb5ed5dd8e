/*
 * Sends front users' orders, exercise orders, cancels, transfers and queries to broker accounts,
 * and mirrors broker records back into the front core under the front users' keys. On the way out
 * the front user key is replaced by the broker account's numeric id, and for inserts the front and
 * broker order ids are saved as a pair. On the way back the account id leads to the user name and
 * the saved pair leads to the front order id, so both directions depend on the same relation
 * stores. Record handlers first drop records of an earlier trading day, then settle unconfirmed
 * requests, then write to the front core. Trades that arrive before their order wait in a shared
 * map until the order comes.
 */
#include "trade_core/trade_core_real.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <type_traits>
#include <utility>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/table_access.h"
#include "foundation/soft_assert.h"
#include "front_core/front_core.h"
#include "market/backend.h"
#include "model/model_future.h"
#include "model/model_future_command.h"
#include "model/model_md.h"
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

// Empty text passes, since there is no character to fail the test. The lambda takes unsigned char
// because isdigit has undefined behaviour for negative values, which a plain char can hold.
bool AllDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

// Later initialisers read earlier members: relation_writer_ uses db_ and logger_, both stores use
// relation_writer_, and unconfirmed_ uses front_, backend_ and indexes_. Members are initialised
// in the order the class declares them, so reordering those declarations would hand over members
// that are not built yet. Without a database there is no relation writer and both stores get a
// null one.
TradeCoreRealImpl::TradeCoreRealImpl(std::shared_ptr<FrontCore> front, std::shared_ptr<MdService> md,
                                     std::shared_ptr<Backend> backend, std::shared_ptr<UserGroupRole> users,
                                     std::shared_ptr<DBAccess> db, PathNumbers numbers,
                                     const BrokerPathOptions& options, jotlog::Logger& logger)
    : front_(std::move(front)),
      md_(std::move(md)),
      backend_(std::move(backend)),
      users_(std::move(users)),
      db_(std::move(db)),
      seq_(std::move(numbers.local_seq)),
      indexes_(std::move(numbers.indexes)),
      logger_(logger.With("c3", "trade_core_real").Clone()),
      relation_writer_(db_ ? std::make_shared<RelationWriter>(options.open_relation_db, logger_) : nullptr),
      orders_(db_, RelationLogPath(options.app_data_path, RealOrderKeyRelation::TABLENAME), relation_writer_, logger_),
      exec_orders_(db_, RelationLogPath(options.app_data_path, RealExecOrderKeyRelation::TABLENAME), relation_writer_,
                   logger_),
      unconfirmed_(front_, backend_,
                   UnconfirmedOrders::FrontActions(
                       front_, indexes_, true,
                       [](const std::string&, const std::string& front_user_key) { return front_user_key; }),
                   logger_) {
  // The day is read once, so the logged mirrors and the lookups built below agree on it even if
  // the front core moves on to another day later.
  const int day = front_->GetTradingDay();
  std::vector<std::string> mirrored_users;
  for (const auto& [id, account] : backend_->GetBackendAccountMap()) {
    // Deleted accounts and those with no front user name are left out, so no logged orders are
    // loaded for them.
    if (account && !account->deleted && !account->user_name.empty()) mirrored_users.push_back(account->user_name);
  }
  // The chain stops at the first load that fails, so load_error_ describes that failure and later
  // loads are not tried. Construction still completes; Loaded() is how a caller learns of it.
  if (!orders_.Load(&load_error_) || !exec_orders_.Load(&load_error_) ||
      !logged_.Load(db_, day, mirrored_users, &load_error_)) {
    logger_.With("fun", "TradeCoreReal").With("error", load_error_).Error("start-up load failed");
  }
  // Builds a lookup from a front user and front id to the broker side of the pair, limited to the
  // start-up day. A user without a broker account gives null, the same answer as an unknown id.
  // The store is captured by reference, so it has to be a member that lives as long as this
  // object.
  auto of_day = [this, day](const auto& store) {
    return [this, day, &store](const std::string& user, const std::string& id) {
      const std::string account = AccountKeyOf(user);
      return account.empty() ? nullptr : store.BackOfDay({account, id}, day);
    };
  };
  unconfirmed_.AwaitRestored(of_day(orders_), of_day(exec_orders_));
}

// Builds the index table when the caller brings none, and returns null if that fails. A failed
// start-up load does not give null here: the object is returned and Loaded() reports the error.
// The object has to be owned by a shared_ptr, because its methods call weak_from_this() for their
// replies.
std::shared_ptr<TradeCoreReal> TradeCoreReal::Create(std::shared_ptr<FrontCore> front, std::shared_ptr<MdService> md,
                                                     std::shared_ptr<Backend> backend,
                                                     std::shared_ptr<UserGroupRole> users,
                                                     std::shared_ptr<TradeModeConfigManager> /*modes*/,
                                                     std::shared_ptr<DBAccess> db, PathNumbers numbers,
                                                     const BrokerPathOptions& options, jotlog::Logger& logger,
                                                     std::string* err) {
  if (!numbers.indexes && !(numbers.indexes = OrderIndexTable::Create(*front, db, err))) return nullptr;
  return std::make_shared<TradeCoreRealImpl>(std::move(front), std::move(md), std::move(backend), std::move(users),
                                             std::move(db), std::move(numbers), options, logger);
}

// On success err is left as it was. It may be null when the caller needs just the yes or no.
bool TradeCoreRealImpl::Loaded(std::string* err) const {
  if (load_error_.empty()) return true;
  if (err) *err = load_error_;
  return false;
}

// ---- Key relations --------------------------------------------------------------------------

template <typename Row>
bool TradeCoreRealImpl::SaveRelation(KeyRelationStore<Row>* store, int64_t account_id, const std::string& front_id,
                                     const std::string& back_id, std::string* err) {
  // The pair is stamped with the front core's trading day at the moment of saving, not with the
  // broker's day. The record handlers use a relation's day to tell whether a broker record belongs
  // to an earlier day.
  Row row;
  row.trading_day = front_->GetTradingDay();
  row.back_account_id = account_id;
  row.front_order_id = front_id;
  row.back_order_id = back_id;
  return store->Save(row, err);
}

bool TradeCoreRealImpl::SaveKeyRelation(int64_t account_id, const std::string& front_id, const std::string& back_id,
                                        std::string* err) {
  return SaveRelation<RealOrderKeyRelation>(&orders_, account_id, front_id, back_id, err);
}

// Exercise orders have their own store, so an exercise order and a plain order with the same id on
// one account do not replace each other's pair.
bool TradeCoreRealImpl::SaveExecOrderKeyRelation(int64_t account_id, const std::string& front_id,
                                                 const std::string& back_id, std::string* err) {
  return SaveRelation<RealExecOrderKeyRelation>(&exec_orders_, account_id, front_id, back_id, err);
}

namespace {

// Looks up one side of a pair by the other, with the account id in its text form as part of the
// key: account 17 is looked up as "17". On a miss *out keeps its old value, and callers rely on
// that: they fill it with a fallback id first and ignore the return value.
template <class Store>
bool Find(const Store& store, bool from_front, int64_t account, const std::string& id, std::string* out) {
  const std::string key = std::to_string(account);
  const auto* other = from_front ? store.BackOf({key, id}) : store.FrontOf({key, id});
  if (!other) return false;
  *out = other->second;
  return true;
}

}  // namespace

bool TradeCoreRealImpl::FrontKeyToBackKey(int64_t account_id, const std::string& front_id, std::string* back_id) const {
  return Find(orders_, true, account_id, front_id, back_id);
}
bool TradeCoreRealImpl::BackKeyToFrontKey(int64_t account_id, const std::string& back_id, std::string* front_id) const {
  return Find(orders_, false, account_id, back_id, front_id);
}
bool TradeCoreRealImpl::FrontExecOrderKeyToBackKey(int64_t account_id, const std::string& front_id,
                                                   std::string* back_id) const {
  return Find(exec_orders_, true, account_id, front_id, back_id);
}
bool TradeCoreRealImpl::BackExecOrderKeyToFrontKey(int64_t account_id, const std::string& back_id,
                                                   std::string* front_id) const {
  return Find(exec_orders_, false, account_id, back_id, front_id);
}

// Maps a front user key to its broker account for outgoing requests. An empty or unknown key trips
// the soft assert and gives null, so callers must test the result.
std::shared_ptr<BackendAccount> TradeCoreRealImpl::AccountOfUser(const std::string& user_key) {
  auto account = user_key.empty() ? nullptr : backend_->GetBackendAccount(user_key);
  LM_SOFT_ASSERT_TEXT(logger_, account != nullptr, "backend != nullptr");
  return account;
}

// Gives the trader's own id, which is a different number from the broker account id used in
// requests and relation keys. An empty key, a missing user directory or an unknown trader gives
// -1, and the mirrored record is then filed with that value.
int64_t TradeCoreRealImpl::FrontAccountId(const std::string& front_user_key) {
  auto trader = front_user_key.empty() || !users_ ? nullptr : users_->GetTrader(front_user_key);
  return trader ? trader->id : -1;
}

// ---- Orders to the broker -----------------------------------------------------------------

std::string TradeCoreRealImpl::AccountKeyOf(const std::string& user_key) {
  // The quiet counterpart of AccountOfUser: a user without an account gives an empty string and no
  // assert, since restored entries may name such a user.
  auto account = user_key.empty() ? nullptr : backend_->GetBackendAccount(user_key);
  return account ? std::to_string(account->id) : std::string();
}

void TradeCoreRealImpl::SendOrder(const hwlib::future::InsertOrder& order, UnconfirmedOrders::Answer answer) {
  auto account = AccountOfUser(order.user_key);
  auto api = backend_->Api();
  if (!account || !LM_SOFT_ASSERT_TEXT(logger_, api != nullptr, "api != nullptr")) return;
  // The request is copied because the broker side needs the account id as user key, while the
  // relation and the reply still need the front user key. For a user on account 17 the command
  // carries "17" and order.user_key stays as it was.
  auto command = std::make_shared<hwlib::future::InsertOrder>(order);
  command->user_key = std::to_string(account->id);
  // The reply can arrive after this object is gone. A weak pointer lets it be dropped then, where
  // a strong one would keep the object alive until the broker answered.
  std::weak_ptr<TradeCoreRealImpl> weak = weak_from_this();
  auto after = [weak, front_user_key = order.user_key, front_order_id = order.order_id, answer = std::move(answer)](
                   std::shared_ptr<hwlib::future::InsertOrder> c) {
    if (auto self = weak.lock()) self->unconfirmed_.OnInsertDone(c, front_user_key, front_order_id, answer);
  };
  // The save callback gets the broker's order id and stores it against the front one, which is
  // what lets OnBackendOrder find the front order later. It borrows account and order by
  // reference, so it must not be called once this function has returned.
  paths::SendRelated<hwlib::future::InsertOrder>(
      *api, command, std::move(after), [&](const std::string& back_id, std::string* err) {
        return SaveKeyRelation(account->id, order.order_id, back_id, err);
      });
}

void TradeCoreRealImpl::ReqInsertOrder(const hwlib::future::InsertOrder& order, Done done) {
  SendOrder(order, UnconfirmedOrders::Taken(std::move(done)));
}

// Takes the same route as a plain order, relation included, so its broker records are resolved in
// the same way. The difference lies in how the caller's callback is wrapped for the reply.
void TradeCoreRealImpl::ReqInsertConditionOrder(const hwlib::future::InsertOrder& order, CommandDone done) {
  SendOrder(order, UnconfirmedOrders::Handed(std::move(done)));
}

void TradeCoreRealImpl::ReqInsertExecOrder(const hwlib::future::InsertExecOrder& exec, Done done) {
  auto account = AccountOfUser(exec.user_key);
  auto api = backend_->Api();
  if (!account || !LM_SOFT_ASSERT_TEXT(logger_, api != nullptr, "api != nullptr")) return;
  // The front id is kept by value because the reply handler needs it after exec may have gone out
  // of scope.
  const std::string front_exec_id = exec.exec_order_id;
  auto command = std::make_shared<hwlib::future::InsertExecOrder>(exec);
  command->user_key = std::to_string(account->id);
  std::weak_ptr<TradeCoreRealImpl> weak = weak_from_this();
  auto after = [weak, front_user_key = exec.user_key, front_exec_id, done = std::move(done)](
                   std::shared_ptr<hwlib::future::InsertExecOrder> c) {
    if (auto self = weak.lock()) self->unconfirmed_.OnExecInsertDone(c, front_user_key, front_exec_id, done);
  };
  paths::SendRelated<hwlib::future::InsertExecOrder>(
      *api, command, std::move(after), [&](const std::string& back_id, std::string* err) {
        return SaveExecOrderKeyRelation(account->id, front_exec_id, back_id, err);
      });
}

// Shared by plain and exercise cancels. The exec flag picks the relation store and the Cancel type
// picks the field that receives the id, so the two must agree: exec is true exactly when Cancel is
// CancelExecOrder.
template <typename Cancel>
void TradeCoreRealImpl::SendCancel(const std::string& user_key, const std::string& front_id, bool exec,
                                   std::function<void(std::shared_ptr<Cancel>)> after) {
  auto account = AccountOfUser(user_key);
  auto api = backend_->Api();
  if (!account || !LM_SOFT_ASSERT_TEXT(logger_, api != nullptr, "api != nullptr")) return;
  // Starts as the front id so that an order without a saved pair is cancelled under the id the
  // user sees. That matches ResolveOrderRecord, which shows such orders under the broker's own id.
  std::string back_id = front_id;
  if (exec) {
    FrontExecOrderKeyToBackKey(account->id, front_id, &back_id);
  } else {
    FrontKeyToBackKey(account->id, front_id, &back_id);
  }
  auto command = std::make_shared<Cancel>(std::to_string(account->id));
  // The choice is made at compile time because the two command types name their id field
  // differently; a plain if would have to compile both assignments for both types.
  if constexpr (std::is_same_v<Cancel, hwlib::future::CancelExecOrder>) {
    command->exec_order_id = back_id;
  } else {
    command->order_id = back_id;
  }
  api->AsyncRequest<Cancel>(command, std::move(after));
}

void TradeCoreRealImpl::ReqCancelOrder(const hwlib::future::CancelOrder& cancel, FrontSessionBase* session,
                                       Done done) {
  // The session pointer is not kept for the reply; what is passed on is whether there was one. The
  // reply has the session lookup and the user key to work with, so it need not touch a session
  // that closed meanwhile.
  SendCancel<hwlib::future::CancelOrder>(
      cancel.user_key, cancel.order_id, false,
      paths::CancelDone<hwlib::future::CancelOrder>(session != nullptr, sessions_, cancel.user_key, cancel.order_id,
                                                    CANCEL_ORDER_FAILED, done));
}

void TradeCoreRealImpl::ReqCancelExecOrder(const hwlib::future::CancelExecOrder& cancel, FrontSessionBase* session,
                                           Done done) {
  SendCancel<hwlib::future::CancelExecOrder>(
      cancel.user_key, cancel.exec_order_id, true,
      paths::CancelDone<hwlib::future::CancelExecOrder>(session != nullptr, sessions_, cancel.user_key,
                                                        cancel.exec_order_id, CANCEL_EXEC_ORDER_FAILED, done));
}

// Has no session to tell of a failure, so the finished command itself goes to the callback, which
// can read the result from it. A null callback is accepted.
void TradeCoreRealImpl::CancelConditionOrder(const std::string& user_key, const std::string& order_id,
                                             CommandDone done) {
  SendCancel<hwlib::future::CancelOrder>(user_key, order_id, false,
                                         [done](std::shared_ptr<hwlib::future::CancelOrder> c) {
                                           if (done) done(c);
                                         });
}

// ---- Mirroring of broker records ----------------------------------------------------------

std::shared_ptr<BackendAccount> TradeCoreRealImpl::AccountOfRecord(const std::string& back_user_key,
                                                                  const char* expression) {
  // This check just reports a malformed key; the parse below decides whether an account is found.
  // The expression argument is the text reported when the account is missing, so that each
  // handler's failure reads in its own terms.
  LM_SOFT_ASSERT_TEXT(logger_, AllDigits(back_user_key),
                      "std::all_of(back_user_key.begin(), back_user_key.end(), ::isdigit)");
  int64_t id = 0;
  // The numeric id selects the lookup by account id, not the one by front user key that outgoing
  // requests use.
  auto account = paths::ParseAccountKey(back_user_key, &id) ? backend_->GetBackendAccount(id) : nullptr;
  if (!LM_SOFT_ASSERT_TEXT(logger_, account != nullptr, expression)) return nullptr;
  // An account without a user name has no front user to file records under, so it counts as not
  // found.
  if (!LM_SOFT_ASSERT_TEXT(logger_, !account->user_name.empty(), "!front_user_key.empty()")) return nullptr;
  return account;
}

// Turns a broker record's account and order id into the front user, front order id and trader id.
// When it returns false, out has not been filled and the record has to be dropped.
bool TradeCoreRealImpl::ResolveOrderRecord(const std::string& back_user_key, const std::string& back_order_id,
                                           Resolved* out) {
  LM_SOFT_ASSERT_TEXT(logger_, !back_user_key.empty() && !back_order_id.empty(),
                      "!back_user_key.empty() && !back_order_id.empty()");
  auto account = AccountOfRecord(back_user_key, "back_account != nullptr");
  if (!account) return false;
  out->front_user_key = account->user_name;
  // The broker's id is the fallback for an order with no saved pair. For example, broker order
  // "B7" paired with "F1" resolves to "F1", and without the pair it stays "B7".
  out->front_order_id = back_order_id;
  BackKeyToFrontKey(account->id, back_order_id, &out->front_order_id);
  out->lm_account_id = FrontAccountId(out->front_user_key);
  return true;
}

bool TradeCoreRealImpl::OfEarlierDay(const std::string& back_user_key, int relation_day, const char* what,
                                     const std::string& back_id) {
  // The day saved with the relation wins. A relation day of 0 means there is none to go by, and
  // the broker's current trading day for that account is used instead.
  const int day = relation_day != 0 ? relation_day : paths::BrokerTradingDay(*backend_, back_user_key);
  return paths::OfEarlierDay(*front_, logger_, day, what, back_id);
}

// Brings back an order and its trades from the day's logs the first time the broker mentions that
// order. The handlers call it before filing the live record, so the broker's newer data lands on
// top of the logged state and not beneath it.
void TradeCoreRealImpl::RestoreLogged(const std::string& back_user_key, const std::string& front_order_key) {
  auto node = front_->GetDb()->GetReader(0)->GetNode<LmOrder>(front_order_key);
  // An order the front core already holds is left alone, since logged content could overwrite
  // newer data.
  if (node && node->content) return;
  // The logs are of the front core's day: a broker on another tells of other orders.
  const int broker_day = paths::BrokerTradingDay(*backend_, back_user_key);
  // A broker day of 0 is taken as unknown and does not block the restore; a known day that differs
  // from the front's does.
  if (broker_day != 0 && broker_day != front_->GetTradingDay()) return;
  LoggedMirrors::Order logged;
  if (!logged_.Take(front_order_key, &logged)) return;
  front_->InputRestored([&] {
    front_->InputOrder(front_order_key, [&](std::shared_ptr<LmOrder>& o) { *o = *logged.order; }, true);
    for (const auto& trade : logged.trades) {
      front_->InputTrade(trade->GetKey(), [&](std::shared_ptr<LmTrade>& t) { *t = *trade; }, true);
    }
  });
}

// Mirrors one broker order. The sequence matters: resolve the front names, drop earlier days,
// restore logged state, settle the pending insert, and then write the order.
void TradeCoreRealImpl::OnBackendOrder(const OrderNode& node) {
  auto order = paths::Committed(node);
  Resolved resolved;
  if (!order || !ResolveOrderRecord(order->UserKey(), order->order_id, &resolved)) return;
  const std::string back_order_id = order->order_id;
  if (OfEarlierDay(order->UserKey(), orders_.DayOfBack({order->UserKey(), back_order_id}), "order", back_order_id)) {
    return;
  }
  const std::string& front_user_key = resolved.front_user_key;
  const std::string& front_order_id = resolved.front_order_id;
  const int64_t account_id = resolved.lm_account_id;
  const hwlib::future::OrderBase base = *order;
  std::string local_seq;
  // The local sequence number depends on the exchange's order id, which may still be empty in an
  // order's early records. While it is empty no number is asked for, and the write below leaves
  // any number already stored.
  if (!base.exchange_order_id.empty() && seq_) local_seq = seq_->GetLocalOrderSeq(base.exchange_order_id);
  const std::string front_key = hwlib::future::OrderBase::MakeKey(front_user_key, front_order_id);
  RestoreLogged(order->UserKey(), front_key);
  // Runs before the reopen check, so a record that is then kept out of the front core can still
  // settle a waiting request.
  unconfirmed_.TakeBackVerdict(front_user_key, front_order_id, &base, sessions_);
  // Stops a record that would reopen an order already finished on the front side. It returns
  // before the early trades are claimed, so those stay parked for a later record.
  if (unconfirmed_.ReopensFinished(front_key, base)) return;
  std::set<std::string> early_trades;
  auto pending = pending_trade_keys_.find(front_key);
  if (pending != pending_trade_keys_.end()) {
    // OnBackendTrade parks trade keys here when the order is not known yet. They are moved out and
    // the entry erased, so each parked set is merged into the order once.
    early_trades = std::move(pending->second);
    pending_trade_keys_.erase(pending);
  }
  front_->InputOrder(front_key, [&](std::shared_ptr<LmOrder>& o) {
    // The earlier state has to be captured before the next line overwrites the broker part of the
    // order, because Apply needs it at the end to bring the indexes into line with the new state.
    const OrderIndexTable::OrderState stored(*o);
    static_cast<hwlib::future::OrderBase&>(*o) = base;
    // The assignment above also brought in the broker's user key and order id. The front names
    // have to be put back after it, or the stored order would disagree with the key it is filed
    // under.
    paths::SetFrontOwner(*o, front_user_key, front_order_id, back_order_id, front_user_key, account_id);
    o->is_real_account = true;
    if (!local_seq.empty()) o->local_order_seq = local_seq;
    // Early trades join the set before CountAppliedTrades runs, so the count covers them too. With
    // "T1" parked and "T2" already in the set, the count sees both.
    o->trade_key_set.insert(early_trades.begin(), early_trades.end());
    paths::CountAppliedTrades(*front_, *md_, *o);
    stored.Apply(*indexes_, *o);
  }, true);
  // Told last, when the front core has been given the order. The broker-side key is passed here,
  // unlike the front names given to TakeBackVerdict.
  unconfirmed_.OnBrokerOrder({order->UserKey(), back_order_id}, base);
}

// Mirrors one broker trade and ties it to its order, whichever of the two arrives first. The
// order's front names are resolved from the trade's order id, so a trade lands under the same
// front order key that OnBackendOrder builds.
void TradeCoreRealImpl::OnBackendTrade(const TradeNode& node) {
  auto trade = paths::Committed(node);
  Resolved resolved;
  if (!trade || !ResolveOrderRecord(trade->UserKey(), trade->order_id, &resolved)) return;
  const std::string back_order_id = trade->order_id;
  // The day is looked up through the order's relation, as trades have none of their own; the trade
  // id serves to identify the record in the check.
  if (OfEarlierDay(trade->UserKey(), orders_.DayOfBack({trade->UserKey(), back_order_id}), "trade",
                   trade->exchange_trade_id)) {
    return;
  }
  const std::string& front_user_key = resolved.front_user_key;
  const std::string& front_order_id = resolved.front_order_id;
  const int64_t account_id = resolved.lm_account_id;
  const hwlib::future::TradeBase base = *trade;
  // The key needs both exchange ids, so trades of different exchange orders stay apart even if
  // their trade ids are equal.
  const std::string trade_key =
      hwlib::future::TradeBase::MakeKey(front_user_key, base.exchange_trade_id, base.exchange_order_id);
  const std::string order_key = hwlib::future::OrderBase::MakeKey(front_user_key, front_order_id);
  RestoreLogged(trade->UserKey(), order_key);
  // The trade proves the broker took the order, whatever its order record says yet.
  unconfirmed_.TakeBackVerdict(front_user_key, front_order_id, nullptr, sessions_);
  // The trade and its order's trade list reach the views in one commit.
  FrontCoreInputBatch batch(*front_);
  front_->InputTrade(trade_key, [&](std::shared_ptr<LmTrade>& t) {
    // Both values must be read before the assignment below replaces the broker part. An empty user
    // key marks a record that was just created; otherwise the trade was stored before, and
    // NumberTrade is given its existing number as well.
    const bool stored = !t->user_key.empty();
    const int32_t number = t->trade_int;
    static_cast<hwlib::future::TradeBase&>(*t) = base;
    paths::SetFrontOwner(*t, front_user_key, front_order_id, back_order_id, front_user_key, account_id);
    t->is_real_account = true;
    indexes_->NumberTrade(stored, number, *t);
  }, true);
  auto order_node = front_->GetDb()->GetReader(0)->GetNode<LmOrder>(order_key);
  if (order_node && order_node->content) {
    front_->InputOrder(order_key, [&](std::shared_ptr<LmOrder>& o) {
      const OrderIndexTable::OrderState stored(*o);
      // The key goes into a set, so a trade reported twice is listed once. The order's count is
      // then worked out again from the whole set, not raised by this trade's volume, and a repeat
      // does not inflate it.
      o->trade_key_set.insert(trade_key);
      paths::CountAppliedTrades(*front_, *md_, *o);
      stored.Apply(*indexes_, *o);
    }, true);
  } else {
    // The order is not in the front core yet. The trade itself is already filed above; its key
    // waits here until OnBackendOrder merges it under the same order key.
    pending_trade_keys_[order_key].insert(trade_key);
  }
}

// Follows the order path with the exercise relation store, but without trades, index numbers or
// restored logs to handle.
void TradeCoreRealImpl::OnBackendExecOrder(const ExecOrderNode& node) {
  auto exec = paths::Committed(node);
  if (!exec) return;
  const std::string back_user_key = exec->UserKey();
  const std::string back_exec_id = exec->exec_order_id;
  LM_SOFT_ASSERT_TEXT(logger_, !back_user_key.empty() && !back_exec_id.empty(),
                      "!back_user_key.empty() && !back_exec_order_id.empty()");
  auto account = AccountOfRecord(back_user_key, "back_account != nullptr");
  if (!account) return;
  if (OfEarlierDay(back_user_key, exec_orders_.DayOfBack({back_user_key, back_exec_id}), "exercise order",
                   back_exec_id)) {
    return;
  }
  const std::string front_user_key = account->user_name;
  // As with plain orders, the broker's id stands in when no pair was saved.
  std::string front_exec_id = back_exec_id;
  BackExecOrderKeyToFrontKey(account->id, back_exec_id, &front_exec_id);
  const hwlib::future::ExecOrder copy = *exec;
  const std::string front_key = hwlib::future::ExecOrder::MakeKey(front_user_key, front_exec_id);
  // Settles the waiting request first, so that a record rejected by the next check as reopening an
  // ended exercise order still counts as the broker's answer.
  unconfirmed_.TakeBackExecVerdict(front_user_key, front_exec_id, copy, sessions_);
  if (unconfirmed_.ReopensEnded(front_key, copy)) return;
  front_->InputExecOrder(front_key,
                         [&](std::shared_ptr<LmExecOrder> e) {
                           static_cast<hwlib::future::ExecOrder&>(*e) = copy;
                           // These follow the whole-record copy because it brought in the broker's
                           // keys. The broker's id is kept in its own field so that the front
                           // record can still be matched to the broker's.
                           e->user_key = front_user_key;
                           e->exec_order_id = front_exec_id;
                           e->backend_exec_order_id = back_exec_id;
                         },
                         true);
  unconfirmed_.OnBrokerExecOrder({back_user_key, back_exec_id}, copy);
}

void TradeCoreRealImpl::OnBackendReady(const std::string& back_user_key) {
  unconfirmed_.OnBackendReady(back_user_key, sessions_);
}

// Files the broker's funds record as the front user's single account entry. Each new record
// replaces the broker part of that entry, and the front's own fields are then set again.
void TradeCoreRealImpl::OnBackendAccount(const AccountNode& node) {
  auto record = paths::Committed(node);
  if (!record) return;
  LM_SOFT_ASSERT_TEXT(logger_, !record->UserKey().empty(), "!back_user_key.empty()");
  auto account = AccountOfRecord(record->UserKey(), "backend_account != nullptr");
  if (!account) return;
  const std::string front_user_key = account->user_name;
  const int64_t account_id = FrontAccountId(front_user_key);
  const hwlib::future::AccountBase base = *record;
  front_->InputAccount(hwlib::future::AccountBase::MakeKey(front_user_key, 0, "CNY"), [&](std::shared_ptr<LmAccount> a) {
    static_cast<hwlib::future::AccountBase&>(*a) = base;
    // The front core files a record under its own key: the account is the "CNY" one of unit 0.
    a->unit_id = 0;
    a->currency = "CNY";
    a->user_key = front_user_key;
    a->investor_id = front_user_key;
    a->lm_account_id = account_id;
    a->is_real_account = true;
  }, true);
}

void TradeCoreRealImpl::OnBackendPosition(const PositionNode& node) {
  auto record = paths::Committed(node);
  if (!record) return;
  LM_SOFT_ASSERT_TEXT(logger_, !record->UserKey().empty(), "!back_user_key.empty()");
  auto account = AccountOfRecord(record->UserKey(), "back_account != nullptr");
  if (!account) return;
  const std::string front_user_key = account->user_name;
  const int64_t account_id = FrontAccountId(front_user_key);
  const hwlib::future::PositionBase base = *record;
  // One entry is kept per user and symbol, under unit 0. The unit and user key are set again after
  // the copy so that the record agrees with this key whatever the broker sent.
  front_->InputPosition(hwlib::future::PositionBase::MakeKey(front_user_key, 0, base.Symbol()),
                        [&](std::shared_ptr<LmPosition> p) {
                          static_cast<hwlib::future::PositionBase&>(*p) = base;
                          p->unit_id = 0;
                          p->user_key = front_user_key;
                          p->investor_id = front_user_key;
                          p->lm_account_id = account_id;
                          p->is_real_account = true;
                        },
                        true);
}

// ---- Pre-insert, transfers, transfer records ----------------------------------------------

void TradeCoreRealImpl::FailPreInsert(const std::string& user_key, const std::string& reason) {
  // Looks the sessions up by user key at the time of the failure, so it can be called from late
  // replies that hold no session.
  paths::NotifyUser(sessions_, user_key, PRE_INSERT_FAILED, paths::PreInsertFailure(reason));
}

// Answers a pre-insert request by two queries in a row: the largest volume allowed, then the
// margin rate. The second is sent from the first one's reply, and the caller gets its answer after
// both have succeeded; a failure along the way is told to the user instead.
void TradeCoreRealImpl::ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                                          std::shared_ptr<const hwlib::md::Instrument> instrument, PreAnswer answer) {
  auto account = pre.user_id.empty() ? nullptr : backend_->GetBackendAccount(pre.user_id);
  auto api = backend_->Api();
  // Without an account, a broker interface or an instrument, neither query can be built, so the
  // user is told at once and nothing is sent.
  if (!account || !api || !instrument) {
    FailPreInsert(pre.user_id, "后端账户不存在");
    return;
  }
  const std::string key = std::to_string(account->id);
  auto max_volume = std::make_shared<hwlib::future::QueryMaxVolume>(key);
  max_volume->instrument_id = pre.instrument_id;
  max_volume->direction = pre.direction;
  max_volume->offset = pre.offset;
  max_volume->hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
  std::weak_ptr<TradeCoreRealImpl> weak = weak_from_this();
  // The request, instrument and key are captured by value, because the reply can come after the
  // caller's arguments are gone. The nested query captures them again for the same reason.
  api->AsyncRequest<hwlib::future::QueryMaxVolume>(max_volume, [weak, api, key, instrument, pre, answer](
                                                                   std::shared_ptr<hwlib::future::QueryMaxVolume> mv) {
    auto self = weak.lock();
    if (!self) return;
    auto log_failure = [&](const char* msg) {
      self->logger_.With("fun", "ReqPreInsertOrder").With("result_msg", mv->result_msg).With("user_key", pre.user_id)
          .With("order_id", pre.order_id).With("instrument_id", pre.instrument_id).Info(msg);
    };
    // A result code other than 0 is a failure. The broker's message goes to the user and the
    // margin query is not sent.
    if (mv->result_code != 0) {
      log_failure("query max order volume");
      self->FailPreInsert(pre.user_id, mv->result_msg);
      return;
    }
    auto rate_query = std::make_shared<hwlib::future::QueryMarginRate>(key);
    rate_query->exchange_id = instrument->ExchangeID();
    rate_query->instrument_id = instrument->InstrumentID();
    api->AsyncRequest<hwlib::future::QueryMarginRate>(rate_query, [weak, api, key, instrument, pre, answer, mv](
                                                                      std::shared_ptr<hwlib::future::QueryMarginRate> c) {
      auto self = weak.lock();
      if (!self) return;
      auto& log = self->logger_;
      auto fail = [&](const std::string& reason) { self->FailPreInsert(pre.user_id, reason); };
      // An empty rate ends the request without calling answer. The fail callback is handed over so
      // that the helper can give the user its own reason.
      auto rate = paths::PreInsertRate(*api, key, *instrument, *c, pre, log, fail);
      if (!rate) return;
      // Starting from the request keeps its fields in the answer, and the two results are added to
      // it. If the first query allowed 50 lots, max_order_volume becomes 50, whatever volume the
      // user asked for.
      hwlib::future::kdp::PreInsertOrder result = pre;
      result.max_order_volume = mv->volume;
      paths::SetPreInsertMargin(*instrument, *rate, result);
      if (answer) answer(result);
      log.With("fun", "ReqPreInsertOrder").With("result_msg", mv->result_msg).With("max_volume", result.max_order_volume)
          .With("pre_margin", result.pre_margin).With("instrument_id", result.instrument_id)
          .With("order_id", result.order_id).Info("query pre_margin result");
    });
  });
}

void TradeCoreRealImpl::TransferMoney(const hwlib::future::TransferMoney& money, FrontSessionBase* /*session*/,
                                      Done done) {
  auto account = AccountOfUser(money.user_key);
  auto api = backend_->Api();
  if (!account || !LM_SOFT_ASSERT_TEXT(logger_, api != nullptr, "api != nullptr")) {
    // Nothing was sent, so no reply will come to call the callback; it is told of the failure
    // here.
    if (done) done(false);
    return;
  }
  auto command = std::make_shared<hwlib::future::TransferMoney>(std::to_string(account->id));
  command->account_id = money.user_key;
  command->bank_id = money.bank_id;
  command->bank_branch_id = money.bank_branch_id;
  command->bank_password = money.bank_password;
  command->future_password = money.future_password;
  command->currency = money.currency;
  command->is_deposit = money.is_deposit;
  // The direction travels in is_deposit, so the sign is dropped: an amount of -500 with is_deposit
  // false goes out as a withdrawal of 500.
  command->amount = std::fabs(money.amount);
  api->AsyncRequest<hwlib::future::TransferMoney>(command, paths::DoneWhenFinished<hwlib::future::TransferMoney>(done));
}

// The reply handler acts on failure alone, by telling the session that asked. The raw session
// pointer is kept as an identity to compare with and is not dereferenced.
void TradeCoreRealImpl::ReqQryTransferSerial(const hwlib::future::QueryTransferLog& query, FrontSessionBase* session) {
  auto account = query.user_key.empty() ? nullptr : backend_->GetBackendAccount(query.user_key);
  auto api = backend_->Api();
  if (!LM_SOFT_ASSERT_TEXT(logger_, account != nullptr, "account != nullptr") || !api) return;
  const std::string key = std::to_string(account->id);
  auto command = std::make_shared<hwlib::future::QueryTransferLog>(key);
  command->account_id = key;
  command->bank_id = query.bank_id;
  command->currency = query.currency;
  const std::string user_key = query.user_key;
  std::weak_ptr<TradeCoreRealImpl> weak = weak_from_this();
  api->AsyncRequest<hwlib::future::QueryTransferLog>(
      command, [weak, session, user_key](std::shared_ptr<hwlib::future::QueryTransferLog> c) {
        auto self = weak.lock();
        if (c->result_code == 0 || !session || !self || !self->sessions_) return;
        // Only a session that is still registered is told; a closed one is never touched.
        for (auto& [id, weak_session] : self->sessions_(user_key)) {
          // Locking keeps the session alive while it is notified. An expired entry gives null,
          // which cannot match because session was checked to be non-null.
          auto live = weak_session.lock();
          if (live.get() == session) {
            live->OutputNotify(QUERY_TRANSFER_FAILED, "查询转账记录失败", "INFO", "MESSAGE");
            return;
          }
        }
      });
}

std::function<std::shared_ptr<TradeCoreReal>(PathNumbers)> MakeTradeCoreRealFactory(
    std::shared_ptr<FrontCore> front, std::shared_ptr<MdService> md, std::shared_ptr<Backend> backend,
    std::shared_ptr<UserGroupRole> users, std::shared_ptr<TradeModeConfigManager> modes, std::shared_ptr<DBAccess> db,
    BrokerPathOptions options, jotlog::Logger& logger) {
  // The shared parts are captured as copies and passed on as copies, so the function can be called
  // more than once, each time with its own numbers. The logger is captured by reference and must
  // outlive the returned function. A null result means the index table could not be created.
  return [front, md, backend, users, modes, db, options = std::move(options), &logger](PathNumbers numbers) {
    return TradeCoreReal::Create(front, md, backend, users, modes, db, std::move(numbers), options, logger);
  };
}

}  // namespace lm

/*
 * Holds inserts whose outcome at the broker is open in two maps keyed by back user key and broker
 * id, one for orders and one for exercise orders. A completion with a known result is settled at
 * once; an open one is parked until a broker record with its key is handed in or the account's
 * whole day turns out to lack it. The keeper changes front records through the PathActions
 * callbacks, so it serves a path that moves money and one that only stores. For records that ended
 * too early, a path calls TakeBackVerdict first, then ReopensFinished, and enters the broker's
 * record after both.
 */
#include "trade_core/unconfirmed_orders.h"

#include <utility>

#include "front_core/front_core.h"
#include "market/backend.h"
#include "model/model_future.h"
#include "model/model_future_command.h"
#include "trade_core/trade_paths_util.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"

namespace lm {
namespace {

using hwlib::future::ExecOrderResultType;
using hwlib::future::OrderStatus;

// The end of what waited for its broker answer and the broker's day does not show.
constexpr char kNotAtBroker[] = "委托未送达柜台, 已失效";

// The broker's exercise record of a refusal: no result, its own id as exchange id.
bool ExecRefusedAtBroker(const hwlib::future::ExecOrder& e, const std::string& back_exec_id) {
  return e.exec_result == ExecOrderResultType::UNKNOWN && e.exchange_exec_order_sysid == back_exec_id;
}

// An exercise order that waits for its answer (and holds its money): neither cancelled nor
// numbered by the exchange.
bool Waits(const hwlib::future::ExecOrder& e) {
  return e.exec_result != ExecOrderResultType::CANCELED && e.exchange_exec_order_sysid.empty();
}

// A front order that ended before the broker numbered or traded it: by this keeper's verdict
// that it never reached the broker, or as refused (a refusal the gateway read from a notice of
// the broker's, which need not name the order, among them). Only the broker's taking it shows such an
// end wrong, and as it is untraded, taking it back freezes again exactly what the end released.
bool EndedUnplaced(const LmOrder& o) {
  // The status text is not looked at, so a verdict and a refusal match alike. An order of 3 with 3
  // left, no trade and no exchange id matches; with 2 left, or with an exchange id, it does not,
  // and its end stands.
  return o.status == OrderStatus::DEAD && o.trade_key_set.empty() && o.volume_left == o.volume_orign &&
         o.exchange_order_id.empty();
}

// The same for a front exercise order: marked refused (its own id as exchange id).
bool ExecEndedUnplaced(const LmExecOrder& e) {
  return e.exec_result == ExecOrderResultType::UNKNOWN && e.exchange_exec_order_sysid == e.exec_order_id;
}

// Takes every entry of back_user_key that the trading client does not hold (held) out of
// waiting and hands it to lost with its broker id.
template <typename Map, typename Held, typename Lost>
void TakeLost(Map& waiting, const std::string& back_user_key, Held held, Lost lost) {
  // The empty id sorts before every other, so the search lands on the account's first entry. The
  // keys are ordered by account first, so the walk can stop at the first foreign back_user_key.
  for (auto it = waiting.lower_bound({back_user_key, std::string()});
       it != waiting.end() && it->first.first == back_user_key;) {
    if (held(it->first)) {
      ++it;
      continue;
    }
    // The entry and its id are taken out before erase destroys them. lost runs after the erase, so
    // a callback that reaches this keeper no longer finds the entry, and it already points at the
    // next one.
    auto entry = std::move(it->second);
    const std::string back_id = it->first.second;
    it = waiting.erase(it);
    lost(entry, back_id);
  }
}

}  // namespace

UnconfirmedOrders::UnconfirmedOrders(std::shared_ptr<FrontCore> front, std::shared_ptr<Backend> backend,
                                     PathActions actions, jotlog::Logger& logger)
    : front_(std::move(front)), backend_(std::move(backend)), actions_(std::move(actions)), logger_(logger.Clone()) {}

UnconfirmedOrders::PathActions UnconfirmedOrders::FrontActions(std::shared_ptr<FrontCore> front,
                                                               std::shared_ptr<OrderIndexTable> indexes, bool skip,
                                                               Investor investor) {
  using hwlib::future::ExecOrder;
  using hwlib::future::OrderBase;
  PathActions actions;
  // Each action shares ownership of what it captures, so the actions stay usable after the caller
  // lets go of front and indexes. investor is asked when an order ends, not when the actions are
  // made.
  actions.end_order = [front, indexes, skip, investor = std::move(investor)](
                          const std::string& front_user_key, const std::string& front_order_id,
                          const std::string& back_user_key, const std::string& msg) {
    paths::FinishRefusedOrder(*front, *indexes, OrderBase::MakeKey(front_user_key, front_order_id), msg,
                              investor(back_user_key, front_user_key), skip);
  };
  actions.end_exec = [front, skip](const std::string& front_user_key, const std::string& front_exec_id,
                                   const std::string& msg) {
    paths::MarkRefusedExecOrder(*front, ExecOrder::MakeKey(front_user_key, front_exec_id), front_exec_id, msg, skip);
  };
  actions.reopen_order = [front, indexes, skip](const std::string& front_user_key, const std::string& front_order_id) {
    paths::ReopenOrder(*front, *indexes, OrderBase::MakeKey(front_user_key, front_order_id), skip);
  };
  actions.reopen_exec = [front, skip](const std::string& front_user_key, const std::string& front_exec_id) {
    paths::ReopenExecOrder(*front, ExecOrder::MakeKey(front_user_key, front_exec_id), skip);
  };
  return actions;
}

bool UnconfirmedOrders::RefusedAtBroker(const hwlib::future::OrderBase& o) {
  // All three conditions are needed, since an order cancelled at the exchange is DEAD too. DEAD
  // with 5 of 5 left and no exchange id is a refusal; with an exchange id, or with 2 of 5 left,
  // the broker had taken it.
  return o.status == OrderStatus::DEAD && o.volume_left == o.volume_orign && o.exchange_order_id.empty();
}

// The verdict is taken only on an untraded order, so taking it back freezes again exactly what
// the end released.
bool UnconfirmedOrders::EndedByVerdict(const LmOrder& o) {
  // The text itself marks the verdict. If kNotAtBroker is changed, records that already carry the
  // old text are no longer recognised here or in the take-back calls.
  return o.status == OrderStatus::DEAD && o.status_msg == kNotAtBroker && o.trade_key_set.empty() &&
         o.volume_left == o.volume_orign;
}

UnconfirmedOrders::Answer UnconfirmedOrders::Taken(Done done) {
  // The returned Answer is callable even when done is empty, so Settle still writes the result
  // into the command.
  return [done = std::move(done)](const std::shared_ptr<hwlib::future::InsertOrder>& c) {
    if (done) done(c->result_code == 0);
  };
}

UnconfirmedOrders::Answer UnconfirmedOrders::Handed(std::function<void(std::shared_ptr<hwlib::UserCommand>)> done) {
  // The caller gets the command itself and can read the result_code and result_msg that Settle or
  // the gateway left in it.
  return [done = std::move(done)](const std::shared_ptr<hwlib::future::InsertOrder>& c) {
    if (done) done(c);
  };
}

void UnconfirmedOrders::OnInsertDone(const std::shared_ptr<hwlib::future::InsertOrder>& sent,
                                     const std::string& front_user_key, const std::string& front_order_id,
                                     Answer answer) {
  // This test comes before the one on result_code because an open outcome can carry a non-zero
  // code as well, a time-out for instance. Taken as a refusal, it would end an order the broker
  // may hold.
  if (hwlib::OutcomeUnknown(*sent)) {
    const BackKey back{sent->user_key, sent->order_id};
    // The command is kept with the entry so that Settle can write the later verdict into it.
    Order waiting{front_user_key, front_order_id, std::move(answer), sent};
    // The broker's record, already in, tells what became of it; the dispatch enters it.
    if (auto held = BrokerOrder(back)) {
      // Parking the insert here would leave it waiting for a further report, as OnBackendReady
      // skips entries whose record is held. Only the caller is told; the front order gets its end
      // from the record, not from end_order.
      return Settle(waiting, !RefusedAtBroker(*held), RefusedAtBroker(*held) ? held->status_msg : std::string());
    }
    logger_.With("fun", "OnInsertDone").With("front_user_key", front_user_key).With("order_id", front_order_id)
        .With("back_order_id", sent->order_id).With("result_msg", sent->result_msg)
        .Warning("insert outcome unknown: the order waits for the broker's records");
    // The caller hears nothing yet. A second insert under the same key would replace the first
    // entry along with its answer.
    orders_[back] = std::move(waiting);
    return;
  }
  // sent->user_key is the backend account, not the front user; end_order needs it to find the
  // investor.
  if (sent->result_code != 0) actions_.end_order(front_user_key, front_order_id, sent->user_key, sent->result_msg);
  if (answer) answer(sent);
}

void UnconfirmedOrders::OnExecInsertDone(const std::shared_ptr<hwlib::future::InsertExecOrder>& sent,
                                         const std::string& front_user_key, const std::string& front_exec_id,
                                         Done done) {
  if (hwlib::OutcomeUnknown(*sent)) {
    const BackKey back{sent->user_key, sent->exec_order_id};
    ExecOrder waiting{front_user_key, front_exec_id, std::move(done)};
    if (auto held = BrokerExecOrder(back)) {
      const bool refused = ExecRefusedAtBroker(*held, back.second);
      // Unlike for an order, a refusal found here also marks the front exercise order, as
      // SettleExec calls end_exec.
      return SettleExec(waiting, !refused, refused ? held->status_msg : std::string());
    }
    logger_.With("fun", "OnExecInsertDone").With("front_user_key", front_user_key)
        .With("exec_order_id", front_exec_id).With("back_exec_order_id", sent->exec_order_id)
        .With("result_msg", sent->result_msg)
        .Warning("exercise outcome unknown: the exercise order waits for the broker's records");
    exec_orders_[back] = std::move(waiting);
    return;
  }
  // A known outcome never enters the map. The temporary entry lets it take the same route as a
  // late one, with the same order of done and marking.
  ExecOrder answered{front_user_key, front_exec_id, std::move(done)};
  SettleExec(answered, sent->result_code == 0, sent->result_msg);
}

void UnconfirmedOrders::AwaitRestored(const DayRelation& order_relation, const DayRelation& exec_relation) {
  auto reader = front_->GetDb()->GetReader(0);
  for (const auto& [key, node] : reader->GetNodeMap<LmOrder>()) {
    const auto& order = node ? node->content : nullptr;
    // Finished orders need no entry: if the broker's records contradict their end, TakeBackVerdict
    // finds them by their front key.
    if (!order || order->status != OrderStatus::ALIVE) continue;
    if (auto back = order_relation(std::string(order->user_key), order->order_id)) {
      // Without answer and command, Settle does nothing for this entry. It is still needed, as
      // OnBackendReady ends only orders that have an entry. The key is copied out of the relation
      // that back points into.
      orders_[*back] = Order{std::string(order->user_key), order->order_id, nullptr, nullptr};
    }
  }
  for (const auto& [key, node] : reader->GetNodeMap<LmExecOrder>()) {
    const auto& exec = node ? node->content : nullptr;
    if (!exec || !Waits(*exec)) continue;
    if (auto back = exec_relation(std::string(exec->user_key), exec->exec_order_id)) {
      // Here an empty done silences only the caller's part; a refusal still marks the front
      // exercise order through SettleExec.
      exec_orders_[*back] = ExecOrder{std::string(exec->user_key), exec->exec_order_id, nullptr};
    }
  }
  if (!orders_.empty() || !exec_orders_.empty()) {
    logger_.With("fun", "AwaitRestored").With("orders", orders_.size()).With("exec_orders", exec_orders_.size())
        .Info("open orders wait for their broker's records");
  }
}

void UnconfirmedOrders::TakeBackVerdict(const std::string& front_user_key, const std::string& front_order_id,
                                        const hwlib::future::OrderBase* broker, const SessionsOfUser& sessions) {
  auto node = front_->GetDb()->GetReader(0)->GetNode<LmOrder>(
      hwlib::future::OrderBase::MakeKey(front_user_key, front_order_id));
  // This also makes repeated records harmless: once reopened, the order is alive and no longer
  // matches, so its money is not frozen a second time.
  if (!node || !node->content || !EndedUnplaced(*node->content)) return;
  // Refused: it failed all the same; only a verdict told the wrong reason.
  if (broker && RefusedAtBroker(*broker)) {
    // An order that ended with a refusal has already been given a reason, so only the verdict's
    // text calls for a correction, and only if the broker's reason differs from it. The front
    // record is left as it is here.
    if (node->content->status_msg != kNotAtBroker || broker->status_msg == kNotAtBroker) return;
    logger_.With("fun", "TakeBackVerdict").With("front_user_key", front_user_key).With("order_id", front_order_id)
        .Warning("order ended as never having reached the broker was refused there");
    paths::NotifyUserRefusal(sessions, front_user_key, INSERT_ORDER_FAILED,
                             "下单失败, 原因:" + broker->status_msg + " (" + front_order_id + ")",
                             hwlib::future::OrderBase::MakeKey(front_user_key, front_order_id), front_order_id);
    return;
  }
  // A trade (broker is null) comes straight here: it proves the broker took the order, whether or
  // not an order record is in.
  logger_.With("fun", "TakeBackVerdict").With("front_user_key", front_user_key).With("order_id", front_order_id)
      .With("ended_as", node->content->status_msg).Warning("order ended before the broker took it is at the broker");
  actions_.reopen_order(front_user_key, front_order_id);
}

void UnconfirmedOrders::TakeBackExecVerdict(const std::string& front_user_key, const std::string& front_exec_id,
                                            const hwlib::future::ExecOrder& broker, const SessionsOfUser& sessions) {
  auto node = front_->GetDb()->GetReader(0)->GetNode<LmExecOrder>(
      hwlib::future::ExecOrder::MakeKey(front_user_key, front_exec_id));
  if (!node || !node->content || !ExecEndedUnplaced(*node->content)) return;
  // The comparison uses the broker's own id, not the front one. A record with id "7" and exchange
  // id "7" is a refusal; with exchange id "S-7" it was numbered and the front order is reopened.
  if (ExecRefusedAtBroker(broker, broker.exec_order_id)) {
    if (node->content->status_msg != kNotAtBroker || broker.status_msg == kNotAtBroker) return;
    logger_.With("fun", "TakeBackExecVerdict").With("front_user_key", front_user_key)
        .With("exec_order_id", front_exec_id)
        .Warning("exercise order ended as never having reached the broker was refused there");
    paths::NotifyUserRefusal(sessions, front_user_key, INSERT_EXEC_ORDER_FAILED,
                             "行权失败, 原因:" + broker.status_msg + " (" + front_exec_id + ")",
                             hwlib::future::ExecOrder::MakeKey(front_user_key, front_exec_id), front_exec_id);
    return;
  }
  logger_.With("fun", "TakeBackExecVerdict").With("front_user_key", front_user_key)
      .With("exec_order_id", front_exec_id).With("ended_as", node->content->status_msg)
      .Warning("exercise order ended before the broker took it is at the broker");
  // Reopening comes before the path enters the record, as ReopensEnded would otherwise reject a
  // record that still waits.
  actions_.reopen_exec(front_user_key, front_exec_id);
  paths::NotifyUser(sessions, front_user_key, ORDER_NOTICE, "行权委托已送达柜台 (" + front_exec_id + ")");
}

bool UnconfirmedOrders::ReopensFinished(const std::string& front_key, const hwlib::future::OrderBase& broker) {
  auto node = front_->GetDb()->GetReader(0)->GetNode<LmOrder>(front_key);
  // Only a live broker record against a DEAD front order is held back. A DEAD one still passes, so
  // a late final state can be entered, and an unknown front order is not stopped here.
  if (!node || !node->content || node->content->status != OrderStatus::DEAD || broker.status == OrderStatus::DEAD) {
    return false;
  }
  logger_.With("fun", "OnBackendOrder").With("front_key", front_key).With("back_order_id", broker.order_id)
      .Error("broker reports a finished order alive; not taken");
  return true;
}

bool UnconfirmedOrders::ReopensEnded(const std::string& front_key, const hwlib::future::ExecOrder& broker) {
  auto node = front_->GetDb()->GetReader(0)->GetNode<LmExecOrder>(front_key);
  // A broker record that is cancelled or numbered passes even when the front exercise order has
  // ended; only one that would make it wait again is held back.
  if (!node || !node->content || Waits(*node->content) || !Waits(broker)) return false;
  logger_.With("fun", "OnBackendExecOrder").With("front_key", front_key)
      .With("back_exec_order_id", broker.exec_order_id)
      .Error("broker reports an ended exercise order waiting; not taken");
  return true;
}

void UnconfirmedOrders::OnBrokerOrder(const BackKey& back, const hwlib::future::OrderBase& broker) {
  auto found = orders_.find(back);
  if (found == orders_.end()) return;
  // The entry leaves the map before the answer runs, so the verdict is given once even if the
  // callback comes back into the keeper.
  Order waiting = std::move(found->second);
  orders_.erase(found);
  const bool refused = RefusedAtBroker(broker);
  // Whatever is not a refusal counts as taken, a cancelled order included: DEAD with 3 of 5 left
  // gives result_code 0. The answer tells whether the insert was accepted, not how the order
  // ended.
  Settle(waiting, !refused, refused ? broker.status_msg : std::string());
}

void UnconfirmedOrders::OnBrokerExecOrder(const BackKey& back, const hwlib::future::ExecOrder& broker) {
  auto found = exec_orders_.find(back);
  if (found == exec_orders_.end()) return;
  ExecOrder waiting = std::move(found->second);
  exec_orders_.erase(found);
  const bool refused = ExecRefusedAtBroker(broker, back.second);
  // A refusal marks the front exercise order here, whereas OnBrokerOrder leaves the front order to
  // the record being entered.
  SettleExec(waiting, !refused, refused ? broker.status_msg : std::string());
}

void UnconfirmedOrders::OnBackendReady(const std::string& back_user_key, const SessionsOfUser& sessions) {
  // On a different day the entries stay in the maps and wait for a later call.
  if (paths::BrokerTradingDay(*backend_, back_user_key) != front_->GetTradingDay()) return;
  // A record the trading client holds reaches the path in this commit, if it has not yet.
  TakeLost(orders_, back_user_key, [this](const BackKey& back) { return BrokerOrder(back) != nullptr; },
           [&](Order& lost, const std::string& back_order_id) {
             // The entry holds only ids, so the order's present state is read afresh; it may have
             // been traded or ended while it waited.
             auto node = front_->GetDb()->GetReader(0)->GetNode<LmOrder>(
                 hwlib::future::OrderBase::MakeKey(lost.front_user_key, lost.front_order_id));
             const bool alive = node && node->content && node->content->status == OrderStatus::ALIVE;
             // A trade can arrive before its order record. Ending the order as never placed would
             // contradict that trade, so the caller hears success and the order stays alive for
             // the record still to come.
             if (alive && !node->content->trade_key_set.empty()) {
               logger_.With("fun", "OnBackendReady").With("front_user_key", lost.front_user_key)
                   .With("order_id", lost.front_order_id).With("back_order_id", back_order_id)
                   .Error("order traded at the broker, whose whole day lacks it; taken");
               return Settle(lost, true, std::string());
             }
             if (alive) {
               logger_.With("fun", "OnBackendReady").With("front_user_key", lost.front_user_key)
                   .With("order_id", lost.front_order_id).With("back_order_id", back_order_id)
                   .Warning("order never reached the broker; finished");
               actions_.end_order(lost.front_user_key, lost.front_order_id, back_user_key, kNotAtBroker);
               paths::NotifyUserRefusal(
                   sessions, lost.front_user_key, INSERT_ORDER_FAILED,
                   "下单失败, 原因:" + std::string(kNotAtBroker) + " (" + lost.front_order_id + ")",
                   hwlib::future::OrderBase::MakeKey(lost.front_user_key, lost.front_order_id), lost.front_order_id);
             }
             // This runs for an order that had already ended, too: its record is left alone and
             // its user gets no notice, but the insert's caller must still hear an outcome.
             Settle(lost, false, kNotAtBroker);
           });
  TakeLost(exec_orders_, back_user_key, [this](const BackKey& back) { return BrokerExecOrder(back) != nullptr; },
           [&](ExecOrder& lost, const std::string& back_exec_id) {
             auto node = front_->GetDb()->GetReader(0)->GetNode<LmExecOrder>(
                 hwlib::future::ExecOrder::MakeKey(lost.front_user_key, lost.front_exec_id));
             // Marking it now would overwrite a cancellation or an exchange number, so only the
             // caller is told.
             if (!node || !node->content || !Waits(*node->content)) {
               if (lost.done) lost.done(false);  // it ended otherwise: nothing to mark
               return;
             }
             logger_.With("fun", "OnBackendReady").With("front_user_key", lost.front_user_key)
                 .With("exec_order_id", lost.front_exec_id).With("back_exec_order_id", back_exec_id)
                 .Warning("exercise order never reached the broker; refused");
             // SettleExec marks the front exercise order through end_exec, so the notice below
             // goes out after the record has changed.
             SettleExec(lost, false, kNotAtBroker);
             paths::NotifyUserRefusal(
                 sessions, lost.front_user_key, INSERT_EXEC_ORDER_FAILED,
                 "行权失败, 原因:" + std::string(kNotAtBroker) + " (" + lost.front_exec_id + ")",
                 hwlib::future::ExecOrder::MakeKey(lost.front_user_key, lost.front_exec_id), lost.front_exec_id);
           });
}

void UnconfirmedOrders::Settle(Order& waiting, bool ok, const std::string& msg) {
  // Entries restored at a start have neither, and there is nobody to tell. The front order is
  // never touched here; a caller that must end it calls end_order itself.
  if (!waiting.answer || !waiting.command) return;
  // This replaces the code the command finished with: a time-out's -9999 becomes 0 if the broker
  // took the order and -1 if not.
  waiting.command->result_code = ok ? 0 : -1;
  waiting.command->result_msg = msg;
  waiting.answer(waiting.command);
}

void UnconfirmedOrders::SettleExec(ExecOrder& waiting, bool ok, const std::string& msg) {
  // done runs while the front exercise order still waits; the mark follows. Restored entries skip
  // the first step and get the second.
  if (waiting.done) waiting.done(ok);
  if (!ok) actions_.end_exec(waiting.front_user_key, waiting.front_exec_id, msg);
}

std::shared_ptr<const hwlib::future::Order> UnconfirmedOrders::BrokerOrder(const BackKey& back) const {
  auto api = backend_->Api();
  // No trading client reads the same as no record: both give null. The key is built from the back
  // user key and the broker id, as the trading client stores its orders under those.
  if (!api) return nullptr;
  return paths::Committed(api->GetNodeDb()->GetReader(0)->GetNode<hwlib::future::Order>(
      hwlib::future::OrderBase::MakeKey(back.first, back.second)));
}

std::shared_ptr<const hwlib::future::ExecOrder> UnconfirmedOrders::BrokerExecOrder(const BackKey& back) const {
  auto api = backend_->Api();
  if (!api) return nullptr;
  // ExecOrder::MakeKey must be used here, as exercise orders are looked up as their own record
  // type.
  return paths::Committed(api->GetNodeDb()->GetReader(0)->GetNode<hwlib::future::ExecOrder>(
      hwlib::future::ExecOrder::MakeKey(back.first, back.second)));
}

}  // namespace lm

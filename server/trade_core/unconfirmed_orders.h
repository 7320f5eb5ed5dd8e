// Orders and exercise orders a broker path (PROXY, REAL) sent whose broker answer is not known:
// the command timed out or its gateway ended after taking it (hwlib::OutcomeUnknown), or the
// order was still open when an earlier run of the day stopped. Such a result is no refusal: the
// front record stays as it is (an order alive, an exercise order waiting, their money frozen)
// until the broker's records tell what became of it, or until the backend account's whole day
// (a session's snapshot of the same trading day and the answers to what the session sent) lacks
// it, and it ends then ("never reached the broker"). A broker report never reopens what has
// ended, except an order that ended before the broker numbered or traded it (by that verdict, or
// refused: a refusal the gateway read from the broker's notice alone among them): the broker's
// records taking such an order show the end was wrong, and the order takes the broker's state.
// Both paths keep one of these; main io_context thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "jotlog/jotlog.h"
#include "trade_core/trade_paths.h"

namespace hwlib::future {
struct OrderBase;
struct ExecOrder;
}  // namespace hwlib::future

namespace lm {

class OrderIndexTable;
struct LmOrder;

class UnconfirmedOrders {
 public:
  // The trading client's key of a broker order or exercise order: back user key, broker id.
  using BackKey = std::pair<std::string, std::string>;
  // Hears the finished insert once its verdict is known (result_code 0: the broker took it).
  using Answer = std::function<void(const std::shared_ptr<hwlib::future::InsertOrder>&)>;
  using Done = std::function<void(bool)>;
  // How the owning path ends a front order (DEAD) or marks a front exercise order refused, with
  // the reason; back_user_key names the backend account it went through.
  using EndOrder = std::function<void(const std::string& front_user_key, const std::string& front_order_id,
                                      const std::string& back_user_key, const std::string& msg)>;
  using EndExecOrder =
      std::function<void(const std::string& front_user_key, const std::string& front_exec_id, const std::string& msg)>;
  // How the owning path takes such an end back (paths::ReopenOrder, paths::ReopenExecOrder).
  using Reopen = std::function<void(const std::string& front_user_key, const std::string& front_id)>;
  // What the owning path does to its front records.
  struct PathActions {
    EndOrder end_order;
    EndExecOrder end_exec;
    Reopen reopen_order;
    Reopen reopen_exec;
  };
  // The broker key of a front record's relation made on the current trading day; null if none.
  using DayRelation = std::function<const BackKey*(const std::string& front_user_key, const std::string& front_id)>;

  // What a path does to its front records (paths::FinishRefusedOrder, MarkRefusedExecOrder,
  // ReopenOrder, ReopenExecOrder); skip: store only, as the REAL path does (the broker's figures
  // hold its money). investor(back_user_key, front_user_key) names an ended order's investor.
  using Investor = std::function<std::string(const std::string& back_user_key, const std::string& front_user_key)>;
  static PathActions FrontActions(std::shared_ptr<FrontCore> front, std::shared_ptr<OrderIndexTable> indexes,
                                  bool skip, Investor investor);
  // Whether front order o is one a keeper ended as never having reached the broker, so that the
  // broker's records may yet take it alive again (TakeBackVerdict).
  static bool EndedByVerdict(const LmOrder& o);
  // Whether an order record (the broker's, or a front order that took the broker's state) is
  // that of an insert the broker refused, as the gateway reads it.
  static bool RefusedAtBroker(const hwlib::future::OrderBase& o);
  // An answer that tells done whether the broker took the insert.
  static Answer Taken(Done done);
  // An answer that hands done the finished command.
  static Answer Handed(std::function<void(std::shared_ptr<hwlib::UserCommand>)> done);

  // logger is cloned.
  UnconfirmedOrders(std::shared_ptr<FrontCore> front, std::shared_ptr<Backend> backend, PathActions actions,
                    jotlog::Logger& logger);

  // An insert's completion. A refusal ends the front order before answer hears it; an open
  // outcome waits for the broker's records (answer hears the verdict they give), unless the
  // trading client holds the broker's order already.
  void OnInsertDone(const std::shared_ptr<hwlib::future::InsertOrder>& sent, const std::string& front_user_key,
                    const std::string& front_order_id, Answer answer);
  // As OnInsertDone for an exercise order; a refusal is heard by done before the front exercise
  // order is marked.
  void OnExecInsertDone(const std::shared_ptr<hwlib::future::InsertExecOrder>& sent, const std::string& front_user_key,
                        const std::string& front_exec_id, Done done);
  // At a start: every alive front order and waiting front exercise order whose relation is of
  // the day waits for the broker's records (nobody to answer).
  void AwaitRestored(const DayRelation& order_relation, const DayRelation& exec_relation);

  // Before the path enters a broker record of the front order (front_user_key, front_order_id):
  // if it ended before the broker numbered or traded it (as never having reached the broker, or
  // refused), the record may prove that wrong. broker is the broker's order record, null for a
  // trade of it. Unless the broker refused the order, it is alive again (its money frozen again,
  // its record telling the user it was taken), so that the record then takes it where the broker
  // has it; a refusal keeps it finished, the user told the broker's reason if a verdict told
  // another. Nothing for any other order.
  void TakeBackVerdict(const std::string& front_user_key, const std::string& front_order_id,
                       const hwlib::future::OrderBase* broker, const SessionsOfUser& sessions);
  // The same for a front exercise order marked refused and the broker's exercise record (the
  // user told it reached the broker).
  void TakeBackExecVerdict(const std::string& front_user_key, const std::string& front_exec_id,
                           const hwlib::future::ExecOrder& broker, const SessionsOfUser& sessions);
  // Whether the broker's record would take the finished front order front_key alive again
  // (logged); the path then leaves the order as it is: its money was released when it ended.
  // Called after TakeBackVerdict, so only for an order the broker had numbered or traded.
  bool ReopensFinished(const std::string& front_key, const hwlib::future::OrderBase& broker);
  // The same for a front exercise order that no longer waits.
  bool ReopensEnded(const std::string& front_key, const hwlib::future::ExecOrder& broker);
  // The broker's record of an order (back), entered under its front order: a waiting insert
  // hears the broker's verdict.
  void OnBrokerOrder(const BackKey& back, const hwlib::future::OrderBase& broker);
  // As OnBrokerOrder for an exercise order; a refusal there marks the front exercise order.
  void OnBrokerExecOrder(const BackKey& back, const hwlib::future::ExecOrder& broker);
  // The trading client holds the whole day of the backend account (each time the gateway marks
  // its records whole, not only a session's first time): what still waits and the broker does
  // not show never reached it, and ends ("委托未送达柜台, 已失效"), its user told through
  // sessions; an order with a trade in was taken, whatever the records lack. A broker on another
  // trading day tells nothing of this day's orders.
  void OnBackendReady(const std::string& back_user_key, const SessionsOfUser& sessions);

 private:
  struct Order {
    std::string front_user_key;
    std::string front_order_id;
    // The insert's caller and its command; empty for an earlier run's order.
    Answer answer;
    std::shared_ptr<hwlib::future::InsertOrder> command;
  };
  struct ExecOrder {
    std::string front_user_key;
    std::string front_exec_id;
    Done done;  // empty for an earlier run's exercise order
  };

  // Tells a waiting insert's caller the verdict.
  static void Settle(Order& waiting, bool ok, const std::string& msg);
  // Tells a waiting exercise order's caller the verdict; a refusal marks it.
  void SettleExec(ExecOrder& waiting, bool ok, const std::string& msg);
  // The trading client's committed record of the broker order or exercise order; null if none.
  std::shared_ptr<const hwlib::future::Order> BrokerOrder(const BackKey& back) const;
  std::shared_ptr<const hwlib::future::ExecOrder> BrokerExecOrder(const BackKey& back) const;

  std::shared_ptr<FrontCore> front_;
  std::shared_ptr<Backend> backend_;
  PathActions actions_;
  jotlog::Logger logger_;
  std::map<BackKey, Order> orders_;
  std::map<BackKey, ExecOrder> exec_orders_;
};

}  // namespace lm

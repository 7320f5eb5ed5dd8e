// Places the one futures order of one touched contingent order: prepares it at once (an
// opening order, or a close against the user's front-core position), first cancels those
// of the user's alive orders that hold back the volume the close needs, places it through
// the trade core and keeps the outcome for its owner (the user's book), which drives it
// with RunOnce. Main io_context thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "condition_order/condition_order_records.h"
#include "jotlog/jotlog.h"

namespace hwlib::future {
class InsertOrder;
}

namespace lm {

class TradeCore;
class MdService;
class FrontCore;
struct LmOrder;
struct LmPosition;

class ConditionOrderTouchedProcessor : public std::enable_shared_from_this<ConditionOrderTouchedProcessor> {
 public:
  enum Status : int32_t {
    kCancelling = 1,  // cancels of conflicting orders on their way
    kReady = 2,       // prepared; the next RunOnce places it
    kNotPlaced = 3,   // finished: too little closeable volume, or a cancel refused
    kWaiting = 4,     // with the trade core; its answer awaited
    kAccepted = 5,    // finished: accepted
    kFailed = 6,      // finished: cannot be prepared, or refused
    kHeld = 7,        // finished: not placed, the pause of an unconfirmed database hold refusing orders
  };

  // Builds the processor and prepares the order; callbacks of the trade core reach it only
  // while it lives.
  static std::shared_ptr<ConditionOrderTouchedProcessor> Create(const std::string& user_key,
                                                                std::shared_ptr<TradeCore> trade_core,
                                                                std::shared_ptr<MdService> md_service,
                                                                std::shared_ptr<FrontCore> front_core,
                                                                const ContingentOrder& order, jotlog::Logger& logger);
  ~ConditionOrderTouchedProcessor();

  // True once finished (statuses 3, 5, 6, 7); places the order when it is ready, unless the
  // trade core's hold pauses orders (then it ends held, nothing placed).
  bool RunOnce();
  // Copies the failure message; true exactly when the order was accepted. A close split
  // into today's and yesterday's lots counts as accepted when either part was, the message
  // then naming what was placed and why the other part was not (empty when both were).
  bool IsProcessSuccess(std::string& message) const;
  // Whether a finished processor still has orders that a broker path ended as never having
  // reached the broker: the broker's records may yet show it took them.
  bool AwaitsVerdicts() const { return !awaiting_verdicts_.empty(); }
  // For each such order that is alive again or traded, the broker having taken it after all:
  // "<part>委托已送达柜台 (<order id>)" ("开仓1手委托已送达柜台 (KDP.1.1)"). Those, and those that
  // ended otherwise, are no longer awaited.
  std::vector<std::string> TakeBackVerdicts();
  int32_t GetStatus() const { return status_; }
  // The condition order whose touch made it (its owner's book sets it).
  void SetConditionOrderId(std::string id) { condition_order_id_ = std::move(id); }
  const std::string& ConditionOrderId() const { return condition_order_id_; }
  // The orders prepared for placing (one, or two for a close of today's and yesterday's lots).
  const std::vector<std::shared_ptr<hwlib::future::InsertOrder>>& Orders() const { return orders_; }
  const std::set<std::string>& PendingCancels() const { return pending_cancels_; }

  // Fills the order's price from the contingent order's price rule; false for an unknown
  // instrument or rule.
  static bool SetConditionOrderPrice(MdService& md, const ContingentOrder& order, hwlib::future::InsertOrder& out);

 private:
  ConditionOrderTouchedProcessor(const std::string& user_key, std::shared_ptr<TradeCore> trade_core,
                                 std::shared_ptr<MdService> md_service, std::shared_ptr<FrontCore> front_core,
                                 const ContingentOrder& order, jotlog::Logger& logger);
  void ProcessOpen();
  void ProcessClose();
  // One close routine: checks the volume, chooses the offsets and collects the conflicting
  // orders; false (status 3 with message) when the volume is too small.
  bool PrepareClose(const LmPosition& position);
  void DoCancelOrders();
  void DoInsertOrder();
  void OnInsertDone(size_t index, int32_t code, const std::string& message);
  std::shared_ptr<hwlib::future::InsertOrder> NewOrder(int8_t offset, int32_t volume);
  // The user's front order of that id, or null.
  std::shared_ptr<const LmOrder> FrontOrder(const std::string& order_id) const;

  std::string user_key_;
  std::string condition_order_id_;
  std::shared_ptr<TradeCore> trade_core_;
  std::shared_ptr<MdService> md_service_;
  std::shared_ptr<FrontCore> front_core_;
  ContingentOrder contingent_order_;
  jotlog::Logger logger_;
  int32_t status_ = kFailed;
  std::string message_;
  std::map<std::string, std::shared_ptr<const LmOrder>> alive_orders_;
  std::set<std::string> pending_cancels_;
  std::vector<std::shared_ptr<hwlib::future::InsertOrder>> orders_;
  int pending_inserts_ = 0;
  // The trade core's answer to each order of orders_.
  struct Outcome {
    bool answered = false;
    bool accepted = false;
    std::string message;
  };
  std::vector<Outcome> outcomes_;
  // Indexes into orders_ of those refused by a broker path's verdict, once finished.
  std::vector<size_t> awaiting_verdicts_;
};

}  // namespace lm

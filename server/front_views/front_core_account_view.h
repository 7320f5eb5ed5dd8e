// Keeps every front account's money in step with its orders, exercise orders, trades,
// transfers and commission adjustments: freezes and releases commission, margin and premium,
// books each trade's commission, premium and close profit, and re-balances the account.
// Runs inside the front core's input transaction; main thread only.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "front_core/front_core_db.h"
#include "front_views/frozen_amounts.h"
#include "model/model_future_command.h"

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

class FrontCoreCalculator;
class FrontCoreInterface;
class MdService;
class RecordEdits;

class FrontCoreAccountView {
 public:
  // Registers the order, exercise-order, trade, transfer and adjustment callbacks on core.
  FrontCoreAccountView(std::shared_ptr<FrontCoreInterface> core, std::shared_ptr<FrontCoreCalculator> calculator,
                       std::shared_ptr<MdService> md, std::shared_ptr<FrontCoreDb> db,
                       std::shared_ptr<RecordEdits> edits, std::atomic<bool>* snap_changed, jotlog::Logger& logger);
  virtual ~FrontCoreAccountView();

  void InputOrder(const std::shared_ptr<const LmOrder>& order);
  // Freezes the exercise margin while the exchange has not accepted the order; releases it
  // once, when it is accepted or cancelled.
  void InputExecOrder(std::shared_ptr<const LmExecOrder> exec_order);
  void InputTrade(const std::shared_ptr<LmTrade>& trade);
  // A deposit or withdrawal into the account of the transfer's currency (not a real account).
  void InputTransfer(hwlib::future::TransferMoney transfer, long lm_account_id);
  // Adds amount to the adjust_commission of an existing, non-real account.
  void InputAdjustCommission(const std::string& account_key, double amount);

 private:

  std::weak_ptr<FrontCoreInterface> core_;
  std::shared_ptr<FrontCoreCalculator> calculator_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<FrontCoreDb> db_;
  std::shared_ptr<RecordEdits> edits_;  // shared by the views a trade runs through
  std::atomic<bool>* snap_changed_;
  jotlog::Logger& logger_;
  front_views_detail::ExecOrderTransitions exec_steps_;
};

}  // namespace lm

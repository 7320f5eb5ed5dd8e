// Keeps every front account's positions in step with its orders, exercise orders and trades:
// contracts frozen by alive close orders and by exercise orders, today's and history
// volumes, open and position prices, close profits, commissions, position details (first in,
// first out) and exchange-combination blocks. Runs inside the front core's input
// transaction; commits on its own only after an exercise order. Main thread only.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "db_tables/snapshot_tables.h"
#include "front_core/front_core_db.h"
#include "front_views/frozen_amounts.h"
#include "model/model_future.h"

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

class FrontCoreCalculator;
class FrontCoreInterface;
class MdService;
class RecordEdits;
struct CombineDetail;

class FrontCorePositionView {
 public:
  // Registers the status, order, trade and exercise-order callbacks on core.
  FrontCorePositionView(std::shared_ptr<FrontCoreInterface> core, std::shared_ptr<FrontCoreCalculator> calculator,
                        std::shared_ptr<MdService> md, std::shared_ptr<FrontCoreDb> db,
                        std::shared_ptr<RecordEdits> edits, std::atomic<bool>* snap_changed, jotlog::Logger& logger);
  virtual ~FrontCorePositionView();

  // Any status but TRADING takes every position's last price from its instrument.
  void SetStatus(CoreStatus status);
  // Freezes (alive) or releases (dead) the contracts a close order holds, per leg.
  void InputOrder(const std::shared_ptr<const LmOrder>& order);
  // Applies the trade, as the trade view completed it in the trade's edits, to its position there.
  void InputTrade(const std::shared_ptr<LmTrade>& trade);
  // Freezes an exercise order's contracts while it waits, releases them once after.
  void InputExecOrder(std::shared_ptr<const LmExecOrder> exec_order);

 private:
  using Direction = hwlib::future::Direction;
  using Offset = hwlib::future::Offset;
  using SubPosition = hwlib::future::SubPosition;

  void UpdatePositionByOrder(const std::string& symbol, Direction d, Offset o, const LmOrder& order);
  void UpdatePositionByTrade(const std::shared_ptr<LmPosition>& position, const LmTrade& trade);
  void UpdatePositionByOpenTrade(const std::shared_ptr<LmPosition>& position, const LmTrade& trade);
  void UpdatePositionByCloseTrade(const std::shared_ptr<LmPosition>& position, const LmTrade& trade);
  void UpdateCombineByCloseTrade(SubPosition* s, LmPosition* position, const LmTrade& trade);
  // Dissolves up to *remaining lots of block (the new versions' copy of old) in both legs.
  void ProcessCombinePosition(int* remaining, const CombineDetail* old, const std::shared_ptr<CombineDetail>& block,
                              SubPosition* s, const LmTrade& trade);
  // Replaces the position of (user, symbol) with change after setting its identity fields.
  template <typename F>
  void ChangeLinkedPosition(const LmTrade& trade, const std::string& symbol, F change);

  std::weak_ptr<FrontCoreInterface> core_;
  std::shared_ptr<FrontCoreCalculator> calculator_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<FrontCoreDb> db_;
  std::shared_ptr<RecordEdits> edits_;  // shared by the views a trade runs through
  std::atomic<bool>* snap_changed_;
  jotlog::Logger& logger_;
  int trading_day_ = 0;
  front_views_detail::ExecOrderTransitions exec_steps_;
};

}  // namespace lm

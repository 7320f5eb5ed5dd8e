// Keeps on every front order the money it holds while it can trade: frozen commission,
// margin (opening orders) and premium (option buys), and the keys of the trades that filled
// it. Freezes the whole order on arrival, releases each trade's share and the untraded rest
// when the order dies. Runs inside the front core's input transaction; main thread only.
#pragma once

#include <memory>

#include "front_core/front_core_db.h"

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

class FrontCoreCalculator;
class FrontCoreInterface;
class MdService;
class RecordEdits;

class FrontCoreOrderView {
 public:
  // Registers the order and the trade callback on core (held weakly).
  FrontCoreOrderView(std::shared_ptr<FrontCoreInterface> core, std::shared_ptr<FrontCoreCalculator> calculator,
                     std::shared_ptr<MdService> md, std::shared_ptr<FrontCoreDb> db, std::shared_ptr<RecordEdits> edits,
                     jotlog::Logger& logger);
  virtual ~FrontCoreOrderView();

  // An order that has just arrived ALIVE (freezes volume_orign) or just died (releases volume_left).
  void InputOrder(const std::shared_ptr<const LmOrder>& order);
  // A new trade of a stored order: releases the traded share and records the trade key (in
  // the trade's edits).
  void InputTrade(const std::shared_ptr<LmTrade>& trade);

 private:
  std::weak_ptr<FrontCoreInterface> core_;
  std::shared_ptr<FrontCoreCalculator> calculator_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<FrontCoreDb> db_;
  std::shared_ptr<RecordEdits> edits_;  // shared by the views a trade runs through
  jotlog::Logger& logger_;
};

}  // namespace lm

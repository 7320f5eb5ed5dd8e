// Stores every new front trade and completes it with what the other views book: the option
// premium, the split of a close between the speculation and the other-hedge slot and between
// today's and history contracts, the commission of each part, and the close logs with their
// close profits. Reads the position as it was before the trade. Main thread only.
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

class FrontCoreTradeView {
 public:
  // Registers the trade callback on core (held weakly); it must be the first one. The completed
  // trade goes into edits, which the trade's other views share and which is stored after the last.
  FrontCoreTradeView(std::shared_ptr<FrontCoreInterface> core, std::shared_ptr<FrontCoreCalculator> calculator,
                     std::shared_ptr<MdService> md, std::shared_ptr<FrontCoreDb> db, std::shared_ptr<RecordEdits> edits,
                     jotlog::Logger& logger);
  virtual ~FrontCoreTradeView();

  // Puts the completed trade into the trade's edits, to be stored under its key.
  void InputTrade(const std::shared_ptr<LmTrade>& trade);

 private:
  using PositionPtr = std::shared_ptr<const LmPosition>;

  void SplitTradeComVolume(LmTrade* t, const PositionPtr& position) const;
  void SplitTradeCommission(LmTrade* t) const;
  void SplitTradeCloseVolume(LmTrade* t, const PositionPtr& position) const;
  void UpdateTradeCloseProfit(LmTrade* t, const PositionPtr& position) const;

  std::weak_ptr<FrontCoreInterface> core_;
  std::shared_ptr<FrontCoreCalculator> calculator_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<FrontCoreDb> db_;
  std::shared_ptr<RecordEdits> edits_;  // shared by the views a trade runs through
  jotlog::Logger& logger_;
};

}  // namespace lm

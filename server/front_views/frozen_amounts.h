// The money an order holds while it can trade, shared by the order view (on the order) and
// the account view (on the account) so that both freeze and release by one formula.
// Internal to this folder.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "front_core/front_core_db.h"
#include "front_core/lm_records.h"

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

class FrontCoreCalculator;
class MdService;

namespace front_views_detail {

struct FrozenAmounts {
  double commission = 0;
  double margin = 0;
  double premium = 0;
};

// What an order input of volume v freezes (v > 0: the whole order arriving) or releases
// (v < 0: the untraded rest of an order that died). Commission at the limit price, margin at
// the pre-settlement price, premium for option buys; a combination by its legs.
FrozenAmounts OrderFreeze(const FrontCoreCalculator& calc, MdService& md, const LmOrder& order, int v,
                          jotlog::Logger& logger);

// What one trade of order releases: the order's freeze formula for the traded volume (a
// combination's leg trade at its own leg's pre-settlement price).
FrozenAmounts TradeRelease(const FrontCoreCalculator& calc, MdService& md, const LmTrade& trade, const LmOrder& order);

// Adds sign x amounts to the three frozen fields of a record, leaving a field unchanged
// (after a soft assertion) when its amount cannot be priced.
template <typename Record>
void ApplyFrozen(Record* record, const FrozenAmounts& amounts, double sign, jotlog::Logger& logger);

// What an exercise-order input does: freeze once when it is first seen waiting for the
// exchange, release once when it is accepted or cancelled after that freeze, and freeze again
// when a released one waits again (a broker path taking back its own verdict that the broker
// never had it). Repeated inputs of one state do nothing.
enum class ExecStep { kNone, kFreeze, kRelease };
class ExecOrderTransitions {
 public:
  ExecStep Next(const LmExecOrder& exec_order);
  // After a status load: forgets every exercise order, then takes those the load put in as
  // they stand. One still waiting holds its freeze already (the loaded accounts and positions
  // carry it), so that its result releases it once; an earlier day's never reaches a new day.
  void Reload(const FrontCoreDb& db);

 private:
  enum class State { kFrozen, kReleased };
  std::unordered_map<std::string, State> states_;
};

}  // namespace front_views_detail
}  // namespace lm

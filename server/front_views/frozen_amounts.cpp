/*
 * Prices what an order ties up and what a fill or cancellation gives back, and tracks which
 * exercise orders hold a freeze. OrderFreeze and TradeRelease only compute amounts; ApplyFrozen
 * adds them to an order or an account with the caller's sign. The two formulas must price alike,
 * or a completely filled order would keep a remainder frozen. ExecOrderTransitions keeps one state
 * per exercise-order key, which is what stops a repeated input from freezing or releasing twice.
 */
#include "front_views/frozen_amounts.h"
#include "foundation/soft_assert.h"

#include <cmath>

#include "front_views/front_core_calculator.h"
#include "front_views/view_util.h"
#include "market/md_service.h"

namespace lm::front_views_detail {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::PriceType;

namespace {

// A market order (ANY) is held at the highest price it can fill at: 2 contracts at an upper limit
// of 300 and a multiplier of 10 hold 6000.
double PremiumPrice(const LmOrder& order, const hwlib::md::Instrument& ins) {
  return order.price_type == PriceType::ANY ? ins.upper_limit : order.limit_price;
}

}  // namespace

FrozenAmounts OrderFreeze(const FrontCoreCalculator& calc, MdService& md, const LmOrder& order, int v,
                          jotlog::Logger& logger) {
  FrozenAmounts out;
  // No contracts, nothing to freeze or give back (a filled order turning dead): no rate to look up.
  if (v == 0) return out;
  const std::string user = order.UserKey();
  auto ins = md.GetInstrument(order.Symbol(), false);
  if (!LM_SOFT_ASSERT(logger, ins)) return out;
  if (IsCombine(ins)) {
    Legs legs = GetLegs(md, *ins);
    LM_SOFT_ASSERT_TEXT(logger, legs.Complete(), "leg1 && leg2");
    // The second leg trades against the order's direction and has its own offset, which need not
    // be the order's. Margin is therefore decided leg by leg below: a leg that closes adds
    // commission but no margin.
    const Direction d2 = Opposite(order.direction);
    const Offset o2 = FrontCoreCalculator::CalcLeg2Offset(order);
    // A missing leg has no price source: its share is left out.
    if (legs.leg1) {
      out.commission +=
          calc.CalcCommission(user, legs.leg1->symbol, order.direction, order.offset, legs.leg1->pre_settlement, v);
    }
    if (legs.leg2) out.commission += calc.CalcCommission(user, legs.leg2->symbol, d2, o2, legs.leg2->pre_settlement, v);
    if (legs.leg1 && order.offset == Offset::OPEN) {
      out.margin +=
          calc.CalcMargin(user, legs.leg1->symbol, order.direction, order.hedge_flag, legs.leg1->pre_settlement, v);
    }
    if (legs.leg2 && o2 == Offset::OPEN) {
      out.margin += calc.CalcMargin(user, legs.leg2->symbol, d2, order.hedge_flag, legs.leg2->pre_settlement, v);
    }
    return out;
  }
  out.commission = calc.CalcCommission(user, ins->symbol, order.direction, order.offset, order.limit_price, v);
  if (order.offset != Offset::OPEN) return out;
  // An option buyer pays premium and holds no margin; futures and sold options hold margin
  // instead.
  if (IsOption(ins) && order.direction == Direction::BUY) {
    out.premium = calc.CalcPremium(v, PremiumPrice(order, *ins), ins);
  } else {
    out.margin = calc.CalcMargin(user, ins->symbol, order.direction, order.hedge_flag, ins->pre_settlement, v);
  }
  return out;
}

FrozenAmounts TradeRelease(const FrontCoreCalculator& calc, MdService& md, const LmTrade& trade, const LmOrder& order) {
  FrozenAmounts out;
  auto tins = md.GetInstrument(trade.Symbol(), false);
  auto oins = md.GetInstrument(order.Symbol(), false);
  if (!tins) return out;
  const std::string user = trade.UserKey();
  // Uses the price the freeze used, not the fill price: an order at 4010 filled at 4005 releases
  // commission at 4010. The combination test looks at the order's instrument, because the trade
  // names only the leg.
  const double p = IsCombine(oins) ? tins->pre_settlement : order.limit_price;
  out.commission = calc.CalcCommission(user, tins->symbol, trade.direction, trade.offset, p, trade.volume);
  if (trade.offset != Offset::OPEN) return out;
  if (IsOption(tins) && trade.direction == Direction::BUY) {
    out.premium = calc.CalcPremium(trade.volume, PremiumPrice(order, *tins), tins);
  } else {
    out.margin =
        calc.CalcMargin(user, tins->symbol, trade.direction, trade.hedge_flag, tins->pre_settlement, trade.volume);
  }
  return out;
}

template <typename Record>
void ApplyFrozen(Record* record, const FrozenAmounts& amounts, double sign, jotlog::Logger& logger) {
  // The fields are added independently, so a margin that cannot be priced does not stop the
  // commission from being booked.
  LM_SOFT_ASSERT(logger, AddFinite(&record->frozen_commission, sign * amounts.commission));
  LM_SOFT_ASSERT(logger, AddFinite(&record->frozen_margin, sign * amounts.margin));
  LM_SOFT_ASSERT(logger, AddFinite(&record->frozen_premium, sign * amounts.premium));
}

// The template's body is in this source file only, so each record type used elsewhere needs its
// instantiation here, or linking fails.
template void ApplyFrozen<LmOrder>(LmOrder*, const FrozenAmounts&, double, jotlog::Logger&);
template void ApplyFrozen<LmAccount>(LmAccount*, const FrozenAmounts&, double, jotlog::Logger&);

namespace {

// Only a cancellation or an exchange number ends the wait; any other result leaves the order
// waiting while the number is empty.
bool Waiting(const LmExecOrder& exec_order) {
  return exec_order.exec_result != hwlib::future::ExecOrderResultType::CANCELED &&
         exec_order.exchange_exec_order_sysid.empty();
}

}  // namespace

void ExecOrderTransitions::Reload(const FrontCoreDb& db) {
  states_.clear();
  for (const auto& [key, node] : db.GetReader(0)->GetNodeMap<LmExecOrder>()) {
    if (node->content) states_.emplace(key, Waiting(*node->content) ? State::kFrozen : State::kReleased);
  }
}

// Answers the step and stores the new state in one call. The same input asked a second time gets
// kNone, so a caller must act on the first answer.
ExecStep ExecOrderTransitions::Next(const LmExecOrder& exec_order) {
  const bool waiting = Waiting(exec_order);
  auto it = states_.find(exec_order.GetKey());
  if (it == states_.end()) {
    // First sight: freeze while it waits; one already accepted or cancelled never froze.
    states_.emplace(exec_order.GetKey(), waiting ? State::kFrozen : State::kReleased);
    return waiting ? ExecStep::kFreeze : ExecStep::kNone;
  }
  if (it->second == State::kFrozen && !waiting) {
    it->second = State::kReleased;
    return ExecStep::kRelease;
  }
  if (it->second == State::kReleased && waiting) {
    it->second = State::kFrozen;
    return ExecStep::kFreeze;
  }
  return ExecStep::kNone;
}

}  // namespace lm::front_views_detail

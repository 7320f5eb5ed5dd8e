/*
 * Completes an incoming trade with option premium, close volumes, commission and close profit, and
 * puts the finished copy into the shared edits for the views that follow. The steps depend on
 * their order: commission is priced from the volumes SplitTradeComVolume sets, and close profit
 * from those SplitTradeCloseVolume sets. Both splits read the position as it stood before the
 * trade, so this view has to run before one that changes the position.
 */
#include "front_views/front_core_trade_view.h"
#include "foundation/soft_assert.h"

#include <algorithm>
#include <cmath>

#include "front_core/account_helpers.h"
#include "front_core/front_core.h"
#include "front_views/front_core_calculator.h"
#include "front_views/position_slots.h"
#include "front_views/record_edits.h"
#include "front_views/view_util.h"
#include "market/md_service.h"

namespace lm {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using namespace front_views_detail;

namespace {

// Today's and history contracts of a close of v when a contracts opened today are open:
// today's first.
void SplitCommissionVolume(LmTrade* t, int a, OrderHedgeFlag flag, int v) {
  // With a = 3 and v = 5 this gives 3 of today and 2 of history; with a = 5 and v = 3, 3 and 0.
  // Only the pair of fields for flag is written, which lets a CZCE close call this once per hedge
  // slot.
  const int today = a < v ? a : v;
  const int his = a < v ? v - a : 0;
  if (flag == OrderHedgeFlag::SPECULATION) {
    t->volume_close_today_spec = today;
    t->volume_close_his_spec = his;
  } else {
    t->volume_close_today_other = today;
    t->volume_close_his_other = his;
  }
}

}  // namespace

FrontCoreTradeView::FrontCoreTradeView(std::shared_ptr<FrontCoreInterface> core,
                                       std::shared_ptr<FrontCoreCalculator> calculator, std::shared_ptr<MdService> md,
                                       std::shared_ptr<FrontCoreDb> db, std::shared_ptr<RecordEdits> edits,
                                       jotlog::Logger& logger)
    : core_(core),
      calculator_(std::move(calculator)),
      md_(std::move(md)),
      db_(std::move(db)),
      edits_(std::move(edits)),
      logger_(logger) {
  // Without a core nothing is registered, and InputTrade runs only when called directly.
  if (!core) return;
  core->RegisterInputTrade([this](const std::shared_ptr<LmTrade>& trade) { InputTrade(trade); });
}

FrontCoreTradeView::~FrontCoreTradeView() = default;

void FrontCoreTradeView::InputTrade(const std::shared_ptr<LmTrade>& trade) {
  // The position as the trade finds it: no view has changed it in this trade yet.
  const auto& keys = edits_->KeysOf(*trade);
  const PositionPtr position = edits_->Get<LmPosition>(keys.position);
  // Works on a copy: the caller's trade stays as it came, and later views find the completed one
  // in the edits.
  auto t = std::make_shared<LmTrade>(*trade);
  auto ins = md_->GetInstrument(keys.symbol, false);
  if (IsOption(ins)) {
    // The sign follows the cash: selling receives the premium, buying pays it. For 2 contracts at
    // 30 with a multiplier of 10, a sale books 600 and a purchase -600.
    const double premium = t->volume * t->price * ins->VolumeMultiple();
    t->premium = t->direction == Direction::SELL ? premium : -premium;
  }
  SplitTradeComVolume(t.get(), position);
  SplitTradeCommission(t.get());
  SplitTradeCloseVolume(t.get(), position);
  UpdateTradeCloseProfit(t.get(), position);
  edits_->Put(keys.trade, std::move(t));
}

// Splits a close by age, today's against history contracts, because the two are charged at
// different commission rates. An opening trade has no such parts.
void FrontCoreTradeView::SplitTradeComVolume(LmTrade* t, const PositionPtr& position) const {
  if (t->offset == Offset::OPEN) return;
  const std::string exchange = t->ExchangeID();
  if (IsShfeOrIne(exchange)) {
    // The order names the contracts it closes.
    int* today = nullptr;
    int* his = nullptr;
    if (t->hedge_flag == OrderHedgeFlag::SPECULATION) {
      today = &t->volume_close_today_spec;
      his = &t->volume_close_his_spec;
    } else if (t->hedge_flag == OrderHedgeFlag::HEDGE) {
      today = &t->volume_close_today_other;
      his = &t->volume_close_his_other;
    } else {
      return;
    }
    // The offset alone decides, so these exchanges need no position: a CLOSE_TODAY of 4 is 4 of
    // today, and a CLOSE or CLOSE_YESTERDAY of 4 is 4 of history.
    if (t->offset == Offset::CLOSE_TODAY) *today = t->volume;
    if (t->offset == Offset::CLOSE || t->offset == Offset::CLOSE_YESTERDAY) *his = t->volume;
    return;
  }
  if (!position) {
    // With no position no contracts of today are known, so the whole volume counts as history.
    SplitCommissionVolume(t, 0, t->hedge_flag, t->volume);
    return;
  }
  if (exchange != "CZCE") {
    const auto* sp = GetSubPos(t->direction, t->offset, t->hedge_flag, position);
    SplitCommissionVolume(t, SlotOf(*position, sp).count, t->hedge_flag, t->volume);
    return;
  }
  // CZCE orders do not say which hedge slot they close: the speculation slot's frozen
  // contracts first, the other slot for the rest.
  const auto* spec_sub = GetSubPos(t->direction, t->offset, OrderHedgeFlag::SPECULATION, position);
  const auto* other = GetSubPos(t->direction, t->offset, OrderHedgeFlag::HEDGE, position);
  const int f = spec_sub->VolumeFrozen();
  // With 3 contracts frozen in the speculation slot and a trade of 5, that slot takes 3 and the
  // other 2. Each share is then split by age against its own slot. The frozen count must still
  // include this trade's contracts.
  const int spec_share = f < t->volume ? f : t->volume;
  SplitCommissionVolume(t, SlotOf(*position, spec_sub).count, OrderHedgeFlag::SPECULATION, spec_share);
  if (f < t->volume) {
    SplitCommissionVolume(t, SlotOf(*position, other).count, OrderHedgeFlag::HEDGE, t->volume - f);
  }
}

void FrontCoreTradeView::SplitTradeCommission(LmTrade* t) const {
  const std::string user = t->UserKey();
  const std::string symbol = t->Symbol();
  // An amount that cannot be priced is booked as 0: a NaN would poison the account's sum.
  auto calc = [&](Offset offset, int volume) {
    if (volume == 0) return 0.0;  // a part the trade does not have costs nothing: no rate to look up
    const double c = calculator_->CalcCommission(user, symbol, t->direction, offset, t->price, volume);
    return LM_SOFT_ASSERT(logger_, std::isfinite(c)) ? c : 0.0;
  };
  if (t->offset == Offset::OPEN) {
    t->commission = calc(Offset::OPEN, t->volume);
    return;
  }
  // History parts are priced at the CLOSE rate and today's at CLOSE_TODAY, whatever offset the
  // trade itself carries.
  t->commission_close_his_spec = calc(Offset::CLOSE, t->volume_close_his_spec);
  t->commission_close_his_other = calc(Offset::CLOSE, t->volume_close_his_other);
  t->commission_close_today_spec = calc(Offset::CLOSE_TODAY, t->volume_close_today_spec);
  t->commission_close_today_other = calc(Offset::CLOSE_TODAY, t->volume_close_today_other);
  t->commission = t->commission_close_his_spec + t->commission_close_his_other + t->commission_close_today_spec +
                  t->commission_close_today_other;
}

// Splits the close by hedge slot only, regardless of age. UpdateTradeCloseProfit uses these
// volumes to choose the slot whose details are closed.
void FrontCoreTradeView::SplitTradeCloseVolume(LmTrade* t, const PositionPtr& position) const {
  if (t->offset == Offset::OPEN) return;
  if (t->ExchangeID() != "CZCE") {
    if (t->hedge_flag == OrderHedgeFlag::SPECULATION) t->volume_close_spec = t->volume;
    if (t->hedge_flag == OrderHedgeFlag::HEDGE) t->volume_close_other = t->volume;
    return;
  }
  if (!position) return;  // nothing to split against: no close shares
  // The same rule as in SplitTradeComVolume, speculation slot first up to its frozen contracts.
  // The two must stay alike, or commission and close profit would be booked to different slots.
  const int f = GetSubPos(t->direction, t->offset, OrderHedgeFlag::SPECULATION, position)->VolumeFrozen();
  if (f < t->volume) {
    t->volume_close_spec = f;
    t->volume_close_other = t->volume - f;
  } else {
    t->volume_close_spec = t->volume;
  }
}

void FrontCoreTradeView::UpdateTradeCloseProfit(LmTrade* t, const PositionPtr& position) const {
  // The sums below are built by adding, so logs and profits start from empty. A trade that arrives
  // with figures already set does not count them twice.
  t->close_logs.clear();
  t->close_profit_spec = 0;
  t->close_profit_other = 0;
  t->close_profit_by_open_spec = 0;
  t->close_profit_by_open_other = 0;
  if (!position || t->offset == Offset::OPEN) return;
  auto ins = md_->GetInstrument(t->Symbol(), false);
  auto share = [&](OrderHedgeFlag flag, int volume, double* profit, double* by_open) {
    // A slot the trade does not close adds no logs and no profit.
    if (volume <= 0) return;
    const auto* sp = GetSubPos(t->direction, t->offset, flag, position);
    for (auto& log : calculator_->CalcCloseLogs(*sp, volume, *t, ins)) {
      *profit += log->close_profit;
      *by_open += log->close_profit_by_open;
      // Moved only after both profits have been read from the log, because the pointer is given
      // away here. Logs of the speculation slot come before those of the hedge slot.
      t->close_logs.push_back(std::move(log));
    }
  };
  share(OrderHedgeFlag::SPECULATION, t->volume_close_spec, &t->close_profit_spec, &t->close_profit_by_open_spec);
  share(OrderHedgeFlag::HEDGE, t->volume_close_other, &t->close_profit_other, &t->close_profit_by_open_other);
}

}  // namespace lm

/*
 * Keeps the volumes, frozen volumes, average prices and single lots of front positions in step
 * with orders, exec orders and trades. A closing order freezes contracts while alive, its trades
 * take them off the held and frozen counters together, and its death releases the untraded rest.
 * Combination orders freeze contracts on both legs; their trades come in per leg, and blocks
 * shared by the two legs record which contracts belong together. Orders and exec orders write to
 * the database directly, while a trade works in the shared edits_ and must find itself already
 * completed there.
 */
#include "front_views/front_core_position_view.h"
#include "foundation/soft_assert.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/date_time.h"
#include "front_core/account_helpers.h"
#include "front_core/front_core.h"
#include "front_views/combine_detail.h"
#include "front_views/front_core_calculator.h"
#include "front_views/position_slots.h"
#include "front_views/record_edits.h"
#include "front_views/view_util.h"
#include "market/md_service.h"

namespace lm {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::PositionDetail;
using hwlib::future::SubPosition;
using namespace front_views_detail;

namespace {

using DetailList = hwlib::future::LotList;

// ---- Frozen volumes of one sub-position -----------------------------------------------------

// History first.
void FrozenVolumeByCloseOrder(SubPosition* s, int v) {
  // h is the history held by neither close nor exec orders. With 10 in history, 3 frozen for
  // closing and 2 for strikes, h is 5, so v = 8 freezes 5 of history and 3 of today's.
  const int h = s->volume_his - s->volume_his_frozen - s->volume_strike_frozen_his;
  if (h < v) {
    s->volume_today_frozen += v - h;
    s->volume_his_frozen += h;
  } else {
    s->volume_his_frozen += v;
  }
}

void FrozenVolumeByExecOrder(SubPosition* s, int v) {
  const int h = s->volume_his - s->volume_his_frozen - s->volume_strike_frozen_his;
  if (h < v) {
    // The same as adding h: with 10 in history, 3 frozen for closing and 2 for strikes, v = 8
    // raises the strike-frozen history from 2 to 7 and today's by 3.
    s->volume_strike_frozen_his = s->volume_his - s->volume_his_frozen;
    s->volume_strike_frozen_today += v - h;
  } else {
    s->volume_strike_frozen_his += v;
  }
}

// Today first.
void UnFrozen(int32_t* today, int32_t* his, int v) {
  // Undoes freezing in reverse, so the history taken first is given back last: today 3, history 5
  // and v = 4 leave 0 and 4. v must not exceed the two together, as the history counter has no
  // floor.
  if (*today < v) {
    *his -= v - *today;
    *today = 0;
  } else {
    *today -= v;
  }
}
void UnFrozenVolumeByCloseOrder(SubPosition* s, int v) { UnFrozen(&s->volume_today_frozen, &s->volume_his_frozen, v); }
void UnFrozenVolumeByExecOrder(SubPosition* s, int v) {
  UnFrozen(&s->volume_strike_frozen_today, &s->volume_strike_frozen_his, v);
}

// ---- Identity fields ------------------------------------------------------------------------

void SetSymbol(LmPosition* p, const std::string& symbol) {
  // Only the first dot splits: "A.b.c" gives exchange A and instrument b.c. A symbol without a dot
  // goes into both fields.
  const auto dot = symbol.find('.');
  p->exchange_id = dot == std::string::npos ? symbol : symbol.substr(0, dot);
  p->instrument_id = dot == std::string::npos ? symbol : symbol.substr(dot + 1);
}

// symbol is passed separately because a combination order is booked on its legs, whose symbols
// differ from the order's.
void InitPositionField(const LmOrder& order, const std::string& symbol, LmPosition* p) {
  p->user_key = order.user_key;
  p->investor_id = order.user_id;
  SetSymbol(p, symbol);
  p->lm_account_id = order.lm_account_id;
  p->price_decs = order.price_decs;
  p->product_id = order.product_id;
  p->volume_multiple = order.volume_multiple;
}

void InitPositionField(const LmTrade& trade, const std::string& symbol, LmPosition* p) {
  p->user_key = trade.user_key;
  p->investor_id = trade.investor_id;
  SetSymbol(p, symbol);
  p->lm_account_id = trade.lm_account_id;
  p->price_decs = trade.price_decs;
  p->product_id = trade.product_id;
  p->volume_multiple = trade.volume_multiple;
}

void InitPositionField(const LmExecOrder& e, const std::shared_ptr<const hwlib::md::Instrument>& ins, LmPosition* p) {
  p->user_key = e.user_key;
  p->investor_id = e.investor_id;
  p->lm_account_id = e.lm_account_id;
  // Without the instrument just the identity can be filled in; decimals, product and multiplier
  // keep what the record had.
  if (!ins) {
    SetSymbol(p, e.Symbol());
    return;
  }
  p->exchange_id = ins->ExchangeID();
  p->instrument_id = ins->InstrumentID();
  p->price_decs = ins->PriceDecs();
  p->product_id = ins->ProductID();
  p->volume_multiple = static_cast<int32_t>(ins->VolumeMultiple());
}

using VolumeStep = void (*)(SubPosition*, int);

// CZCE orders do not name a hedge slot: freezing takes the speculation slot's free contracts
// first, releasing gives back the other slot's frozen contracts first.
void CzceFreeze(SubPosition* speculative, SubPosition* other, int v, VolumeStep freeze) {
  // With 5 contracts in the speculation slot, 2 of them frozen, v = 4 freezes 3 there and 1 in the
  // other slot. The step passed in decides whether the close or the strike counters move.
  const int free = speculative->Volume() - speculative->VolumeFrozen();
  if (free < v) {
    freeze(speculative, free);
    freeze(other, v - free);
  } else {
    freeze(speculative, v);
  }
}
void CzceRelease(SubPosition* speculative, SubPosition* other, int v, VolumeStep release) {
  // The mirror of CzceFreeze: with 1 contract frozen in the other slot, v = 4 releases that 1 and
  // then 3 of the speculation slot.
  const int f = other->VolumeFrozen();
  if (f < v) {
    release(other, f);
    release(speculative, v - f);
  } else {
    release(other, v);
  }
}

// SHFE and INE orders name the contracts they hold: history for CLOSE and CLOSE_YESTERDAY,
// today's for CLOSE_TODAY.
void ShfeHold(int32_t* his, int32_t* today, Offset o, int delta) {
  // A positive delta freezes and a negative one gives back; any other offset changes nothing. The
  // caller chooses the counters, the close-frozen pair or the strike-frozen pair.
  if (o == Offset::CLOSE || o == Offset::CLOSE_YESTERDAY) *his += delta;
  if (o == Offset::CLOSE_TODAY) *today += delta;
}

// A long slot in either case, since it is the holder of an option who exercises it.
SubPosition* GetSubExecPos(OrderHedgeFlag hedge, LmPosition* p) {
  return hedge == OrderHedgeFlag::SPECULATION ? &p->subpos_long_spec : &p->subpos_long_other;
}

// ---- Details --------------------------------------------------------------------------------

// Consumes *volume contracts from the front of list; what the list cannot cover is written
// back. Details are shared with earlier versions of the record (and snapshots), so a lowered
// detail is a new copy rather than a change in place.
void UpdateDetailsByVolume(DetailList* list, int* volume) {
  // Lots of 2 and 5 with *volume = 4: the first lot is dropped, the second is replaced by a copy
  // of 3, and *volume ends at 0. first refers into the list, so it must not be read once the front
  // has been popped or replaced.
  while (*volume > 0 && !list->empty()) {
    const auto& first = list->front();
    const int c = std::min(first->volume, *volume);
    *volume -= c;
    if (first->volume - c <= 0) {
      list->pop_front();
    } else {
      auto copy = std::make_shared<PositionDetail>(*first);
      copy->volume -= c;
      list->set_front(std::move(copy));
    }
  }
}

void UpdateOpenAndPositionPrice(SubPosition* s, const std::shared_ptr<const hwlib::md::Instrument>& ins) {
  // An empty slot has no average, and the division below would fail on it.
  if (s->Volume() == 0) {
    s->open_price = 0;
    s->position_price = 0;
    return;
  }
  if (!ins || std::isnan(ins->pre_settlement)) return;
  const double h = s->his_position_details.Measure();
  const double t = s->today_position_details.Measure();
  // The open price averages what the lots cost; the position price values history at the previous
  // settlement instead. With 2 history contracts opened at 100, a pre-settlement of 110 and 1
  // contract opened today at 120, they are 320 / 3 = 106.67 and 340 / 3 = 113.33.
  s->open_price = (h + t) / s->Volume();
  s->position_price = (s->volume_his * ins->pre_settlement + t) / s->Volume();
}

// ---- Combinations ---------------------------------------------------------------------------

bool IsLeg1Trade(const LmTrade& trade, const std::shared_ptr<const hwlib::md::Instrument>& ins) {
  // False also for a trade of neither leg and for an instrument that is no combination. The
  // helpers below read false as leg 2, so they must be given a combination and a trade of one of
  // its legs.
  return IsCombine(ins) && trade.Symbol() == ins->base->leg1.key;
}

std::string GetAnotherSymbol(const LmTrade& trade, const std::shared_ptr<const hwlib::md::Instrument>& ins) {
  return std::string(IsLeg1Trade(trade, ins) ? ins->base->leg2.key : ins->base->leg1.key);
}

// Leg 1 runs in the combination's direction and leg 2 against it, so buying leg 2 means selling
// the combination.
Direction GetCombineDirection(const LmTrade& trade, const std::shared_ptr<const hwlib::md::Instrument>& ins) {
  return IsLeg1Trade(trade, ins) ? trade.direction : Opposite(trade.direction);
}

Direction GetAnotherDirection(const LmTrade& trade) { return Opposite(trade.direction); }

std::shared_ptr<const LmOrder> GetOrderByTrade(const LmTrade& trade, const RecordEdits& edits) {
  return edits.Get<LmOrder>(hwlib::future::OrderBase::MakeKey(trade.user_key, trade.order_id));
}

}  // namespace

FrontCorePositionView::FrontCorePositionView(std::shared_ptr<FrontCoreInterface> core,
                                             std::shared_ptr<FrontCoreCalculator> calculator,
                                             std::shared_ptr<MdService> md, std::shared_ptr<FrontCoreDb> db,
                                             std::shared_ptr<RecordEdits> edits, std::atomic<bool>* snap_changed,
                                             jotlog::Logger& logger)
    : core_(core),
      calculator_(std::move(calculator)),
      md_(std::move(md)),
      db_(std::move(db)),
      edits_(std::move(edits)),
      snap_changed_(snap_changed),
      logger_(logger) {
  if (!core) return;
  // Not held back until TRADING, as the other callbacks are. trading_day_ is stamped on each lot
  // opened later, so it has to be set before trades come in.
  core->RegisterSetStatus([this](int trading_day, const CoreStatus& status) {
    trading_day_ = trading_day;
    exec_steps_.Reload(*db_);
    SetStatus(status);
  });
  core->RegisterInputOrder([this](const std::shared_ptr<const LmOrder>& order) {
    if (IsTrading(core_)) InputOrder(order);
  });
  core->RegisterInputTrade([this](const std::shared_ptr<LmTrade>& trade) {
    if (IsTrading(core_)) InputTrade(trade);
  });
  core->RegisterInputExecOrder([this](std::shared_ptr<const LmExecOrder> exec_order) {
    if (IsTrading(core_)) InputExecOrder(std::move(exec_order));
  });
}

FrontCorePositionView::~FrontCorePositionView() = default;

void FrontCorePositionView::SetStatus(CoreStatus status) {
  if (status == CoreStatus::TRADING) return;
  for (const auto& [key, node] : db_->GetReader(0)->GetNodeMap<LmPosition>()) {
    const auto& position = node->content;
    LM_SOFT_ASSERT(logger_, !position->user_key.empty());
    LM_SOFT_ASSERT(logger_, !position->Symbol().empty());
    auto ins = md_->GetInstrument(position->Symbol(), false);
    // NaN stands for "no price" throughout, so an unknown instrument clears the old price instead
    // of leaving a stale one.
    const double last = ins ? ins->last_price : std::numeric_limits<double>::quiet_NaN();
    db_->ReplaceRecord<LmPosition>(key, [last](std::shared_ptr<LmPosition> p) { p->last_price = last; });
  }
}

void FrontCorePositionView::InputOrder(const std::shared_ptr<const LmOrder>& order) {
  LM_SOFT_ASSERT(logger_, !order->user_key.empty());
  const std::string symbol = order->Symbol();  // built on each call
  LM_SOFT_ASSERT(logger_, !symbol.empty());
  auto ins = md_->GetInstrument(symbol, false);
  if (!IsCombine(ins)) {
    UpdatePositionByOrder(symbol, order->direction, order->offset, *order);
    return;
  }
  const std::string leg1(ins->base->leg1.key);
  const std::string leg2(ins->base->leg2.key);
  LM_SOFT_ASSERT(logger_, !leg1.empty());
  LM_SOFT_ASSERT(logger_, !leg2.empty());
  if (!leg1.empty()) UpdatePositionByOrder(leg1, order->direction, order->offset, *order);
  if (!leg2.empty()) {
    // Leg 2 trades against leg 1, and its offset is worked out separately. Each leg is therefore
    // tested for OPEN on its own: one may freeze contracts while the other opens and freezes none.
    UpdatePositionByOrder(leg2, Opposite(order->direction), FrontCoreCalculator::CalcLeg2Offset(*order), *order);
  }
}

void FrontCorePositionView::UpdatePositionByOrder(const std::string& symbol, Direction d, Offset o,
                                                  const LmOrder& order) {
  // An opening order holds no contracts of a position, and an order with no volume left has had
  // its frozen contracts taken off by its trades.
  if (o == Offset::OPEN || order.volume_left <= 0) return;
  MarkChanged(snap_changed_);
  const bool alive = order.status == hwlib::future::OrderStatus::ALIVE;
  // An order for 10 freezes 10 on arrival. If 4 trade before it dies, the trades take 4 off the
  // frozen counters and the remaining 6 are released here.
  const int v = alive ? order.volume_orign : order.volume_left;
  const std::string exchange = order.ExchangeID();
  db_->ReplaceRecord<LmPosition>(PositionKey(order.UserKey(), symbol), [&](std::shared_ptr<LmPosition> p) {
    InitPositionField(order, symbol, p.get());
    SubPosition* s = GetSubPos(d, o, order.hedge_flag, p);
    if (IsShfeOrIne(exchange)) {
      ShfeHold(&s->volume_his_frozen, &s->volume_today_frozen, o, alive ? v : -v);
      return;
    }
    if (exchange == "CZCE") {
      SubPosition* speculative = GetSubPos(d, o, OrderHedgeFlag::SPECULATION, p);
      SubPosition* other = GetSubPos(d, o, OrderHedgeFlag::HEDGE, p);
      if (alive) {
        CzceFreeze(speculative, other, v, FrozenVolumeByCloseOrder);
      } else {
        CzceRelease(speculative, other, v, UnFrozenVolumeByCloseOrder);
      }
      return;
    }
    if (alive) {
      FrozenVolumeByCloseOrder(s, v);
    } else {
      UnFrozenVolumeByCloseOrder(s, v);
    }
  });
}

void FrontCorePositionView::InputExecOrder(std::shared_ptr<const LmExecOrder> exec_order) {
  MarkChanged(snap_changed_);
  const ExecStep step = exec_steps_.Next(*exec_order);
  if (step == ExecStep::kNone) return;  // a repeated state holds or gives back nothing again
  const bool freeze = step == ExecStep::kFreeze;
  // Freezing and releasing both use the full volume, as an exec order has no trades here that
  // would take off a part in between.
  const int v = exec_order->volume;
  const Offset o = exec_order->offsetflag;
  const std::string exchange = exec_order->ExchangeID();
  auto ins = md_->GetInstrument(exec_order->Symbol(), false);
  db_->ReplaceRecord<LmPosition>(
      PositionKey(exec_order->UserKey(), exec_order->Symbol()), [&](std::shared_ptr<LmPosition> p) {
        InitPositionField(*exec_order, ins, p.get());
        SubPosition* s = GetSubExecPos(exec_order->hedge_flag, p.get());
        if (IsShfeOrIne(exchange)) {
          ShfeHold(&s->volume_strike_frozen_his, &s->volume_strike_frozen_today, o, freeze ? v : -v);
          return;
        }
        if (exchange == "CZCE") {
          if (freeze) {
            CzceFreeze(&p->subpos_long_spec, &p->subpos_long_other, v, FrozenVolumeByExecOrder);
          } else {
            CzceRelease(&p->subpos_long_spec, &p->subpos_long_other, v, UnFrozenVolumeByExecOrder);
          }
          return;
        }
        if (freeze) {
          FrozenVolumeByExecOrder(s, v);
        } else {
          UnFrozenVolumeByExecOrder(s, v);
        }
      });
  db_->CommitTransaction();
}

void FrontCorePositionView::InputTrade(const std::shared_ptr<LmTrade>& trade) {
  MarkChanged(snap_changed_);
  LM_SOFT_ASSERT(logger_, !trade->user_key.empty());
  const auto& keys = edits_->KeysOf(*trade);
  LM_SOFT_ASSERT(logger_, !keys.symbol.empty());
  // The trade view completes the trade with its shares first; without them nothing can be applied.
  const std::shared_ptr<const LmTrade> stored = edits_->Get<LmTrade>(keys.trade);
  // Returning before Edit leaves the position untouched when the trade is not in the edits.
  if (!LM_SOFT_ASSERT_TEXT(logger_, stored, "trade_node")) return;
  // The trade view keeps the trade's user and symbol: its position key is the trade's.
  auto p = edits_->Edit<LmPosition>(keys.position);
  // Passes the stored trade, not the argument: the split of a close over the slots and its profits
  // and commissions are read from it.
  UpdatePositionByTrade(p, *stored);
  // Marks the position as not priced since this trade, so the next quote with a valid price
  // reprices it even if the price is the same as before.
  p->last_price = std::numeric_limits<double>::quiet_NaN();
}

void FrontCorePositionView::UpdatePositionByTrade(const std::shared_ptr<LmPosition>& position, const LmTrade& trade) {
  InitPositionField(trade, trade.Symbol(), position.get());
  if (trade.offset == Offset::OPEN) {
    UpdatePositionByOpenTrade(position, trade);
  } else if (trade.offset == Offset::CLOSE || trade.offset == Offset::CLOSE_TODAY ||
             trade.offset == Offset::CLOSE_YESTERDAY) {
    UpdatePositionByCloseTrade(position, trade);
  }
  // Premium is booked once per trade, on the slot named by the trade's own hedge flag, even when a
  // close was split over two slots.
  SubPosition* s = GetSubPos(trade.direction, trade.offset, trade.hedge_flag, position);
  LM_SOFT_ASSERT(logger_, AddFinite(&s->premium, trade.premium));
}

// Changes another position of the trade's user within the same edits, so it is stored together
// with the traded one. The identity is written before change runs, because the record may be new.
template <typename F>
void FrontCorePositionView::ChangeLinkedPosition(const LmTrade& trade, const std::string& symbol, F change) {
  auto ins = md_->GetInstrument(symbol, false);
  auto p = edits_->Edit<LmPosition>(PositionKey(trade.UserKey(), symbol));
  p->user_key = trade.user_key;
  p->investor_id = trade.investor_id;
  if (ins) {
    p->exchange_id = ins->ExchangeID();
    p->instrument_id = ins->InstrumentID();
  } else {
    SetSymbol(p.get(), symbol);
  }
  change(p);
}

void FrontCorePositionView::UpdatePositionByOpenTrade(const std::shared_ptr<LmPosition>& position,
                                                      const LmTrade& trade) {
  SubPosition* s = GetSubPos(trade.direction, trade.offset, trade.hedge_flag, position);
  const int q = trade.volume;
  const double price = trade.price;
  // Read before volume_today grows, as the average needs the old volume: 2 contracts at 100 and 1
  // more at 130 give (130 + 200) / 3 = 110.
  const int v = s->Volume();
  // Weighted by volume; a slot whose counters went wrong (V + q not positive) restarts at the price.
  if (v + q > 0) {
    s->open_price = (q * price + v * s->open_price) / (v + q);
    s->position_price = (q * price + v * s->position_price) / (v + q);
  } else {
    s->open_price = price;
    s->position_price = price;
  }
  s->volume_today += q;
  LM_SOFT_ASSERT(logger_, AddFinite(&s->commission, trade.commission));
  CombineSlot& slot = SlotOf(*position, s);
  slot.count += q;

  auto order_node = GetOrderByTrade(trade, *edits_);
  LM_SOFT_ASSERT(logger_, order_node);
  auto detail = std::make_shared<PositionDetail>();
  detail->open_trading_day = trading_day_;
  // The time the core took the trade in: a replay of the journal stamps the lot alike.
  detail->open_datetime = trade.input_datetime != 0 ? trade.input_datetime : hwlib::NowAsEpochNano();
  detail->open_price = price;
  detail->open_exchange_order_id = order_node ? order_node->exchange_order_id : trade.exchange_order_id;
  detail->open_exchange_trade_id = trade.exchange_trade_id;
  detail->volume = q;
  // New lots go to the back and closes consume from the front, so the lot opened first is closed
  // first.
  s->today_position_details.push_back(std::move(detail));
  // Without the order nothing tells whether the trade belongs to a combination, so only the plain
  // volume and the lot are booked.
  if (!order_node) return;
  const auto& order = *order_node;
  LM_SOFT_ASSERT(logger_, !order.Symbol().empty());
  auto combine_ins = md_->GetInstrument(order.Symbol(), false);
  if (order.is_swap_order || !IsCombine(combine_ins)) return;

  s->volume_comb += q;
  // Both legs raise their own volume_comb, but only leg 1 goes on. This way the block and the
  // combination's volume are added once for a pair of leg trades, not twice.
  if (!IsLeg1Trade(trade, combine_ins)) return;
  auto block = std::make_shared<CombineDetail>();
  block->symbol = order.Symbol();
  block->volume = q;
  // The very same block goes into the slots of both legs, which lets a later close of one leg find
  // its partner's entry by pointer.
  slot.details.push_back(block);
  const std::string another = GetAnotherSymbol(trade, combine_ins);
  if (LM_SOFT_ASSERT(logger_, !another.empty())) {
    ChangeLinkedPosition(trade, another, [&](const std::shared_ptr<LmPosition>& p) {
      // Leg 2 has the opposite direction but the same offset and hedge flag. Only the block is
      // added; its volume follows with its own trade.
      SubPosition* t = GetSubPos(Opposite(trade.direction), trade.offset, trade.hedge_flag, p);
      SlotOf(*p, t).details.push_back(block);
    });
  }
  // The combination has a position of its own, counted in the direction of leg 1.
  ChangeLinkedPosition(trade, combine_ins->symbol, [&](const std::shared_ptr<LmPosition>& p) {
    GetSubPos(trade.direction, trade.offset, trade.hedge_flag, p)->volume_today += q;
  });
}

void FrontCorePositionView::UpdatePositionByCloseTrade(const std::shared_ptr<LmPosition>& position,
                                                       const LmTrade& trade) {
  auto ins = md_->GetInstrument(trade.Symbol(), false);
  const bool named = IsShfeOrIne(trade.ExchangeID());
  // A close may be spread over both slots, with each slot's share given in the trade, so both are
  // visited even when one share is 0.
  for (OrderHedgeFlag flag : {OrderHedgeFlag::SPECULATION, OrderHedgeFlag::HEDGE}) {
    SubPosition* s = GetSubPos(trade.direction, trade.offset, flag, position);
    const bool speculative = s->hedge_type == hwlib::future::PositionHedgeType::SPECULATION;
    const int n = speculative ? trade.volume_close_spec : trade.volume_close_other;
    CombineSlot& slot = SlotOf(*position, s);
    if (n >= 1) {
      if (named) {
        // The offset names the contracts, so exactly one pair of counters moves and nothing spills
        // over from history to today's.
        if (trade.offset == Offset::CLOSE_TODAY) {
          s->volume_today_frozen -= n;
          s->volume_today -= n;
          slot.count -= n;
        } else {
          s->volume_his_frozen -= n;
          s->volume_his -= n;
        }
      } else {
        slot.count = std::max(0, slot.count - n);
        // Takes frozen history first, as freezing did: n = 5 with 3 frozen in history removes 3
        // from history and 2 from today's. A later release starts with today's, so an order that
        // froze 5 and 3, traded 6 and then died gives back the last 2 of today's.
        const int h = s->volume_his_frozen;
        if (n > h) {
          s->volume_his -= h;
          s->volume_today_frozen -= n - h;
          s->volume_today -= n - h;
          s->volume_his_frozen = 0;
        } else {
          s->volume_his -= n;
          s->volume_his_frozen -= n;
        }
      }
    }
    LM_SOFT_ASSERT(logger_, AddFinite(&s->close_profit, speculative ? trade.close_profit_spec : trade.close_profit_other));
    LM_SOFT_ASSERT(logger_, AddFinite(&s->close_profit_by_open,
                                      speculative ? trade.close_profit_by_open_spec : trade.close_profit_by_open_other));
    LM_SOFT_ASSERT(logger_,
                   AddFinite(&s->commission, speculative ? trade.commission_close_his_spec + trade.commission_close_today_spec
                                                  : trade.commission_close_his_other +
                                                        trade.commission_close_today_other));
    if (n >= 1) {
      int left = n;
      if (named) {
        UpdateDetailsByVolume(
            trade.offset == Offset::CLOSE_TODAY ? &s->today_position_details : &s->his_position_details, &left);
      } else {
        // left carries over what history could not cover: with history lots of 3 in all and n = 5,
        // the second call takes 2 from today's.
        UpdateDetailsByVolume(&s->his_position_details, &left);
        UpdateDetailsByVolume(&s->today_position_details, &left);
      }
    }
    // Must follow both the counters and the lots, since it divides the value of the lots by the
    // volume.
    UpdateOpenAndPositionPrice(s, ins);
    UpdateCombineByCloseTrade(s, position.get(), trade);
  }
}

void FrontCorePositionView::UpdateCombineByCloseTrade(SubPosition* s, LmPosition* position, const LmTrade& trade) {
  // Contracts outside combinations are used up first: blocks are dissolved only once the volume
  // has dropped below volume_comb. With 5 left and 7 combined, 2 must be freed; with 8 left, none.
  // SHFE and INE closes do not dissolve blocks here.
  if (IsShfeOrIne(trade.ExchangeID()) || s->Volume() >= s->volume_comb) return;
  int remaining = s->volume_comb - s->Volume();
  auto& details = SlotOf(*position, s).details;
  if (!LM_SOFT_ASSERT(logger_, !details.empty())) {
    LM_SOFT_ASSERT_TEXT(logger_, remaining <= 0, "delta_vol <= 0");
    return;
  }
  auto order_node = GetOrderByTrade(trade, *edits_);
  auto order_ins = order_node ? md_->GetInstrument(order_node->Symbol(), false) : nullptr;
  for (auto it = details.begin(); it != details.end() && remaining >= 1;) {
    const CombineDetail* block = it->get();
    // ProcessCombinePosition lowers a block but does not remove it, so blocks used up are dropped
    // when the walk next meets them.
    if (block->volume < 1) {
      it = details.erase(it);
    } else if (!IsCombine(order_ins) || block->symbol == order_ins->symbol) {
      // A plain close may dissolve any block; a combination order only blocks of its own.
      // Published versions of both legs hold the block: the new versions get a new one.
      auto held = *it;  // keeps the old block alive while the legs are re-pointed
      auto fresh = std::make_shared<CombineDetail>(*block);
      it = details.replace(it, fresh);
      // The iterator stays on this block on purpose. Afterwards either remaining is 0 and the loop
      // ends, or the block is empty and the next round erases it: a block of 3 with 5 remaining
      // leaves 2 for the blocks after it.
      ProcessCombinePosition(&remaining, block, fresh, s, trade);
    } else {
      ++it;
    }
  }
  LM_SOFT_ASSERT_TEXT(logger_, remaining < 1, "delta_vol <= 0");
}

void FrontCorePositionView::ProcessCombinePosition(int* remaining, const CombineDetail* old,
                                                   const std::shared_ptr<CombineDetail>& block, SubPosition* s,
                                                   const LmTrade& trade) {
  const int v = std::min(block->volume, *remaining);
  LM_SOFT_ASSERT_TEXT(logger_, v > 0, "vol > 0");
  *remaining -= v;
  // Can be changed in place because it is the fresh copy, which no published version of a leg
  // holds yet.
  block->volume -= v;
  s->volume_comb -= v;
  LM_SOFT_ASSERT(logger_, !block->symbol.empty());
  auto combine_ins = md_->GetInstrument(block->symbol, false);
  if (!LM_SOFT_ASSERT_TEXT(logger_, combine_ins, "!combine_ins->symbol.empty()")) return;
  // Taken from the slot being reduced, not from the trade's flag, as a close can reach both slots.
  const OrderHedgeFlag h = ConvertHedgeTypeFromPosFlag(s->hedge_type);
  ChangeLinkedPosition(trade, combine_ins->symbol, [&](const std::shared_ptr<LmPosition>& p) {
    // The combination itself shrinks by v in its own direction, which for a trade of leg 2 is the
    // opposite of the trade's.
    GetSubPos(GetCombineDirection(trade, combine_ins), trade.offset, h, p)->volume_today -= v;
  });
  const std::string another = GetAnotherSymbol(trade, combine_ins);
  if (!LM_SOFT_ASSERT(logger_, !another.empty())) return;
  ChangeLinkedPosition(trade, another, [&](const std::shared_ptr<LmPosition>& p) {
    // The other leg keeps its contracts: v of them merely stop counting as combined.
    GetSubPos(GetAnotherDirection(trade), trade.offset, h, p)->volume_comb -= v;
    // The block is recognised by its address, whichever slot holds it, and swapped for the new one
    // so that both legs share a single block again. old is only compared here, but it must still
    // be alive so that no other block can have its address.
    for (CombineSlot* slot : {&p->comb_long_spec, &p->comb_long_other, &p->comb_short_spec, &p->comb_short_other}) {
      for (auto it = slot->details.begin(); it != slot->details.end(); ++it) {
        if (it->get() == old) it = slot->details.replace(it, block);
      }
    }
  });
}

}  // namespace lm

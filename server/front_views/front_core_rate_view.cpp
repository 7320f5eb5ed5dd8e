/*
 * Re-prices stored records after a rate change and books only the difference. The four Process
 * methods make the same kind of pass: copy the node list, skip records the change does not
 * concern, replace each remaining record with a re-priced one, then add new minus old to the
 * owner's account through MoveIntoAccount. The old record is held across the replacement because
 * the difference is taken from it. An early return inside a replacement lambda leaves the amount
 * as it was, so the difference booked is 0. A changed trade commission is also carried into the
 * trade's position before it reaches the account.
 */
#include "front_views/front_core_rate_view.h"
#include "foundation/soft_assert.h"

#include <cmath>
#include <vector>

#include "front_core/account_helpers.h"
#include "front_core/front_core.h"
#include "front_core/lm_view_key.h"
#include "front_views/front_core_calculator.h"
#include "front_views/view_util.h"
#include "market/md_service.h"

namespace lm {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderStatus;
using hwlib::future::PositionHedgeType;
using hwlib::future::SubPosition;
using namespace front_views_detail;

namespace {

// Rounds to two decimals, halves away from zero: 12.346 becomes 1234.6, then 1235, then 12.35.
double RoundCent(double value) { return std::round(value * 100) / 100; }

bool IsKeyMatch(const std::string& target, const std::string& symbol) {
  return target.empty() || symbol.find(target) != std::string::npos;
}

// The sub-positions a margin change of (direction, hedge) concerns, in record order.
std::vector<SubPosition*> GetSubPositions(LmPosition* p, Direction direction, PositionHedgeType hedge) {
  // The pointers lead into *p itself, so a margin written through them changes the record being
  // replaced. They are valid only as long as p is.
  std::vector<SubPosition*> all = {&p->subpos_long_spec, &p->subpos_long_other, &p->subpos_short_spec,
                                   &p->subpos_short_other};
  // Without a direction the hedge is not looked at: all four sub-positions are returned and
  // re-priced.
  if (direction == Direction::INVALID) return all;
  std::vector<SubPosition*> out;
  for (SubPosition* s : all) {
    if (s->direction != direction) continue;
    // The hedge type is told by which member s points to, not by a field of the sub-position. A
    // hedge type other than these two filters nothing, so both slots of the direction stay in.
    if (hedge == PositionHedgeType::SPECULATION && s != &p->subpos_long_spec && s != &p->subpos_short_spec) continue;
    if (hedge == PositionHedgeType::HEDGE && s != &p->subpos_long_other && s != &p->subpos_short_other) continue;
    out.push_back(s);
  }
  return out;
}

// Snapshot of the nodes of a map, so that replacing records during the walk is harmless.
template <typename Map>
auto Nodes(const Map& map) {
  // Copies the mapped values, not the records. A record added during the walk is not visited in
  // this pass.
  std::vector<typename Map::mapped_type> nodes;
  nodes.reserve(map.size());
  for (const auto& [key, node] : map) nodes.push_back(node);
  return nodes;
}

// The returned function owns its share of users, so the lookup stays usable after the
// constructor's argument is gone. A null users or an unknown key gives no group, which IsOwnedBy
// treats as not owned.
FrontCoreRateView::GroupOfUser GroupsOf(std::shared_ptr<UserGroupRole> users) {
  return [users = std::move(users)](const std::string& user_key) -> std::optional<long> {
    auto user = users ? users->GetUser(user_key, true) : nullptr;
    if (!user) return std::nullopt;
    return user->group_id;
  };
}

}  // namespace

// Only wraps users into a lookup function and delegates. With a null users no record belongs to
// any group, so the Process methods change nothing.
FrontCoreRateView::FrontCoreRateView(std::shared_ptr<FrontCoreInterface> core,
                                     std::shared_ptr<FrontCoreCalculator> calculator, std::shared_ptr<MdService> md,
                                     std::shared_ptr<UserGroupRole> users, std::shared_ptr<FrontCoreDb> db,
                                     std::atomic<bool>* snap_changed, jotlog::Logger& logger)
    : FrontCoreRateView(std::move(core), std::move(calculator), std::move(md), GroupsOf(std::move(users)),
                        std::move(db), snap_changed, logger) {}

FrontCoreRateView::FrontCoreRateView(std::shared_ptr<FrontCoreInterface> core,
                                     std::shared_ptr<FrontCoreCalculator> calculator, std::shared_ptr<MdService> md,
                                     GroupOfUser group_of, std::shared_ptr<FrontCoreDb> db,
                                     std::atomic<bool>* snap_changed, jotlog::Logger& logger)
    : core_(core),
      calculator_(std::move(calculator)),
      md_(std::move(md)),
      group_of_(std::move(group_of)),
      db_(std::move(db)),
      snap_changed_(snap_changed),
      logger_(logger) {
  // Without a core no callback is registered and both order views stay unset; ProcessFrozenMargin
  // and ProcessFrozenCommission need those views.
  if (!core) return;
  // The callbacks hold a bare this, so the view has to live as long as core can call them. One
  // margin change covers both amounts it affects: margin held by positions and margin frozen by
  // orders.
  core->RegisterInputMargin([this](long group, const std::string& target, const Direction& d,
                                   const PositionHedgeType& h) {
    ProcessMargin(group, target, d, h);
    ProcessFrozenMargin(group, target, d, h);
  });
  core->RegisterInputCommission([this](long group, const std::string& target, const Direction& d, const Offset& o) {
    ProcessCommission(group, target, d, o);
    ProcessFrozenCommission(group, target, d, o);
  });
  alive_open_orders_ = db_->CreateView<LmOrder>(
      [](const std::shared_ptr<const LmOrder>& o) {
        // Closing orders are left out here because ProcessFrozenMargin handles opening orders
        // only. Frozen commission concerns closing orders too and therefore walks alive_orders_
        // instead.
        return o->status == OrderStatus::ALIVE && o->offset == Offset::OPEN;
      },
      nullptr);
  alive_orders_ = db_->GetReader(0)->CreateView<LmOrder>(LmViewKey::kAliveOrder, true, nullptr);
}

FrontCoreRateView::~FrontCoreRateView() = default;

// The move callback adds a difference to whatever the account holds now, so amounts from the
// user's other records are kept. It has to be called once per replaced record, or a difference is
// lost or counted twice.
void FrontCoreRateView::MoveIntoAccount(const std::string& user_key, const std::string& investor_id,
                                        int64_t lm_account_id, const std::function<void(LmAccount*)>& move) {
  db_->ReplaceRecord<LmAccount>(AccountKey(user_key), [&](std::shared_ptr<LmAccount> account) {
    if (account->is_real_account) return;
    InitAccount(user_key, investor_id, lm_account_id, account);
    move(account.get());
    // Comes after move because the re-balancing has to see the changed amounts.
    RegulateAccount(account);
  });
}

bool FrontCoreRateView::IsOwnedBy(const std::string& user_key, long group_id) const {
  auto group = group_of_ ? group_of_(user_key) : std::nullopt;
  return group && *group == group_id;
}

// The symbol and the owner decide whether a position is visited; direction and hedge only pick the
// sub-positions inside it. Each picked one is recomputed from its current state rather than scaled
// by the ratio of the rates.
void FrontCoreRateView::ProcessMargin(long group_id, const std::string& target, const Direction& direction,
                                      const PositionHedgeType& hedge) {
  for (const auto& node : Nodes(db_->GetReader(0)->GetNodeMap<LmPosition>())) {
    const auto old = node->content;
    LM_SOFT_ASSERT(logger_, !old->user_key.empty());
    LM_SOFT_ASSERT(logger_, !old->Symbol().empty());
    if (!IsKeyMatch(target, old->Symbol()) || !IsOwnedBy(old->UserKey(), group_id)) continue;
    auto ins = md_->GetInstrument(old->Symbol(), false);
    MarkChanged(snap_changed_);
    auto updated = db_->ReplaceRecord<LmPosition>(node->key, [&](std::shared_ptr<LmPosition> p) {
      // With an unknown instrument there is nothing to price with: the position keeps its margins
      // and the account gets a difference of 0.
      if (p->is_real_account || !ins) return;
      for (SubPosition* s : GetSubPositions(p.get(), direction, hedge)) {
        const double margin = calculator_->CalcSubPositionMargin(p->UserKey(), ins, *s);
        // A NaN or infinite result is dropped and the old margin stays. Stored, it would spread
        // through the position's sum into the account, where later differences could not remove
        // it.
        if (LM_SOFT_ASSERT(logger_, std::isfinite(margin))) s->margin = margin;
      }
    });
    const auto& now = updated->content;
    // Takes the change of the whole position's margin: if it goes from 12000 to 15000, the
    // account's margin rises by 3000, whatever its other positions hold.
    MoveIntoAccount(now->UserKey(), now->InvestorID(), now->lm_account_id,
                    [&](LmAccount* a) { a->margin += now->Margin() - old->Margin(); });
  }
}

void FrontCoreRateView::ProcessFrozenMargin(long group_id, const std::string& target, const Direction& direction,
                                            const PositionHedgeType& hedge) {
  for (const auto& node : Nodes(alive_open_orders_->NodeMap())) {
    const auto old = node->content;
    LM_SOFT_ASSERT(logger_, !old->user_key.empty());
    LM_SOFT_ASSERT(logger_, !old->Symbol().empty());
    if (!IsKeyMatch(target, old->Symbol())) continue;
    if (direction != Direction::INVALID && direction != old->direction) continue;
    // Orders carry an order hedge flag while the rate change names a position hedge type, so the
    // filter is converted before the two are compared.
    if (hedge != PositionHedgeType::INVALID && old->hedge_flag != ConvertHedgeTypeFromPosFlag(hedge)) continue;
    if (!IsOwnedBy(old->UserKey(), group_id)) continue;
    auto ins = md_->GetInstrument(old->Symbol(), false);
    MarkChanged(snap_changed_);
    auto updated = db_->ReplaceRecord<LmOrder>(node->key, [&](std::shared_ptr<LmOrder> o) {
      if (o->is_real_account || !ins) return;
      const std::string user = o->UserKey();
      // Only the volume still left on the order freezes margin: an order of 10 with 4 filled is
      // priced for 6.
      const int v = o->volume_left;
      double margin = 0;
      if (IsCombine(ins)) {
        Legs legs = GetLegs(*md_, *ins);
        // Both legs are needed for a sum. If one is missing the lambda returns, so the order keeps
        // its whole old figure instead of getting half a new one.
        if (!LM_SOFT_ASSERT_TEXT(logger_, legs.Complete(), "leg1 && leg2")) return;
        margin = calculator_->CalcMargin(user, legs.leg1->symbol, o->direction, o->hedge_flag,
                                         legs.leg1->pre_settlement, v);
        // The second leg trades in the opposite direction and may have an offset of its own. It
        // adds margin only when it opens; a closing second leg freezes none. With 3000 for the
        // first leg and 2500 for an opening second leg, the order freezes 5500.
        if (FrontCoreCalculator::CalcLeg2Offset(*o) == Offset::OPEN) {
          margin += calculator_->CalcMargin(user, legs.leg2->symbol, Opposite(o->direction), o->hedge_flag,
                                            legs.leg2->pre_settlement, v);
        }
      } else if (IsOption(ins) && o->direction == Direction::BUY) {
        return;  // holds premium, not margin
      } else {
        // Uses the previous settlement price, not the order's limit price, as the combination legs
        // above do. Sold options also come through here.
        margin = calculator_->CalcMargin(user, ins->symbol, o->direction, o->hedge_flag, ins->pre_settlement, v);
      }
      if (LM_SOFT_ASSERT(logger_, std::isfinite(margin))) o->frozen_margin = margin;
    });
    const auto& now = updated->content;
    MoveIntoAccount(now->UserKey(), now->InvestorID(), now->lm_account_id,
                    [&](LmAccount* a) { a->frozen_margin += now->frozen_margin - old->frozen_margin; });
  }
}

// Prices the close volumes already stored in the trade. They were split against the position as it
// stood when the trade came in, and that state is gone by now, so the split must not be redone
// here.
void FrontCoreRateView::UpdateTradeCommission(LmTrade* t) const {
  if (t->is_real_account) return;
  const std::string user = t->UserKey();
  const std::string symbol = t->Symbol();
  // A part that cannot be priced keeps its figure.
  auto set = [&](double* field, Offset offset, int volume) {
    const double c = calculator_->CalcCommission(user, symbol, t->direction, offset, t->price, volume);
    if (LM_SOFT_ASSERT(logger_, std::isfinite(c))) *field = c;
  };
  if (t->offset == Offset::OPEN) {
    set(&t->commission, Offset::OPEN, t->volume);
    return;
  }
  set(&t->commission_close_his_spec, Offset::CLOSE, t->volume_close_his_spec);
  set(&t->commission_close_his_other, Offset::CLOSE, t->volume_close_his_other);
  set(&t->commission_close_today_spec, Offset::CLOSE_TODAY, t->volume_close_today_spec);
  set(&t->commission_close_today_other, Offset::CLOSE_TODAY, t->volume_close_today_other);
  // Only the total is rounded; the four parts keep their full precision. Parts of 1.234 and 2.345
  // give 3.579, booked as 3.58.
  t->commission = RoundCent(t->commission_close_his_spec + t->commission_close_his_other +
                            t->commission_close_today_spec + t->commission_close_today_other);
}

// One trade touches three records in turn: the trade gets its new commission, its position the
// change per sub-position, and the account the change of the total. The last two are computed from
// the trade before and after, so the trade has to be replaced first.
void FrontCoreRateView::ProcessCommission(long group_id, const std::string& target, const Direction& direction,
                                          const Offset& offset) {
  for (const auto& node : Nodes(db_->GetReader(0)->GetNodeMap<LmTrade>())) {
    const auto old = node->content;
    LM_SOFT_ASSERT(logger_, !old->user_key.empty());
    LM_SOFT_ASSERT(logger_, !old->Symbol().empty());
    if (!IsKeyMatch(target, old->Symbol())) continue;
    if (direction != Direction::INVALID && direction != old->direction) continue;
    if (offset != Offset::INVALID && offset != old->offset) continue;
    if (!IsOwnedBy(old->UserKey(), group_id)) continue;
    MarkChanged(snap_changed_);
    auto updated =
        db_->ReplaceRecord<LmTrade>(node->key, [&](std::shared_ptr<LmTrade> t) { UpdateTradeCommission(t.get()); });
    const auto& now = updated->content;
    const std::string position_key = PositionKey(now->UserKey(), now->Symbol());
    // A trade whose position is gone has nothing to re-price there: no empty position is made.
    if (auto position = db_->GetReader(0)->GetNode<LmPosition>(position_key); position && position->content) {
      db_->ReplaceRecord<LmPosition>(position_key, [&](std::shared_ptr<LmPosition> p) {
        if (p->is_real_account) return;
        if (now->offset == Offset::OPEN) {
          GetSubPos(now->direction, Offset::OPEN, now->hedge_flag, p)->commission += now->commission - old->commission;
          return;
        }
        // A close can be spread over both hedge slots, so the trade's own hedge flag is not used:
        // the spec parts go to the speculation slot and the other parts to the hedge slot.
        GetSubPos(now->direction, now->offset, hwlib::future::OrderHedgeFlag::SPECULATION, p)->commission +=
            (now->commission_close_his_spec + now->commission_close_today_spec) -
            (old->commission_close_his_spec + old->commission_close_today_spec);
        GetSubPos(now->direction, now->offset, hwlib::future::OrderHedgeFlag::HEDGE, p)->commission +=
            (now->commission_close_his_other + now->commission_close_today_other) -
            (old->commission_close_his_other + old->commission_close_today_other);
      });
    }
    MoveIntoAccount(now->UserKey(), now->InvestorID(), now->lm_account_id, [&](LmAccount* a) {
      // Rounds the running sum again, so that floating-point residue does not build up over many
      // trades: 10.00 + 3.58 - 3.20 is stored as 10.38.
      a->commission = RoundCent(a->commission + now->commission - old->commission);
    });
  }
}

void FrontCoreRateView::ProcessFrozenCommission(long group_id, const std::string& target, const Direction& direction,
                                                const Offset& offset) {
  // Covers opening and closing orders alike, since either can cost commission.
  for (const auto& node : Nodes(alive_orders_->NodeMap())) {
    const auto old = node->content;
    if (old->status != OrderStatus::ALIVE) continue;
    LM_SOFT_ASSERT(logger_, !old->user_key.empty());
    LM_SOFT_ASSERT(logger_, !old->Symbol().empty());
    if (!IsKeyMatch(target, old->Symbol())) continue;
    if (direction != Direction::INVALID && direction != old->direction) continue;
    if (offset != Offset::INVALID && offset != old->offset) continue;
    if (!IsOwnedBy(old->UserKey(), group_id)) continue;
    auto updated = db_->ReplaceRecord<LmOrder>(node->key, [&](std::shared_ptr<LmOrder> o) {
      if (o->is_real_account) return;
      auto ins = md_->GetInstrument(o->Symbol(), false);
      if (!ins) return;
      const std::string user = o->UserKey();
      const int v = o->volume_left;
      double commission = 0;
      if (IsCombine(ins)) {
        Legs legs = GetLegs(*md_, *ins);
        if (!LM_SOFT_ASSERT_TEXT(logger_, legs.Complete(), "leg1 && leg2")) return;
        // Both legs are charged, whether the second one opens or closes, unlike in
        // ProcessFrozenMargin. The legs are priced at their own previous settlement prices, as the
        // order's limit price belongs to the combination.
        commission = calculator_->CalcCommission(user, legs.leg1->symbol, o->direction, o->offset,
                                                 legs.leg1->pre_settlement, v) +
                     calculator_->CalcCommission(user, legs.leg2->symbol, Opposite(o->direction),
                                                 FrontCoreCalculator::CalcLeg2Offset(*o), legs.leg2->pre_settlement, v);
      } else {
        // A single contract is priced at the order's limit price, where frozen margin uses the
        // previous settlement price.
        commission = calculator_->CalcCommission(user, ins->symbol, o->direction, o->offset, o->limit_price, v);
      }
      if (LM_SOFT_ASSERT(logger_, std::isfinite(commission))) o->frozen_commission = commission;
    });
    MarkChanged(snap_changed_);
    const auto& now = updated->content;
    MoveIntoAccount(now->UserKey(), now->UserID(), now->lm_account_id,
                    [&](LmAccount* a) { a->frozen_commission += now->frozen_commission - old->frozen_commission; });
  }
}

}  // namespace lm

/*
 * Closes a trading day in two steps, each building a new FrontCoreSnap. Settlement kills the open
 * orders, prices every position, revalues its four sub-positions and sums the results into its
 * user's account, which RegulateAccount then recomputes. NextInitSnap takes such a snapshot and
 * turns its closing state into opening state, with today's volume becoming history and the
 * settlement price the new cost basis. The steps are linked by snap_price, which Settlement writes
 * and the roll-over reads, so settling has to come first.
 */
#include "front_core/front_core_settle.h"

#include <cmath>
#include <map>
#include <vector>

#include "front_core/account_helpers.h"
#include "front_core/front_core.h"
#include "market/md_service.h"
#include "model/model_md.h"

namespace lm {

using hwlib::future::Direction;
using hwlib::future::OrderStatus;
using hwlib::md::ProductClass;

namespace {

// Status text for orders that settlement itself closes; orders already DEAD keep the message they
// had.
constexpr char kSettleMsg[] = "交易日结束, 自动撤销当日有效的委托单(GFD)";

}  // namespace

// Can return NaN for a known type too, when the instrument has no such price yet, so callers must
// test the result. The instrument is dereferenced unchecked and must not be null.
double GetSettlePrice(const SettlePriceType& type, const std::shared_ptr<const hwlib::md::Instrument>& ins) {
  switch (type) {
    case SettlePriceType::SETTLE:
      return ins->settlement;
    case SettlePriceType::PRESETTLE:
      return ins->pre_settlement;
    case SettlePriceType::LAST:
      return std::isnan(ins->last_price) ? ins->open : ins->last_price;
    default:
      return std::nan("");
  }
}

// Example: bought at 8, position_price 9, settled at 10, volume 2, multiplier 10. Position profit
// is (10-9)*2*10 = 20, float profit (10-8)*2*10 = 40 and market value 200. For a sold sub-position
// both profits change sign.
void SettleSubPosition(hwlib::future::SubPosition* sub, const std::shared_ptr<const hwlib::md::Instrument>& ins,
                       double price) {
  const double m = ins->VolumeMultiple();
  const double v = sub->Volume();
  sub->volume_today_frozen = 0;
  sub->volume_his_frozen = 0;
  // Combinations carry no value of their own here. Returning early also keeps price out of the
  // arithmetic, as Settlement lets a combination through without checking it for NaN.
  if (ins->ProductClass() == ProductClass::COMBINE) {
    sub->position_profit = 0;
    sub->float_profit = 0;
    sub->market_value = 0;
    return;
  }
  sub->position_profit = ((price - sub->position_price) * v) * m;
  sub->float_profit = ((price - sub->open_price) * v) * m;
  if (sub->direction == Direction::SELL) {
    sub->position_profit = -sub->position_profit;
    sub->float_profit = -sub->float_profit;
  }
  sub->market_value = (m * price) * v;
  // Options show no position profit; their worth counts through market value instead, negative for
  // the sold side, which owes it.
  if (ins->ProductClass() == ProductClass::OPTION) {
    sub->position_profit = 0;
    if (sub->direction == Direction::SELL) sub->market_value = -sub->market_value;
  }
}

void SettlePosition(const std::shared_ptr<LmPosition>& p, const std::shared_ptr<const hwlib::md::Instrument>& ins) {
  for (auto* sub : {&p->subpos_long_spec, &p->subpos_long_other, &p->subpos_short_spec, &p->subpos_short_other}) {
    SettleSubPosition(sub, ins, p->snap_price);
  }
}

// Example: balance 1000, margin 300, option market value 50. The day opens with pre_balance and
// client_equity 950, available 650, risk_ratio 0.3 and balance 1000 again. Margin and option value
// carry over as settled, while the day's flows restart at zero.
void NextInitAccount(const std::shared_ptr<LmAccount>& a) {
  const double b = a->balance;
  const double m = a->margin;
  const double o = a->option_market_value;
  a->deposit = a->withdraw = a->close_profit = a->commission = a->premium = a->position_profit = 0;
  a->adjust_commission = a->delivery_payment = a->delivery_commission = a->delivery_margin = a->delivery_profit = 0;
  // The day's exercise money is in the balance the new day starts from: kept, the balance
  // equation would take it again at every recompute.
  a->option_exec_commission = a->option_exec_profit = 0;
  a->pre_balance = b - o;
  a->client_equity = b - o;
  // This day-open ratio divides by the balance, not by the client equity as RegulateAccount does.
  a->risk_ratio = std::fabs(b) < 1e-5 ? 0 : m / b;
  a->available = (b - o) - m;
  a->balance = (b - o) + o;
}

void NextInitSubPosition(hwlib::future::SubPosition* sub, const std::shared_ptr<const hwlib::md::Instrument>&,
                         const std::shared_ptr<LmPosition>& p) {
  // Any hedge type other than SPECULATION shares the "other" slot of its direction.
  const bool speculation = sub->hedge_type == hwlib::future::PositionHedgeType::SPECULATION;
  CombineSlot* slot = sub->direction == Direction::BUY ? (speculation ? &p->comb_long_spec : &p->comb_long_other)
                                                        : (speculation ? &p->comb_short_spec : &p->comb_short_other);
  // Read before the volume fields below are rewritten, so that the whole holding, today's part
  // included, becomes history.
  const int32_t v = sub->Volume();
  sub->volume_yesterday = v;
  sub->volume_his = v;
  sub->volume_today = 0;
  // From here on position profit is measured from the settlement price, so the gain already booked
  // into the balance is not counted twice. A NaN would spread into every later profit, hence the
  // 0.
  sub->position_price = std::isnan(p->snap_price) ? 0.0 : p->snap_price;
  sub->position_profit = 0;
  sub->commission = 0;
  sub->premium = 0;
  sub->close_profit = 0;
  slot->count = 0;
  sub->his_position_details.append(std::move(sub->today_position_details));
}

void NextInitPosition(const std::shared_ptr<LmPosition>& p, const std::shared_ptr<const hwlib::md::Instrument>& ins) {
  for (auto* sub : {&p->subpos_long_spec, &p->subpos_long_other, &p->subpos_short_spec, &p->subpos_short_other}) {
    NextInitSubPosition(sub, ins, p);
  }
}

std::shared_ptr<FrontCoreSnap> FrontCoreSettle::Settlement(const std::shared_ptr<FrontCoreSnap>& snap,
                                                           const std::shared_ptr<MdService>& md,
                                                           const SettlePriceType& type, std::string* err) {
  // Failing halfway leaves nothing behind: the partly filled result is dropped and the input
  // snapshot was never touched.
  auto fail = [err](const std::string& text) -> std::shared_ptr<FrontCoreSnap> {
    if (err) *err = text;
    return nullptr;
  };
  auto result = std::make_shared<FrontCoreSnap>();
  for (const auto& order : snap->orders) {
    auto copy = std::make_shared<LmOrder>(*order);
    // The funds frozen by an order are released with it, matching the account's frozen amounts,
    // which are cleared below.
    if (copy->status != OrderStatus::DEAD) {
      copy->status = OrderStatus::DEAD;
      copy->frozen_margin = copy->frozen_premium = copy->frozen_commission = 0;
      copy->status_msg = kSettleMsg;
    }
    result->orders.insert(copy);
  }
  // Exercise orders and trades do not change at settlement, so the new snapshot shares the same
  // objects instead of copying them.
  for (const auto& e : snap->exec_orders) result->exec_orders.insert(e);
  for (const auto& t : snap->trades) result->trades.insert(t);

  std::map<std::string, std::vector<std::shared_ptr<LmPosition>>> positions;
  for (const auto& p : snap->positions) positions[std::string(p->user_key)].push_back(p);
  auto accounts = snap->accounts.Group<std::string>(
      [](const std::shared_ptr<LmAccount>& a) { return std::string(a->user_key); });
  // Positions nobody's account would carry would vanish from the next day: refuse instead.
  for (const auto& [user_key, list] : positions) {
    if (!accounts.count(user_key)) return fail(user_key + "没有资金账户, 持仓无法结算");
  }
  for (const auto& [user_key, group] : accounts) {
    auto account = std::make_shared<LmAccount>(*group.front());
    account->frozen_margin = account->frozen_commission = account->frozen_premium = 0;
    double margin = 0, position_profit = 0, float_profit = 0, buy_value = 0, sell_value = 0;
    auto it = positions.find(user_key);
    // An account without positions is still settled, with all its totals at zero.
    if (it != positions.end()) {
      for (const auto& source : it->second) {
        auto p = std::make_shared<LmPosition>(*source);
        auto ins = md ? md->GetInstrument(p->Symbol(), false) : nullptr;
        if (!ins) return fail(p->GetKey() + "合约不存在");
        double price = GetSettlePrice(type, ins);
        if (ins->ProductClass() != ProductClass::COMBINE) {
          // An option without the requested price falls back to its last price, then to its
          // pre-settlement. With settlement and last_price both NaN and pre_settlement 12, it
          // settles at 12. Other products get no such fallback and fail the whole settlement.
          if (std::isnan(price) && ins->ProductClass() == ProductClass::OPTION) {
            price = std::isnan(ins->last_price) ? ins->pre_settlement : ins->last_price;
          }
          if (std::isnan(price)) return fail(p->GetKey() + "结算价格无效");
          p->snap_price = price;
        }
        p->close_price = ins->close;
        // Needs snap_price set above, and must run before the sums below, which read the profits
        // and market values it writes.
        SettlePosition(p, ins);
        margin += p->Margin();
        position_profit += p->PositionProfit();
        float_profit += p->FloatProfit();
        if (ins->ProductClass() == ProductClass::OPTION) {
          buy_value += p->LongMarketValue();
          sell_value += p->ShortMarketValue();
        }
        result->positions.insert(p);
      }
    }
    account->margin = margin;
    account->position_profit = position_profit;
    account->float_profit = float_profit;
    account->option_buy_market_value = buy_value;
    account->option_sell_market_value = sell_value;
    // Comes last because it works from the totals just stored in the account.
    RegulateAccount(account);
    result->accounts.insert(account);
  }
  return result;
}

std::shared_ptr<FrontCoreSnap> FrontCoreSettle::NextInitSnap(const std::shared_ptr<FrontCoreSnap>& snap,
                                                             const std::shared_ptr<MdService>& md) {
  auto result = std::make_shared<FrontCoreSnap>();
  for (const auto& a : snap->accounts) {
    auto copy = std::make_shared<LmAccount>(*a);
    NextInitAccount(copy);
    result->accounts.insert(copy);
  }
  for (const auto& p : snap->positions) {
    // Positions closed out during the day end here and do not reach the next one.
    if (p->VolumeTotal() == 0) continue;
    auto copy = std::make_shared<LmPosition>(*p);
    auto ins = md ? md->GetInstrument(copy->Symbol(), false) : nullptr;
    // A null instrument is fine at this point: the roll-over never reads it.
    NextInitPosition(copy, ins);
    result->positions.insert(copy);
  }
  return result;
}

// Adds nothing of its own; a failure reaches the caller as null, with err as FrontCoreSettle
// filled it.
std::shared_ptr<FrontCoreSnap> FrontCore::Settlement(std::shared_ptr<FrontCoreSnap> snap,
                                                     std::shared_ptr<MdService> md, const SettlePriceType& type,
                                                     std::string* err) {
  return FrontCoreSettle::Settlement(snap, md, type, err);
}

std::shared_ptr<FrontCoreSnap> FrontCore::NextInitSnap(std::shared_ptr<FrontCoreSnap> snap,
                                                       std::shared_ptr<MdService> md) {
  return FrontCoreSettle::NextInitSnap(snap, md);
}

}  // namespace lm

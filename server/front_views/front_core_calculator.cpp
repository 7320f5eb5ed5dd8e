/*
 * Turns instruments, rates and position records into money figures. Margin and commission share
 * one path: fetch the instrument, ask the rate service for the trading day's rate, settle on a
 * price, then multiply out in Amount. Exercise and sub-position margins only pick the symbol,
 * direction, price and volume before handing over to CalcMargin. Profits and market value need no
 * rate, just the last price and the position passed in. Callers have to tell two results apart: 0
 * can mean that no rate was found, while NaN means the amount could not be priced.
 */
#include "front_views/front_core_calculator.h"
#include "foundation/soft_assert.h"

#include <algorithm>
#include <cmath>

#include "front_core/account_helpers.h"
#include "front_core/front_core.h"
#include "front_core/lm_records.h"
#include "front_views/view_util.h"
#include "jotlog/jotlog.h"
#include "market/md_service.h"
#include "rates/rate_service.h"

namespace lm {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::PositionHedgeType;
using hwlib::future::SubPosition;
using namespace front_views_detail;

namespace {

// Prices nearer to zero than this count as missing in CalcCommission. CalcMargin does not use it
// and takes a zero price as given.
constexpr double kEpsilon = 0.00001;

// The figures of a rate the service answered, NaN parts counting as 0. Copied first: the
// service shares the object it keeps with every other caller.
Rate WithoutNaN(const Rate& answered) {
  Rate rate = answered;
  // A NaN in one part would turn the whole sum in Amount into NaN, so a rate charged purely per
  // contract would be lost without this.
  if (std::isnan(rate.rate_by_amount)) rate.rate_by_amount = 0;
  if (std::isnan(rate.rate_by_volume)) rate.rate_by_volume = 0;
  return rate;
}

// The two parts add up: a share of the turnover plus a fixed sum per contract. With rate_by_amount
// 0.1, price 4000, multiplier 10, rate_by_volume 2 and volume 3 the result is (4000 + 2) x 3 =
// 12006. A NaN price gives NaN even when rate_by_amount is 0, because 0 x NaN is NaN.
double Amount(const Rate& rate, double price, double multiplier, int volume) {
  return (rate.rate_by_amount * price * multiplier + rate.rate_by_volume) * volume;
}

}  // namespace

FrontCoreCalculator::FrontCoreCalculator(std::shared_ptr<FrontCoreInterface> core, std::shared_ptr<MdService> md,
                                         std::shared_ptr<RateService> rates, jotlog::Logger& logger)
    : core_(core), md_(std::move(md)), rates_(std::move(rates)), logger_(logger) {}

FrontCoreCalculator::~FrontCoreCalculator() = default;

FrontCoreCalculator::InsPtr FrontCoreCalculator::Instrument(const std::string& symbol) const {
  return md_ ? md_->GetInstrument(symbol, false) : nullptr;
}

// Gives 0 once the core is gone. The margin and commission methods test core_ first, so they do
// not look up a rate for day 0.
int FrontCoreCalculator::TradingDay() const {
  auto core = core_.lock();
  return core ? core->GetTradingDay() : 0;
}

double FrontCoreCalculator::CalcMargin(const std::string& user_key, const std::string& symbol, Direction direction,
                                       PositionHedgeType hedge, double price, int volume) const {
  auto ins = Instrument(symbol);
  if (!rates_ || core_.expired()) return 0;
  auto rate = rates_->GetMarginRate(user_key, TradingDay(), symbol, direction, hedge, nullptr);
  // This test comes before the one on the instrument, so a symbol without a rate costs 0 even if
  // its instrument is unknown; a rate without an instrument gives NaN.
  if (!rate) return 0;
  const Rate figures = WithoutNaN(*rate);
  if (!LM_SOFT_ASSERT(logger_, ins)) return std::nan("");
  // Replaces NaN but not 0: at price 0 just the per-contract part remains. If the pre-settlement
  // price is NaN too, the NaN carries through to the result.
  if (std::isnan(price)) {
    price = ins->pre_settlement;
    LM_SOFT_ASSERT(logger_, !std::isnan(price));
  }
  return Amount(figures, price, ins->VolumeMultiple(), volume);
}

double FrontCoreCalculator::CalcMargin(const std::string& user_key, const std::string& symbol, Direction direction,
                                       OrderHedgeFlag hedge, double price, int volume) const {
  return CalcMargin(user_key, symbol, direction, ConvertHedgeType(hedge), price, volume);
}

double FrontCoreCalculator::CalcCommission(const std::string& user_key, const std::string& symbol,
                                           Direction direction, Offset offset, double price, int volume) const {
  auto ins = Instrument(symbol);
  if (!rates_ || core_.expired()) return 0;
  auto rate = rates_->GetCommissionRate(user_key, TradingDay(), symbol, direction, offset, nullptr);
  if (!rate) return 0;
  const Rate figures = WithoutNaN(*rate);
  if (!LM_SOFT_ASSERT(logger_, ins)) return std::nan("");
  if (std::isnan(price)) {
    LM_SOFT_ASSERT(logger_, !std::isnan(price));
    price = ins->pre_settlement;
  }
  // Zero is treated as no price here, unlike in CalcMargin. Taking the absolute value keeps real
  // negative prices: -5 stays, 0.000001 is replaced.
  if (std::fabs(price) < kEpsilon) price = ins->pre_settlement;
  return Amount(figures, price, ins->VolumeMultiple(), volume);
}

double FrontCoreCalculator::CalcOptionExerciseMargin(const std::string& user_key, const std::string& option_symbol,
                                                     OrderHedgeFlag hedge, int volume) const {
  auto opt = Instrument(option_symbol);
  if (!LM_SOFT_ASSERT(logger_, opt)) return std::nan("");
  // Dereferencing md_ is sound at this point: Instrument returns null without a service, so a
  // non-null opt proves there is one.
  auto und = GetUnderlying(*md_, *opt);
  if (!LM_SOFT_ASSERT(logger_, und)) return std::nan("");
  // The direction selects which margin rate is looked up: option_class 1 is priced as a bought
  // underlying position, other values as a sold one.
  const Direction direction = opt->option_class == 1 ? Direction::BUY : Direction::SELL;
  return CalcMargin(user_key, und->symbol, direction, ConvertHedgeType(hedge), opt->strike_price, volume);
}

double FrontCoreCalculator::CalcSubPositionMargin(const std::string& user_key, const InsPtr& ins,
                                                  const SubPosition& sp) const {
  if (!LM_SOFT_ASSERT(logger_, ins)) return std::nan("");
  if (IsOption(ins) && sp.direction == Direction::BUY) return 0;
  if (!IsCombine(ins)) {
    // With Volume() 10 and volume_comb 4, margin is charged on 6 contracts.
    const int volume = sp.Volume() - sp.volume_comb;
    // No contracts, no margin, whatever the rate: no rate to look up. (Without a price the
    // figure stays unpriced, as before.)
    if (volume == 0 && std::isfinite(ins->pre_settlement)) return 0;
    return CalcMargin(user_key, ins->symbol, sp.direction, sp.hedge_type, ins->pre_settlement, volume);
  }
  // A combination without both legs cannot be priced; it holds no margin of its own.
  Legs legs = GetLegs(*md_, *ins);
  if (!LM_SOFT_ASSERT_TEXT(logger_, legs.Complete(), "leg1 && leg2")) return 0;
  const double m1 = CalcMargin(user_key, legs.leg1->symbol, sp.direction, sp.hedge_type, legs.leg1->pre_settlement,
                               sp.Volume());
  // The second leg is held the other way round, so its rate is looked up for the opposite
  // direction, at the full volume like the first.
  const double m2 = CalcMargin(user_key, legs.leg2->symbol, Opposite(sp.direction), sp.hedge_type,
                               legs.leg2->pre_settlement, sp.Volume());
  // std::max would hide a NaN in its second argument, since comparisons with NaN are false and it
  // would return m1.
  if (std::isnan(m1) || std::isnan(m2)) return std::nan("");
  return std::max(m1, m2);
}

double FrontCoreCalculator::CalcSubPositionPositionProfit(const InsPtr& ins, const SubPosition& sp) const {
  if (!ins || std::isnan(ins->last_price) || IsCombine(ins) || IsOption(ins)) return 0;
  // Measured from position_price, where the float profit uses open_price. A short of 2 at 4000
  // with last price 3990 and multiplier 10 gives -10 x 2 x 10 = -200, negated below to a gain of
  // 200.
  const double profit = (ins->last_price - sp.position_price) * sp.Volume() * ins->VolumeMultiple();
  return sp.direction == Direction::SELL ? -profit : profit;
}

double FrontCoreCalculator::CalcSubPositionFloatProfit(const InsPtr& ins, const SubPosition& sp) const {
  if (!ins || std::isnan(ins->last_price) || IsCombine(ins)) return 0;
  const double profit = (ins->last_price - sp.open_price) * sp.Volume() * ins->VolumeMultiple();
  return sp.direction == Direction::SELL ? -profit : profit;
}

double FrontCoreCalculator::CalcSubPositionMarketValue(const InsPtr& ins, const SubPosition& sp) const {
  if (!ins || std::isnan(ins->last_price)) return 0;
  const double value = ins->last_price * ins->VolumeMultiple() * sp.Volume();
  // A sold option is a liability and counts negative; a sold future keeps a positive value.
  return IsOption(ins) && sp.direction == Direction::SELL ? -value : value;
}

double FrontCoreCalculator::CalcPremium(int volume, double price, const InsPtr& ins) const {
  if (!IsOption(ins)) return 0;
  return volume * ins->VolumeMultiple() * price;
}

PositionHedgeType FrontCoreCalculator::ConvertHedgeType(OrderHedgeFlag flag) {
  return ConvertHedgeTypeFromOrderFlag(flag);
}

Offset FrontCoreCalculator::CalcLeg2Offset(const LmOrder& order) {
  if (!order.is_swap_order) return order.offset;
  // A swap turns OPEN into CLOSE, and each other offset, CLOSE_TODAY included, into OPEN.
  return order.offset == Offset::OPEN ? Offset::CLOSE : Offset::OPEN;
}

void FrontCoreCalculator::CalcCloseLogsByDetails(const DetailList& details, int* remaining, const LmTrade& trade,
                                                 const InsPtr& ins, PositionHedgeType hedge, bool history,
                                                 CloseLogList* logs) const {
  // A buying trade closes a short, which gains when the price falls, hence the minus sign.
  const double sign = trade.direction == Direction::BUY ? -1.0 : 1.0;
  const double multiplier = ins->VolumeMultiple();
  for (const auto& t_detail : details) {
    if (*remaining <= 0) break;
    // With 5 remaining and details of 3 and 4, the logs take 3 and then 2.
    const int vol = std::min(t_detail->volume, *remaining);
    LM_SOFT_ASSERT(logger_, t_detail->volume > 0);
    LM_SOFT_ASSERT(logger_, vol > 0);
    LM_SOFT_ASSERT(logger_, !std::isnan(t_detail->open_price));
    auto log = std::make_shared<hwlib::future::CloseLog>();
    log->open_trading_day = t_detail->open_trading_day;
    log->open_datetime = t_detail->open_datetime;
    log->open_price = t_detail->open_price;
    log->open_exchange_order_id = t_detail->open_exchange_order_id;
    log->open_exchange_trade_id = t_detail->open_exchange_trade_id;
    log->volume = vol;
    log->hedge_flag = hedge;
    log->close_profit_by_open = (trade.price - t_detail->open_price) * multiplier * vol * sign;
    // Contracts from earlier days are measured from the last settlement. Selling at 4000 one
    // contract opened at 3900, with pre-settlement 3950 and multiplier 10, gives
    // close_profit_by_open 1000 but close_profit 500.
    if (history) {
      LM_SOFT_ASSERT(logger_, !std::isnan(ins->pre_settlement));
      log->close_profit = (trade.price - ins->pre_settlement) * multiplier * vol * sign;
    } else {
      log->close_profit = log->close_profit_by_open;
    }
    logs->push_back(std::move(log));
    *remaining -= vol;
  }
}

FrontCoreCalculator::CloseLogList FrontCoreCalculator::CalcCloseLogs(const SubPosition& sp, int volume,
                                                                     const LmTrade& trade, const InsPtr& ins) const {
  CloseLogList logs;
  if (!ins || volume < 1) return logs;
  int remaining = volume;
  const PositionHedgeType hedge = sp.hedge_type;
  // These exchanges keep today's and earlier contracts apart, so the trade draws on one list and
  // does not spill into the other.
  if (IsShfeOrIne(trade.ExchangeID())) {
    if (trade.offset == Offset::CLOSE_TODAY) {
      CalcCloseLogsByDetails(sp.today_position_details, &remaining, trade, ins, hedge, false, &logs);
    } else {
      CalcCloseLogsByDetails(sp.his_position_details, &remaining, trade, ins, hedge, true, &logs);
    }
    return logs;
  }
  // Elsewhere the offset plays no part: earlier contracts go first and today's cover what is left
  // in remaining. Closing 5 with 3 earlier and 4 today takes 3 and 2. If both lists run out, the
  // logs cover less than volume.
  CalcCloseLogsByDetails(sp.his_position_details, &remaining, trade, ins, hedge, true, &logs);
  CalcCloseLogsByDetails(sp.today_position_details, &remaining, trade, ins, hedge, false, &logs);
  return logs;
}

}  // namespace lm

/*
 * Decides whether an order may be sent by running tests from cheap to costly and stopping at the
 * first failure, whose text becomes the reason. Field checks come first, then account, instrument
 * and price limits, and last the funds for an opening or the free contracts for a closing.
 * Combination orders run these last tests once per leg against one shared running balance.
 * Exercise orders follow a shorter path that tests both the long position and the funds. Amounts
 * come from the calculator, whose NaN results are refused.
 */
#include "front_views/front_core_checker.h"
#include "foundation/soft_assert.h"

#include <cmath>

#include "front_core/account_helpers.h"
#include "front_core/front_core.h"
#include "front_views/front_core_calculator.h"
#include "front_views/view_util.h"
#include "market/md_service.h"
#include "rates/rate_service.h"

namespace lm {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::SubPosition;
using namespace front_views_detail;

namespace {

// Slack for floating-point noise at the price limits: with an upper limit of 4200, an order at
// 4200.000001 passes and one at 4200.2 does not.
constexpr double kPriceTolerance = 0.00001;

// Returns false so that a check can set its reason and leave in one statement. A null msg is
// allowed and drops the text.
bool Refuse(std::string* msg, const char* text) {
  if (msg) *msg = text;
  return false;
}

// The order of the tests decides which reason is reported when several fields are unset. The limit
// price is left to CheckInsertOrder, which knows the instrument's limits and whether the order is
// a market order.
bool CheckInsertOrderField(const hwlib::future::InsertOrder& o, std::string* msg) {
  if (o.user_key.empty()) return Refuse(msg, "未指定下单账户, 无法下单");
  if (o.exchange_id.empty()) return Refuse(msg, "未指定交易所信息, 无法下单");
  if (o.instrument_id.empty()) return Refuse(msg, "未指定合约代码, 无法下单");
  if (o.direction == Direction::INVALID) return Refuse(msg, "未指定买卖方向, 无法下单");
  if (o.offset == Offset::INVALID) return Refuse(msg, "未指定开平方向, 无法下单");
  if (o.hedge_flag == OrderHedgeFlag::INVALID) return Refuse(msg, "未指定投保标志, 无法下单");
  if (o.price_type == hwlib::future::PriceType::INVALID) return Refuse(msg, "未指定价格类型, 无法下单");
  if (o.volume_condition == hwlib::future::OrderVolumeCondition::INVALID) {
    return Refuse(msg, "未指定成交量类型, 无法下单");
  }
  if (o.time_condition == hwlib::future::OrderTimeCondition::INVALID) return Refuse(msg, "未指定有效期类型, 无法下单");
  if (o.volume <= 0) return Refuse(msg, "未指定下单手数, 无法下单");
  return true;
}

bool IsCloseOffset(Offset offset) {
  return offset == Offset::CLOSE || offset == Offset::CLOSE_TODAY || offset == Offset::CLOSE_YESTERDAY;
}

bool CheckInsertExecOrderField(const hwlib::future::InsertExecOrder& o, std::string* msg) {
  if (o.user_key.empty()) return Refuse(msg, "未指定行权账户, 无法行权");
  if (o.exchange_id.empty()) return Refuse(msg, "未指定交易所信息, 无法行权");
  if (o.instrument_id.empty()) return Refuse(msg, "未指定合约代码, 无法行权");
  if (o.direction == hwlib::future::PosiDirection::INVALID) return Refuse(msg, "未指定方向, 无法行权");
  // An exercise uses up contracts already held, so an opening offset makes no sense here.
  if (!IsCloseOffset(o.offset)) return Refuse(msg, "行权开平方向只能为平仓方向, 无法行权");
  if (o.hedge_flag == OrderHedgeFlag::INVALID) return Refuse(msg, "未指定投保标志, 无法行权");
  if (o.volume < 1) return Refuse(msg, "未指定行权手数, 无法行权");
  if (o.close_flag != hwlib::future::ExecOrderCloseFlag::NOT_TO_CLOSE) {
    return Refuse(msg, "自动平仓标志不为免于自动平仓，无法行权");
  }
  if (o.exec_action_type == hwlib::future::ExecActionType::INVALID ||
      o.exec_action_type == hwlib::future::ExecActionType::CLOSE) {
    return Refuse(msg, "行权类型只能为执行和放弃, 无法行权");
  }
  return true;
}

// Both the IOC condition and the exchange's own price type are needed. ANY without IOC, or ANY on
// CFFEX, is not a market order by this test and so must carry a valid limit price.
bool IsMarketOrder(const hwlib::future::InsertOrder& o) {
  if (o.time_condition != hwlib::future::OrderTimeCondition::IOC) return false;
  const auto market = o.exchange_id == "CFFEX" ? hwlib::future::PriceType::FIVE_LEVEL : hwlib::future::PriceType::ANY;
  return o.price_type == market;
}

// Contracts held minus those already frozen.
int Free(const SubPosition& sp) { return sp.Volume() - sp.VolumeFrozen(); }

// Contracts a close of offset on exchange may still take from sp (of position).
int GetAvailCloseVolume(const std::string& exchange_id, Offset offset, Direction direction, const SubPosition& sp,
                        const LmPosition& position) {
  // Today's and earlier contracts have separate counts on these exchanges: with 3 free today and 5
  // free from before, CLOSE_TODAY may take 3 and CLOSE 5, not 8.
  if (IsShfeOrIne(exchange_id) && offset == Offset::CLOSE_TODAY) return sp.volume_today - sp.volume_today_frozen;
  if (IsShfeOrIne(exchange_id) && (offset == Offset::CLOSE || offset == Offset::CLOSE_YESTERDAY)) {
    return sp.volume_his - sp.volume_his_frozen;
  }
  // Here the hedge flag does not split the position: the free contracts of both sub-positions of a
  // side are added, 2 and 3 making 5. The direction is that of the closing order, so a BUY draws
  // on the shorts.
  if (exchange_id == "CZCE") {
    return direction == Direction::BUY ? Free(position.subpos_short_spec) + Free(position.subpos_short_other)
                                       : Free(position.subpos_long_spec) + Free(position.subpos_long_other);
  }
  return Free(sp);
}

int GetAvailExecVolume(const std::string& exchange_id, Offset offset, const SubPosition& sp,
                       const LmPosition& position) {
  if (exchange_id == "CZCE") return Free(position.subpos_long_spec) + Free(position.subpos_long_other);
  // Only bought options can be exercised, and SELL is the direction that closes a long, so the
  // closing rules are reused with it.
  return GetAvailCloseVolume(exchange_id, offset, Direction::SELL, sp, position);
}

// Any flag other than SPECULATION lands in the one "other" long sub-position.
const SubPosition& GetSubExecPos(OrderHedgeFlag hedge, const LmPosition& position) {
  return hedge == OrderHedgeFlag::SPECULATION ? position.subpos_long_spec : position.subpos_long_other;
}

}  // namespace

FrontCoreChecker::FrontCoreChecker(std::shared_ptr<FrontCoreInterface> core,
                                   std::shared_ptr<FrontCoreCalculator> calculator, std::shared_ptr<MdService> md,
                                   std::shared_ptr<RateService> rates, std::shared_ptr<FrontCoreDb> db,
                                   jotlog::Logger& logger)
    : core_(core),
      calculator_(std::move(calculator)),
      md_(std::move(md)),
      rates_(std::move(rates)),
      db_(std::move(db)),
      logger_(logger) {}

FrontCoreChecker::~FrontCoreChecker() = default;

bool FrontCoreChecker::CheckInsertOrder(const hwlib::future::InsertOrder& order, std::string* msg) {
  // Must come first: the account key and the symbol are built from these fields.
  if (!CheckInsertOrderField(order, msg)) return false;
  auto account = db_->GetReader(0)->GetNode<LmAccount>(AccountKey(order.user_key));
  if (!account || !account->content) return Refuse(msg, "没有对应的账户信息, 无法下单");
  const std::string symbol = order.exchange_id + "." + order.instrument_id;
  auto ins = md_->GetInstrument(symbol, false);
  if (!ins) return Refuse(msg, "找不到合约信息, 无法下单");
  const bool combine = IsCombine(ins);
  if (combine && order.exchange_id != "CZCE" && order.exchange_id != "DCE") {
    return Refuse(msg, "只有大商所和郑商所支持官方组合, 无法下单");
  }
  // A market order's limit_price is not looked at, so it may be NaN.
  if (!IsMarketOrder(order)) {
    if (std::isnan(order.limit_price)) return Refuse(msg, "下单价格无效, 无法下单");
    // Each limit is tested on its own, so a NaN limit drops just that side. Without the isnan
    // tests the comparisons would be false anyway; they make the intent plain.
    if ((!std::isnan(ins->upper_limit) && order.limit_price > ins->upper_limit + kPriceTolerance) ||
        (!std::isnan(ins->lower_limit) && order.limit_price < ins->lower_limit - kPriceTolerance)) {
      return Refuse(msg, "下单价格超出当日涨跌停范围, 无法下单");
    }
  }
  // A local copy, lowered by each opening leg, so the second leg of a combination is judged
  // against what the first one left. The account record stays as it is.
  double avail = account->content->available;
  if (order.offset == Offset::OPEN) {
    return combine ? CheckCombineLegs(order, ins, &avail, msg)
                   : CheckOpenInsertOrder(order, order.direction, ins, &avail, msg);
  }
  if (IsCloseOffset(order.offset)) {
    return combine ? CheckCombineLegs(order, ins, &avail, msg)
                   : CheckCloseInsertOrder(order.user_key, symbol, order.exchange_id, order.offset, order.direction,
                                           order.hedge_flag, order.volume, msg);
  }
  // No funds or position rule exists for the two-way offsets: they must not pass unchecked.
  return Refuse(msg, "不支持的开平方向, 无法下单");
}

bool FrontCoreChecker::CheckCombineLegs(const hwlib::future::InsertOrder& order, const InsPtr& ins, double* avail,
                                        std::string* msg) {
  // Both legs are dereferenced below, so a combination with one leg missing is refused rather than
  // checked in part.
  Legs legs = GetLegs(*md_, *ins);
  if (!LM_SOFT_ASSERT_TEXT(logger_, legs.leg1, "leg1") || !LM_SOFT_ASSERT_TEXT(logger_, legs.leg2, "leg2")) {
    return Refuse(msg, "组合合约缺少单腿合约信息, 无法下单");
  }
  const Direction d2 = Opposite(order.direction);
  const bool open = order.offset == Offset::OPEN;
  auto close_leg = [&](const InsPtr& leg, Direction d, Offset offset) {
    return CheckCloseInsertOrder(order.user_key, leg->symbol, order.exchange_id, offset, d, order.hedge_flag,
                                 order.volume, msg);
  };
  // Leg 1 trades the order's way; leg 2 the opposite way, reversed by a swap.
  const bool leg1_ok = open ? CheckOpenInsertOrder(order, order.direction, legs.leg1, avail, msg)
                            : close_leg(legs.leg1, order.direction, order.offset);
  // Stopping here keeps leg 1's reason in msg, which a failing leg 2 would overwrite.
  if (!leg1_ok) return false;
  // Without a swap leg 2 does the same as leg 1; with one it does the reverse. Open plus swap
  // closes leg 2, close plus swap opens it.
  const bool leg2_opens = open != order.is_swap_order;
  if (leg2_opens) return CheckOpenInsertOrder(order, d2, legs.leg2, avail, msg);
  // A swapped opening order has no closing offset to pass on, so plain CLOSE is used; a closing
  // order keeps its own, such as CLOSE_TODAY.
  return close_leg(legs.leg2, d2, open ? Offset::CLOSE : order.offset);
}

// The calculator returns 0 for a missing rate, which would make an opening look free of charge.
// Testing for presence first keeps that 0 out of the funds check.
bool FrontCoreChecker::CheckRate(const std::string& user_key, Direction direction, OrderHedgeFlag hedge,
                                 const InsPtr& ins, std::string* msg) {
  auto core = core_.lock();
  const int trading_day = core ? core->GetTradingDay() : 0;
  if (!rates_->GetMarginRate(user_key, trading_day, ins->symbol, direction,
                             FrontCoreCalculator::ConvertHedgeType(hedge), nullptr)) {
    return Refuse(msg, "缺少保证金信息, 无法下单");
  }
  if (!rates_->GetCommissionRate(user_key, trading_day, ins->symbol, direction, Offset::OPEN, nullptr)) {
    return Refuse(msg, "缺少手续费信息, 无法下单");
  }
  return true;
}

bool FrontCoreChecker::CheckOpenInsertOrder(const hwlib::future::InsertOrder& order, Direction direction,
                                            const InsPtr& ins, double* avail, std::string* msg) {
  if (!CheckRate(order.user_key, direction, order.hedge_flag, ins, msg)) return false;
  double premium = 0;
  // Only the buyer of an option pays a premium. With price type ANY there is no price to go by, so
  // the day's upper limit stands in as the highest cost.
  if (IsOption(ins) && direction == Direction::BUY) {
    const double price = order.price_type == hwlib::future::PriceType::ANY ? ins->upper_limit : order.limit_price;
    premium = calculator_->CalcPremium(order.volume, price, ins);
  }
  // Margin and commission are estimated at the pre-settlement price, not at the order's price.
  const double margin = calculator_->CalcMargin(order.user_key, ins->symbol, direction, order.hedge_flag,
                                                ins->pre_settlement, order.volume);
  const double commission = calculator_->CalcCommission(order.user_key, ins->symbol, direction, Offset::OPEN,
                                                        ins->pre_settlement, order.volume);
  const double needed = premium + margin + commission;
  // An amount that cannot be priced (no price at all) must refuse, not compare false and pass.
  if (!std::isfinite(needed)) return Refuse(msg, "无法计算所需资金, 无法开仓");
  // Needing exactly the available amount passes. On success the amount is taken off: with 20000
  // available, a first leg needing 12000 leaves 8000, and a second needing 9000 is refused.
  if (std::isnan(*avail) || needed > *avail) return Refuse(msg, "账户可用余额不足, 无法开仓");
  *avail -= needed;
  return true;
}

// Closing needs contracts, not money, so no balance is passed in. For a combination leg, symbol is
// the leg's while exchange_id is the order's.
bool FrontCoreChecker::CheckCloseInsertOrder(const std::string& user_key, const std::string& symbol,
                                             const std::string& exchange_id, Offset offset, Direction direction,
                                             OrderHedgeFlag hedge, int volume, std::string* msg) {
  auto node = db_->GetReader(0)->GetNode<LmPosition>(PositionKey(user_key, symbol));
  if (!node || !node->content) return Refuse(msg, "账户没有当前合约的持仓, 无法平仓");
  const auto& position = node->content;
  const SubPosition* sp = GetSubPos(direction, offset, hedge, position);
  // The exchange decides which contracts count, so the sub-position's total alone is not enough.
  if (GetAvailCloseVolume(exchange_id, offset, direction, *sp, *position) < volume) {
    return Refuse(msg, "账户持仓量不足, 无法平仓");
  }
  return true;
}

bool FrontCoreChecker::CheckInsertExecOrder(const hwlib::future::InsertExecOrder& order, std::string* msg) {
  if (!CheckInsertExecOrderField(order, msg)) return false;
  auto account = db_->GetReader(0)->GetNode<LmAccount>(AccountKey(order.user_key));
  if (!account || !account->content) return Refuse(msg, "没有对应的账户信息, 无法下单");
  double avail = account->content->available;
  auto ins = md_->GetInstrument(order.exchange_id + "." + order.instrument_id, false);
  if (!ins) return Refuse(msg, "找不到合约信息, 无法行权");
  return CheckExecOrder(order, ins, &avail, msg);
}

bool FrontCoreChecker::CheckExecOrder(const hwlib::future::InsertExecOrder& order, const InsPtr& ins, double* avail,
                                      std::string* msg) {
  auto node = db_->GetReader(0)->GetNode<LmPosition>(PositionKey(order.user_key, ins->symbol));
  if (!node || !node->content) return Refuse(msg, "账户没有当前合约的持仓, 无法行权");
  const LmPosition& position = *node->content;
  // Exercise looks at the long side alone; the hedge flag chooses between its two sub-positions.
  const SubPosition& sp = GetSubExecPos(order.hedge_flag, position);
  if (GetAvailExecVolume(order.exchange_id, order.offset, sp, position) < order.volume) {
    return Refuse(msg, "账户持仓量不足, 无法行权");
  }
  // The funds must cover the margin of the resulting underlying position at the strike price.
  const double needed = calculator_->CalcExerciseCommission() +
                        calculator_->CalcOptionExerciseMargin(order.user_key, ins->symbol, order.hedge_flag,
                                                              order.volume);
  // The calculator gives NaN when the option or its underlying cannot be found; this turns that
  // into a refusal.
  if (!std::isfinite(needed)) return Refuse(msg, "无法计算所需资金, 无法行权");
  if (std::isnan(*avail) || needed > *avail) return Refuse(msg, "账户可用余额不足, 无法行权");
  *avail -= needed;
  return true;
}

}  // namespace lm

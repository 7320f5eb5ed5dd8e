/*
 * Supplies the stateless steps from which a delivery is worked into positions and accounts. Sides
 * picks the two sub-positions concerned, AdjustVolume takes lots out of them, and
 * RegulateSubPosition or UpdatePositionAttributes then brings their money into line with the lots
 * left. RecalculateAccountDetail comes after that, because it sums the profits of the finished
 * positions. The functions change the records handed to them in place and keep nothing between
 * calls.
 */
#include "allocation/delivery_helpers.h"

#include <algorithm>

#include "allocation/delivery_ratio.h"
#include "allocation/front_account_delivery_processor.h"
#include "db_tables/snapshot_tables.h"
#include "db_tables/user_tables.h"
#include "foundation/fail.h"
#include "front_core/account_helpers.h"
#include "front_core/front_core.h"
#include "market/md_service.h"
#include "model/model_md.h"
#include "rates/front_traders.h"
#include "settlement/settlement_snap_builder.h"
#include "users/user_group_role.h"

namespace lm::delivery {

std::string DeliveryKey(const std::shared_ptr<LmDelivery>& delivery) { return delivery->user_key; }
std::string AccountKey(const std::shared_ptr<LmAccount>& account) { return account->UserKey(); }
std::string PositionKey(const std::shared_ptr<LmPosition>& position) { return position->UserKey(); }

// A transfer carries only its trader's id, so the name is looked up. Transfers of unknown traders
// all gather under the empty key.
std::string TransferKey(UserGroupRole& users, const std::shared_ptr<LmTransfer>& transfer) {
  auto trader = users.GetTrader(static_cast<long>(transfer->trader_id));
  return trader ? std::string(trader->trader_name) : std::string();
}

std::string PositionOrderKey(const LmPosition& position) {
  return position.InstrumentID() + std::to_string(position.VolumeLong()) + std::to_string(position.VolumeShort());
}

bool PositionBefore(const std::shared_ptr<LmPosition>& a, const std::shared_ptr<LmPosition>& b) {
  return PositionOrderKey(*a) < PositionOrderKey(*b);
}

// The pointers lead into p itself: changes made through them change the position, and they are
// valid only as long as p is.
std::pair<hwlib::future::SubPosition*, hwlib::future::SubPosition*> Sides(LmPosition& p,
                                                                        hwlib::future::Direction direction) {
  if (direction == hwlib::future::Direction::BUY) return {&p.subpos_long_spec, &p.subpos_long_other};
  return {&p.subpos_short_spec, &p.subpos_short_other};
}

int64_t SideVolume(const LmPosition& p, hwlib::future::Direction direction) {
  if (direction == hwlib::future::Direction::BUY) {
    // Widening the first term makes the whole addition 64-bit, so two large counts cannot overflow
    // an int.
    return int64_t{p.subpos_long_spec.Volume()} + p.subpos_long_other.Volume();
  }
  return int64_t{p.subpos_short_spec.Volume()} + p.subpos_short_other.Volume();
}

void AdjustVolume(hwlib::future::SubPosition& sub, int64_t* rest) {
  // A negative count of lots gives none.
  const int64_t today = std::min<int64_t>(std::max(sub.volume_today, 0), *rest);
  // What is taken never exceeds the int count it comes from, so the cast loses nothing even when
  // *rest is far beyond 32 bits.
  sub.volume_today -= static_cast<int32_t>(today);
  *rest -= today;
  const int64_t his = std::min<int64_t>(std::max(sub.volume_his, 0), *rest);
  sub.volume_his -= static_cast<int32_t>(his);
  *rest -= his;
}

void RegulateSubPosition(hwlib::future::SubPosition& sub, int64_t before) {
  if (before == 0) return;
  // With 10 lots before and 4 left, r is 0.4 and a float profit of 1234.56 becomes 493.82. The
  // volumes must therefore be reduced before this call, and before must be the count from ahead of
  // the reduction.
  const double r = (static_cast<double>(sub.volume_today) + sub.volume_his) / static_cast<double>(before);
  sub.float_profit = Round(r * sub.float_profit);
  sub.position_profit = Round(r * sub.position_profit);
  sub.margin = Round(r * sub.margin);
}

void UpdatePositionAttributes(hwlib::future::SubPosition& sub, const DbPositionSnap& row) {
  // The money is rebuilt from the row, not scaled from what sub held: 2 lots against a row of 10
  // with margin 2000 give 400, whatever the margin was.
  const double r = (static_cast<double>(sub.volume_today) + sub.volume_his) / static_cast<double>(row.volume);
  sub.open_price = row.open_price;
  sub.float_profit = Round(r * row.float_profit);
  sub.position_profit = Round(r * row.position_profit);
  // Taken from the row's open price, not from its position price; only this copy is rounded,
  // open_price stays exact.
  sub.position_price = Round(row.open_price);
  sub.margin = Round(r * row.margin);
}

bool RecalculateAccountDetail(const std::vector<std::shared_ptr<LmAccount>>& accounts,
                              const std::vector<std::shared_ptr<LmDelivery>>& deliveries,
                              const std::vector<std::shared_ptr<LmTransfer>>& transfers,
                              const std::vector<std::shared_ptr<LmPosition>>& positions) {
  if (accounts.empty()) return false;
  const auto& account = accounts.front();
  // Amounts are added as they stand and the type alone picks the column, so a withdrawal is
  // expected as a positive amount.
  for (const auto& t : transfers) {
    switch (t->transaction_type) {
      case TransferTransactionType::DEPOSIT:
      case TransferTransactionType::DELIVERYDEPOSIT:
        account->deposit += t->amount;
        break;
      case TransferTransactionType::WITHDRAW:
      case TransferTransactionType::DELIVERYWITHDRAW:
        account->withdraw += t->amount;
        break;
    }
  }
  double commission = 0;
  for (const auto& d : deliveries) {
    account->delivery_payment += d->amount;
    account->delivery_commission += d->commission;
    account->delivery_margin += d->margin;
    account->delivery_profit += d->profit;
    commission += d->commission;
  }
  // Only this run's commission: the account's close profit already lacks any earlier one.
  account->close_profit -= commission;
  // These two are replaced, not added to, so passing the same positions again gives the same
  // profits. All of the account's positions must be passed, or the missing ones drop out of the
  // sums.
  double position_profit = 0, float_profit = 0;
  for (const auto& p : positions) {
    position_profit += p->PositionProfit();
    float_profit += p->FloatProfit();
  }
  account->position_profit = position_profit;
  account->float_profit = float_profit;
  RegulateAccount(account);
  return true;
}

bool IsDeliverySchemaValid(const AdjustFrontTraderDeliverySchema& schema, UserGroupRole& users,
                           TradeModeConfigManager& modes, Backend& backend, std::string* err) {
  auto backend_trader = users.GetTrader(schema.backend_user_key);
  if (schema.adjust_schema.empty()) return Fail(err, "交割调整方案中的交割手数不能为0");
  int64_t positive = 0, negative = 0;
  for (const auto& line : schema.adjust_schema) {
    // Sums of untrusted lots: saturate rather than overflow.
    const int64_t v = line.adjust_volume;
    // The limit is compared after moving the sum to the other side, so the test itself cannot
    // overflow: positive is never below 0 and negative never above it.
    if (v < 0) negative = v < INT64_MIN - negative ? INT64_MIN : negative + v;
    else positive = v > INT64_MAX - positive ? INT64_MAX : positive + v;
    auto front = users.GetTrader(line.user_key);
    if (!front) return Fail(err, "交割调整方案中的前端账户不存在");
    // An unknown backend user is refused here, with the same text as a trader of another backend.
    if (!backend_trader || !IsSameBackendTrader(users, modes, backend, *front, *backend_trader)) {
      return Fail(err, "交割调整方案中的前端账户与后端账户不匹配");
    }
  }
  // The empty side is tested before the balance, so lines of 2 and 0 are refused for zero lots,
  // not as unbalanced. A zero line among balanced ones passes.
  if (positive == 0 || negative == 0) return Fail(err, "交割调整方案中的交割手数不能为0");
  if (positive == INT64_MAX || negative == INT64_MIN || positive + negative != 0) return Fail(err, "交割调整方案中的交割手数不平衡");
  return true;
}

int GetLastYearTradingDay(int day) {
  // Days are yyyymmdd numbers, so 10000 is one year: 20250315 gives 20240315, while 20240229 gives
  // 20230229 and is then moved to 20230228.
  int result = day - 10000;
  if (result % 10000 == 229) result -= 1;  // 29 February has no day a year before
  return result;
}

Where GenerateQueryWhere(int today) {
  return Where::Ge("trading_day", GetLastYearTradingDay(today)) && Where::Le("trading_day", today);
}

bool IsInstrumentDelist(MdService& md, const std::string& instrument) {
  auto ins = md.FindInstrument(instrument);
  // An instrument that is found still counts as delisted when built_from_symbol is set.
  return !ins || ins->built_from_symbol != 0;
}

void UpdateMemoryDB(FrontCore& front, const FrontCoreSnap& snap) { SettlementSnapBuilder::WriteFrontCore(front, snap); }

double Round(double x) { return RoundCents(x); }

}  // namespace lm::delivery

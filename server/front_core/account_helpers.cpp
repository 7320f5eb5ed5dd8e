/*
 * Computes an account's derived funds, picks the sub-position an order side touches, and maps
 * hedge flags between orders and positions. RegulateAccount holds the account equation; the other
 * fund functions run it on a copy to learn a result before they decide.
 */
#include "front_core/account_helpers.h"

#include <algorithm>
#include <cmath>

namespace lm {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::PositionHedgeType;

void InitAccount(const std::string& user_key, const std::string& investor_id, int64_t lm_account_id,
                 const std::shared_ptr<LmAccount>& account) {
  // Every booking calls this on an account that has its names already: compared, not rewritten.
  if (account->user_key != std::string_view(user_key)) account->user_key = user_key;
  if (account->investor_id != std::string_view(investor_id)) account->investor_id = investor_id;
  if (account->currency != "CNY") account->currency = "CNY";
  account->lm_account_id = lm_account_id;
}

// Each step uses the one before: balance, client equity, available, ratios. With pre_balance 900,
// deposit 100, option_market_value 200, margin 250 and the rest 0, balance is 1200, client equity
// 1000, available 750, risk_ratio 0.25 and ref_risk_ratio about 0.208.
void RegulateAccount(const std::shared_ptr<LmAccount>& a) {
  // Built from the inputs alone, never from the old balance, so repeated calls give the same
  // result.
  a->balance = a->pre_balance + a->deposit - a->withdraw + a->close_profit + a->position_profit - a->commission -
               a->option_exec_commission - a->adjust_commission + a->premium + a->option_market_value +
               a->option_exec_profit;
  a->client_equity = a->balance - a->option_market_value;
  a->available = a->client_equity - a->margin - a->frozen_margin - a->frozen_commission - a->frozen_premium;
  if (std::fabs(a->client_equity) < 1e-5) {
    a->risk_ratio = 0;
    a->ref_risk_ratio = 0;
  } else {
    a->risk_ratio = a->margin / a->client_equity;
    // A balance of zero beside a non-zero client equity (option market value) would store Inf.
    a->ref_risk_ratio = std::fabs(a->balance) < 1e-5 ? 0 : a->margin / a->balance;
  }
}

bool DropCarriedExerciseMoney(LmAccount* account) {
  if (account->option_exec_commission == 0 && account->option_exec_profit == 0) return false;
  // The records in place, through pointers that own nothing.
  auto regulate = [](LmAccount* a) { RegulateAccount(std::shared_ptr<LmAccount>(std::shared_ptr<LmAccount>(), a)); };
  // An opening record's balance is the day before's (the money is in it once); a record of the
  // day that was recomputed took the money a second time.
  LmAccount as_computed = *account;
  regulate(&as_computed);
  // What the exercise fields add to a computed balance. At zero the balance is the same with or
  // without them, so no recomputation is needed.
  const double net = account->option_exec_profit - account->option_exec_commission;
  const double tolerance = 1e-6 * std::max(1.0, std::fabs(account->balance));
  // Say pre_balance is 1000 with 50 of exercise profit already in it. A stored balance of 1000
  // differs from the computed 1050 and stays; a stored 1050 matches, so it was computed with the
  // money and goes back to 1000.
  const bool recomputed = net != 0 && std::fabs(as_computed.balance - account->balance) <= tolerance;
  // Must precede the recomputation, which would otherwise add the money again.
  account->option_exec_commission = account->option_exec_profit = 0;
  if (recomputed) regulate(account);
  return true;
}

bool TransferKeepsFundsFinite(const LmAccount* account, bool deposit, double amount) {
  // A trial copy takes the transfer, so the caller's account is left unchanged.
  auto after = account ? std::make_shared<LmAccount>(*account) : std::make_shared<LmAccount>();
  (deposit ? after->deposit : after->withdraw) += amount;
  RegulateAccount(after);
  // A finite amount can still overflow a sum, as 1e308 added to 1e308 does, so the results are
  // tested too. Whether available turns negative is not looked at.
  return std::isfinite(amount) && std::isfinite(after->deposit) && std::isfinite(after->withdraw) &&
         std::isfinite(after->balance) && std::isfinite(after->client_equity) && std::isfinite(after->available);
}

namespace {

// Any offset other than OPEN counts as closing, so BUY with a closing offset gives the short side,
// as does SELL with OPEN. P may be const or not, and the returned pointer follows it.
template <typename P>
auto* PickSubPos(const Direction& direction, const Offset& offset, const OrderHedgeFlag& hedge, P& position) {
  // Buy to open and sell to close touch the long side; anything but BUY counts as SELL.
  const bool long_side = (direction == Direction::BUY) == (offset == Offset::OPEN);
  // ARBITRAGE, HEDGE and INVALID all share the other slot.
  const bool speculation = hedge == OrderHedgeFlag::SPECULATION;
  if (long_side) return speculation ? &position.subpos_long_spec : &position.subpos_long_other;
  return speculation ? &position.subpos_short_spec : &position.subpos_short_other;
}

}  // namespace

// The result points into the position record, so it is valid only while that record lives;
// position must not be null.
hwlib::future::SubPosition* GetSubPos(const Direction& direction, const Offset& offset, const OrderHedgeFlag& hedge,
                                      const std::shared_ptr<LmPosition>& position) {
  return PickSubPos(direction, offset, hedge, *position);
}

const hwlib::future::SubPosition* GetSubPos(const Direction& direction, const Offset& offset,
                                            const OrderHedgeFlag& hedge,
                                            const std::shared_ptr<const LmPosition>& position) {
  return PickSubPos(direction, offset, hedge, *position);
}

OrderHedgeFlag ConvertHedgeTypeFromPosFlag(PositionHedgeType hedge) {
  switch (hedge) {
    case PositionHedgeType::SPECULATION:
      return OrderHedgeFlag::SPECULATION;
    case PositionHedgeType::ARBITRAGE:
      return OrderHedgeFlag::ARBITRAGE;
    case PositionHedgeType::HEDGE:
      return OrderHedgeFlag::HEDGE;
    default:
      return OrderHedgeFlag::INVALID;
  }
}

// Inverse of the function above for the three named flags; any other value collapses to INVALID
// and cannot be recovered.
PositionHedgeType ConvertHedgeTypeFromOrderFlag(OrderHedgeFlag flag) {
  switch (flag) {
    case OrderHedgeFlag::SPECULATION:
      return PositionHedgeType::SPECULATION;
    case OrderHedgeFlag::ARBITRAGE:
      return PositionHedgeType::ARBITRAGE;
    case OrderHedgeFlag::HEDGE:
      return PositionHedgeType::HEDGE;
    default:
      return PositionHedgeType::INVALID;
  }
}

}  // namespace lm

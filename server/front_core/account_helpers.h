// Small functions on front-core records shared by the core, its views and other components.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "front_core/lm_records.h"
#include "model/model_enum.h"
#include "model/model_future.h"

namespace lm {

// Fills a freshly made account: user key, investor id, currency "CNY" and the front
// account id. Every other field keeps its default.
void InitAccount(const std::string& user_key, const std::string& investor_id, int64_t lm_account_id,
                 const std::shared_ptr<LmAccount>& account);

// Recomputes the account equation in place: balance, client equity, available and the two
// risk ratios (both 0 when the client equity is within 1e-5 of zero; the reference ratio also
// 0 when the balance is).
void RegulateAccount(const std::shared_ptr<LmAccount>& account);

// A trading day's account holds no exercise money: the day before's is in its pre_balance, and
// a day's own comes with its settlement. Earlier versions opened the day with the day before's
// and kept it in every record of the account that day; this takes it out of such a record, and
// when the record's balance had been computed with it, computes the balance again. True when
// the record held some.
bool DropCarriedExerciseMoney(LmAccount* account);

// True when a transfer of amount into the account (deposit) or out of it leaves every fund it
// changes finite: the deposits or withdrawals, the balance, the client equity and the
// available funds. A null account stands for one not made yet (all funds 0).
bool TransferKeepsFundsFinite(const LmAccount* account, bool deposit, double amount);
// The refusal of a transfer that would not.
inline constexpr char kFundsNotFinite[] = "出入金后资金超出有效范围";

// The sub-position an order side affects: the long side for buy-to-open and sell-to-close,
// the short side otherwise; speculation or the other hedge slot by the hedge flag.
hwlib::future::SubPosition* GetSubPos(const hwlib::future::Direction& direction, const hwlib::future::Offset& offset,
                                      const hwlib::future::OrderHedgeFlag& hedge,
                                      const std::shared_ptr<LmPosition>& position);
const hwlib::future::SubPosition* GetSubPos(const hwlib::future::Direction& direction,
                                            const hwlib::future::Offset& offset,
                                            const hwlib::future::OrderHedgeFlag& hedge,
                                            const std::shared_ptr<const LmPosition>& position);

// The order hedge flag of the same name as a position hedge type; INVALID for any value
// other than SPECULATION, ARBITRAGE and HEDGE.
hwlib::future::OrderHedgeFlag ConvertHedgeTypeFromPosFlag(hwlib::future::PositionHedgeType hedge);
hwlib::future::PositionHedgeType ConvertHedgeTypeFromOrderFlag(hwlib::future::OrderHedgeFlag flag);

}  // namespace lm

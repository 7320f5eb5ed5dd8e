// The commission step of a reconciliation run: the statement's commissions handed down to
// the front accounts that trade through the backend account.
#include <cmath>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db_tables/table_access.h"
#include "db_tables/table_ops.h"
#include "foundation/soft_assert.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "rates/front_traders.h"
#include "rates/trade_mode.h"
#include "settlement/settlement_adjust.h"
#include "users/user_group_role.h"

namespace lm {

// An unknown trader, one that is not BACKEND and one without a backend account id all give an
// empty list, which the commission step takes as nothing to do, not as a failure.
SettlementAdjust::Traders SettlementAdjust::GetFrontTradersByBackendAccount(const std::string& backend_user_key) {
  auto backend = users_->GetTrader(backend_user_key);
  if (!backend || backend->trader_type != TraderType::BACKEND) return {};
  const int64_t backend_account_id = users_->GetBackendAccountId(backend_user_key);
  if (backend_account_id < 0) return {};
  return lm::GetFrontTradersByBackendAccount(*users_, *modes_, backend_account_id);
}

// Works in place on front_trades. The shares hold pointers into its vectors, so no trade may be
// added or removed until the second loop is done.
int SettlementAdjust::DivideCommissions(const std::map<std::string, DbTrade>& backend_by_key,
                                        std::map<std::string, std::vector<DbTrade>>& front_trades) {
  // Front trades by the backend trade they came from, in user-key then row order.
  std::map<std::string, std::vector<DbTrade*>> shares;
  int unmatched = 0;
  for (auto& [user_key, trades] : front_trades) {
    for (auto& trade : trades) {
      const std::string key = GetTradeMapKey(trade.exchange_trade_id, trade.direction);
      if (backend_by_key.count(key)) {
        shares[key].push_back(&trade);
        continue;
      }
      // An unmatched trade keeps the commission it had, which still counts in its account's sum
      // later.
      ++unmatched;
      logger_.With("fun", "UpdateFrontTradesCommission").With("user_key", user_key)
          .With("exchange_trade_id", trade.exchange_trade_id).Info("front trade without backend trade");
    }
  }
  for (auto& [key, list] : shares) {
    const DbTrade& backend = backend_by_key.at(key);
    long front_volume = 0;
    for (const DbTrade* t : list) front_volume += t->volume;
    // Lots the front accounts do not hold keep their part of the commission.
    const long whole = std::max<long>(front_volume, backend.volume);
    // With a backend trade of 10 lots and commission 20, front trades of 4 and 3 lots get 8 and 6,
    // and the 6 for the 3 lots not held goes to nobody. If the front trades exceed the backend
    // volume, their own sum is the divisor, so no more than the backend commission is handed out.
    double given = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      DbTrade& t = *list[i];
      // When the front trades cover the whole volume, the last one takes the remainder instead of
      // its own quotient, so rounding differences do not get lost: for 4 and 6 lots of that trade,
      // 8 and then 20 - 8 = 12.
      if (i + 1 == list.size() && front_volume == whole) {
        t.commission = Round(backend.commission - given);
      } else {
        // The check on whole avoids a division by zero when neither side has volume.
        t.commission = whole > 0 ? Round(backend.commission * t.volume / static_cast<double>(whole)) : 0;
      }
      given += t.commission;
    }
  }
  return unmatched;
}

bool SettlementAdjust::UpdateFrontTradersCommission(int trading_day, const std::string& backend_user_key,
                                                    std::string* err) {
  // Emptied before the early returns below, so that a step with nothing to hand down leaves no
  // values of an earlier one for ApplyAdjustCommissions.
  pending_adjust_.clear();
  adjust_day_ = trading_day;
  // The run has already refused a statement without its trader.
  auto backend = users_->GetTrader(backend_user_key);
  if (!backend) return true;
  auto mode = modes_->GetTradeMode(users_->GetGroup(backend->group_id));
  if (!LM_SOFT_ASSERT_TEXT(logger_, mode != nullptr, "trade_mode != nullptr")) return true;
  // In other modes nothing is handed down, which counts as success.
  if (mode->mode != static_cast<int>(TradeMode::PROXY)) return true;
  const Traders traders = GetFrontTradersByBackendAccount(backend_user_key);
  if (traders.empty()) return true;

  std::vector<DbTrade> front_rows;
  std::vector<DbTrade> backend_rows;
  if (!db_front_->GetTradesForTraders(trading_day, traders, &front_rows, err) ||
      !db_front_->GetTradesForTraders(trading_day, {backend}, &backend_rows, err)) {
    return false;
  }
  std::vector<std::string> user_keys = DBFrontCore::FormatUserKeysByTraders(traders);
  SnapType<LmAccount> loaded;
  bool found = false;
  if (!db_front_->LoadAccounts(Where::Eq("trading_day", trading_day) &&
                                   Where::Eq("snap_type", SnapTypeToString(SnapClass::SETTLE)) &&
                                   Where::In("user_key", user_keys),
                               SnapClass::SETTLE, &loaded, &found, err)) {
    return false;
  }
  logger_.With("fun", "Init").With("user_key", backend_user_key).With("trading_day", trading_day)
      .With("front trades", static_cast<long>(front_rows.size()))
      .With("backend trades", static_cast<long>(backend_rows.size()))
      .Info("init settlement adjust commission.");

  std::map<std::string, DbTrade> backend_by_key;
  for (const auto& row : backend_rows) backend_by_key[GetTradeMapKey(row.exchange_trade_id, row.direction)] = row;
  std::map<std::string, std::vector<DbTrade>> front_trades;
  for (const auto& row : front_rows) front_trades[std::string(row.user_key)].push_back(row);
  // DivideCommissions overwrites the commissions, so the old ones are copied first. It keeps the
  // row order, so the same index in both maps is the same trade when the trade log is built.
  const std::map<std::string, std::vector<DbTrade>> before = front_trades;
  findings_.front_unmatched = DivideCommissions(backend_by_key, front_trades);

  std::map<std::string, double> commissions;
  for (const auto& [user_key, trades] : front_trades) {
    double sum = 0;
    for (const auto& t : trades) sum += t.commission;
    commissions[user_key] = sum;
  }
  std::map<std::string, std::shared_ptr<LmAccount>> accounts;
  for (const auto& a : loaded) accounts[std::string(a->user_key)] = a;
  std::vector<std::shared_ptr<LmAccount>> account_list;
  for (auto& [user_key, account] : accounts) {
    auto it = commissions.find(user_key);
    // The value is set, not added to the previous adjustment: trades summing to 20 on an account
    // charged 26 give -6. An account without trades that day gets its whole charge back.
    account->adjust_commission = Round((it == commissions.end() ? 0.0 : it->second) - account->commission);
    RegulateAccount(account);
    account_list.push_back(account);
    // Keeps the full value; the difference to the live account is taken only when it is applied.
    pending_adjust_.emplace_back(hwlib::future::AccountBase::MakeKey(user_key, 0, "CNY"), account->adjust_commission);
  }

  std::vector<DbTrade> all;
  std::vector<DbTradeLog> logs;
  for (const auto& [user_key, trades] : front_trades) {
    const auto& old = before.at(user_key);
    for (size_t i = 0; i < trades.size(); ++i) {
      all.push_back(trades[i]);
      // The copy must not carry the id of the stored row it came from.
      all.back().id = -1;
      // Only a changed commission is a new line of the trade log.
      if (trades[i].commission == old[i].commission) continue;
      DbTradeLog log;
      static_cast<DbTrade&>(log) = trades[i];
      log.id = -1;
      logs.push_back(std::move(log));
    }
  }
  if (!db_front_->SaveTradesForTradersInTransaction(trading_day, traders, &all, err)) return false;
  if (!logs.empty()) {
    // All log rows of one step share the same time in place of the one copied from the trade.
    const int64_t now = hwlib::NowAsEpochNano();
    for (auto& log : logs) log.timestamp = now;
    if (!db_->BatchInsert(logs, err)) return false;
  }
  // Trades, logs and accounts are written in turn and nothing is undone here on a failure, so the
  // caller has to roll back when any of them returns false.
  return db_front_->SaveAccountSnapForTraders(trading_day, traders, account_list, err);
}

void SettlementAdjust::ApplyAdjustCommissions() {
  // Only the day the front core holds: its live accounts are that day's.
  if (!front_ || front_->GetTradingDay() != adjust_day_) {
    // Values for another day are dropped, not kept for a later call.
    pending_adjust_.clear();
    return;
  }
  auto reader = front_->GetDb()->GetReader(0);
  for (const auto& [key, value] : pending_adjust_) {
    auto node = reader->GetNode<LmAccount>(key);
    // Accounts the live core does not hold are skipped; their stored snapshot already has the
    // value.
    if (!node || !node->content) continue;
    // InputAdjustCommission is given a change, not a total: a stored -6 against a live -4 sends
    // -2, and once the live account holds -6 the difference is 0 and nothing is sent.
    const double delta = Round(value - node->content->adjust_commission);
    if (std::fabs(delta) < 0.005) continue;
    front_->InputAdjustCommission(key, delta);
    logger_.With("fun", "UpdateDbData").With("front_user_key", key).With("adjust_commission", value)
        .Info("update system account adjust commission.");
  }
  // A second call without a new commission step finds nothing to apply.
  pending_adjust_.clear();
}

}  // namespace lm

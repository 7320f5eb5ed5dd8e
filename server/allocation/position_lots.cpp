/*
 * Gives the lot book and the position moves their shared key, copy and trade-mode helpers, and
 * keeps front accounts' snapshot rows in step with positions held in memory. A move first saves
 * the rows with ReadRows, then changes the front core, then calls RewriteSnaps, which reads the
 * changed records back from the front core and replaces their rows in one transaction. If the move
 * fails later, RestoreRows puts the saved rows back. All of these pick their rows by trading day
 * and by the snapshot class that RowClass derives from the core's status at that moment.
 */
#include "allocation/position_lots.h"

#include <cmath>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db_tables/schema.h"
#include "db_tables/table_ops.h"
#include "foundation/fail.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "rates/trade_mode.h"
#include "users/user_group_role.h"

namespace lm::lots {

namespace {

using hwlib::future::Direction;
using hwlib::future::PositionHedgeType;
using hwlib::future::SubPosition;

// A listed lot: an account's held lot and a kept lot carry the same opening fields.
template <typename Lot>
std::shared_ptr<PositionDetailParam> ParamOf(const Lot& d, const std::string& user_key, const std::string& symbol,
                                             Direction direction, PositionHedgeType hedge) {
  auto p = std::make_shared<PositionDetailParam>();
  p->user_key = user_key;
  p->symbol = symbol;
  p->open_trading_day = d.open_trading_day;
  p->open_datetime = d.open_datetime;
  p->open_price = d.open_price;
  p->open_exchange_order_id = d.open_exchange_order_id;
  p->open_exchange_trade_id = d.open_exchange_trade_id;
  p->volume = d.volume;
  p->direction = direction;
  p->hedge_flag = hedge;
  return p;
}

}  // namespace

// Speculation buy lots opened on day 20240105 get "S|B|20240105". Every hedge type except
// SPECULATION falls under "O" and every direction except BUY under "S", so the key alone does not
// validate its inputs.
std::string GetDetailKey(PositionHedgeType hedge, Direction direction, int32_t day) {
  return std::string(hedge == PositionHedgeType::SPECULATION ? "S" : "O") + "|" +
         (direction == Direction::BUY ? "B" : "S") + "|" + std::to_string(day);
}

std::string DetailKeyOf(const PositionDetailParam& p) {
  return GetDetailKey(p.hedge_flag, p.direction, p.open_trading_day);
}

std::string RecordKey(const std::string& user_key, const std::string& symbol) { return user_key + "|" + symbol; }

std::shared_ptr<PositionDetailInfo> CopyRecord(const PositionDetailInfo& record) {
  auto copy = std::make_shared<PositionDetailInfo>(record);
  // Copying the record copies just the lot pointers, so without this loop a volume change in the
  // copy would reach the stored record too. Null entries stay null.
  for (auto& [key, d] : copy->position_details) {
    if (d) d = std::make_shared<PositionDetails>(*d);
  }
  return copy;
}

std::shared_ptr<PositionDetailParam> GetParamFromLmPos(const LmPosition& position, const SubPosition& sub,
                                                       const hwlib::future::PositionDetail& d) {
  return ParamOf(d, position.UserKey(), position.Symbol(), sub.direction, sub.hedge_type);
}

std::shared_ptr<PositionDetailParam> GetParamFromPosInfo(const PositionDetails& d, const std::string& symbol,
                                                         const std::string& user_key) {
  return ParamOf(d, user_key, symbol, d.direction, d.hedge);
}

// An unknown group or a null manager gives null, which IsProxy turns into false.
std::shared_ptr<TradeModeConfig> EffectiveMode(UserGroupRole& users, TradeModeConfigManager* modes, long group_id) {
  auto group = users.GetGroup(group_id);
  return group && modes ? modes->GetTradeMode(group) : nullptr;
}

bool IsProxy(UserGroupRole& users, TradeModeConfigManager* modes, long group_id) {
  auto mode = EffectiveMode(users, modes, group_id);
  return mode && mode->mode == static_cast<int>(TradeMode::PROXY);
}

FrontSnapRows::FrontSnapRows(std::shared_ptr<DBAccess> db, std::shared_ptr<FrontCore> front)
    : db_(std::move(db)), front_(std::move(front)) {}

SnapClass FrontSnapRows::RowClass() const {
  return front_->GetStatus() == CoreStatus::SETTLED ? SnapClass::SETTLE : SnapClass::INIT;
}

Where FrontSnapRows::PositionRowsWhere(int day, const std::string& user_key, const std::string& instrument_id) const {
  return Where::Eq("trading_day", day) && Where::Eq("snap_type", SnapTypeToString(RowClass())) &&
         Where::Eq("user_key", user_key) && Where::Eq("instrument_id", instrument_id);
}

// No currency is named here, so saving and restoring cover every account row of the user for that
// day and class.
Where FrontSnapRows::AccountRowsWhere(int day, const std::string& user_key) const {
  return Where::Eq("trading_day", day) && Where::Eq("snap_type", SnapTypeToString(RowClass())) &&
         Where::Eq("user_key", user_key);
}

bool FrontSnapRows::ReadRows(const std::string& user_key, const std::string& instrument_id, SnapRows* rows,
                             std::string* err) {
  const int day = front_->GetTradingDay();
  // When the position select fails, the account select is skipped and rows->accounts keeps what it
  // held.
  return db::SelectChecked(*db_, PositionRowsWhere(day, user_key, instrument_id), &rows->positions, err) &&
         db::SelectChecked(*db_, AccountRowsWhere(day, user_key), &rows->accounts, err);
}

bool FrontSnapRows::RestoreRows(const std::string& user_key, const std::string& instrument_id, const SnapRows& rows,
                                std::string* err) {
  const int day = front_->GetTradingDay();
  if (!db_->BeginTransaction(err)) return false;
  // The conditions are the ones ReadRows selects with, so the saved rows replace their own set.
  // The first failure skips the second replacement, and EndTransaction gets the combined result.
  const bool ok =
      db::ReplaceRowsInTransaction(*db_, PositionRowsWhere(day, user_key, instrument_id), rows.positions, err) &&
      db::ReplaceRowsInTransaction(*db_, AccountRowsWhere(day, user_key), rows.accounts, err);
  return db::EndTransaction(*db_, ok, err);
}

bool FrontSnapRows::UpdatePositionSnap(const std::shared_ptr<const LmPosition>& position, std::string* err) {
  const int day = front_->GetTradingDay();
  const int64_t now = hwlib::NowAsEpochNano();
  const SnapClass type = RowClass();
  std::vector<DbPositionSnap> rows;
  // One row is built for each side and hedge class, four in all, even where a sub-position is
  // empty.
  for (const SubPosition* sub : {&position->subpos_long_spec, &position->subpos_short_spec,
                                 &position->subpos_long_other, &position->subpos_short_other}) {
    auto row = SubPositionToDbPositionSnap(position, *sub, day, now, type);
    // An INIT row describes the day's opening, so the results and fees of the day are zeroed; a
    // SETTLE row keeps them.
    if (type == SnapClass::INIT) {
      row->position_profit = 0;
      row->close_profit = 0;
      row->commission = 0;
      row->premium = 0;
    }
    rows.push_back(*row);
  }
  return db::ReplaceRowsInTransaction(
      *db_, PositionRowsWhere(day, position->UserKey(), std::string(position->instrument_id)), rows, err);
}

bool FrontSnapRows::UpdateAccountSnap(const std::shared_ptr<const LmAccount>& account, std::string* err) {
  const SnapClass type = RowClass();
  DBFrontCore store(db_);
  if (type == SnapClass::SETTLE) return store.SaveAccountSnap(front_->GetTradingDay(), account, type, err);
  // The account held by the front core is shared and const, so the opening values are worked out
  // on a copy.
  auto row = std::make_shared<LmAccount>(*account);
  // With balance 1000, option_market_value 100 and margin 300, pre_balance and client_equity
  // become 900, available 600 and risk_ratio 0.3, while balance comes out at 1000 again.
  const double pre_balance = account->balance - account->option_market_value;
  row->pre_balance = pre_balance;
  row->client_equity = pre_balance;
  // A balance within 1e-5 of zero gives a ratio of 0 instead of a division by almost nothing.
  row->risk_ratio = std::fabs(account->balance) < 1e-5 ? 0 : account->margin / account->balance;
  row->available = pre_balance - account->margin;
  row->balance = pre_balance + account->option_market_value;
  // The new pre_balance is taken from the current balance, so the day's flows must start from zero
  // beside it.
  row->deposit = row->withdraw = row->close_profit = row->commission = row->premium = row->position_profit =
      row->adjust_commission = row->option_exec_commission = row->option_exec_profit = 0;
  return store.SaveAccountSnap(front_->GetTradingDay(), row, SnapClass::INIT, err);
}

bool FrontSnapRows::RewriteSnaps(const std::string& key, const std::string& user_key, std::string* msg) {
  std::string err;
  if (!db_->BeginTransaction(&err)) return Fail(msg, err);
  bool ok = true;
  // The records are read from the front core here, so a position change has to be applied there
  // before this call. A missing position or account is skipped and does not count as a failure.
  auto position = front_->GetDb()->GetReader(0)->GetNode<LmPosition>(key);
  if (position && position->content) ok = UpdatePositionSnap(position->content, &err);
  auto node =
      front_->GetDb()->GetReader(0)->GetNode<LmAccount>(hwlib::future::AccountBase::MakeKey(user_key, 0, "CNY"));
  // The account row is written only after the position rows succeeded, and both share the
  // transaction, so they change together or not at all.
  if (ok && node && node->content) ok = UpdateAccountSnap(node->content, &err);
  if (!db::EndTransaction(*db_, ok, &err)) return Fail(msg, err);
  return true;
}

}  // namespace lm::lots

// The snapshot steps of a reconciliation run: account, transfers, close logs, exercise
// statements and SETTLE position rows of the backend account.
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db_tables/table_access.h"
#include "db_tables/table_ops.h"
#include "foundation/fail.h"
#include "front_core/db_front_core.h"
#include "market/md_service.h"
#include "model/model_md.h"
#include "settlement/settlement_adjust.h"
#include "users/user_group_role.h"

namespace lm {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::PositionHedgeType;

namespace {

std::string SideLetter(Direction d) { return d == Direction::BUY ? "B" : "S"; }
std::string HedgeLetter(PositionHedgeType h) { return h == PositionHedgeType::SPECULATION ? "S" : "H"; }

void DerivedColumns(DbPositionSnap& row) {
  row.volume = row.volume_today + row.volume_his;
  row.weight_yesterday = static_cast<long>(row.volume_multiple) * row.volume_yesterday;
  row.weight_today = static_cast<long>(row.volume_multiple) * row.volume_today;
  row.weight_his = static_cast<long>(row.volume_multiple) * row.volume_his;
  row.weight = static_cast<long>(row.volume_multiple) * row.volume;
  row.net_volume = row.direction == Direction::BUY ? row.volume : -row.volume;
  row.net_weight = row.direction == Direction::BUY ? row.weight : -row.weight;
  row.timestamp = hwlib::NowAsEpochNano();
}

Where SettleRowsOf(int day, const std::string& user_key) {
  return Where::Eq("trading_day", day) && Where::Eq("user_key", user_key) &&
         Where::Eq("snap_type", SnapTypeToString(SnapClass::SETTLE));
}

std::shared_ptr<hwlib::future::PositionDetail> Detail(int day, int volume, double price) {
  auto detail = std::make_shared<hwlib::future::PositionDetail>();
  detail->open_trading_day = day;
  detail->open_datetime = hwlib::NowAsEpochNano();
  detail->volume = volume;
  detail->open_price = price;
  return detail;
}

// What of an exercise moves the positions; the price as its column keeps it (4 decimals).
std::string BookedEffect(const DbExerciseStatement& e) {
  return e.exchange_id + "|" + e.instrument_id + "|" + SideLetter(e.direction) + HedgeLetter(e.hedge_type) + "|" +
         (e.is_exercise ? "1" : "0") + "|" + std::to_string(e.volume) + "|" +
         std::to_string(std::llround(e.price * 10000));
}

std::multiset<std::string> BookedEffects(const std::vector<DbExerciseStatement>& exercises) {
  std::multiset<std::string> out;
  for (const auto& e : exercises) out.insert(BookedEffect(e));
  return out;
}

}  // namespace

double SettlementAdjust::Round(double x) { return std::round(x * 100) / 100; }

void SettlementAdjust::AdjustVolume(DbPositionSnap& row, int volume) {
  if (row.volume_today >= volume) {
    row.volume_today -= volume;
    return;
  }
  const int rest = volume - row.volume_today;
  row.volume_today = 0;
  row.volume_his = row.volume_his < rest ? 0 : row.volume_his - rest;
}

bool SettlementAdjust::InputSettleDbAccount(int trading_day, const std::string& user_key,
                                            const std::shared_ptr<LmAccount>& account, std::string* err) {
  auto trader = users_->GetTrader(user_key);
  if (!trader) return false;
  auto row = std::make_shared<LmAccount>(*account);
  row->user_key = user_key;
  row->investor_id = user_key;
  row->currency = "CNY";
  row->is_real_account = true;
  row->lm_account_id = trader->id;
  return db_front_->SaveAccountSnap(trading_day, row, SnapClass::SETTLE, err);
}

bool SettlementAdjust::InputTransferRecords(int trading_day, std::vector<TransferRecord> records,
                                            const std::string& user_key, std::string* err) {
  auto trader = users_->GetTrader(user_key);
  if (!trader) return false;
  const int64_t now = hwlib::NowAsEpochNano();
  for (auto& r : records) {
    r.operator_id = 1;
    r.trader_id = trader->id;
    r.date_time = now;
  }
  return db::ReplaceRowsInTransaction(
      *db_, Where::Eq("trading_day", trading_day) && Where::Eq("trader_id", trader->id), records, err);
}

bool SettlementAdjust::InputSettleCloseLogs(int trading_day, std::vector<DbCloseLog> closes,
                                            const std::string& user_key, std::string* err) {
  auto trader = users_->GetTrader(user_key);
  if (!trader) return false;
  for (auto& c : closes) {
    c.user_key = user_key;
    c.investor_id = user_key;
    c.user_id = user_key;
    c.lm_account_id = trader->id;
  }
  return db::ReplaceRowsInTransaction(
      *db_, Where::Eq("close_trading_day", trading_day) && Where::Eq("user_key", user_key), closes, err);
}

bool SettlementAdjust::InputSettleExerciseStatement(int trading_day, std::vector<DbExerciseStatement> exercises,
                                                    const std::string& user_key, std::string* err) {
  if (!users_->GetTrader(user_key)) return false;
  const int64_t now = hwlib::NowAsEpochNano();
  // The rows are replaced by the statement's day and account, so they carry both (the lines'
  // own date and account cells included): else a rerun would add them again, and they would
  // not tell the next run what was booked.
  for (auto& e : exercises) {
    e.timestamp = now;
    e.trading_day = trading_day;
    e.user_key = user_key;
  }
  return db::ReplaceRowsInTransaction(
      *db_, Where::Eq("trading_day", trading_day) && Where::Eq("user_key", user_key), exercises, err);
}

bool SettlementAdjust::UnbookedExercises(int trading_day, const std::string& user_key,
                                         const std::vector<DbExerciseStatement>& exercises,
                                         std::vector<DbExerciseStatement>* unbooked, std::string* err) {
  std::vector<DbExerciseStatement> stored;
  if (!db::SelectChecked(*db_, Where::Eq("trading_day", trading_day) && Where::Eq("user_key", user_key), &stored,
                         err)) {
    return false;
  }
  unbooked->clear();
  if (stored.empty()) {
    *unbooked = exercises;
    return true;
  }
  if (BookedEffects(stored) == BookedEffects(exercises)) return true;
  logger_.With("fun", "UnbookedExercises").With("trading_day", trading_day).With("user_key", user_key)
      .With("stored", static_cast<long>(stored.size())).With("statement", static_cast<long>(exercises.size()))
      .Error("statement exercises differ from the booked ones");
  return Fail(err, "结算单行权明细与已入账的行权明细不一致");
}

bool SettlementAdjust::UpdateSettlePositionLogs(int trading_day, const std::vector<DbExerciseStatement>& exercises,
                                                const std::vector<DbTradeLog>& trade_diff,
                                                const std::string& user_key, std::string* err) {
  if (!users_->GetTrader(user_key)) return false;
  std::vector<DbPositionSnap> stored;
  if (!db::SelectChecked(*db_, SettleRowsOf(trading_day, user_key), &stored, err)) return false;
  PositionRows rows;
  for (auto& row : stored) {
    const std::string key = row.instrument_id + SideLetter(row.direction) + HedgeLetter(row.hedge_type);
    rows[key] = std::move(row);
  }
  if (!ReducePositionSnapFromExerciseStatement(exercises, rows) ||
      !AddPositionSnapFromExerciseStatement(trading_day, user_key, exercises, rows, err)) {
    return false;
  }
  UpdatePositionSnapFromTradeDiff(trade_diff, rows);
  std::vector<DbPositionSnap> out;
  out.reserve(rows.size());
  for (auto& [key, row] : rows) {
    row.id = -1;
    out.push_back(row);
  }
  return db::ReplaceRowsInTransaction(*db_, SettleRowsOf(trading_day, user_key), out, err);
}

void SettlementAdjust::ReduceRow(PositionRows& rows, const std::string& key, const std::string& instrument_id,
                                 int volume, double close_profit) {
  auto it = rows.find(key);
  if (it == rows.end()) return;
  DbPositionSnap& row = it->second;
  const int old_volume = row.volume;
  AdjustVolume(row, volume);
  if (row.volume_today + row.volume_his == 0) {
    bool flat = true;
    for (const char* suffix : {"BS", "BH", "SS", "SH"}) {
      auto other = rows.find(instrument_id + suffix);
      if (other != rows.end() && other->second.volume_today + other->second.volume_his != 0) flat = false;
    }
    if (flat) {
      for (const char* suffix : {"BS", "BH", "SS", "SH"}) rows.erase(instrument_id + suffix);
      return;
    }
  }
  if (old_volume != 0) {
    const double ratio = static_cast<double>(row.volume_today + row.volume_his) / old_volume;
    row.float_profit = Round(ratio * row.float_profit);
    row.position_profit = Round(ratio * row.position_profit);
    row.margin = Round(ratio * row.margin);
    row.market_value = Round(ratio * row.market_value);
    row.premium = Round(ratio * row.premium);
  }
  row.close_profit += close_profit;
  row.close_profit_by_open += close_profit;
  DerivedColumns(row);
}

bool SettlementAdjust::ReducePositionSnapFromExerciseStatement(const std::vector<DbExerciseStatement>& exercises,
                                                               PositionRows& rows) {
  for (const auto& e : exercises) {
    ReduceRow(rows, e.instrument_id + SideLetter(e.direction) + HedgeLetter(e.hedge_type), e.instrument_id, e.volume,
              0);
  }
  return true;
}

bool SettlementAdjust::AddPositionSnapFromExerciseStatement(int trading_day, const std::string& user_key,
                                                            const std::vector<DbExerciseStatement>& exercises,
                                                            PositionRows& rows, std::string* err) {
  for (const auto& e : exercises) {
    if (!e.is_exercise) continue;
    auto option = md_ ? md_->FindInstrument(e.exchange_id + "." + e.instrument_id) : nullptr;
    std::shared_ptr<const hwlib::md::Instrument> underlying;
    if (option && !option->built_from_symbol && option->base->underlying.node) {
      underlying = option->base->underlying.node->content;
    }
    // Without its underlying the exercise cannot be booked; refuse rather than guess.
    if (!underlying) return Fail(err, "结算单合约" + e.instrument_id + "不存在");
    const bool call = option->option_class == 1;
    const bool buy = e.direction == Direction::BUY;
    const Direction side = (call == buy) ? Direction::BUY : Direction::SELL;
    const std::string key = underlying->InstrumentID() + SideLetter(side) + HedgeLetter(e.hedge_type);
    auto it = rows.find(key);
    if (it != rows.end()) {
      UpdatePositionSnap(it->second, e, *underlying);
    } else {
      GeneratePositionSnap(trading_day, user_key, rows, e, *underlying, side);
    }
  }
  return true;
}

void SettlementAdjust::UpdatePositionSnapFromTradeDiff(const std::vector<DbTradeLog>& trade_diff, PositionRows& rows) {
  for (const auto& t : trade_diff) {
    if (t.offset == Offset::OPEN) continue;
    // A closing trade takes lots off the side it closes: a sell closes a long position.
    const Direction closed = t.direction == Direction::BUY ? Direction::SELL : Direction::BUY;
    const std::string hedge = t.hedge_flag == OrderHedgeFlag::SPECULATION ? "S" : "H";
    const std::string instrument_id(t.instrument_id);
    ReduceRow(rows, instrument_id + SideLetter(closed) + hedge, instrument_id, t.volume, t.close_profit);
  }
}

void SettlementAdjust::UpdatePositionSnap(DbPositionSnap& row, const DbExerciseStatement& e,
                                          const hwlib::md::Instrument& underlying) {
  const int v = e.volume;
  const double p = e.price;
  const int old = row.volume;
  const double multiple = underlying.VolumeMultiple();
  const double settle = underlying.settlement;
  const double sign = row.direction == Direction::BUY ? 1.0 : -1.0;
  row.volume_today += v;
  const int n = row.volume_today + row.volume_his;
  if (n != 0) {
    row.open_price = (v * p + old * row.open_price) / n;
    row.position_price = (v * p + old * row.position_price) / n;
  }
  row.float_profit = sign * row.volume_today * multiple * (settle - row.open_price);
  row.position_profit = sign * n * multiple * (settle - row.position_price);
  row.margin = n * underlying.base->margin;
  row.market_value = multiple * settle * n;
  DerivedColumns(row);
  row.today_position_details.push_back(Detail(e.trading_day, v, p));
}

void SettlementAdjust::GeneratePositionSnap(int trading_day, const std::string& user_key, PositionRows& rows,
                                            const DbExerciseStatement& e, const hwlib::md::Instrument& underlying,
                                            Direction side) {
  auto trader = users_->GetTrader(user_key);
  auto position = std::make_shared<LmPosition>();
  // The rows join the backend account's SETTLE rows, which a rerun replaces by its key.
  position->user_key = user_key;
  position->investor_id = user_key;
  position->exchange_id = underlying.ExchangeID();
  position->instrument_id = underlying.InstrumentID();
  position->last_price = std::numeric_limits<double>::quiet_NaN();
  position->lm_account_id = trader ? trader->id : -1;
  position->is_real_account = true;
  position->price_decs = underlying.PriceDecs();
  position->product_id = underlying.ProductID();
  position->volume_multiple = static_cast<int>(underlying.VolumeMultiple());
  position->close_price = underlying.close;
  position->snap_price = underlying.settlement;
  const bool speculation = e.hedge_type == PositionHedgeType::SPECULATION;
  hwlib::future::SubPosition* sub =
      side == Direction::BUY ? (speculation ? &position->subpos_long_spec : &position->subpos_long_other)
                             : (speculation ? &position->subpos_short_spec : &position->subpos_short_other);
  const double multiple = underlying.VolumeMultiple();
  const double settle = underlying.settlement;
  const double sign = side == Direction::BUY ? 1.0 : -1.0;
  sub->volume_today = e.volume;
  sub->open_price = e.price;
  sub->position_price = e.price;
  sub->float_profit = sign * multiple * (settle - e.price) * e.volume;
  sub->position_profit = sub->float_profit;
  sub->margin = e.volume * underlying.base->margin;
  sub->market_value = e.volume * multiple * settle;
  sub->today_position_details.push_back(Detail(e.trading_day, e.volume, e.price));
  const int64_t now = hwlib::NowAsEpochNano();
  const std::string id = underlying.InstrumentID();
  const std::pair<const hwlib::future::SubPosition*, const char*> subs[] = {
      {&position->subpos_long_spec, "BS"},
      {&position->subpos_short_spec, "SS"},
      {&position->subpos_long_other, "BH"},
      {&position->subpos_short_other, "SH"}};
  for (const auto& [s, suffix] : subs) {
    rows[id + suffix] = *SubPositionToDbPositionSnap(position, *s, trading_day, now, SnapClass::SETTLE);
  }
}

}  // namespace lm

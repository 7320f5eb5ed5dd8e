// The snapshot steps of a reconciliation run: account, transfers, close logs, exercise
// statements and SETTLE position rows of the backend account.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db_tables/table_access.h"
#include "db_tables/table_ops.h"
#include "foundation/fail.h"
#include "foundation/trading_calendar.h"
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

// First letter of the two-letter row suffix: "B" long, "S" short. HedgeLetter adds the second, so
// a speculative long in rb2605 has the key "rb2605BS" and a hedged short "rb2605SH". The row maps,
// the loops over the four suffixes and the exercise keys depend on this spelling.
std::string SideLetter(Direction d) { return d == Direction::BUY ? "B" : "S"; }
// Any hedge type other than speculation falls under "H", so such lots share one row per side.
std::string HedgeLetter(PositionHedgeType h) { return h == PositionHedgeType::SPECULATION ? "S" : "H"; }

// Recomputes the columns that follow from today's, history and yesterday's lots. Whoever changes
// volume_today or volume_his calls this afterwards, because later steps read row.volume as the
// previous total. The cast makes each product a long rather than an int. A short row of 1 lot with
// multiple 10 gets weight 10, net_volume -1 and net_weight -10.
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

// Loading and saving share this filter, so a save replaces exactly the set of rows that the load
// selected.
Where SettleRowsOf(int day, const std::string& user_key) {
  return Where::Eq("trading_day", day) && Where::Eq("user_key", user_key) &&
         Where::Eq("snap_type", SnapTypeToString(SnapClass::SETTLE));
}

// One batch of lots opened at a single price. The open time is the moment of booking, while the
// trading day comes from the caller.
std::shared_ptr<hwlib::future::PositionDetail> Detail(int day, int volume, double price) {
  auto detail = std::make_shared<hwlib::future::PositionDetail>();
  detail->open_trading_day = day;
  detail->open_datetime = hwlib::NowAsEpochNano();
  detail->volume = volume;
  detail->open_price = price;
  return detail;
}

// What of an exercise line moves the positions, lots aside: the option's side and hedge,
// whether the lots go on into the underlying, and the price as its column keeps it.
std::string ExerciseEffectKey(const DbExerciseStatement& e) {
  // The price enters as whole ten-thousandths, so 70000 becomes 700000000 and floating-point noise
  // cannot split one effect in two. A bought speculative call gives
  // "SHFE|cu2605C70000|BS|1|700000000". Commission and the line's date stay out, so a change in
  // those alone moves no lots.
  return e.exchange_id + "|" + e.instrument_id + "|" + SideLetter(e.direction) + HedgeLetter(e.hedge_type) + "|" +
         (e.is_exercise ? "1" : "0") + "|" + std::to_string(std::llround(e.price * 10000));
}

// Lots by effect, however the lines group them, with a line of each effect to book from.
struct ExerciseEffect {
  DbExerciseStatement line;
  long lots = 0;
};
std::map<std::string, ExerciseEffect> ExerciseEffects(const std::vector<DbExerciseStatement>& exercises) {
  std::map<std::string, ExerciseEffect> out;
  for (const auto& e : exercises) {
    // The entry starts at 0 lots and the line's volume is added below, so the first line is not
    // counted twice. Lines of 1 and 2 lots with the same key give 3 lots. The kept line still
    // carries its own volume, which has to be overwritten before it is used for booking.
    auto [it, added] = out.try_emplace(ExerciseEffectKey(e), ExerciseEffect{e, 0});
    it->second.lots += e.volume;
  }
  return out;
}

// Reads like "cu2605C70000 买 行权 3->4手": the lots booked so far, then the lots the statement now
// shows.
std::string ExerciseChangeText(const DbExerciseStatement& e, long booked, long now) {
  return e.instrument_id + (e.direction == Direction::BUY ? " 买" : " 卖") + (e.is_exercise ? " 行权 " : " 放弃 ") +
         std::to_string(booked) + "->" + std::to_string(now) + "手";
}

// The mark of the rows a reconciliation stores: they carry their statement's day. Rows
// without it were stored by an earlier version, under their line's own date cell.
constexpr const char* kReconciledMark = "结算单对账";

// When the reconciliation of trading day `day` writes: after its day end, before the next
// trading day's (no day session ends before 15:00, UTC+8).
bool WrittenByReconciliationOf(int day, long timestamp) {
  // Without a following trading day the window has no end, so nothing is taken as written in it.
  const int next = TradingCalendar::Instance().GetNextTradingDay(day);
  if (next == 0) return false;
  const int64_t from = hwlib::StringToEpochNano(std::to_string(day).c_str(), "15:00:00", 8, 0);
  const int64_t to = hwlib::StringToEpochNano(std::to_string(next).c_str(), "15:00:00", 8, 0);
  // Half-open, so a timestamp of exactly 15:00 on the next trading day belongs to that day's
  // window and adjacent windows do not overlap. For 20261217, a row written at 16:05 that day is
  // inside, and one written at 16:05 on the 16th or 18th is outside.
  return timestamp >= from && timestamp < to;
}

// The underlying an exercised option goes into, and the side it takes there: a call keeps
// the option's side, a put reverses it. Null when the option's reference data has none.
std::shared_ptr<const hwlib::md::Instrument> ExercisedUnderlying(MdService* md, const DbExerciseStatement& e,
                                                                 Direction* side) {
  // On a null return from the checks below, side is left unset, so callers test the pointer before
  // using it.
  auto option = md ? md->FindInstrument(e.exchange_id + "." + e.instrument_id) : nullptr;
  if (!option || option->built_from_symbol || !option->base->underlying.node) return nullptr;
  // A bought call and a sold put give a long underlying; a sold call and a bought put give a short
  // one. Comparing the two flags covers the four cases.
  const bool call = option->option_class == 1;
  const bool buy = e.direction == Direction::BUY;
  *side = (call == buy) ? Direction::BUY : Direction::SELL;
  return option->base->underlying.node->content;
}

// A row's money follows its lots when they change by ratio.
void ScaleMoney(DbPositionSnap& row, double ratio) {
  row.float_profit = SettlementAdjust::Round(ratio * row.float_profit);
  row.position_profit = SettlementAdjust::Round(ratio * row.position_profit);
  row.margin = SettlementAdjust::Round(ratio * row.margin);
  row.market_value = SettlementAdjust::Round(ratio * row.market_value);
  row.premium = SettlementAdjust::Round(ratio * row.premium);
}

// No lots left on any of the instrument's four rows.
bool SubPositionFlat(const SettlementAdjust::PositionRows& rows, const std::string& instrument_id) {
  // A missing row counts as flat. The sum is taken from today's and history lots rather than from
  // volume, because ReduceRow asks before DerivedColumns has refreshed that column.
  for (const char* suffix : {"BS", "BH", "SS", "SH"}) {
    auto it = rows.find(instrument_id + suffix);
    if (it != rows.end() && it->second.volume_today + it->second.volume_his != 0) return false;
  }
  return true;
}

bool LoadSettleRows(DBAccess& db, int day, const std::string& user_key, SettlementAdjust::PositionRows* rows,
                    std::string* err) {
  std::vector<DbPositionSnap> stored;
  if (!db::SelectChecked(db, SettleRowsOf(day, user_key), &stored, err)) return false;
  for (auto& row : stored) {
    // The key has to be built before the row is moved from, as the move may empty its strings.
    const std::string key = row.instrument_id + SideLetter(row.direction) + HedgeLetter(row.hedge_type);
    (*rows)[key] = std::move(row);
  }
  return true;
}

// Writes the whole map back as the day's SETTLE rows: a key erased from the map disappears from
// the table too. The rows lose the ids they were loaded with.
bool SaveSettleRows(DBAccess& db, int day, const std::string& user_key, SettlementAdjust::PositionRows& rows,
                    std::string* err) {
  std::vector<DbPositionSnap> out;
  out.reserve(rows.size());
  for (auto& [key, row] : rows) {
    row.id = -1;
    out.push_back(row);
  }
  return db::ReplaceRowsInTransaction(db, SettleRowsOf(day, user_key), out, err);
}

// The option lots an exercise took come back to their row: to the history lots it took
// first (what its batches hold beyond the lots left), the rest to today's; the money
// scales back with the lots. False when no row with lots is left to scale.
bool GiveBackOptionLots(DbPositionSnap& row, int lots) {
  const int old = row.volume_today + row.volume_his;
  // The money is scaled by a ratio over the remaining lots, so with none left there is nothing to
  // scale from, and the caller refuses the correction.
  if (old == 0) return false;
  // ReduceRow lowers the volumes but leaves the batches alone, so the batches still tell how many
  // history lots there were.
  long his_batches = 0;
  for (const auto& d : row.his_position_details) {
    if (d) his_batches += d->volume;
  }
  // Say a row of 2 today and 5 history lost 3 lots and now holds 0 and 4. Its history batches
  // still sum to 5, so 1 lot returns to history and 2 to today, and the money grows by 7/4. The
  // lower bound of 0 sends everything to today when the batches hold no more than volume_his.
  const int to_his = static_cast<int>(std::clamp<long>(his_batches - row.volume_his, 0, lots));
  row.volume_his += to_his;
  row.volume_today += lots - to_his;
  ScaleMoney(row, static_cast<double>(old + lots) / old);
  DerivedColumns(row);
  return true;
}

// The underlying lots an exercise booked go: prices and money as they were before it, and
// its batches of today. False when today's lots no longer hold them.
bool TakeUnderlyingLots(DbPositionSnap& row, int lots, double price, const hwlib::md::Instrument& underlying) {
  // Checked before anything is changed, so a refused row is left as it was. Exercised lots are
  // booked as today's lots, so history cannot stand in for them.
  if (row.volume_today < lots) return false;
  const int n = row.volume_today + row.volume_his;
  const int rest = n - lots;
  row.volume_today -= lots;
  const double multiple = underlying.VolumeMultiple();
  const double settle = underlying.settlement;
  const double sign = row.direction == Direction::BUY ? 1.0 : -1.0;
  if (rest != 0) {
    // Undoes the weighted average of UpdatePositionSnap. With 3 lots at 69000 and 3 exercised at
    // 70000 the average is 69500; taking the 3 out gives (6 * 69500 - 3 * 70000) / 3 = 69000. The
    // guard above keeps the division away from zero.
    row.open_price = (n * row.open_price - lots * price) / rest;
    row.position_price = (n * row.position_price - lots * price) / rest;
    row.float_profit = sign * row.volume_today * multiple * (settle - row.open_price);
    row.position_profit = sign * rest * multiple * (settle - row.position_price);
    row.margin = rest * underlying.base->margin;
    row.market_value = multiple * settle * rest;
  } else {
    // With no lots left the money is zero, and the prices keep their last values.
    row.float_profit = row.position_profit = row.margin = row.market_value = 0;
  }
  // Compared in ten-thousandths, as in ExerciseEffectKey, so that equal prices match despite
  // floating-point noise.
  const long price4 = std::llround(price * 10000);
  int left = lots;
  auto& details = row.today_position_details;
  // Walks from the back, where UpdatePositionSnap appends its batches, and passes over batches at
  // other prices. erase returns the following element, and the decrement at the top of the loop
  // steps back from there. Taking 3 lots from a last batch of 4 leaves 1 in it.
  for (auto it = details.end(); left > 0 && it != details.begin();) {
    --it;
    if (!*it || std::llround((*it)->open_price * 10000) != price4) continue;
    const int taken = std::min((*it)->volume, left);
    left -= taken;
    if (taken == (*it)->volume) {
      it = details.erase(it);
    } else {
      (*it)->volume -= taken;
    }
  }
  DerivedColumns(row);
  return true;
}

}  // namespace

// Rounds to cents, halves away from zero: 0.125 gives 0.13 and -0.125 gives -0.13.
double SettlementAdjust::Round(double x) { return std::round(x * 100) / 100; }

// Takes today's lots first, then history, and stops at zero when more is asked than the row holds.
// From 2 today and 5 history, taking 3 leaves 0 and 4; from 2 and 1, taking 9 leaves 0 and 0. The
// derived columns are left stale for the caller to refresh.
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
  // The identity fields are set on a copy, so the caller's account object keeps its own values.
  auto row = std::make_shared<LmAccount>(*account);
  row->user_key = user_key;
  row->investor_id = user_key;
  row->currency = "CNY";
  row->is_real_account = true;
  row->lm_account_id = trader->id;
  return db_front_->SaveAccountSnap(trading_day, row, SnapClass::SETTLE, err);
}

// The records come by value and are stamped here with the trader and the time. Their trading_day
// is not set here: it must already equal the argument, because a rerun finds the rows to replace
// by that day and the trader id.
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

// Replaces the account's close logs of the day. The account fields are filled in here, but
// close_trading_day has to arrive set to trading_day, or a rerun would not find the row to
// replace.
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

// Run this after UnbookedExercises, which reads the stored rows as what is already booked. Stored
// first, the new lines would be compared with themselves and no lots would be moved.
bool SettlementAdjust::InputSettleExerciseStatement(int trading_day, std::vector<DbExerciseStatement> exercises,
                                                    const std::string& user_key, std::string* err,
                                                    const std::vector<long>& earlier_rows) {
  if (!users_->GetTrader(user_key)) return false;
  const int64_t now = hwlib::NowAsEpochNano();
  // The rows are replaced by the statement's day and account, so they carry both (the lines'
  // own date and account cells included): else a rerun would add them again, and they would
  // not tell the next run what was booked.
  for (auto& e : exercises) {
    e.timestamp = now;
    e.trading_day = trading_day;
    e.user_key = user_key;
    e.mark = kReconciledMark;
  }
  Where replaced = Where::Eq("trading_day", trading_day) && Where::Eq("user_key", user_key);
  // These are ids of rows that count for this day but carry another trading_day, so the day filter
  // alone would leave them beside their replacements.
  if (!earlier_rows.empty()) replaced = std::move(replaced) || Where::In("id", earlier_rows);
  return db::ReplaceRowsInTransaction(*db_, replaced, exercises, err);
}

// Compares the lots already booked for the day with the statement's, effect by effect, and returns
// the difference as lines to book and lines to take back. Going from 3 lots to 4 gives 1 to book;
// from 3 to 0 gives 3 to take back. A changed price is a different effect, so the old lots are
// taken back and the new ones booked.
bool SettlementAdjust::UnbookedExercises(int trading_day, const std::string& user_key,
                                         const std::vector<DbExerciseStatement>& exercises, ExerciseChange* change,
                                         std::string* err) {
  *change = ExerciseChange();
  // All of the account's rows: an earlier version stored them under their lines' own date,
  // so its rows are the day's by when they were written.
  std::vector<DbExerciseStatement> rows;
  if (!db::SelectChecked(*db_, Where::Eq("user_key", user_key), &rows, err)) return false;
  std::vector<DbExerciseStatement> booked;
  for (auto& row : rows) {
    if (row.mark == kReconciledMark) {
      // A marked row is judged by its day alone. The statement of the 16th reconciled on the
      // evening of the 17th is therefore not taken for the 17th's, although its timestamp falls in
      // that window.
      if (row.trading_day == trading_day) booked.push_back(std::move(row));
    } else if (WrittenByReconciliationOf(trading_day, row.timestamp)) {
      // The row counts as booked either way; its id is noted only when replacing by day would miss
      // it.
      if (row.trading_day != trading_day) change->earlier_rows.push_back(row.id);
      booked.push_back(std::move(row));
    }
  }
  if (booked.empty()) {
    // On a first run the lines go on as they are, ungrouped, and the change text stays empty
    // because nothing is being corrected.
    change->book = exercises;
    return true;
  }
  const auto was = ExerciseEffects(booked);
  const auto now = ExerciseEffects(exercises);
  auto differ = [&](const ExerciseEffect& effect, long booked_lots, long statement_lots) {
    const long lots = statement_lots - booked_lots;
    if (lots == 0) return;
    DbExerciseStatement line = effect.line;
    // The volume is the size of the difference and stays positive; which list the line goes into
    // gives its sense.
    line.volume = static_cast<int>(lots > 0 ? lots : -lots);
    (lots > 0 ? change->book : change->take_back).push_back(line);
    if (!change->text.empty()) change->text += ", ";
    change->text += ExerciseChangeText(line, booked_lots, statement_lots);
  };
  for (const auto& [key, effect] : now) {
    auto it = was.find(key);
    differ(effect, it == was.end() ? 0 : it->second.lots, effect.lots);
  }
  // The first loop visits effects the statement has now. This one finds effects that were booked
  // and are gone from it, whose lots are taken back in full.
  for (const auto& [key, effect] : was) {
    if (!now.count(key)) differ(effect, effect.lots, 0);
  }
  if (!change->text.empty()) {
    logger_.With("fun", "UnbookedExercises").With("trading_day", trading_day).With("user_key", user_key)
        .With("change", change->text).Info("statement corrects the booked exercises");
  }
  return true;
}

// Reverses earlier bookings on the settled rows. The work is done on a map in memory and saved at
// the end, so a refusal halfway leaves the stored positions unchanged.
bool SettlementAdjust::TakeBackExercises(int trading_day, const std::string& user_key,
                                         const std::vector<DbExerciseStatement>& exercises, std::string* err) {
  if (exercises.empty()) return true;
  PositionRows rows;
  if (!LoadSettleRows(*db_, trading_day, user_key, &rows, err)) return false;
  auto refuse = [&](const std::string& instrument_id) {
    logger_.With("fun", "TakeBackExercises").With("trading_day", trading_day).With("user_key", user_key)
        .With("instrument_id", instrument_id).Error("booked exercise cannot be taken back");
    return Fail(err, "结算单行权明细更正无法入账, 持仓不足: " + instrument_id);
  };
  for (const auto& e : exercises) {
    // A line that was not exercised put nothing into an underlying, so just its option lots are
    // given back.
    if (e.is_exercise) {
      Direction side{};
      auto underlying = ExercisedUnderlying(md_.get(), e, &side);
      if (!underlying) return Fail(err, "结算单合约" + e.instrument_id + "不存在");
      const std::string id = underlying->InstrumentID();
      auto it = rows.find(id + SideLetter(side) + HedgeLetter(e.hedge_type));
      if (it == rows.end() || !TakeUnderlyingLots(it->second, e.volume, e.price, *underlying)) return refuse(id);
      // Once the underlying is flat on both sides and hedges its four rows go together, the same
      // rule ReduceRow follows.
      if (SubPositionFlat(rows, id)) {
        for (const char* suffix : {"BS", "BH", "SS", "SH"}) rows.erase(id + suffix);
      }
    }
    auto it = rows.find(e.instrument_id + SideLetter(e.direction) + HedgeLetter(e.hedge_type));
    if (it == rows.end() || !GiveBackOptionLots(it->second, e.volume)) return refuse(e.instrument_id);
  }
  return SaveSettleRows(*db_, trading_day, user_key, rows, err);
}

// Applies exercises and missed trades to one loaded set of rows and saves it once, so a failure in
// between stores nothing. Each call moves the lots again, so the exercises passed in must be those
// not booked yet.
bool SettlementAdjust::UpdateSettlePositionLogs(int trading_day, const std::vector<DbExerciseStatement>& exercises,
                                                const std::vector<DbTradeLog>& trade_diff,
                                                const std::string& user_key, std::string* err) {
  if (!users_->GetTrader(user_key)) return false;
  PositionRows rows;
  if (!LoadSettleRows(*db_, trading_day, user_key, &rows, err)) return false;
  if (!ReducePositionSnapFromExerciseStatement(exercises, rows) ||
      !AddPositionSnapFromExerciseStatement(trading_day, user_key, exercises, rows, err)) {
    return false;
  }
  // Trades come after the exercises: ReduceRow ignores a missing row and stops at zero, so a close
  // of freshly exercised underlying lots would be lost if it ran first.
  UpdatePositionSnapFromTradeDiff(trade_diff, rows);
  return SaveSettleRows(*db_, trading_day, user_key, rows, err);
}

// Takes closed or exercised lots off one row. An unknown key is ignored. Closing 3 of a long 7
// with profit 30 leaves 4 lots, scales the money by 4/7 and adds 30 to the close profit.
void SettlementAdjust::ReduceRow(PositionRows& rows, const std::string& key, const std::string& instrument_id,
                                 int volume, double close_profit) {
  auto it = rows.find(key);
  if (it == rows.end()) return;
  DbPositionSnap& row = it->second;
  // AdjustVolume does not touch row.volume, but DerivedColumns below does, so the old total is
  // kept for the ratio.
  const int old_volume = row.volume;
  AdjustVolume(row, volume);
  if (row.volume_today + row.volume_his == 0 && SubPositionFlat(rows, instrument_id)) {
    for (const char* suffix : {"BS", "BH", "SS", "SH"}) rows.erase(instrument_id + suffix);
    // The erase has destroyed the element that row refers to, so nothing after this point may run.
    return;
  }
  // A row that was already empty has no ratio to scale by. A row emptied while another side still
  // holds lots gets ratio 0 and stays with zero money.
  if (old_volume != 0) ScaleMoney(row, static_cast<double>(row.volume_today + row.volume_his) / old_volume);
  row.close_profit += close_profit;
  row.close_profit_by_open += close_profit;
  DerivedColumns(row);
}

bool SettlementAdjust::ReducePositionSnapFromExerciseStatement(const std::vector<DbExerciseStatement>& exercises,
                                                               PositionRows& rows) {
  // Lines that were not exercised are included: their option lots go as well, without producing an
  // underlying position.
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
    Direction side{};
    auto underlying = ExercisedUnderlying(md_.get(), e, &side);
    // Without its underlying the exercise cannot be booked; refuse rather than guess.
    if (!underlying) return Fail(err, "结算单合约" + e.instrument_id + "不存在");
    const std::string key = underlying->InstrumentID() + SideLetter(side) + HedgeLetter(e.hedge_type);
    auto it = rows.find(key);
    // The lookup is repeated for each line, so a row generated by one line is found by the next. A
    // bought call of 3 lots and a sold put of 1 on cu2605 end as one long row of 4.
    if (it != rows.end()) {
      UpdatePositionSnap(it->second, e, *underlying);
    } else {
      GeneratePositionSnap(trading_day, user_key, rows, e, *underlying, side);
    }
  }
  return true;
}

// Moves the rows for closing trades and skips opening ones. The hedge letter follows HedgeLetter's
// rule, with anything but speculation under "H".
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
  // The previous total, read before volume_today grows. It weights the old prices, so row.volume
  // must be up to date on entry.
  const int old = row.volume;
  const double multiple = underlying.VolumeMultiple();
  const double settle = underlying.settlement;
  const double sign = row.direction == Direction::BUY ? 1.0 : -1.0;
  row.volume_today += v;
  const int n = row.volume_today + row.volume_his;
  if (n != 0) {
    // Average weighted by lots: 3 lots at 69000 joined by 3 at 70000 give 69500.
    // TakeUnderlyingLots inverts this formula, so the two have to change together.
    row.open_price = (v * p + old * row.open_price) / n;
    row.position_price = (v * p + old * row.position_price) / n;
  }
  row.float_profit = sign * row.volume_today * multiple * (settle - row.open_price);
  row.position_profit = sign * n * multiple * (settle - row.position_price);
  row.margin = n * underlying.base->margin;
  row.market_value = multiple * settle * n;
  DerivedColumns(row);
  // The batch keeps the exercise price, which the average above has blended away;
  // TakeUnderlyingLots later finds the lots by it.
  row.today_position_details.push_back(Detail(e.trading_day, v, p));
}

// Creates the underlying's rows when the exercised side has none. One position is built with a
// single filled side, and its four sub-positions are then turned into rows, the other three flat.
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
  // Picks the sub-position by side and hedge. The choice has to agree with the suffix table below,
  // or the lots would be stored under a key that the other steps do not look up.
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
  // The lots are new today at the exercise price, so both profits start from the same cost. For 3
  // long lots at 70000 with multiple 5 and settlement 71000, each is 3 * 5 * 1000 = 15000.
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

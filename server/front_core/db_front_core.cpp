/*
 * Turns account and position records into snapshot rows and back, and stores them by trading day
 * and snapshot class beside the status row, tags and order memos. A save maps each record to rows
 * (one per account, four per position) and hands them to ReplaceRows, which deletes the rows a
 * condition matches and inserts the new ones. A load builds the same kind of condition, narrows
 * in-day rows to one save, selects, rebuilds the records and adds them to the caller's collection.
 * The snapshot saves open no transaction, so a caller that needs delete and insert to stand or
 * fall together holds one around them. The status and tag saves open their own.
 */
#include "front_core/db_front_core.h"

#include <cstdio>
#include <algorithm>
#include <map>

#include "base/date_time.h"
#include "db/db_where.h"
#include "db_tables/order_tables.h"
#include "db_tables/schema.h"
#include "db_tables/table_ops.h"
#include "front_core/account_helpers.h"

namespace lm {

using hwlib::future::Direction;
using hwlib::future::PositionHedgeType;

// Splits the eight digits by division: 20240305 gives 20240305 / 10000 = 2024, 202403 % 100 = 3
// and 20240305 % 100 = 5, so DATE '2024-03-05' for PostgreSQL and 20240305 otherwise. The day is
// not checked, so the caller passes a real yyyymmdd value.
std::string TradingDayToString(int day, bool postgres) {
  if (postgres) {
    char text[32];
    std::snprintf(text, sizeof text, "DATE '%04d-%02d-%02d'", day / 10000, (day / 100) % 100, day % 100);
    return text;
  }
  return std::to_string(day);
}

std::string SnapTypeToString(SnapClass type) {
  const auto& names = GetEnumStringMap<SnapClass>();
  auto it = names.find(type);
  // A value without a name in the enum map gives empty text rather than an error, and ByClass
  // would then compare snap_type with that empty text.
  return it == names.end() ? std::string() : std::string(it->second);
}

namespace {

// The condition shared by the snapshot saves and loads. It leaves out the timestamp, so for INDAY
// it matches every save of the day until NarrowToLatest adds one.
Where ByClass(int day, SnapClass type) {
  return Where::Eq("trading_day", day) && Where::Eq("snap_type", SnapTypeToString(type));
}

// The account saves all build their rows here, and AccountFromRow is the way back. A field added
// to one must be added to the other, or it is lost between a save and the next load.
std::shared_ptr<DbAccountSnap> AccountRow(const LmAccount& a, int day, int64_t timestamp, SnapClass type) {
  auto row = std::make_shared<DbAccountSnap>();
  row->trading_day = day;
  row->timestamp = timestamp;
  row->snap_type = type;
  row->user_key = a.user_key;
  row->investor_id = a.investor_id;
  row->currency = a.currency;
  row->pre_balance = a.pre_balance;
  row->deposit = a.deposit;
  row->withdraw = a.withdraw;
  row->close_profit = a.close_profit;
  row->commission = a.commission;
  row->option_exec_commission = a.option_exec_commission;
  row->adjust_commission = a.adjust_commission;
  row->premium = a.premium;
  row->position_profit = a.position_profit;
  row->option_exec_profit = a.option_exec_profit;
  row->float_profit = a.float_profit;
  row->client_equity = a.client_equity;
  row->balance = a.balance;
  row->margin = a.margin;
  row->frozen_margin = a.frozen_margin;
  row->frozen_commission = a.frozen_commission;
  row->frozen_premium = a.frozen_premium;
  row->available = a.available;
  row->delivery_payment = a.delivery_payment;
  row->delivery_settle_trading_day = a.delivery_settle_trading_day;
  row->delivery_commission = a.delivery_commission;
  row->delivery_margin = a.delivery_margin;
  row->delivery_profit = a.delivery_profit;
  row->risk_ratio = a.risk_ratio;
  row->ref_risk_ratio = a.ref_risk_ratio;
  row->option_market_value = a.option_market_value;
  row->option_buy_market_value = a.option_buy_market_value;
  row->option_sell_market_value = a.option_sell_market_value;
  row->is_real_account = a.is_real_account;
  row->lm_account_id = a.lm_account_id;
  row->tags = a.tags;
  return row;
}

// Day, timestamp and class are not carried into the record: they belong to the save, and the
// caller already chose them in its condition.
std::shared_ptr<LmAccount> AccountFromRow(const DbAccountSnap& row) {
  auto a = std::make_shared<LmAccount>();
  a->user_key = row.user_key;
  a->investor_id = row.investor_id;
  a->currency = row.currency;
  a->pre_balance = row.pre_balance;
  a->deposit = row.deposit;
  a->withdraw = row.withdraw;
  a->close_profit = row.close_profit;
  a->commission = row.commission;
  a->option_exec_commission = row.option_exec_commission;
  a->adjust_commission = row.adjust_commission;
  a->premium = row.premium;
  a->position_profit = row.position_profit;
  a->option_exec_profit = row.option_exec_profit;
  a->float_profit = row.float_profit;
  a->client_equity = row.client_equity;
  a->balance = row.balance;
  a->margin = row.margin;
  a->frozen_margin = row.frozen_margin;
  a->frozen_commission = row.frozen_commission;
  a->frozen_premium = row.frozen_premium;
  a->available = row.available;
  a->delivery_payment = row.delivery_payment;
  // The settle day read back is never below 19700101: a stored 0 becomes 19700101, while 20240305
  // stays as it is. The record can therefore differ from its row in this field.
  a->delivery_settle_trading_day = row.delivery_settle_trading_day <= 19700100 ? 19700101
                                                                               : row.delivery_settle_trading_day;
  a->delivery_commission = row.delivery_commission;
  a->delivery_margin = row.delivery_margin;
  a->delivery_profit = row.delivery_profit;
  a->risk_ratio = row.risk_ratio;
  a->ref_risk_ratio = row.ref_risk_ratio;
  a->option_market_value = row.option_market_value;
  a->option_buy_market_value = row.option_buy_market_value;
  a->option_sell_market_value = row.option_sell_market_value;
  a->is_real_account = row.is_real_account;
  a->lm_account_id = row.lm_account_id;
  a->tags = row.tags;
  return a;
}

// The sub-position is first made anew from the row's direction and hedge type, so nothing it held
// before survives. The fields are then copied one by one, and the row's derived columns (volume,
// weights, net values) are not read, since SubPositionToDbPositionSnap computes them again at each
// save.
void SubPositionFromRow(const DbPositionSnap& row, hwlib::future::SubPosition* sub) {
  *sub = hwlib::future::SubPosition(row.direction, row.hedge_type);
  sub->volume_yesterday = row.volume_yesterday;
  sub->volume_today = row.volume_today;
  sub->volume_his = row.volume_his;
  sub->volume_comb = row.volume_comb;
  sub->volume_today_frozen = row.volume_today_frozen;
  sub->volume_his_frozen = row.volume_his_frozen;
  sub->open_price = row.open_price;
  sub->float_profit = row.float_profit;
  sub->position_price = row.position_price;
  sub->position_profit = row.position_profit;
  sub->close_profit = row.close_profit;
  sub->close_profit_by_open = row.close_profit_by_open;
  sub->margin = row.margin;
  sub->market_value = row.market_value;
  sub->commission = row.commission;
  sub->premium = row.premium;
  sub->his_position_details = row.his_position_details;
  sub->today_position_details = row.today_position_details;
}

// The common end of the snapshot saves. A null where means append, any other where is deleted
// first. It opens no transaction, so a failed insert after a successful delete leaves the old rows
// gone unless the caller rolls back.
template <typename Row>
bool ReplaceRows(DBAccess& db, const Where* where, const std::vector<Row>& rows, std::string* err) {
  // A failed delete stops here, before the insert could put new rows beside the old ones.
  if (where && !db.Delete<Row>(*where, err)) return false;
  // Nothing to insert is a success that comes after the delete, so saving an empty collection with
  // a condition clears the matching rows.
  if (rows.empty()) return true;
  return db.BatchInsert<Row>(rows, err);
}

}  // namespace

// Values of the position itself (user, instrument, prices, multiple) are repeated on each of its
// rows. PositionsFromRows depends on that, as it fills a position from whichever of its rows comes
// first.
std::shared_ptr<DbPositionSnap> SubPositionToDbPositionSnap(const std::shared_ptr<const LmPosition>& p,
                                                            const hwlib::future::SubPosition& sub, int day,
                                                            int64_t timestamp, SnapClass type) {
  auto row = std::make_shared<DbPositionSnap>();
  row->trading_day = day;
  row->timestamp = timestamp;
  row->snap_type = type;
  row->user_key = p->user_key;
  row->investor_id = p->investor_id;
  row->exchange_id = p->exchange_id;
  row->instrument_id = p->instrument_id;
  row->snap_price = p->snap_price;
  row->hedge_type = sub.hedge_type;
  row->direction = sub.direction;
  row->volume_yesterday = sub.volume_yesterday;
  row->volume_today = sub.volume_today;
  row->volume_his = sub.volume_his;
  row->volume_comb = sub.volume_comb;
  row->volume_today_frozen = sub.volume_today_frozen;
  row->volume_his_frozen = sub.volume_his_frozen;
  row->open_price = sub.open_price;
  row->float_profit = sub.float_profit;
  row->position_price = sub.position_price;
  row->position_profit = sub.position_profit;
  row->close_profit = sub.close_profit;
  row->close_profit_by_open = sub.close_profit_by_open;
  row->margin = sub.margin;
  row->market_value = sub.market_value;
  row->commission = sub.commission;
  row->premium = sub.premium;
  row->lm_account_id = p->lm_account_id;
  row->price_decs = p->price_decs;
  row->product_id = p->product_id;
  row->volume_multiple = p->volume_multiple;
  // Only a SETTLE row carries the closing price. INIT and INDAY rows hold NaN, which compares
  // unequal to everything, itself included, so test it with isnan.
  row->close_price = type == SnapClass::SETTLE ? p->close_price : std::numeric_limits<double>::quiet_NaN();
  // The total is today's lots plus the his lots; the yesterday and comb volumes are not added.
  // With 3 today, 2 his and a multiple of 10, volume is 5 and weight is 50.
  row->volume = sub.volume_today + sub.volume_his;
  // The lots are cast before the multiplication, not after it, so the product is not first formed
  // in the narrower type of the volume.
  row->weight = static_cast<long>(row->volume) * row->volume_multiple;
  row->weight_yesterday = static_cast<long>(sub.volume_yesterday) * row->volume_multiple;
  row->weight_today = static_cast<long>(sub.volume_today) * row->volume_multiple;
  row->weight_his = static_cast<long>(sub.volume_his) * row->volume_multiple;
  // The net columns carry the side as a sign: 5 lots with weight 50 are stored as 5 and 50 for a
  // buy, -5 and -50 otherwise. Summing them over a position's rows gives its net holding.
  row->net_volume = sub.direction == Direction::BUY ? row->volume : -row->volume;
  row->net_weight = sub.direction == Direction::BUY ? row->weight : -row->weight;
  row->is_real_account = p->is_real_account;
  row->doing_delivery = p->doing_delivery;
  row->his_position_details.assign(sub.his_position_details.begin(), sub.his_position_details.end());
  row->today_position_details.assign(sub.today_position_details.begin(), sub.today_position_details.end());
  row->tags = p->tags;
  return row;
}

// Reads the table without a condition and takes the first row, which relies on StatusRowStep
// leaving exactly one row behind.
bool DBFrontCore::LoadFrontCoreStatus(int* day, CoreStatus* status, std::string* err) {
  auto rows = db_->Select<DbFrontCoreStatus>(Where(), err);
  if (rows.empty()) return false;
  *day = rows.front().trading_day;
  *status = rows.front().status;
  return true;
}

// Delete and insert must share the caller's transaction: between the two the table holds no
// status, and LoadFrontCoreStatus would report that there is none. The insert is skipped when the
// delete failed.
bool DBFrontCore::StatusRowStep(int day, CoreStatus status, std::string* err) {
  DbFrontCoreStatus row;
  row.trading_day = day;
  row.status = status;
  // "id > 0" stands for every row: a delete needs a condition.
  return db_->Delete<DbFrontCoreStatus>(Where::Gt("id", 0L), err) && db_->Insert(row, err);
}

bool DBFrontCore::SaveFrontCoreStatus(int day, CoreStatus status, std::string* err) {
  if (!db_->BeginTransaction(err)) return false;
  // The outcome is kept rather than returned at once, so that EndTransaction also closes the
  // transaction when a step failed.
  const bool ok = StatusRowStep(day, status, err);
  return db::EndTransaction(*db_, ok, err);
}

// Unlike the collection save below, this deletes the account's earlier rows for INDAY too, and
// stamps the new row with the current time instead of a time from the caller.
bool DBFrontCore::SaveAccountSnap(int day, const std::shared_ptr<const LmAccount>& account, SnapClass type,
                                  std::string* err) {
  const Where where = ByClass(day, type) && Where::Eq("user_key", std::string(account->user_key));
  if (!db_->Delete<DbAccountSnap>(where, err)) return false;
  auto row = AccountRow(*account, day, hwlib::NowAsEpochNano(), type);
  return db_->Insert(*row, err);
}

// The timestamp comes from the caller so that accounts and positions of one save can share it.
// NarrowToLatest finds the positions of an in-day save by the timestamp of its account rows, so
// the two must be given the same value.
bool DBFrontCore::SaveAccountSnap(const SnapType<LmAccount>& accounts, int day, int64_t timestamp, SnapClass type,
                                  std::string* err) {
  std::vector<DbAccountSnap> rows;
  rows.reserve(accounts.size());
  for (const auto& a : accounts) rows.push_back(*AccountRow(*a, day, timestamp, type));
  const Where where = ByClass(day, type);
  // INDAY passes no condition, so earlier saves of the day stay and this one is added beside them.
  // INIT and SETTLE keep a single set per day, which is replaced.
  return ReplaceRows(*db_, type == SnapClass::INDAY ? nullptr : &where, rows, err);
}

namespace {

// A template because the positions come as a snapshot collection or as a plain vector. Three
// positions give twelve rows, all with the same day, timestamp and class.
template <typename Positions>
std::vector<DbPositionSnap> PositionRows(const Positions& positions, int day, int64_t timestamp, SnapClass type) {
  std::vector<DbPositionSnap> rows;
  rows.reserve(positions.size() * 4);
  for (const auto& p : positions) {
    // Always four rows, in this order, whether or not a sub-position holds lots.
    for (const auto* sub : {&p->subpos_long_spec, &p->subpos_short_spec, &p->subpos_long_other,
                            &p->subpos_short_other}) {
      rows.push_back(*SubPositionToDbPositionSnap(p, *sub, day, timestamp, type));
    }
  }
  return rows;
}

}  // namespace

// An empty collection clears the day's INIT or SETTLE rows, while for INDAY it writes nothing.
bool DBFrontCore::SavePositionSnap(const SnapType<LmPosition>& positions, int day, int64_t timestamp,
                                   SnapClass type, std::string* err) {
  const Where where = ByClass(day, type);
  return ReplaceRows(*db_, type == SnapClass::INDAY ? nullptr : &where, PositionRows(positions, day, timestamp, type),
                     err);
}

// Success is reported apart from the number of rows: true with nothing added means no row matched.
// On a failed select out is left as it was.
bool DBFrontCore::SelectAccounts(const Where& where, std::vector<std::shared_ptr<LmAccount>>* out,
                                 std::string* err) {
  std::vector<DbAccountSnap> rows;
  if (!db::SelectChecked(*db_, where, &rows, err)) return false;
  for (const auto& row : rows) out->push_back(AccountFromRow(row));
  return true;
}

// Gathers rows by user key and symbol, so the rows of one position need not be adjacent. The map's
// order makes the result sorted by key whatever order the rows came in.
std::vector<std::shared_ptr<LmPosition>> PositionsFromRows(const std::vector<DbPositionSnap>& rows) {
  std::map<std::string, std::shared_ptr<LmPosition>> by_key;
  for (const auto& row : rows) {
    const std::string symbol = row.exchange_id + "." + row.instrument_id;
    // A key not seen before creates an empty pointer, which the test below takes as the sign to
    // make the position. p is a reference into the map, so assigning it stores the new position
    // there.
    auto& p = by_key[hwlib::future::PositionBase::MakeKey(row.user_key, 0, symbol)];
    // The position's own fields come from its first row only; later rows with the same key add
    // just their sub-position.
    if (!p) {
      p = std::make_shared<LmPosition>();
      p->user_key = row.user_key;
      p->investor_id = row.investor_id;
      p->exchange_id = row.exchange_id;
      p->instrument_id = row.instrument_id;
      p->lm_account_id = row.lm_account_id;
      p->snap_price = row.snap_price;
      p->price_decs = row.price_decs;
      p->product_id = row.product_id;
      p->close_price = row.close_price;
      p->volume_multiple = row.volume_multiple;
      p->is_real_account = row.is_real_account;
      p->doing_delivery = row.doing_delivery;
    }
    const bool is_long = row.direction == Direction::BUY;
    const bool speculation = row.hedge_type == PositionHedgeType::SPECULATION;
    // There are four slots: each hedge type other than SPECULATION goes to the "other" slot of its
    // side, and each direction other than BUY counts as short. A second row for the same slot
    // overwrites the first instead of adding to it; a slot without a row keeps its default state.
    auto* sub = is_long ? (speculation ? &p->subpos_long_spec : &p->subpos_long_other)
                        : (speculation ? &p->subpos_short_spec : &p->subpos_short_other);
    SubPositionFromRow(row, sub);
  }
  std::vector<std::shared_ptr<LmPosition>> out;
  out.reserve(by_key.size());
  for (auto& [key, p] : by_key) out.push_back(p);
  return out;
}

// Rows are regrouped into positions after the select, so out grows by the number of positions, not
// of rows: four rows of one position add one entry.
bool DBFrontCore::SelectPositions(const Where& where, std::vector<std::shared_ptr<LmPosition>>* out,
                                  std::string* err) {
  std::vector<DbPositionSnap> rows;
  if (!db::SelectChecked(*db_, where, &rows, err)) return false;
  for (auto& p : PositionsFromRows(rows)) out->push_back(std::move(p));
  return true;
}

// Must run before the select that uses where. INIT and SETTLE pass unchanged, as their saves
// replace the day's rows and leave no older set to tell apart.
bool DBFrontCore::NarrowToLatest(SnapClass type, Where* where, std::string* err) {
  if (type != SnapClass::INDAY) return true;
  // Every in-day save writes accounts and positions under one timestamp; the account
  // rows mark the saves (a save may hold no position), positions stand in when none.
  std::vector<DbAccountSnap> accounts;
  if (!db::SelectChecked(*db_, *where, &accounts, err)) return false;
  // If neither table holds a matching row, latest stays -1 and the narrowed condition finds
  // nothing either. The load then ends as a successful read of no records.
  long latest = -1;
  for (const auto& row : accounts) latest = std::max(latest, row.timestamp);
  // Positions are asked only when no account row matches. With accounts saved at 100 and 200 but
  // positions only at 100, latest is 200 and a position load finds nothing, which is right: the
  // newest save held no position, and those of 100 are out of date.
  if (accounts.empty()) {
    std::vector<DbPositionSnap> positions;
    if (!db::SelectChecked(*db_, *where, &positions, err)) return false;
    for (const auto& row : positions) latest = std::max(latest, row.timestamp);
  }
  *where = *where && Where::Eq("timestamp", latest);
  return true;
}

namespace {

// The result tells whether any record was read, not whether out grew: it looks at the records, not
// at what insert did with them.
template <typename T>
bool AddAll(const std::vector<std::shared_ptr<T>>& records, SnapType<T>* out) {
  for (const auto& r : records) out->insert(r);
  return !records.empty();
}

// With this condition NarrowToLatest looks for the latest in-day save among the listed users' rows
// only, not among all rows of the day.
Where ForUsers(int day, SnapClass type, const std::vector<std::string>& user_keys) {
  return ByClass(day, type) && Where::In("user_key", user_keys);
}

}  // namespace

// Folds two cases into false: the select failed, or it read no row. A caller that must tell them
// apart uses LoadAccounts, which reports them separately.
bool DBFrontCore::LoadAccountSnap(int day, SnapClass type, SnapType<LmAccount>* out, std::string* err) {
  bool found = false;
  return LoadAccounts(ByClass(day, type), type, out, &found, err) && found;
}

bool DBFrontCore::LoadPositionSnap(int day, SnapClass type, SnapType<LmPosition>* out, std::string* err) {
  bool found = false;
  return LoadPositions(ByClass(day, type), type, out, &found, err) && found;
}

bool DBFrontCore::LoadAccountSnapForTraders(int day, SnapClass type, SnapType<LmAccount>* out,
                                            const std::vector<std::string>& user_keys, std::string* err) {
  bool found = false;
  return LoadAccounts(ForUsers(day, type, user_keys), type, out, &found, err) && found;
}

bool DBFrontCore::LoadPositionSnapForTraders(int day, SnapClass type, SnapType<LmPosition>* out,
                                             const std::vector<std::string>& user_keys, std::string* err) {
  bool found = false;
  return LoadPositions(ForUsers(day, type, user_keys), type, out, &found, err) && found;
}

// where is taken by value because narrowing changes it; the caller's condition stays as it was. On
// failure neither out nor found is touched, so the caller sets found beforehand.
bool DBFrontCore::LoadAccounts(Where where, SnapClass type, SnapType<LmAccount>* out, bool* found,
                               std::string* err) {
  std::vector<std::shared_ptr<LmAccount>> records;
  if (!NarrowToLatest(type, &where, err) || !SelectAccounts(where, &records, err)) return false;
  // A day opens with its exercise money at zero (the day before's is in pre_balance); opening
  // rows of earlier versions kept it, and a recompute would take it again.
  if (type == SnapClass::INIT) {
    // Done before the records join out, so the collection never holds an uncorrected opening
    // account. Only the loaded records change, not the stored rows.
    for (const auto& account : records) DropCarriedExerciseMoney(account.get());
  }
  *found = AddAll(records, out);
  return true;
}

// Takes the same path as LoadAccounts, but without a correction for INIT. For INDAY the narrowing
// still looks at the account rows first.
bool DBFrontCore::LoadPositions(Where where, SnapClass type, SnapType<LmPosition>* out, bool* found,
                                std::string* err) {
  std::vector<std::shared_ptr<LmPosition>> records;
  if (!NarrowToLatest(type, &where, err) || !SelectPositions(where, &records, err)) return false;
  *found = AddAll(records, out);
  return true;
}

// Reads SETTLE rows, of which a day keeps one set, so no narrowing is needed. The select's result
// is not passed on: an empty vector can mean no rows or a failed read, and only err tells which.
std::vector<std::shared_ptr<LmAccount>> DBFrontCore::GetAccountSnapForTraders(int day, const Traders& traders,
                                                                              std::string* err) {
  std::vector<std::shared_ptr<LmAccount>> out;
  SelectAccounts(ForUsers(day, SnapClass::SETTLE, FormatUserKeysByTraders(traders)), &out, err);
  return out;
}

std::vector<std::shared_ptr<LmPosition>> DBFrontCore::GetPositionSnapForTraders(int day, const Traders& traders,
                                                                                std::string* err) {
  std::vector<std::shared_ptr<LmPosition>> out;
  SelectPositions(ForUsers(day, SnapClass::SETTLE, FormatUserKeysByTraders(traders)), &out, err);
  return out;
}

// A trader's name is the user key of its snapshot rows. Each entry is dereferenced, so the list
// must hold no null pointer.
std::vector<std::string> DBFrontCore::FormatUserKeysByTraders(const Traders& traders) {
  std::vector<std::string> keys;
  for (const auto& t : traders) keys.push_back(t->trader_name);
  return keys;
}

std::string DBFrontCore::FormatIdsByTraders(const Traders& traders) {
  if (traders.empty()) return "('')";
  std::string text = "(";
  // The text starts as a single bracket, so a size above 1 means an id is already there and a
  // comma is due. Ids 7 and 12 give "(7", then "(7,12", and the closing bracket makes "(7,12)".
  for (const auto& t : traders) text += (text.size() > 1 ? "," : "") + std::to_string(t->id);
  return text + ")";
}

// user_keys chooses the rows to delete, accounts the rows to insert, and the two are not compared.
// Pass only accounts of listed users, or an unlisted user's new rows join the ones already stored.
// A listed user without an account ends up with no rows.
bool DBFrontCore::SaveAccountSnapForTraders(const SnapType<LmAccount>& accounts, int day, int64_t timestamp,
                                            const std::vector<std::string>& user_keys, SnapClass type,
                                            std::string* err) {
  std::vector<DbAccountSnap> rows;
  for (const auto& a : accounts) rows.push_back(*AccountRow(*a, day, timestamp, type));
  const Where where = ForUsers(day, type, user_keys);
  return ReplaceRows(*db_, &where, rows, err);
}

bool DBFrontCore::SavePositionSnapForTraders(const SnapType<LmPosition>& positions, int day, int64_t timestamp,
                                             const std::vector<std::string>& user_keys, SnapClass type,
                                             std::string* err) {
  const Where where = ForUsers(day, type, user_keys);
  // The condition is passed for INDAY as well, so here an in-day save replaces the listed users'
  // earlier ones instead of adding to them.
  return ReplaceRows(*db_, &where, PositionRows(positions, day, timestamp, type), err);
}

bool DBFrontCore::SaveAccountSnapForTraders(int day, const Traders& traders,
                                            const std::vector<std::shared_ptr<LmAccount>>& accounts,
                                            std::string* err) {
  const Where where = ForUsers(day, SnapClass::SETTLE, FormatUserKeysByTraders(traders));
  if (!db_->Delete<DbAccountSnap>(where, err)) return false;
  // Read once before the loop, so that all rows of this save carry the same timestamp.
  const int64_t now = hwlib::NowAsEpochNano();
  std::vector<DbAccountSnap> rows;
  for (const auto& a : accounts) rows.push_back(*AccountRow(*a, day, now, SnapClass::SETTLE));
  // No condition is given because the delete has already run above; this call only inserts, and
  // does nothing for an empty vector.
  return ReplaceRows<DbAccountSnap>(*db_, nullptr, rows, err);
}

// Takes its own current time, so its rows carry another timestamp than the accounts saved by the
// matching call. That does no harm for SETTLE, which is loaded by day and class without looking at
// the timestamp.
bool DBFrontCore::SavePositionSnapForTraders(int day, const Traders& traders,
                                             const std::vector<std::shared_ptr<LmPosition>>& positions,
                                             std::string* err) {
  const Where where = ForUsers(day, SnapClass::SETTLE, FormatUserKeysByTraders(traders));
  if (!db_->Delete<DbPositionSnap>(where, err)) return false;
  return ReplaceRows<DbPositionSnap>(*db_, nullptr, PositionRows(positions, day, hwlib::NowAsEpochNano(), SnapClass::SETTLE),
                                     err);
}

bool DBFrontCore::SaveTag(int day, const std::string& user_key, const std::set<std::string>& tags, std::string* err) {
  // One transaction: a failed insert must not leave the user without the day's tags.
  if (!db_->BeginTransaction(err)) return false;
  DbTag row;
  row.trading_day = day;
  row.user_key = user_key;
  row.tags = tags;
  // The insert runs only after a successful delete. An empty tag set is stored as a row too: it
  // replaces the day's tags with none rather than removing the row.
  const bool ok = db_->Delete<DbTag>(Where::Eq("trading_day", day) && Where::Eq("user_key", user_key), err) &&
                  db_->Insert(row, err);
  return db::EndTransaction(*db_, ok, err);
}

bool DBFrontCore::LoadTag(int day, std::vector<DbTag>* rows, std::string* err) {
  return db::SelectChecked(*db_, Where::Eq("trading_day", day), rows, err);
}

std::set<std::string> DBFrontCore::GetTagsByOrderLog(int day, const std::string& exchange_id,
                                                     const std::string& exchange_order_id, std::string* err) {
  // Without an exchange order id the search would match any row of the day and exchange whose id
  // is empty as well, and return the tags of some other order.
  if (exchange_order_id.empty()) return {};
  auto rows = db_->Select<DbOrderLog>(Where::Eq("trading_day", day) && Where::Eq("exchange_id", exchange_id) &&
                                          Where::Eq("exchange_order_id", exchange_order_id),
                                      err);
  // An order without a log row and one logged without tags both give an empty set; the caller
  // cannot tell them apart.
  if (rows.empty()) return {};
  return rows.front().tags;
}

// Only adds. A second memo for the same order leaves both rows in place, and LoadOrderMemo returns
// both with the newer one later, so a reader that wants the current memo takes the last.
bool DBFrontCore::SaveOrderMemo(int day, const std::string& user_key, const std::string& order_id,
                                const hwlib::future::MemoBase& memo, std::string* err) {
  DbLmMemo row;
  row.trading_day = day;
  row.user_key = user_key;
  row.order_id = order_id;
  row.memo = memo;
  return db_->Insert(row, err);
}

bool DBFrontCore::LoadOrderMemo(int day, std::vector<DbLmMemo>* rows, std::string* err) {
  return db::SelectChecked(*db_, Where::Eq("trading_day", day), rows, err);
}

}  // namespace lm

/*
 * Turns one backend account's monitoring data for one trading day into a snapshot of deliveries,
 * transfers, closes, positions and the account. InputMonitorData parses the data, finds the
 * previous trading day and runs the build steps in a fixed order; the account comes last because
 * it takes the delivery totals summed in the first step. Contract data comes from settled position
 * rows of that previous day, and both contracts and trades are remembered after the first query.
 * Snapshot and totals gather in members, so one builder serves one input. WriteFrontCore is a
 * separate step that copies positions and accounts into a front core.
 */
#include "settlement/settlement_snap_builder.h"

#include <algorithm>
#include <cmath>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db/adaptor_common.h"
#include "db_tables/order_tables.h"
#include "db_tables/table_access.h"
#include "db_tables/table_ops.h"
#include "foundation/fail.h"
#include "foundation/soft_assert.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "front_core/front_core_json.h"
#include "model/model_md.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

using hwlib::future::Direction;
using hwlib::future::PositionHedgeType;

constexpr const char* kNoBackendTrader = "没有与结算单对应的账户.";
constexpr const char* kNoSettlePrice = "无法获得合约的今结算价";

// Copies only the figures the statement provides; whatever else the target holds stays as it was.
void UpdateSubPosition(hwlib::future::SubPosition& target, const hwlib::future::SubPosition& source) {
  target.volume_today = source.volume_today;
  target.open_price = source.open_price;
  target.float_profit = source.float_profit;
  target.position_price = source.position_price;
  target.margin = source.margin;
  target.position_profit = source.position_profit;
}

}  // namespace

SettlementSnapBuilder::SettlementSnapBuilder(int trading_day, std::string backend_user_key,
                                             std::shared_ptr<FrontCore> front_core, std::shared_ptr<DBAccess> db,
                                             std::shared_ptr<UserGroupRole> users, jotlog::Logger& logger)
    : trading_day_(trading_day),
      backend_user_key_(std::move(backend_user_key)),
      front_core_(std::move(front_core)),
      db_(std::move(db)),
      users_(std::move(users)),
      logger_(logger.With("c3", "settlement_snap_builder").Clone()),
      snap_(std::make_shared<FrontCoreSnap>()) {
  // Construction goes on without a trader. InputMonitorData checks for it again and refuses,
  // because the build steps read its id without a check.
  backend_trader_ = users_ ? users_->GetTrader(backend_user_key_) : nullptr;
  LM_SOFT_ASSERT_TEXT(logger_, backend_trader_ != nullptr, "backend_trader != nullptr");
}

SettlementSnapBuilder::~SettlementSnapBuilder() = default;

// Rounds to two decimals, halves away from zero: 3416.666 becomes 341667 after scaling and
// rounding, then 3416.67.
double SettlementSnapBuilder::Round(double x) { return std::round(x * 100) / 100; }

// The checks must come before the build steps, which use the trader's id and the first account
// without testing for them.
bool SettlementSnapBuilder::InputMonitorData(const std::shared_ptr<hwlib::extension::MonitoringRawData>& raw,
                                             const std::vector<std::shared_ptr<Trader>>& traders, std::string* err) {
  data_ = raw ? hwlib::extension::MonitoringDataParser::Parse(*raw, err) : nullptr;
  if (!LM_SOFT_ASSERT_TEXT(logger_, data_ != nullptr, "monitoring_data != nullptr")) return false;
  if (!backend_trader_) return Fail(err, kNoBackendTrader);
  if (data_->accounts.empty()) return Fail(err, hwlib::extension::kMissingAccount);
  // The build is not stopped here when no earlier day is found. The fallback day is then used for
  // the contract lookups, so it matters only if the data has deliveries, closes or positions.
  pre_trading_day_ = GetPreTradingDay(trading_day_, err);
  return BuildSettlementSnap(traders, err);
}

bool SettlementSnapBuilder::HasDelivery() const {
  return data_ && !data_->deliveries.empty() && !data_->delivery_margins.empty();
}

// Finds the last day before the given one among the account's settled snapshots. With days
// 20261216, 20261217, 20261217 and 20261217 asked for, the search stops at the last row, steps
// back over its twin and returns 20261216. The day itself must have a row; 19700101 stands for no
// result.
int SettlementSnapBuilder::GetPreTradingDay(int day, std::string* err) {
  std::string db_err;
  auto rows = db_->Select<DbAccountSnap>(
      Where::Eq("user_key", backend_user_key_) && Where::Eq("snap_type", SnapTypeToString(SnapClass::SETTLE)), &db_err);
  if (rows.empty()) {
    *err = "无法获得资金账户截面";
    return 19700101;
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const DbAccountSnap& a, const DbAccountSnap& b) { return a.trading_day < b.trading_day; });
  // The index is unsigned, so it is tested before it is decremented; a plain test for i >= 0 would
  // never end.
  for (size_t i = rows.size(); i-- > 0;) {
    if (rows[i].trading_day != day) continue;
    // Rows of the same day (one per currency) are not a day before it.
    size_t j = i;
    while (j > 0 && rows[j - 1].trading_day == day) --j;
    if (j == 0) {
      *err = "无法获得上一个交易日";
      return 19700101;
    }
    return rows[j - 1].trading_day;
  }
  return 19700101;
}

// Rebuilds a contract from the account snapshots of a past day instead of the live market data, so
// product, multiple and price decimals are those of that day. Its settlement is the snapshot
// price. Null with a text in *err when the day has no settled row for the contract.
std::shared_ptr<hwlib::md::Instrument> SettlementSnapBuilder::GetHisInstrument(int day, const std::string& instrument_id,
                                                                               std::string* err) {
  auto& of_day = instruments_[day];
  auto cached = of_day.find(instrument_id);
  if (cached == of_day.end()) {
    std::string db_err;
    auto rows = db_->Select<DbPositionSnap>(Where::Eq("trading_day", day) && Where::Eq("instrument_id", instrument_id) &&
                                                Where::Eq("snap_type", SnapTypeToString(SnapClass::SETTLE)),
                                            &db_err);
    std::shared_ptr<hwlib::md::Instrument> ins;
    if (!rows.empty()) {
      const auto& row = rows.front();
      ins = std::make_shared<hwlib::md::Instrument>();
      auto product = std::make_shared<hwlib::md::ProductBase>();
      product->exchange_id = row.exchange_id;
      product->product_id = row.product_id;
      product->price_decs = row.price_decs;
      product->volume_multiple = row.volume_multiple;
      ins->base->product = product;
      ins->instrument_id = instrument_id;
      ins->settlement = row.snap_price;
    }
    // A miss is stored as null too, so many records of one unknown contract cost a single query.
    cached = of_day.emplace(instrument_id, ins).first;
  }
  if (!cached->second) *err = kNoSettlePrice;
  return cached->second;
}

// Looks a trade up by its exchange id within this account, and remembers misses like
// GetHisInstrument does. Callers treat null as missing detail, not as a failure.
std::shared_ptr<DbTrade> SettlementSnapBuilder::GetTradeLog(const std::string& exchange_trade_id, std::string* err) {
  auto cached = trades_.find(exchange_trade_id);
  if (cached == trades_.end()) {
    std::string db_err;
    auto rows = db_->Select<DbTrade>(
        Where::Eq("user_key", backend_user_key_) && Where::Eq("exchange_trade_id", exchange_trade_id), &db_err);
    cached = trades_.emplace(exchange_trade_id, rows.empty() ? nullptr : std::make_shared<DbTrade>(rows.front()))
                 .first;
  }
  if (!cached->second) *err = "无法获得成交记录";
  return cached->second;
}

// Expects a pointer-like record and writes it as JSON, or as null when there is none. The key
// becomes the log message.
template <class T>
void SettlementSnapBuilder::LoggerRawData(const T& record, const char* key) {
  logger_.With("fun", "LoggerRawData")
      .With("user_key", backend_user_key_)
      .With("trading_day", trading_day_)
      .With("raw_data", record ? ToFrontCoreJson(*record) : std::string("null"))
      .Info(key);
}

bool SettlementSnapBuilder::BuildSettlementSnap(const std::vector<std::shared_ptr<Trader>>& traders,
                                                std::string* err) {
  std::string archive_err;
  DBFrontCore(db_).ArchivePositionSnap(traders, trading_day_, &archive_err);
  // The first step that fails ends the chain, and what earlier steps put into snap_ stays there,
  // so the snapshot is complete only when this returns true. The delivery step must stay ahead of
  // the account step.
  return BuildDeliveryLogs(err) && BuildTransferLogs(err) && BuildCloseLogs(err) && BuildPositionSnap(err) &&
         BuildAccountSnap(err);
}

bool SettlementSnapBuilder::BuildDeliveryLogs(std::string* err) {
  int group_id = 1;
  if (!data_->deliveries.empty()) {
    std::string db_err;
    // Reads the end of the table in group_id order, so numbering goes on from the highest stored
    // value: after 41 the next deliveries get 42 and 43. An empty table starts at 1.
    auto last = db_->SelectSlice<DbDeliveryLog>(Where(), &db_err, -1, kSliceNoEnd, "group_id");
    if (!last.empty()) group_id = last.back().group_id + 1;
  }
  // Taken once, so all deliveries of one run carry the same timestamp.
  const int64_t now = hwlib::NowAsEpochNano();
  for (const auto& record : data_->deliveries) {
    auto ins = GetHisInstrument(pre_trading_day_, record.instrument_id, err);
    if (!LM_SOFT_ASSERT_TEXT(logger_, ins != nullptr, "instrument != nullptr")) return false;
    auto d = std::make_shared<LmDelivery>();
    d->user_key = backend_user_key_;
    d->group_id = group_id++;
    d->delivery_day = d->trading_day = trading_day_;
    d->timestamp = now;
    d->exchange_id = ins->ExchangeID();
    d->instrument_id = record.instrument_id;
    // The number is taken over unchanged, so the parser's direction codes must agree with the
    // values of this enum.
    d->direction = static_cast<Direction>(record.direction);
    d->volume = record.volume;
    d->price = record.price;
    d->amount = record.amount;
    d->commission = record.commission;
    // Margins come in a separate list and are matched by contract and direction. The first match
    // wins; without one the delivery keeps its default margin.
    for (const auto& m : data_->delivery_margins) {
      if (m.instrument_id == record.instrument_id && m.direction == record.direction) {
        d->margin = m.margin;
        break;
      }
    }
    // The settlement here is the previous trading day's price, because the contract was looked up
    // under pre_trading_day_.
    d->profit = ins->VolumeMultiple() * (record.price - ins->settlement) * static_cast<double>(record.volume);
    // BuildAccountSnap reads these four totals and does not go through the deliveries again.
    delivery_payment_ += d->amount;
    delivery_margin_ += d->margin;
    delivery_commission_ += d->commission;
    delivery_profit_ += d->profit;
    snap_->deliveries.insert(d);
    LoggerRawData(d, "BackendLmDeliveryInfo");
  }
  return true;
}

bool SettlementSnapBuilder::BuildTransferLogs(std::string*) {
  const long now = static_cast<long>(hwlib::NowAsEpochNano());
  // The sign is spent on choosing the type and only the size is stored, so -300 becomes a
  // withdrawal of 300. The callers count zero as a withdrawal.
  auto add = [&](TransferTransactionType type, double signed_amount, const std::string& note) {
    auto t = std::make_shared<LmTransfer>();
    t->date_time = now;
    t->trading_day = trading_day_;
    t->trader_id = backend_trader_->id;
    t->operator_id = 1;
    t->transaction_type = type;
    t->amount = std::fabs(signed_amount);
    t->description = note;
    snap_->transfers.insert(t);
    LoggerRawData(t, "BackendLmTransferInfo");
  };
  for (const auto& r : data_->transfers) {
    add(r.amount > 0 ? TransferTransactionType::DEPOSIT : TransferTransactionType::WITHDRAW, r.amount, r.note);
  }
  for (const auto& item : data_->items) {
    // Only delivery amounts move money as transfers of their own. Commission items are skipped
    // here and counted in BuildAccountSnap.
    if (item.type != kAccountTypeDeliveryAmount) continue;
    add(item.value > 0 ? TransferTransactionType::DELIVERYDEPOSIT : TransferTransactionType::DELIVERYWITHDRAW,
        item.value, item.note);
  }
  return true;
}

// Copies prices and profits from the data and completes each record from the contract and the two
// trades behind it. An unknown contract fails the step, an unknown trade does not.
bool SettlementSnapBuilder::BuildCloseLogs(std::string* err) {
  for (const auto& r : data_->closes) {
    auto ins = GetHisInstrument(pre_trading_day_, r.instrument_id, err);
    if (!LM_SOFT_ASSERT_TEXT(logger_, ins != nullptr, "instrument != nullptr")) return false;
    auto c = std::make_shared<LmClose>();
    c->user_key = c->investor_id = c->user_id = backend_user_key_;
    c->lm_account_id = backend_trader_->id;
    c->is_real_account = true;
    c->instrument_id = r.instrument_id;
    c->direction = static_cast<Direction>(r.direction);
    c->volume = r.volume;
    // Offset and hedge type get defaults first; the trades looked up below replace them when they
    // are found.
    c->offset = hwlib::future::Offset::CLOSE;
    c->hedge_type = PositionHedgeType::SPECULATION;
    c->product_id = ins->ProductID();
    c->volume_multiple = static_cast<int32_t>(ins->VolumeMultiple());
    c->price_decs = ins->PriceDecs();
    // One factor is widened before the multiplication, so the product is computed in 64 bits and
    // cannot overflow an int.
    c->weight = static_cast<int64_t>(c->volume) * c->volume_multiple;
    c->open_exchange_trade_id = r.open_trade_id;
    // A failed lookup leaves its text in *err although this method may still return true. Callers
    // have to go by the return value, not by whether *err is empty.
    if (auto open = GetTradeLog(r.open_trade_id, err)) {
      c->open_trading_day = open->trading_day;
      c->hedge_type = ConvertHedgeTypeFromOrderFlag(open->hedge_flag);
    }
    if (auto close = GetTradeLog(r.close_trade_id, err)) c->offset = close->offset;
    c->open_price = r.open_price;
    c->close_trading_day = r.close_trading_day;
    c->close_exchange_trade_id = r.close_trade_id;
    c->close_price = r.close_price;
    c->close_profit = r.close_profit;
    c->close_profit_by_open = r.close_profit_by_open;
    snap_->closes.insert(c);
    LoggerRawData(c, "BackendLmCloseInfo");
  }
  return true;
}

// Fills in the owner and contract fields and leaves the sub-positions at their defaults.
// BuildPositionSnap has already looked the contract up by then, so this call finds it in the
// cache.
std::shared_ptr<LmPosition> SettlementSnapBuilder::GetDefaultPosition(const std::string& instrument_id,
                                                                      std::string* err) {
  auto p = std::make_shared<LmPosition>();
  p->user_key = backend_user_key_;
  p->investor_id = backend_user_key_;
  p->lm_account_id = backend_trader_->id;
  p->is_real_account = true;
  p->instrument_id = instrument_id;
  if (auto ins = GetHisInstrument(pre_trading_day_, instrument_id, err)) {
    p->exchange_id = ins->ExchangeID();
    p->product_id = ins->ProductID();
    p->volume_multiple = static_cast<int32_t>(ins->VolumeMultiple());
    p->price_decs = ins->PriceDecs();
  }
  return p;
}

// Works in two passes. The first merges rows that agree in contract, side and hedge; the second
// gathers the merged entries into one position per contract with up to four sub-positions.
bool SettlementSnapBuilder::BuildPositionSnap(std::string* err) {
  std::map<std::string, hwlib::future::SubPosition> merged;
  for (const auto& r : data_->positions) {
    auto ins = GetHisInstrument(pre_trading_day_, r.instrument_id, err);
    if (!LM_SOFT_ASSERT_TEXT(logger_, ins != nullptr, "instrument != nullptr")) return false;
    const double vm = ins->VolumeMultiple();
    const double contracts = static_cast<double>(r.volume) * vm;
    // contracts is a divisor below, so a zero volume or multiple has to be refused before the
    // prices are derived.
    if (contracts == 0) {
      *err = "持仓量为0";
      logger_.With("fun", "InputSettlePositionSnap")
          .With("msg", "持仓量为0")
          .With("user_key", backend_user_key_)
          .With("trading_day", trading_day_)
          .With("instrument_id", r.instrument_id)
          .With("volume", static_cast<long>(r.volume))
          .With("volume_multiple", vm)
          .Info("volume is 0");
      return false;
    }
    hwlib::future::SubPosition sub;
    sub.volume_today = static_cast<int32_t>(r.volume);
    sub.open_price = r.open_price;
    sub.float_profit = (r.settlement_price - r.open_price) * contracts;
    // Solves profit = (settlement - price) * contracts for the price. With a settlement of 3500, a
    // profit of 400 and 2 lots of 10, it gives 3500 - 400 / 20 = 3480.
    sub.position_price = r.settlement_price - r.position_profit / contracts;
    sub.margin = r.margin;
    sub.position_profit = r.position_profit;
    std::string key;
    key.reserve(r.instrument_id.size() + 3);
    // Gives keys such as rb2605.BS. Only the code 1 means bought or speculative; all other values
    // fall into S or H.
    key.append(r.instrument_id).append(r.direction == 1 ? ".B" : ".S").append(r.hedge == 1 ? "S" : "H");
    auto [it, inserted] = merged.try_emplace(std::move(key), sub);
    // The first row of a key is kept as it came, so rounding touches only prices that were really
    // merged.
    if (inserted) continue;
    auto& cur = it->second;
    const double v_new = sub.volume_today, v_cur = cur.Volume();
    // Must run before volume_today grows, since it weighs the old price by the old volume. Two
    // lots at 3400 and a new one at 3450 give 10250 / 3, rounded to 3416.67.
    cur.open_price = Round((v_new * sub.open_price + v_cur * cur.open_price) / (v_new + v_cur));
    cur.volume_today += sub.volume_today;
    cur.float_profit += sub.float_profit;
    cur.margin += sub.margin;
    cur.position_profit += sub.position_profit;
    cur.position_price = sub.position_price;
  }
  std::map<std::string, std::shared_ptr<LmPosition>> positions;
  for (const auto& [key, sub] : merged) {
    // The key is split at its first dot, which works only while contract ids contain none.
    const size_t dot = key.find('.');
    const std::string instrument_id = key.substr(0, dot);
    const std::string suffix = key.substr(dot + 1);
    auto& position = positions[instrument_id];
    // Entries of the same contract share one position, so it is created only at the first of them.
    if (!position) position = GetDefaultPosition(instrument_id, err);
    if (suffix == "BS") UpdateSubPosition(position->subpos_long_spec, sub);
    else if (suffix == "BH") UpdateSubPosition(position->subpos_long_other, sub);
    else if (suffix == "SS") UpdateSubPosition(position->subpos_short_spec, sub);
    else if (suffix == "SH") UpdateSubPosition(position->subpos_short_other, sub);
    else return false;
  }
  for (const auto& [id, position] : positions) {
    snap_->positions.insert(position);
    LoggerRawData(position, "BackendLmPositionInfo");
  }
  return true;
}

bool SettlementSnapBuilder::BuildAccountSnap(std::string*) {
  // InputMonitorData has made sure there is at least one account; any further ones are not used.
  const auto& acct = data_->accounts.front();
  auto a = std::make_shared<LmAccount>();
  a->user_key = backend_user_key_;
  a->investor_id = backend_user_key_;
  a->currency = "CNY";
  a->lm_account_id = backend_trader_->id;
  a->is_real_account = true;
  a->pre_balance = acct.pre_balance;
  // The sign picks the field to add to: amounts of 300 and -200 give a deposit of 300 and a
  // withdrawal of 200.
  for (const auto& t : data_->transfers) (t.amount > 0 ? a->deposit : a->withdraw) += std::fabs(t.amount);
  for (const auto& item : data_->items) {
    if (item.type == kAccountTypeCommission) {
      // Commission counts by size, whichever sign the item carries.
      a->commission += std::fabs(item.value);
    } else if (item.type == kAccountTypeDeliveryAmount) {
      (item.value > 0 ? a->deposit : a->withdraw) += std::fabs(item.value);
    }
  }
  // Margin and position profit are summed from the position rows, not taken from the account
  // record.
  for (const auto& p : data_->positions) {
    a->position_profit += p.position_profit;
    a->margin += p.margin;
  }
  a->premium = acct.premium;
  a->balance = acct.balance;
  a->available = acct.available;
  a->risk_ratio = acct.risk_ratio;
  a->float_profit = acct.float_profit;
  // Reads the balance just set, so it has to follow that assignment.
  a->client_equity = a->balance;
  a->delivery_payment = delivery_payment_;
  a->delivery_margin = delivery_margin_;
  a->delivery_commission = delivery_commission_;
  a->delivery_profit = delivery_profit_;
  // The delivery commission is taken off here: a close profit of 1000 with 12 of commission is
  // stored as 988. The total is right only after BuildDeliveryLogs has run.
  a->close_profit = acct.close_profit - delivery_commission_;
  snap_->accounts.insert(a);
  LoggerRawData(a, "BackendLmAccountInfo");
  return true;
}

// Does nothing when there is no front core or no snapshot.
void SettlementSnapBuilder::UpdateMemoryDB(const std::shared_ptr<FrontCoreSnap>& snap) {
  if (front_core_ && snap) WriteFrontCore(*front_core_, *snap);
}

// Overwrites the entry stored under each record's key with a full copy of the record. Only
// positions and accounts are written; deliveries, transfers and closes stay in the snapshot.
void SettlementSnapBuilder::WriteFrontCore(FrontCore& front, const FrontCoreSnap& snap) {
  for (const auto& position : snap.positions) {
    front.InputPosition(
        position->GetKey(), [position](std::shared_ptr<LmPosition> stored) { *stored = *position; }, true);
  }
  for (const auto& account : snap.accounts) {
    front.InputAccount(
        account->GetKey(), [account](std::shared_ptr<LmAccount> stored) { *stored = *account; }, true);
  }
}

}  // namespace lm

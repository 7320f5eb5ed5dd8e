/*
 * Finds margin and commission rates for futures and options, either from instrument reference data
 * or from what the broker reports for one account. Broker look-ups never wait: they answer from a
 * cache keyed by account, instrument and trading day, and on a miss send an asynchronous query and
 * fall back to another contract of the product, to a calculated option margin or to null. When an
 * answer arrives, its rates are read from the trading node database, put in the cache and
 * announced to a listener, so a later look-up succeeds. A login starts a bulk prefetch that also
 * picks the contract representing each product. Both sources share one option margin formula,
 * which turns prices and the underlying's rate into an amount per lot.
 */
#include "rates/rate_source.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "foundation/config.h"
#include "market/backend.h"
#include "market/md_service.h"
#include "foundation/soft_assert.h"
#include "model/model_future.h"
#include "model/model_future_command.h"
#include "model/model_md.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::PositionHedgeType;

// Marks a rate that exists but has no number. Callers can tell it from a null pointer, which
// stands for a rate that is not known.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kNoTradingDay = 19700101;

// Yields the condition's value, so callers can test it and return early. The stringizing happens
// here so that the logged text is the condition as written at the call.
#define RATE_SOFT_ASSERT(logger, cond) LM_SOFT_ASSERT_TEXT(logger, cond, #cond)

// by_volume is money per lot, while by_amount is a factor on price times contract multiplier;
// GetOptionMargin applies them that way. Swapping the two arguments would compile without
// complaint.
std::shared_ptr<Rate> MakeRate(double by_volume, double by_amount) {
  auto rate = std::make_shared<Rate>();
  rate->rate_by_volume = by_volume;
  rate->rate_by_amount = by_amount;
  return rate;
}

// The larger of 0 and x; NaN stays NaN.
double PositivePart(double x) { return std::isnan(x) ? x : std::max(0.0, x); }

// The larger of a and b; when they cannot be compared, a.
double LargerOr(double a, double b) { return std::isnan(a) || std::isnan(b) ? a : std::max(a, b); }

// Cuts at the first dot: "SSE.000852" gives "000852" here and "SSE" from ExchangePart. Without a
// dot both functions return the whole text.
std::string InstrumentPart(const std::string& symbol) {
  auto dot = symbol.find('.');
  return dot == std::string::npos ? symbol : symbol.substr(dot + 1);
}

std::string ExchangePart(const std::string& symbol) {
  auto dot = symbol.find('.');
  return dot == std::string::npos ? symbol : symbol.substr(0, dot);
}

// The symbol of an option's underlying (the node key of its reference), "" without one.
std::string UnderlyingSymbol(const hwlib::md::Instrument& ins) {
  return ins.base ? std::string(ins.base->underlying.key) : std::string();
}

// Accepts only text that is a number from start to end, so empty text, "12a", a leading space and
// a value too large for long all fail. After a failure *out must not be used: for "12a" it already
// holds 12.
bool ParseInt(const std::string& text, long* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

// Returns the fraction of the index value that enters a CFFEX option's margin. The match is on the
// full symbol including the exchange, and any other underlying gets 0.10.
double GetCFFEXMarginAdjustRate(const std::string& underlying_symbol) {
  if (underlying_symbol == "SSE.000016") return 0.12;
  if (underlying_symbol == "SSE.000852") return 0.15;
  return 0.10;
}

// Computes the margin for one sold option lot and returns it as rate_by_volume, with
// rate_by_amount 0. Both branches add the option's premium to the larger of a main term, reduced
// by how far the option is out of the money, and a floor. An option_class other than 1 is priced
// as a put.
std::shared_ptr<Rate> RateOptionsCalc::GetOptionMargin(std::shared_ptr<const hwlib::md::Instrument> option,
                                                       std::shared_ptr<const hwlib::md::Instrument> underlying,
                                                       std::shared_ptr<Rate> underlying_rate) const {
  // Without a rate the underlying's margin counts as 0, which leaves mostly the premium. A caller
  // that must not take an unknown rate for zero has to check before calling.
  if (!underlying_rate) underlying_rate = MakeRate(0, 0);
  if (!option || !underlying) return nullptr;
  const double k = option->strike_price;
  const double p = option->pre_settlement;
  const bool call = option->option_class == 1;
  // CFFEX options use the underlying's previous close and the option's own multiplier, and ignore
  // underlying_rate. Example: a call on SSE.000852 with strike 6200, close 6000, multiplier 100
  // and premium 50 has a main term of 90000 - 20000 = 70000 and a floor of 45000, so the margin is
  // 5000 + 70000 = 75000.
  if (option->ExchangeID() == "CFFEX") {
    const double s = underlying->pre_close;
    const double m = option->VolumeMultiple();
    const double out_of_money = (call ? PositivePart(k - s) : PositivePart(s - k)) * m;
    const double f = GetCFFEXMarginAdjustRate(underlying->symbol);
    const double main_term = s * m * f - out_of_money;
    const double minimum_term = 0.5 * m * f * (call ? s : k);
    // If the index close is NaN the main term is NaN too, and LargerOr then returns its first
    // argument. The margin becomes NaN instead of dropping to the floor, so the order of the
    // arguments matters.
    return MakeRate(p * m + LargerOr(main_term, minimum_term), 0);
  }
  // Other exchanges use the underlying's previous settlement and multiplier. Example: a call with
  // strike 4100, settlement and last price 4000, multiplier 10, premium 50 and an amount rate of
  // 0.1 has m = 4000 and out_of_money = 1000. The first sum is 500 + 4000 - 500 = 4000, the second
  // 500 + 2000 = 2500, so the margin is 4000.
  const double f = underlying->pre_settlement;
  const double u = underlying->VolumeMultiple();
  const double out_of_money = (call ? PositivePart(k - f) : PositivePart(f - k)) * u;
  const double premium = p * u;
  // A positive amount rate wins and the rate per lot is then ignored; the two are not added. A NaN
  // amount rate fails the comparison and also leads to the rate per lot.
  const double m = underlying_rate->rate_by_amount > 0
                       ? underlying->last_price * underlying_rate->rate_by_amount * u
                       : underlying_rate->rate_by_volume;
  const double first = premium + m - 0.5 * out_of_money;
  const double second = premium + 0.5 * m;
  return MakeRate(LargerOr(first, second), 0);
}

// ---- Market source ----

RateSourceMarket::RateSourceMarket(std::shared_ptr<MdService> md, jotlog::Logger& logger)
    : md_(std::move(md)), logger_(logger.Clone()), calc_(std::make_shared<RateOptionsCalc>()) {}

// Answers from the reference data alone, without an account or a query. The result is an amount
// per lot in rate_by_volume, and null means that the instrument or a sold option's underlying was
// not found.
std::shared_ptr<Rate> RateSourceMarket::GetMarginRate(const std::string& symbol, Direction direction,
                                                      PositionHedgeType hedge) {
  auto ins = md_->GetInstrument(symbol, false);
  if (!RATE_SOFT_ASSERT(logger_, ins != nullptr)) return nullptr;
  // Only a sold option needs the formula. A bought option and every other product take the margin
  // stored in the instrument record.
  if (ins->ProductClass() == hwlib::md::ProductClass::OPTION && direction == Direction::SELL) {
    const std::string underlying_symbol = UnderlyingSymbol(*ins);
    auto underlying = underlying_symbol.empty() ? nullptr : md_->GetInstrument(underlying_symbol, true);
    if (!RATE_SOFT_ASSERT(logger_, underlying != nullptr)) return nullptr;
    // An underlying that is itself an option would recurse without end; its own margin is
    // the reference value then.
    auto underlying_rate = underlying->ProductClass() == hwlib::md::ProductClass::OPTION
                               ? MakeRate(underlying->base->margin, 0)
                               : GetMarginRate(underlying->symbol, direction, hedge);
    return calc_->GetOptionMargin(ins, underlying, underlying_rate);
  }
  return MakeRate(ins->base->margin, 0);
}

std::shared_ptr<Rate> RateSourceMarket::GetCommissionRate(const std::string& symbol, Direction, Offset) {
  auto ins = md_->GetInstrument(symbol, false);
  // An unknown instrument gives null, which stays distinct from the zero commission of a known
  // one.
  if (!RATE_SOFT_ASSERT(logger_, ins != nullptr)) return nullptr;
  // The instrument record carries no commission per contract: none, so that a group's
  // adjustment per lot is what it charges (NaN would swallow the adjustment).
  return MakeRate(0, 0);
}

// ---- Cache ----

RateCache::Rates RateCache::Find(const Table& table, long backend_id, const std::string& instrument_id,
                                 int trading_day) {
  // Each level is searched with find rather than operator[], so a miss adds no entries to the
  // table. The empty result is what callers read as not cached.
  auto account = table.find(backend_id);
  if (account == table.end()) return {};
  auto instrument = account->second.find(instrument_id);
  if (instrument == account->second.end()) return {};
  auto day = instrument->second.find(trading_day);
  if (day == instrument->second.end()) return {};
  return day->second;
}

RateCache::Rates RateCache::GetMarginRates(long backend_id, const std::string& instrument_id,
                                           int trading_day) const {
  return Find(margins_, backend_id, instrument_id, trading_day);
}

RateCache::Rates RateCache::GetCommissionRates(long backend_id, const std::string& instrument_id,
                                               int trading_day) const {
  return Find(commissions_, backend_id, instrument_id, trading_day);
}

// Picks one of the four cached pairs: 0 is buy speculation, 1 sell speculation, 2 buy and 3 sell
// for any other hedge type. These positions rely on the order in which AddPairs stores margin_a to
// margin_d.
std::shared_ptr<Rate> RateCache::GetMarginRate(long backend_id, const std::string& instrument_id, int trading_day,
                                               Direction direction, PositionHedgeType hedge) const {
  Rates rates = GetMarginRates(backend_id, instrument_id, trading_day);
  if (rates.empty()) return nullptr;
  const bool speculation = hedge == PositionHedgeType::SPECULATION;
  size_t index;
  if (direction == Direction::BUY) {
    index = speculation ? 0 : 2;
  } else if (direction == Direction::SELL) {
    index = speculation ? 1 : 3;
  } else {
    return nullptr;
  }
  return index < rates.size() ? rates[index] : nullptr;
}

// Position 0 holds the opening rate, 1 the rate for closing, also of yesterday's positions, and 2
// the rate for closing today's. An offset outside these cases gives null, as does a missing
// record.
std::shared_ptr<Rate> RateCache::GetCommissionRate(long backend_id, const std::string& instrument_id,
                                                   int trading_day, Offset offset) const {
  Rates rates = GetCommissionRates(backend_id, instrument_id, trading_day);
  if (rates.empty()) return nullptr;
  size_t index;
  switch (offset) {
    case Offset::OPEN: index = 0; break;
    case Offset::CLOSE:
    case Offset::CLOSE_YESTERDAY: index = 1; break;
    case Offset::CLOSE_TODAY: index = 2; break;
    default: return nullptr;
  }
  return index < rates.size() ? rates[index] : nullptr;
}

namespace {

// Replaces everything cached for one instrument of one account with the pairs of a broker record.
// The pairs are copied into new Rate objects, so later changes to the node do not alter cached
// values.
void AddPairs(std::map<int, RateCache::Rates>* days, int trading_day,
              const std::shared_ptr<hwlib::ContentNode<hwlib::future::Rate>>& node, bool margins) {
  // Only the latest trading day is kept per instrument. Looking up an earlier day after this
  // misses.
  days->clear();
  // The day's entry is made before the record is checked, so a missing record leaves an empty
  // list. The getters treat that exactly like no entry.
  auto& rates = (*days)[trading_day];
  auto record = node ? node->content : nullptr;
  if (!record) return;
  const hwlib::future::UnitRate* pairs[4];
  if (margins) {
    const hwlib::future::UnitRate* m[] = {&record->margin_a, &record->margin_b, &record->margin_c, &record->margin_d};
    std::copy(m, m + 4, pairs);
  } else {
    const hwlib::future::UnitRate* c[] = {&record->commission_a, &record->commission_b, &record->commission_c,
                                          &record->commission_d};
    std::copy(c, c + 4, pairs);
  }
  for (const auto* pair : pairs) rates.push_back(MakeRate(pair->rate_by_volume, pair->rate_by_amount));
}

}  // namespace

void RateCache::AddMarginRate(long backend_id, const std::string& instrument_id, int trading_day,
                              const std::shared_ptr<hwlib::ContentNode<hwlib::future::Rate>>& node) {
  AddPairs(&margins_[backend_id][instrument_id], trading_day, node, true);
}

void RateCache::AddCommissionRate(long backend_id, const std::string& instrument_id, int trading_day,
                                  const std::shared_ptr<hwlib::ContentNode<hwlib::future::Rate>>& node) {
  AddPairs(&commissions_[backend_id][instrument_id], trading_day, node, false);
}

// ---- Broker source ----

RateSourceBackend::RateSourceBackend(std::shared_ptr<Backend> backend, std::shared_ptr<UserGroupRole> users,
                                     std::shared_ptr<MdService> md, jotlog::Logger& logger)
    : logger_(logger.Clone()), backend_(std::move(backend)), users_(std::move(users)), md_(std::move(md)) {
  // Subscribing is the last step because the listener uses backend_ and logger_, which the
  // initializer list has to set first.
  LoginStatusListener();
}

// Answers to queries may still be on their way. Clearing the shared flag makes their callbacks
// return before they use this object.
RateSourceBackend::~RateSourceBackend() { *alive_ = false; }

void RateSourceBackend::LoginStatusListener() {
  auto api = backend_ ? backend_->Api() : nullptr;
  if (!api) return;
  login_view_ = api->GetNodeDb()->GetReader(0)->CreateView<hwlib::future::LoginContent>("keep_login", true, nullptr);
  // The object's address serves as the callback's name, so two live instances register under
  // different names.
  login_view_->AfterCommit(std::to_string(reinterpret_cast<uintptr_t>(this)), [this](const auto& node, bool) {
    auto login = node ? node->content : nullptr;
    if (!login || login->session_status != hwlib::future::SessionStatus::LOGINED || !login->login_flag_a) return;
    long backend_id = -1;
    long trading_day = 0;
    // Both the account id and the trading day arrive as text. If either is not a plain number
    // nothing is prefetched, and rates are then queried on demand by the look-ups.
    if (!ParseInt(login->UserKey(), &backend_id) || !ParseInt(login->trading_day, &trading_day)) return;
    // Gateways of kdp seats refuse rate queries; their accounts take market rates.
    if (IsKdpAccount(backend_id)) return;
    PreQueryRate(backend_id, static_cast<int>(trading_day));
  });
}

// An account, endpoint or seat that cannot be found counts as not KDP, so such an account is still
// prefetched at login.
bool RateSourceBackend::IsKdpAccount(long backend_id) {
  auto account = backend_->GetBackendAccount(backend_id);
  if (!account) return false;
  const SeatEndpoint* endpoint = backend_->GetBrokerSeatEndpoint(account->server_name);
  return endpoint && endpoint->seat && endpoint->seat->backend == "KDP";
}

// Reads the day from the account's login record. Without an API, a logged-in session or a readable
// day it returns kNoTradingDay, which OnAnswer and the refusal bookkeeping then use like any other
// day.
int RateSourceBackend::GetBackendTradingDay(long backend_id) {
  auto api = backend_ ? backend_->Api() : nullptr;
  if (!api) return kNoTradingDay;
  auto node = api->GetNodeDb()->GetReader(0)->GetNode<hwlib::future::LoginContent>(std::to_string(backend_id));
  auto login = node ? node->content : nullptr;
  long day = 0;
  if (!login || login->session_status != hwlib::future::SessionStatus::LOGINED ||
      !ParseInt(login->trading_day, &day)) {
    return kNoTradingDay;
  }
  return static_cast<int>(day);
}

// Tries the exact cached rate first, then sends a query and returns the best substitute available
// now. Null means not known yet, and a later call can succeed once the answer has come in.
std::shared_ptr<Rate> RateSourceBackend::GetMarginRate(long backend_id, int trading_day, const std::string& symbol,
                                                       Direction direction, PositionHedgeType hedge) {
  RATE_SOFT_ASSERT(logger_, backend_id != -1);
  auto ins = md_->GetInstrument(symbol, false);
  if (!RATE_SOFT_ASSERT(logger_, ins != nullptr)) return nullptr;
  const std::string instrument_id = ins->InstrumentID();
  if (auto hit = cache_->GetMarginRate(backend_id, instrument_id, trading_day, direction, hedge)) return hit;
  // Sent on every miss; BeginQuery drops the request if the same one is under way or was refused
  // today.
  QueryMarginRate(backend_id, ins->symbol, hedge);
  if (ins->ProductClass() != hwlib::md::ProductClass::OPTION) {
    // Until the contract's own answer arrives, a future borrows the cached rate of its product's
    // representative, which PreQueryRate chose. If that one is not cached either, the result is
    // null.
    auto representative = product_symbols_.find(ins->ProductID());
    if (representative == product_symbols_.end()) return nullptr;
    return cache_->GetMarginRate(backend_id, InstrumentPart(representative->second), trading_day, direction, hedge);
  }
  // A bought option without a cached record gets NaN in both fields. The result is not null, so it
  // does not read as a rate still to come.
  if (direction != Direction::SELL) return MakeRate(kNaN, kNaN);
  const std::string underlying_symbol = UnderlyingSymbol(*ins);
  auto underlying = underlying_symbol.empty() ? nullptr : md_->GetInstrument(underlying_symbol, false);
  if (!RATE_SOFT_ASSERT(logger_, underlying != nullptr)) return nullptr;
  // Outside CFFEX the formula may multiply by the underlying's last price, where NaN would spread
  // into the margin. Null is returned instead.
  if (std::isnan(ins->last_price) || std::isnan(underlying->last_price)) return nullptr;
  if (underlying->ProductClass() == hwlib::md::ProductClass::OPTION) return nullptr;  // no endless descent
  // Goes one level deep, since an option as underlying was turned away above. On a miss this call
  // also sends the query for the underlying, so the option's margin can be worked out later.
  auto underlying_rate = GetMarginRate(backend_id, trading_day, underlying->symbol, Direction::SELL, hedge);
  // The underlying's margin not known yet is no margin of 0: no option margin either.
  if (!underlying_rate) return nullptr;
  return calc_->GetOptionMargin(ins, underlying, underlying_rate);
}

std::shared_ptr<Rate> RateSourceBackend::GetCommissionRate(long backend_id, int trading_day,
                                                           const std::string& symbol, Direction, Offset offset) {
  RATE_SOFT_ASSERT(logger_, backend_id != -1);
  auto ins = md_->GetInstrument(symbol, false);
  if (!RATE_SOFT_ASSERT(logger_, ins != nullptr)) return nullptr;
  if (auto hit = cache_->GetCommissionRate(backend_id, ins->InstrumentID(), trading_day, offset)) return hit;
  QueryCommissionRate(backend_id, ins->symbol);
  // Options use the representative here too, unlike in GetMarginRate, because a commission does
  // not need to be derived from the underlying.
  auto representative = product_symbols_.find(ins->ProductID());
  if (representative == product_symbols_.end()) return nullptr;
  return cache_->GetCommissionRate(backend_id, InstrumentPart(representative->second), trading_day, offset);
}

// Decides whether a query may go out and, if so, marks its key as in flight. A true result obliges
// the caller to send the request, because only EndQuery clears the mark.
bool RateSourceBackend::BeginQuery(const std::string& key, long backend_id) {
  if (in_flight_.count(key)) return false;  // the answer on its way serves this look-up too
  auto refused = refused_.find(key);
  if (refused != refused_.end()) {
    // A refusal holds as long as the account's trading day equals the recorded one. One recorded
    // while logged out carries kNoTradingDay, so it lapses once a login supplies a real day.
    if (refused->second == GetBackendTradingDay(backend_id)) return false;
    refused_.erase(refused);  // a new trading day: ask again
  }
  in_flight_.insert(key);
  ++queries_sent_;
  return true;
}

void RateSourceBackend::EndQuery(const std::string& key, long backend_id, int code, const std::string& msg) {
  // Cleared for every result code, otherwise BeginQuery would turn away all later queries for this
  // key.
  in_flight_.erase(key);
  // Only -1 is remembered as a refusal. After any other failure the next look-up may ask again.
  if (code == -1) {
    // Final for this trading day: logged here once, never retried until the day rolls.
    const int day = GetBackendTradingDay(backend_id);
    refused_[key] = day;
    logger_.With("fun", "RateQueryRefused")
        .With("query", key)
        .With("trading_day", day)
        .With("result_msg", msg)
        .Warning("rate query refused");
  }
}

// Completes a query. The answer itself supplies only a code and a message; the rates are read from
// the node database under account and instrument. If the node, account or user is missing nothing
// is cached, but the key is already free, so a later look-up can ask again.
void RateSourceBackend::OnAnswer(QueryKind kind, long backend_id, const std::string& instrument_id,
                                 const std::string& key, int code, const std::string& msg) {
  EndQuery(key, backend_id, code, msg);
  if (code != 0) return;
  auto api = backend_->Api();
  const std::string user_key = std::to_string(backend_id);
  auto node = api ? api->GetNodeDb()->GetReader(0)->GetNode<hwlib::future::Rate>(
                        hwlib::future::Rate::MakeKey(user_key, instrument_id))
                  : nullptr;
  auto account = backend_->GetBackendAccount(backend_id);
  if (!account) return;
  auto user = users_->GetUser(account->user_name, true);
  if (!node || !node->content || !user) return;
  // The rates are filed under the day valid when the answer arrives, not the day on which the
  // query was sent.
  const int day = GetBackendTradingDay(backend_id);
  if (kind == QueryKind::kCommission) {
    // The cache is filled before the listener runs, so a listener that looks the rate up at once
    // finds the new one.
    cache_->AddCommissionRate(backend_id, instrument_id, day, node);
    logger_.With("fun", "QueryCommissionRate")
        .With("group_id", user->group_id)
        .With("trading_day", day)
        .With("instrument_id", instrument_id)
        .Info("notify commision changed");
    // The direction and offset passed are zero values, not those of the look-up that caused the
    // query. The record covers several offsets at once, so the instrument as a whole has changed.
    if (commission_listener_) commission_listener_(user->group_id, day, instrument_id, Direction{}, Offset{});
    return;
  }
  cache_->AddMarginRate(backend_id, instrument_id, day, node);
  logger_.With("fun", "QueryMarginRate")
      .With("group_id", user->group_id)
      .With("trading_day", day)
      .With("instrument_id", instrument_id)
      .With("hedge_flag", kind == QueryKind::kMarginSpeculation ? "speculation" : "hedge")
      .Info("notify margin changed");
  if (margin_listener_) margin_listener_(user->group_id, day, instrument_id, Direction{}, PositionHedgeType{});
}

// Shared path of all rate queries: it builds the key, passes the BeginQuery gate, fills the
// command and sends it. The optional fill sets fields that only one command type has.
template <class Command>
void RateSourceBackend::Send(QueryKind kind, long backend_id, const std::string& symbol,
                             const std::function<void(Command&)>& fill) {
  auto api = backend_ ? backend_->Api() : nullptr;
  if (!api) return;
  // Indexed by the numeric value of QueryKind, so the order here must follow the enum.
  static const char* const kKindSuffix[] = {"|m1", "|m3", "|c"};
  const std::string instrument_id = InstrumentPart(symbol);
  // The suffix keeps the three kinds apart, so they can be in flight or refused independently. For
  // account 7 and SSE.000852 the commission key is "7|000852|c".
  const std::string key = std::to_string(backend_id) + "|" + instrument_id + kKindSuffix[static_cast<int>(kind)];
  // Comes after the API check, so no key is marked in flight without a request that could clear
  // it.
  if (!BeginQuery(key, backend_id)) return;
  auto command = std::make_shared<Command>(std::to_string(backend_id));
  command->exchange_id = ExchangePart(symbol);
  command->instrument_id = instrument_id;
  command->time_out_interval = kQueryTimeOutMs;
  if (fill) fill(*command);
  // The callback holds the flag weakly, so a pending request does not keep it alive. An expired or
  // false flag means the owner has gone.
  std::weak_ptr<bool> alive = alive_;
  api->AsyncRequest<Command>(command, [this, alive, kind, backend_id, instrument_id, key](auto done) {
    if (alive.expired() || !*alive.lock()) return;
    OnAnswer(kind, backend_id, instrument_id, key, done->result_code, done->result_msg);
  });
}

// Any hedge type other than speculation is queried as hedge, matching how RateCache::GetMarginRate
// picks its pairs.
void RateSourceBackend::QueryMarginRate(long backend_id, const std::string& symbol, PositionHedgeType hedge) {
  const bool speculation = hedge == PositionHedgeType::SPECULATION;
  Send<hwlib::future::QueryMarginRate>(
      speculation ? QueryKind::kMarginSpeculation : QueryKind::kMarginHedge, backend_id, symbol,
      [speculation](hwlib::future::QueryMarginRate& command) {
        command.hedge_flag =
            speculation ? hwlib::future::OrderHedgeFlag::SPECULATION : hwlib::future::OrderHedgeFlag::HEDGE;
      });
}

void RateSourceBackend::QueryCommissionRate(long backend_id, const std::string& symbol) {
  Send<hwlib::future::QueryCommissionRate>(QueryKind::kCommission, backend_id, symbol, nullptr);
}

// Queries rates for one account in two waves and records a representative symbol per product on
// the way. The first wave holds instruments with positions, the contracts behind continuous ones
// and one option per product; the second holds the remaining futures.
void RateSourceBackend::PreQueryRate(long backend_id, int trading_day) {
  std::set<std::string> first;
  auto api = backend_ ? backend_->Api() : nullptr;
  if (api) {
    for (const auto& [key, position] : api->GetNodeDb()->GetReader(0)->GetNodeMap<hwlib::future::Position>()) {
      if (!RATE_SOFT_ASSERT(logger_, position != nullptr)) continue;
      if (position->content) first.insert(position->content->Symbol());
    }
  }
  auto md_api = md_ ? md_->Api() : nullptr;
  std::set<std::string> futures;
  if (md_api) {
    for (const auto& [key, node] : md_api->GetNodeDb()->GetReader(0)->GetNodeMap<hwlib::md::Instrument>()) {
      auto ins = node ? node->content : nullptr;
      if (!ins) continue;
      const auto product_class = ins->ProductClass();
      if (product_class == hwlib::md::ProductClass::CONT) {
        auto underlying_node = ins->base->underlying.node;
        auto underlying = underlying_node ? underlying_node->content : nullptr;
        if (!underlying) continue;
        first.insert(underlying->symbol);
        // Overwritten on every run, so the representative follows the continuous contract when it
        // moves to another month.
        product_symbols_[underlying->ProductID()] = underlying->symbol;
      } else if (product_class == hwlib::md::ProductClass::OPTION) {
        // The first option met stays its product's representative; later ones are skipped and not
        // prefetched here unless a position holds them.
        if (product_symbols_.count(ins->ProductID())) continue;
        first.insert(ins->symbol);
        product_symbols_[ins->ProductID()] = ins->symbol;
      } else if (product_class == hwlib::md::ProductClass::FUTURE) {
        // The reference data carries no expiry flag: every listed future counts as trading.
        futures.insert(ins->symbol);
      }
    }
  }
  // The first wave is sent before the second so that the representatives, which look-ups for other
  // contracts fall back on, are requested early.
  DoQueryRate(backend_id, trading_day, first);
  std::set<std::string> second;
  for (const auto& symbol : futures) {
    if (!first.count(symbol)) second.insert(symbol);
  }
  DoQueryRate(backend_id, trading_day, second);
}

void RateSourceBackend::DoQueryRate(long backend_id, int trading_day, const std::set<std::string>& symbols) {
  for (const auto& symbol : symbols) {
    const std::string instrument_id = InstrumentPart(symbol);
    // Rates already cached for this day are not asked for again, for example after a second login
    // on the same day. The two margin queries differ only in hedge flag and share one cache entry,
    // so a single record is enough to skip both.
    if (cache_->GetMarginRates(backend_id, instrument_id, trading_day).empty()) {
      QueryMarginRate(backend_id, symbol, PositionHedgeType::SPECULATION);
      QueryMarginRate(backend_id, symbol, PositionHedgeType::HEDGE);
    }
    if (cache_->GetCommissionRates(backend_id, instrument_id, trading_day).empty()) {
      QueryCommissionRate(backend_id, symbol);
    }
  }
}

}  // namespace lm

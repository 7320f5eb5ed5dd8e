/*
 * Answers margin and commission requests: the trade mode of the user's group picks the market or a
 * broker account as the source of the base figure, and the group's adjust entry is added to it. A
 * user lookup first tries the answers kept in memory; on a miss it walks the full path and keeps
 * the result if it came from a SIM group. Kept answers hold for one revision of users and trade
 * modes, and go when their instrument's reference data changes or a configuration is saved.
 * Failures return null with a text and are logged once per distinct key until something changes.
 */
#include "rates/rate_service_impl.h"

#include <atomic>
#include <cmath>
#include <set>
#include <type_traits>
#include <utility>

#include "db/db_access.h"
#include "foundation/config.h"
#include "market/backend.h"
#include "market/md_service.h"
#include "foundation/soft_assert.h"
#include "model/model_md.h"
#include "rates/rate_json.h"
#include "rates/trade_mode.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::PositionHedgeType;

constexpr char kMarginQuerying[] = "保证金费率查询中, 请稍后再试";
constexpr char kCommissionQuerying[] = "费率查询中, 请稍后再试";

#define RATE_SOFT_ASSERT(logger, cond) LM_SOFT_ASSERT_TEXT(logger, cond, #cond)

void Write(std::string* err, const std::string& text) {
  if (err) *err = text;
}

// Adds the group's adjust entry to the base rate.
template <class Entry, class Side>
std::shared_ptr<Rate> Adjusted(const DBRate::ConfigMap& configs, int64_t group_id, const Rate& base,
                               const hwlib::md::Instrument& ins, Direction direction, Side side) {
  // A new object of the derived entry type is built each time, so base, which its source may share
  // with others, is not changed by the additions below.
  auto result = std::make_shared<Entry>();
  result->rate_by_volume = base.rate_by_volume;
  result->rate_by_amount = base.rate_by_amount;
  auto config = configs.find(group_id);
  if (config == configs.end()) return result;
  // One entry is looked up, by instrument, product, direction and side, and added to the base.
  // With a base of 0 and an entry of 5 by volume and 0.01 by amount, the result is 5 and 0.01.
  auto adjust = config->second->GetAdjust(group_id, ins.InstrumentID(), ins.ProductID(), direction, side);
  if (!adjust) return result;
  result->rate_by_volume += adjust->rate_by_volume;
  result->rate_by_amount += adjust->rate_by_amount;
  result->target = adjust->target;
  result->group_id = adjust->group_id;
  result->direction = adjust->direction;
  if constexpr (std::is_same_v<Entry, MarginRate>) {
    result->hedge = adjust->hedge;
  } else {
    result->offset = adjust->offset;
  }
  return result;
}

}  // namespace

std::shared_ptr<RateService> RateService::Create(std::shared_ptr<UserGroupRole> users,
                                                 std::shared_ptr<TradeModeConfigManager> modes,
                                                 std::shared_ptr<Backend> backend, std::shared_ptr<MdService> md,
                                                 std::shared_ptr<DBAccess> db, jotlog::Logger& logger) {
  return std::make_shared<RateServiceImpl>(std::move(users), std::move(modes), std::move(backend), std::move(md),
                                           std::move(db), logger);
}

// Builds both sources, loads the stored group configurations and subscribes to changes. The body
// reads users_, backend_ and md_, because the parameters behind them have been moved from by then;
// db is still whole and is handed to the store.
RateServiceImpl::RateServiceImpl(std::shared_ptr<UserGroupRole> users, std::shared_ptr<TradeModeConfigManager> modes,
                                 std::shared_ptr<Backend> backend, std::shared_ptr<MdService> md,
                                 std::shared_ptr<DBAccess> db, jotlog::Logger& logger)
    : users_(std::move(users)),
      modes_(std::move(modes)),
      backend_(std::move(backend)),
      md_(std::move(md)),
      logger_(logger.With("c2", "rate_service").Clone()) {
  market_source_ = std::make_shared<RateSourceMarket>(md_, logger_);
  backend_source_ = std::make_shared<RateSourceBackend>(backend_, users_, md_, logger_);
  store_ = DBRate::Create(std::move(db));
  configs_ = store_->LoadGroupRateConfig();
  RegisterChangeListener();
  if (md_) {
    // Unique per service within the process, never derived from an address.
    static std::atomic<uint64_t> services{0};
    // The counter is raised before use, so the first service gets "rate_service.1" and the second
    // "rate_service.2"; two services on one MdService then do not share a key.
    listener_key_ = "rate_service." + std::to_string(++services);
    md_->SetInstrumentChangeListener(listener_key_, [this](std::shared_ptr<const hwlib::md::Instrument> ins) {
      if (ins) OnInstrumentChanged(*ins);
    });
  }
}

bool RateServiceImpl::Loaded(std::string* err) const { return store_->Loaded(err); }

RateServiceImpl::~RateServiceImpl() {
  if (md_ && !listener_key_.empty()) md_->DeleteInstrumentChangeListener(listener_key_);
}

// Passes changes found by the broker source on to the service's own listeners. The maps are read
// at the time of the call, so listeners registered after construction are reached too.
void RateServiceImpl::RegisterChangeListener() {
  backend_source_->SetMarginRateChangeListener(
      [this](int64_t group_id, int day, const std::string& target, Direction direction, PositionHedgeType hedge) {
        for (auto& [key, listener] : margin_listeners_) listener(group_id, day, target, direction, hedge);
      });
  backend_source_->SetCommissionRateChangeListener(
      [this](int64_t group_id, int day, const std::string& target, Direction direction, Offset offset) {
        for (auto& [key, listener] : commission_listeners_) listener(group_id, day, target, direction, offset);
      });
}

// Chooses the source by trade mode and calls just the one callable that applies. message is filled
// before any exit and has a meaning only when null comes back; *from_market is left alone except
// for SIM, so callers start it at false.
template <class Side, class MarketFn, class BackendFn>
std::shared_ptr<const Rate> RateServiceImpl::BaseRate(int64_t group_id, const std::string& user_key,
                                                      const char* querying, std::string* message, MarketFn market,
                                                      BackendFn broker, bool* from_market) {
  *message = querying;
  auto group = users_->GetGroup(static_cast<long>(group_id));
  if (!group) {
    *message = "用户组不存在";
    return nullptr;
  }
  auto mode = modes_->GetTradeMode(group);
  if (!mode) return nullptr;
  std::shared_ptr<BackendAccount> account;
  switch (mode->mode) {
    case -1: {
      // Mode -1 has a base of zero, so the group's adjust entry alone makes up the rate: an entry
      // of 5 and 0.01 yields exactly those.
      auto zero = std::make_shared<Rate>();
      return zero;
    }
    case static_cast<int>(TradeMode::SIM):
      *from_market = true;
      return market();
    // PROXY groups share the one account named by the mode's backend_id, while REAL below looks
    // the account up by the user's own key.
    case static_cast<int>(TradeMode::PROXY): account = backend_ ? backend_->GetBackendAccount(mode->backend_id) : nullptr; break;
    case static_cast<int>(TradeMode::REAL): account = backend_ ? backend_->GetBackendAccount(user_key) : nullptr; break;
    default: return nullptr;
  }
  // This exit also covers a null backend_, since both cases above then leave account null;
  // backend_ can be used without a test from here on.
  if (!RATE_SOFT_ASSERT(logger_, account != nullptr)) return nullptr;
  const SeatEndpoint* endpoint = backend_->GetBrokerSeatEndpoint(account->server_name);
  if (!endpoint || !endpoint->seat) return nullptr;
  // Gateways of kdp seats answer no rate queries: their accounts take the market's rates.
  if (endpoint->seat->backend == "KDP") return market();
  return broker(account->id);
}

// Gets the base rate, adds the group's entry and reports a failure. Adjusted does not return null,
// so result is null exactly when no instrument or no base was found. err is written on failure
// only: a successful call leaves the caller's old text in place.
std::shared_ptr<const Rate> RateServiceImpl::MarginRateOf(int64_t group_id, const std::string& user_key,
                                                          int trading_day, const std::string& symbol,
                                                          Direction direction, PositionHedgeType hedge,
                                                          std::string* err, KeepAs* keep) {
  std::string message;
  std::shared_ptr<const Rate> result;
  auto ins = md_->GetInstrument(symbol, false);
  bool from_market = false;
  if (RATE_SOFT_ASSERT(logger_, ins != nullptr)) {
    auto base = BaseRate<PositionHedgeType>(
        group_id, user_key, kMarginQuerying, &message,
        [&] { return market_source_->GetMarginRate(symbol, direction, hedge); },
        [&](long id) { return backend_source_->GetMarginRate(id, trading_day, symbol, direction, hedge); },
        &from_market);
    if (base) result = Adjusted<MarginRate>(configs_, group_id, *base, *ins, direction, hedge);
  } else {
    message = kMarginQuerying;
  }
  if (result) {
    // A sold option's margin follows the underlying's quote: never kept.
    const bool sold_option = ins->ProductClass() == hwlib::md::ProductClass::OPTION && direction == Direction::SELL;
    // Setting the instrument is the permission to keep the answer. Broker figures leave it unset,
    // because the revisions and instrument notices that clear kept rates do not cover a broker's
    // answer.
    if (keep && from_market && !sold_option) keep->instrument = ins;
    return result;
  }
  Write(err, message);
  if (FirstReport("margin group|" + std::to_string(group_id) + "|" + message)) {
    logger_.With("group_id", group_id).Info(message);
  }
  return nullptr;
}

std::shared_ptr<const Rate> RateServiceImpl::CommissionRateOf(int64_t group_id, const std::string& user_key,
                                                              int trading_day, const std::string& symbol,
                                                              Direction direction, Offset offset, std::string* err,
                                                              KeepAs* keep) {
  std::string message;
  std::shared_ptr<const Rate> result;
  auto ins = md_->GetInstrument(symbol, false);
  bool from_market = false;
  if (RATE_SOFT_ASSERT(logger_, ins != nullptr)) {
    auto base = BaseRate<Offset>(
        group_id, user_key, kCommissionQuerying, &message,
        [&] { return market_source_->GetCommissionRate(symbol, direction, offset); },
        [&](long id) { return backend_source_->GetCommissionRate(id, trading_day, symbol, direction, offset); },
        &from_market);
    if (base) result = Adjusted<CommissionRate>(configs_, group_id, *base, *ins, direction, offset);
  } else {
    message = kCommissionQuerying;
  }
  if (result) {
    if (keep && from_market) keep->instrument = ins;
    return result;
  }
  Write(err, message);
  // The "commission group|" prefix keeps these keys apart from the margin ones in the shared set,
  // so a group can have one record for each kind.
  if (FirstReport("commission group|" + std::to_string(group_id) + "|" + message)) {
    logger_.With("group_id", group_id).Info(message);
  }
  return nullptr;
}

std::shared_ptr<const Rate> RateServiceImpl::GetMarginRateByGroupID(int64_t group_id, const std::string& user_key,
                                                                    int trading_day, const std::string& symbol,
                                                                    Direction direction, PositionHedgeType hedge,
                                                                    std::string* err) {
  // A null keep switches keeping off: calls by group neither read nor fill the memory of kept
  // rates.
  return MarginRateOf(group_id, user_key, trading_day, symbol, direction, hedge, err, nullptr);
}

std::shared_ptr<const Rate> RateServiceImpl::GetCommissionRateByGroupID(int64_t group_id, const std::string& user_key,
                                                                        int trading_day, const std::string& symbol,
                                                                        Direction direction, Offset offset,
                                                                        std::string* err) {
  return CommissionRateOf(group_id, user_key, trading_day, symbol, direction, offset, err, nullptr);
}

template <class Side, class Lookup>
std::shared_ptr<const Rate> RateServiceImpl::UserRate(RateKind kind, const std::string& user_key, int trading_day,
                                                      const std::string& symbol, Direction direction, Side side,
                                                      const char* side_field, std::string* err, Lookup lookup) {
  // kind is part of the key because hedge and offset both become plain ints: a margin with hedge 0
  // and a commission with offset 0 would otherwise meet in one slot.
  const SlotKey slot{static_cast<int>(kind), trading_day, static_cast<int>(direction), static_cast<int>(side)};
  // A hit skips the user lookup altogether and leaves err untouched. Kept also compares revisions,
  // so it must run before anything is kept below.
  if (auto kept = Kept(user_key, symbol, slot)) return kept;
  auto user = users_->GetUser(user_key, true);
  if (!user) {
    Write(err, "用户" + user_key + "不存在");
    return nullptr;
  }
  KeepAs keep;
  auto result = lookup(user->group_id, &keep);
  if (result && keep.instrument) Keep(user_key, *keep.instrument, symbol, slot, result);
  // Asked for every order: only a failed lookup is worth a record, once until something changes
  // (its words are made only then).
  if (result) return result;
  const bool margin = kind == RateKind::kMargin;
  const std::string word = margin ? "margin" : "commission";
  const std::string side_word = RateLogWord(side);
  // The message is part of the key, so the same request failing for a new reason is recorded
  // again. With a null err the reason is empty and such failures share one key.
  if (FirstReport(word + "|" + user_key + "|" + symbol + "|" + RateLogWord(direction) + "|" + side_word + "|" +
                  (err ? *err : std::string()))) {
    logger_.With("fun", margin ? "GetMarginRate" : "GetCommissionRate")
        .With("group_id", user->group_id)
        .With("user_key", user_key)
        .With("trading_day", trading_day)
        .With("symbol", symbol)
        .With("direction", RateLogWord(direction))
        .With(side_field, side_word)
        .With("result_msg", err ? *err : std::string())
        .Info("query " + word + " rate");
  }
  return nullptr;
}

std::shared_ptr<const Rate> RateServiceImpl::GetMarginRate(const std::string& user_key, int trading_day,
                                                           const std::string& symbol, Direction direction,
                                                           PositionHedgeType hedge, std::string* err) {
  return UserRate(RateKind::kMargin, user_key, trading_day, symbol, direction, hedge, "hedge", err,
                  [&](int64_t group_id, KeepAs* keep) {
                    return MarginRateOf(group_id, user_key, trading_day, symbol, direction, hedge, err, keep);
                  });
}

std::shared_ptr<const Rate> RateServiceImpl::GetCommissionRate(const std::string& user_key, int trading_day,
                                                               const std::string& symbol, Direction direction,
                                                               Offset offset, std::string* err) {
  return UserRate(RateKind::kCommission, user_key, trading_day, symbol, direction, offset, "offset", err,
                  [&](int64_t group_id, KeepAs* keep) {
                    return CommissionRateOf(group_id, user_key, trading_day, symbol, direction, offset, err, keep);
                  });
}

// ---- rates kept in memory ----

namespace {

// Treats two NaN figures as equal. Plain == would call an instrument with a NaN margin changed at
// each notice and drop its rates each time.
bool SameFigure(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Kept rates beyond this are all dropped at once: a bound on memory, not a working limit.
constexpr size_t kMaxKeptRates = 200000;
constexpr size_t kMaxReported = 10000;

}  // namespace

std::shared_ptr<const Rate> RateServiceImpl::Kept(const std::string& user_key, const std::string& symbol,
                                                  const SlotKey& slot) {
  // Revisions are compared at each lookup instead of through a notice. On a difference everything
  // is dropped, also rates of users the change did not touch, and the new numbers are stamped
  // before the caller's fresh lookup runs.
  const uint64_t users_revision = users_->Revision();
  const uint64_t modes_revision = modes_->Revision();
  if (users_revision != kept_users_revision_ || modes_revision != kept_modes_revision_) {
    ForgetRates();
    kept_users_revision_ = users_revision;
    kept_modes_revision_ = modes_revision;
    return nullptr;
  }
  auto user = kept_.find(user_key);
  if (user == kept_.end()) return nullptr;
  auto instrument = user->second.find(symbol);
  if (instrument == user->second.end()) return nullptr;
  auto rate = instrument->second.find(slot);
  if (rate == instrument->second.end()) return nullptr;
  return rate->second;
}

void RateServiceImpl::Keep(const std::string& user_key, const hwlib::md::Instrument& ins, const std::string& symbol,
                           const SlotKey& slot, std::shared_ptr<const Rate> rate) {
  // Kept under the instrument's own key only, so that its change notice finds the rates.
  if (symbol != ins.symbol || ins.built_from_symbol || !ins.base) return;
  // The address serves as an identity and is not followed; the margin is copied beside it because
  // the record can change in place, with the address the same.
  const PricedFrom priced{ins.base.get(), ins.base->margin};
  auto [known, added] = kept_instruments_.try_emplace(symbol, priced);
  // Rates already kept for this symbol but priced from other reference data must go before the new
  // one joins them, or one symbol would mix two margins. DropInstrument erases the record too,
  // hence the second emplace.
  if (!added && (known->second.base != priced.base || !SameFigure(known->second.margin, priced.margin))) {
    DropInstrument(symbol);
    kept_instruments_.emplace(symbol, priced);
  }
  // At 200000 kept rates the next one empties the store and becomes its first, with kept_count_ at
  // 1. The instrument's record was cleared along, and without putting it back OnInstrumentChanged
  // would not find the symbol.
  if (kept_count_ >= kMaxKeptRates) {
    ForgetRates();
    kept_instruments_.emplace(symbol, priced);
  }
  // The object handed out is kept as it is: nobody changes it after this (callers see it
  // const), and a change of what it follows from replaces the entry.
  auto& entry = kept_[user_key][symbol][slot];
  if (!entry) ++kept_count_;
  entry = std::move(rate);
}

// Walks all users, since kept_ is keyed by user first. The slots are counted before the erase
// destroys them: a user with two sides of the symbol lowers kept_count_ by 2.
void RateServiceImpl::DropInstrument(const std::string& symbol) {
  for (auto& [user_key, symbols] : kept_) {
    auto found = symbols.find(symbol);
    if (found == symbols.end()) continue;
    kept_count_ -= found->second.size();
    symbols.erase(found);
  }
  kept_instruments_.erase(symbol);
}

void RateServiceImpl::ForgetRates() {
  kept_.clear();
  kept_instruments_.clear();
  kept_count_ = 0;
  reported_.clear();
}

void RateServiceImpl::OnInstrumentChanged(const hwlib::md::Instrument& ins) {
  auto known = kept_instruments_.find(ins.symbol);
  if (known == kept_instruments_.end()) return;
  // Quotes change the record all day; only a change of the reference data moves a rate.
  if (ins.base && known->second.base == ins.base.get() && SameFigure(known->second.margin, ins.base->margin)) return;
  // Reached also when the notice carries no base, as nothing then shows that the kept margin still
  // holds.
  DropInstrument(ins.symbol);
}

bool RateServiceImpl::FirstReport(const std::string& key) {
  if (reported_.size() >= kMaxReported) reported_.clear();
  return reported_.insert(key).second;
}

void RateServiceImpl::SetMarginRateChangeListener(const std::string& key, MarginChangeListener listener) {
  RATE_SOFT_ASSERT(logger_, !key.empty());
  margin_listeners_[key] = std::move(listener);
}

void RateServiceImpl::DeleteMarginRateChangeListener(const std::string& key) { margin_listeners_.erase(key); }

void RateServiceImpl::SetCommissionRateChangeListener(const std::string& key, CommissionChangeListener listener) {
  RATE_SOFT_ASSERT(logger_, !key.empty());
  commission_listeners_[key] = std::move(listener);
}

void RateServiceImpl::DeleteCommissionRateChangeListener(const std::string& key) {
  commission_listeners_.erase(key);
}

void RateServiceImpl::NotifyMarginChanged(int trading_day, const std::vector<MarginRate>& entries) {
  for (auto& [listener_key, listener] : margin_listeners_) {
    // Belongs to one listener, so each listener gets its own full round; a set shared by all would
    // leave the second listener without notices.
    std::set<std::string> seen;
    for (const MarginRate& entry : entries) {
      if (!seen.insert(entry.GetKey()).second) continue;
      logger_.With("fun", "NotifyMarginChanged")
          .With("group_id", entry.group_id)
          .With("trading_day", trading_day)
          .With("target", entry.target)
          .With("direction", RateLogWord(entry.direction))
          .With("hedge", RateLogWord(entry.hedge))
          .Info("notify margin changed");
      listener(entry.group_id, trading_day, entry.target, entry.direction, entry.hedge);
    }
  }
}

void RateServiceImpl::NotifyCommissionChanged(int trading_day, const std::vector<CommissionRate>& entries) {
  for (auto& [listener_key, listener] : commission_listeners_) {
    std::set<std::string> seen;
    for (const CommissionRate& entry : entries) {
      if (!seen.insert(entry.GetKey()).second) continue;
      logger_.With("fun", "NotifyCommissionChanged")
          .With("group_id", entry.group_id)
          .With("trading_day", trading_day)
          .With("target", entry.target)
          .With("direction", RateLogWord(entry.direction))
          .With("offset", RateLogWord(entry.offset))
          .Info("notify commission changed");
      listener(entry.group_id, trading_day, entry.target, entry.direction, entry.offset);
    }
  }
}

bool RateServiceImpl::InputRateConfig(int trading_day, const GroupRateConfig& config, std::string* err) {
  RATE_SOFT_ASSERT(logger_, config.group_id != -1);
  std::string message;
  const long id = store_->SaveGroupRateConfig(config.group_id, config, &message);
  // A failed save returns before memory is touched, so the old configuration stays in force and no
  // listener is called.
  if (id == -1) {
    Write(err, message);
    logger_.With("group_id", config.group_id).Error("合约费率更新失败.");
    return false;
  }
  // Listeners must hear of entries that were removed as well as of new ones, so the old entries
  // are joined to the new. Going from {cu, rb} to {rb} notifies cu and rb. The old set must be
  // read before configs_ is overwritten below.
  OrderedSet<MarginRate> margins = config.margin_adjust;
  OrderedSet<CommissionRate> commissions = config.commission_adjust;
  auto stored = configs_.find(config.group_id);
  if (stored != configs_.end()) {
    margins = config.margin_adjust + stored->second->margin_adjust;
    commissions = config.commission_adjust + stored->second->commission_adjust;
  }
  // A new object replaces the stored one, so whoever holds the earlier configuration from
  // GetRateConfig keeps it unchanged.
  auto copy = std::make_shared<GroupRateConfig>(config);
  copy->id = id;
  configs_[config.group_id] = copy;
  // Has to come before the notices: a listener that asks for the rate at once would otherwise get
  // the kept one, priced with the old entries.
  ForgetRates();
  NotifyMarginChanged(trading_day, margins.data);
  NotifyCommissionChanged(trading_day, commissions.data);
  return true;
}

std::shared_ptr<GroupRateConfig> RateServiceImpl::GetRateConfig(int64_t group_id, std::string* err) {
  if (!users_->GetGroup(static_cast<long>(group_id))) {
    const std::string message = "用户组 " + std::to_string(group_id) + "不存在";
    Write(err, message);
    logger_.With("group_id", group_id).Info(message);
    return nullptr;
  }
  auto found = configs_.find(group_id);
  if (found != configs_.end()) return found->second;
  GroupRateConfig empty;
  empty.group_id = group_id;
  // Creates the missing configuration by saving an empty one. Both lists are empty, so the notices
  // have nothing to send and the day passed here reaches no listener.
  if (!InputRateConfig(19700101, empty, err)) return nullptr;
  found = configs_.find(group_id);
  return found == configs_.end() ? nullptr : found->second;
}

}  // namespace lm

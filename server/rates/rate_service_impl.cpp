#include "rates/rate_service_impl.h"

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
  auto result = std::make_shared<Entry>();
  result->rate_by_volume = base.rate_by_volume;
  result->rate_by_amount = base.rate_by_amount;
  auto config = configs.find(group_id);
  if (config == configs.end()) return result;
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
}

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

template <class Side, class MarketFn, class BackendFn>
std::shared_ptr<Rate> RateServiceImpl::BaseRate(int64_t group_id, const std::string& user_key, const char* querying,
                                                std::string* message, MarketFn market, BackendFn broker) {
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
      auto zero = std::make_shared<Rate>();
      return zero;
    }
    case static_cast<int>(TradeMode::SIM): return market();
    case static_cast<int>(TradeMode::PROXY): account = backend_ ? backend_->GetBackendAccount(mode->backend_id) : nullptr; break;
    case static_cast<int>(TradeMode::REAL): account = backend_ ? backend_->GetBackendAccount(user_key) : nullptr; break;
    default: return nullptr;
  }
  if (!RATE_SOFT_ASSERT(logger_, account != nullptr)) return nullptr;
  const SeatEndpoint* endpoint = backend_->GetBrokerSeatEndpoint(account->server_name);
  if (!endpoint || !endpoint->seat) return nullptr;
  // Gateways of kdp seats answer no rate queries: their accounts take the market's rates.
  if (endpoint->seat->backend == "KDP") return market();
  return broker(account->id);
}

std::shared_ptr<Rate> RateServiceImpl::GetMarginRateByGroupID(int64_t group_id, const std::string& user_key,
                                                              int trading_day, const std::string& symbol,
                                                              Direction direction, PositionHedgeType hedge,
                                                              std::string* err) {
  std::string message;
  std::shared_ptr<Rate> result;
  auto ins = md_->GetInstrument(symbol, false);
  if (RATE_SOFT_ASSERT(logger_, ins != nullptr)) {
    auto base = BaseRate<PositionHedgeType>(
        group_id, user_key, kMarginQuerying, &message,
        [&] { return market_source_->GetMarginRate(symbol, direction, hedge); },
        [&](long id) { return backend_source_->GetMarginRate(id, trading_day, symbol, direction, hedge); });
    if (base) result = Adjusted<MarginRate>(configs_, group_id, *base, *ins, direction, hedge);
  } else {
    message = kMarginQuerying;
  }
  if (result) return result;
  Write(err, message);
  logger_.With("group_id", group_id).Info(message);
  return nullptr;
}

std::shared_ptr<Rate> RateServiceImpl::GetCommissionRateByGroupID(int64_t group_id, const std::string& user_key,
                                                                  int trading_day, const std::string& symbol,
                                                                  Direction direction, Offset offset,
                                                                  std::string* err) {
  std::string message;
  std::shared_ptr<Rate> result;
  auto ins = md_->GetInstrument(symbol, false);
  if (RATE_SOFT_ASSERT(logger_, ins != nullptr)) {
    auto base = BaseRate<Offset>(
        group_id, user_key, kCommissionQuerying, &message,
        [&] { return market_source_->GetCommissionRate(symbol, direction, offset); },
        [&](long id) { return backend_source_->GetCommissionRate(id, trading_day, symbol, direction, offset); });
    if (base) result = Adjusted<CommissionRate>(configs_, group_id, *base, *ins, direction, offset);
  } else {
    message = kCommissionQuerying;
  }
  if (result) return result;
  Write(err, message);
  logger_.With("group_id", group_id).Info(message);
  return nullptr;
}


std::shared_ptr<Rate> RateServiceImpl::GetMarginRate(const std::string& user_key, int trading_day,
                                                     const std::string& symbol, Direction direction,
                                                     PositionHedgeType hedge, std::string* err) {
  auto user = users_->GetUser(user_key, true);
  if (!user) {
    Write(err, "用户" + user_key + "不存在");
    return nullptr;
  }
  auto result = GetMarginRateByGroupID(user->group_id, user_key, trading_day, symbol, direction, hedge, err);
  // Asked for every order: only a failed lookup is worth a record.
  if (!result) {
    logger_.With("fun", "GetMarginRate")
        .With("group_id", user->group_id)
        .With("user_key", user_key)
        .With("trading_day", trading_day)
        .With("symbol", symbol)
        .With("direction", RateLogWord(direction))
        .With("hedge", RateLogWord(hedge))
        .With("result_msg", err ? *err : std::string())
        .Info("query margin rate");
  }
  return result;
}

std::shared_ptr<Rate> RateServiceImpl::GetCommissionRate(const std::string& user_key, int trading_day,
                                                         const std::string& symbol, Direction direction,
                                                         Offset offset, std::string* err) {
  auto user = users_->GetUser(user_key, true);
  if (!user) {
    Write(err, "用户" + user_key + "不存在");
    return nullptr;
  }
  auto result = GetCommissionRateByGroupID(user->group_id, user_key, trading_day, symbol, direction, offset, err);
  // Asked for every order: only a failed lookup is worth a record.
  if (!result) {
    logger_.With("fun", "GetCommissionRate")
        .With("group_id", user->group_id)
        .With("user_key", user_key)
        .With("trading_day", trading_day)
        .With("symbol", symbol)
        .With("direction", RateLogWord(direction))
        .With("offset", RateLogWord(offset))
        .With("result_msg", err ? *err : std::string())
        .Info("query commission rate");
  }
  return result;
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
  if (id == -1) {
    Write(err, message);
    logger_.With("group_id", config.group_id).Error("合约费率更新失败.");
    return false;
  }
  OrderedSet<MarginRate> margins = config.margin_adjust;
  OrderedSet<CommissionRate> commissions = config.commission_adjust;
  auto stored = configs_.find(config.group_id);
  if (stored != configs_.end()) {
    margins = config.margin_adjust + stored->second->margin_adjust;
    commissions = config.commission_adjust + stored->second->commission_adjust;
  }
  auto copy = std::make_shared<GroupRateConfig>(config);
  copy->id = id;
  configs_[config.group_id] = copy;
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
  if (!InputRateConfig(19700101, empty, err)) return nullptr;
  found = configs_.find(group_id);
  return found == configs_.end() ? nullptr : found->second;
}

}  // namespace lm

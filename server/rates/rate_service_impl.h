// The rate service: base rates by the trade mode of the account's group from the market or
// the broker source, plus the group's adjust entry; group configurations kept in memory and
// stored through DBRate; change listeners. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "jotlog/jotlog.h"
#include "rates/rate_config.h"
#include "rates/rate_service.h"
#include "rates/rate_source.h"

namespace lm {

class RateServiceImpl : public RateService {
 public:
  RateServiceImpl(std::shared_ptr<UserGroupRole> users, std::shared_ptr<TradeModeConfigManager> modes,
                  std::shared_ptr<Backend> backend, std::shared_ptr<MdService> md, std::shared_ptr<DBAccess> db,
                  jotlog::Logger& logger);

  std::shared_ptr<Rate> GetMarginRate(const std::string& user_key, int trading_day, const std::string& symbol,
                                      hwlib::future::Direction direction, hwlib::future::PositionHedgeType hedge,
                                      std::string* err) override;
  std::shared_ptr<Rate> GetCommissionRate(const std::string& user_key, int trading_day, const std::string& symbol,
                                          hwlib::future::Direction direction, hwlib::future::Offset offset,
                                          std::string* err) override;
  void SetMarginRateChangeListener(const std::string& key, MarginChangeListener listener) override;
  void DeleteMarginRateChangeListener(const std::string& key) override;
  void SetCommissionRateChangeListener(const std::string& key, CommissionChangeListener listener) override;
  void DeleteCommissionRateChangeListener(const std::string& key) override;
  std::shared_ptr<GroupRateConfig> GetRateConfig(int64_t group_id, std::string* err) override;
  bool InputRateConfig(int trading_day, const GroupRateConfig& config, std::string* err) override;

  // The lookups for a known group (user_key names the account of REAL groups).
  std::shared_ptr<Rate> GetMarginRateByGroupID(int64_t group_id, const std::string& user_key, int trading_day,
                                               const std::string& symbol, hwlib::future::Direction direction,
                                               hwlib::future::PositionHedgeType hedge, std::string* err);
  std::shared_ptr<Rate> GetCommissionRateByGroupID(int64_t group_id, const std::string& user_key, int trading_day,
                                                   const std::string& symbol, hwlib::future::Direction direction,
                                                   hwlib::future::Offset offset, std::string* err);
  // Calls every listener once per distinct entry key, in list order.
  void NotifyMarginChanged(int trading_day, const std::vector<MarginRate>& entries);
  void NotifyCommissionChanged(int trading_day, const std::vector<CommissionRate>& entries);

  // The broker source (for tests and the runtime's diagnostics).
  RateSourceBackend& BackendSource() { return *backend_source_; }

 private:
  void RegisterChangeListener();
  // The base rate of the group's mode; null with the message to report.
  template <class Side, class MarketFn, class BackendFn>
  std::shared_ptr<Rate> BaseRate(int64_t group_id, const std::string& user_key, const char* querying,
                                 std::string* message, MarketFn market, BackendFn broker);

  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<TradeModeConfigManager> modes_;
  std::shared_ptr<Backend> backend_;
  DBRate::ConfigMap configs_;
  std::shared_ptr<RateSourceBackend> backend_source_;
  std::shared_ptr<RateSourceMarket> market_source_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<DBRate> store_;
  std::map<std::string, MarginChangeListener> margin_listeners_;
  std::map<std::string, CommissionChangeListener> commission_listeners_;
  jotlog::Logger logger_;
};

}  // namespace lm

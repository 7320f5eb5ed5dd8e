// The rate service: base rates by the trade mode of the account's group from the market or
// the broker source, plus the group's adjust entry; group configurations kept in memory and
// stored through DBRate; change listeners. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "jotlog/jotlog.h"
#include "rates/rate_config.h"
#include "rates/rate_service.h"
#include "rates/rate_source.h"

namespace hwlib::md {
struct Instrument;
}

namespace lm {

class RateServiceImpl : public RateService {
 public:
  RateServiceImpl(std::shared_ptr<UserGroupRole> users, std::shared_ptr<TradeModeConfigManager> modes,
                  std::shared_ptr<Backend> backend, std::shared_ptr<MdService> md, std::shared_ptr<DBAccess> db,
                  jotlog::Logger& logger);
  ~RateServiceImpl() override;

  std::shared_ptr<const Rate> GetMarginRate(const std::string& user_key, int trading_day, const std::string& symbol,
                                            hwlib::future::Direction direction, hwlib::future::PositionHedgeType hedge,
                                            std::string* err) override;
  std::shared_ptr<const Rate> GetCommissionRate(const std::string& user_key, int trading_day, const std::string& symbol,
                                                hwlib::future::Direction direction, hwlib::future::Offset offset,
                                                std::string* err) override;
  void SetMarginRateChangeListener(const std::string& key, MarginChangeListener listener) override;
  void DeleteMarginRateChangeListener(const std::string& key) override;
  void SetCommissionRateChangeListener(const std::string& key, CommissionChangeListener listener) override;
  void DeleteCommissionRateChangeListener(const std::string& key) override;
  std::shared_ptr<GroupRateConfig> GetRateConfig(int64_t group_id, std::string* err) override;
  bool InputRateConfig(int trading_day, const GroupRateConfig& config, std::string* err) override;
  bool Loaded(std::string* err) const override;

  // The lookups for a known group (user_key names the account of REAL groups).
  std::shared_ptr<const Rate> GetMarginRateByGroupID(int64_t group_id, const std::string& user_key, int trading_day,
                                                     const std::string& symbol, hwlib::future::Direction direction,
                                                     hwlib::future::PositionHedgeType hedge, std::string* err);
  std::shared_ptr<const Rate> GetCommissionRateByGroupID(int64_t group_id, const std::string& user_key, int trading_day,
                                                         const std::string& symbol, hwlib::future::Direction direction,
                                                         hwlib::future::Offset offset, std::string* err);
  // Calls every listener once per distinct entry key, in list order.
  void NotifyMarginChanged(int trading_day, const std::vector<MarginRate>& entries);
  void NotifyCommissionChanged(int trading_day, const std::vector<CommissionRate>& entries);

  // The broker source (for tests and the runtime's diagnostics).
  RateSourceBackend& BackendSource() { return *backend_source_; }

 private:
  void RegisterChangeListener();
  // The base rate of the group's mode; null with the message to report. *from_market is set
  // when the group trades SIM, so that the rate follows only from memory the service watches.
  template <class Side, class MarketFn, class BackendFn>
  std::shared_ptr<const Rate> BaseRate(int64_t group_id, const std::string& user_key, const char* querying,
                                       std::string* message, MarketFn market, BackendFn broker, bool* from_market);

  // What a lookup tells its caller about keeping the answer: the instrument it was priced
  // from, set only when the answer follows from what the service watches.
  struct KeepAs {
    std::shared_ptr<const hwlib::md::Instrument> instrument;
  };
  std::shared_ptr<const Rate> MarginRateOf(int64_t group_id, const std::string& user_key, int trading_day,
                                           const std::string& symbol, hwlib::future::Direction direction,
                                           hwlib::future::PositionHedgeType hedge, std::string* err, KeepAs* keep);
  std::shared_ptr<const Rate> CommissionRateOf(int64_t group_id, const std::string& user_key, int trading_day,
                                               const std::string& symbol, hwlib::future::Direction direction,
                                               hwlib::future::Offset offset, std::string* err, KeepAs* keep);

  // ---- rates kept in memory ----
  // The rates of SIM groups (the market's figure plus the group's adjust entry) are kept per
  // account, instrument, trading day and side until something they follow from changes: a
  // user, trader or group (the users' revision), a trade mode (its revision), a group
  // configuration, or the reference data of the instrument (base record or margin). Rates of
  // broker-backed groups and of options sold (priced from the underlying's quote) are looked
  // up every time. Callers share the kept object: a change replaces the entry, never the
  // object, so that a holder keeps the figure it was given.
  enum class RateKind : int { kMargin = 0, kCommission = 1 };
  using SlotKey = std::tuple<int, int, int, int>;  // kind, trading day, direction, hedge or offset
  using Slots = std::map<SlotKey, std::shared_ptr<const Rate>>;
  // The kept rate itself; null when none is kept.
  std::shared_ptr<const Rate> Kept(const std::string& user_key, const std::string& symbol, const SlotKey& slot);
  void Keep(const std::string& user_key, const hwlib::md::Instrument& ins, const std::string& symbol,
            const SlotKey& slot, std::shared_ptr<const Rate> rate);
  // A user's rate of one side (hedge or offset, logged under side_field): the kept one, else
  // lookup(group_id, keep) of the user's group, kept where it may be. A failed lookup is
  // recorded once until something changes.
  template <class Side, class Lookup>
  std::shared_ptr<const Rate> UserRate(RateKind kind, const std::string& user_key, int trading_day,
                                       const std::string& symbol, hwlib::future::Direction direction, Side side,
                                       const char* side_field, std::string* err, Lookup lookup);
  void DropInstrument(const std::string& symbol);
  void ForgetRates();
  void OnInstrumentChanged(const hwlib::md::Instrument& ins);
  // True the first time a failed look-up is reported under key since the rates were last
  // forgotten: a lookup that keeps failing for every order is recorded once.
  bool FirstReport(const std::string& key);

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
  std::unordered_map<std::string, std::unordered_map<std::string, Slots>> kept_;  // user key, symbol
  // The reference data each kept symbol was priced from: a change of either drops its rates.
  struct PricedFrom {
    const void* base = nullptr;
    double margin = 0;
  };
  std::unordered_map<std::string, PricedFrom> kept_instruments_;
  size_t kept_count_ = 0;
  uint64_t kept_users_revision_ = 0;
  uint64_t kept_modes_revision_ = 0;
  std::unordered_set<std::string> reported_;
  std::string listener_key_;
};

}  // namespace lm

// The two sources of base rates: the market's reference data (per contract, with the margin
// of sold options computed) and the account's broker (queried through the trading client and
// cached per trading day). Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "jotlog/jotlog.h"
#include "model/model_enum.h"
#include "rates/rate.h"


namespace hwlib {
template <typename T>
struct ContentNode;
template <typename T>
class NodeDbView;
namespace md {
struct Instrument;
}  // namespace md
namespace future {
struct Rate;
struct LoginContent;
}  // namespace future
}  // namespace hwlib

namespace lm {

class Backend;
class MdService;
class UserGroupRole;

// CFFEX's coefficient of an index option's underlying: 0.12 for "SSE.000016", 0.15 for
// "SSE.000852", 0.10 for any other.
double GetCFFEXMarginAdjustRate(const std::string& underlying_symbol);

// Margin of one sold option contract. No state.
class RateOptionsCalc {
 public:
  // {margin, 0}. Index options (exchange "CFFEX") are priced from the underlying's pre-close;
  // other options from the underlying's pre-settlement and underlying_rate (null counts as
  // {0, 0}; a positive rate_by_amount is applied to the underlying's last price).
  std::shared_ptr<Rate> GetOptionMargin(std::shared_ptr<const hwlib::md::Instrument> option,
                                        std::shared_ptr<const hwlib::md::Instrument> underlying,
                                        std::shared_ptr<Rate> underlying_rate) const;
};

// Rates from the instrument reference data, always per contract ({amount, 0}).
class RateSourceMarket {
 public:
  RateSourceMarket(std::shared_ptr<MdService> md, jotlog::Logger& logger);

  // The instrument's margin of one contract; a sold option's is computed. Null when the
  // instrument (or a sold option's underlying) is unknown.
  std::shared_ptr<Rate> GetMarginRate(const std::string& symbol, hwlib::future::Direction direction,
                                      hwlib::future::PositionHedgeType hedge);
  // The instrument's commission of one contract (NaN: the reference data carries none).
  // Null when the instrument is unknown.
  std::shared_ptr<Rate> GetCommissionRate(const std::string& symbol, hwlib::future::Direction direction,
                                          hwlib::future::Offset offset);

 private:
  std::shared_ptr<MdService> md_;
  jotlog::Logger logger_;
  std::shared_ptr<RateOptionsCalc> calc_;
};

// The brokers' answers per backend account, instrument id and trading day; one trading day
// per account and instrument.
class RateCache {
 public:
  using Rates = std::vector<std::shared_ptr<Rate>>;

  // Copies of the stored vectors (empty when nothing is stored for that day).
  Rates GetMarginRates(long backend_id, const std::string& instrument_id, int trading_day) const;
  Rates GetCommissionRates(long backend_id, const std::string& instrument_id, int trading_day) const;
  // The entry for the side asked (see the cache's table), or null.
  std::shared_ptr<Rate> GetMarginRate(long backend_id, const std::string& instrument_id, int trading_day,
                                      hwlib::future::Direction direction,
                                      hwlib::future::PositionHedgeType hedge) const;
  std::shared_ptr<Rate> GetCommissionRate(long backend_id, const std::string& instrument_id, int trading_day,
                                          hwlib::future::Offset offset) const;
  // Replaces whatever days were stored for the account and instrument by the node's rate
  // pairs (margins: the first four, commissions: the last four).
  void AddMarginRate(long backend_id, const std::string& instrument_id, int trading_day,
                     const std::shared_ptr<hwlib::ContentNode<hwlib::future::Rate>>& node);
  void AddCommissionRate(long backend_id, const std::string& instrument_id, int trading_day,
                         const std::shared_ptr<hwlib::ContentNode<hwlib::future::Rate>>& node);

 private:
  using DayMap = std::map<int, Rates>;
  using Table = std::map<long, std::map<std::string, DayMap>>;
  static Rates Find(const Table& table, long backend_id, const std::string& instrument_id, int trading_day);
  Table margins_;
  Table commissions_;
};

// Rates a broker charges a backend account, from the cache, queried when missing.
class RateSourceBackend {
 public:
  using MarginListener = std::function<void(int64_t group_id, int trading_day, const std::string& instrument_id,
                                            hwlib::future::Direction, hwlib::future::PositionHedgeType)>;
  using CommissionListener = std::function<void(int64_t group_id, int trading_day, const std::string& instrument_id,
                                                hwlib::future::Direction, hwlib::future::Offset)>;

  // Time-out of a rate query: brokers answer them slowly during busy hours.
  static constexpr int32_t kQueryTimeOutMs = 5'400'000;

  // Registers the pre-query on login with the backend's trading client.
  RateSourceBackend(std::shared_ptr<Backend> backend, std::shared_ptr<UserGroupRole> users,
                    std::shared_ptr<MdService> md, jotlog::Logger& logger);
  ~RateSourceBackend();
  RateSourceBackend(const RateSourceBackend&) = delete;
  RateSourceBackend& operator=(const RateSourceBackend&) = delete;

  // The cached rate of the account for symbol on trading_day; on a miss a query is sent
  // (unless one is in flight or the broker refused it for that day) and the product's
  // representative, a sold option's computed margin or, for a bought option, NaN rates are
  // answered. Null when nothing is known yet.
  std::shared_ptr<Rate> GetMarginRate(long backend_id, int trading_day, const std::string& symbol,
                                      hwlib::future::Direction direction, hwlib::future::PositionHedgeType hedge);
  std::shared_ptr<Rate> GetCommissionRate(long backend_id, int trading_day, const std::string& symbol,
                                          hwlib::future::Direction direction, hwlib::future::Offset offset);

  // Called with the group of the account whose answer arrived (direction and side 0).
  void SetMarginRateChangeListener(MarginListener listener) { margin_listener_ = std::move(listener); }
  void SetCommissionRateChangeListener(CommissionListener listener) {
    commission_listener_ = std::move(listener);
  }

  // Queries what the cache lacks of held and commonly traded instruments.
  void PreQueryRate(long backend_id, int trading_day);
  // For each symbol (sorted): margin queries (speculation, hedge) and a commission query
  // for what the cache lacks on trading_day.
  void DoQueryRate(long backend_id, int trading_day, const std::set<std::string>& symbols);
  // Send one query unless one of the same kind is in flight for the account and instrument,
  // or the broker refused it (-1) on the account's current trading day.
  void QueryMarginRate(long backend_id, const std::string& symbol, hwlib::future::PositionHedgeType hedge);
  void QueryCommissionRate(long backend_id, const std::string& symbol);
  // The trading day of the account's login record when logged in, else 19700101.
  int GetBackendTradingDay(long backend_id);

  // Queries sent so far (for tests and diagnostics).
  int QueriesSent() const { return queries_sent_; }

 private:
  void LoginStatusListener();
  bool IsKdpAccount(long backend_id);
  // Key of a query kind: backend id "|" instrument id "|" kind.
  bool BeginQuery(const std::string& key, long backend_id);
  void EndQuery(const std::string& key, long backend_id, int code, const std::string& msg);
  enum class QueryKind { kMarginSpeculation = 0, kMarginHedge = 1, kCommission = 2 };
  // Sends one query of kind for the symbol's instrument; fill sets the command's own fields.
  template <class Command>
  void Send(QueryKind kind, long backend_id, const std::string& symbol, const std::function<void(Command&)>& fill);
  // A finished query: caches the broker's record, logs and notifies.
  void OnAnswer(QueryKind kind, long backend_id, const std::string& instrument_id, const std::string& key, int code,
                const std::string& msg);

  jotlog::Logger logger_;
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<hwlib::NodeDbView<hwlib::future::LoginContent>> login_view_;
  std::shared_ptr<RateCache> cache_ = std::make_shared<RateCache>();
  std::shared_ptr<RateOptionsCalc> calc_ = std::make_shared<RateOptionsCalc>();
  std::map<std::string, std::string> product_symbols_;
  MarginListener margin_listener_;
  CommissionListener commission_listener_;
  std::set<std::string> in_flight_;
  // Query keys the broker refused with -1, with the trading day of the refusal.
  std::map<std::string, int> refused_;
  int queries_sent_ = 0;
  // Completions hold this; the source may go before the client.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lm

// Market reference data records: exchanges, products, instruments and their quotes.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/nstring.h"
#include "model/model_enum.h"
#include "nodedb/content_node.h"

namespace hwlib::md {

struct Instrument;

// Trading sessions of a product; `night` is empty without night trading.
struct TradingTime {
  std::vector<std::vector<std::string>> day;
  std::vector<std::vector<std::string>> night;
};

// Product data shared by all instruments of a product.
struct ProductBase {
  std::string ExchangeID() const { return std::string(exchange_id); }
  std::string ProductID() const { return std::string(product_id); }
  std::string ProductShortName() const { return std::string(product_short_name); }

  NString exchange_id;
  md::ProductClass product_class = md::ProductClass::FUTURE;
  TradingTime trading_time;
  int32_t price_decs = 0;
  double volume_multiple = 1.0;
  double quote_multiple = 1.0;
  NString product_id;
  NString product_short_name;
  int64_t product_value_a = 0;
};

// Instrument data that does not change with quotes, shared by every version of one
// instrument's record.
struct InstrumentBase {
  std::shared_ptr<ProductBase> product = std::make_shared<ProductBase>();
  // For an option its underlying; for an instrument of exchange "LT" the contract it stands for.
  NodePointer<Instrument> underlying;
  double price_tick = 0.0;
  double margin = std::numeric_limits<double>::quiet_NaN();  // of one contract
  NodePointer<Instrument> leg1;                              // legs of a COMBINE instrument
  NodePointer<Instrument> leg2;
  // Legs of a CUS_COMBINE instrument with their weights, ordered by node address.
  std::map<std::shared_ptr<ContentNode<Instrument>>, double> custom_legs;
  int32_t market_order_allowed = 0;  // non-zero when market orders are taken
};

// A copyable flag that readers on several threads may set.
class CheckedFlag {
 public:
  CheckedFlag() = default;
  CheckedFlag(const CheckedFlag& other) : value_(other.Get()) {}
  CheckedFlag& operator=(const CheckedFlag& other) {
    value_.store(other.Get(), std::memory_order_relaxed);
    return *this;
  }
  bool Get() const { return value_.load(std::memory_order_relaxed); }
  void Set() const { value_.store(true, std::memory_order_relaxed); }

 private:
  mutable std::atomic<bool> value_{false};
};

// The instrument record, one version per committed change. Copies share `base`.
struct Instrument {
  std::string InstrumentID() const { return std::string(instrument_id); }
  std::string ExchangeID() const { return base->product->ExchangeID(); }
  std::string ProductID() const { return base->product->ProductID(); }
  md::ProductClass ProductClass() const { return base->product->product_class; }
  double VolumeMultiple() const { return base->product->volume_multiple; }
  double QuoteMultiple() const { return base->product->quote_multiple; }
  int32_t PriceDecs() const { return base->product->price_decs; }
  double PriceTick() const { return base->price_tick; }
  const md::TradingTime& TradingTime() const { return base->product->trading_time; }
  bool NightTrading() const { return !base->product->trading_time.night.empty(); }

  // Exchange time of the quote at UTC+8, "YYYY-MM-DD HH:MM:SS".
  std::string ExchangeTimeStr() const;
  // Whether the quote may be used for the trading day (eight digits); a good answer is
  // remembered in `quote_checked`, also through a const record.
  bool CheckQuote(std::string_view trading_day) const;
  bool IsCffexIndex() const;
  bool HasCloseToday() const;
  // Best ask; with no asks, one tick above the best bid, capped at the upper limit.
  double GetAskPrice() const;
  // Best bid; with no bids, one tick below the best ask, floored at the lower limit.
  double GetBidPrice() const;
  // The status trading follows (the linked contract's, the legs', or the own).
  md::TradeStatus TradeStatus() const;
  bool IsTradingAllowed(bool continuous_only) const;

  std::string GetKey() const { return symbol; }
  static std::string MakeKey(std::string_view exchange_id, std::string_view instrument_id);
  // Status of an instrument node; with `previous`, as of the commit before the latest.
  static md::TradeStatus GetTradeStatus(const std::shared_ptr<ContentNode<Instrument>>& node,
                                        bool previous);

  std::shared_ptr<InstrumentBase> base = std::make_shared<InstrumentBase>();
  std::string symbol;  // exchange_id "." instrument_id
  NString instrument_id;
  int8_t built_from_symbol = 0;
  int8_t option_class = 1;  // 1 call, 2 put
  double strike_price = std::numeric_limits<double>::quiet_NaN();
  int64_t datetime = 0;
  double pre_close = std::numeric_limits<double>::quiet_NaN();
  double pre_settlement = std::numeric_limits<double>::quiet_NaN();
  double upper_limit = std::numeric_limits<double>::quiet_NaN();
  double lower_limit = std::numeric_limits<double>::quiet_NaN();
  // Depth by level, level 1 first; always at least one level.
  std::vector<double> ask_price{std::numeric_limits<double>::quiet_NaN()};
  std::vector<int32_t> ask_volume{0};
  std::vector<double> bid_price{std::numeric_limits<double>::quiet_NaN()};
  std::vector<int32_t> bid_volume{0};
  double last_price = std::numeric_limits<double>::quiet_NaN();
  double highest = std::numeric_limits<double>::quiet_NaN();
  double lowest = std::numeric_limits<double>::quiet_NaN();
  int64_t volume = 0;
  int64_t open_interest = 0;
  double open = std::numeric_limits<double>::quiet_NaN();
  double close = std::numeric_limits<double>::quiet_NaN();
  double settlement = std::numeric_limits<double>::quiet_NaN();
  md::TradeStatus trade_status = md::TradeStatus::UNKNOWN;
  CheckedFlag quote_checked;
};

struct Product {
  std::string ExchangeID() const { return std::string(exchange_id); }
  std::string ProductID() const { return std::string(product_id); }
  std::string ProductShortName() const { return std::string(product_short_name); }
  // Product first: "cu.SHFE".
  std::string GetKey() const;
  static std::string MakeKey(std::string_view product_id, std::string_view exchange_id);

  NString exchange_id;
  md::ProductClass product_class = md::ProductClass::FUTURE;
  md::TradingTime trading_time;
  NString product_id;
  NString product_short_name;
  int64_t product_value_a = 0;
  std::map<std::string, NodePointer<Instrument>> instruments;
};

struct Exchange {
  static constexpr int64_t kUnsetOffset = std::numeric_limits<int64_t>::min();

  std::string ExchangeID() const { return std::string(exchange_id); }
  std::string GetKey() const { return std::string(exchange_id); }
  static std::string MakeKey(std::string_view exchange_id) { return std::string(exchange_id); }
  // The exchange's clock: the local clock plus `time_offset` once it is set.
  int64_t GetDateTime() const;

  NString exchange_id;
  int64_t time_offset = kUnsetOffset;  // ns added to the local clock
};

// The market-data session; at most one per database.
struct Session {
  std::string GetKey() const { return MakeKey(); }
  static std::string MakeKey() { return "md_session"; }

  int8_t status = 0;
};

struct ChartContent {
  std::string GetKey() const { return chart_id; }
  static std::string MakeKey(std::string_view chart_id) { return std::string(chart_id); }

  std::string chart_id;
};

struct KlineInfo {
  std::string GetKey() const { return MakeKey(symbol, duration); }
  static std::string MakeKey(std::string_view symbol, int64_t duration);

  std::string symbol;
  int64_t duration = 0;  // bar length in ns
};

struct TickInfo {
  std::string GetKey() const { return symbol; }
  static std::string MakeKey(std::string_view symbol) { return std::string(symbol); }

  std::string symbol;
};

}  // namespace hwlib::md

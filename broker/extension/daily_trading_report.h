// The daily trading report of the broker accounts a trading client serves: per trading day,
// account (the order's user key) and instrument, how many orders were cancelled and the
// declaration fees owed. Built from the client's orders when created and kept current from
// its commits. Declaration fees are 0: no fee schedule is configured.
// Runs on the thread that calls the client's RunOnce.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace hwlib {
class JrApi;
}

namespace hwlib::extension {

class OptionCalculator;

struct DailyTradingReportItem {
  std::string trading_day;  // yyyymmdd
  std::string user_key;
  std::string symbol;  // exchange id "." instrument id
  // Orders that died with lots left after the exchange had taken them.
  int32_t order_cancel_count = 0;
  double declaration_fee = 0;

  std::string GetKey() const { return MakeKey(trading_day, user_key, symbol); }
  // trading_day "|" user_key "|" symbol
  static std::string MakeKey(std::string_view trading_day, std::string_view user_key, std::string_view symbol);
};

class DailyTradingReporter {
 public:
  // The trading day of an order is its account's login trading day; orders of accounts
  // that have not logged in are counted once the login arrives.
  static std::shared_ptr<DailyTradingReporter> Create(std::shared_ptr<JrApi> api,
                                                      std::shared_ptr<OptionCalculator> calculator);
  virtual ~DailyTradingReporter() = default;

  // The item under a MakeKey key, or null.
  virtual std::shared_ptr<const DailyTradingReportItem> GetItem(const std::string& key) const = 0;
  // Whether any item carries a declaration fee; callers skip fee lookups when none does.
  virtual bool HasDeclarationFees() const = 0;
  // Stops following the client; items stay readable.
  virtual void CleanUp() = 0;
};

}  // namespace hwlib::extension

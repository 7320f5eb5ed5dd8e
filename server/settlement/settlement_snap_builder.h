// Builds a backend account's settlement snapshot from the monitoring centre's data of one
// trading day: its account, positions, transfers, deliveries and close records.
//
// A builder serves one upload: construct, InputMonitorData once, then GetSettlementSnap and
// HasDelivery. Building writes nothing: the caller saves the snapshot and only then enters it
// into the live front core with UpdateMemoryDB, so a failed save leaves the core untouched.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extension/monitoring_data.h"
#include "front_core/front_core_snap.h"
#include "jotlog/jotlog.h"

namespace hwlib::md {
struct Instrument;
}

namespace lm {

class DBAccess;
class FrontCore;
class UserGroupRole;
struct DbTrade;
struct Trader;

// Fund item codes of the monitoring data.
inline constexpr std::string_view kAccountTypeCommission = "A001";
inline constexpr std::string_view kAccountTypeDeliveryAmount = "A002";

class SettlementSnapBuilder {
 public:
  // Looks the backend trader up by backend_user_key (a missing one is a soft assertion and
  // fails InputMonitorData).
  SettlementSnapBuilder(int trading_day, std::string backend_user_key, std::shared_ptr<FrontCore> front_core,
                        std::shared_ptr<DBAccess> db, std::shared_ptr<UserGroupRole> users, jotlog::Logger& logger);
  ~SettlementSnapBuilder();

  // Parses raw and builds the snapshot (traders: the backend's front traders, the backend
  // trader last; their SETTLE positions of the day are archived once first). False with the
  // reason in err; lookups that do not stop the build leave their text in err as well.
  bool InputMonitorData(const std::shared_ptr<hwlib::extension::MonitoringRawData>& raw,
                        const std::vector<std::shared_ptr<Trader>>& traders, std::string* err);
  // The snapshot, the same object on every call.
  std::shared_ptr<FrontCoreSnap> GetSettlementSnap() const { return snap_; }
  // True when the parsed data holds a delivery and a delivery margin record.
  bool HasDelivery() const;
  // Enters every position, then every account of snap into the front core as stored records
  // (skip: no views run).
  void UpdateMemoryDB(const std::shared_ptr<FrontCoreSnap>& snap);
  // The same on any front core; the delivery allocation writes its rewrite this way too.
  static void WriteFrontCore(FrontCore& front, const FrontCoreSnap& snap);

  // The previous SETTLE day of the backend account before day; 19700101 when unknown.
  int GetPreTradingDay(int day, std::string* err);
  // Money rounded to cents, halves away from zero.
  static double Round(double x);

 private:
  bool BuildSettlementSnap(const std::vector<std::shared_ptr<Trader>>& traders, std::string* err);
  bool BuildDeliveryLogs(std::string* err);
  bool BuildTransferLogs(std::string* err);
  bool BuildCloseLogs(std::string* err);
  bool BuildPositionSnap(std::string* err);
  bool BuildAccountSnap(std::string* err);
  std::shared_ptr<hwlib::md::Instrument> GetHisInstrument(int day, const std::string& instrument_id, std::string* err);
  std::shared_ptr<DbTrade> GetTradeLog(const std::string& exchange_trade_id, std::string* err);
  std::shared_ptr<LmPosition> GetDefaultPosition(const std::string& instrument_id, std::string* err);
  template <class T>
  void LoggerRawData(const T& record, const char* key);

  int trading_day_;
  std::string backend_user_key_;
  std::shared_ptr<FrontCore> front_core_;
  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<UserGroupRole> users_;
  jotlog::Logger logger_;
  int pre_trading_day_ = 19700101;
  std::shared_ptr<Trader> backend_trader_;
  std::shared_ptr<hwlib::extension::MonitoringData> data_;
  double delivery_payment_ = 0;
  double delivery_margin_ = 0;
  double delivery_commission_ = 0;
  double delivery_profit_ = 0;
  std::shared_ptr<FrontCoreSnap> snap_;
  // One build asks the same instrument and trade many times; the answers do not change.
  std::map<int, std::map<std::string, std::shared_ptr<hwlib::md::Instrument>, std::less<>>> instruments_;
  std::map<std::string, std::shared_ptr<DbTrade>> trades_;
};

}  // namespace lm

// The monitoring-centre settlement data of one account and trading day: the archive reader
// (`MonitoringDataUnzipper`) and the table parser (`MonitoringDataParser`).
//
// Archive: a zip read in memory (never extracted, nothing written under its entry names) of
// at most kMaxEntries entries, each at most kMaxEntryBytes and all together at most
// kMaxTotalBytes uncompressed, counted as actually inflated, not as the archive declares.
// Entry names are plain file names; a name holding "/", "\", ".." or NUL, or one given
// twice, refuses the archive. The known entries are the seven tables below; others are
// ignored. Each table is UTF-8 text (an optional byte-order mark, LF or CRLF lines) whose
// first line is the exact header, cells separated by "|", one record per line; blank lines
// are skipped. A missing table is an empty one, except account.txt.
//
//   account.txt          account_id|trading_day|pre_balance|balance|available|risk_ratio|
//                        close_profit|float_profit|premium           (exactly one record)
//   transfer.txt         amount|note                                 (amount > 0: deposit)
//   item.txt             type|value|note                             ("A001" commission,
//                                                                     "A002" delivery payment)
//   delivery.txt         instrument_id|direction|price|amount|volume|commission
//   delivery_margin.txt  instrument_id|direction|margin
//   position.txt         instrument_id|direction|hedge|volume|open_price|settlement_price|
//                        margin|position_profit
//   close.txt            instrument_id|direction|volume|open_trade_id|open_price|
//                        close_trading_day|close_trade_id|close_price|close_profit|
//                        close_profit_by_open
//
// direction is "BUY" or "SELL"; hedge "SPECULATION", "ARBITRAGE" or "HEDGE". Numbers are
// plain decimal (no blanks, no hex, no "inf" or "nan"), finite; volumes are whole and
// 0 <= volume < 2^31; days are valid yyyymmdd dates. Refusals: "压缩文件格式错误" for an
// unreadable archive, a broken limit or a bad table, "结算文件缺少账户信息" when account.txt
// or its record or account id is missing, "结算文件日期错误" for a bad trading day.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hwlib::extension {

inline constexpr size_t kMaxEntries = 64;
inline constexpr size_t kMaxEntryBytes = 16u << 20;
inline constexpr size_t kMaxTotalBytes = 64u << 20;

inline constexpr const char* kArchiveFormatError = "压缩文件格式错误";
inline constexpr const char* kMissingAccount = "结算文件缺少账户信息";
inline constexpr const char* kBadTradingDay = "结算文件日期错误";

// The archive's tables as text, with the account and trading day read from account.txt.
struct MonitoringRawData {
  std::string account;
  int trading_day = 0;
  std::map<std::string, std::string> tables;  // by entry name, known tables only
};

struct MonitoringAccount {
  std::string account_id;
  int trading_day = 0;
  double pre_balance = 0;
  double balance = 0;
  double available = 0;
  double risk_ratio = 0;
  double close_profit = 0;
  double float_profit = 0;
  double premium = 0;
};

struct MonitoringTransfer {
  double amount = 0;  // signed; > 0 deposit
  std::string note;
};

struct MonitoringItem {
  std::string type;  // "A001", "A002", ...
  double value = 0;  // signed
  std::string note;
};

// Direction and hedge bytes as the trading model numbers them: BUY 1, SELL 2; SPECULATION 1,
// ARBITRAGE 2, HEDGE 3.
struct MonitoringDelivery {
  std::string instrument_id;
  int8_t direction = 0;
  double price = 0;
  double amount = 0;
  int64_t volume = 0;
  double commission = 0;
};

struct MonitoringDeliveryMargin {
  std::string instrument_id;
  int8_t direction = 0;
  double margin = 0;
};

struct MonitoringPosition {
  std::string instrument_id;
  int8_t direction = 0;
  int8_t hedge = 0;
  int64_t volume = 0;
  double open_price = 0;
  double settlement_price = 0;
  double margin = 0;
  double position_profit = 0;
};

struct MonitoringClose {
  std::string instrument_id;
  int8_t direction = 0;
  int32_t volume = 0;
  std::string open_trade_id;
  double open_price = 0;
  int32_t close_trading_day = 0;
  std::string close_trade_id;
  double close_price = 0;
  double close_profit = 0;
  double close_profit_by_open = 0;
};

// The tables' records in file order (values: a table may hold a million rows).
struct MonitoringData {
  std::vector<MonitoringAccount> accounts;
  std::vector<MonitoringTransfer> transfers;
  std::vector<MonitoringItem> items;
  std::vector<MonitoringDeliveryMargin> delivery_margins;
  std::vector<MonitoringDelivery> deliveries;
  std::vector<MonitoringPosition> positions;
  std::vector<MonitoringClose> closes;
};

class MonitoringDataUnzipper {
 public:
  // Reads the archive stored at path. True when it holds readable monitoring data.
  bool Unzip(const std::string& path);
  // The same on archive bytes in memory.
  bool UnzipBuffer(std::string_view bytes);
  // After a successful Unzip: the data, never null.
  std::shared_ptr<MonitoringRawData> GetData() const { return data_; }
  // After a failed Unzip: the user-facing reason.
  const std::string& GetErrorMsg() const { return error_; }

 private:
  std::shared_ptr<MonitoringRawData> data_;
  std::string error_;
};

class MonitoringDataParser {
 public:
  // Every table of raw parsed strictly; null with the reason in err when one is bad.
  static std::shared_ptr<MonitoringData> Parse(const MonitoringRawData& raw, std::string* err);
};

// The known table names, in the order above.
const std::vector<std::string>& MonitoringTableNames();

}  // namespace hwlib::extension

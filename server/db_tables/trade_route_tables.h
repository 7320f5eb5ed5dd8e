#pragma once
// Transfers, the self-trade rule and the request-rate limits of trade routing.

#include <map>
#include <memory>
#include <string>

#include "db_tables/column.h"
#include "serialize/enum_string_map.h"
#include "db_tables/json_columns.h"

namespace lm {

enum class TransferTransactionType : int {
  DEPOSIT = 0,
  WITHDRAW = 1,
  DELIVERYDEPOSIT = 2,
  DELIVERYWITHDRAW = 3,
};

// The front core's transfer record; its own 32-bit id has no column.
struct LmTransfer {
  int id = 0;
  long date_time = 0;
  int trading_day = 0;
  long trader_id = 0;
  long operator_id = 0;
  TransferTransactionType transaction_type = TransferTransactionType::DEPOSIT;
  double amount = 0;
  std::string description;
};

struct TransferRecord : LmTransfer {
  static constexpr const char* TABLENAME = "TransferRecord";
  long id = -1;  // the database id; LmTransfer::id stays the front core's number

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Integer>("date_time", date_time) & Col<Integer>("trading_day", trading_day) &
        Col<Integer>("trader_id", trader_id) & Col<Integer>("operator_id", operator_id) &
        Col<Enum>("transaction_type", transaction_type) & Col<Numeric<0, 0>>("amount", amount) &
        Col<Text>("description", description);
  }
};

// A shared copy of a transfer for the table: every field copied, database id -1.
template <class To, class From>
std::shared_ptr<To> ConvertToDbType(const From& from);

template <>
inline std::shared_ptr<TransferRecord> ConvertToDbType<TransferRecord, LmTransfer>(const LmTransfer& from) {
  auto rec = std::make_shared<TransferRecord>();
  static_cast<LmTransfer&>(*rec) = from;
  rec->id = -1;
  return rec;
}

template <>
inline std::shared_ptr<TransferRecord> ConvertToDbType<TransferRecord, TransferRecord>(const TransferRecord& from) {
  return std::make_shared<TransferRecord>(from);
}

struct SelfTradeRule {
  static constexpr const char* TABLENAME = "SelfTradeRule";
  long id = -1;
  bool proxy_on = false;
  bool backend_group_on = false;
  std::map<std::string, std::string> backend_rule_map;  // user key -> self-trade group

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Boolean>("proxy_on", proxy_on) & Col<Boolean>("backend_group_on", backend_group_on) &
        Col<Json<SelfTradeSerializer>>("backend_rule_map", backend_rule_map);
  }
};

enum class InterfaceType : int {
  ChangePassword = 0,
  InsertOrder = 1,
  CancelOrder = 2,
  ReqSetMemo = 3,
  TransferMoney = 4,
  QueryTransferLog = 5,
  QueryAccountInfo = 6,
  QueryAccountRegister = 7,
  ConfirmSettlementInfo = 8,
  QuerySettlementInfo = 9,
  InsertExecOrder = 10,
  CancelExecOrder = 11,
  InsertConditionOrder = 12,
  CancelConditionOrder = 13,
  PauseConditionOrder = 14,
  ResumeConditionOrder = 15,
  QryHisConditionOrder = 16,
  ChangeCOSStatus = 17,
};

struct DbRateLimit {
  static constexpr const char* TABLENAME = "RateLimit";
  long id = -1;
  InterfaceType interface = InterfaceType::ChangePassword;
  int rate = 0;         // bucket capacity
  int refill_rate = 0;  // tokens per second

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Enum>("interface", interface) & Col<Integer>("rate", rate) &
        Col<Integer>("refill_rate", refill_rate);
  }
};

}  // namespace lm

// Database words of the enumerations above (enum_words.cpp).
template <>
const std::map<lm::TransferTransactionType, const char*>& GetEnumStringMap<lm::TransferTransactionType>();
template <>
const std::map<lm::InterfaceType, const char*>& GetEnumStringMap<lm::InterfaceType>();

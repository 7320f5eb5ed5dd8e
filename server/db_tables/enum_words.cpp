// Database words of the enumerations that the tables of this folder declare.

#include "db_tables/settlement_tables.h"
#include "db_tables/snapshot_tables.h"
#include "db_tables/trade_route_tables.h"
#include "db_tables/user_tables.h"

using namespace lm;  // the enumerations; the word tables specialise a global template

template <>
const std::map<TraderType, const char*>& GetEnumStringMap<TraderType>() {
  // Built on the first call only; C++ makes that initialisation thread-safe, and later calls
  // return the same map. The values point at string literals, which live as long as the program,
  // so no caller frees them.
  static const std::map<TraderType, const char*> words = {
      {TraderType::BACKEND, "BACKEND"}, {TraderType::FRONT, "FRONT"}, {TraderType::INVALID, "INVALID"}};
  return words;
}

template <>
const std::map<UserLoginResultType, const char*>& GetEnumStringMap<UserLoginResultType>() {
  static const std::map<UserLoginResultType, const char*> words = {
      {UserLoginResultType::FAILED, "FAILED"}, {UserLoginResultType::SUCCEEDED, "SUCCEEDED"}};
  return words;
}

template <>
const std::map<SettlementState, const char*>& GetEnumStringMap<SettlementState>() {
  // These words are what stored rows hold, so changing a spelling here leaves rows written under
  // the old one without a match.
  static const std::map<SettlementState, const char*> words = {{SettlementState::INIT, "INIT"},
                                                               {SettlementState::UNMATCHED, "UNMATCHED"},
                                                               {SettlementState::SUCCESS, "SUCCESS"}};
  return words;
}

template <>
const std::map<CoreStatus, const char*>& GetEnumStringMap<CoreStatus>() {
  static const std::map<CoreStatus, const char*> words = {
      {CoreStatus::NOT_INITED, "NOT_INITED"}, {CoreStatus::TRADING, "TRADING"}, {CoreStatus::SETTLED, "SETTLED"}};
  return words;
}

template <>
const std::map<SnapClass, const char*>& GetEnumStringMap<SnapClass>() {
  // std::map orders its entries by enumerator value, not by their order in this list, so rbegin(),
  // which the round-trip test uses to pick a sample, gives the highest-valued entry.
  static const std::map<SnapClass, const char*> words = {
      {SnapClass::INIT, "INIT"}, {SnapClass::INDAY, "INDAY"}, {SnapClass::SETTLE, "SETTLE"}};
  return words;
}

template <>
const std::map<TransferTransactionType, const char*>& GetEnumStringMap<TransferTransactionType>() {
  // DEPOSIT is also the tail of DELIVERYDEPOSIT, and WITHDRAW of DELIVERYWITHDRAW, so a query on
  // the stored text has to compare the whole word; a pattern such as '%DEPOSIT' would match both
  // kinds.
  static const std::map<TransferTransactionType, const char*> words = {
      {TransferTransactionType::DEPOSIT, "DEPOSIT"},
      {TransferTransactionType::WITHDRAW, "WITHDRAW"},
      {TransferTransactionType::DELIVERYDEPOSIT, "DELIVERYDEPOSIT"},
      {TransferTransactionType::DELIVERYWITHDRAW, "DELIVERYWITHDRAW"}};
  return words;
}

template <>
const std::map<InterfaceType, const char*>& GetEnumStringMap<InterfaceType>() {
  // These words keep the mixed case of their enumerators, unlike the upper-case words of the other
  // maps. The compiler does not check the list for completeness: an enumerator added to
  // InterfaceType without a pair here is simply absent, and find() on the map returns end().
  static const std::map<InterfaceType, const char*> words = {
      {InterfaceType::ChangePassword, "ChangePassword"},
      {InterfaceType::InsertOrder, "InsertOrder"},
      {InterfaceType::CancelOrder, "CancelOrder"},
      {InterfaceType::ReqSetMemo, "ReqSetMemo"},
      {InterfaceType::TransferMoney, "TransferMoney"},
      {InterfaceType::QueryTransferLog, "QueryTransferLog"},
      {InterfaceType::QueryAccountInfo, "QueryAccountInfo"},
      {InterfaceType::QueryAccountRegister, "QueryAccountRegister"},
      {InterfaceType::ConfirmSettlementInfo, "ConfirmSettlementInfo"},
      {InterfaceType::QuerySettlementInfo, "QuerySettlementInfo"},
      {InterfaceType::InsertExecOrder, "InsertExecOrder"},
      {InterfaceType::CancelExecOrder, "CancelExecOrder"},
      {InterfaceType::InsertConditionOrder, "InsertConditionOrder"},
      {InterfaceType::CancelConditionOrder, "CancelConditionOrder"},
      {InterfaceType::PauseConditionOrder, "PauseConditionOrder"},
      {InterfaceType::ResumeConditionOrder, "ResumeConditionOrder"},
      {InterfaceType::QryHisConditionOrder, "QryHisConditionOrder"},
      {InterfaceType::ChangeCOSStatus, "ChangeCOSStatus"}};
  return words;
}

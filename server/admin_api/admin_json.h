// The admin JSON schema: AdminSerializer declares, once per record, the keys that a request
// body is read from and a reply is written with (in declaration order). Internal to the admin
// API: route files include it, nothing outside does.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "allocation/abnormal_divider.h"
#include "allocation/front_account_delivery_processor.h"
#include "db_tables/snapshot_tables.h"
#include "db_tables/trade_route_tables.h"
#include "allocation/position_divider.h"
#include "db_tables/service_tables.h"
#include "db_tables/user_tables.h"
#include "market/backend.h"
#include "model/model_future.h"
#include "rates/rate_config.h"
#include "serialize/serializer.h"
#include "users/permission_manager.h"

namespace lm {

// The body of every reply that carries no data: -1 failure, 0 success, 200 warning.
struct ApiResponse {
  int code = 0;
  std::string message;
};

struct LoginInfo {
  std::string user_name;
  std::string password;
  int64_t expires_second = 86400;
};

struct GroupInfo {
  int64_t parent_group_id = -1;
  std::string group_name;
  int64_t server_id = -1;
  int trade_mode = 1;  // NONE
};

struct UserInfo {
  std::string user_name;
  std::string password;
  std::string alias_name;
  int64_t group_id = 1;
  int64_t role_id = 1;
};

struct UserProfile {
  std::shared_ptr<User> user;
  std::shared_ptr<Group> group;
  std::shared_ptr<Role> role;
  std::vector<std::shared_ptr<Permission>> permissions;
};

struct TraderInfo {
  std::string account_name;
  std::string password;
  std::string alias_name;
  int64_t group_id = 1;
  int64_t server_id = -1;
  std::string account_type;
};

// Body of the statement re-application: the backend account's login name and the day as text.
struct SettlementAdjustInfo {
  std::string user_name;
  std::string trading_day;
};

// Body of the trade regeneration: first and last day (yyyymmdd) and the backend accounts.
struct SettlementAdjustTrades {
  int32_t start_trading_day = 0;
  int32_t end_trading_day = 0;
  std::vector<std::string> user_keys;
};

// Body of the risk-rule update route: the fields an administrator may change.
struct RiskControlRuleInfo {
  std::string name;
  std::string expression;
  std::vector<std::string> expression_variables;
  int mode = 0;
  int when = -1;
  std::string check_time;
  std::string details;
  std::vector<std::string> scope;
  Actions actions;
  bool enable = true;
};

// An abnormal order as listed: its id and a copy of the broker order.
struct AbnormalOrderView {
  int64_t id = 0;
  hwlib::future::OrderBase order;
};

// Body of the abnormal-order resolution.
struct AbnormalOrderResolveInfo {
  std::string front_user_key;
};

// Reply of the status route.
struct ServerStatus {
  int trading_day = 0;
  CoreStatus stage = CoreStatus::NOT_INITED;
};

// One offered trade mode; an empty text is written as the mode's label.
struct TradeModeOption {
  int value = 0;
  std::string text;
};

// Body of the deposit and withdrawal route. Amount and type have no usable preset: a body
// without them is refused by the route.
struct TransferCommand {
  int64_t account_id = -1;
  double amount = std::numeric_limits<double>::quiet_NaN();
  TransferTransactionType type = static_cast<TransferTransactionType>(-1);
};

// Body of the request-rate-limit route; every key is required (the presets mark absence).
struct RateLimitInfo {
  static constexpr int64_t kAbsent = std::numeric_limits<int64_t>::min();
  InterfaceType interface_type = static_cast<InterfaceType>(-1);
  int64_t rate = kAbsent;
  int64_t rate_fill = kAbsent;
};

// Body of the mock quote; -1 is a price the body did not give.
struct MockQuoteInfo {
  std::string symbol;
  int64_t ask_price = -1;
  int64_t bid_price = -1;
  int64_t last_price = -1;
};

struct LogReplayParam {
  std::string path;
};

// Body and reply of the administrator's order entry.
struct OrderInfo {
  std::string exchange_id;
  std::string instrument_id;
  hwlib::future::Direction direction = hwlib::future::Direction::INVALID;
  hwlib::future::Offset offset = hwlib::future::Offset::INVALID;
  int32_t volume = 0;
  hwlib::future::PriceType price_type = hwlib::future::PriceType::INVALID;
  double limit_price = std::numeric_limits<double>::quiet_NaN();
  hwlib::future::OrderTimeCondition time_condition = hwlib::future::OrderTimeCondition::GFD;
  hwlib::future::OrderVolumeCondition volume_condition = hwlib::future::OrderVolumeCondition::ANY;
  int32_t min_volume = 0;
  hwlib::future::OrderHedgeFlag hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
  std::string order_id;
};

// Body of the multi-cancel: the filter of the orders to cancel; zero values match all.
struct CancelMultiOrder {
  hwlib::future::Direction direction = hwlib::future::Direction::INVALID;
  hwlib::future::Offset offset = hwlib::future::Offset::INVALID;
  std::string symbol;
  hwlib::future::OrderHedgeFlag hedge_flag = hwlib::future::OrderHedgeFlag::INVALID;
};

// Reply of a settlement upload.
struct UploadSettlementResult {
  std::string title;     // the archive's file name
  std::string company;   // the backend account's server name
  std::string user_key;  // the account of the data
  std::string msg;
};

// A front account created by a snapshot import, with its initial password (shown once).
struct ImportedTrader {
  std::string user_key;
  std::string password;
};

// Reply of a snapshot import.
struct ImportedTraders {
  std::string msg;
  std::vector<ImportedTrader> traders;
};

// Body of the position-detail transfer: the lots to move to the account named in the path.
struct TransferPositionDetail {
  std::vector<PositionDetailParam> params;
};

// Name tables of the records' enumerated fields.
const std::map<int, const char*>& TradeModeNames();
const std::map<int, const char*>& TraderStatusNames();
const std::map<int, const char*>& RiskRuleModeNames();
const std::map<int, const char*>& RiskRuleWhenNames();

class AdminSerializer : public brisk_serialize::Serializer<AdminSerializer> {
 public:
  void DefineStruct(ApiResponse& r);
  void DefineStruct(LoginInfo& r);
  void DefineStruct(Permission& r);
  void DefineStruct(Role& r);
  void DefineStruct(Group& r);
  void DefineStruct(GroupInfo& r);
  void DefineStruct(User& r);
  void DefineStruct(UserInfo& r);
  void DefineStruct(UserProfile& r);
  void DefineStruct(TraderInfo& r);
  void DefineStruct(Trader& r);
  void DefineStruct(BackendServer& r);
  void DefineStruct(TradeModeConfig& r);
  void DefineStruct(SettlementAdjustInfo& r);
  void DefineStruct(SettlementAdjustTrades& r);
  void DefineStruct(Actions& r);
  void DefineStruct(RiskControlRule& r);
  void DefineStruct(RiskControlRuleInfo& r);
  void DefineStruct(AbnormalTradeLog& r);
  void DefineStruct(AbnormalExerciseStatement& r);
  void DefineStruct(Scheme& r);
  void DefineStruct(AbnormalOrderView& r);
  void DefineStruct(AbnormalOrderResolveInfo& r);
  void DefineStruct(AllocateTradeLog& r);
  void DefineStruct(AllocateExerciseStatement& r);
  void DefineStruct(UploadSettlementResult& r);
  void DefineStruct(ImportedTrader& r);
  void DefineStruct(ImportedTraders& r);
  void DefineStruct(DbDeliveryLog& r);
  void DefineStruct(AdjustDeliverySchema& r);
  void DefineStruct(AdjustFrontTraderDeliverySchema& r);
  void DefineStruct(ServerStatus& r);
  void DefineStruct(TradeModeOption& r);
  void DefineStruct(MarginRate& r);
  void DefineStruct(CommissionRate& r);
  void DefineStruct(GroupRateConfig& r);
  void DefineStruct(TransferCommand& r);
  void DefineStruct(TransferRecord& r);
  void DefineStruct(SelfTradeRule& r);
  void DefineStruct(RateLimitInfo& r);
  void DefineStruct(MockQuoteInfo& r);
  void DefineStruct(LogReplayParam& r);
  void DefineStruct(OrderInfo& r);
  void DefineStruct(CancelMultiOrder& r);
  void DefineStruct(hwlib::future::MemoBase& r);
  void DefineStruct(PositionDetailParam& r);
  void DefineStruct(TransferPositionDetail& r);
};

// Parses a request body strictly: a UTF-8 byte-order mark is skipped; NaN and Infinity tokens,
// trailing text, nesting deeper than 64, a zero byte (raw, or escaped in a string or key) and
// any string or key that is not valid UTF-8 (a lone surrogate escape included) are refused. Then reads record from the parsed
// value by the schema's rules (absent keys keep their presets). False when either step fails.
template <class T>
bool ReadAdminBody(const std::string& body, T* record);

// Writes the parsed document of serializer as compact JSON with non-finite doubles as null.
std::string WriteAdminJson(AdminSerializer& serializer);

// For logs: the text parsed as a body is, written anew (compact) with the value of every member
// whose decoded key holds "password", "token" or "secret" in any case (at any depth) replaced
// by "******". Empty when the text does not parse as a body.
std::string MaskSecrets(const std::string& text);

// ---- implementation of the template ----

bool ParseAdminBody(const std::string& body, AdminSerializer* serializer);

template <class T>
bool ReadAdminBody(const std::string& body, T* record) {
  AdminSerializer serializer;
  if (!ParseAdminBody(body, &serializer)) return false;
  return serializer.ToVar(*record);
}

}  // namespace lm

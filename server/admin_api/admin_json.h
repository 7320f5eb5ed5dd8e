// The admin JSON schema: AdminSerializer declares, once per record, the keys that a request
// body is read from and a reply is written with (in declaration order). The records are
// declared by the routes that use them and by the subsystems they come from; this header only
// names them. Internal to the admin API: route files include it, nothing outside does.
#pragma once

#include <map>
#include <string>

#include "serialize/serializer.h"

namespace hwlib::future {
struct MemoBase;
}

namespace lm {

// The body of every reply that carries no data: -1 failure, 0 success, 200 warning.
struct ApiResponse {
  int code = 0;
  std::string message;
};

// The records of the schema.
struct AbnormalExerciseStatement;
struct AbnormalOrderResolveInfo;
struct AbnormalOrderView;
struct AbnormalTradeLog;
struct Actions;
struct AdjustDeliverySchema;
struct AdjustFrontTraderDeliverySchema;
struct AllocateExerciseStatement;
struct AllocateTradeLog;
struct BackendServer;
struct CancelMultiOrder;
struct CommissionRate;
struct DbDeliveryLog;
struct Group;
struct GroupInfo;
struct GroupRateConfig;
struct ImportedTrader;
struct ImportedTraders;
struct LogReplayParam;
struct LoginInfo;
struct MarginRate;
struct MockQuoteInfo;
struct OrderInfo;
struct Permission;
struct PositionDetailParam;
struct RateLimitInfo;
struct RiskControlRule;
struct RiskControlRuleInfo;
struct Role;
struct Scheme;
struct SelfTradeRule;
struct ServerStatus;
struct SettlementAdjustInfo;
struct SettlementAdjustTrades;
struct TradeModeConfig;
struct TradeModeOption;
struct Trader;
struct TraderInfo;
struct TransferCommand;
struct TransferPositionDetail;
struct TransferRecord;
struct UploadSettlementResult;
struct User;
struct UserInfo;
struct UserProfile;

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
  // "struct": the delivery-adjust route bears the same name.
  void DefineStruct(struct AdjustDeliverySchema& r);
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

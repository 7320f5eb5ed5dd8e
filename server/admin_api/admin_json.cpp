/*
 * Turns JSON request bodies into the records of the admin API and records into JSON replies, with
 * one key list per record serving both directions. A request passes through ParseAdminBody into
 * the serializer's document, and ToVar then fills the record through the matching DefineStruct. A
 * reply takes the opposite way and ends in WriteAdminJson, which cleans the finished document
 * before it is turned into text. MaskSecrets uses the same ParseBody as requests do, so a log line
 * exists just for text that a request could be parsed from. Nothing is kept between calls except
 * the constant name tables.
 */
#include "admin_api/admin_json.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "admin_api/admin_trader_service.h"
#include "admin_api/admin_trader_snap_manager.h"
#include "admin_api/routes_abnormal.h"
#include "admin_api/routes_controls.h"
#include "admin_api/routes_core.h"
#include "admin_api/routes_orders.h"
#include "admin_api/routes_position_details.h"
#include "admin_api/routes_risk.h"
#include "admin_api/routes_settlement.h"
#include "admin_api/routes_transfer.h"
#include "admin_api/routes_upload.h"
#include "admin_api/routes_users.h"
#include "allocation/abnormal_divider.h"
#include "allocation/front_account_delivery_processor.h"
#include "db_tables/service_tables.h"
#include "db_tables/snapshot_tables.h"
#include "db_tables/trade_route_tables.h"
#include "db_tables/user_tables.h"
#include "market/backend.h"
#include "model/model_future.h"
#include "rates/rate_config.h"
#include "rates/trade_mode.h"
#include "serialize/json_guard.h"
#include "serialize/json_text.h"
#include "users/permission_manager.h"

namespace lm {

namespace {

bool HoldsZero(const rapidjson::Value& s) { return std::memchr(s.GetString(), '\0', s.GetStringLength()) != nullptr; }

// No string or key of v holds an escaped zero character: records read text only up to one, so
// "a\u0000b" would be taken for "a".
bool ZeroFree(const rapidjson::Value& v) {
  // An explicit stack replaces recursion, so a deeply nested value costs heap and not call stack.
  // It holds pointers into v, so v must not change during the walk. The order of visits is of no
  // importance, because one hit settles the answer.
  std::vector<const rapidjson::Value*> stack{&v};
  while (!stack.empty()) {
    // The pointer is copied out before the pop, so it stays good when the pushes below make the
    // vector reallocate.
    const rapidjson::Value* next = stack.back();
    stack.pop_back();
    if (next->IsString() && HoldsZero(*next)) return false;
    if (next->IsArray()) {
      for (const auto& e : next->GetArray()) stack.push_back(&e);
    } else if (next->IsObject()) {
      for (const auto& m : next->GetObject()) {
        // Keys are tested here, on the spot; just the member values go on the stack, where their
        // own turn brings the string test.
        if (HoldsZero(m.name)) return false;
        stack.push_back(&m.value);
      }
    }
  }
  return true;
}

// A body as every admin path reads it: a leading byte-order mark skipped, then the guarded
// parse (nesting bound, valid UTF-8 in every string and key, no zero byte, one value), and no
// zero character escaped either.
bool ParseBody(std::string_view text, rapidjson::Document* doc) {
  // The size test must come first: a body such as "{}" has two bytes and memcmp would read past
  // its end. At most one mark is removed, so the bytes EF BB BF 7B 7D parse as "{}", while a
  // second mark stays in the text for the parser to judge.
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
  // The order matters: ZeroFree walks the document only after the parse has succeeded. On false
  // the content of doc is not to be used.
  return brisk_serialize::ParseGuarded(text, doc, nullptr) && ZeroFree(*doc);
}

// JSON has no number for NaN or infinity, so such a value becomes null in place while its key or
// array position stays: {"rate": inf, "v": [1.5, NaN]} turns into {"rate": null, "v": [1.5,
// null]}. Integers are not held as doubles and pass untouched. It recurses once per nesting level.
void NullNonFinite(rapidjson::Value& v) {
  if (v.IsDouble() && !std::isfinite(v.GetDouble())) {
    v.SetNull();
  } else if (v.IsObject()) {
    for (auto& m : v.GetObject()) NullNonFinite(m.value);
  } else if (v.IsArray()) {
    for (auto& e : v.GetArray()) NullNonFinite(e);
  }
}

// Judged on the decoded key, in any case: "pass\u0077ord" and "Password" are secrets too.
bool SecretKey(std::string_view key) {
  std::string lower(key);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, and the bytes of non-ASCII UTF-8 text are negative where char is signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A substring is enough, so "new_password" and "AccessToken" match, and so does a harmless key
  // such as "token_count". Masking too much is the accepted side of this rule; a record with a
  // secret under a key without any of these three words would need a new word here.
  return lower.find("password") != std::string::npos || lower.find("token") != std::string::npos ||
         lower.find("secret") != std::string::npos;
}

// Edits the document in place and keeps each key, so a log still shows which members were sent.
// Recursion is bounded by the nesting limit of the parse that made the document.
void Mask(rapidjson::Value& v, rapidjson::Document::AllocatorType& a) {
  if (v.IsObject()) {
    for (auto& m : v.GetObject()) {
      if (SecretKey(std::string_view(m.name.GetString(), m.name.GetStringLength()))) {
        // The whole value is replaced whatever its type, and there is no descent into it:
        // {"token": {"a": 1}} becomes {"token": "******"}. The fixed text also hides the length of
        // the secret. The allocator has to be the one of the document that owns v, as the new
        // string is to live as long as that document.
        m.value.SetString("******", a);
      } else {
        Mask(m.value, a);
      }
    }
  } else if (v.IsArray()) {
    for (auto& e : v.GetArray()) Mask(e, a);
  }
}

std::string Write(const rapidjson::Value& v) { return brisk_serialize::JsonText(v); }

}  // namespace

// Shared by GroupInfo, TradeModeConfig and TradeModeOption, so a mode has the same spelling in all
// three. The map is a function-local static: it is built once on first use, and the returned
// reference stays good afterwards. A new mode needs its entry here to have a name in JSON.
const std::map<int, const char*>& TradeModeNames() {
  static const std::map<int, const char*> names = {
      {0, "INHERIT"}, {1, "NONE"}, {2, "SIM"}, {3, "PROXY"}, {4, "REAL"}};
  return names;
}

// Unlike the trade modes, this table also names -1, so a trader in the invalid state has a text of
// its own in the reply.
const std::map<int, const char*>& TraderStatusNames() {
  static const std::map<int, const char*> names = {
      {0, "BEFORE_LOGIN"}, {1, "DISCONNECTED"}, {2, "LOGINED"}, {-1, "INVALID"}};
  return names;
}

// Like the other overloads, this one runs for reading and for writing alike, so renaming a key
// changes what clients must send as well as what they receive, and moving a line changes the order
// of keys in the reply.
void AdminSerializer::DefineStruct(ApiResponse& r) {
  AddItem(r.code, "code");
  AddItem(r.message, "message");
}

void AdminSerializer::DefineStruct(LoginInfo& r) {
  AddItem(r.user_name, "user_name");
  AddItem(r.password, "password");
  AddItem(r.expires_second, "expires_second");
}

void AdminSerializer::DefineStruct(Permission& r) {
  AddItem(r.id, "id");
  AddItem(r.name, "name");
  AddItem(r.description, "description");
}

void AdminSerializer::DefineStruct(Role& r) {
  AddItem(r.id, "id");
  // The keys drop the prefix of the field names: role_name travels as "name" and role_description
  // as "description", the same keys Permission uses.
  AddItem(r.role_name, "name");
  AddItem(r.role_description, "description");
  AddItem(r.permission, "permission");
}

void AdminSerializer::DefineStruct(Group& r) {
  AddItem(r.id, "id");
  AddItem(r.parent_group_id, "parent_group_id");
  AddItem(r.group_name, "group_name");
  AddItem(r.deleted, "deleted");
}

// Carries server_id and trade_mode, which Group does not, and lacks id and deleted, so a body read
// into it cannot supply either of those two.
void AdminSerializer::DefineStruct(GroupInfo& r) {
  AddItem(r.parent_group_id, "parent_group_id");
  AddItem(r.group_name, "group_name");
  AddItem(r.server_id, "server_id");
  AddItemEnum(r.trade_mode, "trade_mode", TradeModeNames());
}

void AdminSerializer::DefineStruct(User& r) {
  AddItem(r.id, "id");
  AddItem(r.user_name, "user_name");
  AddItem(r.alias_name, "alias_name");
  AddItem(r.group_id, "group_id");
  AddItem(r.role_id, "role_id");
  AddItem(r.deleted, "deleted");
}

// This is the user record with a password; User has none, so replies built from User or
// UserProfile do not carry it. In logs the value is masked because its key contains "password".
void AdminSerializer::DefineStruct(UserInfo& r) {
  AddItem(r.user_name, "user_name");
  AddItem(r.password, "password");
  AddItem(r.alias_name, "alias_name");
  AddItem(r.group_id, "group_id");
  AddItem(r.role_id, "role_id");
}

// Flattens the user's own fields to the top level and puts group and role beside them as members
// of their own, in place of group_id and role_id.
void AdminSerializer::DefineStruct(UserProfile& r) {
  // Stands in when r.user is null, so the reply keeps the same keys with the values of a default
  // User and no null pointer is followed. On a read without a user the values would land in this
  // local and be dropped.
  User none;
  User& u = r.user ? *r.user : none;
  AddItem(u.id, "id");
  AddItem(u.user_name, "user_name");
  AddItem(u.alias_name, "alias_name");
  AddItem(u.deleted, "deleted");
  AddItem(r.group, "group");
  AddItem(r.role, "role");
  AddItem(r.permissions, "permissions");
}

void AdminSerializer::DefineStruct(SettlementAdjustInfo& r) {
  AddItem(r.user_name, "user_name");
  AddItem(r.trading_day, "trading_day");
}

void AdminSerializer::DefineStruct(SettlementAdjustTrades& r) {
  AddItem(r.start_trading_day, "start_trading_day");
  AddItem(r.end_trading_day, "end_trading_day");
  AddItem(r.user_keys, "user_keys");
}

void AdminSerializer::DefineStruct(AbnormalTradeLog& r) {
  AddItem(r.unit_id, "unit_id");
  AddItem(r.trading_day, "trading_day");
  AddItem(r.user_key, "user_key");
  AddItem(r.exchange_trade_id, "exchange_trade_id");
  AddItem(r.exchange_order_id, "exchange_order_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.volume, "volume");
  AddItem(r.price, "price");
  AddItem(r.trade_date_time, "trade_date_time");
  AddItem(r.commission, "commission");
  AddItem(r.close_profit, "close_profit");
  AddItemEnum(r.hedge_flag, "hedge_flag");
  AddItemEnum(r.direction, "direction");
  AddItemEnum(r.offset, "offset");
}

void AdminSerializer::DefineStruct(AbnormalExerciseStatement& r) {
  AddItem(r.unit_id, "unit_id");
  AddItem(r.timestamp, "timestamp");
  AddItem(r.trading_day, "trading_day");
  AddItem(r.user_key, "user_key");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.product_id, "product_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItemEnum(r.direction, "direction");
  // The key is "hedge_type" here but "hedge_flag" in AbnormalTradeLog, so a client cannot handle
  // both records by one key name.
  AddItemEnum(r.hedge_type, "hedge_type");
  AddItem(r.is_exercise, "is_exercise");
  AddItem(r.volume, "volume");
  AddItem(r.price, "price");
  AddItem(r.amount, "amount");
  AddItem(r.profit, "profit");
  AddItem(r.commission, "commission");
}

void AdminSerializer::DefineStruct(UploadSettlementResult& r) {
  AddItem(r.title, "title");
  AddItem(r.company, "company");
  AddItem(r.user_key, "user_key");
  AddItem(r.msg, "msg");
}

void AdminSerializer::DefineStruct(ImportedTrader& r) {
  AddItem(r.user_key, "user_key");
  AddItem(r.password, "password");
}

void AdminSerializer::DefineStruct(ImportedTraders& r) {
  AddItem(r.msg, "msg");
  AddItem(r.traders, "traders");
}

// Lifts the fields of the nested order to the top level, so the JSON has no "order" member. Only
// id comes from the view itself.
void AdminSerializer::DefineStruct(AbnormalOrderView& r) {
  auto& o = r.order;
  // The traded volume is derived and not stored: an original volume of 10 with 4 left gives 6. It
  // lives in a local, so a "volume_trade" in a body being read would change nothing in r.
  int32_t volume_trade = o.volume_orign - o.volume_left;
  AddItem(r.id, "id");
  AddItem(o.order_id, "front_order_id");
  AddItem(o.investor_id, "back_investor_id");
  AddItem(o.order_id, "back_order_id");
  AddItem(o.exchange_id, "exchange_id");
  AddItem(o.instrument_id, "instrument_id");
  AddItemEnum(o.direction, "direction");
  AddItemEnum(o.offset, "offset");
  AddItem(o.volume_orign, "volume_orign");
  AddItem(o.volume_left, "volume_left");
  AddItem(volume_trade, "volume_trade");
  AddItemEnum(o.status, "status");
  AddItem(o.status_msg, "status_msg");
  AddItem(o.trade_price, "trade_price");
  AddItem(o.frozen_margin, "frozen_margin");
  AddItem(o.frozen_commission, "frozen_commission");
  AddItemEnum(o.price_type, "price_type");
  AddItem(o.limit_price, "limit_price");
  AddItemEnum(o.time_condition, "time_condition");
  AddItemEnum(o.volume_condition, "volume_condition");
  AddItem(o.min_volume, "min_volume");
  AddItemEnum(o.hedge_flag, "hedge_flag");
  AddItemEnum(o.force_close_reason, "force_close_reason");
  AddItem(o.insert_date_time, "insert_date_time");
  AddItem(o.last_trade_date_time, "last_trade_date_time");
}

void AdminSerializer::DefineStruct(AbnormalOrderResolveInfo& r) { AddItem(r.front_user_key, "front_user_key"); }

void AdminSerializer::DefineStruct(Scheme& r) {
  AddItem(r.unit_id, "unit_id");
  AddItem(r.volume, "volume");
}

void AdminSerializer::DefineStruct(AllocateTradeLog& r) {
  AddItem(r.user_key, "user_key");
  AddItem(r.trade_schemes, "trade_schemes");
}

void AdminSerializer::DefineStruct(AllocateExerciseStatement& r) {
  AddItem(r.user_key, "user_key");
  AddItem(r.exec_schemes, "exec_schemes");
}

void AdminSerializer::DefineStruct(DbDeliveryLog& r) {
  AddItem(r.user_key, "user_key");
  AddItem(r.delivery_day, "delivery_day");
  AddItem(r.trading_day, "trading_day");
  AddItem(r.timestamp, "timestamp");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  // Uses the general names of a direction, not the BUY and SELL table that
  // AdjustFrontTraderDeliverySchema sets for its own input.
  AddItemEnum(r.direction, "direction");
  AddItem(r.volume, "volume");
  AddItem(r.price, "price");
  AddItem(r.amount, "amount");
  AddItem(r.commission, "commission");
  AddItem(r.margin, "margin");
  AddItem(r.profit, "profit");
  AddItem(r.group_id, "group_id");
}

void AdminSerializer::DefineStruct(AdjustDeliverySchema& r) {
  AddItem(r.user_key, "user_key");
  AddItem(r.adjust_volume, "adjust_volume");
}

void AdminSerializer::DefineStruct(AdjustFrontTraderDeliverySchema& r) {
  // A delivery has a side: "ANY" and the invalid value do not read.
  static const std::map<hwlib::future::Direction, const char*> kSides{{hwlib::future::Direction::BUY, "BUY"},
                                                                      {hwlib::future::Direction::SELL, "SELL"}};
  AddItem(r.backend_user_key, "backend_user_key");
  AddItem(r.delivery_trading_day, "delivery_trading_day");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItemEnum(r.direction, "direction", kSides);
  AddItem(r.adjust_schema, "adjust_schema");
}
void AdminSerializer::DefineStruct(PositionDetailParam& r) {
  AddItem(r.open_datetime, "open_datetime");
  AddItem(r.open_exchange_order_id, "open_exchange_order_id");
  AddItem(r.open_exchange_trade_id, "open_exchange_trade_id");
  AddItem(r.open_price, "open_price");
  AddItem(r.open_trading_day, "open_trading_day");
  AddItem(r.symbol, "symbol");
  AddItem(r.user_key, "user_key");
  AddItem(r.volume, "volume");
  AddItemEnum(r.direction, "direction");
  AddItemEnum(r.hedge_flag, "hedge_flag");
}

// The details sit under "params", so a body has to be an object with that member; a bare array
// does not fit.
void AdminSerializer::DefineStruct(TransferPositionDetail& r) { AddItem(r.params, "params"); }

void AdminSerializer::DefineStruct(TraderInfo& r) {
  AddItem(r.account_name, "account_name");
  AddItem(r.password, "password");
  AddItem(r.alias_name, "alias_name");
  AddItem(r.group_id, "group_id");
  AddItem(r.server_id, "server_id");
  AddItem(r.account_type, "account_type");
}

// Several keys differ from the fields: trader_name is sent as "account_name" and trader_type as
// "account_type", the keys TraderInfo reads as well, so a client uses one set of names both ways.
void AdminSerializer::DefineStruct(Trader& r) {
  AddItem(r.id, "id");
  AddItem(r.trader_name, "account_name");
  // The stored hash never leaves the server.
  std::string no_password;
  // The key stays in the record but is bound to the local, so the trader's own password field is
  // neither written out nor overwritten when a body is read.
  AddItem(no_password, "password");
  AddItem(r.alias_name, "alias_name");
  AddItemEnum(r.trader_type, "account_type");
  AddItem(r.group_id, "group_id");
  AddItem(r.server_id, "server_id");
  AddItem(r.deleted, "deleted");
  AddItemEnum(r.status, "status", TraderStatusNames());
  AddItem(r.status_msg, "status_msg");
}

void AdminSerializer::DefineStruct(BackendServer& r) {
  AddItem(r.id, "id");
  AddItem(r.broker, "broker");
  AddItem(r.seat, "seat");
  AddItem(r.channel, "channel");
  AddItem(r.pinyin_index, "pinyin_index");
}

void AdminSerializer::DefineStruct(TradeModeConfig& r) {
  AddItem(r.id, "id");
  AddItem(r.group_id, "group_id");
  AddItemEnum(r.mode, "mode", TradeModeNames());
  AddItem(r.backend_id, "backend_id");
}

const std::map<int, const char*>& RiskRuleModeNames() {
  static const std::map<int, const char*> names = {{0, "DEFAULT"}, {1, "ADVANCED"}, {-1, "INVALID"}};
  return names;
}

const std::map<int, const char*>& RiskRuleWhenNames() {
  static const std::map<int, const char*> names = {{0, "BEFORE"}, {1, "AFTER"}, {-1, "INVALID"}};
  return names;
}

void AdminSerializer::DefineStruct(Actions& r) {
  AddItem(r.forbid_trade, "forbid_trade");
  AddItem(r.forbid_open, "forbid_open");
  AddItem(r.forbid_close, "forbid_close");
  AddItem(r.cancel_order, "cancel_order");
  AddItem(r.clear_position, "clear_position");
}

// No "version": a rule read from a request keeps the version it had.
void AdminSerializer::DefineStruct(RiskControlRule& r) {
  AddItem(r.id, "id");
  AddItem(r.name, "name");
  AddItem(r.group_id, "group_id");
  AddItemEnum(r.mode, "mode", RiskRuleModeNames());
  AddItemEnum(r.when, "when", RiskRuleWhenNames());
  AddItem(r.expression, "expression");
  AddItem(r.expression_variables, "expression_variables");
  AddItem(r.variable_value, "variable_value");
  AddItem(r.details, "details");
  AddItem(r.scope, "scope");
  AddItem(r.check_time, "check_time");
  AddItem(r.actions, "actions");
  AddItem(r.enable, "enable");
}

// Leaves out id, group_id and variable_value, which RiskControlRule has, so a body read into this
// record cannot set them. The mode and when tables are shared, so both records spell these values
// alike.
void AdminSerializer::DefineStruct(RiskControlRuleInfo& r) {
  AddItem(r.name, "name");
  AddItem(r.expression, "expression");
  AddItem(r.expression_variables, "expression_variables");
  AddItemEnum(r.mode, "mode", RiskRuleModeNames());
  AddItemEnum(r.when, "when", RiskRuleWhenNames());
  AddItem(r.check_time, "check_time");
  AddItem(r.details, "details");
  AddItem(r.scope, "scope");
  AddItem(r.actions, "actions");
  AddItem(r.enable, "enable");
}

void AdminSerializer::DefineStruct(ServerStatus& r) {
  AddItem(r.trading_day, "trading_day");
  AddItemEnum(r.stage, "stage");
}

void AdminSerializer::DefineStruct(TradeModeOption& r) {
  AddItemEnum(r.value, "value", TradeModeNames());
  AddItem(r.text, "text");
}

// Differs from CommissionRate in one key: margin is told apart by direction and hedge, commission
// by direction and offset.
void AdminSerializer::DefineStruct(MarginRate& r) {
  AddItem(r.target, "target");
  AddItem(r.group_id, "group_id");
  AddItemEnum(r.direction, "direction");
  AddItemEnum(r.hedge, "hedge");
  AddItem(r.rate_by_volume, "rate_by_volume");
  AddItem(r.rate_by_amount, "rate_by_amount");
}

void AdminSerializer::DefineStruct(CommissionRate& r) {
  AddItem(r.target, "target");
  AddItem(r.group_id, "group_id");
  AddItemEnum(r.direction, "direction");
  AddItemEnum(r.offset, "offset");
  AddItem(r.rate_by_volume, "rate_by_volume");
  AddItem(r.rate_by_amount, "rate_by_amount");
}

void AdminSerializer::DefineStruct(GroupRateConfig& r) {
  AddItem(r.group_id, "group_id");
  // Binds the inner data directly, so the content appears right under "margin_adjust" with no
  // "data" level between; the commission line does the same.
  AddItem(r.margin_adjust.data, "margin_adjust");
  AddItem(r.commission_adjust.data, "commission_adjust");
}

void AdminSerializer::DefineStruct(TransferCommand& r) {
  AddItem(r.account_id, "account_id");
  AddItem(r.amount, "amount");
  AddItemEnum(r.type, "type");
}

// The fields trader_id and transaction_type go out as "account_id" and "type", matching the keys
// of TransferCommand.
void AdminSerializer::DefineStruct(TransferRecord& r) {
  AddItem(r.id, "id");
  AddItem(r.date_time, "date_time");
  AddItem(r.trading_day, "trading_day");
  AddItem(r.trader_id, "account_id");
  AddItem(r.operator_id, "operator_id");
  AddItem(r.amount, "amount");
  AddItem(r.description, "description");
  AddItemEnum(r.transaction_type, "type");
}

void AdminSerializer::DefineStruct(SelfTradeRule& r) {
  AddItem(r.proxy_on, "proxy_on");
  AddItem(r.backend_group_on, "backend_group_on");
  AddItem(r.backend_rule_map, "backend_rule_map");
}

void AdminSerializer::DefineStruct(RateLimitInfo& r) {
  AddItemEnum(r.interface_type, "interface_type");
  AddItem(r.rate, "rate");
  AddItem(r.rate_fill, "rate_fill");
}

void AdminSerializer::DefineStruct(MockQuoteInfo& r) {
  AddItem(r.symbol, "symbol");
  AddItem(r.ask_price, "ask_price");
  AddItem(r.bid_price, "bid_price");
  AddItem(r.last_price, "last_price");
}

void AdminSerializer::DefineStruct(LogReplayParam& r) { AddItem(r.path, "path"); }

void AdminSerializer::DefineStruct(OrderInfo& r) {
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItemEnum(r.direction, "direction");
  AddItemEnum(r.offset, "offset");
  AddItem(r.volume, "volume");
  AddItemEnum(r.price_type, "price_type");
  AddItem(r.limit_price, "limit_price");
  AddItemEnum(r.time_condition, "time_condition");
  AddItemEnum(r.volume_condition, "volume_condition");
  AddItem(r.min_volume, "min_volume");
  AddItemEnum(r.hedge_flag, "hedge_flag");
  AddItem(r.order_id, "order_id");
}

// A key absent from the body leaves its field at the preset of the record, so those presets decide
// what a partial filter means. Instruments are named by "symbol" here, while OrderInfo takes
// exchange_id and instrument_id.
void AdminSerializer::DefineStruct(CancelMultiOrder& r) {
  AddItemEnum(r.direction, "direction");
  AddItemEnum(r.offset, "offset");
  AddItem(r.symbol, "symbol");
  AddItemEnum(r.hedge_flag, "hedge_flag");
}

// Declared for the base type, so user_info is the one field of a memo that this overload reads or
// writes.
void AdminSerializer::DefineStruct(hwlib::future::MemoBase& r) { AddItem(r.user_info, "user_info"); }

// Lets the ReadAdminBody template in the header reach ParseBody, which is local to this file. It
// fills the serializer's own document, and ToVar may run only after it has returned true.
bool ParseAdminBody(const std::string& body, AdminSerializer* serializer) { return ParseBody(body, serializer->doc); }

// Call it once the reply is complete in the serializer's document. That document is changed, not
// copied: its non-finite numbers are null afterwards, so a second call gives the same text.
std::string WriteAdminJson(AdminSerializer& serializer) {
  NullNonFinite(*serializer.doc);
  return Write(*serializer.doc);
}

std::string MaskSecrets(const std::string& text) {
  // Never the text itself: what is logged is written anew from the parsed document, so neither
  // a key spelled with escapes nor a zero byte or raw line break gets past.
  rapidjson::Document doc;
  // A body that fails the parse yields an empty string, not a partly masked one, so the caller can
  // log the result without looking at the cause. Non-finite numbers need no handling here, as the
  // parse refuses NaN and Infinity tokens.
  if (!ParseBody(text, &doc)) return "";
  Mask(doc, doc.GetAllocator());
  return Write(doc);
}

}  // namespace lm

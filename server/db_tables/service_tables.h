#pragma once
// Tables of the broker back ends, rates and trade modes, messages, risk rules,
// exercise statements and sub-account allocation. The records carry only the
// stored columns, except the login state of a backend account, which is never
// stored; their owners keep other run-time state elsewhere.

#include <any>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db_tables/column.h"
#include "db_tables/model_types.h"
#include "db_tables/json_columns.h"

namespace lm {

struct BackendAccount {
  static constexpr const char* TABLENAME = "BackendAccount";
  long id = -1;
  std::string alias_name;
  long server_id = 0;
  std::string server_name;
  std::string user_name;
  std::string password;  // encrypted broker password, never clear text
  bool deleted = false;
  int status = 0;          // login state (BackendAccountStatus), kept in memory only
  std::string status_msg;  // text of the last login result, kept in memory only

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Text>("alias_name", alias_name) & Col<Integer>("server_id", server_id) &
        Col<Text>("server_name", server_name) & Col<Text>("user_name", user_name) &
        Col<Secret<Text>>("password", password) & Col<Boolean>("deleted", deleted);
  }
};

// "config" is the group's whole rate configuration as JSON text, kept opaque here.
struct RateConfig {
  static constexpr const char* TABLENAME = "RateConfig";
  long id = -1;
  long group_id = 0;
  std::string config;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Integer>("group_id", group_id) & Col<Text>("config", config);
  }
};

struct TradeModeConfig {
  static constexpr const char* TABLENAME = "TradeModeConfig";
  long id = -1;
  long group_id = 0;
  int mode = 0;  // 0 INHERIT, 1 NONE, 2 SIM, 3 PROXY, 4 REAL; stored as the number
  long backend_id = 0;
  long server_id = 0;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Integer>("group_id", group_id) & Col<Integer>("mode", mode) &
        Col<Integer>("backend_id", backend_id) & Col<Integer>("server_id", server_id);
  }
};

struct Message {
  static constexpr const char* TABLENAME = "Message";
  long id = -1;
  std::string type = "TEXT";
  MessageContent content;
  long channel_id = -1;
  long sender_user_id = -1;
  std::string sender_alias;
  std::string sender_user_name;
  long create_date_time = -1;  // nanoseconds, stored as a plain number
  std::set<std::string> read_members;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Text>("type", type) & Col<Json<MessageSerializer>>("content", content) &
        Col<Integer>("channel_id", channel_id) & Col<Integer>("sender_user_id", sender_user_id) &
        Col<Text>("sender_alias", sender_alias) & Col<Text>("sender_user_name", sender_user_name) &
        Col<Integer>("create_date_time", create_date_time) &
        Col<Json<MessageSerializer>>("read_members", read_members);
  }
};

struct Channel {
  static constexpr const char* TABLENAME = "Channel";
  long id = -1;
  std::string owner;
  std::string title;
  std::string type = "channel";
  std::set<std::string> members;
  long latest_message_id = -1;  // newest stored message, filled in by readers; not stored
  bool deleted = false;

  // "私信频道(" + the names joined by "-" in set order + ")": the same title whoever of
  // the two participants writes first. Empty for an empty set.
  static std::string GetDirectMessageChannelTitle(const std::set<std::string>& names) {
    if (names.empty()) return std::string();
    std::string title = "私信频道(";
    for (auto it = names.begin(); it != names.end(); ++it) {
      if (it != names.begin()) title += "-";
      title += *it;
    }
    return title + ")";
  }

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Text>("owner", owner) & Col<Text>("title", title) & Col<Text>("type", type) &
        Col<Json<BasicJsonSerializer>>("members", members) & Col<Boolean>("deleted", deleted);
  }
};

struct RiskControlRule {
  static constexpr const char* TABLENAME = "RiskControlRule";
  long id = -1;
  std::string name;
  long group_id = 0;  // no group has id 0
  int mode = 0;       // 0 DEFAULT, 1 ADVANCED, -1 INVALID
  int when = -1;      // 0 BEFORE, 1 AFTER, -1 INVALID
  std::string expression;
  std::vector<std::string> expression_variables;
  std::vector<std::any> variable_value;
  std::string details;
  std::vector<std::string> scope;
  std::string check_time = "INVALID";  // or "INSERT", "REGULAR", "REGULAR_INSERT"
  Actions actions;
  bool enable = true;
  int version = 0;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Text>("name", name) & Col<Integer>("group_id", group_id) & Col<Integer>("mode", mode) &
        Col<Integer>("when", when) & Col<Text>("expression", expression) &
        Col<Json<ActionSerializer>>("expression_variables", expression_variables) &
        Col<Json<ActionSerializer>>("variable_value", variable_value) &
        Col<Text>("details", details) & Col<Json<ActionSerializer>>("scope", scope) &
        Col<Text>("check_time", check_time) & Col<Json<ActionSerializer>>("actions", actions) &
        Col<Boolean>("enable", enable) & Col<Integer>("version", version);
  }
};

// One option exercise line of a broker settlement statement.
struct DbExerciseStatement {
  static constexpr const char* TABLENAME = "ExerciseStatement";
  long id = -1;
  int trading_day = 0;
  std::string user_key;
  long timestamp = 0;
  std::string exchange_id;
  std::string product_id;
  std::string instrument_id;
  hwlib::future::Direction direction{};
  bool is_exercise = false;
  int volume = 0;
  hwlib::future::PositionHedgeType hedge_type{};
  double price = 0;
  double amount = 0;
  double profit = 0;
  double commission = 0;
  std::string mark;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    using Price = Numeric<20, 4>;
    v & Col<Date>("trading_day", trading_day) & Col<Text>("user_key", user_key) &
        Col<TimeStamp>("timestamp", timestamp) & Col<Text>("exchange_id", exchange_id) &
        Col<Text>("product_id", product_id) & Col<Text>("instrument_id", instrument_id) &
        Col<Enum>("direction", direction) & Col<Boolean>("is_exercise", is_exercise) &
        Col<Integer>("volume", volume) & Col<Enum>("hedge_type", hedge_type) &
        Col<Price>("price", price) & Col<Price>("amount", amount) & Col<Price>("profit", profit) &
        Col<Price>("commission", commission) & Col<Text>("mark", mark);
  }
};

// An exercise line that settlement did not attribute to a front account.
struct AbnormalExerciseStatement : DbExerciseStatement {
  static constexpr const char* TABLENAME = "AbnormalExerciseStatement";
  long unit_id = 0;

  template <class V>
  void serialize(V& v) {
    DbExerciseStatement::serialize(v);
    v & lm::db::Col<Integer>("unit_id", unit_id);
  }
};

// A broker trade that settlement did not attribute to a front account: the
// columns of "Trade" without "tags", then "unit_id".
struct AbnormalTradeLog {
  static constexpr const char* TABLENAME = "AbnormalTradeLog";
  long id = -1;
  int trading_day = 0;
  long timestamp = 0;
  hwlib::NString user_key;
  hwlib::NString investor_id;
  hwlib::NString user_id;
  std::string exchange_trade_id;
  std::string exchange_order_id;
  hwlib::NString exchange_id;
  hwlib::NString instrument_id;
  std::string order_id;
  int volume = 0;
  double price = 0;
  long trade_date_time = 0;
  double commission = 0;
  double close_profit = 0;
  hwlib::future::OrderHedgeFlag hedge_flag{};
  hwlib::future::Direction direction{};
  hwlib::future::Offset offset{};
  long lm_account_id = 0;
  int price_decs = 0;
  std::string product_id;
  int index = 0;
  hwlib::md::ProductClass ins_class{};
  int volume_multiple = 0;
  bool is_real_account = false;
  long weight = 0;
  long unit_id = 0;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Date>("trading_day", trading_day) & Col<TimeStamp>("timestamp", timestamp) &
        Col<Text>("user_key", user_key) & Col<Text>("investor_id", investor_id) &
        Col<Text>("user_id", user_id) & Col<Text>("exchange_trade_id", exchange_trade_id) &
        Col<Text>("exchange_order_id", exchange_order_id) & Col<Text>("exchange_id", exchange_id) &
        Col<Text>("instrument_id", instrument_id) & Col<Text>("order_id", order_id) &
        Col<Integer>("volume", volume) & Col<Numeric<20, 4>>("price", price) &
        Col<TimeStamp>("trade_date_time", trade_date_time) &
        Col<Numeric<20, 2>>("commission", commission) &
        Col<Numeric<20, 2>>("close_profit", close_profit) & Col<Enum>("hedge_flag", hedge_flag) &
        Col<Enum>("direction", direction) & Col<Enum>("offset", offset) &
        Col<Integer>("lm_account_id", lm_account_id) & Col<Integer>("price_decs", price_decs) &
        Col<Text>("product_id", product_id) & Col<Integer>("index", index) &
        Col<Enum>("ins_class", ins_class) & Col<Integer>("volume_multiple", volume_multiple) &
        Col<Boolean>("is_real_account", is_real_account) & Col<Integer>("weight", weight) &
        Col<Integer>("unit_id", unit_id);
  }
};

struct PositionDetailInfo {
  static constexpr const char* TABLENAME = "PositionDetailInfo";
  long id = -1;
  std::string user_key;
  std::string symbol;
  std::map<std::string, std::shared_ptr<PositionDetails>> position_details;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Text>("user_key", user_key) & Col<Text>("symbol", symbol) &
        Col<Json<PositionDividerSerializer>>("position_details", position_details);
  }
};

}  // namespace lm

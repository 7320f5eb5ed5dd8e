/*
 * Defines the records that keep a trading day's state in the database, from the core's own status
 * down to the tags and memos of single users. A record's serialize hands a visitor one Col per
 * stored column, pairing the column name with the field and choosing the database type, while id
 * stays out of that list. Sets, lists and the memo pass through FrontCoreSerializer as JSON, and
 * the two enumerations get their words from the maps declared at the end. The save and load
 * functions in table_ops build on these records, and their conditions use the column names given
 * here.
 */
#pragma once
// Front-core status, account and position snapshots, the delivery archive,
// product categories, tags and order memos.

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db_tables/column.h"
#include "serialize/enum_string_map.h"
#include "db_tables/model_types.h"
#include "db_tables/json_columns.h"

namespace lm {

// NOT_INITED is a value that can be stored, which is not the same as having no row:
// LoadFrontCoreStatus returns true for a stored NOT_INITED and false for an empty table.
enum class CoreStatus : int { NOT_INITED = 0, TRADING = 1, SETTLED = 2 };
enum class SnapClass : int { INIT = 0, INDAY = 1, SETTLE = 2 };

// Meant to hold a single row. SaveFrontCoreStatus replaces the table's content with one new row,
// so no earlier trading day is kept here.
struct DbFrontCoreStatus {
  static constexpr const char* TABLENAME = "FrontCoreStatus";
  long id = -1;
  int trading_day = 0;
  CoreStatus status = CoreStatus::NOT_INITED;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    // The day is an Integer column here, while the snapshot, tag and memo records below bind the
    // same kind of int field as Date.
    v & Col<Integer>("trading_day", trading_day) & Col<Enum>("status", status);
  }
};

struct DbAccountSnap {
  static constexpr const char* TABLENAME = "AccountSnap";
  // The -1 of a new record lies below the "id >= 0" condition that ReplaceRowsInTransaction uses
  // to mean every row, so it cannot be mistaken for the id of a row that condition covers.
  long id = -1;
  int trading_day = 0;
  long timestamp = 0;
  SnapClass snap_type = SnapClass::INIT;
  // The three NString fields are bound as Text, like the std::string fields of DbPositionSnap, so
  // the two snapshot tables can be matched on user_key despite the different C++ types.
  hwlib::NString user_key;
  hwlib::NString investor_id;
  hwlib::NString currency;
  double pre_balance = 0;
  double deposit = 0;
  double withdraw = 0;
  double close_profit = 0;
  double commission = 0;
  double option_exec_commission = 0;
  double adjust_commission = 0;
  double premium = 0;
  double position_profit = 0;
  double option_exec_profit = 0;
  double float_profit = 0;
  double client_equity = 0;
  double balance = 0;
  double margin = 0;
  double frozen_margin = 0;
  double frozen_commission = 0;
  double frozen_premium = 0;
  double available = 0;
  double delivery_payment = 0;
  // The one delivery field that is not an amount: it holds a day in the same int form as
  // trading_day and is bound as Date. It stays 0 until a day is set.
  int delivery_settle_trading_day = 0;
  double delivery_commission = 0;
  double delivery_margin = 0;
  double delivery_profit = 0;
  double risk_ratio = 0;
  double ref_risk_ratio = 0;
  double option_market_value = 0;
  double option_buy_market_value = 0;
  double option_sell_market_value = 0;
  bool is_real_account = false;
  long lm_account_id = 0;
  // Being a set, it reaches the JSON column in sorted order and without duplicates, so equal tag
  // sets are written in the same order whatever order the tags were added in.
  std::set<std::string> tags;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    using Money = Numeric<20, 2>;
    // Amounts share the Money type with two decimals. The two risk ratios are bound as Numeric<0,
    // 0> instead, since two decimals would leave only 0.85 of a ratio of 0.8537.
    v & Col<Date>("trading_day", trading_day) & Col<TimeStamp>("timestamp", timestamp) &
        Col<Enum>("snap_type", snap_type) & Col<Text>("user_key", user_key) &
        Col<Text>("investor_id", investor_id) & Col<Text>("currency", currency) &
        Col<Money>("pre_balance", pre_balance) & Col<Money>("deposit", deposit) &
        Col<Money>("withdraw", withdraw) & Col<Money>("close_profit", close_profit) &
        Col<Money>("commission", commission) &
        Col<Money>("option_exec_commission", option_exec_commission) &
        Col<Money>("adjust_commission", adjust_commission) & Col<Money>("premium", premium) &
        Col<Money>("position_profit", position_profit) &
        Col<Money>("option_exec_profit", option_exec_profit) &
        Col<Money>("float_profit", float_profit) & Col<Money>("client_equity", client_equity) &
        Col<Money>("balance", balance) & Col<Money>("margin", margin) &
        Col<Money>("frozen_margin", frozen_margin) &
        Col<Money>("frozen_commission", frozen_commission) &
        Col<Money>("frozen_premium", frozen_premium) & Col<Money>("available", available) &
        Col<Money>("delivery_payment", delivery_payment) &
        Col<Date>("delivery_settle_trading_day", delivery_settle_trading_day) &
        Col<Money>("delivery_commission", delivery_commission) &
        Col<Money>("delivery_margin", delivery_margin) &
        Col<Money>("delivery_profit", delivery_profit) &
        Col<Numeric<0, 0>>("risk_ratio", risk_ratio) &
        Col<Numeric<0, 0>>("ref_risk_ratio", ref_risk_ratio) &
        Col<Money>("option_market_value", option_market_value) &
        Col<Money>("option_buy_market_value", option_buy_market_value) &
        Col<Money>("option_sell_market_value", option_sell_market_value) &
        Col<Boolean>("is_real_account", is_real_account) &
        Col<Integer>("lm_account_id", lm_account_id) &
        Col<Json<FrontCoreSerializer>>("tags", tags);
  }
};

// DbPositionDeliveryDetail inherits this record together with its serialize, so a column added,
// renamed or retyped here changes both tables, and both need the same change in the database.
struct DbPositionSnap {
  static constexpr const char* TABLENAME = "PositionSnap";
  long id = -1;
  int trading_day = 0;
  long timestamp = 0;
  SnapClass snap_type = SnapClass::INIT;
  std::string user_key;
  std::string investor_id;
  std::string exchange_id;
  std::string instrument_id;
  double snap_price = 0;
  // A fresh sub-position is speculation with no direction.
  hwlib::future::PositionHedgeType hedge_type = hwlib::future::PositionHedgeType(1);
  hwlib::future::Direction direction = hwlib::future::Direction(0);
  int volume_yesterday = 0;
  int volume_today = 0;
  int volume_his = 0;
  int volume_comb = 0;
  int volume_today_frozen = 0;
  int volume_his_frozen = 0;
  double open_price = 0;
  double float_profit = 0;
  double position_price = 0;
  double position_profit = 0;
  double close_profit = 0;
  double close_profit_by_open = 0;
  double margin = 0;
  double market_value = 0;
  double commission = 0;
  double premium = 0;
  long lm_account_id = 0;
  int price_decs = 0;
  std::string product_id;
  int volume_multiple = 0;
  int volume = 0;
  // Bound as Numeric<0, 0>, unlike snap_price, open_price and position_price, which use the
  // four-decimal Price type.
  double close_price = 0;
  long weight = 0;
  long weight_yesterday = 0;
  long weight_today = 0;
  long weight_his = 0;
  int net_volume = 0;
  bool is_real_account = false;
  bool doing_delivery = false;
  long net_weight = 0;
  // Both lot lists are stored inside the row as JSON. FrontCoreSerializer writes an enum value
  // that has no name as its code, and reads such a code back only when the data model defines the
  // value.
  PositionDetailList his_position_details;
  PositionDetailList today_position_details;
  std::set<std::string> tags;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    using Money = Numeric<20, 2>;
    using Price = Numeric<20, 4>;
    // Prices take four decimals and amounts two, so a field must be bound by what it holds: a
    // price of 3.1255 bound as Money would lose its last two digits. The names in quotes are the
    // database's, so renaming a C++ field is harmless as long as its string stays the same.
    v & Col<Date>("trading_day", trading_day) & Col<TimeStamp>("timestamp", timestamp) &
        Col<Enum>("snap_type", snap_type) & Col<Text>("user_key", user_key) &
        Col<Text>("investor_id", investor_id) & Col<Text>("exchange_id", exchange_id) &
        Col<Text>("instrument_id", instrument_id) & Col<Price>("snap_price", snap_price) &
        Col<Enum>("hedge_type", hedge_type) & Col<Enum>("direction", direction) &
        Col<Integer>("volume_yesterday", volume_yesterday) &
        Col<Integer>("volume_today", volume_today) & Col<Integer>("volume_his", volume_his) &
        Col<Integer>("volume_comb", volume_comb) &
        Col<Integer>("volume_today_frozen", volume_today_frozen) &
        Col<Integer>("volume_his_frozen", volume_his_frozen) & Col<Price>("open_price", open_price) &
        Col<Money>("float_profit", float_profit) & Col<Price>("position_price", position_price) &
        Col<Money>("position_profit", position_profit) & Col<Money>("close_profit", close_profit) &
        Col<Money>("close_profit_by_open", close_profit_by_open) & Col<Money>("margin", margin) &
        Col<Money>("market_value", market_value) & Col<Money>("commission", commission) &
        Col<Money>("premium", premium) & Col<Integer>("lm_account_id", lm_account_id) &
        Col<Integer>("price_decs", price_decs) & Col<Text>("product_id", product_id) &
        Col<Integer>("volume_multiple", volume_multiple) & Col<Integer>("volume", volume) &
        Col<Numeric<0, 0>>("close_price", close_price) & Col<Integer>("weight", weight) &
        Col<Integer>("weight_yesterday", weight_yesterday) &
        Col<Integer>("weight_today", weight_today) & Col<Integer>("weight_his", weight_his) &
        Col<Integer>("net_volume", net_volume) & Col<Boolean>("is_real_account", is_real_account) &
        Col<Boolean>("doing_delivery", doing_delivery) & Col<Integer>("net_weight", net_weight) &
        Col<Json<FrontCoreSerializer>>("his_position_details", his_position_details) &
        Col<Json<FrontCoreSerializer>>("today_position_details", today_position_details) &
        Col<Json<FrontCoreSerializer>>("tags", tags);
  }
};

// Archived copies of settled position rows.
struct DbPositionDeliveryDetail : DbPositionSnap {
  // Hides the base's TABLENAME, so code that asks the record type for its table gets this one,
  // while the columns still come from the inherited serialize.
  static constexpr const char* TABLENAME = "PositionDeliveryDetail";
};

// SaveInstrumentSnap replaces this table as a whole, so its caller must pass the rows of all
// products; a product left out loses its row, and an empty vector clears the table.
struct DbInstrumentSnap {
  static constexpr const char* TABLENAME = "InstrumentSnap";
  long id = -1;
  std::string product_id;
  // A vector, unlike the tag sets, so the order of the entries and any repeats are kept in the
  // JSON.
  std::vector<std::string> category_chinese;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Text>("product_id", product_id) &
        Col<Json<FrontCoreSerializer>>("category_chinese", category_chinese);
  }
};

// SaveTag keeps one row for each trading day and user_key by deleting the rows of that pair before
// it inserts the new one.
struct DbTag {
  static constexpr const char* TABLENAME = "DbTag";
  long id = -1;
  int trading_day = 0;
  std::string user_key;
  // An empty set is still stored as a row, because SaveTag inserts one whatever the set holds;
  // clearing a user's tags therefore leaves a row with no tags in it.
  std::set<std::string> tags;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Date>("trading_day", trading_day) & Col<Text>("user_key", user_key) &
        Col<Json<FrontCoreSerializer>>("tags", tags);
  }
};

struct DbLmMemo {
  static constexpr const char* TABLENAME = "DbLmMemo";
  long id = -1;
  int trading_day = 0;
  std::string user_key;
  std::string order_id;
  // The braces value-initialise the memo, so plain members without an initialiser start at zero
  // instead of an indeterminate value, unless the type has a constructor of its own.
  hwlib::future::MemoBase memo{};

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    // The memo fits in one JSON column because FrontCoreSerializer has a DefineStruct for
    // MemoBase; a memo field has to be described there to be stored.
    v & Col<Date>("trading_day", trading_day) & Col<Text>("user_key", user_key) &
        Col<Text>("order_id", order_id) & Col<Json<FrontCoreSerializer>>("memo", memo);
  }
};

}  // namespace lm

// Database words of the enumerations above (enum_words.cpp).
template <>
const std::map<lm::CoreStatus, const char*>& GetEnumStringMap<lm::CoreStatus>();
// These specialisations are declared in the header because C++ requires an explicit specialisation
// to be declared before its first use in every source file that uses it. They stand outside
// namespace lm, where the primary template lives.
template <>
const std::map<lm::SnapClass, const char*>& GetEnumStringMap<lm::SnapClass>();

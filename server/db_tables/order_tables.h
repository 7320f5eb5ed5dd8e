/*
 * Maps plain records to database rows: each record names its table in TABLENAME, and its
 * serialize() hands a visitor one Col per column, which ties the column's name and SQL type to a
 * member. The type lookup of a schema upgrade and the round-trip test both walk a record this way,
 * so a column is declared in one place. The row number id stays outside serialize(). Picture and
 * log tables of the same kind share one column list through inheritance and differ only in
 * TABLENAME.
 */
#pragma once
// Orders, trades, exercise orders, closed lots and deliveries of the front
// accounts: per-day pictures ("Order", "Trade", "ExecOrder") and logs.

#include <set>
#include <string>

#include "db_tables/column.h"
#include "db_tables/model_types.h"
#include "db_tables/json_columns.h"

namespace lm {

struct DbOrder {
  // ORDER is a reserved word of SQL, so this name has to stand in quotes in a statement, as
  // schema.cpp writes it when it creates the indexes.
  static constexpr const char* TABLENAME = "Order";
  // -1 marks a record not yet inserted; Insert() sets the real number, 1 for the first row of a
  // new table. serialize() leaves it out, so a comparison made through serialize() does not see
  // it.
  long id = -1;
  // A date as the decimal number yyyymmdd: 29 February 2024 is 20240229. A fresh record has 0.
  int trading_day = 0;
  // Nanoseconds since the Unix epoch, of which both back ends keep whole microseconds:
  // 1700000000123456000 comes back unchanged, but digits in the last three places may not.
  long timestamp = 0;
  hwlib::NString user_key;
  hwlib::NString investor_id;
  hwlib::NString user_id;
  hwlib::NString exchange_id;
  hwlib::NString instrument_id;
  bool is_swap_order = false;
  std::string order_id;
  std::string local_order_seq;
  double limit_price = 0;
  int volume_orign = 0;
  int volume_left = 0;
  int min_volume = 0;
  std::string exchange_order_id;
  long insert_date_time = 0;
  long last_trade_date_time = 0;
  std::string status_msg;
  // The {} gives each enum member its zero value, whether or not an enumerator has that number.
  hwlib::future::OrderStatus status{};
  hwlib::future::OrderHedgeFlag hedge_flag{};
  hwlib::future::Direction direction{};
  hwlib::future::Offset offset{};
  hwlib::future::PriceType price_type{};
  hwlib::future::OrderVolumeCondition volume_condition{};
  hwlib::future::OrderTimeCondition time_condition{};
  hwlib::future::ForceCloseReason force_close_reason{};
  long lm_account_id = 0;
  // Numbers a user's rows within a trading day. In OrderLog it is the last column of
  // OrderLog_day_user_index, after the day and the user, so the highest number of one user's day
  // can be found without reading the whole table.
  int index = 0;
  int price_decs = 0;
  std::string product_id;
  int volume_multiple = 0;
  long weight_origin = 0;
  bool is_real_account = false;
  long weight_trade = 0;
  long weight_left = 0;
  int volume_trade = 0;
  // Stored as Numeric<0, 0>, which does not cut the value to a whole number: the round-trip test
  // sends a value ending in .25 through this column and expects it back unchanged.
  double trade_price = 0;
  int trade_total_volume = 0;
  hwlib::future::MemoBase memo{};
  // A set holds each key once and in sorted order, so two records with the same keys compare equal
  // however they were filled.
  std::set<std::string> trade_key_set;
  std::set<std::string> tags;

  // A column added here reaches a newly initialised database, but not one kept in place:
  // UpgradeSchema() appends only the columns it names, so such a database needs an
  // AddMissingColumn() call too. The names "trading_day", "user_key" and "index" are repeated as
  // text in the index list of schema.cpp and have to change together with it.
  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    // Each & returns the visitor, so the columns are visited in the order written. A Col refers to
    // the member itself, which lets a reading visitor fill the record through the same list; for
    // that reason serialize() is not const.
    v & Col<Date>("trading_day", trading_day) & Col<TimeStamp>("timestamp", timestamp) &
        Col<Text>("user_key", user_key) & Col<Text>("investor_id", investor_id) &
        Col<Text>("user_id", user_id) & Col<Text>("exchange_id", exchange_id) &
        Col<Text>("instrument_id", instrument_id) & Col<Boolean>("is_swap_order", is_swap_order) &
        Col<Text>("order_id", order_id) & Col<Text>("local_order_seq", local_order_seq) &
        Col<Numeric<20, 4>>("limit_price", limit_price) & Col<Integer>("volume_orign", volume_orign) &
        Col<Integer>("volume_left", volume_left) & Col<Integer>("min_volume", min_volume) &
        Col<Text>("exchange_order_id", exchange_order_id) &
        Col<TimeStamp>("insert_date_time", insert_date_time) &
        Col<TimeStamp>("last_trade_date_time", last_trade_date_time) &
        Col<Text>("status_msg", status_msg) & Col<Enum>("status", status) &
        Col<Enum>("hedge_flag", hedge_flag) & Col<Enum>("direction", direction) &
        Col<Enum>("offset", offset) & Col<Enum>("price_type", price_type) &
        Col<Enum>("volume_condition", volume_condition) & Col<Enum>("time_condition", time_condition) &
        Col<Enum>("force_close_reason", force_close_reason) &
        Col<Integer>("lm_account_id", lm_account_id) & Col<Integer>("index", index) &
        Col<Integer>("price_decs", price_decs) & Col<Text>("product_id", product_id) &
        Col<Integer>("volume_multiple", volume_multiple) & Col<Integer>("weight_origin", weight_origin) &
        Col<Boolean>("is_real_account", is_real_account) & Col<Integer>("weight_trade", weight_trade) &
        Col<Integer>("weight_left", weight_left) & Col<Integer>("volume_trade", volume_trade) &
        Col<Numeric<0, 0>>("trade_price", trade_price) &
        Col<Integer>("trade_total_volume", trade_total_volume) &
        Col<Json<FrontCoreSerializer>>("memo", memo) &
        Col<Json<FrontCoreSerializer>>("trade_key_set", trade_key_set) &
        Col<Json<FrontCoreSerializer>>("tags", tags);
  }
};

// Inherits serialize(), so a column added to DbOrder appears in both tables. TABLENAME hides the
// base's constant and is chosen by static type: a template given DbOrder uses "Order" even when
// the object is a DbOrderLog.
struct DbOrderLog : DbOrder {
  static constexpr const char* TABLENAME = "OrderLog";
};

struct DbTrade {
  static constexpr const char* TABLENAME = "Trade";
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
  // Commission and close_profit are stored as Numeric<20, 2>, while price has Numeric<20, 4>; the
  // round-trip sample stays within two decimals for this reason.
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
  // Shares the Integer column type with the int members, yet may pass 32 bits: the round-trip test
  // stores values above 3000000000 in long members.
  long weight = 0;
  std::set<std::string> tags;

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
        Col<Json<FrontCoreSerializer>>("tags", tags);
  }
};

// Has the columns of DbTrade, but its index also covers "index" after the day and the user, where
// the one on "Trade" stops at the user.
struct DbTradeLog : DbTrade {
  static constexpr const char* TABLENAME = "TradeLog";
};

// Here the log is the base and the picture derives from it, the reverse of orders and trades;
// columns for both tables belong in this record.
struct DbExecOrderLog {
  static constexpr const char* TABLENAME = "ExecOrderLog";
  long id = -1;
  int trading_day = 0;
  long timestamp = 0;
  hwlib::NString investor_id;
  hwlib::NString user_key;
  hwlib::NString exchange_id;
  hwlib::NString instrument_id;
  std::string exec_order_id;
  std::string exchange_exec_order_sysid;
  int volume = 0;
  // A PosiDirection, not the Direction of orders and trades, so its stored words come from a
  // different enum's map.
  hwlib::future::PosiDirection direction{};
  // The column is called "offsetflag" too, where the order, trade and close tables say "offset"; a
  // condition shared between the tables has to allow for that.
  hwlib::future::Offset offsetflag{};
  hwlib::future::OrderHedgeFlag hedge_flag{};
  hwlib::future::ExecActionType exec_action_type{};
  hwlib::future::ExecOrderCloseFlag exec_close_flag{};
  hwlib::future::ExecOrderResultType exec_result{};
  long insert_date_time = 0;
  long cancel_time = 0;
  std::string status_msg;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Date>("trading_day", trading_day) & Col<TimeStamp>("timestamp", timestamp) &
        Col<Text>("investor_id", investor_id) & Col<Text>("user_key", user_key) &
        Col<Text>("exchange_id", exchange_id) & Col<Text>("instrument_id", instrument_id) &
        Col<Text>("exec_order_id", exec_order_id) &
        Col<Text>("exchange_exec_order_sysid", exchange_exec_order_sysid) &
        Col<Integer>("volume", volume) & Col<Enum>("direction", direction) &
        Col<Enum>("offsetflag", offsetflag) & Col<Enum>("hedge_flag", hedge_flag) &
        Col<Enum>("exec_action_type", exec_action_type) &
        Col<Enum>("exec_close_flag", exec_close_flag) & Col<Enum>("exec_result", exec_result) &
        Col<TimeStamp>("insert_date_time", insert_date_time) &
        Col<TimeStamp>("cancel_time", cancel_time) & Col<Text>("status_msg", status_msg);
  }
};

struct DbExecOrder : DbExecOrderLog {
  static constexpr const char* TABLENAME = "ExecOrder";
};

// One closed lot of a closing trade.
struct DbCloseLog {
  // This table has no "trading_day" column. Its rows are found by "close_trading_day" and
  // "user_key", the columns of the index CloseLog_day_user.
  static constexpr const char* TABLENAME = "CloseLog";
  long id = -1;
  std::string user_key;
  std::string investor_id;
  std::string user_id;
  long lm_account_id = 0;
  std::string exchange_id;
  std::string instrument_id;
  std::string product_id;
  hwlib::future::Offset offset{};
  hwlib::future::Direction direction{};
  hwlib::future::PositionHedgeType hedge_type{};
  int price_decs = 0;
  int volume = 0;
  int volume_multiple = 0;
  long weight = 0;
  // The open_ members describe the trade that opened the lot and the close_ members the one that
  // closed it. A closing trade that uses up lots of two opening trades therefore gives two rows
  // with the same close_exchange_trade_id.
  int open_trading_day = 0;
  long open_timestamp = 0;
  std::string open_exchange_order_id;
  std::string open_exchange_trade_id;
  double open_price = 0;
  int close_trading_day = 0;
  long close_timestamp = 0;
  std::string close_exchange_order_id;
  std::string close_exchange_trade_id;
  double close_price = 0;
  double close_profit = 0;
  double close_profit_by_open = 0;
  bool is_real_account = false;
  std::set<std::string> tags;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    // The prices and profits of this table use Numeric<0, 0>, not the fixed decimals of "Trade",
    // so a close_profit here may carry more decimals than the one stored with the trade.
    v & Col<Text>("user_key", user_key) & Col<Text>("investor_id", investor_id) &
        Col<Text>("user_id", user_id) & Col<Integer>("lm_account_id", lm_account_id) &
        Col<Text>("exchange_id", exchange_id) & Col<Text>("instrument_id", instrument_id) &
        Col<Text>("product_id", product_id) & Col<Enum>("offset", offset) &
        Col<Enum>("direction", direction) & Col<Enum>("hedge_type", hedge_type) &
        Col<Integer>("price_decs", price_decs) & Col<Integer>("volume", volume) &
        Col<Integer>("volume_multiple", volume_multiple) & Col<Integer>("weight", weight) &
        Col<Date>("open_trading_day", open_trading_day) &
        Col<TimeStamp>("open_timestamp", open_timestamp) &
        Col<Text>("open_exchange_order_id", open_exchange_order_id) &
        Col<Text>("open_exchange_trade_id", open_exchange_trade_id) &
        Col<Numeric<0, 0>>("open_price", open_price) &
        Col<Date>("close_trading_day", close_trading_day) &
        Col<TimeStamp>("close_timestamp", close_timestamp) &
        Col<Text>("close_exchange_order_id", close_exchange_order_id) &
        Col<Text>("close_exchange_trade_id", close_exchange_trade_id) &
        Col<Numeric<0, 0>>("close_price", close_price) &
        Col<Numeric<0, 0>>("close_profit", close_profit) &
        Col<Numeric<0, 0>>("close_profit_by_open", close_profit_by_open) &
        Col<Boolean>("is_real_account", is_real_account) &
        Col<Json<FrontCoreSerializer>>("tags", tags);
  }
};

struct DbDeliveryLog {
  static constexpr const char* TABLENAME = "DeliveryLog";
  long id = -1;
  std::string user_key;
  // Kept apart from trading_day, which is the date that the index DeliveryLog_day_user covers; a
  // search by delivery_day alone gets no help from that index.
  int delivery_day = 0;
  int trading_day = 0;
  long timestamp = 0;
  std::string exchange_id;
  std::string instrument_id;
  hwlib::future::Direction direction{};
  // A long here, where the volumes of the other records are int.
  long volume = 0;
  int group_id = 0;
  double price = 0;
  double amount = 0;
  double commission = 0;
  double margin = 0;
  double profit = 0;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    // All five amounts have four decimals, commission included, which "Trade" stores with two.
    v & Col<Text>("user_key", user_key) & Col<Date>("delivery_day", delivery_day) &
        Col<Date>("trading_day", trading_day) & Col<TimeStamp>("timestamp", timestamp) &
        Col<Text>("exchange_id", exchange_id) & Col<Text>("instrument_id", instrument_id) &
        Col<Enum>("direction", direction) & Col<Integer>("volume", volume) &
        Col<Integer>("group_id", group_id) & Col<Numeric<20, 4>>("price", price) &
        Col<Numeric<20, 4>>("amount", amount) & Col<Numeric<20, 4>>("commission", commission) &
        Col<Numeric<20, 4>>("margin", margin) & Col<Numeric<20, 4>>("profit", profit);
  }
};

}  // namespace lm

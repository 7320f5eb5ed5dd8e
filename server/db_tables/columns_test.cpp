// Every table's declared columns, in order, with tag, member width and secret
// marking, against the table definitions; and the fresh records' values.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <type_traits>

#include "db_tables/schema.h"

namespace lm {

namespace db {
namespace {

// Declared without a body, so a tag that has no specialisation below stops the build at Get()
// instead of yielding a wrong name. A new column tag needs its own specialisation here before a
// table that uses it can be listed.
template <class Tag>
struct TagName;
template <>
struct TagName<Integer> {
  static std::string Get() { return "Integer"; }
};
template <>
struct TagName<Text> {
  static std::string Get() { return "Text"; }
};
template <>
struct TagName<Date> {
  static std::string Get() { return "Date"; }
};
template <>
struct TagName<TimeStamp> {
  static std::string Get() { return "TimeStamp"; }
};
template <>
struct TagName<Boolean> {
  static std::string Get() { return "Boolean"; }
};
template <>
struct TagName<Enum> {
  static std::string Get() { return "Enum"; }
};
// Both arguments go into the name with a comma and no space, which is how the entries of kColumns
// are written. Changing a column from Numeric<20,2> to Numeric<20,4> changes its listed text and
// so fails the comparison.
template <int P, int S>
struct TagName<Numeric<P, S>> {
  static std::string Get() { return "Numeric<" + std::to_string(P) + "," + std::to_string(S) + ">"; }
};
// Names the inner tag by asking TagName again: Secret<Text> gives "Secret<", then "Text", then
// ">". The marking is thus part of the compared text, and a password column declared as plain Text
// no longer matches its entry.
template <class Tag>
struct TagName<Secret<Tag>> {
  static std::string Get() { return "Secret<" + TagName<Tag>::Get() + ">"; }
};

// Only declared here; the specialisations below supply the spelling of each serializer a listed
// Json column uses. They must be declared before the first use that would instantiate the
// template, so the one for a new serializer belongs in this group, ahead of the tests.
template <class S>
const char* SerializerName();
template <>
const char* SerializerName<FrontCoreSerializer>() { return "FrontCoreSerializer"; }
template <>
const char* SerializerName<SelfTradeSerializer>() { return "SelfTradeSerializer"; }
template <>
const char* SerializerName<BasicJsonSerializer>() { return "BasicJsonSerializer"; }
template <>
const char* SerializerName<ActionSerializer>() { return "ActionSerializer"; }
template <>
const char* SerializerName<MessageSerializer>() { return "MessageSerializer"; }
template <>
const char* SerializerName<PositionDividerSerializer>() { return "PositionDividerSerializer"; }

// The serializer is spelled out so that two Json columns differing only in it are told apart.
// Message has content:Json<MessageSerializer>; moving that column to BasicJsonSerializer would
// leave its name and tag kind alone but still fail the test.
template <class S>
struct TagName<Json<S>> {
  static std::string Get() { return std::string("Json<") + SerializerName<S>() + ">"; }
};

// "name:Tag", with ":i" or ":l" for the width of an integer member.
struct ColumnLister {
  // Grows by one entry per field, in the order in which serialize hands the fields over, so the
  // finished text records the column order too. It is not cleared anywhere: each record needs a
  // fresh lister, or the next table's columns would be appended to the last one's.
  std::string text;

  // Stands in for the archive that serialize feeds with fields. The member type and the tag are
  // deduced from the field, and only those two and the name are used; the member's value is not
  // read, so a default record is enough. For Role the text grows from "role_name:Text" to
  // "role_name:Text role_description:Text", then gains " permission:Integer:l" for the 8-byte
  // member and " deleted:Boolean" for the bool.
  template <class C, class Tag>
  ColumnLister& operator&(DbField<C, Tag> f) {
    // The space goes in front of every entry but the first, so the text has no space at either
    // end. The comparison is exact and would fail on one.
    if (!text.empty()) text += ' ';
    text += std::string(f.name) + ":" + TagName<Tag>::Get();
    // Goes by the member's C++ type, not by the tag. Enum types are not integral and bool is ruled
    // out, so such members get no suffix, while dates and times kept as integers do:
    // trading_day:Date:i, timestamp:TimeStamp:l.
    if constexpr (std::is_integral_v<C> && !std::is_same_v<C, bool>) {
      // There are only two suffixes, so an integer member of another size, such as a short, stops
      // the build here rather than being listed under a wrong width.
      static_assert(sizeof(C) == 4 || sizeof(C) == 8);
      // The same tag can sit on members of either width, and this is what tells them apart: in
      // DeliveryLog, volume:Integer:l is 8 bytes and group_id:Integer:i is 4. Widening a member
      // without touching its tag therefore still shows up as a difference.
      text += sizeof(C) == 4 ? ":i" : ":l";
    }
    // Handing back the same lister lets serialize chain its fields in one expression; they are
    // taken from left to right, which keeps them in declared order.
    return *this;
  }
};

// The expected table name and column text, one entry per table, in the order in which
// ForEachSchemaTable visits the tables. The position matters: the test pairs entries by index and
// does not search by name, so a new table's entry goes at its place in that order. The pieces of
// one text are joined by the compiler with nothing in between, so each piece but the last must end
// in a space, or two columns run together. The id that the records carry is not part of these
// texts.
const std::pair<const char*, const char*> kColumns[] = {
    {"SysConfig",
      "config_key:Text config_value:Text config_desc:Text"},
    {"AccountSnap",
      "trading_day:Date:i timestamp:TimeStamp:l snap_type:Enum user_key:Text investor_id:Text "
      "currency:Text pre_balance:Numeric<20,2> deposit:Numeric<20,2> withdraw:Numeric<20,2> "
      "close_profit:Numeric<20,2> commission:Numeric<20,2> option_exec_commission:Numeric<20,2> "
      "adjust_commission:Numeric<20,2> premium:Numeric<20,2> position_profit:Numeric<20,2> "
      "option_exec_profit:Numeric<20,2> float_profit:Numeric<20,2> client_equity:Numeric<20,2> "
      "balance:Numeric<20,2> margin:Numeric<20,2> frozen_margin:Numeric<20,2> "
      "frozen_commission:Numeric<20,2> frozen_premium:Numeric<20,2> available:Numeric<20,2> "
      "delivery_payment:Numeric<20,2> delivery_settle_trading_day:Date:i "
      "delivery_commission:Numeric<20,2> delivery_margin:Numeric<20,2> delivery_profit:Numeric<20,2> "
      "risk_ratio:Numeric<0,0> ref_risk_ratio:Numeric<0,0> option_market_value:Numeric<20,2> "
      "option_buy_market_value:Numeric<20,2> option_sell_market_value:Numeric<20,2> "
      "is_real_account:Boolean lm_account_id:Integer:l tags:Json<FrontCoreSerializer>"},
    {"BackendAccount",
      "alias_name:Text server_id:Integer:l server_name:Text user_name:Text password:Secret<Text> "
      "deleted:Boolean"},
    {"Channel",
      "owner:Text title:Text type:Text members:Json<BasicJsonSerializer> deleted:Boolean"},
    {"CloseLog",
      "user_key:Text investor_id:Text user_id:Text lm_account_id:Integer:l exchange_id:Text "
      "instrument_id:Text product_id:Text offset:Enum direction:Enum hedge_type:Enum "
      "price_decs:Integer:i volume:Integer:i volume_multiple:Integer:i weight:Integer:l "
      "open_trading_day:Date:i open_timestamp:TimeStamp:l open_exchange_order_id:Text "
      "open_exchange_trade_id:Text open_price:Numeric<0,0> close_trading_day:Date:i "
      "close_timestamp:TimeStamp:l close_exchange_order_id:Text close_exchange_trade_id:Text "
      "close_price:Numeric<0,0> close_profit:Numeric<0,0> close_profit_by_open:Numeric<0,0> "
      "is_real_account:Boolean tags:Json<FrontCoreSerializer>"},
    {"FrontCoreStatus",
      "trading_day:Integer:i status:Enum"},
    {"Group",
      "parent_group_id:Integer:l group_name:Text deleted:Boolean"},
    {"Message",
      "type:Text content:Json<MessageSerializer> channel_id:Integer:l sender_user_id:Integer:l "
      "sender_alias:Text sender_user_name:Text create_date_time:Integer:l "
      "read_members:Json<MessageSerializer>"},
    {"Order",
      "trading_day:Date:i timestamp:TimeStamp:l user_key:Text investor_id:Text user_id:Text "
      "exchange_id:Text instrument_id:Text is_swap_order:Boolean order_id:Text local_order_seq:Text "
      "limit_price:Numeric<20,4> volume_orign:Integer:i volume_left:Integer:i min_volume:Integer:i "
      "exchange_order_id:Text insert_date_time:TimeStamp:l last_trade_date_time:TimeStamp:l "
      "status_msg:Text status:Enum hedge_flag:Enum direction:Enum offset:Enum price_type:Enum "
      "volume_condition:Enum time_condition:Enum force_close_reason:Enum lm_account_id:Integer:l "
      "index:Integer:i price_decs:Integer:i product_id:Text volume_multiple:Integer:i "
      "weight_origin:Integer:l is_real_account:Boolean weight_trade:Integer:l weight_left:Integer:l "
      "volume_trade:Integer:i trade_price:Numeric<0,0> trade_total_volume:Integer:i "
      "memo:Json<FrontCoreSerializer> trade_key_set:Json<FrontCoreSerializer> "
      "tags:Json<FrontCoreSerializer>"},
    {"OrderLog",
      "trading_day:Date:i timestamp:TimeStamp:l user_key:Text investor_id:Text user_id:Text "
      "exchange_id:Text instrument_id:Text is_swap_order:Boolean order_id:Text local_order_seq:Text "
      "limit_price:Numeric<20,4> volume_orign:Integer:i volume_left:Integer:i min_volume:Integer:i "
      "exchange_order_id:Text insert_date_time:TimeStamp:l last_trade_date_time:TimeStamp:l "
      "status_msg:Text status:Enum hedge_flag:Enum direction:Enum offset:Enum price_type:Enum "
      "volume_condition:Enum time_condition:Enum force_close_reason:Enum lm_account_id:Integer:l "
      "index:Integer:i price_decs:Integer:i product_id:Text volume_multiple:Integer:i "
      "weight_origin:Integer:l is_real_account:Boolean weight_trade:Integer:l weight_left:Integer:l "
      "volume_trade:Integer:i trade_price:Numeric<0,0> trade_total_volume:Integer:i "
      "memo:Json<FrontCoreSerializer> trade_key_set:Json<FrontCoreSerializer> "
      "tags:Json<FrontCoreSerializer>"},
    {"PositionSnap",
      "trading_day:Date:i timestamp:TimeStamp:l snap_type:Enum user_key:Text investor_id:Text "
      "exchange_id:Text instrument_id:Text snap_price:Numeric<20,4> hedge_type:Enum direction:Enum "
      "volume_yesterday:Integer:i volume_today:Integer:i volume_his:Integer:i volume_comb:Integer:i "
      "volume_today_frozen:Integer:i volume_his_frozen:Integer:i open_price:Numeric<20,4> "
      "float_profit:Numeric<20,2> position_price:Numeric<20,4> position_profit:Numeric<20,2> "
      "close_profit:Numeric<20,2> close_profit_by_open:Numeric<20,2> margin:Numeric<20,2> "
      "market_value:Numeric<20,2> commission:Numeric<20,2> premium:Numeric<20,2> "
      "lm_account_id:Integer:l price_decs:Integer:i product_id:Text volume_multiple:Integer:i "
      "volume:Integer:i close_price:Numeric<0,0> weight:Integer:l weight_yesterday:Integer:l "
      "weight_today:Integer:l weight_his:Integer:l net_volume:Integer:i is_real_account:Boolean "
      "doing_delivery:Boolean net_weight:Integer:l his_position_details:Json<FrontCoreSerializer> "
      "today_position_details:Json<FrontCoreSerializer> tags:Json<FrontCoreSerializer>"},
    {"ProxyOrderKeyRelation",
      "trading_day:Integer:i front_user_key:Text front_order_id:Text back_user_key:Text "
      "back_order_id:Text"},
    {"RateConfig",
      "group_id:Integer:l config:Text"},
    {"RealOrderKeyRelation",
      "trading_day:Integer:i back_account_id:Integer:l front_order_id:Text back_order_id:Text"},
    {"RealExecOrderKeyRelation",
      "trading_day:Integer:i back_account_id:Integer:l front_order_id:Text back_order_id:Text"},
    {"ExecOrderLog",
      "trading_day:Date:i timestamp:TimeStamp:l investor_id:Text user_key:Text exchange_id:Text "
      "instrument_id:Text exec_order_id:Text exchange_exec_order_sysid:Text volume:Integer:i "
      "direction:Enum offsetflag:Enum hedge_flag:Enum exec_action_type:Enum exec_close_flag:Enum "
      "exec_result:Enum insert_date_time:TimeStamp:l cancel_time:TimeStamp:l status_msg:Text"},
    {"ExecOrder",
      "trading_day:Date:i timestamp:TimeStamp:l investor_id:Text user_key:Text exchange_id:Text "
      "instrument_id:Text exec_order_id:Text exchange_exec_order_sysid:Text volume:Integer:i "
      "direction:Enum offsetflag:Enum hedge_flag:Enum exec_action_type:Enum exec_close_flag:Enum "
      "exec_result:Enum insert_date_time:TimeStamp:l cancel_time:TimeStamp:l status_msg:Text"},
    {"RiskControlRule",
      "name:Text group_id:Integer:l mode:Integer:i when:Integer:i expression:Text "
      "expression_variables:Json<ActionSerializer> variable_value:Json<ActionSerializer> details:Text "
      "scope:Json<ActionSerializer> check_time:Text actions:Json<ActionSerializer> enable:Boolean "
      "version:Integer:i"},
    {"Role",
      "role_name:Text role_description:Text permission:Integer:l deleted:Boolean"},
    {"Trade",
      "trading_day:Date:i timestamp:TimeStamp:l user_key:Text investor_id:Text user_id:Text "
      "exchange_trade_id:Text exchange_order_id:Text exchange_id:Text instrument_id:Text order_id:Text "
      "volume:Integer:i price:Numeric<20,4> trade_date_time:TimeStamp:l commission:Numeric<20,2> "
      "close_profit:Numeric<20,2> hedge_flag:Enum direction:Enum offset:Enum lm_account_id:Integer:l "
      "price_decs:Integer:i product_id:Text index:Integer:i ins_class:Enum volume_multiple:Integer:i "
      "is_real_account:Boolean weight:Integer:l tags:Json<FrontCoreSerializer>"},
    {"TradeLog",
      "trading_day:Date:i timestamp:TimeStamp:l user_key:Text investor_id:Text user_id:Text "
      "exchange_trade_id:Text exchange_order_id:Text exchange_id:Text instrument_id:Text order_id:Text "
      "volume:Integer:i price:Numeric<20,4> trade_date_time:TimeStamp:l commission:Numeric<20,2> "
      "close_profit:Numeric<20,2> hedge_flag:Enum direction:Enum offset:Enum lm_account_id:Integer:l "
      "price_decs:Integer:i product_id:Text index:Integer:i ins_class:Enum volume_multiple:Integer:i "
      "is_real_account:Boolean weight:Integer:l tags:Json<FrontCoreSerializer>"},
    {"TradeModeConfig",
      "group_id:Integer:l mode:Integer:i backend_id:Integer:l server_id:Integer:l"},
    {"Trader",
      "trader_name:Text password:Secret<Text> alias_name:Text trader_type:Enum group_id:Integer:l "
      "server_id:Integer:l deleted:Boolean status:Integer:i status_msg:Text"},
    {"TransferRecord",
      "date_time:Integer:l trading_day:Integer:i trader_id:Integer:l operator_id:Integer:l "
      "transaction_type:Enum amount:Numeric<0,0> description:Text"},
    {"User",
      "user_name:Text password:Secret<Text> alias_name:Text group_id:Integer:l role_id:Integer:l "
      "permission_mask:Integer:l deleted:Boolean credential_epoch:Integer:l"},
    {"UserLoginRecords",
      "login_user:Text login_time:TimeStamp:l login_result:Enum login_ip:Text"},
    {"PositionDetailInfo",
      "user_key:Text symbol:Text position_details:Json<PositionDividerSerializer>"},
    {"DbLmMemo",
      "trading_day:Date:i user_key:Text order_id:Text memo:Json<FrontCoreSerializer>"},
    {"Settlement",
      "trading_day:Integer:i user_key:Text state:Enum settlement:Text"},
    {"SelfTradeRule",
      "proxy_on:Boolean backend_group_on:Boolean backend_rule_map:Json<SelfTradeSerializer>"},
    {"DeliveryLog",
      "user_key:Text delivery_day:Date:i trading_day:Date:i timestamp:TimeStamp:l exchange_id:Text "
      "instrument_id:Text direction:Enum volume:Integer:l group_id:Integer:i price:Numeric<20,4> "
      "amount:Numeric<20,4> commission:Numeric<20,4> margin:Numeric<20,4> profit:Numeric<20,4>"},
    {"ExerciseStatement",
      "trading_day:Date:i user_key:Text timestamp:TimeStamp:l exchange_id:Text product_id:Text "
      "instrument_id:Text direction:Enum is_exercise:Boolean volume:Integer:i hedge_type:Enum "
      "price:Numeric<20,4> amount:Numeric<20,4> profit:Numeric<20,4> commission:Numeric<20,4> mark:Text"},
    {"PositionDeliveryDetail",
      "trading_day:Date:i timestamp:TimeStamp:l snap_type:Enum user_key:Text investor_id:Text "
      "exchange_id:Text instrument_id:Text snap_price:Numeric<20,4> hedge_type:Enum direction:Enum "
      "volume_yesterday:Integer:i volume_today:Integer:i volume_his:Integer:i volume_comb:Integer:i "
      "volume_today_frozen:Integer:i volume_his_frozen:Integer:i open_price:Numeric<20,4> "
      "float_profit:Numeric<20,2> position_price:Numeric<20,4> position_profit:Numeric<20,2> "
      "close_profit:Numeric<20,2> close_profit_by_open:Numeric<20,2> margin:Numeric<20,2> "
      "market_value:Numeric<20,2> commission:Numeric<20,2> premium:Numeric<20,2> "
      "lm_account_id:Integer:l price_decs:Integer:i product_id:Text volume_multiple:Integer:i "
      "volume:Integer:i close_price:Numeric<0,0> weight:Integer:l weight_yesterday:Integer:l "
      "weight_today:Integer:l weight_his:Integer:l net_volume:Integer:i is_real_account:Boolean "
      "doing_delivery:Boolean net_weight:Integer:l his_position_details:Json<FrontCoreSerializer> "
      "today_position_details:Json<FrontCoreSerializer> tags:Json<FrontCoreSerializer>"},
    {"InstrumentSnap",
      "product_id:Text category_chinese:Json<FrontCoreSerializer>"},
    {"AbnormalExerciseStatement",
      "trading_day:Date:i user_key:Text timestamp:TimeStamp:l exchange_id:Text product_id:Text "
      "instrument_id:Text direction:Enum is_exercise:Boolean volume:Integer:i hedge_type:Enum "
      "price:Numeric<20,4> amount:Numeric<20,4> profit:Numeric<20,4> commission:Numeric<20,4> mark:Text "
      "unit_id:Integer:l"},
    {"AbnormalTradeLog",
      "trading_day:Date:i timestamp:TimeStamp:l user_key:Text investor_id:Text user_id:Text "
      "exchange_trade_id:Text exchange_order_id:Text exchange_id:Text instrument_id:Text order_id:Text "
      "volume:Integer:i price:Numeric<20,4> trade_date_time:TimeStamp:l commission:Numeric<20,2> "
      "close_profit:Numeric<20,2> hedge_flag:Enum direction:Enum offset:Enum lm_account_id:Integer:l "
      "price_decs:Integer:i product_id:Text index:Integer:i ins_class:Enum volume_multiple:Integer:i "
      "is_real_account:Boolean weight:Integer:l unit_id:Integer:l"},
    {"ProxyExecOrderKeyRelation",
      "trading_day:Integer:i front_user_key:Text front_order_id:Text back_user_key:Text "
      "back_order_id:Text"},
    {"RateLimit",
      "interface:Enum rate:Integer:i refill_rate:Integer:i"},
    {"TraderLoginRecords",
      "timestamp:TimeStamp:l user_key:Text backend_id:Integer:l client_ip:Text client_port:Integer:i "
      "client_app_id:Text client_mac_address:Text client_system_info:Text"},
    {"DbTag",
      "trading_day:Date:i user_key:Text tags:Json<FrontCoreSerializer>"},
};

// Walks the schema's tables and kColumns side by side. A table that is moved, renamed or given
// other columns fails at its own index; one inserted in the middle also shifts all later pairs, so
// the first reported mismatch is the one to look at.
TEST(Columns, EveryTableInCreationOrder) {
  size_t i = 0;
  // The lambda has no parameter from which T could be deduced, so the caller has to name the
  // record type explicitly for each table. The index is captured by reference and so carries over
  // from one table to the next.
  ForEachSchemaTable([&]<class T>() {
    // Keeps the next lines from reading past the end of kColumns when the schema has more tables
    // than entries. A failing ASSERT returns from the lambda only, not from the test, so the walk
    // goes on to the next table.
    ASSERT_LT(i, std::size(kColumns));
    // Compares characters; a plain equality check on two C strings would compare their addresses.
    // It does not stop on failure, so the columns of a misnamed table are checked as well.
    EXPECT_STREQ(T::TABLENAME, kColumns[i].first);
    ColumnLister lister;
    T record;
    record.serialize(lister);
    // The table name is added to the message because the texts of some tables are identical, Order
    // and OrderLog for example, and would not show which one failed.
    EXPECT_EQ(lister.text, kColumns[i].second) << T::TABLENAME;
    ++i;
  });
  // Catches the opposite case to the bound check above: a schema that visits fewer tables than
  // expected would pass every comparison and end here with, say, 39. Adding a table means raising
  // this number along with adding its entry.
  EXPECT_EQ(i, 40u);
}

// Pins the values a record has before anything is assigned to it. The records are plain locals, so
// a number without an initialiser would hold an indeterminate value rather than zero; these checks
// notice when an initialiser is dropped or changed. Code that fills in only some members depends
// on the rest having these values.
TEST(Columns, FreshRecords) {
  Role role;
  EXPECT_EQ(role.id, -1);
  EXPECT_EQ(role.permission, 0);
  EXPECT_FALSE(role.deleted);
  // A new user starts in group 1 with role 1, not with the -1 that its own id starts from, and
  // with no bit set in its permission mask.
  User user;
  EXPECT_EQ(user.id, -1);
  EXPECT_EQ(user.group_id, 1);
  EXPECT_EQ(user.role_id, 1);
  EXPECT_EQ(user.permission_mask, 0);
  EXPECT_FALSE(user.deleted);
  // Group and server start differently: the group is 1 as for a user, while the server is -1. The
  // type starts as INVALID, so a real one has to be set explicitly.
  Trader trader;
  EXPECT_EQ(trader.id, -1);
  EXPECT_EQ(trader.group_id, 1);
  EXPECT_EQ(trader.server_id, -1);
  EXPECT_EQ(trader.status, 0);
  EXPECT_FALSE(trader.deleted);
  EXPECT_EQ(trader.trader_type, TraderType::INVALID);
  // Here the trading day is a plain number starting at 0, and the state starts at INIT.
  DbSettlement settlement;
  EXPECT_EQ(settlement.id, -1);
  EXPECT_EQ(settlement.trading_day, 0);
  EXPECT_EQ(settlement.state, SettlementState::INIT);
  // The two ids of this record do not share a start value: its own is -1, the account it refers to
  // is 0. Code testing for an unset account cannot use the same value for both.
  RealOrderKeyRelation real;
  EXPECT_EQ(real.id, -1);
  EXPECT_EQ(real.back_account_id, 0);
  // For these two only the id is checked, on a temporary that lives until the end of the
  // statement.
  EXPECT_EQ(TransferRecord().id, -1);
  EXPECT_EQ(SysConfig().id, -1);
  DbPositionSnap pos;
  // The direction is checked by its numeric value, 0, whereas the hedge type is checked by its
  // named value. Renumbering the Direction enum would change what a fresh snapshot holds without
  // failing this line.
  EXPECT_EQ(pos.direction, hwlib::future::Direction(0));
  EXPECT_EQ(pos.hedge_type, hwlib::future::PositionHedgeType::SPECULATION);
  // A text default: a channel whose type is not set carries "channel", not an empty string.
  EXPECT_EQ(Channel().type, "channel");
}

}  // namespace
}  // namespace db

}  // namespace lm

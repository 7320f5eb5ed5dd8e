/*
 * Pins the JSON form of the client protocol: key order, enum words, number tokens, request
 * reading, refused messages, password masking and the user tree. Texts enter through
 * KdpMessage::Parse and Read or through ReadUserTree. Records leave through ToKdpJson,
 * WriteUserTree and MakeRtnData, and are then searched as text or parsed again and inspected. Many
 * tests loop over a local table and put the case into the failure message, so a broken row can be
 * told from its neighbours. The tests share constants and small helpers but no mutable state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "front/front_session.h"
#include "front/kdp_protocol.h"
#include "front/kdp_protocol_json.h"
#include "front/kdp_user.h"
#include "serialize/hostile_json_test_texts.h"

namespace hwlib::future::kdp {
namespace {

// NaN is unequal to itself, so tests that expect it must ask std::isnan and cannot use EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

rapidjson::Document ParseJson(const std::string& text) {
  rapidjson::Document doc;
  // The flag is needed because the protocol writes NaN and the infinities as bare tokens, which a
  // strict parse would refuse. Parsing from c_str() ends at the first zero byte.
  doc.Parse<rapidjson::kParseNanAndInfFlag>(text.c_str());
  // A parse error is recorded without ending the test, because a fatal assertion cannot be used in
  // a function that returns a value.
  EXPECT_FALSE(doc.HasParseError()) << text;
  return doc;
}

// RapidJSON keeps members in the order of the text and does not merge duplicates, so the result
// shows both the order and any repeated key.
std::vector<std::string> KeysOf(const rapidjson::Value& object) {
  std::vector<std::string> keys;
  for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) keys.emplace_back(m->name.GetString());
  return keys;
}

// Wraps a copy of the record, so changing the original afterwards does not affect the node. The
// default key serves tests that do not look at the node's own key, which is separate from the name
// it gets in a map.
template <typename T>
std::shared_ptr<hwlib::ContentNode<T>> Node(const T& record, const std::string& key = "k") {
  auto node = std::make_shared<hwlib::ContentNode<T>>(key);
  node->content = std::make_shared<const T>(record);
  return node;
}

// Returns null after a failed parse, having recorded the failure. Callers that go on to use the
// message in a loop therefore assert on it first.
std::unique_ptr<KdpMessage> MustParse(const std::string& text) {
  std::string err;
  auto message = KdpMessage::Parse(text, &err);
  EXPECT_TRUE(message) << text << ": " << err;
  return message;
}

// ---- Enum words -----------------------------------------------------------------------------

TEST(KdpEnumWordsTest, ValueOutsideItsTableStillWritesValidJson) {
  // Neither value is in the table for ordinary orders, so the writer falls back to the decimal
  // code in quotes. Both codes are 5. Using strings keeps the kind of the key the same for a
  // client whether or not the value has a word.
  lm::LmOrder order;
  order.offset = Offset::OPEN_AND_CLOSE;  // an exercise-only word
  order.hedge_flag = OrderHedgeFlag::COVERED;
  auto doc = ParseJson(ToKdpJson(order));
  EXPECT_STREQ(doc["offset"].GetString(), "5");
  EXPECT_STREQ(doc["hedge_flag"].GetString(), "5");
}

// ---- Numbers --------------------------------------------------------------------------------

TEST(KdpNumberFormTest, DoublesKeepDecimalPointAndWriteBareNaNAndInfinities) {
  lm::LmAccount account;
  account.pre_balance = kNaN;
  account.deposit = kInf;
  account.withdraw = -kInf;
  account.close_profit = 1.0;
  account.commission = 0.1;
  // An integral zero in a double field must still come out as 0.0, so that a client can tell a
  // double key from an int key by its text.
  account.premium = 0;
  account.margin = 1e21;
  // The raw text is searched because parsing it again would hide the difference between 1 and 1.0.
  // The quoted key in each pattern ties the number to its field.
  std::string text = ToKdpJson(account);
  for (const char* part : {R"("pre_balance":NaN)", R"("deposit":Infinity)", R"("withdraw":-Infinity)",
                           R"("close_profit":1.0)", R"("commission":0.1)", R"("premium":0.0)",
                           R"("margin":1e21)"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
}

// Both spellings of infinity are accepted, the short Inf and the long Infinity, with an optional
// minus sign. Ordinary numbers sit in the same table to show that the extra tokens leave them
// alone, up to 1e308 near the top of the double range.
TEST(KdpNumberFormTest, ReadsNaNAndInfinityTokens) {
  struct Case {
    const char* literal;
    double expected;
  } cases[] = {{"NaN", kNaN},       {"Infinity", kInf}, {"-Infinity", -kInf}, {"Inf", kInf},
               {"-Inf", -kInf},     {"12", 12},         {"-0.5", -0.5},       {"1e308", 1e308}};
  for (const auto& c : cases) {
    auto m = MustParse(std::string(R"({"aid":"insert_order","limit_price":)") + c.literal + "}");
    ASSERT_TRUE(m);
    InsertOrder order("");
    std::string err;
    EXPECT_TRUE(m->Read(&order, &err)) << err;
    // The NaN case needs its own branch since an equality check would fail even on the right
    // result.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(order.limit_price)) << c.literal;
    } else {
      EXPECT_EQ(order.limit_price, c.expected) << c.literal;
    }
  }
}

// ---- Data records: key order ----------------------------------------------------------------

TEST(KdpDataRecordTest, KeysInProtocolOrder) {
  // Default records are enough here, because keys are written whatever the values are. The
  // expected lists repeat the order of calls in the DefineStruct overloads, so moving an item
  // there means changing the list here.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> keys;
  } cases[] = {
      {"account",
       ToKdpJson(lm::LmAccount{}),
       {"user_id", "currency", "pre_balance", "deposit", "withdraw", "close_profit", "commission", "premium",
        "position_profit", "float_profit", "balance", "margin", "frozen_margin", "frozen_commission",
        "frozen_premium", "available", "risk_ratio", "market_value", "static_balance", "ctp_balance",
        "ctp_available"}},
      {"position",
       ToKdpJson(lm::LmPosition{}),
       {"user_id",
        "exchange_id",
        "instrument_id",
        "volume_long_today",
        "volume_long_today_other",
        "volume_long_his",
        "volume_long_his_other",
        "volume_long",
        "volume_long_other",
        "volume_long_frozen_today",
        "volume_long_frozen_his",
        "volume_strike_frozen_today",
        "volume_strike_frozen_his",
        "volume_long_frozen",
        "volume_long_frozen_today_other",
        "volume_long_frozen_his_other",
        "volume_strike_frozen_today_other",
        "volume_strike_frozen_his_other",
        "volume_long_frozen_other",
        "volume_short_today",
        "volume_short_his",
        "volume_short",
        "volume_short_today_other",
        "volume_short_his_other",
        "volume_short_frozen_today",
        "volume_short_frozen_his",
        "volume_short_frozen",
        "volume_short_frozen_today_other",
        "volume_short_frozen_his_other",
        "volume_short_frozen_other",
        "volume_long_yd",
        "volume_short_yd",
        "volume_long_yd_other",
        "volume_short_yd_other",
        "pos_long_his",
        "pos_long_today",
        "pos_short_his",
        "pos_short_today",
        "pos_long_his_other",
        "pos_long_other",
        "pos_short_his_other",
        "pos_short_today_other",
        "open_price_long",
        "open_price_short",
        "open_price_long_other",
        "open_price_short_other",
        "open_cost_long",
        "open_cost_short",
        "open_cost_long_other",
        "open_cost_short_other",
        "position_price_long",
        "position_price_short",
        "position_price_long_other",
        "position_price_short_other",
        "position_cost_long",
        "position_cost_short",
        "position_cost_long_other",
        "position_cost_short_other",
        "last_price",
        "float_profit_long",
        "float_profit_short",
        "float_profit_long_other",
        "float_profit_short_other",
        "float_profit",
        "position_profit_long",
        "position_profit_short",
        "position_profit_long_other",
        "position_profit_short_other",
        "position_profit",
        "close_profit_long",
        "close_profit_short",
        "close_profit_long_other",
        "close_profit_short_other",
        "close_profit",
        "close_profit_by_open_long",
        "close_profit_by_open_short",
        "close_profit_by_open_long_other",
        "close_profit_by_open_short_other",
        "close_profit_by_open",
        "margin_long",
        "margin_short",
        "margin_long_other",
        "margin_short_other",
        "margin",
        "market_value_long",
        "market_value_short",
        "market_value_long_other",
        "market_value_short_other",
        "market_value",
        "market_value_other"}},
      {"order",
       ToKdpJson(lm::LmOrder{}),
       {"seqno", "user_id", "order_id", "exchange_id", "instrument_id", "is_swap_order", "local_order_seq",
        "direction", "offset", "volume_orign", "price_type", "limit_price", "time_condition",
        "volume_condition", "insert_date_time", "exchange_order_id", "status", "volume_left", "last_msg",
        "hedge_flag", "memo_user_info", "_memo_id", "frozen_margin", "frozen_premium", "frozen_commission"}},
      {"trade",
       ToKdpJson(lm::LmTrade{}),
       {"seqno", "user_id", "trade_id", "exchange_id", "instrument_id", "order_id", "exchange_trade_id",
        "exchange_order_id", "direction", "offset", "close_profit_by_open", "close_profit", "volume", "price",
        "trade_date_time", "commission", "hedge_flag", "memo_user_info", "_memo_id"}},
      {"exec order",
       ToKdpJson(lm::LmExecOrder{}),
       {"user_id", "investor_id", "exchange_id", "instrument_id", "exchange_exec_order_sysid", "exec_order_id",
        "volume", "direction", "offsetflag", "hedge_flag", "exec_action_type", "exec_close_flag", "exec_result",
        "insert_date_time", "cancel_time", "status_msg"}},
      {"bank", ToKdpJson(lm::LmBank{}), {"id", "brch_id", "name", "account"}},
      {"transfer log",
       ToKdpJson(hwlib::future::TransferLog{}),
       {"datetime", "trade_type", "amount", "currency", "bank_account", "error_id", "error_msg"}},
      {"pre-insert order",
       ToKdpJson(PreInsertOrder{}),
       {"user_id", "order_id", "exchange_id", "instrument_id", "direction", "offset", "volume", "price_type",
        "limit_price", "time_condition", "volume_condition", "pre_margin", "insert_date_time",
        "max_order_volume"}},
      {"user tree",
       WriteUserTree(User{}),
       {"user_id", "trading_day", "trade_more_data", "accounts", "positions", "orders", "trades", "banks",
        "transfers", "exec_orders", "pre_insert_orders"}},
  };
  for (const auto& c : cases) {
    auto doc = ParseJson(c.text);
    // Comparing whole vectors catches a missing, an extra, a renamed and a moved key with one
    // check.
    EXPECT_EQ(KeysOf(doc), c.keys) << c.name;
  }
}

// Several record fields go out under another field's name. Giving client_equity, balance and
// available different amounts makes a mix-up between "balance", "ctp_balance" and "available"
// visible.
TEST(KdpDataRecordTest, AccountComputedAndRenamedValues) {
  lm::LmAccount a;
  a.pre_balance = 1000;
  a.deposit = 200;
  a.withdraw = 50;
  a.pre_credit = 10;
  a.pre_mortgage = 20;
  a.mortgage = 5;
  a.client_equity = 1234.5;
  a.balance = 999;
  a.available = 77;
  a.investor_id = "inv";
  a.option_market_value = 3;
  auto doc = ParseJson(ToKdpJson(a));
  // The credit and mortgage inputs are not written under keys of their own; this sum is where they
  // show. Leaving out mortgage, for instance, would give 1120.
  EXPECT_EQ(doc["static_balance"].GetDouble(), 1125.0);
  EXPECT_EQ(doc["balance"].GetDouble(), 1234.5);
  EXPECT_EQ(doc["ctp_balance"].GetDouble(), 999);
  EXPECT_EQ(doc["available"].GetDouble(), 77);
  // One field feeds two keys, so both must show 77.
  EXPECT_EQ(doc["ctp_available"].GetDouble(), 77);
  EXPECT_STREQ(doc["user_id"].GetString(), "inv");
  EXPECT_EQ(doc["market_value"].GetDouble(), 3);
}

TEST(KdpDataRecordTest, PositionVolumesAndSums) {
  // Parts that are not set stay at zero. The amounts are chosen so that taking a neighbouring part
  // by mistake changes the expected sum.
  lm::LmPosition p;
  p.subpos_long_spec.volume_today = 3;
  p.subpos_long_spec.volume_his = 2;
  p.subpos_long_other.volume_today = 4;
  p.subpos_short_spec.volume_today = 1;
  p.subpos_short_other.volume_his = 6;
  p.subpos_long_spec.volume_today_frozen = 1;
  p.subpos_long_spec.volume_strike_frozen_his = 2;
  p.subpos_long_spec.margin = 1.5;
  p.subpos_short_other.margin = 2;
  p.subpos_long_spec.market_value = 10;
  p.subpos_short_spec.market_value = 1;
  p.subpos_long_other.market_value = 100;
  auto doc = ParseJson(ToKdpJson(p));
  // Today's 3 and the earlier 2 of the long spec part. The 4 in the other long part must stay out
  // and appears under its own key on the next line.
  EXPECT_EQ(doc["volume_long"].GetInt(), 5);
  EXPECT_EQ(doc["volume_long_other"].GetInt(), 4);
  EXPECT_EQ(doc["volume_short"].GetInt(), 7);
  // 1 comes from today's frozen volume and 2 from the volume frozen for exercise, so leaving out
  // the strike part would give 1.
  EXPECT_EQ(doc["volume_long_frozen"].GetInt(), 3);
  EXPECT_EQ(doc["pos_long_today"].GetInt(), 3);
  EXPECT_EQ(doc["pos_long_other"].GetInt(), 4);
  EXPECT_EQ(doc["pos_short_his_other"].GetInt(), 6);
  // 1.5 from a long part and 2 from a short part: the margin total covers both sides and both
  // kinds of part.
  EXPECT_EQ(doc["margin"].GetDouble(), 3.5);
  // 10 long plus 1 short. The 100 belongs to the other parts and is checked separately below.
  EXPECT_EQ(doc["market_value"].GetDouble(), 11);
  EXPECT_EQ(doc["market_value_other"].GetDouble(), 100);
}

// Two of the NaN fields are in the list that is zeroed after reading and two are not, so the test
// shows where the line runs.
TEST(KdpDataRecordTest, PositionNaNMoneyReadsAsZeroButCloseProfitStaysNaN) {
  lm::LmPosition p;
  p.subpos_long_spec.open_price = kNaN;
  p.subpos_short_other.margin = kNaN;
  p.subpos_long_spec.close_profit = kNaN;
  p.subpos_long_spec._position_cost = kNaN;
  std::string text = ToKdpJson(p);
  // The writer passes NaN on. The zeroing belongs to reading, which is why the text is checked
  // before it goes back in.
  EXPECT_NE(text.find(R"("open_price_long":NaN)"), std::string::npos);

  User user;
  // The position is read as a member of a tree, the way a snapshot delivers it. The error argument
  // may be null when the caller does not want the message.
  ASSERT_TRUE(ReadUserTree(R"({"positions":{"SHFE.rb":)" + text + "}}", &user, nullptr));
  const auto& read = *user.positions.at("SHFE.rb")->content;
  EXPECT_EQ(read.subpos_long_spec.open_price, 0);
  EXPECT_EQ(read.subpos_short_other.margin, 0);
  // A NaN here tells a reader that the value is unknown, which a zero would hide; _position_cost
  // is treated the same way.
  EXPECT_TRUE(std::isnan(read.subpos_long_spec.close_profit));
  EXPECT_TRUE(std::isnan(read.subpos_long_spec._position_cost));
}

TEST(KdpDataRecordTest, HedgeFlagInvalidWrittenAsIsAndReadAsSpeculation) {
  // The hedge flag is left at its default, INVALID, and so is the one of the trade below.
  lm::LmOrder order;
  order.order_id = "1";
  order.status = OrderStatus::DEAD;
  lm::LmTrade trade;
  auto order_doc = ParseJson(ToKdpJson(order));
  EXPECT_STREQ(order_doc["hedge_flag"].GetString(), "INVALID");
  // The wire word is not the enumerator's name: DEAD is written as FINISHED.
  EXPECT_STREQ(order_doc["status"].GetString(), "FINISHED");
  EXPECT_STREQ(ParseJson(ToKdpJson(trade))["hedge_flag"].GetString(), "INVALID");
  // Writing leaves the shared record untouched.
  EXPECT_EQ(order.hedge_flag, OrderHedgeFlag::INVALID);

  User user;
  // Order 1 lacks the key, order 2 carries the word INVALID and order 3 a real flag. The first two
  // must end alike and the third must be kept. The trade shows that the same rule holds for the
  // other record type.
  ASSERT_TRUE(ReadUserTree(R"({"orders":{"1":{"order_id":"1"},"2":{"order_id":"2","hedge_flag":"INVALID"},
                                 "3":{"order_id":"3","hedge_flag":"HEDGE"}},
                               "trades":{"t":{"volume":1}}})",
                           &user, nullptr));
  EXPECT_EQ(user.orders.at("1")->content->hedge_flag, OrderHedgeFlag::SPECULATION);
  EXPECT_EQ(user.orders.at("2")->content->hedge_flag, OrderHedgeFlag::SPECULATION);
  EXPECT_EQ(user.orders.at("3")->content->hedge_flag, OrderHedgeFlag::HEDGE);
  EXPECT_EQ(user.trades.at("t")->content->hedge_flag, OrderHedgeFlag::SPECULATION);
}

TEST(KdpDataRecordTest, TradeIdIsTheRecordKeyAndCloseProfitsAreSummed) {
  // The expected id is taken from GetKey() and not spelled out, so the test ties "trade_id" to the
  // record's key without fixing how that key is composed.
  lm::LmTrade t;
  t.user_key = "u1";
  t.exchange_trade_id = "T9";
  t.exchange_order_id = "O7";
  t.close_profit_spec = 10;
  t.close_profit_other = 2.5;
  t.close_profit_by_open_spec = 1;
  t.close_profit_by_open_other = 1;
  User user;
  user.trades[t.GetKey()] = Node(t, t.GetKey());
  // Going through the tree checks the name in the map and the id inside the record together.
  auto doc = ParseJson(WriteUserTree(user));
  const auto& trade = doc["trades"][t.GetKey().c_str()];
  EXPECT_EQ(std::string(trade["trade_id"].GetString()), t.GetKey());
  // 10 and 2.5 are added. The two parts differ so that writing one of them, or one of them twice,
  // would not give 12.5.
  EXPECT_EQ(trade["close_profit"].GetDouble(), 12.5);
  EXPECT_EQ(trade["close_profit_by_open"].GetDouble(), 2);
}

// ---- Requests -------------------------------------------------------------------------------

TEST(KdpRequestTest, EveryRequestReadsItsKeys) {
  // Each case carries its own check because the target record has a different type in each row.
  // The check does the reading, so the loop below can stay free of the record types.
  struct Case {
    std::string text;
    std::function<void(const KdpMessage&)> check;
  } cases[] = {
      {R"({"aid":"req_login","bid":"b","user_name":"u","password":"p","client_app_id":"app",
          "client_system_info":"sys","client_mac_address":"mac","broker_id":"br","device_brand":"db",
          "device_id":"di","channel_id":"ch","front":"f","client_real_ip":"1.2.3.4","tags":["z","a","z"],
          "app_sys_info_integrity":"i","app_abnormal_type":3,"app_login_time":"t"})",
       [](const KdpMessage& m) {
         KdpReqLogin r;
         ASSERT_TRUE(m.Read(&r, nullptr));
         EXPECT_EQ(r.bid, "b");
         EXPECT_EQ(r.user_name, "u");
         EXPECT_EQ(r.password, "p");
         EXPECT_EQ(r.client_app_id, "app");
         EXPECT_EQ(r.client_system_info, "sys");
         EXPECT_EQ(r.client_mac_address, "mac");
         EXPECT_EQ(r.broker_id, "br");
         EXPECT_EQ(r.device_brand, "db");
         EXPECT_EQ(r.device_id, "di");
         EXPECT_EQ(r.channel_id, "ch");
         EXPECT_EQ(r.front, "f");
         EXPECT_EQ(r.client_real_ip, "1.2.3.4");
         // The tags are sent as z, a, z. Reading goes through a set, so the duplicate disappears
         // and the rest comes out sorted.
         EXPECT_EQ(r.tags, (std::vector<std::string>{"a", "z"}));
         EXPECT_EQ(r.app_sys_info_integrity, "i");
         EXPECT_EQ(r.app_abnormal_type, 3);
         EXPECT_EQ(r.app_login_time, "t");
       }},
      {R"({"aid":"change_password","old_password":"o","new_password":"n"})",
       [](const KdpMessage& m) {
         ChangePassword r;
         ASSERT_TRUE(m.Read(&r, nullptr));
         EXPECT_EQ(r.old_password, "o");
         EXPECT_EQ(r.new_password, "n");
       }},
      {R"({"aid":"insert_order","user_id":"u1","order_id":"o1","exchange_id":"SHFE","instrument_id":"rb2501",
          "is_swap_order":true,"direction":"SELL","offset":"CLOSETODAY","volume":3,"price_type":"FIVELEVEL",
          "limit_price":3500.5,"volume_condition":"MIN","time_condition":"GFD","hedge_flag":"MARKETMAKER"})",
       [](const KdpMessage& m) {
         InsertOrder r("");
         ASSERT_TRUE(m.Read(&r, nullptr));
         EXPECT_EQ(r.user_key, "u1");
         EXPECT_EQ(r.order_id, "o1");
         EXPECT_EQ(r.exchange_id, "SHFE");
         EXPECT_EQ(r.instrument_id, "rb2501");
         EXPECT_TRUE(r.is_swap_order);
         EXPECT_EQ(r.direction, Direction::SELL);
         // The words run together without an underscore, unlike the enumerator names; FIVELEVEL
         // and MARKETMAKER below follow the same pattern.
         EXPECT_EQ(r.offset, Offset::CLOSE_TODAY);
         EXPECT_EQ(r.volume, 3);
         EXPECT_EQ(r.price_type, PriceType::FIVE_LEVEL);
         EXPECT_EQ(r.limit_price, 3500.5);
         EXPECT_EQ(r.volume_condition, OrderVolumeCondition::MIN);
         EXPECT_EQ(r.time_condition, OrderTimeCondition::GFD);
         EXPECT_EQ(r.hedge_flag, OrderHedgeFlag::MARKET_MAKER);
       }},
      {R"({"aid":"pre_insert_order","user_id":"u1","order_id":"q1","exchange_id":"SHFE","instrument_id":"rb",
          "direction":"BUY","offset":"OPEN","volume":2,"price_type":"LIMIT","limit_price":10,
          "time_condition":"IOC","volume_condition":"ALL","pre_margin":5.5,"insert_date_time":1700000000000000000,
          "max_order_volume":9})",
       [](const KdpMessage& m) {
         PreInsertOrder r;
         ASSERT_TRUE(m.Read(&r, nullptr));
         EXPECT_EQ(r.user_id, "u1");
         EXPECT_EQ(r.order_id, "q1");
         EXPECT_EQ(r.instrument_id, "rb");
         EXPECT_EQ(r.direction, Direction::BUY);
         EXPECT_EQ(r.offset, Offset::OPEN);
         EXPECT_EQ(r.volume, 2);
         EXPECT_EQ(r.time_condition, OrderTimeCondition::IOC);
         EXPECT_EQ(r.volume_condition, OrderVolumeCondition::ALL);
         EXPECT_EQ(r.pre_margin, 5.5);
         // The value is far beyond 32 bits, so reading it through an int would show here.
         EXPECT_EQ(r.insert_date_time, 1700000000000000000);
         EXPECT_EQ(r.max_order_volume, 9);
       }},
      {R"({"aid":"cancel_order","user_id":"u1","order_id":"o1"})",
       [](const KdpMessage& m) {
         CancelOrder r("");
         ASSERT_TRUE(m.Read(&r, nullptr));
         EXPECT_EQ(r.user_key, "u1");
         EXPECT_EQ(r.order_id, "o1");
       }},
      {R"({"aid":"req_setmemo","order_id":"o1","system_memo":"s","user_memo":"m","user_id":"u1","_memo_id":42})",
       [](const KdpMessage& m) {
         ReqSetMemo r("");
         ASSERT_TRUE(m.Read(&r, nullptr));
         EXPECT_EQ(r.order_id, "o1");
         EXPECT_EQ(r.system_memo, "s");
         EXPECT_EQ(r.user_memo, "m");
         EXPECT_EQ(r.user_key, "u1");
         EXPECT_EQ(r._memo_id, 42);
       }},
      {R"({"aid":"req_transfer","future_account":"fa","future_password":"fp","bank_id":"1","bank_branch_id":"2",
          "bank_password":"bp","currency":"USD","amount":-500})",
       [](const KdpMessage& m) {
         TransferMoney r("");
         ASSERT_TRUE(m.Read(&r, nullptr));
         EXPECT_EQ(r.account_id, "fa");
         EXPECT_EQ(r.future_password, "fp");
         EXPECT_EQ(r.bank_id, "1");
         EXPECT_EQ(r.bank_branch_id, "2");
         EXPECT_EQ(r.bank_password, "bp");
         EXPECT_EQ(r.currency, "USD");
         // The sign is split off: -500 gives the magnitude 500 here and a cleared deposit flag on
         // the next line.
         EXPECT_EQ(r.amount, 500);
         EXPECT_FALSE(r.is_deposit);
       }},
      {R"({"aid":"qry_transfer_serial","future_account":"fa","bank_id":"1"})",
       [](const KdpMessage& m) {
         QueryTransferLog r("");
         ASSERT_TRUE(m.Read(&r, nullptr));
         EXPECT_EQ(r.account_id, "fa");
         EXPECT_EQ(r.bank_id, "1");
         // The text has no currency key, so this is the record's default surviving the read.
         EXPECT_EQ(r.currency, "CNY");
       }},
      {R"({"aid":"change_trading_account_password","password_type":"TRANSFER","old_password":"o","new_password":"n"})",
       [](const KdpMessage& m) {
         hwlib::future::ChangePassword r("");
         ASSERT_TRUE(m.Read(&r, nullptr));
         // TRANSFER differs from the default TRADE, so a key that was silently skipped would fail
         // here.
         EXPECT_EQ(r.password_type, PasswordType::TRANSFER);
         EXPECT_EQ(r.old_password, "o");
         EXPECT_EQ(r.new_password, "n");
       }},
      {R"({"aid":"confirm_settlement","anything":1})",
       [](const KdpMessage& m) {
         ConfirmSettlementInfo r("");
         // The unknown member is ignored, since this record looks up no keys.
         EXPECT_TRUE(m.Read(&r, nullptr));
       }},
      {R"({"aid":"qry_settlement_info","trading_day":20261217})",
       [](const KdpMessage& m) {
         QuerySettlementInfo r("");
         ASSERT_TRUE(m.Read(&r, nullptr));
         // The number on the wire becomes its decimal digits in the record.
         EXPECT_EQ(r.trading_day, "20261217");
       }},
      {R"({"aid":"insert_exec_order","user_id":"u1","exchange_id":"DCE","instrument_id":"m-C-3000",
          "exec_order_id":"e1","volume":2,"direction":"LONG","offset":"OPENANDCLOSE","hedge_flag":"COVERED",
          "close_flag":"NOTTOCLOSE","exec_action_type":"ABANDON"})",
       [](const KdpMessage& m) {
         InsertExecOrder r("");
         ASSERT_TRUE(m.Read(&r, nullptr));
         EXPECT_EQ(r.user_key, "u1");
         EXPECT_EQ(r.exchange_id, "DCE");
         EXPECT_EQ(r.instrument_id, "m-C-3000");
         EXPECT_EQ(r.exec_order_id, "e1");
         EXPECT_EQ(r.volume, 2);
         EXPECT_EQ(r.direction, PosiDirection::LONG);
         // The exercise offset table has this word. The same word in an insert_order is refused,
         // as the wrong-kind table further down shows.
         EXPECT_EQ(r.offset, Offset::OPEN_AND_CLOSE);
         EXPECT_EQ(r.hedge_flag, OrderHedgeFlag::COVERED);
         EXPECT_EQ(r.close_flag, ExecOrderCloseFlag::NOT_TO_CLOSE);
         EXPECT_EQ(r.exec_action_type, ExecActionType::ABANDON);
       }},
      {R"({"aid":"cancel_exec_order","user_id":"u1","exec_order_id":"e1"})",
       [](const KdpMessage& m) {
         CancelExecOrder r("");
         ASSERT_TRUE(m.Read(&r, nullptr));
         EXPECT_EQ(r.user_key, "u1");
         EXPECT_EQ(r.exec_order_id, "e1");
       }},
  };
  for (const auto& c : cases) {
    auto m = MustParse(c.text);
    ASSERT_TRUE(m);
    // Parsing does not check the aid against a list, so the session's list is compared here. An
    // aid with a readable record that the session does not know would fail.
    EXPECT_TRUE(lm::FrontSession::KnownAid(m->aid())) << m->aid();
    // A failure inside a check is reported at the lambda's line, and the trace adds which message
    // it was. A fatal assertion in a check leaves that lambda but not this loop.
    SCOPED_TRACE(m->aid());
    c.check(*m);
  }
}

// A null in a request counts like an absent key: the field keeps its default and Read still
// succeeds. This differs from the user tree, where a null field drops the whole entry.
TEST(KdpRequestTest, MissingAndNullKeysKeepDefaults) {
  for (const char* text : {R"({"aid":"insert_order"})",
                           R"({"aid":"insert_order","user_id":null,"direction":null,"volume":null,
                               "limit_price":null,"is_swap_order":null})"}) {
    auto m = MustParse(text);
    InsertOrder r("");
    EXPECT_TRUE(m->Read(&r, nullptr));
    EXPECT_EQ(r.user_key, "");
    EXPECT_EQ(r.direction, Direction::INVALID);
    EXPECT_EQ(r.volume, 0);
    EXPECT_EQ(r.limit_price, 0);
    EXPECT_FALSE(r.is_swap_order);
    // Requests keep INVALID when the key is missing; the change to SPECULATION applies to orders
    // and trades read from a tree.
    EXPECT_EQ(r.hedge_flag, OrderHedgeFlag::INVALID);
  }
  auto m = MustParse(R"({"aid":"change_trading_account_password"})");
  hwlib::future::ChangePassword password("");
  EXPECT_TRUE(m->Read(&password, nullptr));
  // The default type is a usable one, so a message without the key means the trading password.
  EXPECT_EQ(password.password_type, PasswordType::TRADE);
}

// A key of the wrong kind stops the record there; the handler still gets what was read.
TEST(KdpRequestTest, WrongKindsStopAtTheKeyOrFollowTheirKindRule) {
  struct Case {
    const char* text;
    const char* error;  // null: reading succeeds
    std::function<void(const InsertOrder&)> check;
  } cases[] = {
      {R"({"aid":"insert_order","order_id":"o","direction":"buy","offset":"OPEN","volume":1})",
       "enum match failed",
       [](const InsertOrder& r) {
         // order_id is read before direction in the key list, so it survives the failure. offset
         // and volume come later and keep their defaults although the text gives valid values for
         // them.
         EXPECT_EQ(r.order_id, "o");
         EXPECT_EQ(r.direction, Direction::INVALID);
         EXPECT_EQ(r.offset, Offset::INVALID);
         EXPECT_EQ(r.volume, 0);
       }},
      {R"({"aid":"insert_order","direction":1,"offset":"OPEN","volume":4})", "type dismatch, expected: string",
       [](const InsertOrder& r) {
         // A number where a word is expected stops the record at the same place, but with the kind
         // message and not the enum one.
         EXPECT_EQ(r.offset, Offset::INVALID);
         EXPECT_EQ(r.volume, 0);
       }},
      {R"({"aid":"insert_order","user_id":5,"order_id":"o"})", "type dismatch, expected: string",
       [](const InsertOrder& r) { EXPECT_EQ(r.order_id, ""); }},
      {R"({"aid":"insert_order","is_swap_order":"yes","direction":"BUY"})", "type dismatch, expected: boolean",
       [](const InsertOrder& r) { EXPECT_EQ(r.direction, Direction::INVALID); }},
      {R"({"aid":"insert_order","offset":"OPENANDCLOSE","volume":1})", "enum match failed",
       [](const InsertOrder& r) { EXPECT_EQ(r.volume, 0); }},
      {R"({"aid":"insert_order","direction":"INVALID","volume":2})", nullptr,
       [](const InsertOrder& r) {
         // INVALID is itself a word of the direction table, so it is accepted and the keys after
         // it are still read.
         EXPECT_EQ(r.direction, Direction::INVALID);
         EXPECT_EQ(r.volume, 2);
       }},
      // An int key given a string (or a number out of its range) is left as it was.
      {R"({"aid":"insert_order","volume":"5","hedge_flag":"HEDGE"})", nullptr,
       [](const InsertOrder& r) {
         // The string does not raise an error, and reading goes on to the hedge flag. The next
         // rows end the same way for numbers outside the int range: 2147483648 is one too large
         // and leaves 0, while -2147483648 is the smallest int and is taken.
         EXPECT_EQ(r.volume, 0);
         EXPECT_EQ(r.hedge_flag, OrderHedgeFlag::HEDGE);
       }},
      {R"({"aid":"insert_order","volume":99999999999999999999999})", nullptr,
       [](const InsertOrder& r) { EXPECT_EQ(r.volume, 0); }},
      {R"({"aid":"insert_order","volume":2147483648})", nullptr, [](const InsertOrder& r) { EXPECT_EQ(r.volume, 0); }},
      {R"({"aid":"insert_order","volume":-2147483648})", nullptr,
       [](const InsertOrder& r) { EXPECT_EQ(r.volume, -2147483648); }},
      // Of two members with one name the first counts; order of members does not matter.
      {R"({"aid":"insert_order","volume":1,"direction":"SELL","volume":2,"direction":"x"})", nullptr,
       [](const InsertOrder& r) {
         // The second "direction" holds a word that would be refused, so a successful read proves
         // that it is not looked at.
         EXPECT_EQ(r.volume, 1);
         EXPECT_EQ(r.direction, Direction::SELL);
       }},
      // An int key takes a whole number written with a decimal point, and nothing else.
      {R"({"aid":"insert_order","volume":2.0})", nullptr, [](const InsertOrder& r) { EXPECT_EQ(r.volume, 2); }},
      {R"({"aid":"insert_order","volume":2.5})", nullptr, [](const InsertOrder& r) { EXPECT_EQ(r.volume, 0); }},
      {R"({"aid":"insert_order","volume":NaN})", nullptr, [](const InsertOrder& r) { EXPECT_EQ(r.volume, 0); }},
      // A double key given a string becomes NaN.
      {R"({"aid":"insert_order","limit_price":"5","volume":1})", nullptr,
       [](const InsertOrder& r) {
         // A double has a value for "not usable", so the wrong kind turns into NaN and the record
         // goes on: volume, given after it in the text, is still read.
         EXPECT_TRUE(std::isnan(r.limit_price));
         EXPECT_EQ(r.volume, 1);
       }},
      {R"({"aid":"insert_order","limit_price":{"x":1}})", nullptr,
       [](const InsertOrder& r) { EXPECT_TRUE(std::isnan(r.limit_price)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = MustParse(c.text);
    ASSERT_TRUE(m);
    InsertOrder r("");
    std::string err;
    // The result is kept so that the error text and the record can both be examined. err starts
    // empty for each case.
    bool ok = m->Read(&r, &err);
    if (c.error == nullptr) {
      EXPECT_TRUE(ok) << err;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(err, c.error);
    }
    // Runs after a failed read as well, because the partly filled record is part of what is
    // promised to the handler.
    c.check(r);
  }
}

TEST(KdpRequestTest, LongKeysTakeOnlySigned64BitIntegers) {
  // The rows sit on both edges of the signed 64-bit range: the largest value passes and one more
  // is refused. A decimal point or an exponent is refused here even for a whole number, unlike an
  // int key, which takes 2.0.
  struct Case {
    const char* value;
    bool ok;
    int64_t expected;
  } cases[] = {{"9223372036854775807", true, 9223372036854775807},
               {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
               {"9223372036854775808", false, 0},
               {"18446744073709551615", false, 0},
               {"1.0", false, 0},
               {"1e3", false, 0},
               {"\"5\"", false, 0},
               {"true", false, 0}};
  for (const auto& c : cases) {
    auto m = MustParse(std::string(R"({"aid":"req_setmemo","_memo_id":)") + c.value + "}");
    ASSERT_TRUE(m);
    ReqSetMemo r("");
    std::string err;
    EXPECT_EQ(m->Read(&r, &err), c.ok) << c.value;
    if (!c.ok) {
      // The wrong kind is an error for these keys, where an int key would quietly keep its old
      // value.
      EXPECT_EQ(err, "type dismatch, expected: number") << c.value;
    }
    // A refused value leaves the field at its default 0, which is what the failing rows list as
    // expected.
    EXPECT_EQ(r._memo_id, c.expected) << c.value;
  }
}

TEST(KdpRequestTest, TransferAmountCarriesTheDirectionInItsSign) {
  // The expected amount is the magnitude, so -Infinity gives Infinity without the deposit flag.
  // Zero counts as no deposit. The rows without a usable number end as NaN and keep the default
  // flag, true, because NaN has no sign to go by.
  struct Case {
    const char* amount;  // null: key absent
    double expected;
    bool deposit;
  } cases[] = {{"-500", 500, false}, {"500", 500, true},           {"0", 0, false},
               {nullptr, kNaN, true}, {"\"x\"", kNaN, true},        {"NaN", kNaN, true},
               {"-Infinity", kInf, false}, {"Infinity", kInf, true}, {"null", kNaN, true}};
  for (const auto& c : cases) {
    // The closing brace is added after the optional member, so a null row yields a message with
    // just the aid.
    std::string text = R"({"aid":"req_transfer")";
    if (c.amount != nullptr) text += std::string(R"(,"amount":)") + c.amount;
    auto m = MustParse(text + "}");
    ASSERT_TRUE(m);
    TransferMoney r("");
    EXPECT_TRUE(m->Read(&r, nullptr));
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(r.amount)) << text;
    } else {
      EXPECT_EQ(r.amount, c.expected) << text;
    }
    EXPECT_EQ(r.is_deposit, c.deposit) << text;
    EXPECT_EQ(r.currency, "CNY");
  }
}

TEST(KdpRequestTest, SettlementTradingDayIsTheNumbersDigitsOrEmpty) {
  // A quoted day, a number too large for an int and a fraction all count as no trading day,
  // without an error. A negative number is passed on as its digits, since this layer does not
  // judge whether the day makes sense.
  struct Case {
    const char* day;  // null: key absent
    const char* expected;
  } cases[] = {{"20261217", "20261217"}, {"-5", "-5"}, {nullptr, ""},        {"null", ""},
               {"\"20261217\"", ""},      {"1e20", ""}, {"20261217.5", ""}};
  for (const auto& c : cases) {
    std::string text = R"({"aid":"qry_settlement_info")";
    if (c.day != nullptr) text += std::string(R"(,"trading_day":)") + c.day;
    auto m = MustParse(text + "}");
    ASSERT_TRUE(m);
    QuerySettlementInfo r("");
    // The record is filled beforehand so that an empty result proves the old text was cleared and
    // not merely absent.
    r.trading_day = "stale";
    EXPECT_TRUE(m->Read(&r, nullptr));
    EXPECT_EQ(r.trading_day, c.expected) << text;
  }
}

TEST(KdpRequestTest, LoginTagsCollapseAndNonArrayIsNotTakenAsOne) {
  // A null element becomes an empty string, which sorts before "b". A plain string or an object
  // gives no tags and no error, while an element of the wrong kind inside a real array fails the
  // read.
  struct Case {
    const char* tags;
    std::vector<std::string> expected;
    bool ok;
  } cases[] = {{R"(["a","a"])", {"a"}, true},
               {R"(["b",null])", {"", "b"}, true},
               {R"("ab")", {}, true},
               {R"({"a":1})", {}, true},
               {R"(["a",1])", {"a"}, false}};
  for (const auto& c : cases) {
    auto m = MustParse(std::string(R"({"aid":"req_login","user_name":"u","tags":)") + c.tags + "}");
    ASSERT_TRUE(m);
    KdpReqLogin r;
    EXPECT_EQ(m->Read(&r, nullptr), c.ok) << c.tags;
    // The name comes before the tags in the key list, so it is present even in the row that fails.
    EXPECT_EQ(r.user_name, "u");
    // The content of the tags after a failed read is left unchecked.
    if (c.ok) {
      EXPECT_EQ(r.tags, c.expected) << c.tags;
    }
  }
}

TEST(KdpRequestTest, PasswordTypeHasNoInvalidWord) {
  // Other enums have a word for INVALID, but this table does not, so the word is refused like any
  // unknown one.
  auto m = MustParse(R"({"aid":"change_trading_account_password","password_type":"INVALID","old_password":"o"})");
  hwlib::future::ChangePassword r("");
  std::string err;
  EXPECT_FALSE(m->Read(&r, &err));
  EXPECT_EQ(err, "enum match failed");
  EXPECT_EQ(r.password_type, PasswordType::TRADE);
  // The type is the first key of the record, so the old password in the text is not reached.
  EXPECT_EQ(r.old_password, "");
}

// ---- Malformed messages ---------------------------------------------------------------------

TEST(KdpMessageTest, MalformedMessagesAreRefusedWithAReason) {
  // A hundred nested arrays exceed the limit of 64 levels although the text is otherwise well
  // formed.
  std::string deep = R"({"aid":"x","a":)" + std::string(100, '[') + std::string(100, ']') + "}";
  std::string very_deep = std::string(1 << 20, '[');  // would exhaust a recursive reader
  // The elements are std::string because two of them contain a raw zero byte, which would end a C
  // string. The rows cover texts without an object or a string aid, trailing content, syntax that
  // lenient parsers accept, numbers beyond the double range, bytes that are not UTF-8, and a
  // byte-order mark that is cut, doubled or alone.
  const std::string cases[] = {
      "",
      "   ",
      "[]",
      "1",
      R"("aid")",
      "{}",
      R"({"aid":5})",
      R"({"aid":null})",
      R"({"aid":["insert_order"]})",
      R"({"aid":"x"} {"aid":"y"})",
      R"({"aid":"x"}x)",
      R"({"aid":"x"}])",
      R"({"aid":"x",})",
      R"(/*c*/{"aid":"x"})",
      R"({'aid':'x'})",
      std::string(R"({"aid":"x"})") + '\0',
      std::string(R"({"aid":"x","a":"b)") + '\0' + R"("})",
      R"({"aid":"x","n":1e400})",
      R"({"aid":"x","n":-1e400})",
      "{\"aid\":\"\xff\"}",
      "{\"aid\":\"x\"",
      deep,
      very_deep,
      "\xEF\xBB\xBF",
      "\xEF\xBB{\"aid\":\"x\"}",
      "\xBF{\"aid\":\"x\"}",
      "\xEF\xBB\xBF\xEF\xBB\xBF{\"aid\":\"x\"}",
  };
  for (const auto& text : cases) {
    std::string err;
    EXPECT_EQ(KdpMessage::Parse(text, &err), nullptr) << text.substr(0, 60);
    // Some reason must be given, but its wording is left open. The text is shortened in the
    // failure output because one case is a megabyte long.
    EXPECT_FALSE(err.empty()) << text.substr(0, 60);
  }
}

// The shared table of hostile values, as a client order id and in the user data tree: the
// escaped lone surrogate once went through as bytes ED B2 80, which are not UTF-8.
TEST(KdpMessageTest, HostileValuesAreRefusedAndGoodTextKeptExactly) {
  // The same value is placed in both entry points, a message and a tree, so that the two cannot
  // drift apart in what they accept. The table's json text is inserted as it is, so it must be a
  // complete JSON value.
  for (const auto& v : brisk_serialize::testing::HostileValues()) {
    SCOPED_TRACE(v.name);
    std::string err;
    auto m = KdpMessage::Parse(R"({"aid":"insert_order","order_id":)" + v.json + "}", &err);
    User user;
    std::string tree_err;
    const bool tree_ok = ReadUserTree(R"({"orders":{"o":{"order_id":)" + v.json + "}}}", &user, &tree_err);
    // A refused value must fail in both places with a reason. The checks that follow need a parsed
    // message, so the loop moves on here.
    if (v.refused) {
      EXPECT_EQ(m, nullptr);
      EXPECT_FALSE(err.empty());
      EXPECT_FALSE(tree_ok);
      EXPECT_FALSE(tree_err.empty());
      continue;
    }
    ASSERT_NE(m, nullptr) << err;
    ASSERT_TRUE(tree_ok) << tree_err;
    InsertOrder order("");
    ASSERT_TRUE(m->Read(&order, &err)) << err;
    // The bytes must match exactly, which rules out silent replacement or shortening of unusual
    // text.
    EXPECT_EQ(order.order_id, v.bytes);
    ASSERT_EQ(user.orders.count("o"), 1u);
    EXPECT_EQ(user.orders.at("o")->content->order_id, v.bytes);
  }
}

TEST(KdpMessageTest, ByteOrderMarkAndWhiteSpaceAreAccepted) {
  // White space may also follow the byte-order mark. The last row has two aid members, and the
  // first one decides, the same rule as for record keys.
  const std::string cases[] = {
      "\xEF\xBB\xBF{\"aid\":\"peek_message\"}",
      " \t\r\n{\"aid\":\"peek_message\"} \t\r\n",
      "\xEF\xBB\xBF \n{\"aid\":\"peek_message\"}\n",
      R"({"x":1,"aid":"peek_message","aid":"heart_beat"})",
  };
  for (const auto& text : cases) {
    auto m = MustParse(text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->aid(), "peek_message");
  }
}

// Parsing and recognising are separate steps: a message with an unknown aid is well formed, and
// the caller decides what to do with it.
TEST(KdpMessageTest, UnknownAidParsesButIsNotKnown) {
  auto m = MustParse(R"({"aid":"unknown"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->aid(), "unknown");
  EXPECT_FALSE(lm::FrontSession::KnownAid("unknown"));
  // The comparison is case-sensitive, so the upper-case form of a known aid is unknown.
  EXPECT_FALSE(lm::FrontSession::KnownAid("INSERT_ORDER"));
  // Apart from req_login, these aids have no row in the request table above, so this is where
  // their presence in the session's list is checked.
  for (const char* aid : {"req_login", "peek_message", "heart_beat", "qry_account_info", "qry_account_register",
                          "insert_condition_order", "cancel_condition_order", "pause_condition_order",
                          "resume_condition_order", "qry_his_condition_order", "req_ccos_status"}) {
    EXPECT_TRUE(lm::FrontSession::KnownAid(aid)) << aid;
  }
}

// Every prefix of a full message, and the message with each byte replaced by a few troublesome
// ones, is refused or read into every request record without a fault (the sanitizers watch).
TEST(KdpMessageTest, DamagedMessagesNeverFault) {
  // The message mixes keys of several request records with nesting, a null, a NaN and a nested
  // password, so that damage can hit many different places in the readers and in the masking.
  const std::string base =
      R"({"aid":"req_transfer","future_account":"fa","amount":-1.5e3,"tags":["a",null],"x":{"password":[1,{"y":NaN}]},)"
      R"("volume":2,"direction":"BUY","trading_day":20261217,"_memo_id":7,"is_swap_order":true})";
  std::vector<std::string> texts;
  // The loop includes the full length, so the undamaged message is tested as well as the empty
  // one.
  for (size_t n = 0; n <= base.size(); ++n) texts.push_back(base.substr(0, n));
  for (size_t i = 0; i < base.size(); ++i) {
    // The replacements are structural characters, an escape, parts of numbers and of literals, a
    // space, and a byte that is not valid UTF-8 by itself. With 13 of them, each position of the
    // message yields 13 texts, some of which still parse.
    for (char c : {'"', '{', '[', ']', '}', ',', ':', '\\', '9', '-', 'n', '\x80', ' '}) {
      std::string damaged = base;
      damaged[i] = c;
      texts.push_back(damaged);
    }
  }
  size_t parsed = 0;
  for (const auto& text : texts) {
    std::string err;
    auto m = KdpMessage::Parse(text, &err);
    if (!m) {
      // Refusal is a fine outcome for a damaged text, provided it comes with a reason.
      EXPECT_FALSE(err.empty());
      continue;
    }
    ++parsed;
    // Masking must keep the text parseable even when the message was changed by the damage.
    EXPECT_TRUE(ParseJson(m->MaskedText()).IsObject());
    // New records for each text, so that leftovers from one damaged message cannot influence the
    // next.
    KdpReqLogin login;
    ChangePassword own;
    InsertOrder order("");
    PreInsertOrder pre;
    CancelOrder cancel("");
    ReqSetMemo memo("");
    TransferMoney transfer("");
    QueryTransferLog transfers("");
    hwlib::future::ChangePassword password("");
    ConfirmSettlementInfo confirm("");
    QuerySettlementInfo settlement("");
    InsertExecOrder exec("");
    CancelExecOrder exec_cancel("");
    // The results are ignored on purpose: either outcome is acceptable and the point is that
    // reading returns. Each message goes into records it was not meant for, which brings many
    // wrong kinds to each key list.
    m->Read(&login, &err);
    m->Read(&own, &err);
    m->Read(&order, &err);
    m->Read(&pre, &err);
    m->Read(&cancel, &err);
    m->Read(&memo, &err);
    m->Read(&transfer, &err);
    m->Read(&transfers, &err);
    m->Read(&password, &err);
    m->Read(&confirm, &err);
    m->Read(&settlement, &err);
    m->Read(&exec, &err);
    m->Read(&exec_cancel, &err);
  }
  // Guards against an empty success: if nearly every text were refused, the reads above would
  // hardly run and the test would show nothing.
  EXPECT_GT(parsed, 10u);
}

// ---- Masking --------------------------------------------------------------------------------

TEST(KdpMaskTest, EveryPasswordValueIsMaskedAtAnyDepth) {
  // The rows cover passwords at the top level, in nested objects and inside arrays, and also a
  // password that is an object or a number. Each secret is a distinct piece of text, so a hit in
  // the output points to the value that leaked.
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
  } cases[] = {
      {R"({"aid":"req_login","user_name":"u","password":"s3cret"})", {"s3cret"}},
      {R"({"aid":"change_password","old_password":"old1","new_password":"new1"})", {"old1", "new1"}},
      {R"({"aid":"change_trading_account_password","password_type":"TRADE","old_password":"old2","new_password":"new2"})",
       {"old2", "new2"}},
      {R"({"aid":"req_transfer","future_password":"fut3","bank_password":"bank3","amount":1})", {"fut3", "bank3"}},
      {R"({"aid":"insert_condition_order","x":{"password":"deep4","y":[{"bank_password":"deep5"}]}})",
       {"deep4", "deep5"}},
      {R"({"aid":"req_login","password":{"nested":"obj6"},"old_password":12345})", {"obj6", "12345"}},
  };
  for (const auto& c : cases) {
    auto m = MustParse(c.text);
    ASSERT_TRUE(m);
    std::string masked = m->MaskedText();
    // The search runs over the raw text, so a secret would be found wherever it stood, in a nested
    // value too.
    for (const auto& secret : c.secrets) EXPECT_EQ(masked.find(secret), std::string::npos) << masked;
    // Without this, dropping the password member altogether would pass the search above.
    EXPECT_NE(masked.find(kPasswordMask), std::string::npos) << masked;
    auto doc = ParseJson(masked);
    // The masked copy must still be a document that identifies the message.
    EXPECT_STREQ(doc["aid"].GetString(), m->aid().c_str());
  }
  // The mask is only in the copy: the request still reads its password.
  auto m = MustParse(R"({"aid":"req_login","user_name":"u","password":"s3cret"})");
  std::string masked = m->MaskedText();
  // The exact text shows that the key stays, the value is replaced and the other members keep
  // their order and content.
  EXPECT_EQ(masked, R"({"aid":"req_login","user_name":"u","password":"******"})");
  KdpReqLogin login;
  // Reading comes after masking, so this would fail if MaskedText changed the message itself.
  ASSERT_TRUE(m->Read(&login, nullptr));
  EXPECT_EQ(login.password, "s3cret");
}

// ---- User tree ------------------------------------------------------------------------------

TEST(KdpUserTest, EmptyTreeWritesEveryMap) {
  User user;
  user.user_id = "u1";
  user.trading_day = "20261217";
  user.trade_more_data = true;
  // Empty maps are written as {} and not left out, so a client can rely on every map being there.
  EXPECT_EQ(WriteUserTree(user),
            R"({"user_id":"u1","trading_day":"20261217","trade_more_data":true,"accounts":{},"positions":{},)"
            R"("orders":{},"trades":{},"banks":{},"transfers":{},"exec_orders":{},"pre_insert_orders":{}})");
  // The three scalar fields are set, yet nothing counts as changed: entries in the maps are what
  // matters.
  EXPECT_FALSE(user.HasChanges());
}

TEST(KdpUserTest, MapsInByteOrderWithNullForRemovedEntries) {
  User user;
  lm::LmOrder order;
  order.order_id = "x";
  user.orders["9"] = Node(order);
  user.orders["10"] = Node(order);
  user.orders["a"] = Node(order);
  // A null node and, on the next line, a node without a record are two ways to have no content.
  // Both must reach the client as null.
  user.orders["A"] = nullptr;  // removed
  user.orders["B"] = std::make_shared<hwlib::ContentNode<lm::LmOrder>>("B");  // no record
  lm::LmAccount account;
  account.currency = "CNY";
  user.accounts["CNY"] = Node(account);
  lm::LmPosition position;
  user.positions["SHFE.rb2501"] = Node(position);
  // Indexing creates the entry, since this map holds plain values and not nodes.
  user.pre_insert_orders["q"].order_id = "q";
  EXPECT_TRUE(user.HasChanges());

  auto doc = ParseJson(WriteUserTree(user));
  // The names were inserted in another order. Byte order puts "10" before "9" because '1' is less
  // than '9', and capital letters before small ones.
  EXPECT_EQ(KeysOf(doc["orders"]), (std::vector<std::string>{"10", "9", "A", "B", "a"}));
  EXPECT_TRUE(doc["orders"]["A"].IsNull());
  EXPECT_TRUE(doc["orders"]["B"].IsNull());
  EXPECT_TRUE(doc["orders"]["9"].IsObject());
  EXPECT_TRUE(doc["accounts"]["CNY"].IsObject());
  EXPECT_TRUE(doc["positions"]["SHFE.rb2501"].IsObject());
  EXPECT_STREQ(doc["pre_insert_orders"]["q"]["order_id"].GetString(), "q");

  user.ClearChanges();
  EXPECT_FALSE(user.HasChanges());
}

TEST(KdpUserTest, RtnDataCarriesTheTreeUnderTheUserName) {
  User user;
  // The quote in the name matters because the user id becomes a member name below, where it has to
  // be escaped like any string.
  user.user_id = "u\"1";
  user.trading_day = "20261217";
  lm::LmOrder order;
  order.order_id = "o1";
  user.orders["o1"] = Node(order);
  std::string text = MakeRtnData(user);
  auto doc = ParseJson(text);
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"aid", "data"}));
  EXPECT_STREQ(doc["aid"].GetString(), "rtn_data");
  // The tree is wrapped in an array with a single element.
  ASSERT_EQ(doc["data"].Size(), 1u);
  const auto& trade = doc["data"][0]["trade"];
  EXPECT_EQ(KeysOf(trade), (std::vector<std::string>{"u\"1"}));
  EXPECT_STREQ(trade["u\"1"]["orders"]["o1"]["order_id"].GetString(), "o1");
  // None of the values contains a space, so finding one would mean that the text is formatted and
  // not compact.
  EXPECT_EQ(text.find(' '), std::string::npos);
}

TEST(KdpUserTest, ReadingMergesEntriesAndDropsMembersWithNulls) {
  User user;
  lm::LmOrder old_order;
  old_order.order_id = "keep";
  old_order.volume_orign = 5;
  // The nodes get non-empty keys that differ from their names in the map, so a reused node can be
  // told from one created anew with the record's key.
  user.orders["keep"] = Node(old_order, "u|keep");
  user.orders["gone"] = Node(old_order, "u|gone");
  user.orders["nulled"] = Node(old_order, "u|nulled");
  user.orders["replaced"] = Node(old_order, "u|replaced");
  // Held so that the identity of the node can be compared after the read. This second owner stands
  // for other code that keeps the pointer.
  auto replaced_node = user.orders["replaced"];
  // This entry gets a value that the update does not mention, which is how merging in place is
  // told from replacing.
  user.pre_insert_orders["p"].volume = 5;
  user.pre_insert_orders["p"].order_id = "p";
  user.pre_insert_orders["dropped"].order_id = "dropped";

  std::string err;
  ASSERT_TRUE(ReadUserTree(R"({"user_id":"u","trading_day":"20261217","trade_more_data":false,
      "orders":{"gone":null,"nulled":{"order_id":null,"volume_orign":3},"replaced":{"order_id":"replaced"},
                "new":{"order_id":"new","volume_orign":2},"missing":null},
      "pre_insert_orders":{"p":{"max_order_volume":7},"dropped":{"volume":null},"fresh":{"order_id":"fresh"}}})",
                           &user, &err))
      << err;
  EXPECT_EQ(user.user_id, "u");
  EXPECT_EQ(user.orders.count("gone"), 0u);
  // The entry existed before, and a single null field in its update is enough to remove it.
  EXPECT_EQ(user.orders.count("nulled"), 0u);
  // A null for a name the map does not have must not create an empty entry.
  EXPECT_EQ(user.orders.count("missing"), 0u);
  EXPECT_EQ(user.orders.at("keep")->content->volume_orign, 5);
  // A member replaces the whole record: keys it lacks take the defaults, not the old values.
  EXPECT_EQ(user.orders.at("replaced"), replaced_node);
  EXPECT_EQ(user.orders.at("replaced")->content->volume_orign, 0);
  EXPECT_EQ(user.orders.at("new")->content->volume_orign, 2);
  // A new node takes its key from the record that was read, not from the name in the map.
  EXPECT_EQ(user.orders.at("new")->key, user.orders.at("new")->content->GetKey());
  // Pre-insert answers merge in place.
  EXPECT_EQ(user.pre_insert_orders.at("p").volume, 5);
  EXPECT_EQ(user.pre_insert_orders.at("p").max_order_volume, 7);
  // The null inside the update removes the older entry too, although this map otherwise merges
  // field by field.
  EXPECT_EQ(user.pre_insert_orders.count("dropped"), 0u);
  EXPECT_EQ(user.pre_insert_orders.at("fresh").order_id, "fresh");
}

TEST(KdpUserTest, ReadingRefusesWrongKinds) {
  // The rows go from the outside in: a scalar, a map, an entry, a field and a computed field. The
  // computed "trade_id" is not stored, yet its kind is still checked. A root that is no object has
  // its own message.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"trade_more_data":"yes"})", "type dismatch, expected: boolean"},
      {R"({"orders":[]})", "type dismatch, expected: object"},
      {R"({"orders":{"1":5}})", "type dismatch, expected: object"},
      {R"({"orders":{"1":{"direction":"buy"}}})", "enum match failed"},
      {R"({"trades":{"t":{"trade_id":5}}})", "type dismatch, expected: string"},
      {R"([])", "user tree is not a JSON object"},
  };
  for (const auto& c : cases) {
    User user;
    std::string err;
    EXPECT_FALSE(ReadUserTree(c.text, &user, &err)) << c.text;
    EXPECT_EQ(err, c.error) << c.text;
    // A record enters the map after it was read completely, so the row with the bad direction
    // leaves no half-filled order behind.
    EXPECT_TRUE(user.orders.empty());
  }
  User user;
  std::string err;
  // Two root values are a parse error, which is why the wording is not compared here.
  EXPECT_FALSE(ReadUserTree("{} {}", &user, &err));
  EXPECT_FALSE(err.empty());
}

TEST(KdpUserTest, WrittenTreeReadsBackToTheSameText) {
  User user;
  user.user_id = "u1";
  user.trading_day = "20261217";
  lm::LmAccount account;
  account.currency = "CNY";
  account.pre_balance = 1000.25;
  account.available = 900;
  user.accounts["CNY"] = Node(account);
  lm::LmPosition position;
  position.exchange_id = "SHFE";
  position.instrument_id = "rb2501";
  position.last_price = 3500;
  position.subpos_long_spec.volume_today = 2;
  position.subpos_short_other.volume_his = 1;
  user.positions["SHFE.rb2501"] = Node(position);
  lm::LmOrder order;
  order.order_id = "o1";
  order.direction = Direction::BUY;
  // Set on purpose: INVALID would come back as SPECULATION and the second text would differ from
  // the first. The trade below gets a real flag for the same reason.
  order.hedge_flag = OrderHedgeFlag::SPECULATION;
  order.status = OrderStatus::ALIVE;
  // The quotes must be escaped on writing and restored on reading for the texts to match.
  order.memo.user_info = "memo \"quoted\"";
  user.orders["o1"] = Node(order);
  lm::LmTrade trade;  // no user key: the form does not carry it, so "trade_id" reads back only without one
  trade.exchange_trade_id = "t1";
  trade.hedge_flag = OrderHedgeFlag::HEDGE;
  trade.commission = 1.5;
  user.trades[trade.GetKey()] = Node(trade);
  lm::LmExecOrder exec;
  exec.exec_order_id = "e1";
  exec.offsetflag = Offset::CLOSE_AND_OPEN;
  exec.exec_result = ExecOrderResultType::NO_ENOUGH_HISTORY_TRADE;
  user.exec_orders["e1"] = Node(exec);
  lm::LmBank bank;
  bank.id = "1";
  // Text outside ASCII has to survive both directions unchanged, here and in the transfer type.
  bank.name = "银行";
  user.banks["1"] = Node(bank);
  hwlib::future::TransferLog log;
  log.trade_type = "入金";
  log.amount = 10;
  user.transfers["k"] = Node(log);
  user.pre_insert_orders["q"].order_id = "q";

  std::string text = WriteUserTree(user);
  User copy;
  std::string err;
  ASSERT_TRUE(ReadUserTree(text, &copy, &err)) << err;
  // Comparing the two texts covers the written keys of each record without listing them, including
  // the computed ones, which the second write derives afresh from the fields that were read.
  EXPECT_EQ(WriteUserTree(copy), text);
}

// Records and trees are written straight from their declarations; the text must be the one the
// document form gives (enum words, computed members, NaN, escapes, removed and empty entries).
TEST(KdpUserTest, StreamedTextIsTheDocumentsText) {
  // Produces the reference text through the serializer's document. The parameter is a non-const
  // reference, so the same lambda serves the tree and the single records without copying them.
  auto document_text = [](auto& var) {
    KdpSerializer s;
    s.FromVar(var);
    std::string out;
    s.ToString(&out);
    return out;
  };
  User user;
  user.user_id = "u\"1";
  user.trading_day = "20261217";
  lm::LmAccount account;
  account.currency = "CNY";
  account.pre_balance = 1000.25;
  account.deposit = 7;
  user.accounts["CNY"] = Node(account);
  lm::LmPosition position;
  position.exchange_id = "SHFE";
  position.instrument_id = "rb2501";
  // NaN is written as a bare token by both routes, so the case belongs in the comparison.
  position.last_price = std::numeric_limits<double>::quiet_NaN();
  position.subpos_long_spec.volume_today = 2;
  user.positions["SHFE.rb2501"] = Node(position);
  lm::LmOrder order;
  order.order_id = "o1";
  order.direction = Direction::SELL;
  order.status = OrderStatus::DEAD;
  // Quotes, characters outside ASCII and a newline exercise the escaping, where two separate
  // writers could most easily differ.
  order.memo.user_info = "memo \"quoted\" 中文\n";
  user.orders["o1"] = Node(order);
  // A removed entry and, on the next line, one without a record must both become null in the
  // streamed text, as they do in the document.
  user.orders["gone"] = nullptr;
  user.orders["empty"] = std::make_shared<hwlib::ContentNode<lm::LmOrder>>("empty");
  lm::LmTrade trade;
  trade.exchange_trade_id = "t1";
  user.trades[trade.GetKey()] = Node(trade);
  lm::LmExecOrder exec;
  exec.exec_order_id = "e1";
  user.exec_orders["e1"] = Node(exec);
  user.pre_insert_orders["q"].order_id = "q";

  // The tree exercises the maps and their nesting, and the lines below compare five of the record
  // types by themselves.
  EXPECT_EQ(WriteUserTree(user), document_text(user));
  EXPECT_EQ(ToKdpJson(account), document_text(account));
  EXPECT_EQ(ToKdpJson(position), document_text(position));
  EXPECT_EQ(ToKdpJson(order), document_text(order));
  EXPECT_EQ(ToKdpJson(trade), document_text(trade));
  EXPECT_EQ(ToKdpJson(exec), document_text(exec));
  // The envelope is spelled out by hand around the reference text, so this checks the wrapping and
  // the escaped user name as well as the tree inside it.
  EXPECT_EQ(MakeRtnData(user),
            R"({"aid":"rtn_data","data":[{"trade":{"u\"1":)" + document_text(user) + "}}]}");
}

}  // namespace
}  // namespace hwlib::future::kdp

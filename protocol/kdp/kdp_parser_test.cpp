// The kdp wire format: records read from the server's messages, commands written to it.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "kdp/kdp_parser_json.h"

namespace hwlib::future::kdp {
namespace {

template <typename T>
bool Read(const std::string& json, T& record, bool* has_null = nullptr) {
  KdpParser parser;
  EXPECT_TRUE(parser.FromString(json.c_str())) << json;
  bool ok = parser.ToVar(record);
  if (has_null) *has_null = parser.has_null;
  return ok;
}

template <typename T>
std::string Write(T& command) {
  KdpParser parser;
  parser.FromVar(command);
  std::string out;
  parser.ToString(&out);
  return out;
}

TEST(KdpParser, OrderFields) {
  Order o;
  ASSERT_TRUE(Read(R"({"seqno":7,"user_id":"u1","order_id":"o1","exchange_id":"SHFE","instrument_id":"rb2605",
      "is_swap_order":false,"direction":"SELL","offset":"CLOSETODAY","volume_orign":3,"price_type":"LIMIT",
      "limit_price":3500.5,"time_condition":"GFD","volume_condition":"ANY","insert_date_time":1765857600000000000,
      "exchange_order_id":"ex9","status":"FINISHED","volume_left":0,"last_msg":"全部成交","hedge_flag":"INVALID",
      "memo_user_info":"note","_memo_id":12,"unknown_field":[1,2]})",
                   o));
  EXPECT_EQ(o.seq_no, 7);
  EXPECT_EQ(std::string(o.user_id), "u1");
  EXPECT_EQ(o.direction, Direction::SELL);
  EXPECT_EQ(o.offset, Offset::CLOSE_TODAY);
  EXPECT_EQ(o.limit_price, 3500.5);
  EXPECT_EQ(o.time_condition, OrderTimeCondition::GFD);
  EXPECT_EQ(o.status, OrderStatus::DEAD);
  EXPECT_EQ(o.status_msg, "全部成交");
  EXPECT_EQ(o.hedge_flag, OrderHedgeFlag::SPECULATION);  // INVALID becomes speculation
  EXPECT_EQ(o.memo.user_info, "note");
  EXPECT_EQ(o.memo.memo_id, 12);
}

// A message nested 100,000 levels deep is refused by the parse itself, without recursion.
TEST(KdpParser, ADeeplyNestedMessageIsRefused) {
  KdpParser parser;
  const std::string deep = R"({"rtn_data":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(parser.FromString(deep.c_str()));
  EXPECT_TRUE(parser.FromString(R"({"seqno":7})"));
}

TEST(KdpParser, ItemKindsOnBadValues) {
  struct Case {
    const char* json;
    bool ok;
    bool has_null;
  };
  const Case cases[] = {
      {R"({"volume_orign":null})", true, true},     // left, null flag
      {R"({"volume_orign":"3"})", true, true},      // not a number: left, no error
      {R"({"is_swap_order":1})", false, false},     // boolean expected
      {R"({"insert_date_time":1.5})", false, false},  // 64-bit integer expected
      {R"({"direction":"buy"})", false, false},     // words are exact
      {R"({"direction":2})", false, false},         // a string expected
      {R"({"order_id":5})", false, false},
  };
  for (const auto& c : cases) {
    Order o;
    o.volume_orign = 9;
    o.is_swap_order = true;
    bool has_null = false;
    EXPECT_EQ(Read(c.json, o, &has_null), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(has_null, c.has_null) << c.json;
    }
    EXPECT_EQ(o.volume_orign, 9) << c.json;
    EXPECT_TRUE(o.is_swap_order) << c.json;
  }
  Trade t;
  ASSERT_TRUE(Read(R"({"price":"x","order_id":"A7"})", t));
  EXPECT_TRUE(std::isnan(t.price));
  EXPECT_EQ(t.order_id, "A7");
  EXPECT_EQ(t.exchange_order_id, "A7");  // read twice
  EXPECT_EQ(t.hedge_flag, OrderHedgeFlag::SPECULATION);

  Order not_object;
  not_object.volume_orign = 4;
  ASSERT_TRUE(Read("[1,2]", not_object));
  EXPECT_EQ(not_object.volume_orign, 4);
}

TEST(KdpParser, ReadingStopsAtTheFirstBadKey) {
  Order o;
  EXPECT_FALSE(Read(R"({"seqno":3,"user_id":"u","order_id":"o","exchange_id":7,"instrument_id":"rb"})", o));
  EXPECT_EQ(o.seq_no, 3);
  EXPECT_EQ(o.order_id, "o");
  EXPECT_TRUE(std::string(o.instrument_id).empty());
}

TEST(KdpParser, PositionProfitsAndMarginsNeverNaN) {
  Position p;
  ASSERT_TRUE(Read(R"({"user_id":"i1","pos_long_today":2,"volume_strike_frozen_his_other":1,
      "margin_long":"n/a","float_profit_short_other":null,"position_profit_long_other":"?",
      "open_price_short":3999.0,"last_price":"-"})",
                   p));
  EXPECT_EQ(p.subpos_long_spec.volume_today, 2);
  EXPECT_EQ(p.subpos_long_other.volume_strike_frozen_his, 1);
  EXPECT_EQ(p.subpos_long_spec.margin, 0);
  EXPECT_EQ(p.subpos_long_other.position_profit, 0);
  EXPECT_EQ(p.subpos_short_spec.open_price, 3999.0);
  EXPECT_TRUE(std::isnan(p.last_price));  // only the twelve named figures are zeroed
}

TEST(KdpParser, OtherRecords) {
  ExecOrder e;
  ASSERT_TRUE(Read(R"({"user_id":"k","exec_order_id":"e1","direction":"LONG","offsetflag":"CLOSEANDOPEN",
      "hedge_flag":"HEDGEANDSPEC","exec_action_type":"ABANDON","exec_close_flag":"NOTTOCLOSE",
      "exec_result":"NOENOUGHHISTORYTRADE"})",
                   e));
  EXPECT_EQ(e.direction, PosiDirection::LONG);
  EXPECT_EQ(e.offsetflag, Offset::CLOSE_AND_OPEN);
  EXPECT_EQ(e.hedge_flag, OrderHedgeFlag::HEDGE_AND_SPEC);
  EXPECT_EQ(e.exec_result, ExecOrderResultType::NO_ENOUGH_HISTORY_TRADE);
  Notice n;
  ASSERT_TRUE(Read(R"({"level":"WARNING","code":1014,"content":"重复登录"})", n));
  EXPECT_EQ(n.level, NoticeLevel::WARNING);
  EXPECT_EQ(n.kdp_error_code, 1014);
  Notice ordinary;
  EXPECT_FALSE(Read(R"({"level":"ORDINARY"})", ordinary));  // not a word of this protocol
  Account a;
  ASSERT_TRUE(Read(R"({"user_id":"i","balance":100.5,"market_value":-3})", a));
  EXPECT_EQ(a.client_equity, 100.5);
  EXPECT_EQ(a.option_market_value, -3);
}

TEST(KdpParser, Commands) {
  ReqLogin login("k");
  login.kdp_config.bid = "Torvane模拟";
  login.user_id = "u9";
  login.password = "pw";
  EXPECT_EQ(Write(login), R"({"bid":"Torvane模拟","user_name":"u9","password":"pw"})");
  login.client_system_info = "abc";
  login.broker.broker_id = "9999";
  login.broker.trading_fronts = {"tcp://a", "tcp://b"};
  EXPECT_EQ(Write(login),
            R"({"bid":"Torvane模拟","user_name":"u9","password":"pw","client_system_info":"abc","broker_id":"9999","front":"tcp://a"})");

  InsertOrder order("k");
  order.exchange_id = "SHFE";
  order.instrument_id = "rb2605";
  order.direction = Direction::BUY;
  order.offset = Offset::OPEN;
  order.volume = 2;
  order.price_type = PriceType::LIMIT;
  order.limit_price = 3500;
  order.volume_condition = OrderVolumeCondition::ANY;
  order.time_condition = OrderTimeCondition::GFD;
  order.hedge_flag = OrderHedgeFlag::SPECULATION;
  EXPECT_EQ(Write(order),
            R"({"exchange_id":"SHFE","instrument_id":"rb2605","direction":"BUY","offset":"OPEN","volume":2,"price_type":"LIMIT","limit_price":3500.0,"volume_condition":"ANY","time_condition":"GFD","hedge_flag":"SPECULATION"})");
  order.price_type = PriceType::ANY;
  order.limit_price = std::nan("");
  EXPECT_EQ(Write(order).find("limit_price"), std::string::npos);  // NaN has no JSON form
  order.hedge_flag = OrderHedgeFlag::INVALID;
  EXPECT_THROW(Write(order), std::invalid_argument);  // no word: refused, not sent
  // Every word of an order command refuses the unset value, while the exercise command's
  // tables name it.
  const std::function<void(InsertOrder&)> unset[] = {
      [](InsertOrder& o) { o.direction = Direction::INVALID; },
      [](InsertOrder& o) { o.offset = Offset::INVALID; },
      [](InsertOrder& o) { o.price_type = PriceType::INVALID; },
      [](InsertOrder& o) { o.volume_condition = OrderVolumeCondition::INVALID; },
      [](InsertOrder& o) { o.time_condition = OrderTimeCondition::INVALID; },
  };
  order.hedge_flag = OrderHedgeFlag::SPECULATION;
  for (const auto& clear : unset) {
    InsertOrder copy = order;
    clear(copy);
    EXPECT_THROW(Write(copy), std::invalid_argument);
  }
  InsertExecOrder exec("k");
  EXPECT_EQ(Write(exec),
            R"({"exchange_id":"","instrument_id":"","volume":0,"direction":"INVALID","offset":"INVALID","hedge_flag":"INVALID","close_flag":"INVALID","exec_action_type":"INVALID"})");

  TransferMoney transfer("k");
  transfer.amount = 100;
  transfer.is_deposit = false;
  EXPECT_NE(Write(transfer).find(R"("amount":-100.0)"), std::string::npos);
  transfer.is_deposit = true;
  EXPECT_NE(Write(transfer).find(R"("amount":100.0)"), std::string::npos);

  ResetSimUser reset("k");
  EXPECT_EQ(Write(reset), "{}");
}

}  // namespace
}  // namespace hwlib::future::kdp

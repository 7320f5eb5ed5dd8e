#include <gtest/gtest.h>

#include <string>

#include "condition_order/condition_order_serializer.h"

namespace lm {
namespace {

TEST(ConditionOrderRecords, OrderRoundTripWritesBothSpellingsAdjacent) {
  ConditionOrder order;
  order.order_id = "c1";
  order.trading_day = 20240401;
  order.conditions_logic_oper = ELogicOperator::OR;
  order.is_cancel_ori_close_order = true;
  order.time_condition_type = ETimeConditionType::GTC;
  order.status = EConditionOrderStatus::suspend;
  ContingentCondition c;
  c.contingent_type = EContingentType::price_range;
  c.contingent_price_range_left = 95;
  c.contingent_price_range_right = 105;
  order.condition_list.push_back(c);
  ContingentOrder o;
  o.direction = EOrderDirection::SELL;
  o.volume_type = EVolumeType::CLOSE_ALL;
  order.order_list.push_back(o);
  const std::string text = ToJsonText(order);
  EXPECT_NE(text.find("\"conditions_logic_oper\":\"OR\",\"conditions_logic_operator\":\"OR\""), std::string::npos);
  EXPECT_NE(text.find("\"is_cancel_ori_close_order\":true,\"is_cancel_origin_close_order\":true"), std::string::npos);
  EXPECT_NE(text.find("\"time_condition_type\":\"GTC\""), std::string::npos);
  EXPECT_EQ(text.find("changed"), std::string::npos);
  ConditionOrder back;
  ASSERT_TRUE(FromJsonText(text, back));
  EXPECT_EQ(ToJsonText(back), text);
  EXPECT_EQ(back.status, EConditionOrderStatus::suspend);
  EXPECT_EQ(back.order_list.at(0).volume_type, EVolumeType::CLOSE_ALL);
}

TEST(ConditionOrderRecords, DoubledKeysAndDefaults) {
  struct Case {
    const char* text;
    ELogicOperator logic;
  };
  for (const Case& c : {Case{R"({"conditions_logic_oper":"AND","conditions_logic_operator":"OR"})", ELogicOperator::OR},
                        Case{R"({"conditions_logic_oper":"OR"})", ELogicOperator::OR},
                        Case{R"({})", ELogicOperator::AND}}) {
    ConditionOrder order;
    ASSERT_TRUE(FromJsonText(c.text, order));
    EXPECT_EQ(order.conditions_logic_oper, c.logic) << c.text;
  }
  // A request knows only the long keys, and its defaults are OR and true.
  req_insert_condition_order req;
  ASSERT_TRUE(FromJsonText(R"({"conditions_logic_oper":"AND","is_cancel_ori_close_order":false})", req));
  EXPECT_EQ(req.conditions_logic_operator, ELogicOperator::OR);
  EXPECT_TRUE(req.is_cancel_origin_close_order);
  ContingentOrder o;
  ASSERT_TRUE(FromJsonText("{}", o));
  EXPECT_TRUE(o.close_today_prior);
  EXPECT_EQ(o.price_type, EPriceType::LIMIT);
}

TEST(ConditionOrderRecords, EnumNamesAreExactAndABadOneStopsTheLoad) {
  ConditionOrder order;
  ASSERT_TRUE(FromJsonText(R"({"time_condition_type":"GTD","status":"cancel"})", order));
  EXPECT_EQ(static_cast<int>(order.time_condition_type), 1);
  EXPECT_EQ(static_cast<int>(order.status), 2);
  SerializerConditionOrderData s;
  ASSERT_TRUE(s.FromString(R"({"order_id":"x","status":"Live","touched_time":5})"));
  ConditionOrder bad;
  EXPECT_FALSE(s.ToVar(bad));
  EXPECT_EQ(bad.order_id, "x");  // read before the failing key
  EXPECT_EQ(bad.touched_time, 0);
  // A text with a byte-order mark parses; one that is not JSON does not.
  req_cancel_condition_order cancel;
  EXPECT_TRUE(FromJsonText("\xEF\xBB\xBF{\"order_id\":\"c9\"}", cancel));
  EXPECT_EQ(cancel.order_id, "c9");
  EXPECT_FALSE(FromJsonText("{not json", cancel));
}

TEST(ConditionOrderRecords, ConfigurationAndFilter) {
  condition_order_config config;
  ASSERT_TRUE(FromJsonText(R"({"max_valid_cos_all":10,"auto_start_ctp_time":[{"weekday":1,"timespan":[{"begin":850,"end":900}]}]})",
                           config));
  EXPECT_TRUE(config.run_server);
  EXPECT_EQ(config.max_new_cos_per_day, 20);
  EXPECT_EQ(config.max_valid_cos_all, 10);
  ASSERT_EQ(config.auto_start_ctp_time.size(), 1u);
  EXPECT_EQ(config.auto_start_ctp_time[0].timespan.at(0).end, 900);

  SerializerConditionOrderData s;
  ConditionOrder order;
  order.changed = true;
  EXPECT_TRUE(s.FilterMapItem("a", order));
  EXPECT_FALSE(s.FilterMapItem("a", order));
  s.output_all = true;
  EXPECT_TRUE(s.FilterMapItem("a", order));
}

}  // namespace
}  // namespace lm

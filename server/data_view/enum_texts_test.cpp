/*
 * The tests call all ten text functions, first with named enum values and then with numbers that
 * no table contains. Expected texts are compared exactly, including punctuation and spaces.
 */
#include "data_view/enum_texts.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

using namespace hwlib::future;

// Builds enum values that have no enumerator. 100, -1 and -128 all fit in int8_t, so they reach
// the lookup unchanged.
template <typename E>
E Raw(int v) {
  return static_cast<E>(static_cast<int8_t>(v));
}

TEST(EnumTextsTest, TextsOfEveryTable) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // INVALID is not treated alike: order hedge has a text for it, while position hedge and force
  // close reason give an empty string. Direction appears with both of its functions, so that
  // swapping the two tables would fail.
  const std::vector<Case> cases = {
      {OrderHedgeToString(OrderHedgeFlag::INVALID), "无效"},
      {OrderHedgeToString(OrderHedgeFlag::COVERED), ""},
      {OrderHedgeToString(OrderHedgeFlag::SPEC_AND_HEDGE), "前腿投机, 后腿保值"},
      {OrderHedgeToString(OrderHedgeFlag::HEDGE_AND_SPEC), "前腿保值, 后腿投机"},
      {PositionHedgeToString(PositionHedgeType::INVALID), ""},
      {PositionHedgeToString(PositionHedgeType::HEDGE), "保值"},
      {PositionHedgeToString(PositionHedgeType::COVERED), ""},
      {ForceCloseReasonToString(ForceCloseReason::INVALID), ""},
      {ForceCloseReasonToString(ForceCloseReason::PERSON_DELIV), "自然人临近交割"},
      {ForceCloseReasonToString(ForceCloseReason::HEDGE_OVER_POSITION_LIMIT), "客户套保超仓"},
      {ForceCloseReasonToString(ForceCloseReason::OVERSEAS_GROUP_OVER_POSITION_LIMIT), ""},
      {OrderStatusToString(OrderStatus::ALIVE), "未完成"},
      {OrderStatusToString(OrderStatus::DEAD), "已完成"},
      {OrderTimeConditionToString(OrderTimeCondition::IOC), "立即完成，否则撤销"},
      {OrderTimeConditionToString(OrderTimeCondition::GFA), "集合竞价有效"},
      {OrderVolumeConditionToString(OrderVolumeCondition::MIN), "指定最小数量成交"},
      {PriceTypeToString(PriceType::ANY), "任意价"},
      {PriceTypeToString(PriceType::BEST), "最优价"},
      {OffsetToString(Offset::CLOSE_TODAY), "平今"},
      {OffsetToString(Offset::CLOSE_AND_OPEN), "前腿平仓, 后腿开仓"},
      {OrderDirectionToString(Direction::BUY), "买"},
      {PositionDirectionToString(Direction::BUY), "多头"},
      {OrderDirectionToString(Direction::SELL), "卖"},
      {PositionDirectionToString(Direction::SELL), "空头"},
  };
  // The texts were computed while the list was built, so the index is what identifies a failing
  // row; counting starts at 0 with the INVALID order hedge.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].text, cases[i].expected) << "case " << i;
}

TEST(EnumTextsTest, ValuesOutsideTheEnumsGiveEmptyTexts) {
  // Table keys lie between 0 and 9, so these miss every table from above and below; -128 is the
  // lowest int8_t.
  for (int v : {100, -1, -128}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(OrderHedgeToString(Raw<OrderHedgeFlag>(v)), "");
    EXPECT_EQ(PositionHedgeToString(Raw<PositionHedgeType>(v)), "");
    EXPECT_EQ(ForceCloseReasonToString(Raw<ForceCloseReason>(v)), "");
    EXPECT_EQ(OrderStatusToString(Raw<OrderStatus>(v)), "");
    EXPECT_EQ(OrderTimeConditionToString(Raw<OrderTimeCondition>(v)), "");
    EXPECT_EQ(OrderVolumeConditionToString(Raw<OrderVolumeCondition>(v)), "");
    EXPECT_EQ(PriceTypeToString(Raw<PriceType>(v)), "");
    EXPECT_EQ(OffsetToString(Raw<Offset>(v)), "");
    EXPECT_EQ(PositionDirectionToString(Raw<Direction>(v)), "");
    EXPECT_EQ(OrderDirectionToString(Raw<Direction>(v)), "");
  }
}

}  // namespace
}  // namespace lm

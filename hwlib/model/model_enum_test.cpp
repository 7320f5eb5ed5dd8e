#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/enum_name_maps.h"
#include "model/model_enum.h"

namespace {

using namespace hwlib;

struct WordCase {
  std::string vocabulary;  // "framework" or "server"
  std::function<std::string()> write;
  std::string expected;
};

template <typename E>
std::function<std::string()> Framework(E value) {
  return [value] { return std::string(EnumWord(value)); };
}

template <typename E>
std::function<std::string()> Server(int value) {
  return [value] { return EnumNameOrNumber(GetEnumStringMap<E>(), static_cast<E>(value)); };
}

TEST(EnumWords, ValueToWordInBothVocabularies) {
  using namespace hwlib::future;
  namespace md = hwlib::md;
  namespace sec = hwlib::security;
  const std::vector<WordCase> cases = {
      {"framework", Framework(Direction::INVALID), "INVALID"},
      {"framework", Framework(Direction::SELL), "SELL"},
      {"framework", Framework(md::ProductClass::OPTION), "OPION"},
      {"framework", Framework(md::ProductClass::CUS_COMBINE), "CUS_COMBINE"},
      {"framework", Framework(md::ExpiredType::BOTH), "BOTH"},
      {"framework", Framework(md::HasNight::NOT_SET), "NOT_SET"},
      {"framework", Framework(OrderHedgeFlag::COVERED), ""},
      {"framework", Framework(OrderHedgeFlag::HEDGE_AND_SPEC), "HEDGE_AND_SPEC"},
      {"framework", Framework(PositionHedgeType::COVERED), "COVERED"},
      {"framework", Framework(ForceCloseReason::PERSON_DELIV), "PERSION_DELIV"},
      {"framework", Framework(ForceCloseReason::OVERSEAS_GROUP_OVER_POSITION_LIMIT),
       "OVERSEAS_GROUP_OVER_POSITION_LIMIT"},
      {"framework", Framework(ExecOrderResultType::UNKNOWN), "UNKNOWN"},
      {"framework", Framework(ExecOrderResultType::INVALID), "INVALID"},
      {"framework", Framework(PriceType::ANY), "ANY"},
      {"framework", Framework(OrderVolumeCondition::ANY), "ANY"},
      {"framework", Framework(OrderTimeCondition::GFA), "GFA"},
      {"framework", Framework(Offset::CLOSE_AND_OPEN), "CLOSE_AND_OPEN"},
      {"framework", Framework(OrderStatus::INVALID), "INVALID"},
      {"framework", Framework(CombDirection::DEL_COMB), "DEL_COMB"},
      {"framework", Framework(PosiDirection::SHORT), "SHORT"},
      {"framework", Framework(ExecActionType::ABANDON), "ABANDON"},
      {"framework", Framework(ExecOrderCloseFlag::NOT_TO_CLOSE), "NOT_TO_CLOSE"},
      {"framework", Framework(SelfCloseType::RESERVE_FUTURE_POSITION), "RESERVE_FUTURE_POSITION"},
      {"framework", Framework(PasswordType::TRANSFER), "TRANSFER"},
      {"framework", Framework(ConfirmStatus::WAITING_CONFIRM), "WAITING_CONFIRM"},
      {"framework", Framework(SessionStatus::LOGINED), "LOGINED"},
      {"framework", Framework(NoticeType::HTML), "HTML"},
      {"framework", Framework(NoticeLevel::ORDINARY), "ORDINARY"},
      {"framework", Framework(PositionLockType::LOCK), "LOCK"},
      {"framework", Framework(BackEnd::LOCAL_SIM), "LOCAL_SIM"},
      {"framework", Framework(BackEnd::FEMAS2), "FEMAS2"},
      {"framework", Framework(static_cast<BackEnd>(18)), ""},
      {"framework", Framework(sec::Direction::BUY), "BUY"},
      {"framework", Framework(sec::Direction::INVALID), "INVALID"},
      {"framework", Framework(sec::PriceType::ANY), "ANY"},
      {"framework", Framework(sec::OrderStatus::ALIVE), "ALIVE"},
      {"framework", Framework(sec::BackEnd::KDP), "KDP"},
      {"framework", Framework(sec::NoticeType::MESSAGE), "MESSAGE"},
      {"framework", Framework(sec::NoticeLevel::ERROR), "ERROR"},
      {"framework", Framework(sec::SessionStatus::DISCONNECTED), "DISCONNECTED"},
      {"server", Server<Direction>(0), "ANY"},
      {"server", Server<Direction>(2), "SELL"},
      {"server", Server<Offset>(0), "ANY"},
      {"server", Server<Offset>(4), "CLOSE_YESTERDAY"},
      {"server", Server<PositionHedgeType>(0), "ANY"},
      {"server", Server<PositionHedgeType>(4), "4"},
      {"server", Server<PriceType>(4), "ANY"},
      {"server", Server<OrderStatus>(0), "0"},
      {"server", Server<OrderStatus>(2), "DEAD"},
      {"server", Server<OrderHedgeFlag>(5), "COVERED"},
      {"server", Server<OrderTimeCondition>(3), "GFD"},
      {"server", Server<OrderVolumeCondition>(2), "MIN"},
      {"server", Server<ForceCloseReason>(8), "PERSON_DELIV"},
      {"server", Server<ForceCloseReason>(10), "10"},
      {"server", Server<md::ProductClass>(2), "OPTION"},
      {"server", Server<md::ProductClass>(9), "CUSCOMBINE"},
      {"server", Server<PosiDirection>(1), "NET"},
      {"server", Server<ExecActionType>(3), "CLOSE"},
      {"server", Server<ExecOrderCloseFlag>(1), "AUTO_CLOSE"},
      {"server", Server<ExecOrderResultType>(1), "UN_KNOWN"},
      {"server", Server<ExecOrderResultType>(0), "0"},
      {"server", Server<ExecOrderResultType>(12), "NO_ENOUGH_HISTORY_TRADE"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].write(), cases[i].expected) << cases[i].vocabulary << " case " << i;
  }
}

TEST(EnumWords, FrameworkReadIsExactAndLenient) {
  using namespace hwlib::future;
  md::ProductClass pc = md::ProductClass::FUTURE;
  EXPECT_FALSE(EnumFromWord("OPTION", &pc));
  EXPECT_EQ(pc, md::ProductClass::FUTURE);
  EXPECT_TRUE(EnumFromWord("OPION", &pc));
  EXPECT_EQ(pc, md::ProductClass::OPTION);

  ForceCloseReason reason = ForceCloseReason::OTHER;
  EXPECT_FALSE(EnumFromWord("PERSON_DELIV", &reason));
  EXPECT_TRUE(EnumFromWord("PERSION_DELIV", &reason));
  EXPECT_EQ(static_cast<int>(reason), 8);

  OrderHedgeFlag flag = OrderHedgeFlag::HEDGE;
  EXPECT_FALSE(EnumFromWord("COVERED", &flag));
  EXPECT_EQ(flag, OrderHedgeFlag::HEDGE);

  Direction dir = Direction::SELL;
  EXPECT_FALSE(EnumFromWord("buy", &dir));
  EXPECT_EQ(dir, Direction::SELL);
  hwlib::security::Direction sdir = hwlib::security::Direction::INVALID;
  EXPECT_FALSE(EnumFromWord("buy", &sdir));
  EXPECT_TRUE(EnumFromWord("SELL", &sdir));
  EXPECT_EQ(static_cast<int>(sdir), 1);
}

TEST(EnumNameMaps, ServerReadIsStrictAndUnnamedValuesRoundTrip) {
  using namespace hwlib::future;
  Direction dir = Direction::SELL;
  EXPECT_TRUE(EnumValueFromNameOrNumber(GetEnumStringMap<Direction>(), "BUY", &dir));
  EXPECT_EQ(dir, Direction::BUY);
  EXPECT_FALSE(EnumValueFromNameOrNumber(GetEnumStringMap<Direction>(), "buy", &dir));
  EXPECT_FALSE(EnumValueFromNameOrNumber(GetEnumStringMap<Direction>(), "INVALID", &dir));
  md::ProductClass pc = md::ProductClass::FUTURE;
  EXPECT_FALSE(EnumValueFromNameOrNumber(GetEnumStringMap<md::ProductClass>(), "OPION", &pc));
  EXPECT_EQ(pc, md::ProductClass::FUTURE);

  // Values the map cannot name survive write and read.
  const auto& status_map = GetEnumStringMap<OrderStatus>();
  OrderStatus status = OrderStatus::ALIVE;
  ASSERT_TRUE(EnumValueFromNameOrNumber(
      status_map, EnumNameOrNumber(status_map, OrderStatus::INVALID), &status));
  EXPECT_EQ(status, OrderStatus::INVALID);
  const auto& result_map = GetEnumStringMap<ExecOrderResultType>();
  ExecOrderResultType result = ExecOrderResultType::SUCCESS;
  ASSERT_TRUE(EnumValueFromNameOrNumber(
      result_map, EnumNameOrNumber(result_map, ExecOrderResultType::INVALID), &result));
  EXPECT_EQ(result, ExecOrderResultType::INVALID);

  // A number is only accepted for a value without a name, and only whole.
  EXPECT_FALSE(EnumValueFromNameOrNumber(status_map, "1", &status));
  EXPECT_FALSE(EnumValueFromNameOrNumber(status_map, "", &status));
  EXPECT_FALSE(EnumValueFromNameOrNumber(status_map, "0x", &status));
  EXPECT_FALSE(EnumValueFromNameOrNumber(status_map, "300", &status));
  EXPECT_EQ(status, OrderStatus::INVALID);

  EXPECT_EQ(&GetEnumStringMap<Direction>(), &GetEnumStringMap<Direction>());
}

TEST(BackendNames, DisplayNames) {
  using hwlib::future::BackEnd;
  using hwlib::future::GetBackendChineseName;
  EXPECT_EQ(GetBackendChineseName(BackEnd::KDP), "中继");
  EXPECT_EQ(GetBackendChineseName(BackEnd::TAP), "易盛 v9");
  EXPECT_EQ(GetBackendChineseName(BackEnd::INVALID), "无效");
  EXPECT_EQ(GetBackendChineseName(BackEnd::CTP_SOPT), "CTP 股指期权");
  EXPECT_EQ(GetBackendChineseName(static_cast<BackEnd>(18)), "");
}

}  // namespace

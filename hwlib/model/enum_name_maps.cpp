/*
 * Supplies the word for each listed value of the trading enums, one GetEnumStringMap
 * specialization per enum type. Each map is a function-local static: it is built on the first
 * call, under the language's thread-safe initialization, and later calls return the same object,
 * so callers may keep the reference. Keys are cast from plain numbers, so a row follows the number
 * and not the enumerator's name. The same word can stand for different numbers in different enums,
 * so a word must be looked up in its own type's map.
 */
#include "model/enum_name_maps.h"

// ANY is 0 here, as for Offset and PositionHedgeType, but 4 for PriceType and 1 for
// OrderVolumeCondition.
template <>
const std::map<hwlib::future::Direction, const char*>& GetEnumStringMap<hwlib::future::Direction>() {
  static const std::map<hwlib::future::Direction, const char*> EnumDirectionMap{
      {hwlib::future::Direction(0), "ANY"},
      {hwlib::future::Direction(1), "BUY"},
      {hwlib::future::Direction(2), "SELL"},
  };
  return EnumDirectionMap;
}

// Rows 5 and 6 hold the same two words in opposite order; swapping them would compile and silently
// exchange the two meanings in the output.
template <>
const std::map<hwlib::future::Offset, const char*>& GetEnumStringMap<hwlib::future::Offset>() {
  static const std::map<hwlib::future::Offset, const char*> EnumOffsetMap{
      {hwlib::future::Offset(0), "ANY"},
      {hwlib::future::Offset(1), "OPEN"},
      {hwlib::future::Offset(2), "CLOSE"},
      {hwlib::future::Offset(3), "CLOSE_TODAY"},
      {hwlib::future::Offset(4), "CLOSE_YESTERDAY"},
      {hwlib::future::Offset(5), "OPEN_AND_CLOSE"},
      {hwlib::future::Offset(6), "CLOSE_AND_OPEN"},
  };
  return EnumOffsetMap;
}

// Shares the words for 1 to 3 with OrderHedgeFlag, but 0 is ANY here and INVALID there, and the
// order flag goes on to 7. The two maps are not interchangeable.
template <>
const std::map<hwlib::future::PositionHedgeType, const char*>& GetEnumStringMap<hwlib::future::PositionHedgeType>() {
  static const std::map<hwlib::future::PositionHedgeType, const char*> EnumPositionHedgeTypeMap{
      {hwlib::future::PositionHedgeType(0), "ANY"},
      {hwlib::future::PositionHedgeType(1), "SPECULATION"},
      {hwlib::future::PositionHedgeType(2), "ARBITRAGE"},
      {hwlib::future::PositionHedgeType(3), "HEDGE"},
  };
  return EnumPositionHedgeTypeMap;
}

// Both ends are special: 0 is INVALID, while ANY is the ordinary value 4, which the order check
// accepts as set.
template <>
const std::map<hwlib::future::PriceType, const char*>& GetEnumStringMap<hwlib::future::PriceType>() {
  static const std::map<hwlib::future::PriceType, const char*> EnumPriceTypeMap{
      {hwlib::future::PriceType(0), "INVALID"},
      {hwlib::future::PriceType(1), "LIMIT"},
      {hwlib::future::PriceType(2), "BEST"},
      {hwlib::future::PriceType(3), "FIVE_LEVEL"},
      {hwlib::future::PriceType(4), "ANY"},
  };
  return EnumPriceTypeMap;
}

// There is no row for 0. A find for an unset status returns end() and at() throws, so a caller
// must handle the missing word.
template <>
const std::map<hwlib::future::OrderStatus, const char*>& GetEnumStringMap<hwlib::future::OrderStatus>() {
  static const std::map<hwlib::future::OrderStatus, const char*> EnumOrderStatusMap{
      {hwlib::future::OrderStatus(1), "ALIVE"},
      {hwlib::future::OrderStatus(2), "DEAD"},
  };
  return EnumOrderStatusMap;
}

// SPEC_AND_HEDGE (6) and HEDGE_AND_SPEC (7) are separate values, so the order of the words
// matters.
template <>
const std::map<hwlib::future::OrderHedgeFlag, const char*>& GetEnumStringMap<hwlib::future::OrderHedgeFlag>() {
  static const std::map<hwlib::future::OrderHedgeFlag, const char*> EnumOrderHedgeFlagMap{
      {hwlib::future::OrderHedgeFlag(0), "INVALID"},
      {hwlib::future::OrderHedgeFlag(1), "SPECULATION"},
      {hwlib::future::OrderHedgeFlag(2), "ARBITRAGE"},
      {hwlib::future::OrderHedgeFlag(3), "HEDGE"},
      {hwlib::future::OrderHedgeFlag(4), "MARKET_MAKER"},
      {hwlib::future::OrderHedgeFlag(5), "COVERED"},
      {hwlib::future::OrderHedgeFlag(6), "SPEC_AND_HEDGE"},
      {hwlib::future::OrderHedgeFlag(7), "HEDGE_AND_SPEC"},
  };
  return EnumOrderHedgeFlagMap;
}

// GFS, GFD and GFA differ by one letter and stand for 2, 3 and 6. A mistyped row still compiles
// and changes the word written for that number.
template <>
const std::map<hwlib::future::OrderTimeCondition, const char*>& GetEnumStringMap<hwlib::future::OrderTimeCondition>() {
  static const std::map<hwlib::future::OrderTimeCondition, const char*> EnumOrderTimeConditionMap{
      {hwlib::future::OrderTimeCondition(0), "INVALID"},
      {hwlib::future::OrderTimeCondition(1), "IOC"},
      {hwlib::future::OrderTimeCondition(2), "GFS"},
      {hwlib::future::OrderTimeCondition(3), "GFD"},
      {hwlib::future::OrderTimeCondition(4), "GTD"},
      {hwlib::future::OrderTimeCondition(5), "GTC"},
      {hwlib::future::OrderTimeCondition(6), "GFA"},
  };
  return EnumOrderTimeConditionMap;
}

// ANY (1) is a real condition and differs from the unset value 0, INVALID.
template <>
const std::map<hwlib::future::OrderVolumeCondition, const char*>& GetEnumStringMap<hwlib::future::OrderVolumeCondition>() {
  static const std::map<hwlib::future::OrderVolumeCondition, const char*> EnumOrderVolumeConditionMap{
      {hwlib::future::OrderVolumeCondition(0), "INVALID"},
      {hwlib::future::OrderVolumeCondition(1), "ANY"},
      {hwlib::future::OrderVolumeCondition(2), "MIN"},
      {hwlib::future::OrderVolumeCondition(3), "ALL"},
  };
  return EnumOrderVolumeConditionMap;
}

// An order that was not force-closed carries 1, NOT_FORCE_CLOSE. Leaving the field at 0 gives
// INVALID, which the order check in future_replace_checks.cpp reports.
template <>
const std::map<hwlib::future::ForceCloseReason, const char*>& GetEnumStringMap<hwlib::future::ForceCloseReason>() {
  static const std::map<hwlib::future::ForceCloseReason, const char*> EnumForceCloseMap{
      {hwlib::future::ForceCloseReason(0), "INVALID"},
      {hwlib::future::ForceCloseReason(1), "NOT_FORCE_CLOSE"},
      {hwlib::future::ForceCloseReason(2), "LACK_DEPOSIT"},
      {hwlib::future::ForceCloseReason(3), "CLIENT_OVER_POSITION_LIMIT"},
      {hwlib::future::ForceCloseReason(4), "MEMBER_OVER_POSITION_LIMIT"},
      {hwlib::future::ForceCloseReason(5), "NOT_MULTIPLE"},
      {hwlib::future::ForceCloseReason(6), "VIOLATION"},
      {hwlib::future::ForceCloseReason(7), "OTHER"},
      {hwlib::future::ForceCloseReason(8), "PERSON_DELIV"},
      {hwlib::future::ForceCloseReason(9), "HEDGE_OVER_POSITION_LIMIT"},
  };
  return EnumForceCloseMap;
}

// The one enum here from hwlib::md. Its 0 is CONT, an ordinary word, so a zeroed field reads as
// CONT and cannot be told from a field that was set to it.
template <>
const std::map<hwlib::md::ProductClass, const char*>& GetEnumStringMap<hwlib::md::ProductClass>() {
  static const std::map<hwlib::md::ProductClass, const char*> EnumProductClassMap{
      {hwlib::md::ProductClass(0), "CONT"},
      {hwlib::md::ProductClass(1), "FUTURE"},
      {hwlib::md::ProductClass(2), "OPTION"},
      {hwlib::md::ProductClass(3), "COMBINE"},
      {hwlib::md::ProductClass(4), "INDEX"},
      {hwlib::md::ProductClass(5), "SPOT"},
      {hwlib::md::ProductClass(6), "STOCK"},
      {hwlib::md::ProductClass(7), "BOND"},
      {hwlib::md::ProductClass(8), "FUND"},
      {hwlib::md::ProductClass(9), "CUSCOMBINE"},
  };
  return EnumProductClassMap;
}

// The numbers do not line up with Direction: 1 is BUY there but NET here, and 2 is SELL there but
// LONG here. Casting one enum to the other gives a wrong word.
template <>
const std::map<hwlib::future::PosiDirection, const char*>& GetEnumStringMap<hwlib::future::PosiDirection>() {
  static const std::map<hwlib::future::PosiDirection, const char*> EnumPosiDirectionMap{
      {hwlib::future::PosiDirection(0), "INVALID"},
      {hwlib::future::PosiDirection(1), "NET"},
      {hwlib::future::PosiDirection(2), "LONG"},
      {hwlib::future::PosiDirection(3), "SHORT"},
  };
  return EnumPosiDirectionMap;
}

// ABANDON (2) is the action that lets an exec order pass its record check without a close flag.
template <>
const std::map<hwlib::future::ExecActionType, const char*>& GetEnumStringMap<hwlib::future::ExecActionType>() {
  static const std::map<hwlib::future::ExecActionType, const char*> EnumExecActionTypeMap{
      {hwlib::future::ExecActionType(0), "INVALID"},
      {hwlib::future::ExecActionType(1), "EXEC"},
      {hwlib::future::ExecActionType(2), "ABANDON"},
      {hwlib::future::ExecActionType(3), "CLOSE"},
  };
  return EnumExecActionTypeMap;
}

// INVALID (0) can occur in a record that passes its check, namely when the action is ABANDON.
template <>
const std::map<hwlib::future::ExecOrderCloseFlag, const char*>& GetEnumStringMap<hwlib::future::ExecOrderCloseFlag>() {
  static const std::map<hwlib::future::ExecOrderCloseFlag, const char*> EnumExecOrderCloseFlagMap{
      {hwlib::future::ExecOrderCloseFlag(0), "INVALID"},
      {hwlib::future::ExecOrderCloseFlag(1), "AUTO_CLOSE"},
      {hwlib::future::ExecOrderCloseFlag(2), "NOT_TO_CLOSE"},
  };
  return EnumExecOrderCloseFlagMap;
}

// Starts at 1, so 0 has no word, as with OrderStatus. UN_KNOWN (1) is a listed result and not the
// unset value. Its spelling is part of the output, so correcting it would change what readers of
// the word receive.
template <>
const std::map<hwlib::future::ExecOrderResultType, const char*>& GetEnumStringMap<hwlib::future::ExecOrderResultType>() {
  static const std::map<hwlib::future::ExecOrderResultType, const char*> EnumExecOrderResultTypeMap{
      {hwlib::future::ExecOrderResultType(1), "UN_KNOWN"},
      {hwlib::future::ExecOrderResultType(2), "NO_EXEC"},
      {hwlib::future::ExecOrderResultType(3), "CANCELED"},
      {hwlib::future::ExecOrderResultType(4), "SUCCESS"},
      {hwlib::future::ExecOrderResultType(5), "NO_POSITION"},
      {hwlib::future::ExecOrderResultType(6), "NO_DEPOSIT"},
      {hwlib::future::ExecOrderResultType(7), "NO_PARTICIPANT"},
      {hwlib::future::ExecOrderResultType(8), "NO_CLIENT"},
      {hwlib::future::ExecOrderResultType(9), "NO_INSTRUMENT"},
      {hwlib::future::ExecOrderResultType(10), "NO_RIGHT"},
      {hwlib::future::ExecOrderResultType(11), "INVALID_VOLUME"},
      {hwlib::future::ExecOrderResultType(12), "NO_ENOUGH_HISTORY_TRADE"},
  };
  return EnumExecOrderResultTypeMap;
}

/*
 * Holds the framework's word for each value of the model's enums, one table per enum, plus the
 * display names of the futures back ends. Each DefineEnum overload is picked by its argument types
 * alone; the arguments are never read, so the helpers in model_enum.h can pass a null serializer.
 * EnumWord looks a value up in the table, IsModelEnumValue asks whether it has an entry, and
 * EnumFromWord scans the entries for a word. A table entry therefore decides at once what can be
 * written, read and accepted as defined.
 */
#include "model/model_enum.h"

namespace brisk_serialize {

// Words are compared whole and by exact case, so "COMBINE" gives 3 and is not confused with
// "CUS_COMBINE", which gives 9.
const std::map<hwlib::md::ProductClass, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::md::ProductClass&) {
  // Static because the function returns a reference: a plain local map would be gone by the time
  // the caller used it. It is built once, on the first call, with initialization that is
  // thread-safe in C++, and is only read afterwards. The same holds for the other tables below.
  static const std::map<hwlib::md::ProductClass, const char*> table{
      {hwlib::md::ProductClass(0), "CONT"},
      {hwlib::md::ProductClass(1), "FUTURE"},
      {hwlib::md::ProductClass(2), "OPION"},
      {hwlib::md::ProductClass(3), "COMBINE"},
      {hwlib::md::ProductClass(4), "INDEX"},
      {hwlib::md::ProductClass(5), "SPOT"},
      {hwlib::md::ProductClass(6), "STOCK"},
      {hwlib::md::ProductClass(7), "BOND"},
      {hwlib::md::ProductClass(8), "FUND"},
      {hwlib::md::ProductClass(9), "CUS_COMBINE"},
  };
  return table;
}

// No entry stands for an unset value: 0 is EXPIRED, so a zeroed field reads as expired.
const std::map<hwlib::md::ExpiredType, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::md::ExpiredType&) {
  static const std::map<hwlib::md::ExpiredType, const char*> table{
      {hwlib::md::ExpiredType(0), "EXPIRED"},
      {hwlib::md::ExpiredType(1), "NOT_EXPIRED"},
      {hwlib::md::ExpiredType(2), "BOTH"},
  };
  return table;
}

// The unset state is 2 here, not 0. A zeroed field says HAS_NIGHT, so code that means "not known"
// has to store NOT_SET explicitly.
const std::map<hwlib::md::HasNight, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::md::HasNight&) {
  static const std::map<hwlib::md::HasNight, const char*> table{
      {hwlib::md::HasNight(0), "HAS_NIGHT"},
      {hwlib::md::HasNight(1), "HAS_NO_NIGHT"},
      {hwlib::md::HasNight(2), "NOT_SET"},
  };
  return table;
}

// The numbers differ from the securities Direction: "BUY" is 1 here and 0 there. Convert between
// the two by word or by enumerator, not by casting the number.
const std::map<hwlib::future::Direction, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::Direction&) {
  static const std::map<hwlib::future::Direction, const char*> table{
      {hwlib::future::Direction(0), "INVALID"},
      {hwlib::future::Direction(1), "BUY"},
      {hwlib::future::Direction(2), "SELL"},
  };
  return table;
}

// A number past the last entry, such as 4, has no word: EnumWord gives "" and IsModelEnumValue
// gives false.
const std::map<hwlib::future::CombDirection, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::CombDirection&) {
  static const std::map<hwlib::future::CombDirection, const char*> table{
      {hwlib::future::CombDirection(0), "INVALID"},
      {hwlib::future::CombDirection(1), "COMB"},
      {hwlib::future::CombDirection(2), "UN_COMB"},
      {hwlib::future::CombDirection(3), "DEL_COMB"},
  };
  return table;
}

// Position sides are numbered apart from order sides: LONG is 2, which as a Direction would be
// SELL.
const std::map<hwlib::future::PosiDirection, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::PosiDirection&) {
  static const std::map<hwlib::future::PosiDirection, const char*> table{
      {hwlib::future::PosiDirection(0), "INVALID"},
      {hwlib::future::PosiDirection(1), "NET"},
      {hwlib::future::PosiDirection(2), "LONG"},
      {hwlib::future::PosiDirection(3), "SHORT"},
  };
  return table;
}

// INVALID has an entry like the rest, so IsModelEnumValue is true for 0. A caller that needs a
// real offset must test for INVALID as well.
const std::map<hwlib::future::Offset, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::Offset&) {
  static const std::map<hwlib::future::Offset, const char*> table{
      {hwlib::future::Offset(0), "INVALID"},
      {hwlib::future::Offset(1), "OPEN"},
      {hwlib::future::Offset(2), "CLOSE"},
      {hwlib::future::Offset(3), "CLOSE_TODAY"},
      {hwlib::future::Offset(4), "CLOSE_YESTERDAY"},
      {hwlib::future::Offset(5), "OPEN_AND_CLOSE"},
      {hwlib::future::Offset(6), "CLOSE_AND_OPEN"},
  };
  return table;
}

// EnumFromWord turns "DEAD" into 2, but returns false for "dead" and leaves the target as it was.
const std::map<hwlib::future::OrderStatus, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::OrderStatus&) {
  static const std::map<hwlib::future::OrderStatus, const char*> table{
      {hwlib::future::OrderStatus(0), "INVALID"},
      {hwlib::future::OrderStatus(1), "ALIVE"},
      {hwlib::future::OrderStatus(2), "DEAD"},
  };
  return table;
}

// A word is unique only within its own table: "ANY" is 4 here, and 1 both in OrderVolumeCondition
// and in the securities PriceType.
const std::map<hwlib::future::PriceType, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::PriceType&) {
  static const std::map<hwlib::future::PriceType, const char*> table{
      {hwlib::future::PriceType(0), "INVALID"},
      {hwlib::future::PriceType(1), "LIMIT"},
      {hwlib::future::PriceType(2), "BEST"},
      {hwlib::future::PriceType(3), "FIVE_LEVEL"},
      {hwlib::future::PriceType(4), "ANY"},
  };
  return table;
}

// Shares the words "INVALID" and "ANY" with PriceType; the type of the target passed to
// EnumFromWord decides which table is searched.
const std::map<hwlib::future::OrderVolumeCondition, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::OrderVolumeCondition&) {
  static const std::map<hwlib::future::OrderVolumeCondition, const char*> table{
      {hwlib::future::OrderVolumeCondition(0), "INVALID"},
      {hwlib::future::OrderVolumeCondition(1), "ANY"},
      {hwlib::future::OrderVolumeCondition(2), "MIN"},
      {hwlib::future::OrderVolumeCondition(3), "ALL"},
  };
  return table;
}

// Entries must keep the enumerators' numbers from the header, since the table is keyed by number:
// changing one side alone would give a value another value's word.
const std::map<hwlib::future::OrderTimeCondition, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::OrderTimeCondition&) {
  static const std::map<hwlib::future::OrderTimeCondition, const char*> table{
      {hwlib::future::OrderTimeCondition(0), "INVALID"},
      {hwlib::future::OrderTimeCondition(1), "IOC"},
      {hwlib::future::OrderTimeCondition(2), "GFS"},
      {hwlib::future::OrderTimeCondition(3), "GFD"},
      {hwlib::future::OrderTimeCondition(4), "GTD"},
      {hwlib::future::OrderTimeCondition(5), "GTC"},
      {hwlib::future::OrderTimeCondition(6), "GFA"},
  };
  return table;
}

// 5 is left out on purpose, as the header notes. EnumWord gives "" for COVERED, IsModelEnumValue
// gives false, and EnumFromWord refuses "COVERED" without touching its target. Adding the entry
// would change all three results.
const std::map<hwlib::future::OrderHedgeFlag, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::OrderHedgeFlag&) {
  static const std::map<hwlib::future::OrderHedgeFlag, const char*> table{
      {hwlib::future::OrderHedgeFlag(0), "INVALID"},
      {hwlib::future::OrderHedgeFlag(1), "SPECULATION"},
      {hwlib::future::OrderHedgeFlag(2), "ARBITRAGE"},
      {hwlib::future::OrderHedgeFlag(3), "HEDGE"},
      {hwlib::future::OrderHedgeFlag(4), "MARKET_MAKER"},
      {hwlib::future::OrderHedgeFlag(6), "SPEC_AND_HEDGE"},
      {hwlib::future::OrderHedgeFlag(7), "HEDGE_AND_SPEC"},
  };
  return table;
}

// Agrees with OrderHedgeFlag for 0 to 3 only. 4 is COVERED here but MARKET_MAKER there, and here
// "COVERED" is a known word.
const std::map<hwlib::future::PositionHedgeType, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::PositionHedgeType&) {
  static const std::map<hwlib::future::PositionHedgeType, const char*> table{
      {hwlib::future::PositionHedgeType(0), "INVALID"},
      {hwlib::future::PositionHedgeType(1), "SPECULATION"},
      {hwlib::future::PositionHedgeType(2), "ARBITRAGE"},
      {hwlib::future::PositionHedgeType(3), "HEDGE"},
      {hwlib::future::PositionHedgeType(4), "COVERED"},
  };
  return table;
}

// An order that was not force-closed carries the explicit value 1. 0 means the reason was not
// given, so the two must not be treated alike.
const std::map<hwlib::future::ForceCloseReason, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::ForceCloseReason&) {
  static const std::map<hwlib::future::ForceCloseReason, const char*> table{
      {hwlib::future::ForceCloseReason(0), "INVALID"},
      {hwlib::future::ForceCloseReason(1), "NOT_FORCE_CLOSE"},
      {hwlib::future::ForceCloseReason(2), "LACK_DEPOSIT"},
      {hwlib::future::ForceCloseReason(3), "CLIENT_OVER_POSITION_LIMIT"},
      {hwlib::future::ForceCloseReason(4), "MEMBER_OVER_POSITION_LIMIT"},
      {hwlib::future::ForceCloseReason(5), "NOT_MULTIPLE"},
      {hwlib::future::ForceCloseReason(6), "VIOLATION"},
      {hwlib::future::ForceCloseReason(7), "OTHER"},
      {hwlib::future::ForceCloseReason(8), "PERSION_DELIV"},
      {hwlib::future::ForceCloseReason(9), "HEDGE_OVER_POSITION_LIMIT"},
      {hwlib::future::ForceCloseReason(10), "OVERSEAS_GROUP_OVER_POSITION_LIMIT"},
  };
  return table;
}

// The replace checks treat ABANDON (2) specially: it is the action accepted together with an
// INVALID close flag.
const std::map<hwlib::future::ExecActionType, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::ExecActionType&) {
  static const std::map<hwlib::future::ExecActionType, const char*> table{
      {hwlib::future::ExecActionType(0), "INVALID"},
      {hwlib::future::ExecActionType(1), "EXEC"},
      {hwlib::future::ExecActionType(2), "ABANDON"},
      {hwlib::future::ExecActionType(3), "CLOSE"},
  };
  return table;
}

// NOT_TO_CLOSE is a stated choice, unlike INVALID, which the replace checks accept only with the
// ABANDON action.
const std::map<hwlib::future::ExecOrderCloseFlag, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::ExecOrderCloseFlag&) {
  static const std::map<hwlib::future::ExecOrderCloseFlag, const char*> table{
      {hwlib::future::ExecOrderCloseFlag(0), "INVALID"},
      {hwlib::future::ExecOrderCloseFlag(1), "AUTO_CLOSE"},
      {hwlib::future::ExecOrderCloseFlag(2), "NOT_TO_CLOSE"},
  };
  return table;
}

// Three entries are easily mixed up: INVALID (0) is no result, UNKNOWN (1) is a value of its own,
// and INVALID_VOLUME (11) is a specific result. Whole-word comparison keeps "INVALID" from
// matching the last.
const std::map<hwlib::future::ExecOrderResultType, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::ExecOrderResultType&) {
  static const std::map<hwlib::future::ExecOrderResultType, const char*> table{
      {hwlib::future::ExecOrderResultType(0), "INVALID"},
      {hwlib::future::ExecOrderResultType(1), "UNKNOWN"},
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
  return table;
}

// The RESERVE_ words differ from their neighbours only in part, which is enough because
// EnumFromWord does not match prefixes or substrings.
const std::map<hwlib::future::SelfCloseType, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::SelfCloseType&) {
  static const std::map<hwlib::future::SelfCloseType, const char*> table{
      {hwlib::future::SelfCloseType(0), "INVALID"},
      {hwlib::future::SelfCloseType(1), "OPTION_POSITION"},
      {hwlib::future::SelfCloseType(2), "RESERVE_OPTION_POSITION"},
      {hwlib::future::SelfCloseType(3), "SELF_FUTURE_POSITION"},
      {hwlib::future::SelfCloseType(4), "RESERVE_FUTURE_POSITION"},
  };
  return table;
}

// "TRADE" gives 1 and "TRANSFER" gives 2; an empty or misspelled word matches no entry, so it does
// not turn into INVALID by itself.
const std::map<hwlib::future::PasswordType, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::PasswordType&) {
  static const std::map<hwlib::future::PasswordType, const char*> table{
      {hwlib::future::PasswordType(0), "INVALID"},
      {hwlib::future::PasswordType(1), "TRADE"},
      {hwlib::future::PasswordType(2), "TRANSFER"},
  };
  return table;
}

// 0 is called UNKNOWN here rather than INVALID, so EnumFromWord refuses the word "INVALID" for
// this enum.
const std::map<hwlib::future::ConfirmStatus, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::ConfirmStatus&) {
  static const std::map<hwlib::future::ConfirmStatus, const char*> table{
      {hwlib::future::ConfirmStatus(0), "UNKNOWN"},
      {hwlib::future::ConfirmStatus(1), "UNCONFIRM"},
      {hwlib::future::ConfirmStatus(2), "WAITING_CONFIRM"},
      {hwlib::future::ConfirmStatus(3), "CONFIRMED"},
  };
  return table;
}

// Same words and numbers as the securities SessionStatus, yet both overloads are needed: the enums
// are distinct types, one byte here and 32 bits there.
const std::map<hwlib::future::SessionStatus, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::SessionStatus&) {
  static const std::map<hwlib::future::SessionStatus, const char*> table{
      {hwlib::future::SessionStatus(0), "BEFORE_CONNECT"},
      {hwlib::future::SessionStatus(1), "LOGINED"},
      {hwlib::future::SessionStatus(2), "DISCONNECTED"},
  };
  return table;
}

// "TEXT" is 1 in both notice enums, but 0 is HTML here and MESSAGE for securities.
const std::map<hwlib::future::NoticeType, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::NoticeType&) {
  static const std::map<hwlib::future::NoticeType, const char*> table{
      {hwlib::future::NoticeType(0), "HTML"},
      {hwlib::future::NoticeType(1), "TEXT"},
  };
  return table;
}

// ORDINARY exists only in this enum and shifts the levels after it: WARNING is 2 and ERROR is 3,
// against 1 and 2 for securities. A number copied across would change the severity.
const std::map<hwlib::future::NoticeLevel, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::NoticeLevel&) {
  static const std::map<hwlib::future::NoticeLevel, const char*> table{
      {hwlib::future::NoticeLevel(0), "INFO"},
      {hwlib::future::NoticeLevel(1), "ORDINARY"},
      {hwlib::future::NoticeLevel(2), "WARNING"},
      {hwlib::future::NoticeLevel(3), "ERROR"},
  };
  return table;
}

// Has no unset value: a zeroed field means LOCK.
const std::map<hwlib::future::PositionLockType, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::PositionLockType&) {
  static const std::map<hwlib::future::PositionLockType, const char*> table{
      {hwlib::future::PositionLockType(0), "LOCK"},
      {hwlib::future::PositionLockType(1), "UNLOCK"},
  };
  return table;
}

// These are the words the serializer exchanges, not names for display; GetBackendChineseName below
// supplies those. A new back end needs an entry in both tables.
const std::map<hwlib::future::BackEnd, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::future::BackEnd&) {
  static const std::map<hwlib::future::BackEnd, const char*> table{
      {hwlib::future::BackEnd(0), "INVALID"},
      {hwlib::future::BackEnd(1), "CTP"},
      {hwlib::future::BackEnd(2), "CTP_MINI"},
      {hwlib::future::BackEnd(3), "CTP_SOPT"},
      {hwlib::future::BackEnd(4), "JEES"},
      {hwlib::future::BackEnd(5), "ROHON"},
      {hwlib::future::BackEnd(6), "ZEDO"},
      {hwlib::future::BackEnd(7), "X1"},
      {hwlib::future::BackEnd(8), "UFX"},
      {hwlib::future::BackEnd(9), "FEMAS"},
      {hwlib::future::BackEnd(10), "FEMAS2"},
      {hwlib::future::BackEnd(11), "DSTAR"},
      {hwlib::future::BackEnd(12), "TAP"},
      {hwlib::future::BackEnd(13), "XUNTOU"},
      {hwlib::future::BackEnd(14), "DTP"},
      {hwlib::future::BackEnd(15), "YIDA"},
      {hwlib::future::BackEnd(16), "KDP"},
      {hwlib::future::BackEnd(17), "LOCAL_SIM"},
  };
  return table;
}

// Numbered independently of the futures BackEnd: KDP is 1 here and 16 there. There is no INVALID,
// so 0 already names a back end.
const std::map<hwlib::security::BackEnd, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::security::BackEnd&) {
  static const std::map<hwlib::security::BackEnd, const char*> table{
      {hwlib::security::BackEnd(0), "OES"},
      {hwlib::security::BackEnd(1), "KDP"},
  };
  return table;
}

// INVALID comes last in this enum, so a zeroed field is a valid-looking BUY. Unset values must be
// stored as INVALID explicitly.
const std::map<hwlib::security::Direction, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::security::Direction&) {
  static const std::map<hwlib::security::Direction, const char*> table{
      {hwlib::security::Direction(0), "BUY"},
      {hwlib::security::Direction(1), "SELL"},
      {hwlib::security::Direction(2), "INVALID"},
  };
  return table;
}

// 0 is BEFORE_CONNECT, so a zeroed status reads as a session that has not connected yet.
const std::map<hwlib::security::SessionStatus, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::security::SessionStatus&) {
  static const std::map<hwlib::security::SessionStatus, const char*> table{
      {hwlib::security::SessionStatus(0), "BEFORE_CONNECT"},
      {hwlib::security::SessionStatus(1), "LOGINED"},
      {hwlib::security::SessionStatus(2), "DISCONNECTED"},
  };
  return table;
}

// Only LIMIT, ANY and INVALID are known here; the futures words "BEST" and "FIVE_LEVEL" are
// refused by EnumFromWord.
const std::map<hwlib::security::PriceType, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::security::PriceType&) {
  static const std::map<hwlib::security::PriceType, const char*> table{
      {hwlib::security::PriceType(0), "LIMIT"},
      {hwlib::security::PriceType(1), "ANY"},
      {hwlib::security::PriceType(2), "INVALID"},
  };
  return table;
}

// The number 1 means DEAD here but ALIVE for futures, so a cast between the two status enums would
// reverse the state.
const std::map<hwlib::security::OrderStatus, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::security::OrderStatus&) {
  static const std::map<hwlib::security::OrderStatus, const char*> table{
      {hwlib::security::OrderStatus(0), "ALIVE"},
      {hwlib::security::OrderStatus(1), "DEAD"},
      {hwlib::security::OrderStatus(2), "INVALID"},
  };
  return table;
}

// "HTML" is not a word of this table, so a futures notice type cannot always be carried over by
// word.
const std::map<hwlib::security::NoticeType, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::security::NoticeType&) {
  static const std::map<hwlib::security::NoticeType, const char*> table{
      {hwlib::security::NoticeType(0), "MESSAGE"},
      {hwlib::security::NoticeType(1), "TEXT"},
  };
  return table;
}

// Lacks the futures level ORDINARY; a conversion from futures has to choose a level for it.
const std::map<hwlib::security::NoticeLevel, const char*>& DefineEnum(hwlib::CommandSerializer*, const hwlib::security::NoticeLevel&) {
  static const std::map<hwlib::security::NoticeLevel, const char*> table{
      {hwlib::security::NoticeLevel(0), "INFO"},
      {hwlib::security::NoticeLevel(1), "WARNING"},
      {hwlib::security::NoticeLevel(2), "ERROR"},
  };
  return table;
}

}  // namespace brisk_serialize

namespace hwlib::future {

// Each enumerator has an entry, INVALID included, so the empty result arises only for numbers
// outside 0 to 17. The text is for display: some names hold non-ASCII characters, so the string's
// size counts bytes rather than characters.
std::string GetBackendChineseName(const BackEnd& backend) {
  static const std::map<BackEnd, const char*> names{
      {BackEnd::INVALID, "无效"},
      {BackEnd::CTP, "CTP"},
      {BackEnd::CTP_MINI, "CTP 次席"},
      {BackEnd::CTP_SOPT, "CTP 股指期权"},
      {BackEnd::JEES, "杰宜斯"},
      {BackEnd::ROHON, "融航"},
      {BackEnd::ZEDO, "飞创主席"},
      {BackEnd::X1, "飞创次席"},
      {BackEnd::UFX, "恒生"},
      {BackEnd::FEMAS, "飞马主席"},
      {BackEnd::FEMAS2, "飞马次席"},
      {BackEnd::DSTAR, "易盛 v10"},
      {BackEnd::TAP, "易盛 v9"},
      {BackEnd::XUNTOU, "迅投"},
      {BackEnd::DTP, "金仕达"},
      {BackEnd::YIDA, "易达"},
      {BackEnd::KDP, "中继"},
      {BackEnd::LOCAL_SIM, "本地模拟"},
  };
  // Uses find, because the map is const and a missing key must not be added.
  auto it = names.find(backend);
  // Both branches build a std::string, so the caller gets its own copy rather than a pointer into
  // the table.
  return it == names.end() ? std::string() : std::string(it->second);
}

}  // namespace hwlib::future

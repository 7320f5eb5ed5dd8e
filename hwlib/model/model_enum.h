// Enumerations of the trading data model and the framework's JSON words for them.
//
// Futures and market-data enums are one byte (compared as signed 8-bit), securities
// enums are 32-bit. The word tables here are the framework's lenient vocabulary used by
// hwlib::CommandSerializer; the server's strict name maps live in enum_name_maps.h and
// differ for some values, so the two must never be merged.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace hwlib {
class CommandSerializer;
}  // namespace hwlib

namespace hwlib::md {

enum class ProductClass : int8_t {
  CONT = 0,
  FUTURE = 1,
  OPTION = 2,
  COMBINE = 3,
  INDEX = 4,
  SPOT = 5,
  STOCK = 6,
  BOND = 7,
  FUND = 8,
  CUS_COMBINE = 9,
};

enum class ExpiredType : int8_t { EXPIRED = 0, NOT_EXPIRED = 1, BOTH = 2 };

enum class HasNight : int8_t { HAS_NIGHT = 0, HAS_NO_NIGHT = 1, NOT_SET = 2 };

// Used by number: 0 unknown, 1 not trading, 2 call-auction order entry, 3 and 4 other
// non-continuous phases, 5 continuous trading.
enum class TradeStatus : int8_t {
  UNKNOWN = 0,
  NOT_TRADING = 1,
  AUCTION_ORDERING = 2,
  AUCTION_BALANCE = 3,
  AUCTION_MATCH = 4,
  CONTINUOUS = 5,
};

}  // namespace hwlib::md

namespace hwlib::future {

enum class Direction : int8_t { INVALID = 0, BUY = 1, SELL = 2 };

enum class CombDirection : int8_t { INVALID = 0, COMB = 1, UN_COMB = 2, DEL_COMB = 3 };

enum class PosiDirection : int8_t { INVALID = 0, NET = 1, LONG = 2, SHORT = 3 };

enum class Offset : int8_t {
  INVALID = 0,
  OPEN = 1,
  CLOSE = 2,
  CLOSE_TODAY = 3,
  CLOSE_YESTERDAY = 4,
  OPEN_AND_CLOSE = 5,
  CLOSE_AND_OPEN = 6,
};

enum class OrderStatus : int8_t { INVALID = 0, ALIVE = 1, DEAD = 2 };

enum class PriceType : int8_t { INVALID = 0, LIMIT = 1, BEST = 2, FIVE_LEVEL = 3, ANY = 4 };

enum class OrderVolumeCondition : int8_t { INVALID = 0, ANY = 1, MIN = 2, ALL = 3 };

enum class OrderTimeCondition : int8_t {
  INVALID = 0,
  IOC = 1,
  GFS = 2,
  GFD = 3,
  GTD = 4,
  GTC = 5,
  GFA = 6,
};

// 5 is named only by the server's map ("COVERED").
enum class OrderHedgeFlag : int8_t {
  INVALID = 0,
  SPECULATION = 1,
  ARBITRAGE = 2,
  HEDGE = 3,
  MARKET_MAKER = 4,
  COVERED = 5,
  SPEC_AND_HEDGE = 6,
  HEDGE_AND_SPEC = 7,
};

enum class PositionHedgeType : int8_t {
  INVALID = 0,
  SPECULATION = 1,
  ARBITRAGE = 2,
  HEDGE = 3,
  COVERED = 4,
};

enum class ForceCloseReason : int8_t {
  INVALID = 0,
  NOT_FORCE_CLOSE = 1,
  LACK_DEPOSIT = 2,
  CLIENT_OVER_POSITION_LIMIT = 3,
  MEMBER_OVER_POSITION_LIMIT = 4,
  NOT_MULTIPLE = 5,
  VIOLATION = 6,
  OTHER = 7,
  PERSON_DELIV = 8,
  HEDGE_OVER_POSITION_LIMIT = 9,
  OVERSEAS_GROUP_OVER_POSITION_LIMIT = 10,
};

enum class ExecActionType : int8_t { INVALID = 0, EXEC = 1, ABANDON = 2, CLOSE = 3 };

enum class ExecOrderCloseFlag : int8_t { INVALID = 0, AUTO_CLOSE = 1, NOT_TO_CLOSE = 2 };

enum class ExecOrderResultType : int8_t {
  INVALID = 0,
  UNKNOWN = 1,
  NO_EXEC = 2,
  CANCELED = 3,
  SUCCESS = 4,
  NO_POSITION = 5,
  NO_DEPOSIT = 6,
  NO_PARTICIPANT = 7,
  NO_CLIENT = 8,
  NO_INSTRUMENT = 9,
  NO_RIGHT = 10,
  INVALID_VOLUME = 11,
  NO_ENOUGH_HISTORY_TRADE = 12,
};

enum class SelfCloseType : int8_t {
  INVALID = 0,
  OPTION_POSITION = 1,
  RESERVE_OPTION_POSITION = 2,
  SELF_FUTURE_POSITION = 3,
  RESERVE_FUTURE_POSITION = 4,
};

enum class PasswordType : int8_t { INVALID = 0, TRADE = 1, TRANSFER = 2 };

enum class ConfirmStatus : int8_t { UNKNOWN = 0, UNCONFIRM = 1, WAITING_CONFIRM = 2, CONFIRMED = 3 };

enum class SessionStatus : int8_t { BEFORE_CONNECT = 0, LOGINED = 1, DISCONNECTED = 2 };

enum class NoticeType : int8_t { HTML = 0, TEXT = 1 };

enum class NoticeLevel : int8_t { INFO = 0, ORDINARY = 1, WARNING = 2, ERROR = 3 };

enum class PositionLockType : int8_t { LOCK = 0, UNLOCK = 1 };

enum class BackEnd : int8_t {
  INVALID = 0,
  CTP = 1,
  CTP_MINI = 2,
  CTP_SOPT = 3,
  JEES = 4,
  ROHON = 5,
  ZEDO = 6,
  X1 = 7,
  UFX = 8,
  FEMAS = 9,
  FEMAS2 = 10,
  DSTAR = 11,
  TAP = 12,
  XUNTOU = 13,
  DTP = 14,
  YIDA = 15,
  KDP = 16,
  LOCAL_SIM = 17,
};

// Origin of a notice. The framework's serializer has no table for it.
enum class SourceType : int8_t { BROKER = 0, KDP = 1, HWLIB = 2 };

// Display name of a back-end kind; empty for a value without one.
std::string GetBackendChineseName(const BackEnd& backend);

}  // namespace hwlib::future

namespace hwlib::security {

enum class BackEnd : int32_t { OES = 0, KDP = 1 };
enum class Direction : int32_t { BUY = 0, SELL = 1, INVALID = 2 };
enum class SessionStatus : int32_t { BEFORE_CONNECT = 0, LOGINED = 1, DISCONNECTED = 2 };
enum class PriceType : int32_t { LIMIT = 0, ANY = 1, INVALID = 2 };
enum class OrderStatus : int32_t { ALIVE = 0, DEAD = 1, INVALID = 2 };
enum class NoticeType : int32_t { MESSAGE = 0, TEXT = 1 };
enum class NoticeLevel : int32_t { INFO = 0, WARNING = 1, ERROR = 2 };

}  // namespace hwlib::security

// The framework's word tables. The serializer argument only selects the overload.
namespace brisk_serialize {

#define HWLIB_MODEL_DECLARE_DEFINE_ENUM(E) \
  const std::map<E, const char*>& DefineEnum(hwlib::CommandSerializer*, const E&);

HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::md::ProductClass)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::md::ExpiredType)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::md::HasNight)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::Direction)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::CombDirection)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::PosiDirection)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::Offset)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::OrderStatus)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::PriceType)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::OrderVolumeCondition)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::OrderTimeCondition)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::OrderHedgeFlag)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::PositionHedgeType)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::ForceCloseReason)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::ExecActionType)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::ExecOrderCloseFlag)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::ExecOrderResultType)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::SelfCloseType)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::PasswordType)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::ConfirmStatus)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::SessionStatus)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::NoticeType)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::NoticeLevel)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::PositionLockType)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::future::BackEnd)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::security::BackEnd)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::security::Direction)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::security::SessionStatus)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::security::PriceType)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::security::OrderStatus)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::security::NoticeType)
HWLIB_MODEL_DECLARE_DEFINE_ENUM(hwlib::security::NoticeLevel)

#undef HWLIB_MODEL_DECLARE_DEFINE_ENUM

}  // namespace brisk_serialize

namespace hwlib {

// The framework's word of a value, or "" when its table has none.
template <typename E>
const char* EnumWord(const E& value) {
  const auto& table = brisk_serialize::DefineEnum(static_cast<CommandSerializer*>(nullptr), value);
  auto it = table.find(value);
  return it == table.end() ? "" : it->second;
}

// Whether the data model defines value: its word table names it. False for an enum without
// a table.
template <typename E>
bool IsModelEnumValue(const E& value) {
  if constexpr (requires { brisk_serialize::DefineEnum(static_cast<CommandSerializer*>(nullptr), value); }) {
    return brisk_serialize::DefineEnum(static_cast<CommandSerializer*>(nullptr), value).count(value) > 0;
  } else {
    return false;
  }
}

// Sets *value from the framework's word; false (value unchanged) for an unknown word.
template <typename E>
bool EnumFromWord(const std::string& word, E* value) {
  const auto& table = brisk_serialize::DefineEnum(static_cast<CommandSerializer*>(nullptr), *value);
  for (const auto& [v, w] : table) {
    if (std::strcmp(word.c_str(), w) == 0) {
      *value = v;
      return true;
    }
  }
  return false;
}

}  // namespace hwlib

#pragma once
// The structured records that the tables' JSON columns hold, and the column codecs of
// those members, declared by serializer name. The serializers themselves (RapidJSON)
// are in db_tables/serializers.h, which only the codecs' .cpp needs.

#include <any>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/db_json.h"
#include "db_tables/model_types.h"

namespace lm {

// The five action flags of a risk rule.
struct Actions {
  bool forbid_trade = false;
  bool forbid_open = false;
  bool forbid_close = false;
  bool cancel_order = false;
  bool clear_position = false;
};

// The body of a stored message.
struct MessageContent {
  long id = -1;
  std::string text;
  long risk_rule_id = -1;
  std::string risk_rule_name;
  std::string user_id;
  std::string user_name;
  long when = -1;
  std::string expression;
  std::vector<std::any> variable_value;
  Actions actions;
  long time = -1;
};

// One group of open lots of the position divider's store.
struct PositionDetails {
  int open_trading_day = 0;
  long open_datetime = 0;
  double open_price = 0;
  std::string open_exchange_order_id;
  std::string open_exchange_trade_id;
  hwlib::future::Direction direction{};
  hwlib::future::PositionHedgeType hedge{};
  int volume = 0;
};

// The serializer classes that name the JSON shapes of the Json<S> columns.
class FrontCoreSerializer;
class SelfTradeSerializer;
class BasicJsonSerializer;
class ActionSerializer;
class MessageSerializer;
class PositionDividerSerializer;

// Column codecs of the members whose JSON shape a serialiser above defines.
// Writing gives compact JSON; reading starts from a fresh member, and text that
// does not parse, or a value of the wrong kind, leaves what was read before.
using PositionDetailList = std::list<std::shared_ptr<hwlib::future::PositionDetail>>;
using PositionDetailsMap = std::map<std::string, std::shared_ptr<PositionDetails>>;

template <>
struct JsonColumn<FrontCoreSerializer, hwlib::future::MemoBase> {
  static std::string Write(const hwlib::future::MemoBase& value);
  static void Read(const std::string& text, hwlib::future::MemoBase* value);
};
template <>
struct JsonColumn<FrontCoreSerializer, PositionDetailList> {
  static std::string Write(const PositionDetailList& value);
  static void Read(const std::string& text, PositionDetailList* value);
};
template <>
struct JsonColumn<MessageSerializer, MessageContent> {
  static std::string Write(const MessageContent& value);
  static void Read(const std::string& text, MessageContent* value);
};
template <>
struct JsonColumn<ActionSerializer, std::vector<std::any>> {
  static std::string Write(const std::vector<std::any>& value);
  static void Read(const std::string& text, std::vector<std::any>* value);
};
template <>
struct JsonColumn<ActionSerializer, Actions> {
  static std::string Write(const Actions& value);
  static void Read(const std::string& text, Actions* value);
};
template <>
struct JsonColumn<PositionDividerSerializer, PositionDetailsMap> {
  static std::string Write(const PositionDetailsMap& value);
  static void Read(const std::string& text, PositionDetailsMap* value);
};

}  // namespace lm

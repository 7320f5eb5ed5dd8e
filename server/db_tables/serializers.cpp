/*
 * Turns column values into JSON text and back. JsonColumn's Write and Read hand the value to a
 * serializer, whose DefineStruct overloads name the members, and one overload serves both
 * directions. The key strings are therefore the stored format: after renaming one, text stored
 * earlier no longer matches it.
 */
#include "db_tables/serializers.h"

namespace lm {

namespace {

// Shared by two serializers, so Actions has the same keys alone and inside a message.
template <class S>
void DefineActions(S& s, Actions& a) {
  s.AddItem(a.forbid_trade, "forbid_trade");
  s.AddItem(a.forbid_open, "forbid_open");
  s.AddItem(a.forbid_close, "forbid_close");
  s.AddItem(a.cancel_order, "cancel_order");
  s.AddItem(a.clear_position, "clear_position");
}

// Works on a copy because DefineStruct takes a non-const reference, as it also reads. is_save has
// to be set before Process, which goes by it.
template <class S, class C>
std::string WriteWith(const C& value) {
  S s;
  s.is_save = true;
  C copy = value;
  s.Process(copy, *s.doc);
  std::string out;
  s.ToString(&out);
  return out;
}

// Clears the value first, so text that doesn't parse gives an empty C and not the previous
// contents.
template <class S, class C>
void ReadWith(const std::string& text, C* value) {
  *value = C{};
  S s;
  if (s.FromString(text.c_str())) s.ToVar(*value);
}

}  // namespace

#define LM_JSON_COLUMN(S, C)                                                                     \
  std::string JsonColumn<S, C>::Write(const C& value) { return WriteWith<S>(value); }           \
  void JsonColumn<S, C>::Read(const std::string& text, C* value) { ReadWith<S>(text, value); }

// PositionDetailList is written out below instead, since its Read has an extra step.
LM_JSON_COLUMN(FrontCoreSerializer, hwlib::future::MemoBase)
LM_JSON_COLUMN(MessageSerializer, MessageContent)
LM_JSON_COLUMN(ActionSerializer, std::vector<std::any>)
LM_JSON_COLUMN(ActionSerializer, Actions)
LM_JSON_COLUMN(PositionDividerSerializer, PositionDetailsMap)

#undef LM_JSON_COLUMN

std::string JsonColumn<FrontCoreSerializer, PositionDetailList>::Write(const PositionDetailList& value) {
  return WriteWith<FrontCoreSerializer>(value);
}

void JsonColumn<FrontCoreSerializer, PositionDetailList>::Read(const std::string& text, PositionDetailList* value) {
  ReadWith<FrontCoreSerializer>(text, value);
  // A lot of the wrong kind stops the reading and leaves the later entries
  // empty; callers walk the lots without testing them.
  for (auto& lot : *value) {
    // If the second of three lots stops the reading, any null entries left become default lots.
    if (!lot) lot = std::make_shared<hwlib::future::PositionDetail>();
  }
}

void FrontCoreSerializer::DefineStruct(hwlib::future::PositionDetail& d) {
  AddItem(d.open_trading_day, "open_trading_day");
  AddItem(d.open_datetime, "open_datetime");
  AddItem(d.open_price, "open_price");
  AddItem(d.open_exchange_order_id, "open_exchange_order_id");
  AddItem(d.open_exchange_trade_id, "open_exchange_trade_id");
  AddItem(d.volume, "volume");
}

void FrontCoreSerializer::DefineStruct(hwlib::future::MemoBase& m) { AddItem(m.user_info, "user_info"); }

void ActionSerializer::DefineStruct(Actions& a) { DefineActions(*this, a); }

void MessageSerializer::DefineStruct(Actions& a) { DefineActions(*this, a); }

void MessageSerializer::DefineStruct(MessageContent& c) {
  AddItem(c.id, "id");
  AddItem(c.text, "text");
  AddItem(c.risk_rule_id, "risk_rule_id");
  AddItem(c.risk_rule_name, "risk_rule_name");
  AddItem(c.user_id, "user_id");
  AddItem(c.user_name, "user_name");
  AddItem(c.when, "when");
  AddItem(c.expression, "expression");
  AddItem(c.variable_value, "variable_value");
  AddItem(c.actions, "actions");
  AddItem(c.time, "time");
}

// The same six keys as a PositionDetail, plus two enums that go through AddItemEnum.
void PositionDividerSerializer::DefineStruct(PositionDetails& d) {
  AddItem(d.open_trading_day, "open_trading_day");
  AddItem(d.open_datetime, "open_datetime");
  AddItem(d.open_price, "open_price");
  AddItem(d.open_exchange_order_id, "open_exchange_order_id");
  AddItem(d.open_exchange_trade_id, "open_exchange_trade_id");
  AddItem(d.volume, "volume");
  AddItemEnum(d.direction, "direction");
  AddItemEnum(d.hedge, "hedge");
}

}  // namespace lm

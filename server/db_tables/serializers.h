#pragma once
// JSON serialisers of the tables' JSON columns (RapidJSON through the serializer
// templates); record headers include the light db_tables/json_columns.h instead.

#include "db_tables/json_columns.h"
#include "db_tables/model_types.h"
#include "serialize/serializer.h"

namespace lm {

// Tags, category names, position lots and order memos of the front core.
class FrontCoreSerializer : public brisk_serialize::Serializer<FrontCoreSerializer> {
 public:
  FrontCoreSerializer() : Serializer(nullptr) {}
  // Journal records are read straight from their text (ReadText).
  static constexpr bool kReadsTextInOnePass = true;
  void DefineStruct(hwlib::future::PositionDetail& d);
  void DefineStruct(hwlib::future::MemoBase& m);
  // The journal, snapshots and JSON columns hold a value the name table lacks as its code;
  // such a code reads back when the data model defines the value.
  template <typename T>
  static bool ReadsEnumCode(const T& code) {
    return hwlib::IsModelEnumValue(code);
  }
};

class SelfTradeSerializer : public brisk_serialize::Serializer<SelfTradeSerializer> {
 public:
  SelfTradeSerializer() : Serializer(nullptr) {}
};

class BasicJsonSerializer : public brisk_serialize::Serializer<BasicJsonSerializer> {
 public:
  BasicJsonSerializer() : Serializer(nullptr) {}
};

class ActionSerializer : public brisk_serialize::Serializer<ActionSerializer> {
 public:
  ActionSerializer() : Serializer(nullptr) {}
  void DefineStruct(Actions& a);
};

class MessageSerializer : public brisk_serialize::Serializer<MessageSerializer> {
 public:
  MessageSerializer() : Serializer(nullptr) {}
  void DefineStruct(Actions& a);
  void DefineStruct(MessageContent& c);
};

class PositionDividerSerializer : public brisk_serialize::Serializer<PositionDividerSerializer> {
 public:
  PositionDividerSerializer() : Serializer(nullptr) {}
  void DefineStruct(PositionDetails& d);
  // Stored lots keep a hedge the name table lacks as its code (as FrontCoreSerializer).
  template <typename T>
  static bool ReadsEnumCode(const T& code) {
    return hwlib::IsModelEnumValue(code);
  }
};

}  // namespace lm

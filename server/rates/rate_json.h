// The JSON mapping of rate records. Stored JSON writes the enums with the foundation's words
// ("BUY", "SPECULATION", "CLOSE_TODAY", "ANY"); log records use this serialiser's own words
// ("kBuy", "kSpeculation", "kCloseToday", "kInvalid") through RateLogWord.
#pragma once

#include <map>

#include "rates/rate_config.h"
#include "serialize/serializer.h"

namespace lm {

class RateSerializer : public brisk_serialize::Serializer<RateSerializer> {
 public:
  RateSerializer() : Serializer(nullptr) {}

  void DefineStruct(Rate& rate);
  void DefineStruct(MarginRate& rate);
  void DefineStruct(CommissionRate& rate);
  void DefineStruct(GroupRateConfig& config);

  // The words of log records.
  static const std::map<hwlib::future::Direction, const char*>& DefineEnum(const hwlib::future::Direction&);
  static const std::map<hwlib::future::PositionHedgeType, const char*>& DefineEnum(
      const hwlib::future::PositionHedgeType&);
  static const std::map<hwlib::future::Offset, const char*>& DefineEnum(const hwlib::future::Offset&);

  // A stored configuration keeps a value the name table lacks as its code; such a code reads
  // back when the data model defines the value.
  template <typename T>
  static bool ReadsEnumCode(const T& code) {
    return hwlib::IsModelEnumValue(code);
  }
};

// The log word of a value ("kBuy", ...; "" for a value without one).
template <class E>
const char* RateLogWord(E value) {
  const auto& table = RateSerializer::DefineEnum(value);
  auto it = table.find(value);
  return it == table.end() ? "" : it->second;
}

}  // namespace lm

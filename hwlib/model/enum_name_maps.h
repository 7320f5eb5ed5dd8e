// The server's name maps of the framework's trading enums (strict vocabulary).
//
// These are what the server writes into its JSON and database enum columns. They differ
// from the framework's word tables in model_enum.h for several values (Direction 0 is
// "ANY" here, "INVALID" there; ProductClass 2 is "OPTION" here, "OPION" there).
#pragma once

#include <charconv>
#include <cstring>
#include <map>
#include <string>

#include "model/model_enum.h"

// The primary template belongs to the serializer; redeclaring a function template is
// harmless, and it lets this header stand alone.
template <typename T>
const std::map<T, const char*>& GetEnumStringMap();

template <>
const std::map<hwlib::future::Direction, const char*>& GetEnumStringMap<hwlib::future::Direction>();

template <>
const std::map<hwlib::future::Offset, const char*>& GetEnumStringMap<hwlib::future::Offset>();

template <>
const std::map<hwlib::future::PositionHedgeType, const char*>& GetEnumStringMap<hwlib::future::PositionHedgeType>();

template <>
const std::map<hwlib::future::PriceType, const char*>& GetEnumStringMap<hwlib::future::PriceType>();

template <>
const std::map<hwlib::future::OrderStatus, const char*>& GetEnumStringMap<hwlib::future::OrderStatus>();

template <>
const std::map<hwlib::future::OrderHedgeFlag, const char*>& GetEnumStringMap<hwlib::future::OrderHedgeFlag>();

template <>
const std::map<hwlib::future::OrderTimeCondition, const char*>& GetEnumStringMap<hwlib::future::OrderTimeCondition>();

template <>
const std::map<hwlib::future::OrderVolumeCondition, const char*>& GetEnumStringMap<hwlib::future::OrderVolumeCondition>();

template <>
const std::map<hwlib::future::ForceCloseReason, const char*>& GetEnumStringMap<hwlib::future::ForceCloseReason>();

template <>
const std::map<hwlib::md::ProductClass, const char*>& GetEnumStringMap<hwlib::md::ProductClass>();

template <>
const std::map<hwlib::future::PosiDirection, const char*>& GetEnumStringMap<hwlib::future::PosiDirection>();

template <>
const std::map<hwlib::future::ExecActionType, const char*>& GetEnumStringMap<hwlib::future::ExecActionType>();

template <>
const std::map<hwlib::future::ExecOrderCloseFlag, const char*>& GetEnumStringMap<hwlib::future::ExecOrderCloseFlag>();

template <>
const std::map<hwlib::future::ExecOrderResultType, const char*>& GetEnumStringMap<hwlib::future::ExecOrderResultType>();

namespace hwlib {

// Text that a strict name map writes for a value. Some values have no name (OrderStatus 0,
// ExecOrderResultType 0, ...); they are written as their decimal number so that a record
// written by the server reads back unchanged instead of failing the whole load.
template <typename E>
std::string EnumNameOrNumber(const std::map<E, const char*>& table, E value) {
  auto it = table.find(value);
  if (it != table.end()) return it->second;
  return std::to_string(static_cast<long long>(value));
}

// Reverse of EnumNameOrNumber: a name of the table (exact, case-sensitive), or the decimal
// number of a value that the table does not name. False, value unchanged, otherwise.
template <typename E>
bool EnumValueFromNameOrNumber(const std::map<E, const char*>& table, const std::string& text,
                               E* value) {
  for (const auto& [v, name] : table) {
    if (text == name) {
      *value = v;
      return true;
    }
  }
  long long number = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, number);
  if (text.empty() || ec != std::errc() || ptr != end) return false;
  E candidate = static_cast<E>(number);
  if (static_cast<long long>(candidate) != number || table.count(candidate) != 0) return false;
  *value = candidate;
  return true;
}

}  // namespace hwlib

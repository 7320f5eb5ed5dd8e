// The server's name maps of the framework's trading enums (strict vocabulary).
//
// These are what the server writes into its JSON and database enum columns. They differ
// from the framework's word tables in model_enum.h for several values (Direction 0 is
// "ANY" here, "INVALID" there; ProductClass 2 is "OPTION" here, "OPION" there).
#pragma once

#include <map>
#include <string>

#include "model/model_enum.h"
#include "serialize/enum_string_map.h"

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

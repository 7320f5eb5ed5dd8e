// Display texts of the trading enums in the live tables. A value without a text (including
// values outside the enum) gives the empty string.
#pragma once

#include <string>

#include "model/model_enum.h"

namespace lm {

// "hedge_flag" of orders and trades.
std::string OrderHedgeToString(const hwlib::future::OrderHedgeFlag& value);
// "hedge_type" and the row key of positions.
std::string PositionHedgeToString(const hwlib::future::PositionHedgeType& value);
std::string ForceCloseReasonToString(const hwlib::future::ForceCloseReason& value);
std::string OrderStatusToString(const hwlib::future::OrderStatus& value);
std::string OrderTimeConditionToString(const hwlib::future::OrderTimeCondition& value);
std::string OrderVolumeConditionToString(const hwlib::future::OrderVolumeCondition& value);
std::string PriceTypeToString(const hwlib::future::PriceType& value);
std::string OffsetToString(const hwlib::future::Offset& value);
// A position side: long or short.
std::string PositionDirectionToString(const hwlib::future::Direction& value);
// An order or trade side: buy or sell.
std::string OrderDirectionToString(const hwlib::future::Direction& value);

}  // namespace lm

// Test-only builder of the plain order most tests send: a limit order, good for the day, any
// volume, speculation, for a symbol written "EXCH.ID".
#pragma once

#include <string>

#include "model/model_future_command.h"

namespace lm::testing {

// A limit GFD order of `user` for `symbol` ("EXCH.ID"); `order_id` stays empty unless given.
inline hwlib::future::InsertOrder LimitOrder(const std::string& user, const std::string& symbol,
                                             hwlib::future::Direction direction, hwlib::future::Offset offset,
                                             double price, int volume, const std::string& order_id = "") {
  hwlib::future::InsertOrder order(user);
  const auto dot = symbol.find('.');
  order.exchange_id = symbol.substr(0, dot);
  order.instrument_id = symbol.substr(dot + 1);
  order.order_id = order_id;
  order.direction = direction;
  order.offset = offset;
  order.hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
  order.price_type = hwlib::future::PriceType::LIMIT;
  order.volume_condition = hwlib::future::OrderVolumeCondition::ANY;
  order.time_condition = hwlib::future::OrderTimeCondition::GFD;
  order.limit_price = price;
  order.volume = volume;
  return order;
}

}  // namespace lm::testing

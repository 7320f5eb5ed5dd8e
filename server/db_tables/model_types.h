#pragma once
// The framework's trading types that the tables store.

#include "base/nstring.h"
#include "model/enum_name_maps.h"
#include "model/model_enum.h"

#if __has_include("nodedb/content_node.h")
#include "model/model_future.h"
#else
// Until the node database is in the tree the futures records cannot be
// included; these are the three that the tables use, member for member.
#include <cstdint>
#include <string>
namespace hwlib::future {
struct PositionDetail {
  int32_t open_trading_day = 0;
  int64_t open_datetime = 0;
  double open_price = 0;
  std::string open_exchange_order_id;
  std::string open_exchange_trade_id;
  int32_t volume = 0;
};
struct CloseLog {
  int32_t open_trading_day = 0;
  int64_t open_datetime = 0;
  double open_price = 0;
  std::string open_exchange_order_id;
  std::string open_exchange_trade_id;
  int32_t volume = 0;
  PositionHedgeType hedge_flag = PositionHedgeType::INVALID;
  double close_profit_by_open = 0;
  double close_profit = 0;
};
struct MemoBase {
  std::string user_info;
  int64_t memo_id = 0;
};
}  // namespace hwlib::future
#endif

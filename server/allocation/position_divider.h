// The position divider as the admin API sees it: the position-detail lots of trading accounts,
// their transfer between accounts and their removal with a deleted account. The day-cycle work
// provides the implementation; until then the admin API runs without one (no details kept).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/model_enum.h"

namespace lm {

// One group of position-detail lots of an account.
struct PositionDetailParam {
  int64_t open_datetime = 0;  // nanoseconds since the epoch
  std::string open_exchange_order_id;
  std::string open_exchange_trade_id;
  double open_price = 0;
  int open_trading_day = 0;  // yyyymmdd
  std::string symbol;        // exchange and instrument
  std::string user_key;      // the account holding the lots
  int volume = 0;
  hwlib::future::Direction direction = hwlib::future::Direction::INVALID;
  hwlib::future::PositionHedgeType hedge_flag = hwlib::future::PositionHedgeType::INVALID;
};

class PositionDivider {
 public:
  virtual ~PositionDivider() = default;

  // The lots of the account user_key (which must exist). For a backend account whose details
  // are kept and with all false, the kept details; otherwise those derived from its positions.
  virtual std::vector<std::shared_ptr<PositionDetailParam>> GetPositionDetail(const std::string& user_key,
                                                                              bool all) = 0;
  // Moves the item's lots from its account to target_user_key; false with the reason in err.
  virtual bool TransferPosition(const PositionDetailParam& item, const std::string& target_user_key,
                                std::string* err) = 0;
  // Removes every kept detail row of user_key; false with the database's text in err.
  virtual bool DeleteTrader(const std::string& user_key, std::string* err) = 0;
};

}  // namespace lm

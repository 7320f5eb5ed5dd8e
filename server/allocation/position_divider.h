// The position divider: lists and moves the position-detail lots of PROXY groups. The lots of
// backend accounts that no front account holds are kept in the lot book (position_lot_book.h,
// seeded at the backend account's first complete login without orders, kept in
// "PositionDetailInfo"); the lots of front accounts are their positions' detail lists; the moves
// between the two are position_moves.h. One object per server run, on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jotlog/jotlog.h"
#include "model/model_enum.h"

namespace lm {

class Backend;
class DBAccess;
class FrontCore;
class MdService;
class TradeModeConfigManager;
class UserGroupRole;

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
  // Loads the kept details and starts watching the backend logins of the backend's trading
  // client (when it has one). Null with the database's text in err when the load fails: a
  // divider that forgot its details would seed the accounts again.
  static std::shared_ptr<PositionDivider> Create(std::shared_ptr<DBAccess> db, std::shared_ptr<FrontCore> front,
                                                 std::shared_ptr<UserGroupRole> users,
                                                 std::shared_ptr<Backend> backend,
                                                 std::shared_ptr<TradeModeConfigManager> modes,
                                                 std::shared_ptr<MdService> md, jotlog::Logger& logger,
                                                 std::string* err);
  virtual ~PositionDivider() = default;

  // The lots of the account user_key (none when no such account). For a backend account whose
  // details are kept and with all false, the kept details; otherwise those of its positions.
  virtual std::vector<std::shared_ptr<PositionDetailParam>> GetPositionDetail(const std::string& user_key,
                                                                              bool all) = 0;
  // Moves the item's lots from its account to target_user_key and rewrites the day's opening
  // snapshot rows of the front accounts concerned; false with the reason in err (may be null),
  // memory and rows then as before.
  virtual bool TransferPosition(const PositionDetailParam& item, const std::string& target_user_key,
                                std::string* err) = 0;
  // Removes every kept detail row of user_key; false with the database's text in err.
  virtual bool DeleteTrader(const std::string& user_key, std::string* err) = 0;
};

}  // namespace lm

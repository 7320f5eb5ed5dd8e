// The periodic risk check: once a second every account of the front core is checked against
// the enabled "REGULAR" and "REGULAR_INSERT" rules of its group and the groups above. A rule
// that fires posts a notice on the account-monitor channel of the account's user (at most
// one a minute per rule and channel) and, while it keeps firing unchanged, cancels the
// account's orders once. Also the order builders of the clear-position and admin order paths.
// Main io_context thread only.
#pragma once

#include <memory>
#include <set>

#include "db/db_access_fwd.h"
#include "model/model_future.h"
#include "model/model_future_command.h"

namespace boost::asio {
class io_context;
}
namespace hwlib::md {
struct Instrument;
}
namespace jotlog {
class Logger;
}

namespace lm {

class Backend;
class MdService;
class FrontCore;
class UserGroupRole;
class MessageCore;
class TradeCore;
class RiskNoticeCooldown;
struct LmPosition;

class RegularRiskChecker {
 public:
  // The rule manager and trade modes come from the trade core. With io the first pass runs
  // 1 s after creation and each next one 1 s after the last ended; without io only
  // CheckOnce runs passes. cooldown (required) is shared with order entry.
  static std::shared_ptr<RegularRiskChecker> Create(boost::asio::io_context* io, std::shared_ptr<DBAccess> db,
                                                    std::shared_ptr<Backend> backend, std::shared_ptr<MdService> md,
                                                    std::shared_ptr<FrontCore> front,
                                                    std::shared_ptr<UserGroupRole> users,
                                                    std::shared_ptr<MessageCore> messages,
                                                    std::shared_ptr<TradeCore> trade_core, jotlog::Logger& logger,
                                                    std::shared_ptr<RiskNoticeCooldown> cooldown);
  virtual ~RegularRiskChecker() = default;

  // One pass over every account now.
  virtual void CheckOnce() = 0;
};

// Makes order a limit order at the price limit on its side (GFD) where the instrument takes
// no market orders; else a market-type order (FIVE_LEVEL on "CFFEX", ANY elsewhere; IOC)
// with its limit price untouched.
void MockMarketPrice(hwlib::future::InsertOrder* order, const std::shared_ptr<const hwlib::md::Instrument>& instrument);

// A closing order of volume lots of the sub-position, against its direction, priced by
// MockMarketPrice.
std::shared_ptr<hwlib::future::InsertOrder> GetInsertOrder(const hwlib::future::SubPosition* sub,
                                                           const std::shared_ptr<const LmPosition>& position,
                                                           const std::shared_ptr<const hwlib::md::Instrument>& instrument,
                                                           int32_t volume, hwlib::future::Offset offset);

// The orders that close what is not frozen of the sub-position: today's and older lots
// apart on "SHFE" and "INE", all in one order elsewhere. Empty when nothing is left.
std::set<std::shared_ptr<hwlib::future::InsertOrder>> GetClearOrderBySubPostion(
    const hwlib::future::SubPosition* sub, const std::shared_ptr<const LmPosition>& position,
    const std::shared_ptr<MdService>& md);

}  // namespace lm

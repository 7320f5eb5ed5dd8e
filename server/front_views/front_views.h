// Builds the front core's calculator, views and checker, and a front core that uses them.
#pragma once

#include <atomic>
#include <memory>

#include "front_core/front_core.h"
#include "front_core/front_core_parts.h"

namespace lm {

// The builder the front core calls once while it initialises: the calculator, then the trade,
// order, position, account, position-account and rate views (each registering its callbacks
// on self), then the checker, whose two checks the core answers while TRADING.
FrontCoreParts BuildFrontCoreViews(std::shared_ptr<FrontCoreInterface> self, std::shared_ptr<MdService> md,
                                   std::shared_ptr<RateService> rates, std::shared_ptr<UserGroupRole> users,
                                   std::shared_ptr<FrontCoreDb> db, std::atomic<bool>* snap_changed,
                                   jotlog::Logger& logger);

// FrontCore::Create with the views above.
inline std::shared_ptr<FrontCore> CreateFrontCoreWithViews(boost::asio::io_context* io, std::shared_ptr<DBAccess> db,
                                                           std::shared_ptr<MdService> md,
                                                           std::shared_ptr<RateService> rates,
                                                           std::shared_ptr<UserGroupRole> users,
                                                           jotlog::Logger& logger) {
  return FrontCore::Create(io, std::move(db), std::move(md), std::move(rates), std::move(users), logger,
                           BuildFrontCoreViews);
}

}  // namespace lm

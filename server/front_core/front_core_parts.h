// What the views library builds for a front core: calculator, views and checker. The core
// calls the builder once while it initialises, after its node database and view manager.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "front_core/front_core_db.h"
#include "model/model_future_command.h"
#include "users/user_group_role.h"  // UserGroupRole is moving namespaces: no forward declaration

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

class FrontCoreInterface;
class FrontCoreCalculator;  // defined by the views library
class MdService;
class RateService;

struct FrontCoreParts {
  std::shared_ptr<FrontCoreCalculator> calculator;
  std::vector<std::shared_ptr<void>> views;  // kept alive for the core's lifetime, in construction order
  std::function<bool(const hwlib::future::InsertOrder&, std::string*)> check_order;
  std::function<bool(const hwlib::future::InsertExecOrder&, std::string*)> check_exec_order;
};

using FrontCoreViewsBuilder = std::function<FrontCoreParts(
    std::shared_ptr<FrontCoreInterface> self, std::shared_ptr<MdService> md, std::shared_ptr<RateService> rates,
    std::shared_ptr<UserGroupRole> users, std::shared_ptr<FrontCoreDb> db, std::atomic<bool>* snap_changed,
    jotlog::Logger& logger)>;

}  // namespace lm

// The server's day-cycle helper. So far it keeps the front core complete: every trader has an
// account record. The automatic settlement and the switch to the next trading day (its 15 s
// scheduler) join it with the settlement component.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "jotlog/jotlog.h"

namespace lm {

class FrontCore;
class UserGroupRole;

class RoutineJob {
 public:
  RoutineJob(std::shared_ptr<FrontCore> front_core, std::shared_ptr<UserGroupRole> users, jotlog::Logger& logger);

  // Gives every trader without a front-core account an empty account (user key and investor id
  // the trader's name, currency "CNY", lm_account_id the trader's id). With front_only, backend
  // traders are left out. A null trader, or one without a name, raises a soft assertion.
  void EnsureEveryTraderHasSnap(bool front_only);

  // Inserts or replaces the trading-day change listener of that name.
  void SetTradingDayChangeListener(const std::string& name, std::function<void()> listener);

 private:
  std::shared_ptr<FrontCore> front_core_;
  std::shared_ptr<UserGroupRole> users_;
  jotlog::Logger logger_;
  std::map<std::string, std::function<void()>> day_listeners_;
};

}  // namespace lm

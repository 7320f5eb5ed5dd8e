// The stored switch of the automatic commission adjustment: row "AUTO_ADJUST_COMMISSION"
// of table "SysConfig", created "false" when missing. One instance per admin request; the
// row, not the instance, carries the value. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "jotlog/jotlog.h"

namespace lm {

class DBAccess;
class FrontCore;
class MdService;
class TradeModeConfigManager;
class UserGroupRole;

class SettlementAdjustCommission {
 public:
  static constexpr const char* kConfigKey = "AUTO_ADJUST_COMMISSION";
  static constexpr const char* kConfigDesc = "结算对账自动调整手续费";

  // Loads the switch: true only when the row holds exactly "true".
  SettlementAdjustCommission(std::shared_ptr<DBAccess> db, std::shared_ptr<FrontCore> front,
                             std::shared_ptr<UserGroupRole> users, std::shared_ptr<MdService> md,
                             std::shared_ptr<TradeModeConfigManager> modes, jotlog::Logger& logger);

  bool GetAutoAdjustFlag() const { return enabled_; }
  // Stores "true" or "false" in the switch's row; the value changes only when that worked.
  bool SetAutoAdjustFlag(bool enabled, std::string* err);

 private:
  std::shared_ptr<DBAccess> db_;
  jotlog::Logger logger_;
  bool enabled_ = false;
};

}  // namespace lm

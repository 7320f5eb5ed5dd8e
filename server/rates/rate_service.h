// The rate service as its users see it: the margin and commission rate of any account and
// instrument (by the trade mode of the account's group, with the group's adjust entry added),
// and listeners told which group, target and side a change concerns.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/model_enum.h"
#include "rates/rate.h"

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

class UserGroupRole;
class Backend;
class DBAccess;
struct GroupRateConfig;
class TradeModeConfigManager;
class MdService;

class RateService {
 public:
  using MarginChangeListener =
      std::function<void(int64_t group_id, int trading_day, const std::string& target,
                         const hwlib::future::Direction&, const hwlib::future::PositionHedgeType&)>;
  using CommissionChangeListener =
      std::function<void(int64_t group_id, int trading_day, const std::string& target,
                         const hwlib::future::Direction&, const hwlib::future::Offset&)>;

  virtual ~RateService() = default;

  // The margin rate of user_key's account for symbol on trading_day, or null with the reason in
  // err (when given; written, never cleared). Shared with the service where it keeps the rate:
  // a caller that needs other figures copies it.
  virtual std::shared_ptr<const Rate> GetMarginRate(const std::string& user_key, int trading_day,
                                                    const std::string& symbol, hwlib::future::Direction direction,
                                                    hwlib::future::PositionHedgeType hedge, std::string* err) = 0;

  // The same for commissions, by offset.
  virtual std::shared_ptr<const Rate> GetCommissionRate(const std::string& user_key, int trading_day,
                                                        const std::string& symbol, hwlib::future::Direction direction,
                                                        hwlib::future::Offset offset, std::string* err) = 0;

  // Store listener under key (replacing one under the same key); called on the main thread
  // whenever a rate of a group changes, with the trading day the change applies to.
  virtual void SetMarginRateChangeListener(const std::string& key, MarginChangeListener listener) = 0;
  virtual void DeleteMarginRateChangeListener(const std::string& key) = 0;
  virtual void SetCommissionRateChangeListener(const std::string& key, CommissionChangeListener listener) = 0;
  virtual void DeleteCommissionRateChangeListener(const std::string& key) = 0;

  // The group's configuration (shared; never changed in place), creating and storing an empty
  // one for a group without; null with the reason in err for an unknown group or a failed save.
  // (Bodies here only so that test fakes of the look-ups need not implement it.)
  virtual std::shared_ptr<GroupRateConfig> GetRateConfig(int64_t /*group_id*/, std::string* err) {
    if (err) *err = "不支持的操作";
    return nullptr;
  }

  // Stores config as its group's configuration and notifies the keys of new, changed and
  // removed entries for trading_day. False with the store's text in err when the table write
  // failed; memory and listeners are then untouched.
  virtual bool InputRateConfig(int /*trading_day*/, const GroupRateConfig& /*config*/, std::string* err) {
    if (err) *err = "不支持的操作";
    return false;
  }

  // False, with the reason in err, when the groups' configurations could not be read at
  // creation: their adjustments would be missing from every rate.
  virtual bool Loaded(std::string* err) const = 0;

  // The service over its collaborators; loads the groups' configurations (see Loaded).
  static std::shared_ptr<RateService> Create(std::shared_ptr<UserGroupRole> users,
                                             std::shared_ptr<TradeModeConfigManager> modes,
                                             std::shared_ptr<Backend> backend, std::shared_ptr<MdService> md,
                                             std::shared_ptr<DBAccess> db, jotlog::Logger& logger);
};

}  // namespace lm

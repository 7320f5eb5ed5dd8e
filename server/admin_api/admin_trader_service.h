// Creates and deletes trading accounts for the admin API, enforcing the rules that tie an
// account to the trade mode of its group: front accounts only in PROXY groups that have their
// backend account, backend accounts in REAL groups or as the one backend account of a PROXY
// group; the first front account of a PROXY group takes over the backend account's position
// details; a front account is deleted only when it has no alive order, no position and no
// money; a PROXY group's backend account only as the group's last account. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "jotlog/jotlog.h"

namespace lm {

struct TraderInfo {
  std::string account_name;
  std::string password;
  std::string alias_name;
  int64_t group_id = 1;
  int64_t server_id = -1;
  std::string account_type;
};

class UserGroupRole;
class TradeCore;
class Backend;
class PositionDivider;
class FrontCore;
struct Group;
struct Trader;

class AdminTraderService {
 public:
  // position_divider may be null (no position details kept).
  static std::shared_ptr<AdminTraderService> Create(std::shared_ptr<UserGroupRole> users,
                                                    std::shared_ptr<TradeCore> trade_core,
                                                    std::shared_ptr<Backend> backend,
                                                    std::shared_ptr<PositionDivider> position_divider,
                                                    std::shared_ptr<FrontCore> front_core, jotlog::Logger& logger);
  virtual ~AdminTraderService() = default;

  // The new account (its login user, role "交易员", made by the store, and its funds account
  // in the front core), or null with the reason in err.
  virtual std::shared_ptr<Trader> AddTrader(const TraderInfo& info, std::string* err) = 0;
  // Does nothing; kept for the interface's callers to come.
  virtual void UpdateTrader() = 0;
  // Deletes the account and closes its client sessions. remove_position_details becomes true
  // when the account was the last of a PROXY group and was unlinked from it. False with the
  // reason in err when refused.
  virtual bool DeleteTrader(std::shared_ptr<Trader> trader, bool& remove_position_details, std::string* err) = 0;

  // Whether a backend account may be added to group by its effective trade mode (the rules
  // AddTrader applies); err gets the refusal text.
  virtual bool CheckAddBackendTrader(std::shared_ptr<Group> group, std::string* err) = 0;
  // Whether a front account may be added to group; err gets the refusal text.
  virtual bool CheckAddFrontTrader(std::shared_ptr<Group> group, std::string* err) = 0;
};

}  // namespace lm

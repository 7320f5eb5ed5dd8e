// Live traders (front accounts and backend broker accounts), cached in memory and written
// through to table "Trader", each kept in step with its trader user and, for a backend
// trader, with the back end's account of the same name.
#pragma once

#include <memory>
#include <string>

#include "db/db_access_fwd.h"
#include "jotlog/jotlog.h"
#include "market/backend.h"
#include "message/message_core.h"
#include "users/group_manager.h"
#include "users/member_records.h"
#include "users/role_manager.h"
#include "users/user_manager.h"

namespace lm {

// err, when given, receives a user-facing message on failure. A change that fails part-way
// undoes the steps it already took. Main thread only.
class TraderManager {
 public:
  // Loads the live traders (see Loaded) and follows the back end's login results. backend may
  // be null (no backend traders can then be changed); message_core may be null (no drop notices).
  static std::shared_ptr<TraderManager> Create(std::shared_ptr<Backend> backend, std::shared_ptr<RoleManager> roles,
                                               std::shared_ptr<GroupManager> groups,
                                               std::shared_ptr<UserManager> users, std::shared_ptr<DBAccess> db,
                                               jotlog::Logger& logger, std::shared_ptr<MessageCore> message_core);
  virtual ~TraderManager() = default;

  // False, with the driver's reason in err, when the traders could not be read at creation.
  virtual bool Loaded(std::string* err) const = 0;

  // Adds a trader (password in clear text) with its trader user and, for a backend trader,
  // its backend account; a deleted trader of that name is revived under its old id.
  virtual std::shared_ptr<Trader> AddTrader(const Trader& trader, std::string* err) = 0;
  // The same with the password's hash made already (HashPassword, off the main thread): it is
  // stored for the trader and its trader user; the password rule still reads trader.password.
  virtual std::shared_ptr<Trader> AddTraderWithHash(const Trader& trader, const std::string& password_hash,
                                                    std::string* err) = 0;
  virtual bool UpdateTraderPassword(std::shared_ptr<Trader> trader, const std::string& password,
                                    std::string* err) = 0;
  // The same with the password's hash made already (off the main thread); the password rule
  // and a backend account still read password.
  virtual bool UpdateTraderPasswordWithHash(std::shared_ptr<Trader> trader, const std::string& password,
                                            const std::string& password_hash, std::string* err) = 0;
  virtual bool UpdateTraderGroup(std::shared_ptr<Trader> trader, std::shared_ptr<Group> group, std::string* err) = 0;
  // Moves a backend trader's account to another broker server.
  virtual bool UpdateTraderServer(std::shared_ptr<Trader> trader, long server_id, std::string* err) = 0;
  virtual bool UpdateTraderAlias(std::shared_ptr<Trader> trader, const std::string& alias, std::string* err) = 0;
  virtual std::shared_ptr<Trader> GetTrader(long id) = 0;
  virtual std::shared_ptr<Trader> GetTrader(const std::string& trader_name) = 0;
  // The trader of that name whose stored hash matches password; null for an empty password.
  virtual std::shared_ptr<Trader> GetTrader(const std::string& trader_name, const std::string& password) = 0;
  virtual bool DeleteTrader(std::shared_ptr<Trader> trader, std::string* err) = 0;
  virtual const TraderMap& GetTraderMap() const = 0;
};

}  // namespace lm

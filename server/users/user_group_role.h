// The one interface through which the server reaches users, groups, roles, traders, the
// relations of the group tree, permissions and trader login records.
//
// Threads: the facade and the records it hands out belong to the main thread (the main
// io_context). A component on another thread posts its work to the main io_context rather
// than calling in; a call from another thread is reported as a failed soft assertion.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access_fwd.h"
#include "jotlog/jotlog.h"
#include "market/backend.h"
#include "message/message_core.h"
#include "users/member_records.h"
#include "users/permission_manager.h"

namespace lm {

// err, when given, receives a user-facing message on failure. all_users is the scope flag:
// true sees every live user, false operator users only (not trader users).
class UserGroupRole {
 public:
  // Builds the managers, which load their tables. message_core may be null (no notices of
  // dropped backend accounts); backend may be null outside a server run (no backend traders
  // can then be changed). islp_mode switches the stricter password rule on.
  static std::shared_ptr<UserGroupRole> Create(std::shared_ptr<Backend> backend, std::shared_ptr<DBAccess> db,
                                               jotlog::Logger& logger, std::shared_ptr<MessageCore> message_core,
                                               bool islp_mode = false);
  virtual ~UserGroupRole() = default;

  // False, with the reason in err, when a table of roles, groups, users or traders could not
  // be read at creation: a run must not start with what it lacks.
  virtual bool Loaded(std::string* err) const = 0;

  // Operator users. Trader users are made and changed only through the trader operations.
  virtual std::shared_ptr<User> AddUser(const User& user, std::string* err) = 0;
  virtual bool UpdateUserPassword(std::shared_ptr<User> user, const std::string& password, std::string* err) = 0;
  virtual bool UpdateUserGroup(std::shared_ptr<User> user, std::shared_ptr<Group> group, std::string* err) = 0;
  virtual bool UpdateUserRole(std::shared_ptr<User> user, std::shared_ptr<Role> role, std::string* err) = 0;
  virtual bool UpdateUserAlias(std::shared_ptr<User> user, const std::string& alias, std::string* err) = 0;
  virtual const PermissionMap& GetPermissionMap() const = 0;
  virtual bool MaskUserPermission(std::shared_ptr<User> user, long permission, std::string* err) = 0;
  virtual bool UnmaskUserPermission(std::shared_ptr<User> user, long permission, std::string* err) = 0;
  virtual bool DeleteUser(std::shared_ptr<User> user, std::string* err) = 0;
  virtual std::shared_ptr<User> GetUser(long id, bool all_users) = 0;
  virtual std::shared_ptr<User> GetUser(const std::string& user_name, bool all_users) = 0;
  virtual std::shared_ptr<User> GetUser(const std::string& user_name, const std::string& password,
                                        bool all_users) = 0;
  // A null password finds nobody.
  virtual std::shared_ptr<User> GetUser(const std::string& user_name, const char* password, bool all_users) = 0;
  virtual const UserMap& GetUserMap(bool all_users) const = 0;
  virtual void AddUserUpdateListener(const std::string& key, std::function<void(std::shared_ptr<const User>)> fn) = 0;
  virtual void RemoveUserUpdateListener(const std::string& key) = 0;

  // Traders.
  virtual std::shared_ptr<Trader> AddTrader(const Trader& trader, std::string* err) = 0;
  virtual bool UpdateTraderPassword(std::shared_ptr<Trader> trader, const std::string& password,
                                    std::string* err) = 0;
  virtual bool UpdateTraderGroup(std::shared_ptr<Trader> trader, std::shared_ptr<Group> group, std::string* err) = 0;
  virtual bool UpdateTraderServer(std::shared_ptr<Trader> trader, long server_id, std::string* err) = 0;
  virtual bool UpdateTraderAlias(std::shared_ptr<Trader> trader, const std::string& alias, std::string* err) = 0;
  virtual std::shared_ptr<Trader> GetTrader(long id) = 0;
  virtual std::shared_ptr<Trader> GetTrader(const std::string& trader_name) = 0;
  virtual std::shared_ptr<Trader> GetTrader(const std::string& trader_name, const std::string& password) = 0;
  virtual bool DeleteTrader(std::shared_ptr<Trader> trader, std::string* err) = 0;
  virtual const TraderMap& GetTraderMap() const = 0;
  // Grows with every change that can move a user, trader or group (adds, deletions, group and
  // server changes): whoever keeps resolved records re-resolves them when it moved.
  virtual uint64_t Revision() const = 0;
  // The id of the back end's live account of that name (a backend trader's), or -1.
  virtual long GetBackendAccountId(const std::string& trader_name) = 0;

  // Groups. Only an empty group (no users, traders or subgroups) can be deleted.
  virtual std::shared_ptr<Group> AddGroup(const Group& group, std::string* err) = 0;
  virtual bool UpdateGroup(std::shared_ptr<Group> group, const Group& values, std::string* err) = 0;
  virtual bool DeleteGroup(std::shared_ptr<Group> group, std::string* err) = 0;
  virtual std::shared_ptr<Group> GetGroup(long id) = 0;
  virtual std::shared_ptr<Group> GetGroup(const std::string& group_name) = 0;

  // Relations: IsChild(x, g) is x directly in g; IsDescendant(x, y) is x in y's group or
  // below it. Null arguments answer false.
  virtual bool IsChild(std::shared_ptr<User> user, std::shared_ptr<Group> group) = 0;
  virtual bool IsChild(std::shared_ptr<Trader> trader, std::shared_ptr<Group> group) = 0;
  virtual bool IsChild(std::shared_ptr<Group> child, std::shared_ptr<Group> group) = 0;
  virtual bool IsDescendant(std::shared_ptr<User> user, std::shared_ptr<Group> group) = 0;
  virtual bool IsDescendant(std::shared_ptr<Trader> trader, std::shared_ptr<Group> group) = 0;
  virtual bool IsDescendant(std::shared_ptr<Group> child, std::shared_ptr<Group> group) = 0;
  virtual bool IsDescendant(std::shared_ptr<User> user1, std::shared_ptr<User> user2) = 0;
  virtual bool IsDescendant(std::shared_ptr<Trader> trader1, std::shared_ptr<Trader> trader2) = 0;
  virtual bool IsDescendant(std::shared_ptr<User> user, std::shared_ptr<Trader> trader) = 0;
  virtual bool IsDescendant(std::shared_ptr<Trader> trader, std::shared_ptr<User> user) = 0;
  virtual bool IsDescendant(std::shared_ptr<Group> group, std::shared_ptr<User> user) = 0;
  virtual bool IsDescendant(std::shared_ptr<Group> group, std::shared_ptr<Trader> trader) = 0;
  virtual UserMap GetChildUsers(std::shared_ptr<Group> group, bool all_users) = 0;
  virtual TraderMap GetChildTraders(std::shared_ptr<Group> group) = 0;
  virtual GroupMap GetChildGroups(std::shared_ptr<Group> group) = 0;
  virtual UserMap GetDescendantUsers(std::shared_ptr<Group> group, bool all_users) = 0;
  virtual TraderMap GetDescendantTraders(std::shared_ptr<Group> group) = 0;
  virtual GroupMap GetDescendantGroups(std::shared_ptr<Group> group) = 0;

  // Permissions and roles.
  virtual bool HasPermission(long permission, std::shared_ptr<const User> user) = 0;
  virtual std::shared_ptr<Role> AddRole(const Role& role, std::string* err) = 0;
  virtual bool UpdateRole(std::shared_ptr<Role> role, const Role& values, std::string* err) = 0;
  virtual bool DeleteRole(std::shared_ptr<Role> role, std::string* err) = 0;
  virtual std::shared_ptr<Role> GetRole(long id) = 0;
  virtual std::shared_ptr<Role> GetRole(const std::string& role_name) = 0;
  virtual const RoleMap& GetRoleMap() const = 0;

  // Stores one client login of a trader; record.id takes the new row's id.
  virtual bool AddTraderLoginRecords(TraderLoginRecords& record, std::string* err) = 0;
  // Stores several client logins in one transaction (one flush to disk for a burst of
  // logins); false with the database's text when one failed, and then none is stored.
  virtual bool AddTraderLoginRecordBatch(std::vector<TraderLoginRecords>& records, std::string* err) = 0;
};

}  // namespace lm

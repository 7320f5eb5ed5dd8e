// Live users, cached in memory and written through to table "User": their bcrypt password
// hashes, the password rule, permission masks and update listeners.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "db/db_access_fwd.h"
#include "jotlog/jotlog.h"
#include "users/group_manager.h"
#include "users/member_records.h"
#include "users/role_manager.h"

namespace lm {

// The scope flag of the user operations: true sees every live user, false the operator
// users only (users whose role is not the trader role). err, when given, receives a
// user-facing message on failure. Main thread only.
class UserManager {
 public:
  using UpdateListener = std::function<void(std::shared_ptr<const User>)>;

  // Loads every live user before it returns (see Loaded). islp_mode switches the stricter
  // password rule on.
  static std::shared_ptr<UserManager> Create(std::shared_ptr<RoleManager> roles,
                                             std::shared_ptr<GroupManager> groups,
                                             std::shared_ptr<DBAccess> db, jotlog::Logger& logger, bool islp_mode);
  virtual ~UserManager() = default;

  // False, with the driver's reason in err, when the users could not be read at creation.
  virtual bool Loaded(std::string* err) const = 0;

  // Adds user (its password field holds the clear password, stored as a bcrypt hash), or
  // revives the deleted row of that name. Name and password must be non-empty, role and
  // group must exist. The password rule is the caller's (CheckPassword).
  virtual std::shared_ptr<User> AddUser(const User& user, std::string* err) = 0;
  // The same with the password's hash made already (HashPassword, off the main thread).
  virtual std::shared_ptr<User> AddUserWithHash(const User& user, const std::string& password_hash,
                                                std::string* err) = 0;
  // The password rule: never empty; with islp_mode at least 8 bytes of at least two of
  // the classes digit, letter, other.
  virtual bool CheckPassword(const std::string& password, std::string* err) = 0;
  virtual bool UpdateUserPassword(std::shared_ptr<User> user, const std::string& password, std::string* err,
                                  bool all_users) = 0;
  // Stores a hash made already (a trader's, shared with its trader user).
  virtual bool UpdateUserPasswordWithHash(std::shared_ptr<User> user, const std::string& password_hash,
                                          std::string* err, bool all_users) = 0;
  virtual bool UpdateUserGroup(std::shared_ptr<User> user, std::shared_ptr<Group> group, std::string* err,
                               bool all_users) = 0;
  // Refuses to give a user the trader role it does not have.
  virtual bool UpdateUserRole(std::shared_ptr<User> user, std::shared_ptr<Role> role, std::string* err,
                              bool all_users) = 0;
  virtual bool UpdateUserAlias(std::shared_ptr<User> user, const std::string& alias, std::string* err,
                               bool all_users) = 0;
  // Withholds (mask) or gives back (unmask) the given permission bits.
  virtual bool MaskUserPermission(std::shared_ptr<User> user, long permission, std::string* err) = 0;
  virtual bool UnmaskUserPermission(std::shared_ptr<User> user, long permission, std::string* err) = 0;
  virtual bool DeleteUser(std::shared_ptr<User> user, std::string* err, bool all_users) = 0;
  virtual std::shared_ptr<User> GetUser(long id, bool all_users) = 0;
  virtual std::shared_ptr<User> GetUser(const std::string& user_name, bool all_users) = 0;
  // The user of that name whose stored hash matches password; null for an empty password.
  virtual std::shared_ptr<User> GetUser(const std::string& user_name, const std::string& password,
                                        bool all_users) = 0;
  virtual const UserMap& GetUserMap(bool all_users) const = 0;
  // Listeners are called in key order, inside the operation, after each successful insert,
  // update, mask, unmask and delete.
  virtual void AddUserUpdateListener(const std::string& key, UpdateListener fn) = 0;
  virtual void RemoveUserUpdateListener(const std::string& key) = 0;
  // Undoes a DeleteUser of this very object: the row and the caches take it back. Used to
  // roll back a multi-step change that failed after the deletion.
  virtual bool RestoreUser(std::shared_ptr<User> user, std::string* err) = 0;
};

}  // namespace lm

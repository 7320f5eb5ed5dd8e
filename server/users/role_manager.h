// Live roles, cached in memory and written through to table "Role".
#pragma once

#include <memory>
#include <string>

#include "db/db_access_fwd.h"
#include "jotlog/jotlog.h"
#include "users/member_records.h"

namespace lm {

// Operations that can fail write a user-facing message to err when it is given; a failed
// statement leaves the database's text there. Main thread only.
class RoleManager {
 public:
  // Loads every live role before it returns (see Loaded).
  static std::shared_ptr<RoleManager> Create(std::shared_ptr<DBAccess> db, jotlog::Logger& logger);
  virtual ~RoleManager() = default;

  // False, with the driver's reason in err, when the roles could not be read at creation.
  virtual bool Loaded(std::string* err) const = 0;

  // Adds a role under a new name, or revives the deleted row of that name with the given
  // values. Returns the cached role, or null.
  virtual std::shared_ptr<Role> AddRole(const Role& role, std::string* err) = 0;
  // Copies values into the cached role (its id stays). The name must be non-empty and not
  // another live role's; the trader role keeps its name. Nothing changes on failure.
  virtual bool UpdateRole(std::shared_ptr<Role> role, const Role& values, std::string* err) = 0;
  // Soft-deletes the cached role.
  virtual bool DeleteRole(std::shared_ptr<Role> role, std::string* err) = 0;
  virtual std::shared_ptr<Role> GetRole(long id) = 0;
  // The first live role, by ascending id, with that name.
  virtual std::shared_ptr<Role> GetRole(const std::string& role_name) = 0;
  virtual const RoleMap& GetRoleMap() const = 0;
};

}  // namespace lm

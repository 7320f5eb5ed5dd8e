// Live groups (the tree of user groups), cached in memory and written through to table
// "Group".
#pragma once

#include <memory>
#include <string>

#include "db/db_access_fwd.h"
#include "jotlog/jotlog.h"
#include "users/member_records.h"

namespace lm {

// Operations that can fail write a user-facing message to err when it is given; a failed
// statement leaves the database's text there. Main thread only.
class GroupManager {
 public:
  // Loads every live group before it returns (see Loaded).
  static std::shared_ptr<GroupManager> Create(std::shared_ptr<DBAccess> db, jotlog::Logger& logger);
  virtual ~GroupManager() = default;

  // False, with the driver's reason in err, when the groups could not be read at creation.
  virtual bool Loaded(std::string* err) const = 0;

  // Adds a group (a negative parent makes it a root; otherwise the parent must be live), or
  // revives the deleted row of that name. Returns the cached group, or null.
  virtual std::shared_ptr<Group> AddGroup(const Group& group, std::string* err) = 0;
  // Copies values into the cached group (its id stays). The name must not be another live
  // group's, and the new parent must not lie in the group's own subtree.
  virtual bool UpdateGroup(std::shared_ptr<Group> group, const Group& values, std::string* err) = 0;
  // Soft-deletes the cached group; who still refers to it is the caller's concern.
  virtual bool DeleteGroup(std::shared_ptr<Group> group, std::string* err) = 0;
  virtual std::shared_ptr<Group> GetGroup(long id) = 0;
  virtual std::shared_ptr<Group> GetGroup(const std::string& group_name) = 0;
  virtual const GroupMap& GetGroupMap() const = 0;
};

}  // namespace lm

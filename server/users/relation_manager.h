// Questions over the group tree: is a member directly in a group, is it in a group or
// anywhere below it, and the members of a group or of its subtree. Computed at each call
// from the managers' live maps.
#pragma once

#include <memory>

#include "jotlog/jotlog.h"
#include "users/group_manager.h"
#include "users/member_records.h"
#include "users/trader_manager.h"
#include "users/user_manager.h"

namespace lm {

class RelationManager {
 public:
  static std::shared_ptr<RelationManager> Create(std::shared_ptr<GroupManager> groups,
                                                 std::shared_ptr<UserManager> users,
                                                 std::shared_ptr<TraderManager> traders, jotlog::Logger& logger);
  virtual ~RelationManager() = default;

  // a == b: a is the member's group id (or a group's parent id), b the group's id.
  virtual bool IsChild(long a, long b) = 0;
  // Group a is group b or lies below it (true for equal ids, live or not).
  virtual bool IsDescendant(long a, long b) = 0;
  // The list operations answer an empty map for a null group.
  virtual UserMap GetChildUsers(std::shared_ptr<Group> group, bool all_users) = 0;
  virtual TraderMap GetChildTraders(std::shared_ptr<Group> group) = 0;
  virtual GroupMap GetChildGroups(std::shared_ptr<Group> group) = 0;
  virtual UserMap GetDescendantUsers(std::shared_ptr<Group> group, bool all_users) = 0;
  virtual TraderMap GetDescendantTraders(std::shared_ptr<Group> group) = 0;
  // The group itself (when live) and every live group below it.
  virtual GroupMap GetDescendantGroups(std::shared_ptr<Group> group) = 0;
};

}  // namespace lm

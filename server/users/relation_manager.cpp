/*
 * Answers membership questions by comparing group ids: the direct test compares two ids, and the
 * subtree test climbs from parent to parent through the group manager's live map. The list methods
 * pass one of these tests to a shared filter over the users, traders or groups. Nothing is cached,
 * so a moved group or new member counts at the next call. The returned maps are new, but their
 * entries point to the managers' own records.
 */
#include "users/relation_manager.h"

#include <utility>

namespace lm {

namespace {

class RelationManagerImpl : public RelationManager {
 public:
  RelationManagerImpl(std::shared_ptr<GroupManager> groups, std::shared_ptr<UserManager> users,
                      std::shared_ptr<TraderManager> traders, jotlog::Logger& logger)
      : groups_(std::move(groups)),
        users_(std::move(users)),
        traders_(std::move(traders)),
        logger_(logger.With("c3", "relation_manager").Clone()) {}

  bool IsChild(long a, long b) override { return a == b; }

  bool IsDescendant(long a, long b) override {
    // Bounded by the number of groups: a walk longer than that has met a cycle.
    const GroupMap& groups = groups_->GetGroupMap();
    // A chain through all n groups needs n comparisons, and the extra round tests the parent id of
    // the topmost one, so no chain without a cycle is cut short.
    for (size_t steps = 0; steps <= groups.size(); ++steps) {
      if (a == b) return true;
      auto it = groups.find(a);
      // The climb ends at an id that is not in the map, as when it has passed the top of the tree
      // or met a parent that is not live.
      if (it == groups.end()) return false;
      a = it->second->parent_group_id;
    }
    return false;
  }

  UserMap GetChildUsers(std::shared_ptr<Group> group, bool all_users) override {
    // The test reads group->id, which is fine for a null group because Filter returns before it
    // calls the test.
    return Filter(users_->GetUserMap(all_users), group, [&](const User& u) { return IsChild(u.group_id, group->id); });
  }
  TraderMap GetChildTraders(std::shared_ptr<Group> group) override {
    return Filter(traders_->GetTraderMap(), group, [&](const Trader& t) { return IsChild(t.group_id, group->id); });
  }
  // Compares the parent id, so the group itself is left out, whereas GetDescendantGroups starts
  // from each group's own id and so includes it.
  GroupMap GetChildGroups(std::shared_ptr<Group> group) override {
    return Filter(groups_->GetGroupMap(), group,
                  [&](const Group& g) { return IsChild(g.parent_group_id, group->id); });
  }
  UserMap GetDescendantUsers(std::shared_ptr<Group> group, bool all_users) override {
    return Filter(users_->GetUserMap(all_users), group,
                  [&](const User& u) { return IsDescendant(u.group_id, group->id); });
  }
  TraderMap GetDescendantTraders(std::shared_ptr<Group> group) override {
    return Filter(traders_->GetTraderMap(), group,
                  [&](const Trader& t) { return IsDescendant(t.group_id, group->id); });
  }
  GroupMap GetDescendantGroups(std::shared_ptr<Group> group) override {
    return Filter(groups_->GetGroupMap(), group, [&](const Group& g) { return IsDescendant(g.id, group->id); });
  }

 private:
  template <class T, class Test>
  static std::map<long, std::shared_ptr<T>> Filter(const std::map<long, std::shared_ptr<T>>& source,
                                                   const std::shared_ptr<Group>& group, Test test) {
    std::map<long, std::shared_ptr<T>> result;
    if (!group) return result;
    for (auto& [id, member] : source) {
      if (test(*member)) result.emplace(id, member);
    }
    return result;
  }

  std::shared_ptr<GroupManager> groups_;
  std::shared_ptr<UserManager> users_;
  std::shared_ptr<TraderManager> traders_;
  jotlog::Logger logger_;
};

}  // namespace

std::shared_ptr<RelationManager> RelationManager::Create(std::shared_ptr<GroupManager> groups,
                                                         std::shared_ptr<UserManager> users,
                                                         std::shared_ptr<TraderManager> traders,
                                                         jotlog::Logger& logger) {
  return std::make_shared<RelationManagerImpl>(std::move(groups), std::move(users), std::move(traders), logger);
}

}  // namespace lm

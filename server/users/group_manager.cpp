#include "users/group_manager.h"

#include <utility>

#include "db_tables/table_ops.h"
#include "users/soft_assert.h"

namespace {

class GroupManagerImpl : public GroupManager {
 public:
  GroupManagerImpl(std::shared_ptr<DBAccess> db, jotlog::Logger& logger)
      : db_(std::move(db)), logger_(logger.With("c3", "group_manager").Clone()) {
    for (auto& row : db_->Select<Group>(Where(), nullptr)) {
      if (!row.deleted) groups_[row.id] = std::make_shared<Group>(row);
    }
  }

  std::shared_ptr<Group> AddGroup(const Group& group, std::string* err) override {
    if (group.parent_group_id >= 0 && !GetGroup(group.parent_group_id)) {
      return Fail(err, "不存在编号为" + std::to_string(group.parent_group_id) + "用户组");
    }
    if (group.group_name.empty()) return Fail(err, "用户组名称不能为空");
    auto added = std::make_shared<Group>(group);
    added->deleted = false;
    if (!lm::db::AddByName(*db_, "group_name", group.group_name, *added,
                           "组名" + group.group_name + "已经存在", err)) {
      return nullptr;
    }
    USERS_SOFT_ASSERT(logger_, added->id != -1);
    groups_[added->id] = added;
    return added;
  }

  bool UpdateGroup(std::shared_ptr<Group> group, const Group& values, std::string* err) override {
    if (!USERS_SOFT_ASSERT(logger_, group != nullptr)) return false;
    if (!IsCached(group)) return FailBool(err, "组不存在");
    auto same_name = GetGroup(values.group_name);
    if (same_name && same_name != group) return FailBool(err, "组名" + values.group_name + "已经存在");
    // A parent inside the group's own subtree would close a cycle, and every walk up the
    // tree relies on reaching a root.
    if (values.parent_group_id >= 0 && InSubtree(values.parent_group_id, group->id)) {
      return FailBool(err, "上级组不能是本组或其下级组");
    }
    const Group old = *group;
    *group = values;
    group->id = old.id;
    group->deleted = false;
    if (db_->Update(*group, err)) return true;
    *group = old;
    return false;
  }

  bool DeleteGroup(std::shared_ptr<Group> group, std::string* err) override {
    if (!USERS_SOFT_ASSERT(logger_, group != nullptr)) return false;
    if (!IsCached(group)) return FailBool(err, "组不存在");
    group->deleted = true;
    if (!db_->Update(*group, err)) {
      group->deleted = false;
      return false;
    }
    groups_.erase(group->id);
    return true;
  }

  std::shared_ptr<Group> GetGroup(long id) override {
    auto it = groups_.find(id);
    return it == groups_.end() ? nullptr : it->second;
  }

  std::shared_ptr<Group> GetGroup(const std::string& group_name) override {
    for (auto& [id, group] : groups_) {
      if (group->group_name == group_name) return group;
    }
    return nullptr;
  }

  const GroupMap& GetGroupMap() const override { return groups_; }

 private:
  // Whether group id lies in the subtree of root_id (the root included). The walk is
  // bounded so that a cycle already in the table cannot hang it.
  bool InSubtree(long id, long root_id) const {
    for (size_t steps = 0; steps <= groups_.size(); ++steps) {
      if (id == root_id) return true;
      auto it = groups_.find(id);
      if (it == groups_.end()) return false;
      id = it->second->parent_group_id;
    }
    return true;
  }
  bool IsCached(const std::shared_ptr<Group>& group) const {
    auto it = groups_.find(group->id);
    return it != groups_.end() && it->second == group;
  }
  static std::shared_ptr<Group> Fail(std::string* err, const std::string& message) {
    if (err) *err = message;
    return nullptr;
  }
  static bool FailBool(std::string* err, const std::string& message) {
    if (err) *err = message;
    return false;
  }

  std::shared_ptr<DBAccess> db_;
  jotlog::Logger logger_;
  GroupMap groups_;
};

}  // namespace

std::shared_ptr<GroupManager> GroupManager::Create(std::shared_ptr<DBAccess> db, jotlog::Logger& logger) {
  return std::make_shared<GroupManagerImpl>(std::move(db), logger);
}

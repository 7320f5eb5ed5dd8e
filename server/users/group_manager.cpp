#include "users/group_manager.h"

#include <utility>

#include "foundation/fail.h"
#include "foundation/name_rule.h"
#include "foundation/soft_assert.h"
#include "users/soft_deleted_table.h"

namespace lm {

namespace {

class GroupManagerImpl : public GroupManager {
 public:
  GroupManagerImpl(std::shared_ptr<DBAccess> db, jotlog::Logger& logger)
      : groups_(std::move(db), &Group::group_name, "group_name"),
        logger_(logger.With("c3", "group_manager").Clone()) {}

  bool Loaded(std::string* err) const override { return groups_.Loaded(err); }

  std::shared_ptr<Group> AddGroup(const Group& group, std::string* err) override {
    if (group.parent_group_id >= 0 && !GetGroup(group.parent_group_id)) {
      return FailNull(err, "不存在编号为" + std::to_string(group.parent_group_id) + "用户组");
    }
    if (group.group_name.empty()) return FailNull(err, "用户组名称不能为空");
    if (!CheckName(group.group_name, "用户组名称", err)) return nullptr;
    auto added = groups_.Add(group, "组名" + group.group_name + "已经存在", err);
    if (added) LM_SOFT_ASSERT(logger_, added->id != -1);
    return added;
  }

  bool UpdateGroup(std::shared_ptr<Group> group, const Group& values, std::string* err) override {
    if (!LM_SOFT_ASSERT(logger_, group != nullptr)) return false;
    if (!groups_.IsCached(group)) return Fail(err, "组不存在");
    // Only a new name is judged: a stored one stays usable whatever rule it predates.
    if (values.group_name != group->group_name && !CheckName(values.group_name, "用户组名称", err)) return false;
    auto same_name = GetGroup(values.group_name);
    if (same_name && same_name != group) return Fail(err, "组名" + values.group_name + "已经存在");
    // A parent inside the group's own subtree would close a cycle, and every walk up the
    // tree relies on reaching a root.
    if (values.parent_group_id >= 0 && InSubtree(values.parent_group_id, group->id)) {
      return Fail(err, "上级组不能是本组或其下级组");
    }
    return groups_.Replace(*group, values, err);
  }

  bool DeleteGroup(std::shared_ptr<Group> group, std::string* err) override {
    if (!LM_SOFT_ASSERT(logger_, group != nullptr)) return false;
    if (!groups_.IsCached(group)) return Fail(err, "组不存在");
    return groups_.Delete(group, err);
  }

  std::shared_ptr<Group> GetGroup(long id) override { return groups_.Get(id); }
  std::shared_ptr<Group> GetGroup(const std::string& group_name) override { return groups_.Get(group_name); }
  const GroupMap& GetGroupMap() const override { return groups_.rows(); }

 private:
  // Whether group id lies in the subtree of root_id (the root included). The walk is
  // bounded so that a cycle already in the table cannot hang it.
  bool InSubtree(long id, long root_id) const {
    for (size_t steps = 0; steps <= groups_.rows().size(); ++steps) {
      if (id == root_id) return true;
      auto group = groups_.Get(id);
      if (!group) return false;
      id = group->parent_group_id;
    }
    return true;
  }

  SoftDeletedTable<Group> groups_;
  jotlog::Logger logger_;
};

}  // namespace

std::shared_ptr<GroupManager> GroupManager::Create(std::shared_ptr<DBAccess> db, jotlog::Logger& logger) {
  return std::make_shared<GroupManagerImpl>(std::move(db), logger);
}

}  // namespace lm

/*
 * Applies the rules for role names and then hands the change to a soft-delete table, which keeps
 * the live rows in memory and stores them. Update and delete need the cached pointer itself, as
 * AddRole or GetRole returns it; a copy with the same id is refused. Checks come before the write,
 * so a refused call reaches neither memory nor database.
 */
#include "users/role_manager.h"

#include <utility>

#include "foundation/fail.h"
#include "foundation/name_rule.h"
#include "foundation/soft_assert.h"
#include "users/soft_deleted_table.h"

namespace lm {

namespace {

class RoleManagerImpl : public RoleManager {
 public:
  RoleManagerImpl(std::shared_ptr<DBAccess> db, jotlog::Logger& logger)
      : roles_(std::move(db), &Role::role_name, "role_name"),
        logger_(logger.With("c3", "role_manager").Clone()) {}

  bool Loaded(std::string* err) const override { return roles_.Loaded(err); }

  std::shared_ptr<Role> AddRole(const Role& role, std::string* err) override {
    if (role.role_name.empty()) return FailNull(err, "角色名不能为空");
    if (!CheckName(role.role_name, "角色名", err)) return nullptr;
    // Sees live roles only. The name of a deleted role passes here and is left to Add, which gets
    // the same text for a name it finds taken.
    if (GetRole(role.role_name)) return FailNull(err, "角色名" + role.role_name + "已经存在");
    auto added = roles_.Add(role, "角色名" + role.role_name + "已经存在", err);
    if (added) LM_SOFT_ASSERT(logger_, added->id != -1);
    return added;
  }

  bool UpdateRole(std::shared_ptr<Role> role, const Role& values, std::string* err) override {
    if (!LM_SOFT_ASSERT(logger_, role != nullptr)) return false;
    if (!roles_.IsCached(role)) return Fail(err, "角色不存在");
    if (values.role_name.empty()) return Fail(err, "角色名不能为空");
    // An unchanged name skips the rule, so a role whose stored name does not meet it can still
    // have its other fields edited.
    if (values.role_name != role->role_name && !CheckName(values.role_name, "角色名", err)) return false;
    auto same_name = GetRole(values.role_name);
    // Finding the role itself means that it keeps its name, which is no duplicate.
    if (same_name && same_name != role) return Fail(err, "角色名" + values.role_name + "已经存在");
    // Trader users are told apart, and trader users created, by this role's name.
    if (role->role_name == kDefaultRoleTrader && values.role_name != kDefaultRoleTrader) {
      return Fail(err, "交易员角色不可改名");
    }
    return roles_.Replace(*role, values, err);
  }

  bool DeleteRole(std::shared_ptr<Role> role, std::string* err) override {
    if (!LM_SOFT_ASSERT(logger_, role != nullptr)) return false;
    if (!roles_.IsCached(role)) return Fail(err, "角色不存在");
    return roles_.Delete(role, err);
  }

  std::shared_ptr<Role> GetRole(long id) override { return roles_.Get(id); }
  std::shared_ptr<Role> GetRole(const std::string& role_name) override { return roles_.Get(role_name); }
  const RoleMap& GetRoleMap() const override { return roles_.rows(); }

 private:
  SoftDeletedTable<Role> roles_;
  jotlog::Logger logger_;
};

}  // namespace

std::shared_ptr<RoleManager> RoleManager::Create(std::shared_ptr<DBAccess> db, jotlog::Logger& logger) {
  return std::make_shared<RoleManagerImpl>(std::move(db), logger);
}

}  // namespace lm

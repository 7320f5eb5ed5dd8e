#include "users/role_manager.h"

#include <utility>

#include "db_tables/table_ops.h"
#include "users/soft_assert.h"

namespace {

class RoleManagerImpl : public RoleManager {
 public:
  RoleManagerImpl(std::shared_ptr<DBAccess> db, jotlog::Logger& logger)
      : db_(std::move(db)), logger_(logger.With("c3", "role_manager").Clone()) {
    for (auto& row : db_->Select<Role>(Where(), nullptr)) {
      if (!row.deleted) roles_[row.id] = std::make_shared<Role>(row);
    }
  }

  std::shared_ptr<Role> AddRole(const Role& role, std::string* err) override {
    if (role.role_name.empty()) return Fail(err, "角色名不能为空");
    if (GetRole(role.role_name)) return Fail(err, "角色名" + role.role_name + "已经存在");
    auto added = std::make_shared<Role>(role);
    added->deleted = false;
    if (!lm::db::AddByName(*db_, "role_name", role.role_name, *added,
                           "角色名" + role.role_name + "已经存在", err)) {
      return nullptr;
    }
    USERS_SOFT_ASSERT(logger_, added->id != -1);
    roles_[added->id] = added;
    return added;
  }

  bool UpdateRole(std::shared_ptr<Role> role, const Role& values, std::string* err) override {
    if (!USERS_SOFT_ASSERT(logger_, role != nullptr)) return false;
    if (!IsCached(role)) return FailBool(err, "角色不存在");
    if (values.role_name.empty()) return FailBool(err, "角色名不能为空");
    auto same_name = GetRole(values.role_name);
    if (same_name && same_name != role) return FailBool(err, "角色名" + values.role_name + "已经存在");
    // Trader users are told apart, and trader users created, by this role's name.
    if (role->role_name == kDefaultRoleTrader && values.role_name != kDefaultRoleTrader) {
      return FailBool(err, "交易员角色不可改名");
    }
    const Role old = *role;
    *role = values;
    role->id = old.id;
    role->deleted = false;
    if (db_->Update(*role, err)) return true;
    *role = old;
    return false;
  }

  bool DeleteRole(std::shared_ptr<Role> role, std::string* err) override {
    if (!USERS_SOFT_ASSERT(logger_, role != nullptr)) return false;
    if (!IsCached(role)) return FailBool(err, "角色不存在");
    role->deleted = true;
    if (!db_->Update(*role, err)) {
      role->deleted = false;
      return false;
    }
    roles_.erase(role->id);
    return true;
  }

  std::shared_ptr<Role> GetRole(long id) override {
    auto it = roles_.find(id);
    return it == roles_.end() ? nullptr : it->second;
  }

  std::shared_ptr<Role> GetRole(const std::string& role_name) override {
    for (auto& [id, role] : roles_) {
      if (role->role_name == role_name) return role;
    }
    return nullptr;
  }

  const RoleMap& GetRoleMap() const override { return roles_; }

 private:
  bool IsCached(const std::shared_ptr<Role>& role) const {
    auto it = roles_.find(role->id);
    return it != roles_.end() && it->second == role;
  }
  static std::shared_ptr<Role> Fail(std::string* err, const std::string& message) {
    if (err) *err = message;
    return nullptr;
  }
  static bool FailBool(std::string* err, const std::string& message) {
    if (err) *err = message;
    return false;
  }

  std::shared_ptr<DBAccess> db_;
  jotlog::Logger logger_;
  RoleMap roles_;
};

}  // namespace

std::shared_ptr<RoleManager> RoleManager::Create(std::shared_ptr<DBAccess> db, jotlog::Logger& logger) {
  return std::make_shared<RoleManagerImpl>(std::move(db), logger);
}

/*
 * Decides whether a user holds a set of permission bits and keeps the table that gives each bit
 * its name and text. The table is filled once in the constructor and only read afterwards. A check
 * goes from the user's role id to the role manager and combines that role's bits with the user's
 * mask. The role is looked up at each call, so an edited or deleted role counts from the next
 * check on.
 */
#include "users/permission_manager.h"

#include <utility>

#include "foundation/soft_assert.h"

namespace lm {

namespace {

class PermissionManagerImpl : public PermissionManager {
 public:
  PermissionManagerImpl(std::shared_ptr<RoleManager> roles, jotlog::Logger& logger)
      : roles_(std::move(roles)), logger_(logger.With("c3", "permission_manager").Clone()) {
    InitPermission();
  }

  bool HasPermission(long permission, std::shared_ptr<const User> user) override {
    if (!LM_SOFT_ASSERT(logger_, user != nullptr)) return false;
    auto role = roles_->GetRole(user->role_id);
    if (!role) return false;
    // Comparing with the asked bits, not with zero, demands all of them: asking 0x30000 of a role
    // with 0x10000 leaves 0x10000, which is refused. Asking for 0 passes.
    return (permission & role->permission & ~user->permission_mask) == permission;
  }

  const PermissionMap& GetPermissionMap() const override { return permissions_; }

 private:
  void InitPermission() {
    Add(P_WRITE_STATUS, "P_WRITE_STATUS", "允许用户执行结算和交易日初始化");
    Add(P_READ_BACKEND, "P_READ_BACKEND", "允许用户读取后端账户列表");
    Add(P_WRITE_BACKEND, "P_WRITE_BACKEND", "允许用户增加/编辑/删除后端账户");
    Add(P_WRITE_SELF_ACCOUNT, "P_WRITE_SELF_ACCOUNT", "允许用户在自己的账户中发送交易指令");
    Add(PG_READ_GROUP, "PG_READ_GROUP", "允许用户获取组下各种信息");
    Add(PG_WRITE_GROUP, "PG_WRITE_GROUP", "允许用户新增/修改/删除组");
    Add(PG_WRITE_TRADE_MODE, "PG_WRITE_TRADE_MODE", "允许用户设置组的交易模式");
    Add(PG_WRITE_RATE, "PG_WRITE_RATE", "允许用户新增/修改/删除费率配置");
    Add(PG_WRITE_RISK_CONTROL_RULE, "PG_WRITE_RISK_CONTROL_RULE", "允许用户新增/修改/删除风控规则");
    Add(PG_WRITE_USER, "PG_WRITE_USER",
        "允许用户新增/修改/编辑其它用户。创建和编辑用户时，被创建用户的角色必须是操作者角色的下级角色"
        "（包含的权限少于操作者的权限）");
    Add(PG_WRITE_TRANSFER, "PG_WRITE_TRANSFER", "允许用户对其它人的账户执行出入金");
    Add(PG_READ_OTHERS_ACCOUNT, "PG_READ_OTHERS_ACCOUNT", "允许用户读取其它用户的账户信息");
    Add(PG_WRITE_OTHERS_ACCOUNT, "PG_WRITE_OTHERS_ACCOUNT", "允许用户对其它用户的账户发送交易指令");
    Add(PG_WRITE_ROLE, "PG_WRITE_ROLE", "允许用户新增/修改/删除角色信息");
  }
  // The bit is both map key and record id, so adding the same bit twice would replace the earlier
  // entry.
  void Add(long bit, const char* name, const char* description) {
    permissions_[bit] = std::make_shared<Permission>(Permission{bit, name, description});
  }

  std::shared_ptr<RoleManager> roles_;
  jotlog::Logger logger_;
  PermissionMap permissions_;
};

}  // namespace

std::shared_ptr<PermissionManager> PermissionManager::Create(std::shared_ptr<RoleManager> roles,
                                                             jotlog::Logger& logger) {
  return std::make_shared<PermissionManagerImpl>(std::move(roles), logger);
}

}  // namespace lm

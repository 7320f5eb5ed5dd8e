#include "users/default_data.h"

#include "users/user_group_role.h"

namespace lm {

namespace {

Role MakeRole(const char* name, const char* description, long permission) {
  Role role;
  role.role_name = name;
  role.role_description = description;
  role.permission = permission;
  return role;
}

}  // namespace

bool InitUserGroupRoleData(std::shared_ptr<DBAccess> db, const std::string& admin_name,
                           const std::string& admin_password, jotlog::Logger& logger, std::string* err,
                           bool islp_mode) {
  // The database is new, so there are no backend accounts to follow and no notices to send.
  auto facade = UserGroupRole::Create(nullptr, std::move(db), logger, nullptr, islp_mode);

  const Role roles[] = {
      MakeRole(kDefaultRoleAdmin, "拥有系统所有权限", 0xFFFFFFFFL),
      MakeRole(kDefaultRoleGroupAdmin, "管理所在组下的所有权限", 0xFFFF0110L),
      MakeRole(kDefaultRoleRisk, "管理所在组下的所有权限", 0x0C010110L),
      MakeRole(kDefaultRoleTrader, "交易员", 0x100L),
      MakeRole(kDefaultRoleOps, "运维管理员", 0x10004L),
      MakeRole(kDefaultRoleDataManager, "通过 api 获取历史交易数据", 0x04010000L),
      MakeRole(kDefaultRoleWatcher, "可以观察所有数据", 0x04010010L),
  };
  for (const Role& role : roles) facade->AddRole(role, err);  // a refused role does not stop the rest

  Group root;
  root.parent_group_id = -1;
  root.group_name = "ROOT";
  auto root_group = facade->AddGroup(root, err);
  if (!root_group) return false;

  // Without the administrator role (its insert failed) there is no role to give; err holds
  // the role step's message.
  auto admin_role = facade->GetRole(std::string(kDefaultRoleAdmin));
  if (!admin_role) return false;

  User admin;
  admin.user_name = admin_name;
  admin.password = admin_password;
  admin.alias_name = admin_name;
  admin.group_id = root_group->id;
  admin.role_id = admin_role->id;
  admin.permission_mask = 0;
  return facade->AddUser(admin, err) != nullptr;
}

}  // namespace lm

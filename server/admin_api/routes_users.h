// Routes of permissions, roles, groups and operator users. Every target a route names must lie
// in the caller's scope (AdminContext::InScope); a user is changed or deleted only by a caller
// holding every permission of the user's role.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "admin_api/admin_routes.h"

namespace lm {

struct Permission;
struct Role;

struct GroupInfo {
  int64_t parent_group_id = -1;
  std::string group_name;
  int64_t server_id = -1;
  int trade_mode = 1;  // NONE
};

struct UserInfo {
  std::string user_name;
  std::string password;
  std::string alias_name;
  int64_t group_id = 1;
  int64_t role_id = 1;
};

struct UserProfile {
  std::shared_ptr<User> user;
  std::shared_ptr<Group> group;
  std::shared_ptr<Role> role;
  std::vector<std::shared_ptr<Permission>> permissions;
};

void GetPermissions(AdminContext& ctx, AdminCall& call);   // GET /v1/permissions
void GetRoleList(AdminContext& ctx, AdminCall& call);      // GET /v1/roles
void AddRole(AdminContext& ctx, AdminCall& call);          // POST /v1/roles
void GetGroupsList(AdminContext& ctx, AdminCall& call);    // GET /v1/groups
void AddGroup(AdminContext& ctx, AdminCall& call);         // POST /v1/groups
void RenameGroupName(AdminContext& ctx, AdminCall& call);  // PUT /v1/groups/:id/name
void DeleteGroup(AdminContext& ctx, AdminCall& call);      // DELETE /v1/groups/:id
void GetUsersList(AdminContext& ctx, AdminCall& call);     // GET /v1/users
void GetUserProfile(AdminContext& ctx, AdminCall& call);   // GET /v1/user-profile
void AddUser(AdminContext& ctx, AdminCall& call);          // POST /v1/users
void UpdateUserPassword(AdminContext& ctx, AdminCall& call);  // PUT /v1/users/:id/password
void UpdateUserGroup(AdminContext& ctx, AdminCall& call);     // PUT /v1/users/:id/group
void UpdateUserRole(AdminContext& ctx, AdminCall& call);      // PUT /v1/users/:id/role
void UpdateUserAlias(AdminContext& ctx, AdminCall& call);     // PUT /v1/users/:id/alias
void DeleteUser(AdminContext& ctx, AdminCall& call);          // DELETE /v1/users/:id

}  // namespace lm

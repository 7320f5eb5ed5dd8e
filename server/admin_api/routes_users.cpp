/*
 * Each handler checks the request against the caller, hands the change to ctx.users and turns the
 * result into a reply. Scope and permission checks come before the call that changes anything, so
 * a refused request leaves users, groups and roles as they were. The routes that name an existing
 * user share TargetUser for the lookup and the checks, and the four that update one finish through
 * Changed. A handler that gets null from TargetUser must return without replying.
 */
#include "admin_api/routes_users.h"

#include "admin_api/admin_json.h"
#include "message/message_core.h"
#include "rates/trade_mode.h"
#include "trade_core/trade_core.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

std::string Id(int64_t id) { return std::to_string(id); }

std::string OutsideGroup(int64_t id) { return "无权限操作目标用户组(" + Id(id) + ")"; }

// A missing group is logged but not answered as an error: the list routes that use this send an
// empty list with kOk.
std::shared_ptr<Group> CallerGroup(AdminContext& ctx, const AdminCall& call) {
  auto group = ctx.users->GetGroup(call.caller->group_id);
  if (!group) ctx.logger.With("fun", "CallerGroup").With("user", call.caller->user_name).Warning("group");
  return group;
}

// The target of the four user PUT routes and of the delete, checked against the caller:
// null when the route has already answered.
std::shared_ptr<User> TargetUser(AdminContext& ctx, AdminCall& call, const std::string& refused) {
  const int64_t id = call.Id("id");
  auto target = ctx.users->GetUser(static_cast<long>(id), false);
  if (!target) {
    // An unknown id is told apart from a forbidden one: kNotFound here, kForbidden below.
    ctx.Failed(call, kNotFound, "参数错误:目标用户(" + Id(id) + ")不存在");
    return nullptr;
  }
  // Within the subtree, and never over a user who holds more than the caller.
  if (!ctx.InScope(call.caller, target) || !ctx.Outranks(call.caller, *target)) {
    // The text comes from the route, so that it names the action refused. Being out of scope and
    // being outranked give the same answer.
    ctx.Failed(call, kForbidden, refused);
    return nullptr;
  }
  return target;
}

// Ends an update route. err must stay a reference: callers pass it in the same argument list as
// the ctx.users call that fills it, and the order of evaluation there is not fixed. Taken by
// value, it could be copied while still empty.
void Changed(AdminContext& ctx, AdminCall& call, bool ok, const std::shared_ptr<User>& user, const std::string& err) {
  if (!ok) return ctx.Failed(call, kBadRequest, err);
  ctx.Object(call, kOk, user);
}

}  // namespace

void GetPermissions(AdminContext& ctx, AdminCall& call) {
  std::vector<std::shared_ptr<Permission>> list;
  // The map's key is the permission bit. The list is the same for every caller; GetUserProfile
  // gives the caller's own share.
  for (const auto& [bit, p] : ctx.users->GetPermissionMap()) list.push_back(p);
  ctx.List(call, kOk, std::move(list));
}

void GetRoleList(AdminContext& ctx, AdminCall& call) {
  std::vector<std::shared_ptr<Role>> list;
  for (const auto& [id, role] : ctx.users->GetRoleMap()) {
    // The trader role is hidden because AddUser and UpdateUserRole refuse it by name.
    if (role && !role->deleted && role->role_name != kDefaultRoleTrader) list.push_back(role);
  }
  ctx.List(call, kOk, std::move(list));
}

void AddRole(AdminContext& ctx, AdminCall& call) {
  Role role;
  role.id = -1;
  if (!ctx.ReadBody(call, &role)) return;
  if (role.role_name.empty()) return ctx.Failed(call, kBadRequest, "参数错误:角色名不允许为空");
  // A caller can only put permissions they hold into a new role. The refusal is kBadRequest, not
  // the kForbidden used for scope.
  if (!ctx.users->HasPermission(role.permission, call.caller)) {
    return ctx.Failed(call, kBadRequest, "不允许创建比操作者权限更高的角色");
  }
  // Set after the body is read, so whatever the body carried here cannot create a role already
  // marked deleted.
  role.deleted = false;
  std::string err;
  auto added = ctx.users->AddRole(role, &err);
  if (!added) return ctx.Failed(call, kBadRequest, err);
  ctx.Object(call, kCreated, added);
}

void GetGroupsList(AdminContext& ctx, AdminCall& call) {
  std::vector<std::shared_ptr<Group>> list;
  if (auto group = CallerGroup(ctx, call)) {
    // A caller with the trader role gets only their own group; others get the descendant groups
    // that are not deleted.
    if (ctx.IsTraderRole(*call.caller)) {
      list.push_back(group);
    } else {
      for (const auto& [id, g] : ctx.users->GetDescendantGroups(group)) {
        if (g && !g->deleted) list.push_back(g);
      }
    }
  }
  ctx.List(call, kOk, std::move(list));
}

void AddGroup(AdminContext& ctx, AdminCall& call) {
  GroupInfo info;
  if (!ctx.ReadBody(call, &info)) return;
  // Checked first because the mode is set only after the group has been added; a bad value must be
  // refused while nothing exists yet.
  if (!TradeModeNames().count(info.trade_mode)) return ctx.Failed(call, kBadRequest, kBadBody);
  if (info.parent_group_id >= 0) {
    auto parent = ctx.users->GetGroup(static_cast<long>(info.parent_group_id));
    if (parent && !ctx.InScope(call.caller, parent)) {
      return ctx.Failed(call, kForbidden, OutsideGroup(info.parent_group_id));
    }
  } else {
    // A negative parent id, the default of GroupInfo, asks for a group without a parent. There is
    // no parent to test for scope, so the caller must be in the root group.
    if (!ctx.InRootGroup(*call.caller)) {
      return ctx.Failed(call, kForbidden, OutsideGroup(info.parent_group_id));
    }
  }
  Group group;
  // Roles, groups and users all go in with id -1; the reply carries the object returned by the add
  // call, not this local one.
  group.id = -1;
  group.parent_group_id = static_cast<long>(info.parent_group_id);
  group.group_name = info.group_name;
  group.deleted = false;
  std::string err;
  auto added = ctx.users->AddGroup(group, &err);
  if (!added) return ctx.Failed(call, kBadRequest, err);
  auto modes = ctx.trade_core->GetTradeModeConfigManager();
  // The mode is kept by the trade core's config manager, not in Group, so this step needs the
  // group that was just added.
  if (!modes->SetTradeMode(added, info.trade_mode, -1, static_cast<long>(info.server_id), &err)) {
    return ctx.Failed(call, kBadRequest, err);
  }
  ctx.Object(call, kCreated, added);
}

void RenameGroupName(AdminContext& ctx, AdminCall& call) {
  const int64_t id = call.Id("id");
  auto group = ctx.users->GetGroup(static_cast<long>(id));
  if (!group) return ctx.Failed(call, kNotFound, "参数错误:目标用户组(" + Id(id) + ")不存在");
  if (!ctx.InScope(call.caller, group)) return ctx.Failed(call, kForbidden, "无权限修改目标用户组(" + Id(id) + ")别名");
  GroupInfo info;
  if (!ctx.ReadBody(call, &info)) return;
  if (info.group_name.empty()) return ctx.Failed(call, kBadRequest, "参数错误:用户组名不能为空");
  // The change is made on a copy, so the shared group is not altered here if UpdateGroup refuses.
  // Only the name is taken from the body; a parent or trade mode sent along has no effect.
  Group copy = *group;
  copy.group_name = info.group_name;
  std::string err;
  if (!ctx.users->UpdateGroup(group, copy, &err)) return ctx.Failed(call, kBadRequest, err);
  ctx.Object(call, kOk, copy);
}

void DeleteGroup(AdminContext& ctx, AdminCall& call) {
  std::string msg = "删除成功";
  const int64_t id = call.Id("id");
  auto group = ctx.users->GetGroup(static_cast<long>(id));
  if (!group) return ctx.Failed(call, kNotFound, "参数错误:目标用户组(" + Id(id) + ")不存在");
  // The caller's own group is refused separately, since being in scope alone would not rule it
  // out.
  if (!ctx.InScope(call.caller, group) || group->id == call.caller->group_id) {
    return ctx.Failed(call, kForbidden, "无权限删除目标用户组(" + Id(id) + ")");
  }
  // msg starts as the success text and is also the output of DeleteGroup, so the same string
  // serves both replies.
  if (!ctx.users->DeleteGroup(group, &msg)) return ctx.Failed(call, kBadRequest, msg);
  ctx.Success(call, kNoContent, msg);
}

void GetUsersList(AdminContext& ctx, AdminCall& call) {
  std::vector<std::shared_ptr<User>> list;
  // A trader-role caller, or one whose group is not found, gets an empty list with kOk, not an
  // error.
  if (auto group = CallerGroup(ctx, call); group && !ctx.IsTraderRole(*call.caller)) {
    for (const auto& [id, u] : ctx.users->GetDescendantUsers(group, false)) {
      if (u && !u->deleted) list.push_back(u);
    }
  }
  ctx.List(call, kOk, std::move(list));
}

void GetUserProfile(AdminContext& ctx, AdminCall& call) {
  UserProfile profile;
  profile.user = call.caller;
  profile.group = ctx.users->GetGroup(call.caller->group_id);
  profile.role = ctx.users->GetRole(call.caller->role_id);
  for (const auto& [bit, p] : ctx.users->GetPermissionMap()) {
    // Each bit is put to HasPermission, the same test the role checks use, so the profile agrees
    // with what those routes will accept.
    if (ctx.users->HasPermission(bit, call.caller)) profile.permissions.push_back(p);
  }
  ctx.Object(call, kOk, std::move(profile));
}

void AddUser(AdminContext& ctx, AdminCall& call) {
  UserInfo info;
  if (!ctx.ReadBody(call, &info)) return;
  // An empty alias is accepted on creation, although UpdateUserAlias refuses one.
  if (info.user_name.empty() || info.password.empty()) {
    return ctx.Failed(call, kBadRequest, "参数错误:用户创建失败, 用户名和密码不允许为空");
  }
  auto group = ctx.users->GetGroup(static_cast<long>(info.group_id));
  if (!group) {
    return ctx.Failed(call, kNotFound, "参数错误:用户创建失败, 用户所在组(" + Id(info.group_id) + ")不存在");
  }
  if (!ctx.InScope(call.caller, group)) return ctx.Failed(call, kForbidden, OutsideGroup(info.group_id));
  auto role = ctx.users->GetRole(static_cast<long>(info.role_id));
  if (!role) return ctx.Failed(call, kBadRequest, "参数错误:目标角色(" + Id(info.role_id) + ")不存在");
  if (role->role_name == kDefaultRoleTrader) {
    return ctx.Failed(call, kBadRequest, "接口错误:交易账户不可通过用户接口构建");
  }
  // The new user must not end up with a role that holds more than the caller does; otherwise a
  // caller could gain rights by creating an account.
  if (!ctx.users->HasPermission(role->permission, call.caller)) {
    return ctx.Failed(call, kBadRequest, "不允许创建比操作者权限更高的用户");
  }
  User user;
  user.id = -1;
  user.user_name = info.user_name;
  user.password = info.password;
  user.alias_name = info.alias_name;
  user.group_id = static_cast<long>(info.group_id);
  user.role_id = static_cast<long>(info.role_id);
  user.permission_mask = 0;
  user.deleted = false;
  std::string err;
  auto added = ctx.users->AddUser(user, &err);
  if (!added) return ctx.Failed(call, kBadRequest, err);
  // Channels are set up for the added user, so this has to follow AddUser. DeleteUser has the
  // matching LeaveChannel call.
  if (!ctx.InitChannels(added, &err)) return ctx.Failed(call, kBadRequest, err);
  ctx.Object(call, kCreated, added);
}

void UpdateUserPassword(AdminContext& ctx, AdminCall& call) {
  // The id is read here only for the refusal text; TargetUser reads it again for the lookup.
  auto target = TargetUser(ctx, call, "无权限修改目标用户(" + Id(call.Id("id")) + ")密码");
  if (!target) return;
  UserInfo info;
  // The body is read after the target check, so a caller without rights over the user is refused
  // whatever the body holds.
  if (!ctx.ReadBody(call, &info)) return;
  if (info.password.empty()) return ctx.Failed(call, kBadRequest, "参数错误:用户密码不允许为空");
  std::string err;
  Changed(ctx, call, ctx.users->UpdateUserPassword(target, info.password, &err), target, err);
}

void UpdateUserGroup(AdminContext& ctx, AdminCall& call) {
  auto target = TargetUser(ctx, call, "无权限修改目标用户(" + Id(call.Id("id")) + ")的组信息");
  if (!target) return;
  UserInfo info;
  if (!ctx.ReadBody(call, &info)) return;
  auto group = ctx.users->GetGroup(static_cast<long>(info.group_id));
  if (!group) return ctx.Failed(call, kNotFound, "参数错误:目标用户组(" + Id(info.group_id) + ")不存在");
  // The user was checked by TargetUser; the destination needs its own check, or a caller could
  // move a user into a group outside their subtree.
  if (!ctx.InScope(call.caller, group)) return ctx.Failed(call, kForbidden, OutsideGroup(info.group_id));
  std::string err;
  Changed(ctx, call, ctx.users->UpdateUserGroup(target, group, &err), target, err);
}

void UpdateUserRole(AdminContext& ctx, AdminCall& call) {
  auto target = TargetUser(ctx, call, "无权限修改目标用户(" + Id(call.Id("id")) + ")的角色信息");
  if (!target) return;
  UserInfo info;
  if (!ctx.ReadBody(call, &info)) return;
  auto role = ctx.users->GetRole(static_cast<long>(info.role_id));
  if (!role) return ctx.Failed(call, kNotFound, "参数错误:目标角色(" + Id(info.role_id) + ")不存在");
  if (role->role_name == kDefaultRoleTrader) return ctx.Failed(call, kNotFound, "参数错误:用户不可更改为交易账户");
  // TargetUser compared the caller with the user as they are now. This compares the caller with
  // the role to be given, so nobody can be raised above the caller.
  if (!ctx.users->HasPermission(role->permission, call.caller)) {
    return ctx.Failed(call, kBadRequest, "不允许创建比操作者权限更高的用户");
  }
  std::string err;
  Changed(ctx, call, ctx.users->UpdateUserRole(target, role, &err), target, err);
}

void UpdateUserAlias(AdminContext& ctx, AdminCall& call) {
  auto target = TargetUser(ctx, call, "无权限修改目标用户(" + Id(call.Id("id")) + ")的别名");
  if (!target) return;
  UserInfo info;
  if (!ctx.ReadBody(call, &info)) return;
  if (info.alias_name.empty()) return ctx.Failed(call, kBadRequest, "参数错误:用户别名不允许为空");
  std::string err;
  Changed(ctx, call, ctx.users->UpdateUserAlias(target, info.alias_name, &err), target, err);
}

void DeleteUser(AdminContext& ctx, AdminCall& call) {
  std::string msg = "删除成功";
  const std::string refused = "无权限删除目标用户(" + Id(call.Id("id")) + ")";
  auto target = TargetUser(ctx, call, refused);
  if (!target) return;
  // Callers cannot delete themselves; the answer is the same as for a user out of reach.
  if (target->id == call.caller->id) return ctx.Failed(call, kForbidden, refused);
  if (!ctx.users->DeleteUser(target, &msg)) return ctx.Failed(call, kBadRequest, msg);
  std::string ignored;
  // Leaving the channel follows a successful delete and its outcome is dropped: the user is
  // already gone, so a failure here must not turn the reply into an error. message_core may be
  // null.
  if (ctx.message_core) ctx.message_core->LeaveChannel(target, &ignored);
  ctx.Success(call, kNoContent, msg);
}

}  // namespace lm

// Caller scope and the channel set-up of new users.
#include "admin_api/admin_routes.h"
#include "message/message_core.h"
#include "message/message_records.h"
#include "users/user_group_role.h"

namespace lm {

// The role is recognised by its name, not its id; a user whose role cannot be found does not count
// as a trader.
bool AdminContext::IsTraderRole(const User& user) {
  auto role = users->GetRole(user.role_id);
  return role && role->role_name == kDefaultRoleTrader;
}

// A caller whose own group cannot be found is refused too, since only an existing group can be a
// top one.
bool AdminContext::InRootGroup(const User& caller) {
  auto own = users->GetGroup(caller.group_id);
  return own && !users->GetGroup(own->parent_group_id) && !IsTraderRole(caller);
}

bool AdminContext::InScope(const std::shared_ptr<User>& caller, const std::shared_ptr<Group>& target) {
  if (!caller || !target || IsTraderRole(*caller)) return false;
  // IsDescendant takes the target first and the caller second; swapping them would turn the scope
  // check upside down.
  return users->IsDescendant(target, caller);
}

bool AdminContext::InScope(const std::shared_ptr<User>& caller, const std::shared_ptr<User>& target) {
  if (!caller || !target) return false;
  if (IsTraderRole(*caller)) return target->id == caller->id;
  return users->IsDescendant(target, caller);
}

bool AdminContext::InScope(const std::shared_ptr<User>& caller, const std::shared_ptr<Trader>& target) {
  if (!caller || !target) return false;
  // A trading account is tied to its login by name, because the two records carry no shared id
  // here.
  if (IsTraderRole(*caller)) return target->trader_name == caller->user_name;
  return users->IsDescendant(target, caller);
}

bool AdminContext::Outranks(const std::shared_ptr<User>& caller, const User& target) {
  auto role = users->GetRole(target.role_id);
  return users->HasPermission(role ? role->permission : 0, caller);
}

// Without a message core there is nothing to set up, which counts as success. False comes only
// from a missing admin channel or a failed CreateChannel; in the second case the user has already
// been sent to the admin channel.
bool AdminContext::InitChannels(const std::shared_ptr<User>& user, std::string* err) {
  if (!message_core) return true;
  auto admin_channel = message_core->GetChannel(kSysAdminChannel, err);
  if (!admin_channel) return false;
  message_core->JoinChannel(admin_channel->id, user, err);
  Channel monitor;
  monitor.id = -1;
  monitor.owner = user->user_name;
  monitor.title = AccountMonitorChannelTitle(user->user_name);
  monitor.type = kChannel;
  monitor.latest_message_id = -1;
  monitor.deleted = false;
  auto created = message_core->CreateChannel(monitor, err);
  if (!created) return false;
  // The id comes from the channel CreateChannel returned, as monitor still holds -1.
  message_core->JoinChannel(created->id, user, err);
  // The first loop offers the new user as overseer of its group's users, the second offers each
  // user under group 1 as overseer of the new one. Both pass unsuitable pairs and rely on
  // JoinRiskChannel to drop them. The monitor channel must exist by now, since it is looked up by
  // title.
  for (const auto& [id, u] : users->GetDescendantUsers(users->GetGroup(user->group_id), true)) {
    JoinRiskChannel(user, u, err);
  }
  for (const auto& [id, u] : users->GetDescendantUsers(users->GetGroup(1), true)) {
    JoinRiskChannel(u, user, err);
  }
  return true;
}

// Needs message_core to be set; InitChannels returns earlier when it is not.
void AdminContext::JoinRiskChannel(const std::shared_ptr<User>& overseer, const std::shared_ptr<User>& overseen,
                                   std::string* err) {
  if (!overseer || !overseen) return;
  auto role = users->GetRole(overseer->role_id);
  if (!role || (role->role_name != kDefaultRoleAdmin && role->role_name != kDefaultRoleGroupAdmin &&
                role->role_name != kDefaultRoleRisk)) {
    return;
  }
  // A holder of an overseeing role in a sibling group gets this far from the second loop and is
  // stopped here.
  if (!users->IsDescendant(overseen, users->GetGroup(overseer->group_id))) return;
  // The title must be derived just as in InitChannels, or the channel is not found and the join is
  // skipped.
  if (auto channel = message_core->GetChannel(AccountMonitorChannelTitle(overseen->user_name), err)) {
    message_core->JoinChannel(channel->id, overseer, err);
  }
}

}  // namespace lm

/*
 * Goes through the user map, picks users by role name and sends each a message of their own. Users
 * without a role or a monitor channel are passed over silently, so the caller is not told whether
 * anyone was reached.
 */
#include "runtime/admin_alert.h"

#include "message/message_core.h"
#include "message/message_records.h"
#include "users/user_group_role.h"

namespace lm {

void SendAdminAlert(UserGroupRole& users, MessageCore& messages, const std::string& text, bool transient) {
  const auto user_map = users.GetUserMap(true);
  for (const auto& [id, user] : user_map) {
    if (!user) continue;
    auto role = users.GetRole(user->role_id);
    // Roles are matched by their exact stored names, so renaming one ends its alerts.
    if (!role || (role->role_name != "系统管理员" && role->role_name != "组管理员")) continue;
    auto channel = messages.GetChannel(AccountMonitorChannelTitle(user->user_name), nullptr);
    if (!channel) continue;
    Message message;
    message.id = -1;
    message.type = MessageTypeText;
    message.content.text = text;
    message.channel_id = channel->id;
    // The administrator who receives the alert is also entered as its sender.
    message.sender_user_id = user->id;
    message.sender_alias = user->alias_name;
    messages.SendLMMessage(message, nullptr, transient);
  }
}

}  // namespace lm

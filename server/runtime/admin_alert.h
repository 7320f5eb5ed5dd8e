// Operator alerts as text notices: one message on the account-monitor channel
// "账户监控(<user name>)" of every system or group administrator.
#pragma once

#include <memory>
#include <string>

namespace lm {

class MessageCore;
class UserGroupRole;

// Sends text to the monitor channel of every user whose role is "系统管理员" or "组管理员" and
// who has such a channel. transient keeps the message in memory only. Main thread.
void SendAdminAlert(UserGroupRole& users, MessageCore& messages, const std::string& text, bool transient);

}  // namespace lm

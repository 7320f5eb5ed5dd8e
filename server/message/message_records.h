// The fixed kinds of channels and messages, the titles of the built-in channels, and the
// admin channel written at database initialisation. The records themselves (Channel,
// Message, MessageContent) and their tables are the database layer's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "jotlog/jotlog.h"

#include "db/db_access_fwd.h"

namespace lm {

struct Message;
struct RiskControlRule;
struct Trader;
struct User;

// Channel types.
inline constexpr const char* kChannel = "channel";
inline constexpr const char* kDirectMessageChannel = "direct_message_channel";
// Title of the administrators' channel.
inline constexpr const char* kSysAdminChannel = "系统管理";

// Message types: a text or alert, and the note that a user read a message (its body's id
// names the message read).
inline constexpr const char* MessageTypeText = "TEXT";
inline constexpr const char* MessageTypeReadAction = "READ_NOTIFY";

// "账户监控(" + user_name + ")": the channel of alerts about that user's account.
std::string AccountMonitorChannelTitle(const std::string& user_name);

// The notice that rule fired for trader's account, sent by user (the trader's user) to
// channel_id at now: a text "<user name><what>: <rule name>" that carries the rule (when,
// expression, variable values, actions) and the trader, as order entry and the periodic
// risk check both post it.
Message RiskNoticeMessage(const Trader& trader, const User& user, const RiskControlRule& rule, long channel_id,
                          const std::string& what, int64_t now);

// Stores the admin channel: owner and only member admin_name, title kSysAdminChannel, type
// kChannel. Once, when the database is initialised. False with the database's text in err.
// The logger is not used.
bool InitAdminChanData(std::shared_ptr<DBAccess> db, const std::string& admin_name, jotlog::Logger& logger,
                       std::string* err);

}  // namespace lm

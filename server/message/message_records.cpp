/*
 * Builds the values the messaging tables take: a title string, a risk notice filled from a trader,
 * a user and a rule, and the administrators' channel. Only the channel is written to the database
 * here; the notice is returned unsaved, so storing or sending it is up to the caller.
 */
#include "message/message_records.h"

#include "db/db_access.h"
#include "db_tables/service_tables.h"
#include "db_tables/user_tables.h"

namespace lm {

std::string AccountMonitorChannelTitle(const std::string& user_name) { return "账户监控(" + user_name + ")"; }

Message RiskNoticeMessage(const Trader& trader, const User& user, const RiskControlRule& rule, long channel_id,
                          const std::string& what, int64_t now) {
  Message message;
  message.type = MessageTypeText;
  message.channel_id = channel_id;
  message.sender_user_id = user.id;
  message.sender_alias = user.alias_name;
  // Nothing separates the name from what, so what must bring its own leading space: "bob", " hit"
  // and rule "R1" give "bob hit: R1".
  message.content.text = user.user_name + what + ": " + rule.name;
  message.content.risk_rule_id = rule.id;
  message.content.risk_rule_name = rule.name;
  // From the trader, unlike the sender fields above; user_id holds the trader's name, not a
  // number.
  message.content.user_id = trader.trader_name;
  message.content.user_name = trader.alias_name;
  message.content.when = rule.when;
  message.content.expression = rule.expression;
  message.content.variable_value = rule.variable_value;
  message.content.actions = rule.actions;
  message.content.time = now;
  return message;
}

bool InitAdminChanData(std::shared_ptr<DBAccess> db, const std::string& admin_name, jotlog::Logger&,
                       std::string* err) {
  Channel channel;
  channel.owner = admin_name;
  channel.title = kSysAdminChannel;
  channel.type = kChannel;
  channel.members = {admin_name};
  return db->Insert(channel, err);
}

}  // namespace lm

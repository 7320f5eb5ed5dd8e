#include "message/message_records.h"

#include "db/db_access.h"
#include "db_tables/service_tables.h"

namespace lm {

std::string AccountMonitorChannelTitle(const std::string& user_name) { return "账户监控(" + user_name + ")"; }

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

// The message core's implementation, for the runtime that builds it and for callers that
// need its lookups by id.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "db_tables/table_load.h"
#include "message/message_core.h"

namespace lm {

class MessageCoreImpl : public MessageCore {
 public:
  MessageCoreImpl(std::shared_ptr<DBAccess> db, jotlog::Logger& logger);

  bool Loaded(std::string* err) const override { return load_.Loaded(err); }

  std::shared_ptr<Channel> CreateChannel(const Channel& channel, std::string* err) override;
  const ChannelMap& GetChannelMap() const override { return channels_; }
  std::shared_ptr<Channel> GetChannel(const std::string& title, std::string* err) override;
  std::shared_ptr<Channel> GetDirectChannel(const std::set<std::string>& members) override;
  std::shared_ptr<Channel> CreateDirectChannel(const std::set<std::string>& members, std::string* err) override;
  bool LeaveChannel(std::shared_ptr<User> user, std::string* err) override;
  std::shared_ptr<Channel> EnableChannel(const Channel& channel, std::string* err) override;
  std::shared_ptr<Channel> JoinChannel(long channel_id, std::shared_ptr<User> user, std::string* err) override;
  std::vector<std::shared_ptr<Channel>> ListJoinedChannels(std::shared_ptr<User> user) override;
  std::vector<Message> ListMessage(long channel_id, long start, long end, std::string* err) override;
  std::vector<Message> ListStoredMessage(long channel_id, long start, long end, std::string* err) override;
  bool Subscribe(std::shared_ptr<User> user, const std::string& key, Listener listener, std::string* err) override;
  void UnSubscribe(std::shared_ptr<User> user, const std::string& key) override;
  bool SendLMMessage(const Message& message, std::string* err, bool transient) override;
  bool UpdateMessage(std::shared_ptr<Message> message, std::string* err) override;

  // The channel of that id, deleted or not, or null with "频道 ID " + id + "不存在".
  std::shared_ptr<Channel> GetChannel(long channel_id, std::string* err);

  // Calls every listener of every member of channel with message (members in name order,
  // each member's listeners in key order). Always true; err is not used.
  bool NotifyMessage(std::shared_ptr<Channel> channel, std::shared_ptr<Message> message, std::string* err);

 private:
  // The stored messages of a slice into *out; false for an unknown channel or a refused slice.
  bool SelectStored(long channel_id, long start, long end, std::string* err, std::vector<Message>* out);
  // Writes channel's row; on success the shared channel takes its members and deleted mark.
  bool StoreChannel(const std::shared_ptr<Channel>& shared, const Channel& values, std::string* err);
  // True for the channels a leaving user takes with them: their own account-monitor channel
  // and the direct-message channels they are part of.
  static bool LeavesWithUser(const Channel& channel, const std::string& user_name);

  ChannelMap channels_;
  std::map<long, std::deque<std::shared_ptr<Message>>> transient_;
  std::map<std::string, std::map<std::string, Listener>> subscriptions_;
  std::shared_ptr<DBAccess> db_;
  jotlog::Logger logger_;
  TableLoad load_;
};

}  // namespace lm

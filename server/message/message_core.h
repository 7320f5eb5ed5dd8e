// The message core: notice channels with their members, messages posted to them (stored in
// table "Message", or transient: kept in memory until the service is rebuilt) and per-user
// subscriptions called when a message reaches a channel the user belongs to.
//
// Channels handed out are the service's own shared objects: callers see its later changes
// and may write latest_message_id into them. err, when given, receives a user-facing text on
// failure. Main thread only; a component on another thread posts its call there.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db_tables/service_tables.h"
#include "db_tables/user_tables.h"
#include "jotlog/jotlog.h"

namespace lm {

class DBAccess;

class MessageCore {
 public:
  using ChannelMap = std::map<long, std::shared_ptr<Channel>>;
  using Listener = std::function<void(std::shared_ptr<Message>)>;

  // Loads every row of table "Channel" (deleted ones included) into the channel map; a
  // failed load leaves the map empty and Loaded false.
  static std::shared_ptr<MessageCore> Create(std::shared_ptr<DBAccess> db, jotlog::Logger& logger);

  virtual ~MessageCore() = default;

  // False, with "消息频道读取失败: " and the database's text in err, when the channels could not
  // be read: no alert would reach an operator, and a channel made again would duplicate one.
  virtual bool Loaded(std::string* err) const = 0;

  // Creates a channel with a non-empty title that no live channel has. A deleted row of the
  // same title is brought back under its id (EnableChannel), so its stored messages belong
  // to the channel again; otherwise a new row is inserted. Returns the channel, or null:
  // "频道名称不允许为空", "频道" + title + "已经存在, 不允许重复创建" or the database's text.
  virtual std::shared_ptr<Channel> CreateChannel(const Channel& channel, std::string* err) = 0;

  // Every channel loaded at start-up or created since, by id (deleted ones loaded at
  // start-up included).
  virtual const ChannelMap& GetChannelMap() const = 0;

  // The first channel (lowest id) with exactly that title, deleted or not, or null; then
  // err receives "频道" + title + "不存在".
  virtual std::shared_ptr<Channel> GetChannel(const std::string& title, std::string* err) = 0;

  // The live direct-message channel whose members are exactly members (one name: a user's
  // notes to themselves), or null. Direct channels are told apart by their members, never by
  // their titles: the names "a-b" and "c" join to the title of "a" and "b-c".
  virtual std::shared_ptr<Channel> GetDirectChannel(const std::set<std::string>& members) = 0;

  // Inserts a new direct-message channel of members, titled by
  // Channel::GetDirectMessageChannelTitle; it never takes over a channel of the same title
  // (a deleted one holds an earlier holder's messages). Null with "频道名称不允许为空" for no
  // members, or the database's text.
  virtual std::shared_ptr<Channel> CreateDirectChannel(const std::set<std::string>& members, std::string* err) = 0;

  // Takes the user out of every channel they belong to, and marks deleted (and drops from
  // the map) their own account-monitor channel and the direct-message channels they are in.
  // True when every update went through; on a failure stops there with the database's text.
  virtual bool LeaveChannel(std::shared_ptr<User> user, std::string* err) = 0;

  // Rewrites the row channel.id with channel's values, not deleted, and puts it into the map
  // in place of any entry of that id. Null with the database's text on failure.
  virtual std::shared_ptr<Channel> EnableChannel(const Channel& channel, std::string* err) = 0;

  // Adds the user to the channel's members. Returns the channel; when the user already is a
  // member, the channel with "用户" + name + "已在频道" + title + "中" in err and nothing
  // stored. Null for an unknown id ("频道 ID " + id + "不存在") or a failed update, which
  // leaves the members as they were.
  virtual std::shared_ptr<Channel> JoinChannel(long channel_id, std::shared_ptr<User> user, std::string* err) = 0;

  // The channels whose members include the user, in id order, deleted ones in the map
  // included (callers filter on deleted and type).
  virtual std::vector<std::shared_ptr<Channel>> ListJoinedChannels(std::shared_ptr<User> user) = 0;

  // The channel's stored messages of one slice, in ascending id, then copies of its
  // transient messages, oldest first, whatever the slice. start >= 0: ids from start up to
  // end (exclusive; kSliceNoEnd for no end). Negative bounds count from the newest stored
  // message: start -n with no end gives the n newest, start 0 and end -m all but the m
  // newest, start -n and end -m (m < n) the newest n without the newest m. A negative start
  // with an end of 0 or not above it selects no stored message. Bounds of other sign mixes,
  // and bounds that cannot be expressed, are refused: an empty list and
  // "暂不支持的筛选方式.". An unknown channel: empty, "频道 ID " + id + "不存在".
  virtual std::vector<Message> ListMessage(long channel_id, long start, long end, std::string* err) = 0;
  // The stored part of ListMessage alone (same slices, same refusals): for look-ups of stored
  // messages (the newest one, one by id) that have no use for the transient ones.
  virtual std::vector<Message> ListStoredMessage(long channel_id, long start, long end, std::string* err) = 0;

  // Registers listener under (user, key), replacing one of the same key. False for an
  // empty key ("订阅主键 key 不能为空").
  virtual bool Subscribe(std::shared_ptr<User> user, const std::string& key, Listener listener,
                         std::string* err) = 0;

  // Removes the listener of (user, key) if there is one.
  virtual void UnSubscribe(std::shared_ptr<User> user, const std::string& key) = 0;

  // Sends a copy of message on its channel_id's channel (sender need not be a member):
  // create_date_time -1 becomes the current time; a transient copy keeps id -1 and joins the
  // channel's transient queue, a stored copy is inserted and gets the new id (message itself
  // is not changed). Then every listener of every member is called with the copy, members
  // in name order, each member's listeners in key order. False with "频道 ID " + id +
  // "不存在" or the database's text, and no one called, when the message was not kept.
  virtual bool SendLMMessage(const Message& message, std::string* err, bool transient) = 0;

  // Rewrites every column of the stored row message->id (for example read_members after a
  // reader marked it read). The channels, transient queues and listeners are not touched.
  virtual bool UpdateMessage(std::shared_ptr<Message> message, std::string* err) = 0;
};

}  // namespace lm

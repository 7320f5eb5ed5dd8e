/*
 * Keeps the channels in memory as shared objects in step with their table, and passes messages to
 * the listeners of a channel's members. Channel changes are written to the database first and
 * reach memory after the write succeeds, so a refused write leaves the shared objects as they
 * were. A sent message is copied, dated, then inserted or queued, and after that handed to
 * NotifyMessage, which looks up listeners by member name. Both listing calls go through
 * SelectStored, and ListMessage adds the transient queue behind its result.
 */
#include "message/message_core.h"

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/date_time.h"
#include "base/hwassert.h"
#include "db_tables/table_ops.h"
#include "foundation/config.h"
#include "foundation/name_rule.h"
#include "foundation/soft_assert.h"
#include "message/message_core_impl.h"
#include "message/message_records.h"

namespace lm {

// The result is not null even when the channels could not be read; ask Loaded before relying on
// the service.
std::shared_ptr<MessageCore> MessageCore::Create(std::shared_ptr<DBAccess> db, jotlog::Logger& logger) {
  return std::make_shared<MessageCoreImpl>(std::move(db), logger);
}

// ---- implementation ----

namespace {

constexpr const char* kUnsupportedSlice = "暂不支持的筛选方式.";

void SetError(std::string* err, const std::string& text) {
  if (err) *err = text;
}

// A negative start with an end of 0, or with a negative end not above it: no stored message.
bool SelectsNothing(long start, long end) { return start < 0 && (end == 0 || (end < 0 && end <= start)); }

}  // namespace

// This is the one place where the whole channel table is read, so rows written to it by others
// later stay unseen. Each row gets its own heap object because the map shares its channels with
// callers.
MessageCoreImpl::MessageCoreImpl(std::shared_ptr<DBAccess> db, jotlog::Logger& logger)
    : db_(std::move(db)), logger_(logger.With("c2", "message_core").Clone()) {
  std::vector<Channel> rows;
  load_.Read(*db_, "消息频道", &rows);
  for (const Channel& row : rows) {
    channels_[row.id] = std::make_shared<Channel>(row);
  }
}

// Looks in the map alone and ignores the deleted mark, so a caller that cares must test it.
std::shared_ptr<Channel> MessageCoreImpl::GetChannel(long channel_id, std::string* err) {
  auto it = channels_.find(channel_id);
  if (it != channels_.end()) return it->second;
  SetError(err, "频道 ID " + std::to_string(channel_id) + "不存在");
  return nullptr;
}

std::shared_ptr<Channel> MessageCoreImpl::GetChannel(const std::string& title, std::string* err) {
  for (auto& [id, channel] : channels_) {
    if (channel->title == title) return channel;
  }
  SetError(err, "频道" + title + "不存在");
  return nullptr;
}

std::shared_ptr<Channel> MessageCoreImpl::CreateChannel(const Channel& channel, std::string* err) {
  if (channel.title.empty()) {
    SetError(err, "频道名称不允许为空");
    return nullptr;
  }
  // Titles are made from names (a direct channel's from two): room for two and the frame.
  if (!CheckName(channel.title, "频道名称", err, 2 * kMaxNameChars + 16)) return nullptr;
  // Deleted channels are passed over here so that their title can be brought back below.
  for (auto& [id, existing] : channels_) {
    if (existing->title == channel.title && !existing->deleted) {
      SetError(err, "频道" + channel.title + "已经存在, 不允许重复创建");
      return nullptr;
    }
  }
  // A failed lookup refuses: inserting then could give two rows one title.
  Channel first_row;
  // The table is asked as well as the map because LeaveChannel drops deleted channels from the
  // map; until a restart only their rows remember the title.
  bool found = false;
  if (!db::FindFirstByName(*db_, "title", channel.title, &first_row, &found, err)) return nullptr;
  if (found && first_row.deleted) {
    Channel revived = channel;
    // The caller's owner, type and members replace the old ones; the id alone is taken from the
    // old row, and it is what ties the earlier messages to the channel.
    revived.id = first_row.id;
    return EnableChannel(revived, err);
  }
  auto created = std::make_shared<Channel>(channel);
  if (!db_->Insert(*created, err)) return nullptr;
  // Insert is expected to write the new id into *created, which the next line uses as the map key.
  LM_SOFT_ASSERT_TEXT(logger_, created->id != -1, "channel->id != -1");
  channels_[created->id] = created;
  return created;
}

std::shared_ptr<Channel> MessageCoreImpl::GetDirectChannel(const std::set<std::string>& members) {
  for (auto& [id, channel] : channels_) {
    // The deleted test matters after a restart. When wang leaves the channel of li and wang, its
    // row keeps the members {li}; loaded again, it would otherwise pass for li's channel to
    // themselves.
    if (channel->type == kDirectMessageChannel && !channel->deleted && channel->members == members) return channel;
  }
  return nullptr;
}

// Does not look for a live channel with the same members; GetDirectChannel answers that
// beforehand.
std::shared_ptr<Channel> MessageCoreImpl::CreateDirectChannel(const std::set<std::string>& members,
                                                              std::string* err) {
  if (members.empty()) {
    SetError(err, "频道名称不允许为空");
    return nullptr;
  }
  auto created = std::make_shared<Channel>();
  created->title = Channel::GetDirectMessageChannelTitle(members);
  created->type = kDirectMessageChannel;
  created->members = members;
  if (!db_->Insert(*created, err)) return nullptr;
  LM_SOFT_ASSERT_TEXT(logger_, created->id != -1, "channel->id != -1");
  channels_[created->id] = created;
  return created;
}

std::shared_ptr<Channel> MessageCoreImpl::EnableChannel(const Channel& channel, std::string* err) {
  auto enabled = std::make_shared<Channel>(channel);
  enabled->deleted = false;
  if (!db_->Update(*enabled, err)) return nullptr;
  // The map gets a new object, so pointers handed out earlier for this id no longer follow the
  // channel's changes.
  channels_[enabled->id] = enabled;
  return enabled;
}

// The shared object is changed in place, so callers holding it see the new values. Only the two
// fields that JoinChannel and LeaveChannel alter are copied over.
bool MessageCoreImpl::StoreChannel(const std::shared_ptr<Channel>& shared, const Channel& values, std::string* err) {
  Channel row = values;
  if (!db_->Update(row, err)) return false;
  shared->members = values.members;
  shared->deleted = values.deleted;
  return true;
}

std::shared_ptr<Channel> MessageCoreImpl::JoinChannel(long channel_id, std::shared_ptr<User> user, std::string* err) {
  if (!LM_SOFT_ASSERT_TEXT(logger_, user != nullptr, "user != nullptr")) return nullptr;
  auto channel = GetChannel(channel_id, err);
  if (!channel) return nullptr;
  if (channel->members.count(user->user_name)) {
    SetError(err, "用户" + user->user_name + "已在频道" + channel->title + "中");
    return channel;
  }
  // The change is made on a copy, since the shared object must not show a member whose row was not
  // written.
  Channel joined = *channel;
  joined.members.insert(user->user_name);
  if (!StoreChannel(channel, joined, err)) return nullptr;
  return channel;
}

bool MessageCoreImpl::LeavesWithUser(const Channel& channel, const std::string& user_name) {
  // The whole title is compared, so when wang leaves, the monitor channel of wang2 stays.
  return channel.type == kDirectMessageChannel || channel.title == AccountMonitorChannelTitle(user_name);
}

bool MessageCoreImpl::LeaveChannel(std::shared_ptr<User> user, std::string* err) {
  if (!LM_SOFT_ASSERT_TEXT(logger_, user != nullptr, "user != nullptr")) return false;
  // ListJoinedChannels returns a separate vector, so erasing from channels_ inside the loop does
  // not disturb it, and its pointers keep an erased channel alive.
  for (const std::shared_ptr<Channel>& channel : ListJoinedChannels(user)) {
    Channel left = *channel;
    left.members.erase(user->user_name);
    // Membership and the deleted mark are two writes. If the second fails, the channel stays live
    // and in the map, already without the user.
    if (!StoreChannel(channel, left, err)) return false;
    if (!LeavesWithUser(*channel, user->user_name)) continue;
    left.deleted = true;
    if (!StoreChannel(channel, left, err)) return false;
    channels_.erase(channel->id);
  }
  return true;
}

std::vector<std::shared_ptr<Channel>> MessageCoreImpl::ListJoinedChannels(std::shared_ptr<User> user) {
  std::vector<std::shared_ptr<Channel>> joined;
  if (!LM_SOFT_ASSERT_TEXT(logger_, user != nullptr, "user != nullptr")) return joined;
  for (auto& [id, channel] : channels_) {
    if (channel->members.count(user->user_name)) joined.push_back(channel);
  }
  return joined;
}

bool MessageCoreImpl::SelectStored(long channel_id, long start, long end, std::string* err,
                                   std::vector<Message>* out) {
  if (!GetChannel(channel_id, err)) return false;
  // Tested before the database is asked, so that bounds such as -3 and 0 give an empty success and
  // not a refusal.
  if (SelectsNothing(start, end)) return true;
  try {
    *out = db_->SelectSlice<Message>(Where::Eq("channel_id", channel_id), err, start, end, "id");
  } catch (const std::invalid_argument&) {
    SetError(err, kUnsupportedSlice);
    out->clear();
    return false;
  }
  // True does not mean that err is empty: when the select itself fails, its text is in err and
  // ListMessage still adds the transient messages.
  return true;
}

std::vector<Message> MessageCoreImpl::ListStoredMessage(long channel_id, long start, long end, std::string* err) {
  std::vector<Message> messages;
  SelectStored(channel_id, start, end, err, &messages);
  return messages;
}

std::vector<Message> MessageCoreImpl::ListMessage(long channel_id, long start, long end, std::string* err) {
  std::vector<Message> messages;
  if (!SelectStored(channel_id, start, end, err, &messages)) return {};
  // find is used because operator[] would create an empty queue for each channel that is merely
  // listed.
  auto queue = transient_.find(channel_id);
  if (queue != transient_.end()) {
    for (const auto& message : queue->second) messages.push_back(*message);
  }
  return messages;
}

bool MessageCoreImpl::Subscribe(std::shared_ptr<User> user, const std::string& key, Listener listener,
                                std::string* err) {
  if (!LM_SOFT_ASSERT_TEXT(logger_, user != nullptr, "user != nullptr")) return false;
  if (key.empty()) {
    SetError(err, "订阅主键 key 不能为空");
    return false;
  }
  // Membership is not checked here but at each send, so a user may subscribe first and join a
  // channel later.
  subscriptions_[user->user_name][key] = std::move(listener);
  return true;
}

void MessageCoreImpl::UnSubscribe(std::shared_ptr<User> user, const std::string& key) {
  if (!LM_SOFT_ASSERT_TEXT(logger_, user != nullptr, "user != nullptr")) return;
  auto it = subscriptions_.find(user->user_name);
  if (it != subscriptions_.end()) it->second.erase(key);
}

bool MessageCoreImpl::SendLMMessage(const Message& message, std::string* err, bool transient) {
  auto channel = GetChannel(message.channel_id, err);
  if (!channel) return false;
  auto sent = std::make_shared<Message>(message);
  // Dated before the insert, so that the row, the queue and the listeners carry the same time.
  if (sent->create_date_time == -1) sent->create_date_time = hwlib::NowAsEpochNano();
  if (transient) {
    // The queue and the listeners share this one object; a listener that changes it changes what
    // ListMessage returns later.
    transient_[channel->id].push_back(sent);
  } else if (!db_->Insert(*sent, err)) {
    return false;
  }
  return NotifyMessage(channel, sent, err);
}

bool MessageCoreImpl::NotifyMessage(std::shared_ptr<Channel> channel, std::shared_ptr<Message> message,
                                    std::string*) {
  // Transient messages keep id -1 by design, so only a missing message is reported.
  if (!LM_SOFT_ASSERT_TEXT(logger_, message != nullptr, "message && message->id != -1")) return true;
  // Copied because a listener may join or leave the channel; the message still goes to those who
  // were members when it was sent.
  const std::set<std::string> members = channel->members;
  for (const std::string& member : members) {
    auto it = subscriptions_.find(member);
    if (it == subscriptions_.end()) continue;
    // A copy, so that a listener that subscribes or unsubscribes does not upset the walk.
    const std::map<std::string, Listener> listeners = it->second;
    for (const auto& [key, listener] : listeners) listener(message);
  }
  return true;
}

bool MessageCoreImpl::UpdateMessage(std::shared_ptr<Message> message, std::string* err) {
  if (!LM_SOFT_ASSERT_TEXT(logger_, message != nullptr, "message != nullptr")) return false;
  return db_->Update(*message, err);
}

}  // namespace lm

#include "admin_api/routes_channels.h"

#include <climits>
#include <set>

#include "admin_api/admin_json.h"
#include "admin_api/admin_json_views.h"
#include "admin_api/admin_params.h"
#include "message/message_core.h"
#include "message/message_records.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

constexpr long kNoEnd = LONG_MAX;
// Group chains are short; the bound only guards against a corrupt parent cycle.
constexpr int kMaxGroupDepth = 64;

bool IsMember(const Channel& channel, const User& user) { return channel.members.count(user.user_name) != 0; }

// The admin channel, and the monitor channels of the users in the caller's scope.
bool CanJoin(AdminContext& ctx, const std::shared_ptr<User>& caller, const Channel& channel) {
  if (channel.title == kSysAdminChannel) return true;
  if (channel.title != AccountMonitorChannelTitle(channel.owner)) return false;
  auto owner = ctx.users->GetUser(channel.owner, true);
  return owner && ctx.InScope(caller, owner);
}

// The channel of the path's id when the caller is one of its members; otherwise answers 404
// (a channel the caller may not see does not exist for it) and gives null.
std::shared_ptr<Channel> MemberChannel(AdminContext& ctx, AdminCall& call) {
  const int64_t id = call.Id("id");
  const auto& channels = ctx.message_core->GetChannelMap();
  auto it = channels.find(static_cast<long>(id));
  if (it == channels.end() || !it->second || !IsMember(*it->second, *call.caller)) {
    ctx.Failed(call, kNotFound, "参数错误:频道(" + std::to_string(id) + ")不存在");
    return nullptr;
  }
  return it->second;
}

void SetSender(Message* message, const User& user) {
  message->sender_user_id = user.id;
  message->sender_alias = user.alias_name;
  message->sender_user_name = user.user_name;
}

// The target user of a direct-message route; answers and gives null when there is none.
std::shared_ptr<User> DirectTarget(AdminContext& ctx, AdminCall& call) {
  std::string name;
  if (!PathText(call, "name", &name)) {
    ctx.Failed(call, kBadRequest, kBadBody);
    return nullptr;
  }
  auto target = ctx.users->GetUser(name, true);
  if (!target) ctx.Failed(call, kNotFound, "参数错误:目标用户(" + name + ")不存在");
  return target;
}

// The members of the caller's conversation with target: one name when they are the same user.
std::set<std::string> DirectMembers(const User& caller, const User& target) {
  return {caller.user_name, target.user_name};
}

// "start" and "end" of a message list; answers and gives false when one is not an integer.
bool ReadSlice(AdminContext& ctx, AdminCall& call, int64_t* start, int64_t* end) {
  if (QueryInt64(call, "start", 0, start) && QueryInt64(call, "end", kNoEnd, end)) return true;
  ctx.Failed(call, kBadRequest, kBadBody);
  return false;
}

}  // namespace

void GetChannelList(AdminContext& ctx, AdminCall& call) {
  const std::string joined = call.Query("joined");
  const User& me = *call.caller;
  std::vector<std::shared_ptr<Channel>> chosen;
  auto ordinary = [](const std::shared_ptr<Channel>& c) { return c && c->type == kChannel && !c->deleted; };
  if (joined == "true") {
    for (auto& c : ctx.message_core->ListJoinedChannels(call.caller)) {
      if (ordinary(c)) chosen.push_back(c);
    }
  } else {
    for (const auto& [id, c] : ctx.message_core->GetChannelMap()) {
      if (!ordinary(c)) continue;
      const bool member = IsMember(*c, me);
      if (joined == "false" ? (!member && CanJoin(ctx, call.caller, *c)) : (member || CanJoin(ctx, call.caller, *c))) {
        chosen.push_back(c);
      }
    }
  }
  for (auto& c : chosen) {
    std::string ignored;
    auto newest = ctx.message_core->ListStoredMessage(c->id, -1, kNoEnd, &ignored);
    if (!newest.empty()) c->latest_message_id = newest.front().id;
  }
  ctx.List(call, kOk, std::move(chosen));
}

void GetMessages(AdminContext& ctx, AdminCall& call) {
  auto channel = MemberChannel(ctx, call);
  if (!channel) return;
  int64_t start = 0, end = 0;
  if (!ReadSlice(ctx, call, &start, &end)) return;
  std::string ignored;
  ctx.List(call, kOk, ctx.message_core->ListMessage(channel->id, start, end, &ignored));
}

void PostMessages(AdminContext& ctx, AdminCall& call) {
  auto channel = MemberChannel(ctx, call);
  if (!channel) return;
  Message message;
  if (!ctx.ReadBody(call, &message)) return;
  if (message.type != MessageTypeText) return ctx.Failed(call, kBadRequest, "参数错误:消息类型 type 非法");
  message.channel_id = channel->id;
  SetSender(&message, *call.caller);
  std::string err;
  ctx.message_core->SendLMMessage(message, &err, false);
  ctx.Success(call, kOk, err);
}

void ReadMessages(AdminContext& ctx, AdminCall& call) {
  auto channel = MemberChannel(ctx, call);
  if (!channel) return;
  const int64_t mid = call.Id("mid");
  std::string err;
  std::shared_ptr<Message> read;
  for (auto& m : ctx.message_core->ListStoredMessage(channel->id, mid, mid + 1, &err)) {
    if (m.id == mid) read = std::make_shared<Message>(std::move(m));
  }
  err.clear();
  if (!read) return ctx.Failed(call, kNotFound, "参数错误:消息(" + std::to_string(mid) + ")不存在");
  Message notice;
  notice.id = -1;
  notice.type = MessageTypeReadAction;
  notice.content.id = mid;
  notice.channel_id = channel->id;
  SetSender(&notice, *call.caller);
  if (!ctx.message_core->SendLMMessage(notice, &err, false)) return ctx.Failed(call, kBadRequest, err);
  read->read_members.insert(call.caller->user_name);
  if (!ctx.message_core->UpdateMessage(read, &err)) return ctx.Failed(call, kBadRequest, err);
  ctx.Success(call, kOk, err);
}

void GetDirectMessageUserslist(AdminContext& ctx, AdminCall& call) {
  // The caller's subtree (a trading account's own login: itself) and the operators of the
  // groups above it, by ascending id.
  std::map<long, std::string> names;
  auto add = [&](const std::shared_ptr<User>& u) {
    if (u && !u->deleted) names[u->id] = u->user_name;
  };
  const bool trader = ctx.IsTraderRole(*call.caller);
  auto group = ctx.users->GetGroup(call.caller->group_id);
  add(call.caller);
  if (!trader && group) {
    for (const auto& [id, u] : ctx.users->GetDescendantUsers(group, true)) add(u);
  }
  auto above = trader ? group : (group ? ctx.users->GetGroup(group->parent_group_id) : nullptr);
  for (int depth = 0; above && depth < kMaxGroupDepth; ++depth) {
    for (const auto& [id, u] : ctx.users->GetChildUsers(above, true)) {
      if (u && !ctx.IsTraderRole(*u)) add(u);
    }
    if (above->parent_group_id == above->id) break;
    above = ctx.users->GetGroup(above->parent_group_id);
  }
  std::vector<std::string> list;
  for (auto& [id, name] : names) list.push_back(std::move(name));
  ctx.List(call, kOk, std::move(list));
}

void GetDirectMessageUsers(AdminContext& ctx, AdminCall& call) {
  std::vector<std::shared_ptr<User>> partners;
  for (const auto& c : ctx.message_core->ListJoinedChannels(call.caller)) {
    if (!c || c->type != kDirectMessageChannel || c->deleted) continue;
    for (const std::string& name : c->members) {
      if (name != call.caller->user_name) partners.push_back(ctx.users->GetUser(name, true));
    }
  }
  ctx.List(call, kOk, std::move(partners));
}

void GetDirectMessages(AdminContext& ctx, AdminCall& call) {
  auto target = DirectTarget(ctx, call);
  if (!target) return;
  // Found by its members, so the caller is always one of them.
  const std::set<std::string> members = DirectMembers(*call.caller, *target);
  auto channel = ctx.message_core->GetDirectChannel(members);
  if (!channel) {
    return ctx.Failed(call, kBadRequest, "频道" + Channel::GetDirectMessageChannelTitle(members) + "不存在");
  }
  std::string err;
  int64_t start = 0, end = 0;
  if (!ReadSlice(ctx, call, &start, &end)) return;
  ctx.List(call, kOk, ctx.message_core->ListMessage(channel->id, start, end, &err));
}

void PostDirectMessages(AdminContext& ctx, AdminCall& call) {
  auto target = DirectTarget(ctx, call);
  if (!target) return;
  const std::set<std::string> members = DirectMembers(*call.caller, *target);
  std::string err;
  auto channel = ctx.message_core->GetDirectChannel(members);
  if (!channel) {
    channel = ctx.message_core->CreateDirectChannel(members, &err);
    if (!channel) return ctx.Failed(call, kBadRequest, err);
  }
  Message message;
  if (!ctx.ReadBody(call, &message)) return;
  if (message.type.empty()) return ctx.Failed(call, kBadRequest, "参数错误:消息类型 type 不允许为空");
  if (message.type != MessageTypeText) return ctx.Failed(call, kBadRequest, "参数错误:消息类型 type 非法");
  message.channel_id = channel->id;
  SetSender(&message, *call.caller);
  ctx.message_core->SendLMMessage(message, &err, false);
  ctx.Success(call, kOk, "私信发送成功");
}

}  // namespace lm

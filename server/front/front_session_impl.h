// What the files of the client session share: refusal texts, limits, the JSON text and the
// walks over the user's records. Only the session's own .cpp files include it.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "front/front_session.h"
#include "front_core/front_core.h"
#include "rates/trade_mode.h"

namespace lm {

namespace front_session {

inline constexpr const char kNotLogin[] = "账户未登录";
inline constexpr const char kTooFrequent[] = "操作频繁，请稍后再试";
// Before login a client may send small messages at a modest rate: enough for a login, its
// retries, heart beats and peeks; more closes the session.
inline constexpr size_t kMaxMessageBytesBeforeLogin = 64u << 10;
inline constexpr size_t kMaxMessageBytesAfterLogin = 4u << 20;  // the listener's own limit
inline constexpr double kRequestBurstBeforeLogin = 20;
inline constexpr double kRequestsPerSecondBeforeLogin = 10;
// Password changes per session: each costs two bcrypt runs (the old password's check and the
// new one's hash) on the listener's password threads, which the logins share.
inline constexpr double kPasswordChangeBurst = 3;
inline constexpr double kPasswordChangesPerSecond = 1.0 / 60;


// value as compact JSON.
std::string ToText(const rapidjson::Value& value);

// The trade mode governing the trader's group, or null.
std::shared_ptr<TradeModeConfig> TraderTradeMode(UserGroupRole& users, TradeCore& trade_core,
                                                 const std::string& name);

// The nodes of the user's records of one type, in key order. Every record key starts with
// the user key and "|", so only that range is walked.
template <typename T>
std::vector<std::shared_ptr<hwlib::ContentNode<T>>> UserNodes(FrontCore& core, const std::string& user) {
  std::vector<std::shared_ptr<hwlib::ContentNode<T>>> nodes;
  const std::string prefix = user + "|";
  const auto& map = core.GetDb()->GetReader(0)->template GetNodeMap<T>();
  for (auto it = map.lower_bound(prefix); it != map.end() && it->first.substr(0, prefix.size()) == prefix; ++it) {
    const auto& node = it->second;
    if (node && node->content && std::string_view(node->content->user_key) == user) nodes.push_back(node);
  }
  return nodes;
}

}  // namespace front_session
}  // namespace lm

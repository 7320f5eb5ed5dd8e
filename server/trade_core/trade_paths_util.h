// Helpers shared by the broker-backed paths and their dispatch (internal to trade_core).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nodedb/content_node.h"
#include "trade_core/trade_paths.h"

namespace lm::paths {

// The account id of a trading-client key: decimal digits only, positive, fits 64 bits.
bool ParseAccountKey(const std::string& key, int64_t* id);

// Tells every live session of user_key (notice level "WARNING", type "MESSAGE").
void NotifyUser(const SessionsOfUser& sessions, const std::string& user_key, int32_t code,
                const std::string& content);

// The record a node holds as of its reader's last commit (its current one before any).
template <typename T>
std::shared_ptr<const T> Committed(const std::shared_ptr<hwlib::ContentNode<T>>& node) {
  if (!node) return nullptr;
  return node->commit_content ? node->commit_content : node->content;
}

// Refusal text of a pre-insert query that cannot be answered.
inline std::string PreInsertFailure(const std::string& reason) { return "预下单查询失败, 原因:" + reason; }

// Withdrawal text when a key relation could not be stored before the order left.
inline constexpr char kRelationNotStored[] = "委托关系保存失败, 委托未发送";

}  // namespace lm::paths

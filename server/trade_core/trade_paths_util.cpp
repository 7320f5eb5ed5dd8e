#include "trade_core/trade_paths_util.h"

#include <charconv>

#include "nodedb/content_node.h"

namespace lm::paths {

bool ParseAccountKey(const std::string& key, int64_t* id) {
  if (key.empty() || key.find_first_not_of("0123456789") != std::string::npos) return false;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
  if (ec != std::errc() || end != key.data() + key.size() || value < 1) return false;
  *id = value;
  return true;
}

void NotifyUser(const SessionsOfUser& sessions, const std::string& user_key, int32_t code,
                const std::string& content) {
  if (!sessions) return;
  for (auto& [id, weak] : sessions(user_key)) {
    if (auto session = weak.lock()) session->OutputNotify(code, content, "WARNING", "MESSAGE");
  }
}

}  // namespace lm::paths

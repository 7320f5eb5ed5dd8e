// Walks over the block of a key-ordered map whose keys share a prefix. The server's records
// of one user are keyed user_key "|" ..., so one user's records are one such block.
#pragma once

#include <string>
#include <string_view>

namespace lm {

// The prefix of every key of user_key's records.
inline std::string UserKeyPrefix(const std::string& user_key) { return user_key + "|"; }

// Calls f(value) for every entry of map (ordered by std::string keys) whose key starts with
// prefix, in key order. f must not insert into or erase from map.
template <typename Map, typename F>
void ForEachWithPrefix(const Map& map, const std::string& prefix, F&& f) {
  for (auto it = map.lower_bound(prefix); it != map.end() && std::string_view(it->first).starts_with(prefix); ++it) {
    f(it->second);
  }
}

}  // namespace lm

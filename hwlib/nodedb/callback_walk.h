// Named callback maps shared by the views: entries are switched off, never erased
// directly, and the next walk that reaches a switched-off entry erases it.
#pragma once

#include <map>
#include <string>

namespace hwlib {

template <typename Callback>
struct CallbackEntry {
  bool active = false;
  Callback callback;
};

template <typename Callback>
using CallbackMap = std::map<std::string, CallbackEntry<Callback>>;

// Registers `callback` under `name`, active; an existing entry keeps its place in
// name order and only gets the new function.
template <typename Callback>
void SetCallback(CallbackMap<Callback>& callbacks, const std::string& name, Callback callback) {
  auto& entry = callbacks[name];
  entry.active = true;
  entry.callback = std::move(callback);
}

// Switches the entry of `name` off, if there is one.
template <typename Callback>
void SwitchOffCallback(CallbackMap<Callback>& callbacks, const std::string& name) {
  auto it = callbacks.find(name);
  if (it != callbacks.end()) it->second.active = false;
}

// Calls every active entry in name order with `args`, erasing switched-off entries
// on the way. The entry after a called one is taken after the call returns, so a
// callback may add entries (later names are reached by this walk) or switch any
// off. `depth` counts the walks in progress over the owner's maps: only the
// outermost walk erases, so that a nested walk cannot pull an entry from under an
// outer one. An active entry with an empty function throws std::bad_function_call.
template <typename Callback, typename... Args>
void WalkCallbacks(CallbackMap<Callback>& callbacks, int& depth, const Args&... args) {
  struct DepthGuard {
    int& depth;
    ~DepthGuard() { --depth; }
  } guard{++depth};
  for (auto it = callbacks.begin(); it != callbacks.end();) {
    if (it->second.active) {
      it->second.callback(args...);
      ++it;
    } else if (depth == 1) {
      it = callbacks.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace hwlib

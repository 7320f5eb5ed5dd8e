// The one walk by which a reader reaches the views registered with it.
//
// Each form hands every live view of a registry to the visitor, in registry order,
// as a strong pointer to the view of the entry's record type; the visitor is
// instantiated for every alternative and decides by type what to do. Weak entries
// whose view is gone are erased on the way; that is the only way an entry leaves a
// registry while the reader lives.
//
// The position after a live entry is taken only when the visitor has returned, and
// the walk holds the view strongly during the call, so the visitor may drop the
// last handle of the view it visits, create views (appended or later-keyed entries
// are visited by the same walk) and start nested walks. It must not remove the
// entry being visited. An exception from the visitor ends the walk and leaves the
// current entry and everything after it untouched.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <variant>

namespace hwlib {

template <typename T>
class NodeDbViewImpl;

// List form: anonymous and aggregating views (weak entries, list order).
template <typename Entry, typename Visitor>
void ProcessView(std::list<Entry>& views, Visitor visitor) {
  for (auto it = views.begin(); it != views.end();) {
    const bool live = std::visit(
        [&](const auto& weak) {
          auto view = weak.lock();
          if (!view) return false;
          visitor(view);
          ++it;  // before the strong pointer goes
          return true;
        },
        *it);
    if (!live) it = views.erase(it);
  }
}

// Kept-map form: named kept views (strong entries, registry-key order); never erases.
template <typename Key, typename... Ts, typename Visitor>
void ProcessView(std::map<Key, std::variant<std::shared_ptr<NodeDbViewImpl<Ts>>...>>& views,
                 Visitor visitor) {
  for (auto it = views.begin(); it != views.end(); ++it) {
    std::visit([&](const auto& view) { visitor(view); }, it->second);
  }
}

// Weak-map form: named weak views (weak entries, registry-key order).
template <typename Key, typename... Ts, typename Visitor>
void ProcessView(std::map<Key, std::variant<std::weak_ptr<NodeDbViewImpl<Ts>>...>>& views,
                 Visitor visitor) {
  for (auto it = views.begin(); it != views.end();) {
    const bool live = std::visit(
        [&](const auto& weak) {
          auto view = weak.lock();
          if (!view) return false;
          visitor(view);
          ++it;
          return true;
        },
        it->second);
    if (!live) it = views.erase(it);
  }
}

// Typed forms: only the entries of alternative I (one record type) are visited; entries of
// other types are passed over without being locked, so a write costs nothing in the views
// of other types. Expired entries of type I are erased as above, others on a full walk.
template <std::size_t I, typename Entry, typename Visitor>
void ProcessViewsOf(std::list<Entry>& views, Visitor visitor) {
  for (auto it = views.begin(); it != views.end();) {
    if (it->index() != I) {
      ++it;
      continue;
    }
    auto view = std::get<I>(*it).lock();
    if (!view) {
      it = views.erase(it);
      continue;
    }
    visitor(view);
    ++it;  // before the strong pointer goes
  }
}

template <std::size_t I, typename Key, typename... Ts, typename Visitor>
void ProcessViewsOf(std::map<Key, std::variant<std::shared_ptr<NodeDbViewImpl<Ts>>...>>& views, Visitor visitor) {
  for (auto it = views.begin(); it != views.end(); ++it) {
    if (it->second.index() == I) visitor(std::get<I>(it->second));
  }
}

template <std::size_t I, typename Key, typename... Ts, typename Visitor>
void ProcessViewsOf(std::map<Key, std::variant<std::weak_ptr<NodeDbViewImpl<Ts>>...>>& views, Visitor visitor) {
  for (auto it = views.begin(); it != views.end();) {
    if (it->second.index() != I) {
      ++it;
      continue;
    }
    auto view = std::get<I>(it->second).lock();
    if (!view) {
      it = views.erase(it);
      continue;
    }
    visitor(view);
    ++it;
  }
}

}  // namespace hwlib

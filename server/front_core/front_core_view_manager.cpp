/*
 * Passes committed record changes on to the listeners of the user who owns the record. The
 * constructor opens one database view per record type and hooks a single commit callback on each.
 * When a commit arrives, OnViewChange reads user_key from the record, looks that user up in the
 * registry for the type and calls the listeners found there.
 */
#include "front_core/front_core_view_manager.h"

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "front_core/front_core.h"
#include "front_core/lm_view_key.h"
#include "jotlog/jotlog.h"

namespace lm {

FrontCoreViewManager::FrontCoreViewManager(std::shared_ptr<FrontCoreInterface> core, std::shared_ptr<FrontCoreDb> db,
                                           jotlog::Logger& logger)
    : core_(core), db_(std::move(db)), logger_(logger) {
  views_ = {OpenView<LmAccount>(LmViewKey::kLmAccount),     OpenView<LmPosition>(LmViewKey::kLmPosition),
            OpenView<LmOrder>(LmViewKey::kLmOrder),         OpenView<LmTrade>(LmViewKey::kLmTrade),
            OpenView<LmExecOrder>(LmViewKey::kLmExecOrder), OpenView<LmNotice>(LmViewKey::kLmNotice),
            OpenView<LmBank>(LmViewKey::LmBank),            OpenView<hwlib::future::TransferLog>(LmViewKey::kLmTransferLog)};
  // One callback per view whatever the number of listeners, named after this manager.
  const std::string name = std::to_string(reinterpret_cast<uintptr_t>(this));
  std::apply(
      [&](auto&... view) {
        (view->AfterCommit(name,
                           [this](const auto& node, bool last) {
                             using Record = typename std::decay_t<decltype(*view)>::Impl::Record::element_type;
                             // The view's element type may be const, while Registry is looked up
                             // by the plain type, so const is stripped first.
                             OnViewChange<std::remove_const_t<Record>>(node, last);
                           }),
         ...);
      },
      views_);
}

FrontCoreViewManager::~FrontCoreViewManager() = default;

template <typename T>
std::shared_ptr<hwlib::NodeDbView<T>> FrontCoreViewManager::OpenView(const std::string& name) {
  return db_->GetReader(0)->template CreateView<T>(name, true, nullptr);
}

template <typename T>
void FrontCoreViewManager::OnViewChange(const std::shared_ptr<hwlib::ContentNode<T>>& node, bool last) {
  // A node without content has no user_key to look up, so no listener hears of it.
  if (!node || !node->content) return;
  auto& registry = Registry<T>();
  auto it = registry.find(std::string_view(node->content->user_key));
  if (it == registry.end() || it->second.empty()) return;
  // A listener may add or remove listeners while it runs: walk the listeners as they were
  // (a user has a few: kept inline, no allocation).
  constexpr size_t kInline = 8;
  // Copying the shared pointers keeps a listener alive if it is removed during the walk: it is
  // still called this time, and one added meanwhile waits for the next change.
  std::array<std::shared_ptr<const Listener<T>>, kInline> inline_listeners;
  std::vector<std::shared_ptr<const Listener<T>>> more;
  size_t count = 0;
  for (const auto& [id, listener] : it->second) {
    if (count < kInline) {
      inline_listeners[count] = listener;
    } else {
      more.push_back(listener);
    }
    ++count;
  }
  for (size_t i = 0; i < count; ++i) {
    // With 10 listeners, indexes 0 to 7 are read inline and 8 and 9 from more[0] and more[1].
    const auto& listener = i < kInline ? inline_listeners[i] : more[i - kInline];
    if (listener && *listener) (*listener)(node, last);
  }
}

}  // namespace lm

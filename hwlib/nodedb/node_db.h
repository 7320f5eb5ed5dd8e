// In-memory database of keyed records of a fixed list of record types.
//
// One writer thread (the one that constructs the database) replaces and deletes
// records. Every write becomes an action in the database's log and is applied at
// once to reader 0, the writer's own replica, and to its views. CommitTransaction
// moves the content generations of the changed nodes, notifies reader 0's views and
// publishes the transaction's actions to the other readers. Every further reader is
// driven by one thread of its own, which catches up with UpdateData.
//
// Publication can be held apart from the commit (HoldPublication): an owner whose
// commits must not reach the other readers before something else is done (their
// journal records on file) then publishes the commits made so far with
// PublishCommits. Reader 0 sees every commit at once either way.
//
// The threads share only the published part of the log (published by one release
// store per commit, or per PublishCommits while publication is held) and the
// records, which are never changed once written. No lock is taken: the writer frees
// an action only when every reader has passed it.
//
// Callers' functions (filters, key functions, callbacks, modifiers) run
// synchronously on the thread of the reader concerned; their exceptions pass
// through the operation that ran them, and an interrupted commit is not resumed.
//
// A concrete database over many record types is costly to compile: declare it once
// in a header with `extern template class NodeDb<...>;`, the views of each record
// type with HWLIB_NODEDB_VIEWS(extern, T) and the database's member templates for
// each record type with HWLIB_NODEDB_RECORD(extern, Db, T), and instantiate all
// three in exactly one .cpp with an empty first argument (see nodedb_test_records.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include <tsl/hopscotch_set.h>

#include "nodedb/changed_nodes.h"
#include "nodedb/content_node.h"
#include "nodedb/node_db_advance_view.h"
#include "nodedb/node_db_view.h"
#include "nodedb/process_view.h"
#include "nodedb/replace_checker.h"

namespace hwlib {

// Moves the commit generations of every node of a reader's changed set and
// empties the set. A node the commit step before moved and this one does not gets
// its older generation equal to the current one: "as of the commit step before"
// is then the same record, and the version it replaced (an order's entered state,
// say) is not kept all day. A deleted node keeps its last record there for those
// who still refer to it.
template <typename T>
void NodeCommitAdvance(ChangedNodes<T>& changed) {
  changed.Advance(
      [](ContentNode<T>& node) {
        if (node.commit_content) node.prev_commit_content = node.commit_content;
      },
      [](ContentNode<T>& node) {
        node.prev_commit_content = std::move(node.commit_content);
        node.commit_content = node.content;
      });
}

namespace nodedb_detail {

template <typename T, typename... Ts>
constexpr std::size_t IndexOf() {
  constexpr bool kMatches[] = {std::is_same_v<T, Ts>...};
  for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
    if (kMatches[i]) return i;
  }
  return sizeof...(Ts);
}

template <typename... Ts>
constexpr bool AllDistinct() {
  constexpr std::size_t kIndices[] = {IndexOf<Ts, Ts...>()...};
  for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
    if (kIndices[i] != i) return false;
  }
  return true;
}

}  // namespace nodedb_detail

template <typename... Ts>
class NodeDb {
  static_assert(sizeof...(Ts) > 0, "a node database needs at least one record type");
  static_assert(nodedb_detail::AllDistinct<Ts...>(), "record types must be distinct");

 public:
  // Position of T in the type list: the alternative index of every variant over it.
  template <typename T>
  static constexpr std::size_t kTypeIndex = nodedb_detail::IndexOf<T, Ts...>();

  template <typename T>
  using NodePtr = std::shared_ptr<ContentNode<T>>;
  template <typename T>
  using Filter = typename NodeDbViewImpl<T>::Filter;
  template <typename T>
  using KeyFunc = typename NodeDbViewImpl<T>::KeyFunc;

  // One logged write; an empty content pointer deletes the key.
  struct Action {
    using Content = std::variant<std::shared_ptr<const Ts>...>;  // alternative = type index
    std::string key;
    Content content;
    // Readers whose cursor is on this action or an earlier one.
    std::atomic<int32_t> pending_readers{0};
    std::atomic<Action*> next{nullptr};
  };

  class Reader;

  // A database with extra_readers + 1 readers; reader 0 is the writer's.
  NodeDb(bool check_records, int extra_readers) : check_records_(check_records) {
    auto* sentinel = new Action{};
    last_committed_action_ = sentinel;
    last_published_action_ = sentinel;
    const int count = extra_readers + 1;
    readers_.reserve(static_cast<std::size_t>(count));
    // Only the writer's reader hashes its keys (see Reader::hashed_).
    for (int i = 0; i < count; ++i) readers_.push_back(std::make_shared<Reader>(sentinel, i == 0));
    sentinel->pending_readers.fetch_add(count, std::memory_order_relaxed);
    oldest_action_ = sentinel;
  }

  ~NodeDb() {
    FreeChain(oldest_action_);
    FreeChain(unpublished_first_);
    FreeChain(pending_first_);
    for (Action* action : spare_actions_) delete action;
  }

  NodeDb(const NodeDb&) = delete;
  NodeDb& operator=(const NodeDb&) = delete;

  // Reader i, or empty when i is out of range. Any thread.
  std::shared_ptr<Reader> GetReader(int i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= readers_.size()) return nullptr;
    return readers_[static_cast<std::size_t>(i)];
  }

  int ReaderCount() const { return static_cast<int>(readers_.size()); }

  // Stores `record` (never null) under its own key; returns reader 0's node of it.
  template <typename T>
  NodePtr<T> ReplaceRecord(const std::shared_ptr<const T>& record) {
    if constexpr (kHasReplaceChecks<T>) {
      if (check_records_) NodeDbReplaceChecker::Assert<T>(*record);
    }
    std::string key = record->GetKey();
    if (!deferred_deletes_.empty()) CancelDeferredDelete<T>(key);
    return LogWrite<T>(std::move(key), record);
  }
  template <typename T>
  NodePtr<std::remove_const_t<T>> ReplaceRecord(const std::shared_ptr<T>& record) {
    return ReplaceRecord<std::remove_const_t<T>>(std::shared_ptr<const std::remove_const_t<T>>(record));
  }

  // Read-copy-modify-replace: `modify` changes a copy of the record of `key` in
  // reader 0 (a default record when there is none), which is then stored under
  // the key its own GetKey yields. An empty key returns empty and logs nothing;
  // an empty `modify` only looks the node up. Stored records are never handed out
  // for change.
  template <typename T>
  NodePtr<T> ReplaceRecord(std::string_view key, const std::function<void(std::shared_ptr<T>)>& modify) {
    if (key.empty()) return nullptr;
    NodePtr<T> node = readers_[0]->template GetNode<T>(key);
    if (!modify) return node;
    auto record = node && node->content ? std::make_shared<T>(*node->content) : std::make_shared<T>();
    modify(record);
    return ReplaceRecord<T>(std::shared_ptr<const T>(std::move(record)));
  }

  // Deletes the record of `key`; returns reader 0's node of the key, its content
  // now empty. A key reader 0 does not hold yields a fresh node that no map keeps.
  // Asked for by a callback while reader 0 notifies, the delete waits until the
  // notification ends (a replace of the key meanwhile cancels it), so that every
  // delivered node keeps its record and the batch ends with the flag; the call
  // then returns the node of the key as it stands (empty when there is none).
  template <typename T>
  NodePtr<T> DeleteRecord(std::string_view key) {
    if (notifying_) {
      deferred_deletes_.push_back({std::string(key), typename Action::Content(std::in_place_index<kTypeIndex<T>>)});
      return readers_[0]->template GetNode<T>(key);
    }
    return LogWrite<T>(std::string(key), std::shared_ptr<const T>());
  }

  // An anonymous view on reader 0.
  template <typename T>
  std::shared_ptr<NodeDbView<T>> CreateView(Filter<T> filter, KeyFunc<T> key_func) {
    return readers_[0]->template CreateView<T>(std::move(filter), std::move(key_func));
  }

  // Ends the open transaction: reader 0's clean step, then, when the transaction
  // holds actions, publication to the other readers (unless held), reader 0's commit
  // step and notification, and freeing of the actions every reader has passed.
  // Writes made by callbacks during the notification belong to the next transaction.
  // Deletes asked for during the notification are applied when it ends and join
  // the next transaction.
  void CommitTransaction() {
    outside_commit_ = false;
    ApplyDeferredDeletes();  // left by a notification that threw
    Reader& writer = *readers_[0];
    writer.CleanCommitData();
    if (pending_first_ != nullptr) {
      Action* first = pending_first_;
      if (!hold_publication_) {
        last_committed_action_->next.store(first, std::memory_order_release);
        last_published_action_ = pending_last_;
      } else if (unpublished_first_ == nullptr) {
        unpublished_first_ = first;  // linked to the published log by PublishCommits
      } else {
        // The other readers cannot reach it yet: PublishCommits's release store publishes it.
        last_committed_action_->next.store(first, std::memory_order_relaxed);
      }
      last_committed_action_ = pending_last_;
      if (hold_publication_) unpublished_actions_ += pending_actions_;
      pending_actions_ = 0;
      pending_first_ = nullptr;
      pending_last_ = nullptr;
      writer.CommitData();
      notifying_ = true;
      UndoOnUnwind stop([this] { notifying_ = false; });
      writer.Notify();
      stop.Done();
      notifying_ = false;
      ApplyDeferredDeletes();
      if (!hold_publication_) FollowReaders();
      FreePassedActions();
    }
    outside_commit_ = true;
  }

  // From now on a commit reaches the other readers only through PublishCommits, so that
  // they never run ahead of what the owner must do first (its journal records of the
  // commit on file). Not undone. Writer thread.
  void HoldPublication() { hold_publication_ = true; }

  // Publishes every commit made so far to the other readers (one release store) and
  // catches up the followed ones. Writer thread; nothing to do unless publication is
  // held. The open transaction is not a commit and stays unpublished.
  void PublishCommits() {
    if (unpublished_first_ == nullptr) return;
    last_published_action_->next.store(unpublished_first_, std::memory_order_release);
    last_published_action_ = last_committed_action_;
    unpublished_first_ = nullptr;
    unpublished_actions_ = 0;
    FollowReaders();
    FreePassedActions();
  }

  // Actions committed and not yet published: what a held publication keeps back.
  std::size_t UnpublishedActionCount() const { return unpublished_actions_; }

  // Reader i (> 0) is caught up by the writer at each publication (each commit, or
  // each PublishCommits while publication is held) until its own thread first uses
  // it (see Reader::TakeOver), so that a reader nobody drives yet does not hold
  // every committed action and record version forever. Writer thread;
  // call before another thread may use the reader.
  void FollowReader(int i) {
    if (i <= 0 || static_cast<std::size_t>(i) >= readers_.size()) return;
    readers_[static_cast<std::size_t>(i)]->StartFollowing();
    followed_readers_.push_back(i);
    readers_[static_cast<std::size_t>(i)]->FollowCommit();
    FreePassedActions();
  }

  // Actions the log still holds: the published ones some reader has not passed, the
  // last published one, the unpublished commits' and the open transaction's.
  std::size_t HeldActionCount() const {
    std::size_t count = 0;
    for (Action* first : {oldest_action_, unpublished_first_, pending_first_}) {
      for (Action* a = first; a != nullptr; a = a->next.load(std::memory_order_relaxed)) ++count;
    }
    return count;
  }

  bool check_records() const { return check_records_; }
  bool outside_commit() const { return outside_commit_; }
  std::thread::id writer_thread() const { return writer_thread_; }

 private:
  template <typename T>
  NodePtr<T> LogWrite(std::string key, std::shared_ptr<const T> record) {
    static_assert(kTypeIndex<T> < sizeof...(Ts), "not a record type of this database");
    Action* action;
    if (spare_actions_.empty()) {
      action = new Action{std::move(key), typename Action::Content(std::in_place_index<kTypeIndex<T>>, record)};
    } else {
      action = spare_actions_.back();
      spare_actions_.pop_back();
      action->key = std::move(key);
      action->content.template emplace<kTypeIndex<T>>(record);
      action->next.store(nullptr, std::memory_order_relaxed);
    }
    action->pending_readers.store(static_cast<int32_t>(readers_.size()), std::memory_order_relaxed);
    Action* current = pending_last_ != nullptr ? pending_last_ : last_committed_action_;
    current->pending_readers.fetch_sub(1, std::memory_order_acq_rel);
    if (pending_last_ != nullptr) {
      pending_last_->next.store(action, std::memory_order_relaxed);
    } else {
      pending_first_ = action;
    }
    pending_last_ = action;
    ++pending_actions_;
    return readers_[0]->template ApplyActionContent<T>(action, std::move(record));
  }

  template <typename T>
  void CancelDeferredDelete(std::string_view key) {
    std::erase_if(deferred_deletes_, [key](const DeferredDelete& d) {
      return d.content.index() == kTypeIndex<T> && d.key == key;
    });
  }

  // Applies the deletes deferred by a notification, in the order they were asked.
  void ApplyDeferredDeletes() {
    std::vector<DeferredDelete> deletes;
    deletes.swap(deferred_deletes_);
    for (auto& d : deletes) {
      std::visit(
          [&](const auto& empty) {
            using T = std::remove_const_t<typename std::decay_t<decltype(empty)>::element_type>;
            LogWrite<T>(std::move(d.key), std::shared_ptr<const T>());
          },
          d.content);
    }
  }

  // Catches up the readers the writer follows with what is published.
  void FollowReaders() {
    for (int i : followed_readers_) readers_[static_cast<std::size_t>(i)]->FollowCommit();
  }

  // Frees from the oldest action while every reader has passed it; the last
  // published action is never freed here.
  void FreePassedActions() {
    for (;;) {
      Action* oldest = oldest_action_;
      Action* next = oldest->next.load(std::memory_order_relaxed);
      if (next == nullptr || oldest->pending_readers.load(std::memory_order_acquire) > 0) return;
      oldest_action_ = next;
      if (spare_actions_.size() < kSpareActions) {
        oldest->content = typename Action::Content();  // the record goes now
        spare_actions_.push_back(oldest);
      } else {
        delete oldest;
      }
    }
  }

  // Freed actions kept for reuse, so that a write in the steady state allocates
  // no action.
  static constexpr std::size_t kSpareActions = 4096;

  static void FreeChain(Action* action) {
    while (action != nullptr) {
      Action* next = action->next.load(std::memory_order_relaxed);
      delete action;
      action = next;
    }
  }

  // The log: oldest_action_ .. last_published_action_ is what the other readers may
  // reach; then, while publication is held, the unpublished commits from
  // unpublished_first_ to last_committed_action_ (not linked to the published part,
  // so no reader can reach them); then the open transaction, pending_first_ ..
  // pending_last_, linked at its commit.
  Action* oldest_action_ = nullptr;
  Action* last_published_action_ = nullptr;
  Action* unpublished_first_ = nullptr;
  Action* last_committed_action_ = nullptr;
  Action* pending_first_ = nullptr;
  Action* pending_last_ = nullptr;
  std::size_t pending_actions_ = 0;
  std::size_t unpublished_actions_ = 0;
  bool hold_publication_ = false;  // see HoldPublication
  std::vector<std::shared_ptr<Reader>> readers_;
  // A delete asked for while reader 0 notifies: the key and an empty pointer of
  // the record type's alternative.
  struct DeferredDelete {
    std::string key;
    typename Action::Content content;
  };
  std::vector<DeferredDelete> deferred_deletes_;
  std::vector<Action*> spare_actions_;
  std::vector<int> followed_readers_;  // see FollowReader
  bool notifying_ = false;  // reader 0's notification of a commit is running
  const bool check_records_;
  bool outside_commit_ = true;
  const std::thread::id writer_thread_ = std::this_thread::get_id();
};

// One replica of the database, with the views registered on it. Reader 0 is
// driven by the writer; every other reader by one thread of its own through
// UpdateData. Everything here runs on the reader's thread only.
template <typename... Ts>
class NodeDb<Ts...>::Reader {
 public:
  template <typename T>
  using NodeMap = std::map<std::string_view, NodePtr<T>>;  // key views the node's key
  template <typename T>
  using ChangedSet = ChangedNodes<T>;
  using KeptEntry = std::variant<std::shared_ptr<NodeDbViewImpl<Ts>>...>;
  using WeakEntry = std::variant<std::weak_ptr<NodeDbViewImpl<Ts>>...>;
  using AdvanceEntry = std::variant<std::weak_ptr<NodeDbAdvanceView<Ts>>...>;

  Reader(Action* start, bool hashed) : hashed_keys_(hashed), cursor_(start) {}
  virtual ~Reader() {
    // Views that show this reader's maps may outlive it in their handles.
    auto leave = [](const auto& view) { view->LeaveReaderMap(); };
    ProcessView(anonymous_views, leave);
    ProcessView(kept_views, leave);
    ProcessView(weak_views, leave);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // This reader's node of `key`, or empty when it holds no record of T under it.
  template <typename T>
  NodePtr<T> GetNode(std::string_view key) const {
    TakeOver();
    if (!hashed_keys_) {
      const auto& map = std::get<kTypeIndex<T>>(node_maps);
      auto it = map.find(key);
      return it == map.end() ? nullptr : it->second;
    }
    const auto& hashed = std::get<kTypeIndex<T>>(hashed_);
    auto it = hashed.find(key);
    return it == hashed.end() ? nullptr : (*it)->second;
  }

  // The records of T in this reader, in ascending key order.
  template <typename T>
  const NodeMap<T>& GetNodeMap() const {
    TakeOver();
    return std::get<kTypeIndex<T>>(node_maps);
  }

  // The named view `name` of T: the existing one (kept, or weak and still alive)
  // unchanged, else a new one with `filter`, filled from the records present and
  // registered kept (the reader owns it) or weak. Returns a new handle.
  template <typename T>
  std::shared_ptr<NodeDbView<T>> CreateView(const std::string& name, bool keep, Filter<T> filter) {
    TakeOver();
    std::string registry_key = name;
    registry_key += typeid(T).name();
    auto kept = kept_views.find(registry_key);
    auto weak = weak_views.find(registry_key);
    std::shared_ptr<NodeDbViewImpl<T>> view;
    if (kept != kept_views.end()) {
      view = std::get<kTypeIndex<T>>(kept->second);
    } else if (weak != weak_views.end()) {
      view = std::get<kTypeIndex<T>>(weak->second).lock();
    }
    if (!view) {
      view = std::make_shared<NodeDbViewImpl<T>>(std::move(filter), KeyFunc<T>());
      view->tracks_prev = ViewsTrackPrev();
      view->Init(GetNodeMap<T>());
      if (keep) {
        kept_views.emplace(std::move(registry_key),
                           KeptEntry(std::in_place_index<kTypeIndex<T>>, view));
      } else if (weak != weak_views.end()) {
        weak->second = WeakEntry(std::in_place_index<kTypeIndex<T>>, view);
      } else {
        weak_views.emplace(std::move(registry_key),
                           WeakEntry(std::in_place_index<kTypeIndex<T>>, view));
      }
    }
    return std::make_shared<NodeDbView<T>>(std::move(view));
  }

  // A new anonymous view of T, private to the caller (the reader holds it weakly).
  // A key function gives it a secondary index, which NodeMap() then shows.
  template <typename T>
  std::shared_ptr<NodeDbView<T>> CreateView(Filter<T> filter, KeyFunc<T> key_func) {
    TakeOver();
    auto view = std::make_shared<NodeDbViewImpl<T>>(std::move(filter), std::move(key_func));
    view->tracks_prev = ViewsTrackPrev();
    view->Init(GetNodeMap<T>());
    anonymous_views.emplace_back(std::in_place_index<kTypeIndex<T>>, view);
    return std::make_shared<NodeDbView<T>>(std::move(view));
  }

  // A new aggregating view of T, owned by the caller and registered weakly. It is
  // not seeded: records present now take part from their next write on.
  template <typename T>
  std::shared_ptr<NodeDbAdvanceView<T>> CreateAdvanceView(typename NodeDbAdvanceView<T>::KeyFunc key_func,
                                                          typename NodeDbAdvanceView<T>::AggregateFunc aggregate_func,
                                                          typename NodeDbAdvanceView<T>::Filter filter) {
    TakeOver();
    auto view = std::make_shared<NodeDbAdvanceView<T>>(std::move(key_func), std::move(aggregate_func),
                                                       std::move(filter));
    advance_views.emplace_back(std::in_place_index<kTypeIndex<T>>, view);
    return view;
  }

  // Catches up with the published log (readers other than 0, on their own
  // thread): clean step, every action published since the last call, then one
  // commit step and notification for all of them.
  void UpdateData() {
    TakeOver();
    CatchUp();
  }

  // Ends the writer's following of this reader (NodeDb::FollowReader): waits while
  // the writer is catching it up, after which this thread sees the reader as the
  // writer left it and the writer no longer touches it. Every use of the reader's
  // lookups, views and UpdateData does this first; it is cheap once done.
  void TakeOver() const {
    if (follow_.load(std::memory_order_acquire) == kNotFollowed) return;
    for (;;) {
      int expected = kFollowedIdle;
      if (follow_.compare_exchange_weak(expected, kNotFollowed, std::memory_order_acq_rel)) return;
      if (expected == kNotFollowed) return;
      std::this_thread::yield();  // the writer is catching the reader up
    }
  }

  // Writer side of following (see NodeDb::FollowReader).
  void StartFollowing() { follow_.store(kFollowedIdle, std::memory_order_release); }
  void FollowCommit() {
    int expected = kFollowedIdle;
    if (!follow_.compare_exchange_strong(expected, kFollowedBusy, std::memory_order_acq_rel)) return;
    UndoOnUnwind release([this] { follow_.store(kFollowedIdle, std::memory_order_release); });
    CatchUp();
    release.Done();
    follow_.store(kFollowedIdle, std::memory_order_release);
  }

 private:
  // Clean step, every action published since the last call, then one commit step
  // and notification for all of them.
  void CatchUp() {
    CleanCommitData();
    for (;;) {
      Action* next = cursor_->next.load(std::memory_order_acquire);
      if (next == nullptr || next->pending_readers.load(std::memory_order_relaxed) <= 0) break;
      // The action left behind may be freed from here on; it is not touched again.
      cursor_->pending_readers.fetch_sub(1, std::memory_order_acq_rel);
      std::visit(
          [&](const auto& record) {
            using T = typename std::decay_t<decltype(record)>::element_type;
            ApplyActionContent<std::remove_const_t<T>>(next, record);
          },
          next->content);
    }
    CommitData();
    Notify();
  }

 public:
  // Applies one action to this replica and offers the node to the views.
  template <typename T>
  NodePtr<T> ApplyActionContent(Action* action, std::shared_ptr<const T> record) {
    if (applying_ > 0) StopTrackingPrev();  // a write from inside a write
    ++applying_;
    UndoOnUnwind failed([this] {
      --applying_;
      StopTrackingPrev();
    });
    cursor_ = action;
    auto& map = std::get<kTypeIndex<T>>(node_maps);
    auto& hashed = std::get<kTypeIndex<T>>(hashed_);
    NodePtr<T> node;
    if (!hashed_keys_) {
      auto entry = map.lower_bound(std::string_view(action->key));
      if (entry != map.end() && entry->first == action->key) {
        node = entry->second;
        if (!record) map.erase(entry);
      } else {
        node = std::make_shared<ContentNode<T>>(action->key);
        if (record) map.emplace_hint(entry, std::string_view(node->key), node);
      }
    } else if (auto found = hashed.find(std::string_view(action->key)); found != hashed.end()) {
      // The ordered map is touched only when a key comes or goes.
      auto entry = *found;
      node = entry->second;
      if (!record) {
        hashed.erase(found);
        map.erase(entry);
      }
    } else {
      node = std::make_shared<ContentNode<T>>(action->key);
      if (record) {
        auto entry = map.emplace(std::string_view(node->key), node).first;
        hashed.insert(entry);
      }
    }
    std::get<kTypeIndex<T>>(changed_sets).Insert(node);
    {
      typename ContentNode<T>::Writing writing(*node);
      node->content = std::move(record);
      // Only the views of T see the write.
      auto update = [&node](const auto& view) { view->Update(node); };
      ProcessViewsOf<kTypeIndex<T>>(anonymous_views, update);
      ProcessViewsOf<kTypeIndex<T>>(kept_views, update);
      ProcessViewsOf<kTypeIndex<T>>(weak_views, update);
      ProcessViewsOf<kTypeIndex<T>>(advance_views, update);
    }
    failed.Done();
    --applying_;
    return node;
  }

  // Start of a commit cycle: every view forgets its last delivery.
  void CleanCommitData() {
    auto clean = [](const auto& view) { view->CleanCommitData(); };
    ProcessView(anonymous_views, clean);
    ProcessView(kept_views, clean);
    ProcessView(weak_views, clean);
  }

  // Commit step: generations of the changed nodes, type by type, then the
  // aggregating views.
  void CommitData() {
    std::apply([](auto&... changed) { (NodeCommitAdvance(changed), ...); }, changed_sets);
    ProcessView(advance_views, [](const auto& view) { view->CommitData(); });
  }

  // End of a commit cycle: every view delivers its changes. All views set their
  // batch aside first, so that a write made by a callback waits for the next
  // commit in every view instead of joining a batch still to be delivered.
  void Notify() {
    auto seal = [](const auto& view) { view->SealPending(); };
    ProcessView(anonymous_views, seal);
    ProcessView(kept_views, seal);
    ProcessView(weak_views, seal);
    ProcessView(advance_views, seal);
    auto notify = [](const auto& view) { view->Notify(); };
    ProcessView(anonymous_views, notify);
    ProcessView(kept_views, notify);
    ProcessView(weak_views, notify);
    ProcessView(advance_views, notify);
  }

  std::tuple<NodeMap<Ts>...> node_maps;
  std::tuple<ChangedSet<Ts>...> changed_sets;  // changed since the last commit step
  std::map<std::string, KeptEntry> kept_views;  // registry key: name + type-info name
  std::map<std::string, WeakEntry> weak_views;
  std::list<WeakEntry> anonymous_views;  // creation order
  std::list<AdvanceEntry> advance_views;

 private:
  // Whether a view made now may rely on nodes' previous contents (see
  // NodeDbViewImpl::tracks_prev): not in the middle of a write, and not after
  // anything broke the pairing of a node's contents with the views' state.
  bool ViewsTrackPrev() const { return views_track_prev_ && applying_ == 0; }

  void StopTrackingPrev() {
    views_track_prev_ = false;
    auto stop = [](const auto& view) { view->tracks_prev = false; };
    ProcessView(anonymous_views, stop);
    ProcessView(kept_views, stop);
    ProcessView(weak_views, stop);
  }

  // Beside each node map: its entries (which never move), hashed and found by their
  // key, so a write to a key that exists costs one hash lookup. An entry holds only the
  // map iterator (the key is read through it): a slot per record per reader all day.
  template <typename T>
  struct EntryKey {
    using is_transparent = void;
    using Entry = typename NodeMap<T>::iterator;
    static std::string_view Of(std::string_view key) { return key; }
    static std::string_view Of(const Entry& entry) { return entry->first; }
  };
  template <typename T>
  struct EntryHash : EntryKey<T> {
    template <typename K>
    std::size_t operator()(const K& key) const {
      return std::hash<std::string_view>()(EntryKey<T>::Of(key));
    }
  };
  template <typename T>
  struct EntryEqual : EntryKey<T> {
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return EntryKey<T>::Of(a) == EntryKey<T>::Of(b);
    }
  };
  template <typename T>
  using HashIndex = tsl::hopscotch_set<typename NodeMap<T>::iterator, EntryHash<T>, EntryEqual<T>>;
  std::tuple<HashIndex<Ts>...> hashed_;
  // Whether hashed_ is kept. The other readers find keys through their ordered maps: each is
  // driven by a thread of its own (by the writer only until that thread takes it over), and a
  // hash slot per record per reader is memory kept all day.
  const bool hashed_keys_;

  static constexpr int kNotFollowed = 0;
  static constexpr int kFollowedIdle = 1;
  static constexpr int kFollowedBusy = 2;
  mutable std::atomic<int> follow_{kNotFollowed};  // see NodeDb::FollowReader
  Action* cursor_;  // the last action applied
  int applying_ = 0;  // writes being applied (more than one: nested)
  bool views_track_prev_ = true;
};

}  // namespace hwlib

// The views of record type T and the node map they show. `kind` is `extern` for the
// declaration every user must see, empty for the one instantiating unit.
#define HWLIB_NODEDB_VIEWS(kind, T)                                                    \
  kind template class hwlib::NodeDbViewImpl<T>;                                        \
  kind template class hwlib::NodeDbView<T>;                                            \
  kind template class hwlib::NodeDbAdvanceView<T>;                                     \
  kind template class hwlib::AddressOrderedSet<std::shared_ptr<hwlib::ContentNode<T>>, \
                                               hwlib::NodeDbViewImpl<T>::Deleted>;     \
  kind template class std::map<std::string_view, std::shared_ptr<hwlib::ContentNode<T>>>

// The member templates of the concrete database Db (a type name) for its record type
// T; `kind` as for HWLIB_NODEDB_VIEWS.
#define HWLIB_NODEDB_RECORD(kind, Db, T)                                                                     \
  kind template Db::NodePtr<T> Db::ReplaceRecord<T>(const std::shared_ptr<const T>&);                        \
  kind template Db::NodePtr<T> Db::ReplaceRecord<T>(const std::shared_ptr<T>&);                              \
  kind template Db::NodePtr<T> Db::ReplaceRecord<T>(std::string_view,                                        \
                                                    const std::function<void(std::shared_ptr<T>)>&);         \
  kind template Db::NodePtr<T> Db::DeleteRecord<T>(std::string_view);                                        \
  kind template std::shared_ptr<hwlib::NodeDbView<T>> Db::CreateView<T>(Db::Filter<T>, Db::KeyFunc<T>);      \
  kind template Db::NodePtr<T> Db::Reader::GetNode<T>(std::string_view) const;                               \
  kind template const Db::Reader::NodeMap<T>& Db::Reader::GetNodeMap<T>() const;                             \
  kind template std::shared_ptr<hwlib::NodeDbView<T>> Db::Reader::CreateView<T>(const std::string&, bool,    \
                                                                                Db::Filter<T>);              \
  kind template std::shared_ptr<hwlib::NodeDbView<T>> Db::Reader::CreateView<T>(Db::Filter<T>,               \
                                                                                Db::KeyFunc<T>);             \
  kind template std::shared_ptr<hwlib::NodeDbAdvanceView<T>> Db::Reader::CreateAdvanceView<T>(               \
      hwlib::NodeDbAdvanceView<T>::KeyFunc, hwlib::NodeDbAdvanceView<T>::AggregateFunc,                      \
      hwlib::NodeDbAdvanceView<T>::Filter)

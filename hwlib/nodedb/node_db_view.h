// Views: the records of one type in one reader that pass a filter, with the set of
// those changed since the last commit and named after-commit callbacks.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nodedb/callback_walk.h"
#include "nodedb/content_node.h"
#include "nodedb/node_set.h"

namespace hwlib {

// Shared view names: components that need the same view of one record type on
// one reader ask for it under these names and share its work.
namespace ReuseViewKey {
inline const std::string kAccount = "keep_account";
inline const std::string kPosition = "keep_position";
inline const std::string kLogin = "keep_login";
inline const std::string kOrder = "keep_order";
inline const std::string kAliveOrder = "keep_alive_order";
inline const std::string kTrade = "keep_trade";
inline const std::string kExecOrder = "keep_exec_order";
inline const std::string kSelfCloseOrder = "keep_self_close_order";
inline const std::string kCusCombinePosition = "keep_ccposition";
inline const std::string kSecurityOrder = "keep_st_order";
inline const std::string kSecurityAliveOrder = "keep_st_alive_order";
inline const std::string kInstrument = "keep_instrument";
inline const std::string kSingleExchange = "keep_sg_exchange";
inline const std::string kProduct = "keep_product";
}  // namespace ReuseViewKey

// Undoes a step when the scope is left by an exception.
template <typename F>
class UndoOnUnwind {
 public:
  explicit UndoOnUnwind(F undo) : undo_(std::move(undo)) {}
  ~UndoOnUnwind() {
    if (!done_) undo_();
  }
  UndoOnUnwind(const UndoOnUnwind&) = delete;
  UndoOnUnwind& operator=(const UndoOnUnwind&) = delete;
  void Done() { done_ = true; }

 private:
  F undo_;
  bool done_ = false;
};

// One view of record type T in one reader. Created by Reader::CreateView, owned by
// its handles (and, for a named kept view, by the reader), driven by the reader's
// apply and commit steps on the reader's thread. Its state is public so that the
// reader and the handles reach it directly; users go through NodeDbView.
template <typename T>
class NodeDbViewImpl {
 public:
  using Node = ContentNode<T>;
  using NodePtr = std::shared_ptr<Node>;
  using Record = std::shared_ptr<const T>;
  using Filter = std::function<bool(const Record&)>;
  using KeyFunc = std::function<std::string(const Record&)>;
  using NodeMap = std::map<std::string_view, NodePtr>;
  // A deleted node never gets a record again (a new write makes a new node).
  struct Deleted {
    bool operator()(const NodePtr& node) const { return !node->content; }
  };
  using NodeSet = AddressOrderedSet<NodePtr, Deleted>;  // by node address
  using UpdateCallback = std::function<void(const NodePtr&)>;
  using CommitCallback = std::function<void(const NodePtr&, bool)>;

  NodeDbViewImpl(Filter view_filter, KeyFunc view_key_func)
      : filter(std::move(view_filter)), key_func(std::move(view_key_func)) {}
  virtual ~NodeDbViewImpl() = default;
  NodeDbViewImpl(const NodeDbViewImpl&) = delete;
  NodeDbViewImpl& operator=(const NodeDbViewImpl&) = delete;

  // Fills a new view from a reader's node map of T: every node whose content
  // qualifies becomes a member; nothing becomes pending. A view without filter and
  // key function has every record as member: it shows the reader's map itself
  // (which must outlive it or be let go by LeaveReaderMap) instead of a copy.
  void Init(const NodeMap& node_map) {
    if (!filter && !key_func) {
      reader_map = &node_map;
      return;
    }
    for (const auto& [key, node] : node_map) {
      if (!node->content) continue;
      if (filter && !filter(node->content)) continue;
      SetMember(node);
      if (key_func) IndexMember(node, key_func(node->content));
    }
  }

  // Takes in one applied write of `node`: `content` is the record after it (empty
  // for a delete), PrevContent() the record before it in this reader.
  void Update(const NodePtr& node) {
    if (!node->content) {
      if (!node->PrevContent()) return;
      // The filter is not consulted: whatever the record was, it leaves.
      pending.EraseGone(node);
      notifying.EraseGone(node);  // deleted by a callback before its view's turn
      EraseMember(node);
      return;
    }
    const bool now = !filter || filter(node->content);
    // While the view tracks previous contents, a node is a member exactly when its
    // previous content qualifies, which spares the member-map lookup when
    // membership does not change.
    const bool before = Qualifies(node->PrevContent());
    if (now) {
      if (!tracks_prev || !before) SetMember(node);
      if (key_func) IndexMember(node, key_func(node->content));
    } else if (!tracks_prev || before) {
      EraseMember(node);
    }
    const bool call_update = !update_callbacks.empty() && (now || before);
    const bool report =
        now || (node->commit_content == node->PrevContent() ? before : Qualifies(node->commit_content));
    if (call_update) WalkCallbacks(update_callbacks, walk_depth, node);
    if (report) pending.insert(node);
  }

  // First half of a notification: the nodes to deliver are set aside before any
  // callback of the reader's step runs, so that a write made by a callback lands
  // in `pending` for the next commit instead of in the batch being delivered.
  void SealPending() {
    if (notifying.empty()) {
      notifying.swap(pending);
    } else {
      notifying.merge(pending);  // left over by a notification that threw
      pending.clear();           // merge leaves behind the nodes already in both
    }
  }

  // Delivers the sealed batch to every active after-commit callback, node by node
  // in address order, callbacks in name order, the last node with the flag set;
  // then the batch becomes the last-commit set. If a callback throws, the batch
  // goes back to `pending` and `last_commit` stays as the clean step left it.
  void Notify() {
    if (notifying.empty()) {  // nothing changed: the batch delivered is empty
      last_commit.clear();
      return;
    }
    NodeSet batch;
    batch.swap(notifying);
    UndoOnUnwind restore([&] { pending.merge(batch); });
    for (auto it = batch.begin(); it != batch.end(); ++it) {
      // A callback may delete a record further on in this batch: deletes are
      // never delivered, and the flag goes with the last node still delivered.
      if (!(*it)->content) continue;
      auto next = std::next(it);
      while (next != batch.end() && !(*next)->content) ++next;
      WalkCallbacks(commit_callbacks, walk_depth, *it, next == batch.end());
    }
    restore.Done();
    batch.EraseIf([](const NodePtr& node) { return !node->content; });
    last_commit.swap(batch);
    // The storage of the set that last_commit held goes round to the next batch, so that a
    // commit in the steady state allocates no set.
    batch.clear();
    if (notifying.empty()) notifying.swap(batch);
  }

  // Clean step of a commit cycle: forget the nodes of the previous delivery.
  void CleanCommitData() { last_commit.clear(); }

  const NodeMap& Members() const { return key_func ? index : reader_map ? *reader_map : nodes; }

  // The reader that owns the map this view shows is going away: the view shows no member.
  void LeaveReaderMap() { reader_map = nullptr; }

  Filter filter;
  KeyFunc key_func;
  NodeMap nodes;        // record key (viewing the node's key) -> node; unused with reader_map
  const NodeMap* reader_map = nullptr;  // the reader's own map of T, for a view of every record
  NodeMap index;        // index value (viewing an index_keys string) -> node
  // The index values in use, each with the members that yield it, in the order of
  // their last indexing write; `index` shows the newest of each group, so a member
  // that leaves never takes another member's entry with it.
  std::map<std::string, std::vector<NodePtr>, std::less<>> index_keys;
  NodeSet pending;      // changed since the last notification
  NodeSet last_commit;  // delivered by the last notification, until the next clean step
  CallbackMap<UpdateCallback> update_callbacks;
  CallbackMap<CommitCallback> commit_callbacks;

  NodeSet notifying;  // sealed, being delivered
  int walk_depth = 0;
  // Membership equals "previous content qualifies" at every Update. The reader
  // clears it for good when a write could break that (a write nested in a write,
  // a write that threw, a view made in the middle of a write).
  bool tracks_prev = true;

 private:
  using IndexGroups = std::map<std::string, std::vector<NodePtr>, std::less<>>;

  bool Qualifies(const Record& record) const { return record && (!filter || filter(record)); }

  void SetMember(const NodePtr& node) {
    if (reader_map) return;
    auto [it, inserted] = nodes.try_emplace(std::string_view(node->key), node);
    if (!inserted && it->second != node) {
      // A stale node of the same key: re-key the entry on the current node's text.
      nodes.erase(it);
      nodes.emplace(std::string_view(node->key), node);
    }
  }

  void EraseMember(const NodePtr& node) {
    if (reader_map) return;
    auto it = nodes.find(std::string_view(node->key));
    if (it != nodes.end() && it->second == node) nodes.erase(it);
    if (key_func) UnindexMember(node);
  }

  void IndexMember(const NodePtr& node, std::string value) {
    auto found = indexed_under.find(node.get());
    if (found != indexed_under.end()) {
      if (found->second->first == value) {
        auto& group = found->second->second;
        if (group.back() != node) {
          std::erase(group, node);
          group.push_back(node);
        }
        index.insert_or_assign(std::string_view(found->second->first), node);
        return;
      }
      UnindexMember(node);
    }
    auto group = index_keys.try_emplace(std::move(value)).first;
    group->second.push_back(node);
    index.insert_or_assign(std::string_view(group->first), node);
    indexed_under.emplace(node.get(), group);
  }

  void UnindexMember(const NodePtr& node) {
    auto found = indexed_under.find(node.get());
    if (found == indexed_under.end()) return;
    auto group = found->second;
    indexed_under.erase(found);
    std::erase(group->second, node);
    if (group->second.empty()) {
      index.erase(std::string_view(group->first));
      index_keys.erase(group);
    } else {
      index.insert_or_assign(std::string_view(group->first), group->second.back());
    }
  }

  // The index value each indexed member was entered under.
  std::unordered_map<const Node*, typename IndexGroups::iterator> indexed_under;
};

// A caller's handle on a view. Every CreateView call returns a new one; handles of
// one named view share it. Destroying a handle switches off the callbacks
// registered through it; the view lives on while anything else holds it.
template <typename T>
class NodeDbView {
 public:
  using Impl = NodeDbViewImpl<T>;
  using NodePtr = typename Impl::NodePtr;
  using NodeMapType = typename Impl::NodeMap;
  using NodeSet = typename Impl::NodeSet;
  using CommitCallback = typename Impl::CommitCallback;
  using UpdateCallback = typename Impl::UpdateCallback;

  explicit NodeDbView(std::shared_ptr<Impl> view) : impl(std::move(view)) {}
  virtual ~NodeDbView() {
    for (const auto& name : update_callback_names) SwitchOffCallback(impl->update_callbacks, name);
    for (const auto& name : commit_callback_names) SwitchOffCallback(impl->commit_callbacks, name);
  }
  NodeDbView(const NodeDbView&) = delete;
  NodeDbView& operator=(const NodeDbView&) = delete;

  // Registers `callback` under `name`, to be called at each commit with every
  // changed node of the view and a flag that is true for the last node of the
  // batch. Replaces the function of an existing entry of that name (whichever
  // handle registered it). Must not be called by a callback for its own name.
  void AfterCommit(const std::string& name, CommitCallback callback) {
    SetCallback(impl->commit_callbacks, name, std::move(callback));
    commit_callback_names.insert(name);
  }

  // Registers `callback` under `name`, to be called during every write that the
  // view can see: the record is in the view after the write or was just before it.
  void OnUpdate(const std::string& name, UpdateCallback callback) {
    SetCallback(impl->update_callbacks, name, std::move(callback));
    update_callback_names.insert(name);
  }

  // The view's members in ascending key order: by index value for a view with a
  // key function, else by record key.
  const NodeMapType& NodeMap() const { return impl->Members(); }

  // The nodes the view's last notification delivered, until the reader's next
  // commit cycle begins. Read it right after Reader::UpdateData to learn that
  // call's changes without a callback.
  const NodeSet& LastCommitNodes() const { return impl->last_commit; }

  // The nodes changed since the last notification (not yet delivered), by address.
  const NodeSet& PendingNodes() const { return impl->pending; }

  std::shared_ptr<Impl> impl;
  std::set<std::string> update_callback_names;
  std::set<std::string> commit_callback_names;
};

}  // namespace hwlib

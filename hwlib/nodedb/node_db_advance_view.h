// Aggregating views: records of one type derived from the source records of that
// type that map to one derived key, kept in derived nodes owned by the view.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "nodedb/callback_walk.h"
#include "nodedb/content_node.h"
#include "nodedb/node_db_view.h"

namespace hwlib {

// Created with Reader::CreateAdvanceView and owned by its creator; the reader holds
// it weakly and drives it after the ordinary views in every apply, commit and
// notify step. Derived nodes are never removed while the view lives.
template <typename T>
class NodeDbAdvanceView {
 public:
  using Node = ContentNode<T>;
  using NodePtr = std::shared_ptr<Node>;
  using Record = std::shared_ptr<const T>;
  using KeyFunc = std::function<std::string(const Record&)>;
  // (derived node, new derived record to change, source record, merge flag):
  // takes the source's contribution out (false) or puts it in (true).
  using AggregateFunc = std::function<void(const NodePtr&, T*, const T*, bool)>;
  using Filter = std::function<bool(const Record&)>;
  using CommitCallback = std::function<void(const NodePtr&, bool)>;

  // Where one source node's content moved since the last notification.
  struct SourceNodeCommitChange {
    NodePtr split_node;  // left at its first change; empty when that change split nothing
    NodePtr merge_node;  // in after its latest change; empty when that merged nothing
  };
  using SourceChanges = std::map<NodePtr, SourceNodeCommitChange>;

  NodeDbAdvanceView(KeyFunc view_key_func, AggregateFunc view_aggregate_func, Filter view_filter)
      : key_func(std::move(view_key_func)),
        aggregate_func(std::move(view_aggregate_func)),
        filter(std::move(view_filter)) {}
  NodeDbAdvanceView(const NodeDbAdvanceView&) = delete;
  NodeDbAdvanceView& operator=(const NodeDbAdvanceView&) = delete;

  // Takes the source record's contribution out of the derived node of its key;
  // returns that node, or empty when the key has none (nothing is created).
  NodePtr SplitContent(Record source) {
    const std::string key = key_func(source);
    auto it = nodes.find(std::string_view(key));
    if (it == nodes.end()) return nullptr;
    NodePtr derived = it->second;
    Aggregate(derived, *source, false);
    return derived;
  }

  // Puts the source record's contribution into the derived node of its key,
  // creating the node with a default record when the key is new; returns it.
  NodePtr MergeContent(Record source) {
    const std::string key = key_func(source);
    auto it = nodes.find(std::string_view(key));
    NodePtr derived;
    if (it != nodes.end()) {
      derived = it->second;
    } else {
      derived = std::make_shared<Node>(key);
      nodes.emplace_hint(it, std::string_view(derived->key), derived);
    }
    Aggregate(derived, *source, true);
    return derived;
  }

  // Takes in one applied write of the source node `node`.
  void Update(const NodePtr& node) {
    NodePtr split = Qualifies(node->PrevContent()) ? SplitContent(node->PrevContent()) : nullptr;
    NodePtr merged = Qualifies(node->content) ? MergeContent(node->content) : nullptr;
    if (split && split != merged) {
      sources[split].erase(node);
      pending.insert(split);
    }
    if (merged) {
      sources[merged].insert(node);
      pending.insert(merged);
    }
    auto change = source_changes.find(node);
    if (change != source_changes.end()) {
      change->second.merge_node = merged;
    } else if (split || merged) {
      source_changes.emplace(node, SourceNodeCommitChange{split, merged});
    }
  }

  // Commit step: moves the generations of the pending derived nodes.
  void CommitData() {
    for (const auto& derived : pending) {
      derived->prev_commit_content = derived->commit_content;
      derived->commit_content = derived->content;
    }
  }

  // First half of a notification (see NodeDbViewImpl::SealPending). The sealed
  // moves are what CommitChanges() shows to the callbacks.
  void SealPending() {
    if (notifying.empty()) {
      notifying.swap(pending);
      commit_changes.swap(source_changes);
    } else {  // left over by a notification that threw
      notifying.merge(pending);
      pending.clear();  // merge leaves behind the nodes already in both
      AppendChanges(commit_changes, source_changes);
    }
  }

  // Delivers the sealed derived nodes to every active callback, in address order,
  // the last with the flag set, then forgets them and their source moves. If a
  // callback throws, both go back to be delivered with the next commit.
  void Notify() {
    std::set<NodePtr> batch;
    batch.swap(notifying);
    UndoOnUnwind restore([&] {
      pending.merge(batch);
      AppendChanges(commit_changes, source_changes);
      source_changes.swap(commit_changes);
    });
    const std::size_t count = batch.size();
    std::size_t i = 0;
    for (const auto& derived : batch) {
      ++i;
      WalkCallbacks(commit_callbacks, walk_depth, derived, i == count);
    }
    restore.Done();
    commit_changes.clear();
  }

  // Source moves of the commit being notified; read from inside a callback.
  const SourceChanges& CommitChanges() const { return commit_changes; }

  // Registers `callback` under `name`, active, replacing an existing function.
  void AfterCommit(const std::string& name, CommitCallback callback) {
    SetCallback(commit_callbacks, name, std::move(callback));
  }

  // Switches the callback of `name` off; the next delivering walk erases it.
  void RemoveAfterCommit(const std::string& name) { SwitchOffCallback(commit_callbacks, name); }

  KeyFunc key_func;
  AggregateFunc aggregate_func;
  Filter filter;
  std::map<std::string_view, NodePtr> nodes;  // derived key (viewing the node's key) -> node
  std::set<NodePtr> pending;                  // derived nodes touched since the last notification
  std::map<NodePtr, std::set<NodePtr>> sources;  // derived node -> source nodes merged into it
  SourceChanges source_changes;
  CallbackMap<CommitCallback> commit_callbacks;

  std::set<NodePtr> notifying;
  SourceChanges commit_changes;
  int walk_depth = 0;

 private:
  bool Qualifies(const Record& record) const { return record && (!filter || filter(record)); }

  // Folds the later moves `newer` into `older` (a source keeps the node it left
  // first and takes the node it is in last) and empties `newer`.
  static void AppendChanges(SourceChanges& older, SourceChanges& newer) {
    for (auto& [source, change] : newer) {
      auto [it, inserted] = older.try_emplace(source, change);
      if (!inserted) it->second.merge_node = change.merge_node;
    }
    newer.clear();
  }

  // Runs the aggregate function on a fresh copy of the derived record (a default
  // record when the node has none yet) and stores the copy as the node's content.
  void Aggregate(const NodePtr& derived, const T& source, bool merge) {
    auto record = derived->content ? std::make_shared<T>(*derived->content) : std::make_shared<T>();
    aggregate_func(derived, record.get(), &source, merge);
    derived->content = std::move(record);
  }
};

}  // namespace hwlib

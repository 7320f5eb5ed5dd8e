// The nodes a reader changed since its last commit step, each once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "nodedb/content_node.h"

namespace hwlib {

// A vector in order of first change; the node's own flag keeps it to one entry per
// node, so taking a change costs neither a search nor, in the common case, an
// allocation. A node belongs to one reader, so one flag serves.
template <typename T>
class ChangedNodes {
 public:
  using NodePtr = std::shared_ptr<ContentNode<T>>;
  using const_iterator = typename std::vector<NodePtr>::const_iterator;

  // Adds `node` unless it is already in.
  void Insert(const NodePtr& node) {
    if (node->changed) return;
    node->changed = true;
    nodes_.push_back(node);
  }

  // Calls `f` with every node, then empties the set (keeping its storage).
  template <typename F>
  void Drain(F f) {
    for (const auto& node : nodes_) {
      node->changed = false;
      f(*node);
    }
    nodes_.clear();
  }

  // As Drain, but first calls `quiet` with every node of the previous Advance that has not
  // changed since, and keeps this call's nodes for the next one.
  template <typename Quiet, typename F>
  void Advance(Quiet quiet, F f) {
    for (const auto& node : last_) {
      if (!node->changed) quiet(*node);
    }
    last_.clear();
    for (const auto& node : nodes_) {
      node->changed = false;
      f(*node);
    }
    nodes_.swap(last_);
  }

  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  std::size_t count(const NodePtr& node) const { return std::count(nodes_.begin(), nodes_.end(), node); }
  const_iterator begin() const { return nodes_.begin(); }
  const_iterator end() const { return nodes_.end(); }

 private:
  std::vector<NodePtr> nodes_;
  std::vector<NodePtr> last_;  // the nodes of the last Advance
};

}  // namespace hwlib

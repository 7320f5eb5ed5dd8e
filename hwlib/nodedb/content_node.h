// The node of one record key inside one reader, and references to nodes.
#pragma once

#include <compare>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace hwlib {

// One key's node in one reader of a node database. Records are shared read-only;
// a change stores a new record pointer in `content` and the commit step moves the
// older generations along. An empty pointer means "no record". A node is kept per
// record per reader all day, so it holds nothing that the writes do not need.
template <typename T>
struct ContentNode {
  explicit ContentNode(std::string_view node_key) : key(node_key) {}
  ContentNode(const ContentNode&) = delete;
  ContentNode& operator=(const ContentNode&) = delete;

  // The content before the write being applied to this node on this thread; `content`
  // itself between writes (and after a write that threw).
  const std::shared_ptr<const T>& PrevContent() const {
    for (auto it = writes_.rbegin(); it != writes_.rend(); ++it) {
      if (it->node == this) return it->prev;
    }
    return content;
  }

  // Marks the node as being written on this thread until the scope ends: PrevContent
  // yields the content it holds now. Take it before `content` changes.
  class Writing {
   public:
    explicit Writing(const ContentNode& node) { writes_.push_back({&node, node.content}); }
    ~Writing() { writes_.pop_back(); }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;
  };

  // The last write this reader applied (empty after a delete).
  std::shared_ptr<const T> content;
  // The content as of this reader's last commit step.
  std::shared_ptr<const T> commit_content;
  // The content as of the commit step before that.
  std::shared_ptr<const T> prev_commit_content;
  // Never changes: maps, views and references hold string views into it.
  const std::string key;
  // In its reader's changed set (see ChangedNodes); touched by that reader only.
  bool changed = false;

 private:
  // The writes being applied on this thread, innermost last (a write made by a view's
  // callback nests in the write that called it). The previous content lives here for
  // the span of a write instead of in every node all day. A deque, so that a nested
  // write leaves the references PrevContent handed out valid.
  struct WriteMark {
    const ContentNode* node;
    std::shared_ptr<const T> prev;
  };
  static inline thread_local std::deque<WriteMark> writes_;
};

// A reference from one record to another record's node. It keeps the node alive;
// once the node has left its reader it shows the node's last contents.
// References order by key, byte by byte, so two references to different nodes
// with equal keys are equivalent.
template <typename T>
struct NodePointer {
  NodePointer() = default;
  NodePointer(std::shared_ptr<ContentNode<T>> target)  // NOLINT: converting by design
      : node(std::move(target)), key(node ? std::string_view(node->key) : std::string_view()) {}
  NodePointer(const NodePointer&) = default;
  NodePointer& operator=(const NodePointer&) = default;
  NodePointer(NodePointer&& other) noexcept : node(std::move(other.node)), key(other.key) {
    other.key = {};
  }
  NodePointer& operator=(NodePointer&& other) noexcept {
    node = std::move(other.node);
    key = other.key;
    other.key = {};
    return *this;
  }
  NodePointer& operator=(std::shared_ptr<ContentNode<T>> target) {
    node = std::move(target);
    key = node ? std::string_view(node->key) : std::string_view();
    return *this;
  }

  friend bool operator<(const NodePointer& a, const NodePointer& b) { return a.key < b.key; }

  std::shared_ptr<ContentNode<T>> node;
  // Views node->key; empty when node is empty.
  std::string_view key;
};

}  // namespace hwlib

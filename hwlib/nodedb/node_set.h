// A set of nodes in node-address order, built for the views' change sets: taking
// a change appends a pointer, and the set is sorted and freed of repeats only when
// it is read or has doubled since it was last put in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

namespace hwlib {

// Never true: for sets whose members do not leave by themselves.
struct NeverGone {
  template <typename Ptr>
  bool operator()(const Ptr&) const {
    return false;
  }
};

// Ptr is a smart pointer to a node, ordered by address (std::less, as std::set of
// it would be). Reading members put the set in order first, so they are not for
// use by two threads at once (a view belongs to one reader, which is one thread).
// Gone(node) tells a member that has left for good (see EraseGone).
template <typename Ptr, typename Gone = NeverGone>
class AddressOrderedSet {
 public:
  using value_type = Ptr;
  using const_iterator = typename std::vector<Ptr>::const_iterator;

  // Adds `node`; a node already in stays once.
  void insert(const Ptr& node) {
    if (!items_.empty() && items_.back() == node) return;
    items_.push_back(node);
    if (items_.size() >= 2 * ordered_ + 32) Order();
  }

  // Removes `node` if it is in.
  void erase(const Ptr& node) {
    if (items_.empty()) return;
    Order();
    auto it = std::lower_bound(items_.begin(), items_.end(), node, std::less<Ptr>());
    if (it != items_.end() && *it == node) {
      items_.erase(it);
      ordered_ = items_.size();
    }
  }

  // Removes `node`, for which Gone is true from now on: at once when it is the
  // newest entry, else when the set is next put in order, so that removing many
  // nodes costs no search each.
  void EraseGone(const Ptr& node) {
    if (!items_.empty() && items_.back() == node) {
      items_.pop_back();
      ordered_ = std::min(ordered_, items_.size());
    }
    gone_ = true;  // an earlier entry of it may remain
  }

  // Moves every node of `other` in; `other` ends empty.
  void merge(AddressOrderedSet& other) {
    items_.insert(items_.end(), std::make_move_iterator(other.items_.begin()),
                  std::make_move_iterator(other.items_.end()));
    gone_ = gone_ || other.gone_;
    other.clear();
    Order();
  }

  // Removes the nodes for which `pred` is true.
  template <typename Pred>
  void EraseIf(Pred pred) {
    Order();
    std::erase_if(items_, pred);
    ordered_ = items_.size();
  }

  void clear() {
    items_.clear();
    ordered_ = 0;
    gone_ = false;
  }
  void swap(AddressOrderedSet& other) noexcept {
    items_.swap(other.items_);
    std::swap(ordered_, other.ordered_);
    std::swap(gone_, other.gone_);
  }

  bool empty() const {
    if (gone_) Order();
    return items_.empty();
  }
  std::size_t size() const {
    Order();
    return items_.size();
  }
  std::size_t count(const Ptr& node) const {
    Order();
    return std::binary_search(items_.begin(), items_.end(), node, std::less<Ptr>()) ? 1 : 0;
  }
  const_iterator begin() const {
    Order();
    return items_.begin();
  }
  const_iterator end() const {
    Order();
    return items_.end();
  }

 private:
  void Order() const {
    if (gone_) {
      gone_ = false;
      const std::size_t before = items_.size();
      std::erase_if(items_, Gone());
      if (items_.size() != before) ordered_ = 0;  // order again: the prefix moved
    }
    if (ordered_ == items_.size()) return;
    // Only the tail is new: sort it and merge it into the ordered prefix, instead of
    // sorting the whole vector again (a sorted prefix is a poor case for introsort).
    const auto middle = items_.begin() + static_cast<std::ptrdiff_t>(ordered_);
    std::sort(middle, items_.end(), std::less<Ptr>());
    if (ordered_ > 0 && *middle < *std::prev(middle)) {
      std::inplace_merge(items_.begin(), middle, items_.end(), std::less<Ptr>());
    }
    items_.erase(std::unique(items_.begin(), items_.end()), items_.end());
    ordered_ = items_.size();
  }

  mutable std::vector<Ptr> items_;
  mutable std::size_t ordered_ = 0;  // items_ is in order and unique up to here
  mutable bool gone_ = false;        // members that left by EraseGone may remain
};

}  // namespace hwlib

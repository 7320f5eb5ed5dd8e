// A set of texts packed into one shared, read-only block.
//
// Records keep small sets of texts (an order's tags, the keys of the trades applied to it) all
// day, mostly empty or of one element. A std::set<std::string> takes 48 bytes empty and a node
// and often a text allocation per element, and every copy of a record copies them all. A
// PackedStringSet is one pointer: empty is null; otherwise one block holds the texts in
// ascending byte order, each once, and copies share it (an atomic count, so records may be
// copied on any thread). A change builds a new block; the set's written form and order are those
// of a std::set<std::string>.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hwlib {

class PackedStringSet {
  struct Block;

 public:
  using value_type = std::string_view;
  using size_type = std::size_t;

  // Walks the texts in ascending order; yields views into the block.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    const_iterator() = default;
    std::string_view operator*() const { return {at_ + sizeof(uint32_t), Length()}; }
    const_iterator& operator++() {
      at_ += sizeof(uint32_t) + Length();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

   private:
    friend class PackedStringSet;
    explicit const_iterator(const char* at) : at_(at) {}
    uint32_t Length() const;
    const char* at_ = nullptr;
  };
  using iterator = const_iterator;

  PackedStringSet() = default;
  PackedStringSet(std::initializer_list<std::string_view> texts) { Build(std::vector<std::string_view>(texts)); }
  // Texts in any order, repeats allowed.
  template <typename It>
  PackedStringSet(It first, It last) {
    std::vector<std::string_view> texts;
    for (; first != last; ++first) texts.emplace_back(*first);
    Build(std::move(texts));
  }
  PackedStringSet(const std::set<std::string>& set)  // NOLINT: converting by design
      : PackedStringSet(set.begin(), set.end()) {}
  PackedStringSet(const PackedStringSet& other) noexcept;
  PackedStringSet(PackedStringSet&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  PackedStringSet& operator=(const PackedStringSet& other) noexcept;
  PackedStringSet& operator=(PackedStringSet&& other) noexcept;
  ~PackedStringSet() { Release(); }

  // The texts as a std::set, for the tables and protocols that keep one.
  operator std::set<std::string>() const;  // NOLINT: converting by design

  const_iterator begin() const;
  const_iterator end() const;
  size_type size() const;
  bool empty() const { return block_ == nullptr; }
  size_type count(std::string_view text) const { return contains(text) ? 1 : 0; }
  bool contains(std::string_view text) const;

  // Adds text unless it is in; true when it was added.
  bool insert(std::string_view text);
  template <typename It>
  void insert(It first, It last) {
    std::vector<std::string_view> texts(begin(), end());
    for (; first != last; ++first) texts.emplace_back(*first);
    Build(std::move(texts));
  }
  // Removes text; how many were removed (0 or 1).
  size_type erase(std::string_view text);
  void clear() { Release(); }

  friend bool operator==(const PackedStringSet& a, const PackedStringSet& b);

 private:
  // Sorts and deduplicates texts into a new block that replaces this one (the views may point
  // into it).
  void Build(std::vector<std::string_view> texts);
  void Release() noexcept;

  const Block* block_ = nullptr;
};

}  // namespace hwlib

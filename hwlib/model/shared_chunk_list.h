// A list of shared elements that versions of a record share: the elements sit in chunks of
// at most kChunk, the chunks in a spine, and a copy of the list shares the spine (one
// reference count). A change copies the spine's chunk pointers and the one chunk it touches,
// so appending at the back, taking from the front or replacing one element costs
// O(size / kChunk + kChunk) whatever the list holds, and never changes what an earlier copy
// reads. Elements are handed out read-only; a change goes through the list.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace hwlib {

// No per-chunk sum.
struct NoChunkMeasure {};

// Measure (optional) maps an element to a double kept summed per chunk, so that Measure()
// costs O(size / kChunk): the sum of the chunk sums, each taken in element order.
template <typename T, typename MeasureFn = NoChunkMeasure, std::size_t kChunk = 64>
class SharedChunkList {
  static_assert(kChunk >= 2);

 public:
  using value_type = std::shared_ptr<T>;
  using size_type = std::size_t;
  using reference = const value_type&;
  using const_reference = const value_type&;
  // What a reader fills before the list is built from it (the serializer's load path).
  using load_type = std::vector<value_type>;

 private:
  struct Chunk {
    std::vector<value_type> items;
    double measure = 0;

    void Remeasure() {
      if constexpr (!std::is_same_v<MeasureFn, NoChunkMeasure>) {
        double sum = 0;
        for (const auto& item : items) {
          if (item) sum += MeasureFn{}(*item);
        }
        measure = sum;
      }
    }
  };
  using ChunkPtr = std::shared_ptr<const Chunk>;
  struct Spine {
    std::vector<ChunkPtr> chunks;
    size_type size = 0;
  };

 public:
  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = SharedChunkList::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    reference operator*() const { return spine_->chunks[chunk_]->items[item_]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++item_ == spine_->chunks[chunk_]->items.size()) {
        ++chunk_;
        item_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    const_iterator& operator--() {
      if (item_ == 0) {
        --chunk_;
        item_ = spine_->chunks[chunk_]->items.size() - 1;
      } else {
        --item_;
      }
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator before = *this;
      --*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return chunk_ == other.chunk_ && item_ == other.item_; }

   private:
    friend class SharedChunkList;
    const_iterator(const Spine* spine, size_type chunk, size_type item) : spine_(spine), chunk_(chunk), item_(item) {}

    const Spine* spine_ = nullptr;
    size_type chunk_ = 0;
    size_type item_ = 0;
  };
  using iterator = const_iterator;

  SharedChunkList() = default;
  SharedChunkList(std::initializer_list<value_type> items) { assign(items.begin(), items.end()); }
  template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
  SharedChunkList(It first, It last) {
    assign(first, last);
  }
  // From any other sequence of the element pointers (a database row's list, say).
  template <typename Seq, typename = decltype(std::declval<const Seq&>().begin()),
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<Seq>, SharedChunkList>>>
  SharedChunkList(const Seq& items) {  // NOLINT(google-explicit-constructor)
    assign(items.begin(), items.end());
  }
  SharedChunkList& operator=(std::initializer_list<value_type> items) {
    assign(items.begin(), items.end());
    return *this;
  }

  size_type size() const { return spine_ ? spine_->size : 0; }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return const_iterator(spine_.get(), 0, 0); }
  const_iterator end() const { return const_iterator(spine_.get(), spine_ ? spine_->chunks.size() : 0, 0); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  const value_type& front() const { return spine_->chunks.front()->items.front(); }
  const value_type& back() const { return spine_->chunks.back()->items.back(); }

  // The sum of Measure over the elements (null elements count 0).
  double Measure() const {
    double sum = 0;
    if (spine_) {
      for (const auto& chunk : spine_->chunks) sum += chunk->measure;
    }
    return sum;
  }

  void clear() { spine_.reset(); }

  template <typename It>
  void assign(It first, It last) {
    auto spine = std::make_shared<Spine>();
    std::shared_ptr<Chunk> chunk;
    for (; first != last; ++first) {
      if (!chunk) {
        chunk = std::make_shared<Chunk>();
        chunk->items.reserve(kChunk);
      }
      chunk->items.emplace_back(*first);
      ++spine->size;
      if (chunk->items.size() == kChunk) Seal(spine.get(), std::move(chunk));
    }
    if (chunk) Seal(spine.get(), std::move(chunk));
    Publish(std::move(spine));
  }

  void push_back(value_type item) {
    Spine* spine = OwnSpine();
    if (spine->chunks.empty() || spine->chunks.back()->items.size() >= kChunk) {
      auto chunk = std::make_shared<Chunk>();
      chunk->items.reserve(kChunk);
      chunk->items.push_back(std::move(item));
      chunk->Remeasure();
      spine->chunks.push_back(std::move(chunk));
    } else {
      Chunk* chunk = OwnChunk(spine, spine->chunks.size() - 1);
      chunk->items.push_back(std::move(item));
      chunk->Remeasure();
    }
    ++spine->size;
  }

  void pop_front() { erase(begin()); }

  // Puts item in place of the element at pos; answers the position of the new element.
  const_iterator replace(const_iterator pos, value_type item) {
    Spine* spine = OwnSpine();
    Chunk* chunk = OwnChunk(spine, pos.chunk_);
    chunk->items[pos.item_] = std::move(item);
    chunk->Remeasure();
    return const_iterator(spine, pos.chunk_, pos.item_);
  }
  void set_front(value_type item) { replace(begin(), std::move(item)); }

  // Removes the element at pos; answers the position of the one after it.
  const_iterator erase(const_iterator pos) {
    Spine* spine = OwnSpine();
    --spine->size;
    if (spine->chunks[pos.chunk_]->items.size() == 1) {
      spine->chunks.erase(spine->chunks.begin() + static_cast<std::ptrdiff_t>(pos.chunk_));
      if (spine->size == 0) {
        clear();
        return end();
      }
      return const_iterator(spine, pos.chunk_, 0);
    }
    Chunk* chunk = OwnChunk(spine, pos.chunk_);
    chunk->items.erase(chunk->items.begin() + static_cast<std::ptrdiff_t>(pos.item_));
    chunk->Remeasure();
    if (pos.item_ == chunk->items.size()) return const_iterator(spine, pos.chunk_ + 1, 0);
    return const_iterator(spine, pos.chunk_, pos.item_);
  }

  template <typename Pred>
  size_type remove_if(Pred pred) {
    std::vector<value_type> kept;
    kept.reserve(size());
    for (const auto& item : *this) {
      if (!pred(item)) kept.push_back(item);
    }
    const size_type removed = size() - kept.size();
    if (removed != 0) assign(kept.begin(), kept.end());
    return removed;
  }

  // Calls change on every element pointer (to replace it); the list is rebuilt, O(size).
  template <typename F>
  void Rewrite(F change) {
    std::vector<value_type> items(begin(), end());
    for (auto& item : items) change(item);
    assign(items.begin(), items.end());
  }

  // Moves every element of other behind the last one; the chunks themselves are shared.
  void append(SharedChunkList&& other) {
    if (other.empty()) return;
    if (empty()) {
      spine_ = std::move(other.spine_);
      return;
    }
    Spine* spine = OwnSpine();
    for (const auto& chunk : other.spine_->chunks) spine->chunks.push_back(chunk);
    spine->size += other.spine_->size;
    other.clear();
  }

  // Element pointers equal, in order.
  bool operator==(const SharedChunkList& other) const {
    if (spine_ == other.spine_) return true;
    if (size() != other.size()) return false;
    auto a = begin();
    for (auto b = other.begin(); b != other.end(); ++a, ++b) {
      if (*a != *b) return false;
    }
    return true;
  }

 private:
  static void Seal(Spine* spine, std::shared_ptr<Chunk> chunk) {
    chunk->Remeasure();
    spine->chunks.push_back(std::move(chunk));
  }
  void Publish(std::shared_ptr<Spine> spine) {
    if (spine->size == 0) {
      spine_.reset();
    } else {
      spine_ = std::move(spine);
    }
  }

  // The spine, copied first when another version holds it. Only this list's owner changes
  // it, so a spine held once is held by nobody else.
  // A reader on another thread may drop its copy meanwhile: the fence orders its last read
  // before our change when the count seen is 1.
  Spine* OwnSpine() {
    if (!spine_) {
      spine_ = std::make_shared<Spine>();
    } else if (spine_.use_count() > 1) {
      spine_ = std::make_shared<Spine>(*spine_);
    } else {
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return const_cast<Spine*>(spine_.get());
  }
  // Chunk i of an owned spine, copied first when another spine holds it too.
  static Chunk* OwnChunk(Spine* spine, size_type i) {
    ChunkPtr& chunk = spine->chunks[i];
    if (chunk.use_count() > 1) {
      auto copy = std::make_shared<Chunk>();
      copy->items.reserve(kChunk);
      copy->items.assign(chunk->items.begin(), chunk->items.end());
      copy->measure = chunk->measure;
      chunk = std::move(copy);
    } else {
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return const_cast<Chunk*>(chunk.get());
  }

  std::shared_ptr<const Spine> spine_;
};

}  // namespace hwlib

#include "base/packed_string_set.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace hwlib {

// The header, then each text as [u32 length][bytes], ascending, without repeats.
struct PackedStringSet::Block {
  mutable std::atomic<uint32_t> refs;
  uint32_t count;
  uint32_t bytes;  // of the entries after the header

  const char* Entries() const { return reinterpret_cast<const char*>(this + 1); }
};

uint32_t PackedStringSet::const_iterator::Length() const {
  uint32_t length;
  std::memcpy(&length, at_, sizeof length);
  return length;
}

PackedStringSet::PackedStringSet(const PackedStringSet& other) noexcept : block_(other.block_) {
  if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
}

PackedStringSet& PackedStringSet::operator=(const PackedStringSet& other) noexcept {
  const Block* block = other.block_;  // read first: other may be this set
  if (block) block->refs.fetch_add(1, std::memory_order_relaxed);
  Release();
  block_ = block;
  return *this;
}

PackedStringSet& PackedStringSet::operator=(PackedStringSet&& other) noexcept {
  if (this != &other) {
    Release();
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

void PackedStringSet::Release() noexcept {
  const Block* block = std::exchange(block_, nullptr);
  if (block && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block->~Block();
    ::operator delete(const_cast<Block*>(block));
  }
}

PackedStringSet::operator std::set<std::string>() const {
  std::set<std::string> set;
  for (std::string_view text : *this) set.emplace_hint(set.end(), text);
  return set;
}

PackedStringSet::const_iterator PackedStringSet::begin() const {
  return const_iterator(block_ ? block_->Entries() : nullptr);
}

PackedStringSet::const_iterator PackedStringSet::end() const {
  return const_iterator(block_ ? block_->Entries() + block_->bytes : nullptr);
}

PackedStringSet::size_type PackedStringSet::size() const { return block_ ? block_->count : 0; }

bool PackedStringSet::contains(std::string_view text) const {
  for (std::string_view t : *this) {
    if (t == text) return true;
  }
  return false;
}

bool PackedStringSet::insert(std::string_view text) {
  if (contains(text)) return false;
  std::vector<std::string_view> texts(begin(), end());
  texts.push_back(text);
  Build(std::move(texts));
  return true;
}

PackedStringSet::size_type PackedStringSet::erase(std::string_view text) {
  if (!contains(text)) return 0;
  std::vector<std::string_view> texts;
  for (std::string_view t : *this) {
    if (t != text) texts.push_back(t);
  }
  Build(std::move(texts));
  return 1;
}

void PackedStringSet::Build(std::vector<std::string_view> texts) {
  // std::string orders bytes as unsigned chars, as string_view does.
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  if (texts.empty()) {
    Release();
    return;
  }
  size_t bytes = 0;
  for (std::string_view t : texts) bytes += sizeof(uint32_t) + t.size();
  if (bytes > std::numeric_limits<uint32_t>::max()) throw std::length_error("PackedStringSet: too many bytes");
  void* memory = ::operator new(sizeof(Block) + bytes);
  auto* block = new (memory) Block{{1}, static_cast<uint32_t>(texts.size()), static_cast<uint32_t>(bytes)};
  char* at = const_cast<char*>(block->Entries());
  for (std::string_view t : texts) {
    const auto length = static_cast<uint32_t>(t.size());
    std::memcpy(at, &length, sizeof length);
    at += sizeof length;
    if (length > 0) std::memcpy(at, t.data(), length);
    at += length;
  }
  // The texts may view the block being replaced: it goes only now.
  Release();
  block_ = block;
}

bool operator==(const PackedStringSet& a, const PackedStringSet& b) {
  if (a.block_ == b.block_) return true;
  if (!a.block_ || !b.block_ || a.block_->bytes != b.block_->bytes) return false;
  return std::memcmp(a.block_->Entries(), b.block_->Entries(), a.block_->bytes) == 0;
}

}  // namespace hwlib

#include "base/nstring.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace hwlib {

struct SSTable::State {
  // Lookups of stored texts (the common case) share the lock; storing a new text is exclusive.
  std::shared_mutex mutex;
  std::vector<std::unique_ptr<char[]>> blocks;   // in allocation order; the last is filling
  std::unordered_set<std::string_view> lookup;   // one view per stored text
  uint32_t fill = 0;                             // bytes used in the last block
  uint32_t running_offset = 0;                   // total size of all entries stored
};

SSTable& SSTable::Instance() {
  static SSTable table;
  return table;
}

SSTable::SSTable() : state_(std::make_unique<State>()) {
  state_->lookup.max_load_factor(1.0f);
  state_->blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
}

SSTable::~SSTable() = default;

const char* SSTable::Store(const char* text, size_t length) {
  if (text == nullptr || length == 0) return nullptr;
  if (length > std::numeric_limits<uint32_t>::max() - kEntryOverhead) {
    throw std::length_error("text too long to intern");
  }
  State& st = *state_;
  const std::string_view wanted(text, length);
  {
    std::shared_lock<std::shared_mutex> shared(st.mutex);
    auto found = st.lookup.find(wanted);
    if (found != st.lookup.end()) return found->data();
  }
  std::unique_lock<std::shared_mutex> lock(st.mutex);
  // Another thread may have stored the text between the two locks.
  auto found = st.lookup.find(wanted);
  if (found != st.lookup.end()) return found->data();

  const uint32_t entry_size = static_cast<uint32_t>(length) + kEntryOverhead;
  // A fill past the block size means the last block holds one oversize entry.
  if (st.fill > kBlockSize - 1 || entry_size > kBlockSize - st.fill) {
    st.blocks.push_back(
        std::make_unique_for_overwrite<char[]>(std::max(entry_size, kBlockSize)));
    st.fill = 0;
  }
  char* entry = st.blocks.back().get() + st.fill;
  const uint32_t length32 = static_cast<uint32_t>(length);
  std::memcpy(entry, &length32, 4);
  std::memcpy(entry + 4, &st.running_offset, 4);
  std::memcpy(entry + 8, text, length);
  entry[8 + length] = '\0';
  st.fill += entry_size;
  st.running_offset += entry_size;
  st.lookup.insert(std::string_view(entry + 8, length));
  return entry + 8;
}

size_t SSTable::block_count() const {
  std::shared_lock<std::shared_mutex> lock(state_->mutex);
  return state_->blocks.size();
}

uint32_t SSTable::fill() const {
  std::shared_lock<std::shared_mutex> lock(state_->mutex);
  return state_->fill;
}

uint32_t NString::HeaderWord(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

NString& NString::operator=(const char* text) {
  ptr_ = text ? SSTable::Instance().Store(text, std::strlen(text)) : nullptr;
  return *this;
}

NString& NString::operator=(std::string_view text) {
  ptr_ = SSTable::Instance().Store(text.data(), text.size());
  return *this;
}

std::string NString::substr(size_t pos, size_t count) const {
  const size_t n = size();
  if (pos >= n) return std::string();
  return std::string(ptr_ + pos, std::min(count, n - pos));
}

size_t NString::find(const char* s, size_t pos) const {
  const size_t n = size();
  if (ptr_ == nullptr || s == nullptr || pos >= n) return npos;
  const size_t needle = std::strlen(s);
  if (needle == 0) return pos;
  if (n - pos < needle) return npos;
  return std::string_view(ptr_, n).find(std::string_view(s, needle), pos);
}

std::string NString::operator+(const char* s) const {
  std::string out(static_cast<std::string_view>(*this));
  if (s) out += s;
  return out;
}

std::string NString::operator+(std::string_view s) const {
  std::string out(static_cast<std::string_view>(*this));
  out += s;
  return out;
}

std::string NString::operator+(const NString& other) const {
  return *this + static_cast<std::string_view>(other);
}

bool NString::operator==(const char* s) const {
  if (ptr_ == nullptr || s == nullptr) return ptr_ == nullptr && s == nullptr;
  // Stops at the C string's NUL, so a stored text with an embedded NUL never
  // makes this read past the end of s.
  const size_t n = size();
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == '\0' || s[i] != ptr_[i]) return false;
  }
  return s[n] == '\0';
}

bool NString::operator==(std::string_view s) const {
  if (ptr_ == nullptr || s.data() == nullptr) return ptr_ == nullptr && s.data() == nullptr;
  return s.size() == size() && std::memcmp(s.data(), ptr_, s.size()) == 0;
}

bool NString::operator<(const NString& other) const {
  if (other.ptr_ == nullptr) return false;
  if (ptr_ == nullptr) return true;
  return index() < other.index();
}

std::string operator+(std::string_view lhs, const NString& rhs) {
  std::string out(lhs);
  out += static_cast<std::string_view>(rhs);
  return out;
}

}  // namespace hwlib

// Interned strings.
//
// An NString is the address of a text stored once per process in the append-only
// intern table SSTable. Equal texts share one stored copy, so equality is a pointer
// comparison; stored texts never move and are never freed before exit, so an
// NString may be copied anywhere and read from any thread without a lock.
//
// Every stored text sits in an entry laid out as
//   [u32 length][u32 running offset][text bytes][NUL]
// and the NString points at the first text byte, so size() and index() read the
// two words in front of it. The running offset (the total size of all entries
// stored before this one) doubles as the text's index and orders NStrings by the
// time they were first interned in this process, not by their text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace hwlib {

// The process-wide intern table. Store is safe to call from several threads at
// once (one mutex); the texts it hands out are immutable and need no lock.
class SSTable {
 public:
  static constexpr uint32_t kBlockSize = 1u << 20;  // 1 MiB
  static constexpr uint32_t kEntryOverhead = 9;     // two 32-bit words and a NUL

  // The table of this process, created on first use.
  static SSTable& Instance();

  // A table with one empty block. Programs use Instance(); a table of its own is
  // for tests that need to know where entries land.
  SSTable();
  ~SSTable();
  SSTable(const SSTable&) = delete;
  SSTable& operator=(const SSTable&) = delete;

  // Interns length bytes at text and returns the address of the stored copy,
  // which stays valid until the table is destroyed. Null for a null text or a
  // length of 0. Throws std::length_error when the text does not fit the 32-bit
  // length word.
  const char* Store(const char* text, size_t length);

  // Number of blocks allocated so far, and the bytes used in the last one.
  size_t block_count() const;
  uint32_t fill() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class NString {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  NString() = default;
  NString(const char* text) { *this = text; }
  NString(std::string_view text) { *this = text; }

  // A null pointer, "" or an empty view give the empty NString; anything else is
  // interned.
  NString& operator=(const char* text);
  NString& operator=(std::string_view text);

  explicit operator bool() const { return ptr_ != nullptr; }
  bool empty() const { return ptr_ == nullptr; }
  // Length of the text; 0 when empty.
  size_t size() const { return ptr_ ? HeaderWord(ptr_ - 8) : 0; }
  // The stored text, NUL-terminated; null (not "") when empty.
  const char* c_str() const { return ptr_; }
  const char* data() const { return ptr_; }
  const char* begin() const { return ptr_; }
  const char* end() const { return ptr_ ? ptr_ + size() : nullptr; }
  // The running offset of the text's entry; 0xFFFFFFFF when empty.
  uint32_t index() const { return ptr_ ? HeaderWord(ptr_ - 4) : 0xFFFFFFFFu; }

  operator std::string_view() const {
    return ptr_ ? std::string_view(ptr_, size()) : std::string_view();
  }
  explicit operator std::string() const {
    return ptr_ ? std::string(ptr_, size()) : std::string();
  }

  // Up to count characters from pos; "" when pos is not below size().
  std::string substr(size_t pos, size_t count = npos) const;
  // First position at or after pos where s occurs; npos when empty, s is null,
  // pos is not below size() or there is no match. An empty s matches at pos.
  size_t find(const char* s, size_t pos = 0) const;

  // Concatenations build a new std::string and intern nothing; an empty NString
  // or a null C string adds nothing.
  std::string operator+(const char* s) const;
  std::string operator+(std::string_view s) const;
  std::string operator+(const NString& other) const;

  bool operator==(const NString& other) const { return ptr_ == other.ptr_; }
  bool operator!=(const NString& other) const { return ptr_ != other.ptr_; }
  // An empty NString equals only a null C string (not ""), and a non-empty one
  // equals a C string with exactly its bytes.
  bool operator==(const char* s) const;
  bool operator!=(const char* s) const { return !(*this == s); }
  // An empty NString equals only a view without a data pointer; a non-empty one a
  // view with exactly its bytes.
  bool operator==(std::string_view s) const;
  bool operator!=(std::string_view s) const { return !(*this == s); }
  // Order of first interning in this process; the empty NString comes first.
  bool operator<(const NString& other) const;

 private:
  static uint32_t HeaderWord(const char* p);

  const char* ptr_ = nullptr;
};

std::string operator+(std::string_view lhs, const NString& rhs);

}  // namespace hwlib

// Interned texts are unique, so the address is a complete hash.
template <>
struct std::hash<hwlib::NString> {
  size_t operator()(const hwlib::NString& s) const noexcept {
    return std::hash<const char*>()(s.c_str());
  }
};

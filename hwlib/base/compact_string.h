// A text field that is mostly empty, in one pointer.
//
// A std::string takes 32 bytes whether set or not; records kept all day carry fields that the
// usual paths never set (the CTP order reference, a direct-connect request id). A CompactString
// is null when empty and otherwise owns one heap block with the length and the bytes (NUL
// ended), so an empty field costs 8 bytes. Set, it costs about what a std::string does; it reads
// like one where the users of such fields need it (views, comparisons, conversion).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace hwlib {

class CompactString {
 public:
  CompactString() = default;
  CompactString(std::string_view text) { Assign(text); }  // NOLINT: converting by design
  CompactString(const char* text) { Assign(text ? std::string_view(text) : std::string_view()); }  // NOLINT
  CompactString(const std::string& text) { Assign(text); }  // NOLINT
  CompactString(const CompactString& other) { Assign(other.view()); }
  CompactString(CompactString&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  CompactString& operator=(const CompactString& other) {
    if (this != &other) Assign(other.view());
    return *this;
  }
  CompactString& operator=(CompactString&& other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  CompactString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  CompactString& operator=(const std::string& text) {
    Assign(text);
    return *this;
  }
  CompactString& operator=(const char* text) {
    Assign(text ? std::string_view(text) : std::string_view());
    return *this;
  }
  ~CompactString() { Free(); }

  bool empty() const { return block_ == nullptr; }
  size_t size() const;
  size_t length() const { return size(); }
  // The bytes, NUL ended; "" when empty.
  const char* data() const { return block_ ? block_ + kHeader : ""; }
  const char* c_str() const { return data(); }
  std::string_view view() const { return {data(), size()}; }
  void clear() { Free(); }

  operator std::string_view() const { return view(); }  // NOLINT: converting by design
  operator std::string() const { return std::string(view()); }  // NOLINT: converting by design

  friend bool operator==(const CompactString& a, const CompactString& b) { return a.view() == b.view(); }
  friend bool operator==(const CompactString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const CompactString& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const CompactString& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator<(const CompactString& a, const CompactString& b) { return a.view() < b.view(); }
  friend std::string operator+(const std::string& a, const CompactString& b) { return a + std::string(b.view()); }
  friend std::string operator+(const CompactString& a, const std::string& b) { return std::string(a.view()) + b; }
  friend std::ostream& operator<<(std::ostream& out, const CompactString& s) { return out << s.view(); }

 private:
  static constexpr size_t kHeader = sizeof(uint32_t);  // the length, then the bytes and a NUL

  void Assign(std::string_view text);
  void Free() noexcept;

  char* block_ = nullptr;
};

}  // namespace hwlib

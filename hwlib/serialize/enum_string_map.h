#pragma once

#include <charconv>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

// Value-to-name table of an enum, as the server writes it in JSON and in database enum
// columns. There is no general table: each enum gets an explicit specialisation in the
// folder that owns its names, built once in a function-local static. A specialisation
// must be declared before any code that uses it is compiled, so owners declare theirs in
// a header next to the enum's other helpers.
template <typename T>
const std::map<T, const char*>& GetEnumStringMap();

namespace brisk_serialize::detail {

// Decimal text of an enum or int code that a name table lacks. Only the canonical form
// (no sign on zero, no leading zeros, no blanks) is read back, so every value has one text.
template <typename T>
std::string CodeToText(T value) {
  if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<long long>(static_cast<std::underlying_type_t<T>>(value)));
  } else {
    return std::to_string(static_cast<long long>(value));
  }
}

template <typename T, bool = std::is_enum_v<T>>
struct CodeType {
  using type = T;
};
template <typename T>
struct CodeType<T, true> {
  using type = std::underlying_type_t<T>;
};

template <typename T>
bool TextToCode(std::string_view text, T* out) {
  using U = typename CodeType<T>::type;
  long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (std::to_string(n) != text) return false;
  if (n < static_cast<long long>(std::numeric_limits<U>::min()) ||
      n > static_cast<long long>(std::numeric_limits<U>::max())) {
    return false;
  }
  *out = static_cast<T>(static_cast<U>(n));
  return true;
}

}  // namespace brisk_serialize::detail

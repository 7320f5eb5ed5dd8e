// base64 (RFC 4648 section 4) and base64url (section 5) coding.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace hwlib {

inline constexpr std::string_view base64_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// base64url values by a character's low seven bits; 255 for every character
// outside the alphabet ("+", "/" and "=" included).
inline constexpr std::array<unsigned char, 128> from_b64 = [] {
  std::array<unsigned char, 128> table{};
  table.fill(255);
  constexpr std::string_view url =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (size_t i = 0; i < url.size(); ++i) table[static_cast<unsigned char>(url[i])] = i;
  return table;
}();

// base64url of length bytes at data, "="-padded to a multiple of four.
std::string base64url_encode(const void* data, const uint64_t& length);

// The bytes of a base64url text, padded or not. Nothing is rejected: a
// character outside the alphabet decodes as garbage, a lone last character is
// ignored, and input that is too short for its padding gives "".
std::string base64url_decode(const std::string& text);

// Standard base64 with "=" padding; "" for a length of 0.
std::string Base64_Encode(const void* data, uint32_t length);

// Decodes standard base64 into out (cleared first). Leaves out untouched when
// strict and the text holds a byte outside the alphabet and "=", or when the
// length leaves one character over a multiple of four. Without strict an
// unknown byte decodes as 63. Texts of 2 GiB or more are not supported.
void Base64_Decode(const std::string& in, std::string& out, bool strict);

}  // namespace hwlib

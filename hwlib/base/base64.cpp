#include "base/base64.h"

#include <algorithm>

namespace hwlib {

namespace {

constexpr std::string_view kUrlChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Standard decoding values; "=" counts as 0. Built at compile time, so two
// threads can decode at once from the start.
constexpr std::array<unsigned char, 256> kStdValues = [] {
  std::array<unsigned char, 256> table{};
  table.fill(255);
  for (size_t i = 0; i < base64_chars.size(); ++i) {
    table[static_cast<unsigned char>(base64_chars[i])] = i;
  }
  table['='] = 0;
  return table;
}();

std::string Encode(const unsigned char* p, uint64_t n, std::string_view alphabet) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  uint64_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (n - i == 1) {
    const uint32_t v = uint32_t{p[i]} << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Decodes text through value(c) into 3 bytes per group of four; a final group
// of two or three characters gives one or two bytes, a lone one nothing. Then
// trailing "=" characters shorten the result, never below empty.
template <class Value>
std::string Decode(const std::string& text, Value value) {
  const size_t n = text.size();
  std::string out;
  out.reserve(n / 4 * 3 + 2);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const unsigned a = value(text[i]), b = value(text[i + 1]);
    const unsigned c = value(text[i + 2]), d = value(text[i + 3]);
    out += static_cast<char>((a << 2) | (b >> 4));
    out += static_cast<char>((b << 4) | (c >> 2));
    out += static_cast<char>((c << 6) | d);
  }
  if (n - i >= 2) {
    const unsigned a = value(text[i]), b = value(text[i + 1]);
    out += static_cast<char>((a << 2) | (b >> 4));
    if (n - i == 3) {
      const unsigned c = value(text[i + 2]);
      out += static_cast<char>((b << 4) | (c >> 2));
    }
  }
  if (n > 0 && text[n - 1] == '=') {
    const size_t pad = (n >= 2 && text[n - 2] == '=') ? 2 : 1;
    out.resize(out.size() - std::min(pad, out.size()));
  }
  return out;
}

}  // namespace

std::string base64url_encode(const void* data, const uint64_t& length) {
  return Encode(static_cast<const unsigned char*>(data), length, kUrlChars);
}

std::string base64url_decode(const std::string& text) {
  // Only the low seven bits index the table, so bytes of 128 and above stay in it.
  return Decode(text, [](char c) -> unsigned { return from_b64[static_cast<unsigned char>(c) & 0x7F]; });
}

std::string Base64_Encode(const void* data, uint32_t length) {
  return Encode(static_cast<const unsigned char*>(data), length, base64_chars);
}

void Base64_Decode(const std::string& in, std::string& out, bool strict) {
  if (strict && std::any_of(in.begin(), in.end(), [](char c) {
        return kStdValues[static_cast<unsigned char>(c)] == 255;
      })) {
    return;
  }
  if (in.size() % 4 == 1) return;
  out = Decode(in, [](char c) -> unsigned { return kStdValues[static_cast<unsigned char>(c)] & 63; });
}

}  // namespace hwlib

#include "admin_api/admin_params.h"

#include <charconv>
#include <string_view>

namespace lm {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool PathText(const AdminCall& call, const char* name, std::string* value) {
  auto it = call.params.find(name);
  if (it == call.params.end() || it->second.empty()) return false;
  const std::string& text = it->second;
  if (text.find_first_of("=&") != std::string::npos) return false;
  // A '%' must start an escape: "a%zz" names no one rather than a literal "a%zz".
  for (size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i + 3)) {
    if (i + 2 >= text.size() || HexDigit(text[i + 1]) < 0 || HexDigit(text[i + 2]) < 0) return false;
  }
  *value = PercentDecode(text);
  return !value->empty();
}

bool FindQuery(std::string_view query, const char* name, std::string* value) {
  size_t pos = 0;
  while (pos < query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view part = query.substr(pos, amp - pos);
    const size_t eq = part.find('=');
    if (PercentDecode(part.substr(0, eq)) == name) {
      *value = eq == std::string_view::npos ? std::string() : PercentDecode(part.substr(eq + 1));
      return true;
    }
    pos = amp + 1;
  }
  return false;
}

bool QueryInt64(const AdminCall& call, const char* name, int64_t fallback, int64_t* value) {
  std::string text;
  if (!FindQuery(call.Request().query, name, &text)) {
    *value = fallback;
    return true;
  }
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(first, last, v);
  if (first == last || ec != std::errc() || end != last) return false;
  *value = v;
  return true;
}

}  // namespace lm

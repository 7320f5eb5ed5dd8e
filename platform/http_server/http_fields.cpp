#include "http_server/http_fields.h"

#include <cctype>
#include <cstdio>

namespace hwlib {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Calls visit(decoded value) for each query parameter named name, in order, until it returns false.
template <class Visit>
void ForEachQueryValue(std::string_view query, std::string_view name, Visit visit) {
  size_t pos = 0;
  while (pos < query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view part = query.substr(pos, amp - pos);
    const size_t eq = part.find('=');
    if (PercentDecode(part.substr(0, eq)) == name &&
        !visit(eq == std::string_view::npos ? std::string() : PercentDecode(part.substr(eq + 1)))) {
      return;
    }
    pos = amp + 1;
  }
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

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

bool WellFormedEscapes(std::string_view text) {
  for (size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 3)) {
    if (i + 2 >= text.size() || HexDigit(text[i + 1]) < 0 || HexDigit(text[i + 2]) < 0) return false;
  }
  return true;
}

bool FindQuery(std::string_view query, std::string_view name, std::string* value) {
  bool found = false;
  ForEachQueryValue(query, name, [&](std::string v) {
    *value = std::move(v);
    found = true;
    return false;
  });
  return found;
}

std::vector<std::string> QueryValues(std::string_view query, std::string_view name) {
  std::vector<std::string> values;
  ForEachQueryValue(query, name, [&](std::string v) {
    values.push_back(std::move(v));
    return true;
  });
  return values;
}

bool BearerToken(std::string_view value, std::string* token) {
  const size_t space = value.find(' ');
  if (space == std::string_view::npos || !EqualsNoCase(value.substr(0, space), "bearer")) return false;
  const size_t start = value.find_first_not_of(' ', space);
  if (start == std::string_view::npos) return false;
  const size_t end = value.find_last_not_of(" \t");
  const std::string_view cred = value.substr(start, end - start + 1);
  size_t i = 0;
  while (i < cred.size() && (std::isalnum(static_cast<unsigned char>(cred[i])) ||
                             std::string_view("-._~+/").find(cred[i]) != std::string_view::npos)) {
    ++i;
  }
  if (i == 0) return false;
  while (i < cred.size() && cred[i] == '=') ++i;
  if (i != cred.size()) return false;
  *token = std::string(cred);
  return true;
}

std::string HttpDate(std::time_t t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace hwlib

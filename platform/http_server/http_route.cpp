#include "http_server/http_route.h"

#include <cctype>
#include <regex>
#include <string_view>
#include <vector>

namespace hwlib {

namespace {

// The pattern as a regular expression; names collects the parameter names in order.
std::string PatternToRegex(const std::string& pattern, std::vector<std::string>* names) {
  std::string re;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == ':') {
      size_t j = i + 1;
      while (j < pattern.size() && (std::isalnum(static_cast<unsigned char>(pattern[j])) || pattern[j] == '_')) ++j;
      names->push_back(pattern.substr(i + 1, j - i - 1));
      if (j < pattern.size() && pattern[j] == '(') {
        int depth = 0;
        size_t k = j;
        for (; k < pattern.size(); ++k) {
          if (pattern[k] == '\\') {
            ++k;
            continue;
          }
          if (pattern[k] == '(') ++depth;
          if (pattern[k] == ')' && --depth == 0) break;
        }
        re += "(" + pattern.substr(j + 1, k - j - 1) + ")";
        i = k;
      } else {
        re += "([^/]+)";
        i = j - 1;
      }
    } else if (c == '\\' && i + 1 < pattern.size()) {
      re += pattern.substr(i, 2);
      ++i;
    } else if (std::string_view(".^$|()[]{}*+?").find(c) != std::string_view::npos) {
      re += '\\';
      re += c;
    } else {
      re += c;
    }
  }
  return re;
}

}  // namespace

struct PathPattern::Compiled {
  std::regex re;
  std::vector<std::string> names;
  std::string prefix;      // the pattern's literal start, lower case: a cheap test before the regex
  bool needs_dot = false;  // the pattern holds a literal '.'
};

PathPattern::PathPattern(const std::string& pattern, bool strict) {
  auto c = std::make_shared<Compiled>();
  for (char ch : pattern.substr(0, pattern.find_first_of(":\\(.*+?[{"))) {
    c->prefix += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  c->needs_dot = pattern.find("\\.") != std::string::npos;
  std::string re = PatternToRegex(pattern, &c->names);
  if (!strict) re += "/?";
  c->re = std::regex(re, std::regex::ECMAScript | std::regex::icase | std::regex::optimize);
  compiled_ = std::move(c);
}

bool PathPattern::Match(const std::string& path, std::map<std::string, std::string>* params) const {
  const Compiled& c = *compiled_;
  if (path.size() < c.prefix.size()) return false;
  for (size_t i = 0; i < c.prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(path[i])) != c.prefix[i]) return false;
  }
  if (c.needs_dot && path.find('.') == std::string::npos) return false;
  std::smatch m;
  if (!std::regex_match(path, m, c.re)) return false;
  if (params) {
    for (size_t i = 0; i < c.names.size() && i + 1 < m.size(); ++i) (*params)[c.names[i]] = m[i + 1].str();
  }
  return true;
}

}  // namespace hwlib

// Path patterns of a router in the path-to-regexp form: ":name" takes one path segment,
// ":name(regex)" takes what regex matches, a backslash escapes the next character; letters
// match without regard to case and, unless the pattern is strict, one trailing '/' is
// accepted.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace hwlib {

class PathPattern {
 public:
  // Compiles pattern once; throws std::regex_error when its regex parts do not compile.
  explicit PathPattern(const std::string& pattern, bool strict = false);

  // True when the whole of path matches; when params is given, puts each named parameter's
  // text (not decoded) into it.
  bool Match(const std::string& path, std::map<std::string, std::string>* params) const;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace hwlib

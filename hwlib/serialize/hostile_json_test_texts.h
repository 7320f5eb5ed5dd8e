// For tests: hostile JSON values that every parser of outside text meets in one table. Each
// test puts a value where its parser reads a string (an order id, a view name, ...), so that
// the same inputs are driven through the client protocol, the gateway, the viewer and the
// journal replay.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace brisk_serialize::testing {

struct HostileValue {
  std::string name;
  std::string json;   // one JSON value
  bool refused;       // every parser refuses a text holding it, and none crashes
  std::string bytes;  // a string that is kept: the bytes it reads as
};

// Nesting deep enough to exhaust any recursive reader (about 200 KB of text).
inline constexpr size_t kHostileDepth = 100000;

inline std::vector<HostileValue> HostileValues() {
  std::string deep_object;
  for (size_t i = 0; i < kHostileDepth; ++i) deep_object += "{\"a\":";
  deep_object += "1" + std::string(kHostileDepth, '}');
  return {
      {"deep array", std::string(kHostileDepth, '[') + std::string(kHostileDepth, ']'), true, ""},
      {"deep object", deep_object, true, ""},
      {"deep and unclosed", std::string(kHostileDepth, '['), true, ""},
      {"lone low surrogate", R"("id\udc80")", true, ""},
      {"lone high surrogate", R"("id\ud800")", true, ""},
      {"high surrogate before a letter", R"("\ud800A")", true, ""},
      {"surrogates reversed", R"("\udc00\ud800")", true, ""},
      {"raw surrogate bytes", "\"id\xED\xB2\x80\"", true, ""},
      {"overlong slash", "\"\xC0\xAF\"", true, ""},
      {"overlong three bytes", "\"\xE0\x80\xAF\"", true, ""},
      {"above U+10FFFF", "\"\xF4\x90\x80\x80\"", true, ""},
      {"cut sequence", "\"id\xE4\xB8\"", true, ""},
      {"stray continuation byte", "\"\x80id\"", true, ""},
      {"huge number", "1e999999", true, ""},
      {"paired surrogates", R"("id\ud83d\ude00")", false, "id\xF0\x9F\x98\x80"},
      {"chinese text", "\"\xE6\x88\x90\xE4\xBA\xA4\"", false, "\xE6\x88\x90\xE4\xBA\xA4"},
      {"largest code point", R"("\udbff\udfff")", false, "\xF4\x8F\xBF\xBF"},
  };
}

}  // namespace brisk_serialize::testing

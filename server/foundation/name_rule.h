// The rule for names that people give to users, groups, accounts, roles, channels and risk
// rules: each is stored as text and shown to operators and clients (a group's name reaches
// every client at connect), so a name is bounded and printable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lm {

// The longest name, in characters (code points).
inline constexpr size_t kMaxNameChars = 64;

// True when name is valid UTF-8 of at most max_chars characters with no control character
// (U+0000..U+001F, U+007F..U+009F). An empty name passes: whether a name may be empty is the
// caller's rule. Otherwise false with "<what>过长(最多N个字符)" or "<what>含有非法字符" in err
// (when given).
bool CheckName(std::string_view name, const std::string& what, std::string* err,
               size_t max_chars = kMaxNameChars);

}  // namespace lm

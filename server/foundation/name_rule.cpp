/*
 * Checks a name's encoding first, then walks its bytes once, refusing control characters and
 * counting code points against the limit.
 */
#include "foundation/name_rule.h"

#include "serialize/json_guard.h"

namespace lm {

bool CheckName(std::string_view name, const std::string& what, std::string* err, size_t max_chars) {
  auto fail = [&](const std::string& why) {
    if (err) *err = what + why;
    return false;
  };
  if (!brisk_serialize::IsValidUtf8(name)) return fail("含有非法字符");
  size_t chars = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return fail("含有非法字符");
    // U+0080..U+009F: C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0) return fail("含有非法字符");
    // Continuation bytes look like 10xxxxxx, so counting the other bytes counts characters: C3 A9
    // is two bytes but one character.
    if ((c & 0xC0) != 0x80) ++chars;
  }
  if (chars > max_chars) return fail("过长(最多" + std::to_string(max_chars) + "个字符)");
  return true;
}

}  // namespace lm

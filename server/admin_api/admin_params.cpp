/*
 * Turns the text of path and query parameters into checked values; a refused parameter leaves the
 * caller's output untouched, except that PathText may have stored an empty text.
 */
#include "admin_api/admin_params.h"

#include <charconv>

#include "http_server/http_fields.h"

namespace lm {

bool PathText(const AdminCall& call, const char* name, std::string* value) {
  auto it = call.params.find(name);
  if (it == call.params.end() || it->second.empty()) return false;
  const std::string& text = it->second;
  // Tested before decoding, so an escaped "a%3Db" passes and comes out as "a=b".
  if (text.find_first_of("=&") != std::string::npos) return false;
  // A '%' must start an escape: "a%zz" names no one rather than a literal "a%zz".
  if (!hwlib::WellFormedEscapes(text)) return false;
  *value = hwlib::PercentDecode(text);
  return !value->empty();
}

bool QueryInt64(const AdminCall& call, const char* name, int64_t fallback, int64_t* value) {
  std::string text;
  if (!hwlib::FindQuery(call.Request().query, name, &text)) {
    *value = fallback;
    return true;
  }
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // std::from_chars reads a leading '-' but no '+', so "+5" needs its sign skipped.
  if (first != last && *first == '+') ++first;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(first, last, v);
  // "12a" stops at 'a', short of last, and fails; a lone "+" leaves nothing to read.
  if (first == last || ec != std::errc() || end != last) return false;
  *value = v;
  return true;
}

}  // namespace lm

// Path and query parameters as the routes read them. A text path parameter is one query
// segment: it must hold no '=' or '&' and no malformed percent escape, and its escapes (and
// '+') are decoded.
#pragma once

#include <cstdint>
#include <string>

#include "admin_api/admin_routes.h"

namespace lm {

// False when the parameter is absent or is not one plain segment (an '=', a '&' or a malformed
// percent escape), or decodes to nothing.
bool PathText(const AdminCall& call, const char* name, std::string* value);

// The query parameter as a signed 64-bit integer; fallback when absent. False when it is
// present but not a whole integer in range (an empty value included).
bool QueryInt64(const AdminCall& call, const char* name, int64_t fallback, int64_t* value);

}  // namespace lm

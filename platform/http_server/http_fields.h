// The text forms of HTTP that routers and handlers read and write: names compared without
// regard to case, form-encoded query parameters, bearer credentials and the HTTP date.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace hwlib {

// True when a and b are equal with ASCII letters compared without regard to case.
bool EqualsNoCase(std::string_view a, std::string_view b);

// Form decoding of a query or path part: '+' is a space, a "%XY" escape its byte; anything
// else, malformed escapes included, stays as it is.
std::string PercentDecode(std::string_view text);

// True when every '%' of text starts a well-formed "%XY" escape.
bool WellFormedEscapes(std::string_view text);

// The first query parameter named name, decoded ("" when it has no '='); false when absent.
bool FindQuery(std::string_view query, std::string_view name, std::string* value);

// Every value of a repeated query parameter, decoded, in request order.
std::vector<std::string> QueryValues(std::string_view query, std::string_view name);

// The credential of an Authorization value of the bearer scheme: the scheme "bearer" in any
// case, then one token68. False for any other scheme or form.
bool BearerToken(std::string_view value, std::string* token);

// t as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::time_t t);

}  // namespace hwlib

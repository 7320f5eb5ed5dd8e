// base64url coding used by the password encryption and the start options.
// Strict decoding: foreign characters are refused instead of being folded into bytes.
#pragma once

#include <string>
#include <string_view>

namespace hwlib {

// RFC 4648 section 5 alphabet with "=" padding.
std::string Base64UrlEncode(std::string_view bytes);
// Accepts the text with or without "=" padding; false on a foreign character or an
// impossible length (out is then emptied).
bool Base64UrlDecode(std::string_view text, std::string* out);

}  // namespace hwlib

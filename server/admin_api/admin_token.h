// The admin API's bearer tokens: JSON Web Tokens signed with RS256 (RSASSA-PKCS1-v1_5 over
// SHA-256) by the login route and verified on every request. Only RS256 with our own public
// key is accepted: no "none", no HMAC, no key named by the token itself, no leeway.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lm {

// The claims the login route writes, in the order it writes them.
struct TokenClaims {
  int64_t iat = 0;  // seconds since the epoch
  int64_t exp = 0;  // seconds since the epoch
  int64_t id = 0;
  std::string user_name;
  std::vector<int64_t> descendant_group_id;
  int64_t epoch = 0;  // the user's credential epoch at login; 0 when the token has none
};

// Tokens larger than this are refused before any decoding.
inline constexpr size_t kMaxTokenBytes = 8192;

class TokenKeys {
 public:
  // Reads the key pair once: an RSA private key of at least 2048 bits in PKCS#8 PEM and its
  // public key in SubjectPublicKeyInfo PEM. Null, with the reason in err, when a file is
  // missing or unreadable, the private key file is readable by group or others, a key does
  // not parse or is not RSA, or the two are not one pair. The key text is never logged.
  static std::shared_ptr<TokenKeys> Load(const std::string& private_key_file, const std::string& public_key_file,
                                         std::string* err);
  virtual ~TokenKeys() = default;

  // The signed compact token; false with the reason in err when signing fails.
  virtual bool Sign(const TokenClaims& claims, std::string* token, std::string* err) const = 0;
  // Verifies token at now_seconds. On success fills claims. Failures write "token expired"
  // (now at or after "exp") or "认证失败" (anything else: size, form, algorithm, signature,
  // claim types, "iat" or "nbf" in the future).
  virtual bool Verify(std::string_view token, int64_t now_seconds, TokenClaims* claims, std::string* err) const = 0;
};

// Strict base64url without padding: only the 64 url-safe characters, no '=', no white space,
// a length that is not 1 modulo 4 and zero unused bits. False on any other input.
bool Base64UrlDecode(std::string_view text, std::string* out);
std::string Base64UrlEncode(std::string_view bytes);

}  // namespace lm

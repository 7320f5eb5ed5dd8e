/*
 * Issues and checks the admin API's login tokens, which are RS256 JSON Web Tokens. Load reads and
 * vets an RSA key pair and returns an object holding both keys; Sign turns claims into
 * header.payload.signature with the private key, and Verify takes such a text apart and checks it
 * with the public one. Both rest on the unpadded base64url pair at the end. Verify trusts no claim
 * before the signature holds, and hands id, epoch and groups back without judging them, so
 * matching them to a live user is left to the caller.
 */
#include "admin_api/admin_token.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>

#include <cstdio>

namespace lm {

namespace {

// Verify's one text for each refusal other than expiry, so the answer does not tell which check
// failed.
constexpr char kFailed[] = "认证失败";
constexpr char kExpired[] = "token expired";
// A character's position is its 6-bit value; DecodeChar is the inverse and must change together
// with it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// unique_ptr skips the deleter for null, so a failed OpenSSL call leaves nothing to free and early
// returns need no clean-up.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// -1 marks a character outside the alphabet, which includes the padding sign '=' and the '+' and
// '/' of plain base64.
int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// The iterative parser keeps its nesting on the heap, so deeply nested input cannot exhaust the
// call stack. An array or bare value is refused, as callers go on to use FindMember.
bool ParseObject(const std::string& text, rapidjson::Document* doc) {
  doc->Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  return !doc->HasParseError() && doc->IsObject();
}

Pkey ReadPem(const std::string& path, bool is_private, std::string* err) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    *err = "cannot read " + path;
    return nullptr;
  }
  Pkey key(is_private ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : PEM_read_PUBKEY(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  if (!key) *err = path + " holds no " + (is_private ? "PKCS#8 private key" : "SubjectPublicKeyInfo public key");
  return key;
}

// The keys are set once and the methods are const; each call makes its own digest context, so no
// state passes from one token to the next.
class TokenKeysImpl final : public TokenKeys {
 public:
  TokenKeysImpl(Pkey priv, Pkey pub) : private_(std::move(priv)), public_(std::move(pub)) {}

  bool Sign(const TokenClaims& claims, std::string* token, std::string* err) const override {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("iat");
    w.Int64(claims.iat);
    w.Key("exp");
    w.Int64(claims.exp);
    w.Key("id");
    w.Int64(claims.id);
    w.Key("user_name");
    w.String(claims.user_name.c_str(), static_cast<rapidjson::SizeType>(claims.user_name.size()));
    w.Key("descendant_group_id");
    w.StartArray();
    for (int64_t id : claims.descendant_group_id) w.Int64(id);
    w.EndArray();
    w.Key("epoch");
    w.Int64(claims.epoch);
    w.EndObject();
    // The signature covers the encoded texts with the dot between them, not the raw JSON, so input
    // must go into the token byte for byte.
    std::string input = Base64UrlEncode(R"({"alg":"RS256","typ":"JWT"})") + "." +
                        Base64UrlEncode(std::string_view(buffer.GetString(), buffer.GetSize()));
    MdCtx ctx(EVP_MD_CTX_new());
    size_t size = 0;
    // With a null buffer, EVP_DigestSign only reports the largest size the signature may take; the
    // second call signs and sets size to the length really written, hence the resize.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, private_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size()) != 1) {
      *err = "token signing failed";
      return false;
    }
    std::string signature(size, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
      *err = "token signing failed";
      return false;
    }
    signature.resize(size);
    *token = input + "." + Base64UrlEncode(signature);
    return true;
  }

  // claims is written only on success, and err starts as the general failure so that each early
  // return already carries its text.
  bool Verify(std::string_view token, int64_t now, TokenClaims* claims, std::string* err) const override {
    *err = kFailed;
    if (token.size() > kMaxTokenBytes) return false;
    const size_t dot1 = token.find('.');
    if (dot1 == std::string_view::npos) return false;
    const size_t dot2 = token.find('.', dot1 + 1);
    // Exactly two dots are allowed. In "aa.bb.cc" dot1 is 2 and dot2 is 5, so the signed part is
    // "aa.bb".
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) return false;
    std::string header_text, payload_text, signature;
    if (!Base64UrlDecode(token.substr(0, dot1), &header_text) ||
        !Base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1), &payload_text) ||
        !Base64UrlDecode(token.substr(dot2 + 1), &signature)) {
      return false;
    }
    rapidjson::Document header;
    if (!ParseObject(header_text, &header)) return false;
    auto alg = header.FindMember("alg");
    // The algorithm is fixed here rather than taken from the header: a token that names "none" or
    // "HS256" ends before a key is used.
    if (alg == header.MemberEnd() || !alg->value.IsString() || std::string_view(alg->value.GetString()) != "RS256") {
      return false;
    }
    // A token never chooses its own key.
    for (const char* name : {"jwk", "jku", "kid", "x5u", "x5c", "crit"}) {
      if (header.HasMember(name)) return false;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    const std::string_view signed_part = token.substr(0, dot2);
    // OpenSSL may report errors as 0 or as a negative number, so only 1 counts as verified.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, public_.get()) != 1 ||
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) != 1) {
      return false;
    }
    rapidjson::Document payload;
    if (!ParseObject(payload_text, &payload)) return false;
    // An absent optional claim keeps its default, but one that is present must be a 64-bit
    // integer: 1.5 or "5" fails the token even where the claim is optional.
    auto integer = [&](const char* name, bool required, int64_t* out) {
      auto it = payload.FindMember(name);
      if (it == payload.MemberEnd()) return !required;
      if (!it->value.IsInt64()) return false;
      *out = it->value.GetInt64();
      return true;
    };
    TokenClaims c;
    int64_t nbf = 0;
    if (!integer("exp", true, &c.exp) || !integer("iat", true, &c.iat) || !integer("nbf", false, &nbf) ||
        !integer("id", false, &c.id) || !integer("epoch", false, &c.epoch)) {
      return false;
    }
    auto name = payload.FindMember("user_name");
    if (name == payload.MemberEnd() || !name->value.IsString()) return false;
    c.user_name.assign(name->value.GetString(), name->value.GetStringLength());
    // Looser than the other claims: a missing or non-array list leaves no groups, and entries that
    // are not integers are skipped.
    if (auto groups = payload.FindMember("descendant_group_id");
        groups != payload.MemberEnd() && groups->value.IsArray()) {
      for (const auto& g : groups->value.GetArray()) {
        if (g.IsInt64()) c.descendant_group_id.push_back(g.GetInt64());
      }
    }
    // exp itself is already too late: with exp 1000 a token passes at 999 and is expired at 1000.
    // Coming after the signature check, the expiry text is given only for tokens signed with the
    // matching key.
    if (now >= c.exp) {
      *err = kExpired;
      return false;
    }
    // A token issued in the current second passes. Sign writes no nbf, so for its tokens nbf stays
    // 0.
    if (c.iat > now || nbf > now) return false;
    *claims = std::move(c);
    err->clear();
    return true;
  }

 private:
  Pkey private_;
  Pkey public_;
};

}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out;
  // Rounds up to the exact unpadded length: 1, 2 and 3 bytes give 2, 3 and 4 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  // A single byte fills two characters, the second padded with four zero bits: "M" (77) gives 19
  // and 16, so "TQ".
  if (rest == 1) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// The result may hold decoded bytes even when false is returned. "TQ" gives "M", while "TR" leaves
// the bits 0001 over and is refused.
bool Base64UrlDecode(std::string_view text, std::string* out) {
  out->clear();
  // One leftover character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return false;
  out->reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    const int v = DecodeChar(ch);
    if (v < 0) return false;
    // Older bits fall off the top of acc harmlessly, since at most the lowest 12 are still needed.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The bits left over must be zero, so that every byte string has exactly one encoding.
  return (acc & ((1u << bits) - 1)) == 0;
}

// Returns null with the reason in err at the first failed check, so an existing object always
// holds two matching keys.
std::shared_ptr<TokenKeys> TokenKeys::Load(const std::string& private_key_file, const std::string& public_key_file,
                                           std::string* err) {
  if (private_key_file.empty() || public_key_file.empty()) {
    *err = "admin_token_private_key_file and admin_token_public_key_file must both be set";
    return nullptr;
  }
  struct stat st {};
  if (::stat(private_key_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *err = "cannot read the admin token private key " + private_key_file;
    return nullptr;
  }
  // Any group or other permission bit refuses the file: 0600 passes, 0640 does not. stat follows
  // links, so the mode is that of the file a link leads to.
  if ((st.st_mode & 077) != 0) {
    *err = "the admin token private key " + private_key_file + " is readable by group or others (chmod 600 it)";
    return nullptr;
  }
  Pkey priv = ReadPem(private_key_file, true, err);
  if (!priv) return nullptr;
  Pkey pub = ReadPem(public_key_file, false, err);
  if (!pub) return nullptr;
  // Type and size are tested on the private key alone; the comparison below extends them to the
  // public key.
  if (EVP_PKEY_get_base_id(priv.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(priv.get()) < 2048) {
    *err = "the admin token private key must be an RSA key of at least 2048 bits";
    return nullptr;
  }
  if (EVP_PKEY_eq(priv.get(), pub.get()) != 1) {
    *err = "the admin token public key does not belong to the private key";
    return nullptr;
  }
  return std::make_shared<TokenKeysImpl>(std::move(priv), std::move(pub));
}

}  // namespace lm

#include "foundation/bcrypt.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace lm {

namespace bcrypt {
namespace {

#include "foundation/blowfish_init_state.inc"

constexpr int kSaltBytes = 16;
constexpr int kHashLength = 60;
constexpr int kBufferLength = 61;  // the hash and its terminating zero
constexpr int kCipherWords = 6;
constexpr uint32_t kMinRounds = 16;
constexpr char kVersion = '2';

struct BlowfishContext {
  uint32_t S[4][256];
  uint32_t P[18];
};

uint32_t F(const BlowfishContext& c, uint32_t x) {
  return ((c.S[0][x >> 24] + c.S[1][(x >> 16) & 0xff]) ^ c.S[2][(x >> 8) & 0xff]) + c.S[3][x & 0xff];
}

void Blowfish_encipher(const BlowfishContext& c, uint32_t* xl, uint32_t* xr) {
  uint32_t l = *xl;
  uint32_t r = *xr;
  l ^= c.P[0];
  for (int i = 1; i <= 16; i += 2) {
    r ^= F(c, l) ^ c.P[i];
    l ^= F(c, r) ^ c.P[i + 1];
  }
  *xl = r ^ c.P[17];
  *xr = l;
}

void Blowfish_initstate(BlowfishContext* c) {
  std::memcpy(c->S, kInitialS, sizeof(c->S));
  std::memcpy(c->P, kInitialP, sizeof(c->P));
}

// Reads the next four bytes of `data`, wrapping around its end, most significant first.
// A length of 0 keeps reading the first byte, as the key schedule always did.
uint32_t Blowfish_stream2word(const uint8_t* data, uint16_t databytes, uint16_t* current) {
  uint32_t word = 0;
  uint16_t j = *current;
  for (int i = 0; i < 4; ++i, ++j) {
    if (j >= databytes) j = 0;
    word = (word << 8) | data[j];
  }
  *current = j;
  return word;
}

void Blowfish_expandstate(BlowfishContext* c, const uint8_t* data, uint16_t databytes,
                          const uint8_t* key, uint16_t keybytes) {
  uint16_t j = 0;
  for (uint32_t& p : c->P) p ^= Blowfish_stream2word(key, keybytes, &j);

  j = 0;
  uint32_t datal = 0;
  uint32_t datar = 0;
  for (int i = 0; i < 18; i += 2) {
    datal ^= Blowfish_stream2word(data, databytes, &j);
    datar ^= Blowfish_stream2word(data, databytes, &j);
    Blowfish_encipher(*c, &datal, &datar);
    c->P[i] = datal;
    c->P[i + 1] = datar;
  }
  for (auto& box : c->S) {
    for (int k = 0; k < 256; k += 2) {
      datal ^= Blowfish_stream2word(data, databytes, &j);
      datar ^= Blowfish_stream2word(data, databytes, &j);
      Blowfish_encipher(*c, &datal, &datar);
      box[k] = datal;
      box[k + 1] = datar;
    }
  }
}

void Blowfish_expand0state(BlowfishContext* c, const uint8_t* key, uint16_t keybytes) {
  uint16_t j = 0;
  for (uint32_t& p : c->P) p ^= Blowfish_stream2word(key, keybytes, &j);

  uint32_t datal = 0;
  uint32_t datar = 0;
  for (int i = 0; i < 18; i += 2) {
    Blowfish_encipher(*c, &datal, &datar);
    c->P[i] = datal;
    c->P[i + 1] = datar;
  }
  for (auto& box : c->S) {
    for (int k = 0; k < 256; k += 2) {
      Blowfish_encipher(*c, &datal, &datar);
      box[k] = datal;
      box[k + 1] = datar;
    }
  }
}

void blf_enc(const BlowfishContext& c, uint32_t* data, int blocks) {
  for (int i = 0; i < blocks; ++i, data += 2) Blowfish_encipher(c, data, data + 1);
}

constexpr char kBase64Code[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Value of one bcrypt base64 character, or 255 when it is outside the alphabet.
uint8_t Char64(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (c >= 0x80) return 255;
  const char* at = std::strchr(kBase64Code, c);
  if (c == 0 || at == nullptr) return 255;
  return static_cast<uint8_t>(at - kBase64Code);
}

// Decodes up to `len` bytes; stops at the first invalid character, leaving the rest of the
// buffer as it was. `text` must hold enough characters (22 for 16 bytes).
void decode_base64(uint8_t* buffer, int len, std::string_view text) {
  uint8_t* bp = buffer;
  uint8_t* const end = buffer + len;
  size_t p = 0;
  auto at = [&](size_t i) { return i < text.size() ? Char64(text[i]) : uint8_t{255}; };
  while (bp < end) {
    uint8_t c1 = at(p);
    uint8_t c2 = at(p + 1);
    if (c1 == 255 || c2 == 255) return;
    *bp++ = static_cast<uint8_t>((c1 << 2) | ((c2 & 0x30) >> 4));
    if (bp >= end) return;
    uint8_t c3 = at(p + 2);
    if (c3 == 255) return;
    *bp++ = static_cast<uint8_t>(((c2 & 0x0f) << 4) | ((c3 & 0x3c) >> 2));
    if (bp >= end) return;
    uint8_t c4 = at(p + 3);
    if (c4 == 255) return;
    *bp++ = static_cast<uint8_t>(((c3 & 0x03) << 6) | c4);
    p += 4;
  }
}

// Writes the bcrypt base64 form of `len` bytes and a terminating zero byte.
void encode_base64(char* dst, const uint8_t* src, int len) {
  const uint8_t* p = src;
  const uint8_t* const end = src + len;
  while (p < end) {
    uint8_t c1 = *p++;
    *dst++ = kBase64Code[c1 >> 2];
    c1 = static_cast<uint8_t>((c1 & 0x03) << 4);
    if (p >= end) {
      *dst++ = kBase64Code[c1];
      break;
    }
    uint8_t c2 = *p++;
    c1 |= (c2 >> 4) & 0x0f;
    *dst++ = kBase64Code[c1];
    c1 = static_cast<uint8_t>((c2 & 0x0f) << 2);
    if (p >= end) {
      *dst++ = kBase64Code[c1];
      break;
    }
    c2 = *p++;
    c1 |= (c2 >> 6) & 0x03;
    *dst++ = kBase64Code[c1];
    *dst++ = kBase64Code[c2 & 0x3f];
  }
  *dst = '\0';
}

void SetError(char* out) {
  out[0] = ':';
  out[1] = '\0';
}

// Computes the hash string of `key` (its bytes plus the terminating zero byte that the key
// schedule may read) under the salt string `salt` into `out` (at least 61 bytes).
// A malformed salt string gives ":".
void node_bcrypt(const std::string& key, std::string_view salt, char* out) {
  // The salt string ends at its first zero byte, like the C string it stands for.
  salt = salt.substr(0, salt.find('\0'));
  auto at = [&](size_t i) { return i < salt.size() ? salt[i] : '\0'; };

  // Index 0 (the "$" marker) is not examined.
  if (salt.size() < 2 || at(1) > kVersion) return SetError(out);
  char minor = 0;
  size_t pos = 1;
  if (at(2) != '$') {
    if (at(2) != 'a' && at(2) != 'b') return SetError(out);
    minor = at(2);
    ++pos;
  }
  pos += 2;  // the version digit and the separator after it
  if (at(pos + 2) != '$') return SetError(out);
  char digits[3] = {at(pos), at(pos + 1), '\0'};
  int cost = std::atoi(digits);
  if (cost < 0 || cost > 31) return SetError(out);
  uint32_t rounds = uint32_t{1} << cost;
  if (rounds < kMinRounds) return SetError(out);
  pos += 3;
  std::string_view salt_text = salt.substr(pos);
  if (salt_text.size() * 3 / 4 < kSaltBytes) return SetError(out);

  uint8_t csalt[kSaltBytes] = {};
  decode_base64(csalt, kSaltBytes, salt_text);

  const size_t n = key.size();
  uint16_t key_len;
  switch (minor) {
    case 'b':
      key_len = static_cast<uint16_t>((n > 72 ? 72 : n) + 1);
      break;
    case 'a':
      key_len = static_cast<uint8_t>(n + 1);
      break;
    default:
      key_len = static_cast<uint8_t>(n);
      break;
  }
  // key.data() is followed by its terminating zero byte, which counts as the key's last byte.
  const auto* key_bytes = reinterpret_cast<const uint8_t*>(key.c_str());

  BlowfishContext state;
  Blowfish_initstate(&state);
  Blowfish_expandstate(&state, csalt, kSaltBytes, key_bytes, key_len);
  for (uint32_t k = 0; k < rounds; ++k) {
    Blowfish_expand0state(&state, key_bytes, key_len);
    Blowfish_expand0state(&state, csalt, kSaltBytes);
  }

  uint8_t ciphertext[4 * kCipherWords] = {'O', 'r', 'p', 'h', 'e', 'a', 'n', 'B', 'e', 'h', 'o', 'l',
                                          'd', 'e', 'r', 'S', 'c', 'r', 'y', 'D', 'o', 'u', 'b', 't'};
  uint32_t cdata[kCipherWords];
  uint16_t j = 0;
  for (uint32_t& word : cdata) word = Blowfish_stream2word(ciphertext, sizeof(ciphertext), &j);
  for (int i = 0; i < 64; ++i) blf_enc(state, cdata, kCipherWords / 2);
  for (int i = 0; i < kCipherWords; ++i) {
    ciphertext[4 * i + 3] = static_cast<uint8_t>(cdata[i] & 0xff);
    ciphertext[4 * i + 2] = static_cast<uint8_t>((cdata[i] >> 8) & 0xff);
    ciphertext[4 * i + 1] = static_cast<uint8_t>((cdata[i] >> 16) & 0xff);
    ciphertext[4 * i + 0] = static_cast<uint8_t>((cdata[i] >> 24) & 0xff);
  }

  int i = 0;
  out[i++] = '$';
  out[i++] = kVersion;
  if (minor) out[i++] = minor;
  out[i++] = '$';
  std::snprintf(out + i, 4, "%2.2u$", static_cast<unsigned>(cost));
  i += 3;
  encode_base64(out + i, csalt, kSaltBytes);
  i += 22;
  encode_base64(out + i, ciphertext, 4 * kCipherWords - 1);
  std::memset(&state, 0, sizeof(state));
}

void RandomBytes(uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t got = getrandom(buffer + done, length - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without a random source no salt can be made; going on with a weak one is worse.
      std::abort();
    }
    done += static_cast<size_t>(got);
  }
}

}  // namespace

std::string generateHash(const std::string& password, unsigned rounds) {
  unsigned cost = rounds & 0xff;
  if (cost < 4) cost = 4;
  if (cost > 31) cost = 31;

  uint8_t csalt[kSaltBytes];
  RandomBytes(csalt, sizeof(csalt));
  char salt[32];
  std::snprintf(salt, sizeof(salt), "$2b$%2.2u$", cost);
  encode_base64(salt + 7, csalt, kSaltBytes);

  char out[kBufferLength] = {};
  node_bcrypt(password, salt, out);
  return std::string(out, kHashLength);
}

bool validatePassword(const std::string& password, const std::string& hash) {
  if (hash.size() != kHashLength) return false;
  char out[kBufferLength] = {};
  node_bcrypt(password, hash, out);
  unsigned char diff = 0;
  for (int i = 0; i < kHashLength; ++i) diff |= static_cast<unsigned char>(out[i] ^ hash[i]);
  return diff == 0;
}

}  // namespace bcrypt

}  // namespace lm

#include "foundation/des.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace lm {

namespace {

// Tables of the published DES standard; entries are 1-based bit positions.
constexpr uint8_t IP_Table[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t IPR_Table[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr uint8_t Extension_Table[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr uint8_t P_Table[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t PCK_Table[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t PCC_Table[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t LOOP_Table[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t S_Box[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

using SubKeys = bool[16][48];

// Position p (1-based) is bit (p - 1) % 8 of byte (p - 1) / 8, bit 0 being the least significant.
void ByteToBit(bool* out, const uint8_t* in, int bits) {
  for (int i = 0; i < bits; ++i) out[i] = (in[i >> 3] >> (i & 7)) & 1;
}

void BitToByte(uint8_t* out, const bool* in, int bits) {
  std::memset(out, 0, static_cast<size_t>(bits + 7) / 8);
  for (int i = 0; i < bits; ++i) out[i >> 3] |= static_cast<uint8_t>(in[i] << (i & 7));
}

void Transform(bool* out, const bool* in, const uint8_t* table, int len) {
  bool tmp[64];
  for (int i = 0; i < len; ++i) tmp[i] = in[table[i] - 1];
  std::memcpy(out, tmp, static_cast<size_t>(len));
}

void Xor(bool* a, const bool* b, int len) {
  for (int i = 0; i < len; ++i) a[i] ^= b[i];
}

void RotateL(bool* in, int len, int loop) {
  bool tmp[64];
  std::memcpy(tmp, in, static_cast<size_t>(loop));
  std::memmove(in, in + loop, static_cast<size_t>(len - loop));
  std::memcpy(in + len - loop, tmp, static_cast<size_t>(loop));
}

// 48 positions in, 32 out; each S-box value is written least significant bit first.
void S_func(bool out[32], const bool in[48]) {
  for (int j = 0; j < 8; ++j, in += 6, out += 4) {
    int row = (in[0] << 1) + in[5];
    int column = (in[1] << 3) + (in[2] << 2) + (in[3] << 1) + in[4];
    uint8_t v = S_Box[j][row][column];
    for (int k = 0; k < 4; ++k) out[k] = (v >> k) & 1;
  }
}

void F_func(bool in[32], const bool key[48]) {
  bool expanded[48];
  Transform(expanded, in, Extension_Table, 48);
  Xor(expanded, key, 48);
  S_func(in, expanded);
  Transform(in, in, P_Table, 32);
}

void SetSubKey(SubKeys& sub_keys, const uint8_t key[8]) {
  bool k[64];
  ByteToBit(k, key, 64);
  Transform(k, k, PCK_Table, 56);
  bool* c = k;
  bool* d = k + 28;
  for (int i = 0; i < 16; ++i) {
    RotateL(c, 28, LOOP_Table[i]);
    RotateL(d, 28, LOOP_Table[i]);
    Transform(sub_keys[i], k, PCC_Table, 48);
  }
}

void DES_Run(uint8_t out[8], const uint8_t in[8], const SubKeys& sub_keys, bool encrypt) {
  bool m[64];
  bool tmp[32];
  bool* l = m;
  bool* r = m + 32;
  ByteToBit(m, in, 64);
  Transform(m, m, IP_Table, 64);
  if (encrypt) {
    for (int i = 0; i < 16; ++i) {
      std::memcpy(tmp, r, 32);
      F_func(r, sub_keys[i]);
      Xor(r, l, 32);
      std::memcpy(l, tmp, 32);
    }
  } else {
    for (int i = 15; i >= 0; --i) {
      std::memcpy(tmp, l, 32);
      F_func(l, sub_keys[i]);
      Xor(l, r, 32);
      std::memcpy(r, tmp, 32);
    }
  }
  Transform(m, m, IPR_Table, 64);
  BitToByte(out, m, 64);
}

// Reads `bytes` bytes written as 2 * bytes hex digits; false for any other text.
bool ParseHexKey(const char* text, uint8_t* key, size_t bytes) {
  if (text == nullptr || std::strlen(text) != bytes * 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < bytes; ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// The scrambler key: the setting LM_SCRAMBLER_KEY (16 hex digits) when given, otherwise the
// built-in default, assembled per call so that it does not sit in the binary as one value.
// Every run that reads files written by another must use the same key.
void BuildKey(uint8_t key[8]) {
  if (ParseHexKey(std::getenv("LM_SCRAMBLER_KEY"), key, 8)) return;
  constexpr uint8_t kA[8] = {0x3c, 0x91, 0x5e, 0x07, 0xd2, 0x68, 0xaf, 0x14};
  constexpr uint8_t kB[8] = {0x77, 0xf5, 0x2e, 0x44, 0xbd, 0x49, 0x96, 0x4e};
  for (int i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(kA[i] ^ kB[i]);
}

// The one-byte key of DES_2: the setting LM_SCRAMBLER_KEY2 (2 hex digits) or the default.
uint8_t Des2Key() {
  uint8_t key = 0x5a;
  ParseHexKey(std::getenv("LM_SCRAMBLER_KEY2"), &key, 1);
  return key;
}

std::string UpToFirstZero(std::string text) {
  size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

}  // namespace

std::string DES(const char* data, size_t length, bool encrypt) {
  if (data == nullptr || length == 0) return {};
  uint8_t key[8];
  BuildKey(key);
  SubKeys sub_keys;
  SetSubKey(sub_keys, key);

  std::string padded(data, length);
  padded.resize((length + 7) / 8 * 8, '\0');
  std::string out(padded.size(), '\0');
  for (size_t i = 0; i < padded.size(); i += 8) {
    DES_Run(reinterpret_cast<uint8_t*>(&out[i]), reinterpret_cast<const uint8_t*>(&padded[i]), sub_keys,
            encrypt);
  }
  return encrypt ? out : UpToFirstZero(std::move(out));
}

std::string DES_2(const char* data, size_t length, bool encrypt) {
  if (data == nullptr || length == 0) return {};
  const uint8_t key = Des2Key();
  std::string out(data, length);
  for (char& c : out) c = static_cast<char>(static_cast<uint8_t>(c) ^ key);
  return encrypt ? out : UpToFirstZero(std::move(out));
}

}  // namespace lm

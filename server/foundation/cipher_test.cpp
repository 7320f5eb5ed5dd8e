#include <gtest/gtest.h>

#include <cstdlib>

#include <string>

#include "foundation/aes.h"
#include "foundation/crc.h"
#include "foundation/des.h"

namespace lm {

namespace {

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

const std::string kKey = "0123456789abcdef";
const std::string kIv = "fedcba9876543210";

TEST(Aes, LengthsAndRoundTrips) {
  struct Case {
    size_t plain;
    int cipher;
  } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {100, 112}};
  for (const auto& c : cases) {
    std::string plain(c.plain, 'q');
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7);
    std::string cipher;
    ASSERT_EQ(AesCbcEncrypt(&cipher, plain, kKey, kIv), c.cipher) << c.plain;
    ASSERT_EQ(cipher.size(), static_cast<size_t>(c.cipher));
    std::string back = "stale";
    ASSERT_EQ(AesCbcDecrypt(&back, cipher, kKey, kIv), static_cast<int>(c.plain));
    EXPECT_EQ(back, plain);
  }
}

TEST(Aes, KnownVector) {
  // AES-128-CBC example of NIST SP 800-38A (first block); the padding block follows it.
  std::string key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  std::string iv = FromHex("000102030405060708090a0b0c0d0e0f");
  std::string cipher;
  ASSERT_EQ(AesCbcEncrypt(&cipher, FromHex("6bc1bee22e409f96e93d7e117393172a"), key, iv), 32);
  EXPECT_EQ(ToHex(cipher.substr(0, 16)), "7649abac8119b246cee98e9b12e9197d");
}

TEST(Aes, OnlyFirst16BytesOfKeyAndIvCount) {
  std::string a, b;
  ASSERT_EQ(AesCbcEncrypt(&a, "text", kKey, kIv), 16);
  ASSERT_EQ(AesCbcEncrypt(&b, "text", kKey + "extra", kIv + "extra"), 16);
  EXPECT_EQ(a, b);
}

TEST(Aes, FailuresLeaveOutputUnchanged) {
  std::string good;
  ASSERT_EQ(AesCbcEncrypt(&good, "password", kKey, kIv), 16);
  std::string bad_padding = good;
  bad_padding[15] ^= 0x55;
  std::string wrong_key_cipher;
  ASSERT_EQ(AesCbcEncrypt(&wrong_key_cipher, "password", "another key 16 b", kIv), 16);

  const std::string inputs[] = {std::string(15, 'x'), std::string(), bad_padding, good.substr(0, 8)};
  for (const auto& input : inputs) {
    std::string out = "untouched";
    EXPECT_EQ(AesCbcDecrypt(&out, input, kKey, kIv), -1) << ToHex(input);
    EXPECT_EQ(out, "untouched");
  }
  // Keys or IVs shorter than 16 bytes are refused, never read past their end.
  std::string out = "untouched";
  EXPECT_EQ(AesCbcEncrypt(&out, "password", "short", kIv), -1);
  EXPECT_EQ(AesCbcEncrypt(&out, "password", kKey, ""), -1);
  EXPECT_EQ(AesCbcDecrypt(&out, good, std::string(15, 'k'), kIv), -1);
  EXPECT_EQ(out, "untouched");
}

TEST(Crc, Crc16) {
  EXPECT_EQ(CalcCRC16("123456789", 9), 0x29B1);
  EXPECT_EQ(CalcCRC16("", 0), 0xFFFF);
  std::string long_text(300, 'a');
  for (size_t i = 0; i < long_text.size(); ++i) long_text[i] = static_cast<char>('a' + i % 26);
  // The caller's 8-bit length: 300 becomes 44.
  EXPECT_EQ(CalcCRC16(long_text.data(), static_cast<uint8_t>(long_text.size())),
            CalcCRC16(long_text.data(), 44));
}

TEST(Crc, Crc32) {
  EXPECT_EQ(CalcCRC32("123456789", 9, 0), 0xCBF43926u);
  EXPECT_EQ(CalcCRC32("abc", 0, 0x12345678u), 0x12345678u);
  uint32_t first = CalcCRC32("1234", 4, 0);
  EXPECT_EQ(CalcCRC32("56789", 5, first), 0xCBF43926u);
}

TEST(Des, LengthsAndRoundTrips) {
  for (size_t length = 1; length <= 17; ++length) {
    std::string plain;
    for (size_t i = 0; i < length; ++i) plain.push_back(static_cast<char>('A' + i));
    std::string cipher = DES(plain.data(), plain.size(), true);
    EXPECT_EQ(cipher.size(), (length + 7) / 8 * 8) << length;
    EXPECT_EQ(DES(cipher.data(), cipher.size(), false), plain) << length;
  }
}

TEST(Des, StoredFormIsStable) {
  // Files written by earlier runs depend on these exact bytes.
  EXPECT_EQ(ToHex(DES("12345678", 8, true)), "fc063174674a63f5");
  EXPECT_EQ(ToHex(DES("abc", 3, true)), "67cd2d4c2025c0fd");
}

TEST(Des, ZeroCipherBytesAreKept) {
  // Find a password whose enciphered form holds a zero byte; deciphering must still restore it.
  bool found = false;
  for (int i = 0; i < 5000 && !found; ++i) {
    std::string plain = "pw" + std::to_string(i);
    std::string cipher = DES(plain.data(), plain.size(), true);
    if (cipher.find('\0') == std::string::npos) continue;
    found = true;
    EXPECT_EQ(cipher.size(), 8u);
    EXPECT_EQ(DES(cipher.data(), cipher.size(), false), plain);
  }
  EXPECT_TRUE(found);
}

TEST(Des, EmptyInput) {
  EXPECT_EQ(DES(nullptr, 8, true), "");
  EXPECT_EQ(DES("abc", 0, true), "");
  EXPECT_EQ(DES_2("abc", 0, true), "");
  EXPECT_EQ(DES_2(nullptr, 3, false), "");
}

TEST(Des2, RoundTripsAndIsItsOwnInverse) {
  std::string plain = "trade-pass";
  std::string cipher = DES_2(plain.data(), plain.size(), true);
  EXPECT_EQ(cipher.size(), plain.size());
  EXPECT_NE(cipher, plain);
  EXPECT_EQ(DES_2(cipher.data(), cipher.size(), false), plain);
  EXPECT_EQ(DES_2(cipher.data(), cipher.size(), true), plain);

  // A password byte equal to the key byte enciphers to zero and still comes back.
  for (int c = 1; c < 256; ++c) {
    std::string one(1, static_cast<char>(c));
    std::string enc = DES_2(one.data(), 1, true);
    if (enc[0] != '\0') continue;
    std::string with_zero = "ab" + one + "cd";
    std::string enc2 = DES_2(with_zero.data(), with_zero.size(), true);
    EXPECT_EQ(DES_2(enc2.data(), enc2.size(), false), with_zero);
  }
}

}  // namespace

// The scrambler keys are settings; malformed settings fall back to the built-in keys.
TEST(Des, KeysComeFromSettingsWithBuiltInDefaults) {
  const std::string plain = "trade-pass";
  const std::string builtin = DES(plain.data(), plain.size(), true);
  const std::string builtin2 = DES_2(plain.data(), plain.size(), true);
  struct Case {
    const char* key;
    const char* key2;
    bool changes;
  };
  const Case cases[] = {
      {"0123456789abcdef", "7f", true},
      {"0123456789ABCDEF", "7F", true},
      {"0123456789abcde", "7", false},     // too short
      {"0123456789abcdefa", "7ff", false},  // too long
      {"0123456789abcdeg", "zz", false},   // not hex
      {"", "", false},
  };
  for (const auto& c : cases) {
    ::setenv("LM_SCRAMBLER_KEY", c.key, 1);
    ::setenv("LM_SCRAMBLER_KEY2", c.key2, 1);
    const std::string cipher = DES(plain.data(), plain.size(), true);
    const std::string cipher2 = DES_2(plain.data(), plain.size(), true);
    EXPECT_EQ(cipher != builtin, c.changes) << c.key;
    EXPECT_EQ(cipher2 != builtin2, c.changes) << c.key2;
    EXPECT_EQ(DES(cipher.data(), cipher.size(), false), plain) << c.key;
    EXPECT_EQ(DES_2(cipher2.data(), cipher2.size(), false), plain) << c.key2;
  }
  ::unsetenv("LM_SCRAMBLER_KEY");
  ::unsetenv("LM_SCRAMBLER_KEY2");
  EXPECT_EQ(DES(plain.data(), plain.size(), true), builtin);
}

}  // namespace lm

#include "base/aes.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace hwlib {
namespace {

// Expected texts computed independently with `openssl enc -aes-128-cbc` (key = IV =
// the key padded with 'F' to 16 bytes), then base64 with the URL alphabet.
TEST(AesTest, MatchesIndependentVectors) {
  std::string out;
  ASSERT_TRUE(AESEncrypt(&out, "secret", "abc"));
  EXPECT_EQ(out, "B95pDZWUI7qK8MgQxQapqQ==");
  ASSERT_TRUE(AESEncrypt(&out, "0123456789abcdef", "0123456789abcdef"));
  EXPECT_EQ(out, "C5sV2ktEoPUVHc_EwB811b8xuRnjiS3cO1khLWp7EeY=");
}

TEST(AesTest, OutputLengths) {
  std::string out;
  ASSERT_TRUE(AESEncrypt(&out, "", "k"));
  EXPECT_EQ(out, "");
  for (size_t n : {1u, 15u}) {
    ASSERT_TRUE(AESEncrypt(&out, std::string(n, 'x'), "k"));
    EXPECT_EQ(out.size(), 24u);
    EXPECT_EQ(out.substr(22), "==");
  }
  ASSERT_TRUE(AESEncrypt(&out, std::string(16, 'x'), "k"));
  EXPECT_EQ(out.size(), 44u);
  EXPECT_EQ(out.back(), '=');
}

TEST(AesTest, RoundTripsWithKeysOfManyLengths) {
  const std::string plain("pass\0word with zero", 19);
  for (size_t key_len : {1u, 15u, 16u, 40u}) {
    std::string key(key_len, 'q');
    std::string enc, dec;
    ASSERT_TRUE(AESEncrypt(&enc, plain, key));
    ASSERT_TRUE(AESDecrypt(&dec, enc, key));
    EXPECT_EQ(dec, plain) << key_len;
    std::string again;
    AESEncrypt(&again, plain, key);
    EXPECT_EQ(again, enc);
  }
}

TEST(AesTest, KeysAgreeingInFirstSixteenBytesEncryptAlike) {
  std::string a, b;
  AESEncrypt(&a, "pw", std::string(16, 'k') + "tail1");
  AESEncrypt(&b, "pw", std::string(16, 'k') + "other");
  EXPECT_EQ(a, b);
}

TEST(AesTest, DecryptsWithoutPadding) {
  std::string enc, dec;
  AESEncrypt(&enc, "secret", "abc");
  while (enc.back() == '=') enc.pop_back();
  ASSERT_TRUE(AESDecrypt(&dec, enc, "abc"));
  EXPECT_EQ(dec, "secret");
}

TEST(AesTest, BadInputIsRefusedWithoutThrowing) {
  std::string enc, dec = "stale";
  AESEncrypt(&enc, "secret", "abc");
  // A wrong key almost always breaks the padding; this pair is known to.
  EXPECT_FALSE(AESDecrypt(&dec, enc, "abd"));
  EXPECT_EQ(dec, "");
  EXPECT_FALSE(AESDecrypt(&dec, "not base64!", "abc"));
  EXPECT_FALSE(AESDecrypt(&dec, "c2hvcnQ=", "abc"));  // "short": not a whole block
  EXPECT_TRUE(AESDecrypt(&dec, "", "abc"));
  EXPECT_EQ(dec, "");
}

}  // namespace
}  // namespace hwlib

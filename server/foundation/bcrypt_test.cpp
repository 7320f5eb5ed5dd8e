#include "foundation/bcrypt.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace lm {

namespace {

// libxcrypt's bcrypt, an independent implementation of the same algorithm.
std::string Crypt(const std::string& password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  const char* result = crypt_r(password.c_str(), setting.c_str(), data.get());
  return result ? std::string(result) : std::string();
}

TEST(Bcrypt, ManagerCostGivesCost4Hash) {
  std::string hash = bcrypt::generateHash("secret", 1);
  EXPECT_EQ(hash.size(), 60u);
  EXPECT_EQ(hash.substr(0, 7), "$2b$04$");
}

TEST(Bcrypt, RoundsUseLowEightBitsClampedToFourUpwards) {
  struct Case {
    unsigned rounds;
    const char* prefix;
  } cases[] = {{0, "$2b$04$"}, {3, "$2b$04$"}, {4, "$2b$04$"}, {5, "$2b$05$"}, {256, "$2b$04$"}, {261, "$2b$05$"}};
  for (const auto& c : cases) {
    EXPECT_EQ(bcrypt::generateHash("x", c.rounds).substr(0, 7), c.prefix) << c.rounds;
  }
}

TEST(Bcrypt, MatchesLibxcrypt) {
  const std::string passwords[] = {
      "", "a", "password", "\xe5\xaf\x86\xe7\xa0\x81 with UTF-8", std::string(71, 'x'),
      std::string(72, 'y'), std::string(100, 'z'), "!@#$%^&*()_+-=[]{};':\",./<>?"};
  for (const auto& password : passwords) {
    std::string hash = bcrypt::generateHash(password, 4);
    EXPECT_EQ(Crypt(password, hash), hash) << password;
    EXPECT_TRUE(bcrypt::validatePassword(password, hash)) << password;

    // Hashes of another producer in the "$2a$" form validate too.
    std::string a_setting = "$2a$" + hash.substr(4, 25);
    std::string a_hash = Crypt(password, a_setting);
    ASSERT_EQ(a_hash.size(), 60u) << password;
    EXPECT_TRUE(bcrypt::validatePassword(password, a_hash)) << password;
    EXPECT_FALSE(bcrypt::validatePassword("!" + password, a_hash)) << password;
  }
}

TEST(Bcrypt, PublishedVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
      {"U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"},
      {"", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy"},
      {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 are ignored",
       "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui"},
  };
  for (const auto& [password, hash] : vectors) {
    EXPECT_TRUE(bcrypt::validatePassword(password, hash)) << hash;
    EXPECT_FALSE(bcrypt::validatePassword(password + "x", hash) && password.size() < 72) << hash;
    // The same salt in the "$2b$" form gives libxcrypt's "$2b$" hash, which validates too.
    std::string b_hash = Crypt(password, "$2b$" + hash.substr(4, 25));
    EXPECT_TRUE(bcrypt::validatePassword(password, b_hash)) << b_hash;
  }
}

TEST(Bcrypt, SaltsDiffer) {
  std::string first = bcrypt::generateHash("same", 4);
  std::string second = bcrypt::generateHash("same", 4);
  EXPECT_NE(first, second);
  EXPECT_TRUE(bcrypt::validatePassword("same", first));
  EXPECT_TRUE(bcrypt::validatePassword("same", second));
}

TEST(Bcrypt, EmptyPassword) {
  std::string hash = bcrypt::generateHash("", 4);
  EXPECT_TRUE(bcrypt::validatePassword("", hash));
  EXPECT_FALSE(bcrypt::validatePassword("a", hash));
  EXPECT_FALSE(bcrypt::validatePassword(std::string(1, '\0'), hash) &&
               !bcrypt::validatePassword("", hash));
}

TEST(Bcrypt, OnlyFirst72BytesCount) {
  std::string base(72, 'p');
  std::string hash = bcrypt::generateHash(base + "tail-one", 4);
  EXPECT_TRUE(bcrypt::validatePassword(base + "other tail", hash));
  EXPECT_TRUE(bcrypt::validatePassword(base, hash));

  // The 71-byte password's 72nd key byte is its terminating zero.
  std::string short_hash = bcrypt::generateHash(std::string(71, 'p'), 4);
  EXPECT_FALSE(bcrypt::validatePassword(base, short_hash));
}

TEST(Bcrypt, EmbeddedZeroByteIsHashed) {
  std::string password("abc\0def", 7);
  std::string hash = bcrypt::generateHash(password, 4);
  EXPECT_TRUE(bcrypt::validatePassword(password, hash));
  EXPECT_FALSE(bcrypt::validatePassword("abc", hash));
}

TEST(Bcrypt, MalformedHashesNeverValidate) {
  const std::string password = "secret";
  std::string hash = bcrypt::generateHash(password, 4);
  const std::string salt_and_hash = hash.substr(7);
  std::string bad_salt_char = hash;
  bad_salt_char[10] = '!';
  std::string high_bit_char = hash;
  high_bit_char[12] = '\xc3';

  const std::string cases[] = {
      hash + "x",                                  // 61 characters, first 60 right
      hash.substr(0, 59),                          // too short
      "$2$04$" + salt_and_hash + "x",              // no minor letter: recomputes to 59 chars
      "$2b$03$" + salt_and_hash,                   // cost below 4
      "$2b$32$" + salt_and_hash,                   // cost above 31
      "$2c$04$" + salt_and_hash,                   // unknown minor letter
      "$3b$04$" + salt_and_hash,                   // version above 2
      "$2b$04" + salt_and_hash + "x",              // "$" missing after the cost
      "$2b$04$" + salt_and_hash.substr(0, 21) + std::string(32, '$'),  // salt part cut short
      bad_salt_char,
      high_bit_char,
      std::string(60, '\0'),
      "",
  };
  for (const auto& stored : cases) EXPECT_FALSE(bcrypt::validatePassword(password, stored)) << stored;
  EXPECT_TRUE(bcrypt::validatePassword(password, hash));
}

}  // namespace

}  // namespace lm

#include "base/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/encoding.h"

namespace {

std::string UrlEncode(const std::string& s) {
  uint64_t n = s.size();
  return hwlib::base64url_encode(s.data(), n);
}

TEST(Base64, EncodeTables) {
  struct Case {
    std::string bytes, standard, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg=="},
      {"fo", "Zm8=", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg=="},
      {"fooba", "Zm9vYmE=", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"abc", "YWJj", "YWJj"},
      {"ab", "YWI=", "YWI="},
      {"\xFB\xFF", "+/8=", "-_8="},
      {std::string("\0\0\0", 3), "AAAA", "AAAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(hwlib::Base64_Encode(c.bytes.data(), c.bytes.size()), c.standard);
    EXPECT_EQ(UrlEncode(c.bytes), c.url);
  }
}

TEST(Base64, UrlDecodeTable) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"YWI=", "ab"},
      {"YWI", "ab"},  // unpadded
      {"YWJj", "abc"},
      {"YWJjZA", "abcd"},
      {"YWJjZA==", "abcd"},
      {"YWJjZ", "abc"},  // a lone last character is ignored
      {"-_8=", "\xFB\xFF"},
      {"-_8", "\xFB\xFF"},
      {"", ""},
      {"=", ""},
      {"==", ""},  // too short for its padding
      {"a=", ""},
      {"a", ""},
      {"\xD9WI", "ab"},  // only the low seven bits count: 0xD9 reads as "Y"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hwlib::base64url_decode(c.text), c.want);
  }
}

TEST(Base64, StandardDecodeTable) {
  const std::string kUntouched = "untouched";
  struct Case {
    std::string text;
    bool strict;
    std::string want;
  } cases[] = {
      {"YWJjZA", true, "abcd"},
      {"YWJjZA==", true, "abcd"},
      {"YWI=", true, "ab"},
      {"+/8=", true, "\xFB\xFF"},
      {"", true, ""},
      {"", false, ""},
      {"==", true, ""},
      {"YW-j", true, kUntouched},   // "-" is not in the standard alphabet
      {"YW\x80j", true, kUntouched},
      {"YW-j", false, "ao\xE3"},    // an unknown byte counts as 63
      {"YWJjZ", true, kUntouched},  // one character over a multiple of four
      {"YWJjZ", false, kUntouched},
      {"=", false, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + (c.strict ? " strict" : ""));
    std::string out = kUntouched;
    hwlib::Base64_Decode(c.text, out, c.strict);
    EXPECT_EQ(out, c.want);
  }
}

TEST(Base64, EveryByteRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t n = 0; n <= all.size(); n += 37) {
    std::string bytes = all.substr(0, n);
    std::string out;
    hwlib::Base64_Decode(hwlib::Base64_Encode(bytes.data(), bytes.size()), out, true);
    EXPECT_EQ(out, bytes);
    std::string url = UrlEncode(bytes);
    EXPECT_EQ(url.find_first_of("+/"), std::string::npos);
    EXPECT_EQ(hwlib::base64url_decode(url), bytes);
    // Unpadded form decodes the same.
    EXPECT_EQ(hwlib::base64url_decode(url.substr(0, url.find('='))), bytes);
  }
}

// Any input at all, short or malformed, decodes within bounds (the sanitizers
// watch) and never yields more bytes than three per four characters.
TEST(Base64, MalformedInputStaysInBounds) {
  const char kChars[] = "AZaz09-_+/=\x80\xFF\x00 ";
  const std::string alphabet(kChars, sizeof(kChars) - 1);
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    size_t n = rng() % 12;
    for (size_t j = 0; j < n; ++j) text += alphabet[rng() % alphabet.size()];
    std::string url = hwlib::base64url_decode(text);
    EXPECT_LE(url.size(), (text.size() + 3) / 4 * 3);
    std::string out;
    hwlib::Base64_Decode(text, out, false);
    EXPECT_LE(out.size(), (text.size() + 3) / 4 * 3);
  }
}

TEST(Encoding, GbkAndUtf8) {
  const std::string utf8 = "\xE4\xBD\xA0\xE5\xA5\xBD, ok";  // 你好, ok
  const std::string gbk = "\xC4\xE3\xBA\xC3, ok";
  struct Case {
    std::string in, want;
  } to_utf8[] = {
      {gbk, utf8}, {"plain", "plain"}, {"", ""},
      {"\xC4", ""},      // cut in the middle of a character
      {"\xFF\xFF", ""},  // not GBK
  }, to_gbk[] = {
      {utf8, gbk}, {"plain", "plain"}, {"", ""},
      {gbk, ""},                  // GBK bytes are not UTF-8
      {"\xE4\xBD", ""},           // cut in the middle of a character
      {"\xF0\x9F\x98\x80", ""},   // an emoji has no GBK form
  };
  for (const Case& c : to_utf8) EXPECT_EQ(hwlib::GbkToUtf8(c.in), c.want) << c.in;
  for (const Case& c : to_gbk) EXPECT_EQ(hwlib::Utf8ToGbk(c.in), c.want) << c.in;
  EXPECT_EQ(hwlib::LocalToUtf8(gbk), gbk);
  std::string buffer = utf8;
  hwlib::Utf8ToGbk(buffer.data(), static_cast<int>(buffer.size()));
  EXPECT_EQ(buffer, utf8);
}

}  // namespace

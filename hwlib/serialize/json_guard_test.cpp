/*
 * Runs hostile and borderline JSON texts through the guarded parsers and checks the verdict, the
 * error text and the document left behind. The first test draws its cases from a shared table and
 * expects the copying and in-place parsers to agree; the others use small local tables for
 * messages, depth limits, number range and UTF-8. An in-place parse overwrites its input, so those
 * calls get a mutable string of their own rather than the shared case text.
 */
#include "serialize/json_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "serialize/hostile_json_test_texts.h"

namespace {

using brisk_serialize::IsValidUtf8;
using brisk_serialize::ParseGuarded;
using brisk_serialize::ParseGuardedInsitu;

TEST(JsonGuardTest, HostileValuesAreRefusedAndGoodStringsKeptInBothModes) {
  for (const auto& v : brisk_serialize::testing::HostileValues()) {
    SCOPED_TRACE(v.name);
    // Each value is tried as the root, as a member and as an element: 1 becomes 1, {"k":1} and
    // [1].
    for (const std::string& text : {v.json, "{\"k\":" + v.json + "}", "[" + v.json + "]"}) {
      rapidjson::Document copied;
      std::string err;
      const bool ok = ParseGuarded(text, &copied, &err);
      // Strings of the in-place document may point into this buffer, so it must stay alive and
      // unchanged until the comparisons below are done.
      std::string buffer = text;
      rapidjson::Document insitu;
      std::string insitu_err;
      const bool insitu_ok = ParseGuardedInsitu(buffer.data(), &insitu, &insitu_err);
      EXPECT_EQ(ok, !v.refused) << err;
      EXPECT_EQ(insitu_ok, !v.refused) << insitu_err;
      EXPECT_EQ(ok, err.empty());
      if (!ok) {
        EXPECT_TRUE(copied.IsNull());
      }
      if (ok && !v.bytes.empty()) {
        const rapidjson::Value& a = copied.IsObject() ? copied["k"] : copied.IsArray() ? copied[0] : copied;
        const rapidjson::Value& b = insitu.IsObject() ? insitu["k"] : insitu.IsArray() ? insitu[0] : insitu;
        // Comparing by stored length keeps any zero byte inside the string in the comparison.
        EXPECT_EQ(std::string(a.GetString(), a.GetStringLength()), v.bytes);
        EXPECT_EQ(std::string(b.GetString(), b.GetStringLength()), v.bytes);
      }
    }
  }
}

TEST(JsonGuardTest, RefusalsSayWhy) {
  struct Case {
    std::string text;
    std::string err;
  };
  // Offsets count bytes from zero: in {"a":1,} the closing brace is byte 7. The explicit length 4
  // keeps the zero byte and what follows it; without it the string would end after {} and be valid
  // JSON.
  const std::vector<Case> cases = {
      {std::string(64, '[') + std::string(64, ']'), "JSON nested too deeply"},
      {R"({"a":"\udc80"})", "text is not valid UTF-8"},
      {R"({"\udc80":1})", "text is not valid UTF-8"},
      {std::string("{}\0{", 4), "text holds a zero byte"},
      {"{\"a\":1,}", "not one JSON value: Missing a name for object member. at offset 7"},
      {"[1] [2]", "not one JSON value: The document root must not be followed by other values. at offset 4"},
      // Read as infinity by the reader itself, without its "number too big".
      {R"({"a":7e308})", "number out of range"},
      {"[1797693134862315800000e288]", "number out of range"},
  };
  for (const Case& c : cases) {
    rapidjson::Document doc;
    std::string err;
    EXPECT_FALSE(ParseGuarded(c.text, &doc, &err)) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
  }
}

TEST(JsonGuardTest, DepthLimitCountsScalarsAsALevel) {
  // 63 nested arrays around a scalar are 64 levels: accepted; one more is refused.
  for (size_t limit : {size_t{1}, size_t{2}, size_t{64}}) {
    // For limit 2 these are [1], which fits, and [[1]], which is one level over; for limit 1 they
    // are 1 and [1].
    const std::string fits = std::string(limit - 1, '[') + "1" + std::string(limit - 1, ']');
    const std::string over = "[" + fits + "]";
    rapidjson::Document doc;
    EXPECT_TRUE(ParseGuarded(fits, &doc, nullptr, limit)) << limit;
    EXPECT_FALSE(ParseGuarded(over, &doc, nullptr, limit)) << limit;
  }
  // The document made keeps what was parsed, with the flags asked for.
  rapidjson::Document doc;
  // ASSERT rather than EXPECT, because the lookups below need an object root.
  ASSERT_TRUE(ParseGuarded<rapidjson::kParseNanAndInfFlag>(R"({"a":[1,NaN,"x"],"b":{"c":true}})", &doc, nullptr));
  EXPECT_EQ(doc["a"].Size(), 3u);
  EXPECT_TRUE(doc["b"]["c"].GetBool());
  EXPECT_FALSE(ParseGuarded(R"({"a":NaN})", &doc, nullptr));
  // Where non-finite numbers are asked for, one beyond the range is the infinity it reads as.
  ASSERT_TRUE(ParseGuarded<rapidjson::kParseNanAndInfFlag>("[7e308,-7e308]", &doc, nullptr));
  EXPECT_TRUE(std::isinf(doc[0].GetDouble()) && std::isinf(doc[1].GetDouble()));
  std::string insitu = "[7e308]";
  EXPECT_FALSE(ParseGuardedInsitu(insitu.data(), &doc, nullptr));
}

TEST(JsonGuardTest, Utf8Validation) {
  // Sequences sit on both sides of each encoding boundary: F4 8F BF BF is U+10FFFF, the last code
  // point, and F4 90 80 80 would be one past it. Among the longer texts, 0123456 followed by C2 80
  // splits a character across bytes 7 and 8, the edge of the first eight-byte word. Literals are
  // split before 9 or 0 because a hex escape would swallow the following hex digits.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain ascii", true},
      {"\xC2\x80", true},
      {"\xDF\xBF", true},
      {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},  // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},  // U+E000, just above
      {"\xF0\x90\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},
      {"\xED\xA0\x80", false},
      {"\xED\xBF\xBF", false},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xE6\x88", false},
      {"a\x80", false},
      // Past the ASCII words read eight bytes at a time.
      {"0123456789abcdef", true},
      {"0123456\xC2\x80" "9abcdef", true},
      {"01234567\x80", false},
      {"0123456789abcde\xFF", false},
      {"0123456789abcdef\xE6\x88", false},
      {"0123456789abcdef\xED\xA0\x80xyz", false},
      {"\xE6\x88\x90" "0123456789abcdef\xC0\xAF", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(IsValidUtf8(text), valid) << text;
}

}  // namespace

/*
 * Checks the exact text written for whole values and for single string literals, including how
 * non-finite numbers are refused or named.
 */
#include "serialize/json_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using brisk_serialize::JsonQuoted;
using brisk_serialize::JsonText;
using brisk_serialize::NonFinite;
using brisk_serialize::WriteJsonText;

TEST(JsonText, CompactTextAndNonFiniteNumbers) {
  rapidjson::Document doc;
  doc.Parse(R"({ "a" : [1, 2.5, "x\u00e9"], "b" : { } })");
  ASSERT_FALSE(doc.HasParseError());
  EXPECT_EQ(JsonText(doc), "{\"a\":[1,2.5,\"x\xc3\xa9\"],\"b\":{}}");

  rapidjson::Document nan;
  nan.SetObject();
  nan.AddMember("ok", 1, nan.GetAllocator());
  nan.AddMember("v", std::numeric_limits<double>::quiet_NaN(), nan.GetAllocator());
  std::string text;
  // JSON has no NaN: refused, the text stops before it and the caller is told.
  EXPECT_FALSE(WriteJsonText(nan, &text));
  EXPECT_EQ(text.find("NaN"), std::string::npos);
  // The server's own records write it by name.
  EXPECT_TRUE(WriteJsonText(nan, &text, NonFinite::kWrite));
  // Full equality also shows that the second call replaced the partial text left by the refused
  // one.
  EXPECT_EQ(text, R"({"ok":1,"v":NaN})");
}

TEST(JsonText, QuotedEscapesWhatJsonNeeds) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\ttab", R"("line\nnext\ttab")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01", R"("\u0001")"},
      {"中文", "\"中文\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonQuoted(c.in), c.out) << c.in;
}

}  // namespace

// The one-pass reader (Serializer::ReadText over a JsonCursor) against the document path it
// stands in for: whatever it takes, the guarded parse and ToVar take too and read alike; what
// the guarded parse refuses, it declines.
#include "serialize/json_cursor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <list>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "serialize/hostile_json_test_texts.h"
#include "serialize/json_cursor_test_record.h"
#include "serialize/serializer.h"

namespace {

using brisk_serialize::JsonCursor;
using brisk_serialize::testing::Outcome;
using brisk_serialize::testing::ReadBoth;
using brisk_serialize::testing::Rec;
using brisk_serialize::testing::TextSerializer;

// Texts both paths read, to the same record.
TEST(JsonCursor, ReadsAsTheDocumentDoes) {
  const std::vector<std::string> texts = {
      R"({})",
      R"({"flag":true,"count":3,"stamp":-1766000000000000000,"price":3500.25,"name":"o1","code":"q","maybe":4,)"
      R"("side":"SELL","lenient":"BUY","lots":[{"volume":2,"price":1.5,"id":"a"},{"id":"b"}],)"
      R"("shared_lots":[{"volume":1},null,{}],"tags":["b","a",null],"lot":{"volume":9},"extra_lot":{"id":"z"}})",
      // Members in another order, unknown ones (nested), whitespace.
      " { \"name\" : \"x\" , \"memo\" : {\"a\":[1,{\"b\":null}]} ,\r\n\t\"count\":2 } ",
      // A name given twice reads its first member; null leaves a field as it is.
      R"({"name":"first","count":1,"name":"second","count":2,"price":null,"lot":null})",
      // Escapes, a zero character (a string field keeps what precedes it), UTF-8.
      R"({"name":"a\"b\\c\/d\b\f\n\r\t\u00e9\u4e2d\ud83d\ude00"})",
      R"({"name":"ab\u0000cd","tags":["x\u0000y"]})",
      "{\"name\":\"\xE6\x88\x90\xE4\xBA\xA4\"}",
      // Numbers: an int field takes a whole number only, beyond its range it stays.
      R"({"count":2.0,"price":-0.0,"stamp":0})",
      R"({"count":2.5})",
      R"({"count":3000000000})",
      R"({"count":-2147483648,"stamp":9223372036854775807})",
      R"({"count":"5","price":"x","lenient":5,"lots":{},"tags":7,"lot":[1]})",
      R"({"price":NaN})",
      R"({"price":Infinity,"lot":{"price":-Infinity}})",
      R"({"price":1e22,"lot":{"price":1.5e-7}})",
      R"({"price":123456789.123456,"lot":{"price":-0.000001}})",
      R"({"price":12,"lot":{"price":-9007199254740993}})",
      // Not an object, or null where a sequence stands: nothing is read.
      R"([])",
      R"({"lots":null,"tags":null})",
      R"({"side":"BUY","lenient":"bogus"})",
      // A text after the zero that ends it is not read (as in the in-place parse).
      std::string("{\"count\":4}\0garbage", 19),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const Outcome o = ReadBoth(text);
    EXPECT_TRUE(o.document);
    EXPECT_TRUE(o.quick);
    EXPECT_EQ(o.quick_form, o.document_form);
  }
}

// Texts the one-pass reader declines: the document path decides (it refuses most of them).
TEST(JsonCursor, DeclinesWhatItDoesNotReadAlike) {
  const std::vector<std::string> texts = {
      "", "{", "{\"count\":1,}", "{\"count\":1}x", "{\"count\" 1}", "{'count':1}",
      R"({"count":01})", R"({"price":1.})", R"({"price":.5})", R"({"price":1e})", R"({"price":+1})",
      R"({"price":-NaN})", R"({"price":Inf})", R"({"price":1e999})", R"({"price":1e309})",
      R"({"price":12345678901234567890})", R"({"price":0.12345678901234567890123})",
      R"({"stamp":1.0})", R"({"stamp":"1"})", R"({"stamp":true})", R"({"flag":1})", R"({"name":1})",
      R"({"side":"HALF"})", R"({"side":"2"})", R"({"side":2})", R"({"tags":[1]})",
      R"({"maybe":1.5})", R"({"name":"\x"})", R"({"name":"\u12"})", "{\"name\":\"a\tb\"}",
      std::string("{\"name\":\"a\0b\"}", 15),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ReadBoth(text).quick);
  }
}

// Every hostile value of the shared table, as a field's value, an unknown member's and deep
// in an array: refused ones are declined, kept strings read as their bytes.
TEST(JsonCursor, HostileValuesAreDeclinedOrReadAsTheDocumentReadsThem) {
  for (const auto& v : brisk_serialize::testing::HostileValues()) {
    SCOPED_TRACE(v.name);
    for (const std::string& text : {"{\"name\":" + v.json + "}", "{\"memo\":" + v.json + ",\"count\":1}",
                                    "{\"lots\":[{\"id\":" + v.json + "}]}", "{\"tags\":[" + v.json + "]}"}) {
      const Outcome o = ReadBoth(text);
      EXPECT_EQ(o.document, !v.refused);
      if (v.refused) {
        EXPECT_FALSE(o.quick);
      } else {
        ASSERT_TRUE(o.quick);
        EXPECT_EQ(o.quick_form, o.document_form);
      }
    }
    if (!v.bytes.empty()) {
      TextSerializer s;
      Rec r;
      const std::string text = "{\"name\":" + v.json + "}";
      JsonCursor c(text.data(), text.size());
      ASSERT_TRUE(s.ReadText(c, r));
      EXPECT_EQ(r.name, v.bytes);
    }
  }
}

// Nesting: the guarded parse's bound (the root is level 1, nothing at kMaxJsonDepth or deeper).
TEST(JsonCursor, NestingBoundAsTheGuardedParse) {
  for (size_t levels : {brisk_serialize::kMaxJsonDepth - 2, brisk_serialize::kMaxJsonDepth - 1,
                        brisk_serialize::kMaxJsonDepth}) {
    const std::string text = "{\"memo\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    const Outcome o = ReadBoth(text);
    EXPECT_EQ(o.quick, o.document) << levels;
    EXPECT_EQ(o.quick, levels < brisk_serialize::kMaxJsonDepth) << levels;
  }
}

// Doubles as the writer writes them: wherever the one-pass reader takes one, it is the double
// the document holds, to the bit.
TEST(JsonCursor, NumbersAreTheDocumentsToTheBit) {
  std::mt19937_64 random(20261219);
  std::vector<double> values = {0.1, 0.2, 0.3, 3500, 1e-300, 4.9e-324, 1.7976931348623157e308, 2.2250738585072014e-308};
  for (int i = 0; i < 5000; ++i) {
    uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
    values.push_back(static_cast<double>(random() % 10000000) / 100.0);
    values.push_back(static_cast<double>(random() % 1000) * 0.1 + 0.2);
  }
  TextSerializer s;
  size_t taken = 0;
  for (const double value : values) {
    Rec written;
    written.price = value;
    std::string text;
    s.WriteString(written, &text);
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseNanAndInfFlag>(text.c_str());
    ASSERT_FALSE(doc.HasParseError()) << text;
    Rec read;
    JsonCursor c(text.data(), text.size());
    if (!s.ReadText(c, read)) continue;
    ++taken;
    const double expected = doc["price"].GetDouble();
    EXPECT_EQ(std::memcmp(&read.price, &expected, sizeof expected), 0) << text;
  }
  // Most of what the server writes (prices, amounts) takes the one-pass path.
  EXPECT_GT(taken, values.size() / 2);
}

// A declaration that cannot be planned (a field listed twice) is declined whole.
struct Twice {
  int a = 0;
};
class TwiceSerializer : public brisk_serialize::Serializer<TwiceSerializer> {
 public:
  static constexpr bool kReadsTextInOnePass = true;
  void DefineStruct(Twice& t) {
    AddItem(t.a, "a");
    AddItem(t.a, "b");
  }
};

TEST(JsonCursor, AFieldListedTwiceIsDeclined) {
  TwiceSerializer s;
  Twice t;
  const std::string text = R"({"a":1})";
  JsonCursor c(text.data(), text.size());
  EXPECT_FALSE(s.ReadText(c, t));
}

}  // namespace

/*
 * Tests the brisk_serialize serializer by moving small records to JSON and back. A record is
 * declared once through DefineStruct and AddItem, and that declaration drives both directions:
 * FromVar fills the document and ToString or ToFile writes it, while FromString, FromStringInsitu
 * or FromFile parse text and ToVar copies the parsed root into a record. Loads are mostly tables
 * of JSON text with the expected outcome, and saves are compared as text, in places against
 * rapidjson's own writer. A text has to parse before ToVar can be judged, so those steps are
 * ASSERTs. The file tests work in a temporary directory made and removed by their fixture.
 */
#include "serialize/serializer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Nested record. It has no equality operator, so tests compare it field by field or through its
// JSON text.
struct Inner {
  int x = 0;
  std::string y;
};

// One field for each kind of item the load table covers. The scalar defaults are neither zero nor
// empty, so a field that was left alone can be told from one that was reset.
struct Sample {
  bool b = true;
  int i = 7;
  long l = 7;
  double d = 7.0;
  std::string s = "keep";
  Inner inner;
};

// Passes itself to the base as template argument, which lets the base reach these DefineStruct
// overloads. The inherited constructors are needed by the test that hands in a caller's document.
class SampleSerializer : public brisk_serialize::Serializer<SampleSerializer> {
 public:
  using Serializer::Serializer;
  void DefineStruct(Inner& r) {
    AddItem(r.x, "x");
    AddItem(r.y, "y");
  }
  // The order of these calls is part of what is tested: it is the member order of the saved text
  // and the order in which a load fills fields, so it decides what is already set when a load
  // fails halfway.
  void DefineStruct(Sample& r) {
    AddItem(r.b, "b");
    AddItem(r.i, "i");
    AddItem(r.l, "l");
    AddItem(r.d, "d");
    AddItem(r.s, "s");
    AddItem(r.inner, "inner");
  }
};

// Same-key declaration: the key is written twice.
struct Twice {
  int a = 1;
  int b = 2;
};
// Saving the defaults gives {"k":1,"k":2}. Loading gives both fields the first k of the text.
class TwiceSerializer : public brisk_serialize::Serializer<TwiceSerializer> {
 public:
  void DefineStruct(Twice& r) {
    AddItem(r.a, "k");
    AddItem(r.b, "k");
  }
};

}  // namespace

// The framework's form: records declared by free functions, char items.
namespace fw {
struct Tick {
  char flag = 'x';
  int volume = 0;
};
// Empty on purpose: the declaration comes from the free DefineStruct below, which takes the
// serializer as its first argument.
class FwSerializer : public brisk_serialize::Serializer<FwSerializer> {};
}  // namespace fw

namespace brisk_serialize {
// An unqualified call with an FwSerializer pointer finds this function by argument-dependent
// lookup, because the base class of FwSerializer lives in brisk_serialize. That works although the
// header is included before this definition.
inline void DefineStruct(fw::FwSerializer* s, fw::Tick& t) {
  s->AddItem(t.flag, "flag");
  s->AddItem(t.volume, "volume");
}
}  // namespace brisk_serialize

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN compares unequal to itself, so two NaNs are matched explicitly. 0.0 and -0.0 count as the
// same here; the sign of zero is checked through the saved text instead.
bool SameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Uses EXPECT throughout so that one run reports every differing field. The caller's SCOPED_TRACE
// tells which case it was.
void ExpectSame(const Sample& want, const Sample& got) {
  EXPECT_EQ(want.b, got.b);
  EXPECT_EQ(want.i, got.i);
  EXPECT_EQ(want.l, got.l);
  EXPECT_TRUE(SameDouble(want.d, got.d)) << want.d << " vs " << got.d;
  EXPECT_EQ(want.s, got.s);
  EXPECT_EQ(want.inner.x, got.inner.x);
  EXPECT_EQ(want.inner.y, got.inner.y);
}

// One load into a default Sample. The record is checked after a failed load too, so change also
// describes what a failing load leaves behind.
struct LoadCase {
  const char* json;
  const char* error;  // null: the load succeeds
  // Compared for loads that succeed; rows with an error carry false as a filler. It is also true
  // for an int item whose value does not fit, not just for a JSON null.
  bool has_null;
  std::function<void(Sample&)> change;  // applied to the starting record gives the result
};

// Shows how differently the item types treat a bad value. An int keeps its value and raises
// has_null, a double turns into NaN, and bool, long and string throw, which ToVar reports as
// false.
TEST(SerializerLoad, ScalarRules) {
  // Some rows worked out: 3000000000 is above the int limit 2147483647, so i stays 7, while l
  // takes it. 2.0 is accepted for i because it has no fraction, but 1e3 is refused for l.
  // 18446744073709551615 does not fit a signed long, and as a double it rounds to
  // 18446744073709551616.0. Keys are case sensitive, so "I" does not reach i. A scalar or array as
  // root loads nothing and still succeeds.
  const std::vector<LoadCase> cases = {
      {R"({})", nullptr, false, [](Sample&) {}},
      {R"({"unknown":1,"I":3})", nullptr, false, [](Sample&) {}},
      {R"({"b":null,"i":null,"l":null,"s":null})", nullptr, true, [](Sample&) {}},
      {R"({"d":null})", nullptr, true, [](Sample&) {}},
      {R"({"b":false})", nullptr, false, [](Sample& r) { r.b = false; }},
      {R"({"b":1})", "type dismatch, expected: boolean", false, [](Sample&) {}},
      {R"({"b":"true"})", "type dismatch, expected: boolean", false, [](Sample&) {}},
      {R"({"i":-2147483648})", nullptr, false, [](Sample& r) { r.i = -2147483647 - 1; }},
      {R"({"i":2.0})", nullptr, false, [](Sample& r) { r.i = 2; }},
      {R"({"i":"5"})", nullptr, true, [](Sample&) {}},
      {R"({"i":true})", nullptr, true, [](Sample&) {}},
      {R"({"i":2.5})", nullptr, true, [](Sample&) {}},
      {R"({"i":3000000000})", nullptr, true, [](Sample&) {}},
      {R"({"i":1,"i":2})", nullptr, false, [](Sample& r) { r.i = 1; }},
      {R"({"l":3000000000})", nullptr, false, [](Sample& r) { r.l = 3000000000L; }},
      {R"({"l":-9223372036854775808})", nullptr, false,
       [](Sample& r) { r.l = std::numeric_limits<long>::min(); }},
      {R"({"l":"5"})", "type dismatch, expected: number", false, [](Sample&) {}},
      {R"({"l":1.5})", "type dismatch, expected: number", false, [](Sample&) {}},
      {R"({"l":1e3})", "type dismatch, expected: number", false, [](Sample&) {}},
      {R"({"l":18446744073709551615})", "type dismatch, expected: number", false,
       [](Sample&) {}},
      {R"({"d":1})", nullptr, false, [](Sample& r) { r.d = 1.0; }},
      {R"({"d":1.5})", nullptr, false, [](Sample& r) { r.d = 1.5; }},
      {R"({"d":18446744073709551615})", nullptr, false,
       [](Sample& r) { r.d = 18446744073709551616.0; }},
      {R"({"d":"5"})", nullptr, false, [](Sample& r) { r.d = kNaN; }},
      {R"({"d":[1]})", nullptr, false, [](Sample& r) { r.d = kNaN; }},
      {R"({"d":NaN})", nullptr, false, [](Sample& r) { r.d = kNaN; }},
      {R"({"d":-Infinity})", nullptr, false,
       [](Sample& r) { r.d = -std::numeric_limits<double>::infinity(); }},
      {R"({"d":Inf})", nullptr, false,
       [](Sample& r) { r.d = std::numeric_limits<double>::infinity(); }},
      {R"({"s":"x y"})", nullptr, false, [](Sample& r) { r.s = "x y"; }},
      {R"({"s":"a\u0000b"})", nullptr, false, [](Sample& r) { r.s = "a"; }},
      {R"({"s":5})", "type dismatch, expected: string", false, [](Sample&) {}},
      {R"({"s":{}})", "type dismatch, expected: string", false, [](Sample&) {}},
      {R"({"inner":{"x":3,"y":"z"}})", nullptr, false,
       [](Sample& r) { r.inner = {3, "z"}; }},
      {R"({"inner":5})", nullptr, false, [](Sample&) {}},
      {R"({"inner":{"x":null}})", nullptr, true, [](Sample&) {}},
      // A nested record clears the flag: the outer null before it is no longer shown.
      {R"({"i":null,"inner":{"x":1}})", nullptr, false, [](Sample& r) { r.inner.x = 1; }},
      // Items run in declaration order, whatever the order of the JSON members.
      {R"({"inner":{"x":1},"i":null})", nullptr, false, [](Sample& r) { r.inner.x = 1; }},
      // The members before the failing one are loaded, the others keep their values.
      {R"({"b":false,"i":1,"l":"x","d":2.0})", "type dismatch, expected: number", false,
       [](Sample& r) {
         // l throws after b and i are stored, so d stays 7.0 although the text holds 2.0.
         r.b = false;
         r.i = 1;
       }},
      {R"([1,2])", nullptr, false, [](Sample&) {}},
      {R"("text")", nullptr, false, [](Sample&) {}},
      {R"(12)", nullptr, false, [](Sample&) {}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.json);
    SampleSerializer s;
    ASSERT_TRUE(s.FromString(c.json));
    Sample got;
    Sample want;
    // want starts from the same defaults as got, so an empty change asserts that the load touched
    // nothing.
    c.change(want);
    EXPECT_EQ(s.ToVar(got), c.error == nullptr);
    ExpectSame(want, got);

    // The same load driven directly shows the error text and the has-null flag.
    Sample direct;
    // Process is called here without ToVar around it, so the load direction is set by hand.
    s.is_save = false;
    if (c.error != nullptr) {
      try {
        // Loads a second time from the document parsed above, which ToVar must therefore have left
        // intact. Without ToVar in between, the exception reaches the test.
        s.Process(direct, *s.doc);
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(c.error, e.what());
      }
    } else {
      s.Process(direct, *s.doc);
      // Read after the whole record is done. A nested record clears the flag, so it does not tell
      // whether a null occurred anywhere in the text.
      EXPECT_EQ(c.has_null, s.has_null);
    }
  }
}

// Calls Process on a bare value rather than through a member. Null keeps a bool, int, long or
// string and returns true, but a double becomes NaN and returns false. As a member, {"d":null}
// leaves the double unchanged, as the table above shows.
TEST(SerializerLoad, ProcessOnNullValue) {
  SampleSerializer s;
  s.is_save = false;
  // A default-constructed rapidjson value is JSON null.
  rapidjson::Value null_value;
  bool b = true;
  int i = 3;
  long l = 4;
  std::string str = "k";
  double d = 1.0;
  EXPECT_TRUE(s.Process(b, null_value));
  EXPECT_TRUE(s.Process(i, null_value));
  EXPECT_TRUE(s.Process(l, null_value));
  EXPECT_TRUE(s.Process(str, null_value));
  EXPECT_FALSE(s.Process(d, null_value));
  EXPECT_TRUE(b);
  EXPECT_EQ(3, i);
  EXPECT_EQ(4, l);
  EXPECT_EQ("k", str);
  EXPECT_TRUE(std::isnan(d));
}

TEST(SerializerSave, WritesMembersInDeclarationOrder) {
  SampleSerializer s;
  Sample r;
  r.inner = {5, "q"};
  s.FromVar(r);
  // Filled beforehand to show that ToString replaces the target's content instead of appending to
  // it.
  std::string out = "old";
  EXPECT_TRUE(s.ToString(&out));
  EXPECT_EQ(R"({"b":true,"i":7,"l":7,"d":7.0,"s":"keep","inner":{"x":5,"y":"q"}})", out);
}

TEST(SerializerSave, Values) {
  struct Case {
    std::function<void(Sample&)> change;
    // Carries the key and the trailing comma, so the whole number or string has to match: "d":0.1,
    // would not be found in "d":0.10000000000000001,.
    const char* fragment;
  };
  const std::vector<Case> cases = {
      {[](Sample& r) { r.d = 0.1; }, R"("d":0.1,)"},
      {[](Sample& r) { r.d = 1.0; }, R"("d":1.0,)"},
      {[](Sample& r) { r.d = -2.5e300; }, R"("d":-2.5e300,)"},
      {[](Sample& r) { r.d = kNaN; }, R"("d":NaN,)"},
      {[](Sample& r) { r.d = std::numeric_limits<double>::infinity(); }, R"("d":Infinity,)"},
      {[](Sample& r) { r.d = -std::numeric_limits<double>::infinity(); }, R"("d":-Infinity,)"},
      {[](Sample& r) { r.l = std::numeric_limits<long>::max(); }, R"("l":9223372036854775807,)"},
      {[](Sample& r) { r.s = std::string("a\0b", 3); }, R"("s":"a\u0000b",)"},
      {[](Sample& r) { r.s = "买入\"\\\n"; }, R"("s":"买入\"\\\n",)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fragment);
    SampleSerializer s;
    Sample r;
    c.change(r);
    s.FromVar(r);
    std::string out;
    s.ToString(&out);
    EXPECT_NE(std::string::npos, out.find(c.fragment)) << out;

    // And it reads back to the same record (a zero byte cuts the string).
    SampleSerializer back;
    ASSERT_TRUE(back.FromString(out.c_str()));
    Sample got;
    // Cleared so that the default "keep" cannot pass for a loaded value.
    got.s.clear();
    ASSERT_TRUE(back.ToVar(got));
    Sample want = r;
    // Going through c_str() cuts the expected string at its first zero byte, as the load does: the
    // three bytes of "a\0b" become "a".
    want.s = r.s.c_str();
    ExpectSame(want, got);
  }
}

// The writer copies runs that need no escape at once: its text is rapidjson's, byte for byte,
// for keys and values alike.
TEST(SerializerSave, StringsAreWrittenAsRapidjsonWritesThem) {
  // The text with an embedded zero is built with its length, 7, as the constructor would otherwise
  // stop after "nul". The 100 letters before a quote and 40 newlines give a long plain run
  // followed by a dense run of escapes.
  const std::vector<std::string> texts = {
      "",
      "plain",
      "quote\" back\\slash /slash",
      std::string("nul\0mid", 7),
      "\b\t\n\f\r\x01\x1f\x7f",
      "下单成功, 已撤单",
      "\xff\xfe invalid \xc3",
      std::string(100, 'a') + "\"" + std::string(40, '\n'),
      // An escape at each place of an eight-byte word, beside bytes from 0x80 up.
      "abcdefg\x1f\x80\xff\x9f\x7f !\\\x20\xe4\xb8\x8b\xc2\xa0\"x\x5b\x5d\x5c",
  };
  for (const auto& text : texts) {
    // Generic, so that both writers receive exactly the same calls.
    auto write = [&text](auto& writer) {
      writer.StartObject();
      writer.Key(text.data(), static_cast<rapidjson::SizeType>(text.size()));
      writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
      writer.Key("k");
      writer.StartArray();
      // The two array entries differ for a text with a zero byte: the std::string is written
      // whole, and the C string below ends at the zero, giving "nul" for "nul\0mid".
      writer.String(text);
      writer.String(text.c_str());
      writer.EndArray();
      writer.EndObject();
    };
    rapidjson::StringBuffer ours;
    brisk_serialize::detail::Writer fast(ours);
    write(fast);
    rapidjson::StringBuffer theirs;
    brisk_serialize::detail::RapidWriter rapid(theirs);
    write(rapid);
    const std::string expected(theirs.GetString(), theirs.GetSize());
    EXPECT_EQ(std::string(ours.GetString(), ours.GetSize()), expected) << text;
    // The string writer, appending behind text already there.
    std::string appended = "x";
    // Driven by hand with explicit lengths, in the same order as the lambda, so the result must
    // equal the expected text behind the "x" already present.
    brisk_serialize::detail::TextWriter direct(&appended);
    direct.StartObject();
    direct.Key(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    direct.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    direct.Key("k", 1);
    direct.StartArray();
    direct.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    // strlen reproduces the cut that the C string call above makes at a zero byte.
    direct.String(text.c_str(), static_cast<rapidjson::SizeType>(std::strlen(text.c_str())));
    direct.EndArray();
    direct.EndObject();
    // Must come before the target string is compared.
    direct.Finish();
    EXPECT_EQ(appended, "x" + expected) << text;
  }
}

// Numbers, literals and nesting as rapidjson writes them (NaN and the infinities as words), from
// a document handed to each writer.
TEST(SerializerSave, TextWriterWritesWhatRapidjsonWrites) {
  rapidjson::Document doc;
  // NaN and Infinity are not standard JSON, so this flag is required for the text to parse. The
  // integers sit at the limits of the signed and unsigned 32-bit and 64-bit types, which rapidjson
  // passes to a writer through different calls.
  doc.Parse<rapidjson::kParseNanAndInfFlag>(
      "{\"a\":[0,-1,2147483647,-2147483648,4294967295,9223372036854775807,-9223372036854775808,"
      "18446744073709551615],\"d\":[0.0,-0.0,3500.0,0.1,1e-7,1.5e300,-2.25,123456789.125,NaN,Infinity,-Infinity],"
      "\"e\":{},\"f\":[],\"g\":[{},[],{\"h\":null,\"i\":true,\"j\":false}],\"k\":[[[\"\"]]]}");
  ASSERT_FALSE(doc.HasParseError());
  rapidjson::StringBuffer theirs;
  brisk_serialize::detail::RapidWriter rapid(theirs);
  // Accept walks the document and calls the writer for each value, so both writers see identical
  // events.
  doc.Accept(rapid);
  std::string ours;
  brisk_serialize::detail::TextWriter direct(&ours);
  doc.Accept(direct);
  direct.Finish();
  EXPECT_EQ(ours, std::string(theirs.GetString(), theirs.GetSize()));
}

namespace {

enum class Side { kBuy = 1, kSell = 2 };

// A record whose default holds a little of everything a compact save compares.
struct Defaulted {
  int i = 7;
  double d = 0.0;
  // The default is itself NaN, so leaving this member out requires a comparison that treats NaN as
  // equal to NaN. A plain == would write it each time.
  double nan = std::numeric_limits<double>::quiet_NaN();
  std::string s;
  Side side = Side::kBuy;
  std::vector<int> v;
  std::set<std::string> tags;
  hwlib::CompactString memo;
  hwlib::PackedStringSet keys;
  // Empty by default and then left out of a compact save. When set, the object it points to is
  // written in place, as {"x":0,"y":""} for a default Inner.
  std::shared_ptr<Inner> ptr;
  Inner inner;
};

// Repeats the Inner overload because the base looks for declarations in the class it was given,
// not in SampleSerializer.
class DefaultedSerializer : public brisk_serialize::Serializer<DefaultedSerializer> {
 public:
  void DefineStruct(Inner& r) {
    AddItem(r.x, "x");
    AddItem(r.y, "y");
  }
  void DefineStruct(Defaulted& r) {
    // Static, so the table is built on the first call and shared by later ones. It pairs each
    // value with its text: Side::kSell is saved as "kSell".
    static const std::map<Side, const char*> sides = {{Side::kBuy, "kBuy"}, {Side::kSell, "kSell"}};
    AddItem(r.i, "i");
    AddItem(r.d, "d");
    AddItem(r.nan, "nan");
    AddItem(r.s, "s");
    AddItemEnum(r.side, "side", sides);
    AddItem(r.v, "v");
    AddItem(r.tags, "tags");
    AddItem(r.memo, "memo");
    AddItem(r.keys, "keys");
    AddItem(r.ptr, "ptr");
    AddItem(r.inner, "inner");
  }
};

}  // namespace

// A compact save leaves out each member whose field holds what a default-made record holds
// (a number by its bits, any NaN alike, a text (a CompactString too) by value, a container or
// pointer (a PackedStringSet too) only when empty, a nested record
// never: it is written whole), and the text read into a default-made record is the record.
TEST(SerializerSave, CompactLeavesOutWhatTheDefaultRecordHolds) {
  struct Case {
    std::function<void(Defaulted&)> change;
    const char* compact;
  };
  // An int of 0 is written because the default is 7: what counts is the default record, not zero.
  // -0.0 is written because its bits differ from 0.0 although the two compare equal, and the
  // negated NaN is left out despite its sign bit.
  const Case cases[] = {
      {[](Defaulted&) {}, R"({"inner":{"x":0,"y":""}})"},
      {[](Defaulted& r) { r.i = 0; }, R"({"i":0,"inner":{"x":0,"y":""}})"},
      {[](Defaulted& r) { r.d = -0.0; }, R"({"d":-0.0,"inner":{"x":0,"y":""}})"},
      {[](Defaulted& r) { r.nan = -std::numeric_limits<double>::quiet_NaN(); }, R"({"inner":{"x":0,"y":""}})"},
      {[](Defaulted& r) { r.nan = 1.5; }, R"({"nan":1.5,"inner":{"x":0,"y":""}})"},
      {[](Defaulted& r) {
         r.s = "x";
         r.side = Side::kSell;
         r.v = {1};
         r.tags = {"a"};
         r.memo = "m";
         r.keys = hwlib::PackedStringSet{"k"};
         r.ptr = std::make_shared<Inner>();
         r.inner.x = 1;
       },
       R"({"s":"x","side":"kSell","v":[1],"tags":["a"],"memo":"m","keys":["k"],"ptr":{"x":0,"y":""},"inner":{"x":1,"y":""}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compact);
    Defaulted r;
    c.change(r);
    DefaultedSerializer s;
    // The bracket shows that AppendCompactString adds to the target. The load below steps over it
    // with + 1.
    std::string compact = "[";
    s.AppendCompactString(r, &compact);
    EXPECT_EQ("[" + std::string(c.compact), compact);
    // The whole form follows from the same serializer.
    std::string full;
    // Uses the serializer that just made the compact text: i must appear even when it holds its
    // default 7, so leaving members out does not carry over to the next save.
    s.WriteString(r, &full);
    EXPECT_NE(full.find(R"("i":)"), std::string::npos) << full;

    DefaultedSerializer back;
    ASSERT_TRUE(back.FromString(compact.c_str() + 1));
    Defaulted got;
    ASSERT_TRUE(back.ToVar(got));
    std::string got_full;
    // The records are compared through their full text, because comparing fields would fail on NaN
    // and would compare ptr by address. The text also keeps 0.0 and -0.0 apart.
    back.WriteString(got, &got_full);
    EXPECT_EQ(got_full, full);
  }
}

// With nothing parsed or saved, the serializer's document is still a default rapidjson one, whose
// root is null.
TEST(SerializerSave, NewSerializerWritesNull) {
  SampleSerializer s;
  std::string out;
  s.ToString(&out);
  EXPECT_EQ("null", out);
}

TEST(SerializerSave, SameKeyTwiceWritesTwoMembers) {
  TwiceSerializer s;
  Twice t;
  s.FromVar(t);
  std::string out;
  s.ToString(&out);
  EXPECT_EQ(R"({"k":1,"k":2})", out);
}

// Loading goes on from the member after the last one taken (a text written from the same
// declaration, some members left out): whatever the order, each key reads the first member of
// its name, also for a key declared twice and a text holding a name twice.
TEST(SerializerLoad, EachKeyReadsTheFirstMemberOfItsName) {
  {
    TwiceSerializer s;
    ASSERT_TRUE(s.FromString(R"({"k":5,"k":6})"));
    Twice t;
    ASSERT_TRUE(s.ToVar(t));
    // The second declaration of k does not move on to the second member: both fields get 5, and
    // the 6 is never used.
    EXPECT_EQ(5, t.a);
    EXPECT_EQ(5, t.b);
  }
  // Every text must give the same record. Where a name occurs twice, the later value, such as
  // "i":9, "x":8 or "l":6, is a decoy that must not be taken.
  const char* texts[] = {
      R"({"b":false,"i":1,"l":2,"d":3.5,"s":"t","inner":{"x":4,"y":"u"}})",
      R"({"inner":{"y":"u","x":4},"s":"t","d":3.5,"l":2,"i":1,"b":false})",
      R"({"b":false,"i":1,"l":2,"i":9,"d":3.5,"s":"t","inner":{"x":4,"y":"u","x":8},"s":"v"})",
      R"({"b":false,"i":1,"zz":0,"l":2,"d":3.5,"inner":{"x":4,"y":"u"},"s":"t","b":true})",
      // Compact forms (members left out): a name met again after the search went past it.
      R"({"i":1,"zz":0,"b":false,"i":7,"l":2,"d":3.5,"s":"t","inner":{"y":"u","x":4,"y":"w"}})",
      R"({"l":2,"s":"t","b":false,"d":3.5,"i":1,"s":"v","inner":{"x":4,"q":0,"y":"u"},"l":6})",
  };
  for (const char* text : texts) {
    SampleSerializer s;
    ASSERT_TRUE(s.FromString(text)) << text;
    // The expected values all differ from the defaults, so a key that was not found shows up as a
    // failure.
    Sample got;
    ASSERT_TRUE(s.ToVar(got)) << text;
    EXPECT_FALSE(got.b) << text;
    EXPECT_EQ(1, got.i) << text;
    EXPECT_EQ(2, got.l) << text;
    EXPECT_EQ(3.5, got.d) << text;
    EXPECT_EQ("t", got.s) << text;
    EXPECT_EQ(4, got.inner.x) << text;
    EXPECT_EQ("u", got.inner.y) << text;
  }
}

// A compact form (members left out) reads as the full one, and the keys it lacks keep their
// values.
TEST(SerializerLoad, MembersLeftOutKeepTheirValues) {
  // The expected columns equal the starting values set in the loop wherever the text lacks the
  // key. An empty nested object also counts as lacking its keys, so x stays 40.
  const struct {
    const char* text;
    int i;
    long l;
    const char* s;
    int x;
  } cases[] = {
      {R"({})", 10, 20, "keep", 40},
      {R"({"l":2})", 10, 2, "keep", 40},
      {R"({"s":"t","inner":{"x":4}})", 10, 20, "t", 4},
      {R"({"i":1,"inner":{"y":"u"}})", 1, 20, "keep", 40},
      {R"({"inner":{},"zz":1,"i":1})", 1, 20, "keep", 40},
  };
  for (const auto& c : cases) {
    SampleSerializer s;
    ASSERT_TRUE(s.FromString(c.text)) << c.text;
    Sample got;
    // Set to values other than the Sample defaults, so that a load which reset the record to 7
    // before filling it would be noticed.
    got.i = 10;
    got.l = 20;
    got.s = "keep";
    got.inner.x = 40;
    ASSERT_TRUE(s.ToVar(got)) << c.text;
    EXPECT_EQ(c.i, got.i) << c.text;
    EXPECT_EQ(c.l, got.l) << c.text;
    EXPECT_EQ(c.s, got.s) << c.text;
    EXPECT_EQ(c.x, got.inner.x) << c.text;
  }
}

TEST(SerializerSave, FromVarReplacesParsedRoot) {
  SampleSerializer s;
  ASSERT_TRUE(s.FromString(R"({"zz":1,"b":false})"));
  Inner r{1, "a"};
  s.FromVar(r);
  std::string out;
  s.ToString(&out);
  EXPECT_EQ(R"({"x":1,"y":"a"})", out);
  // The same with an array as root: saving a record must turn it into an object. Nothing of the
  // earlier root, such as "zz", may remain in the text.
  ASSERT_TRUE(s.FromString("[1]"));
  s.FromVar(r);
  s.ToString(&out);
  EXPECT_EQ(R"({"x":1,"y":"a"})", out);
}

TEST(SerializerFromString, ParseRules) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Exactly one value is expected, with whitespace allowed around it. Empty text is an error
  // rather than null, and trailing commas, comments and single quotes are refused, while a leading
  // byte order mark and the words for NaN and the infinities are accepted.
  const std::vector<Case> cases = {
      {"", false},
      {"   ", false},
      {R"({} x)", false},
      {R"({}{})", false},
      {R"({"a":1,})", false},
      {R"([1,])", false},
      {R"({'a':1})", false},
      {"// note\n{}", false},
      {"\xEF\xBB\xBF{\"a\":1}", true},
      {" \n{\"a\":1}\t ", true},
      {"NaN", true},
      {"[Infinity,-Infinity,-Inf]", true},
      {"\"\xFF\xFE\"", true},  // UTF-8 is not validated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SampleSerializer s;
    EXPECT_EQ(c.ok, s.FromString(c.text.c_str()));
  }
}

TEST(SerializerFromString, FailureKeepsPreviousRoot) {
  SampleSerializer s;
  ASSERT_TRUE(s.FromString(R"({"i":3})"));
  EXPECT_FALSE(s.FromString(R"({"i":4)"));
  // parse_result describes the latest attempt, while the document still holds the last text that
  // parsed. An error here therefore does not mean that the document is empty.
  EXPECT_TRUE(s.parse_result.IsError());
  Sample r;
  ASSERT_TRUE(s.ToVar(r));
  EXPECT_EQ(3, r.i);
}

// Every entry point parses without recursion and refuses nesting 64 levels deep or deeper,
// whoever passes the text: a text 100,000 levels deep would otherwise exhaust the stack.
TEST(SerializerFromString, NestingIsBoundedAtEveryEntryPoint) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 63 opening brackets and 63 closing ones, one level below the refused depth.
  const std::string deepest_allowed = nested(63);
  const std::string too_deep = nested(64);
  const std::string hostile = nested(100000);
  // Holds i before the deep part, so a refused parse that had already replaced the document would
  // show 5 instead of 3 below.
  const std::string in_object = R"({"i":5,"a":)" + nested(100000) + "}";
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("deep_" + std::to_string(getpid()));
  struct Case {
    const std::string* text;
    bool ok;
  };
  for (const Case& c : {Case{&deepest_allowed, true}, Case{&too_deep, false}, Case{&hostile, false},
                        Case{&in_object, false}}) {
    // The length stands in for the text, which would put up to 200,000 brackets into a failure
    // message.
    SCOPED_TRACE(c.text->size());
    SampleSerializer s;
    ASSERT_TRUE(s.FromString(R"({"i":3})"));
    EXPECT_EQ(c.ok, s.FromString(c.text->c_str()));
    // Parsing in place needs a writable buffer, so it gets a copy, and the original stays intact
    // for the file written next.
    std::string copy = *c.text;
    EXPECT_EQ(c.ok, s.FromStringInsitu(copy.data()));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before FromFile reads it.
    std::ofstream(file) << *c.text;
    EXPECT_EQ(c.ok, s.FromFile(file));
    // An accepted text has replaced {"i":3}, so the checks on the kept document apply to refused
    // texts alone.
    if (c.ok) continue;
    // Refused where it went too deep; the document keeps what it held.
    EXPECT_EQ(s.parse_result.Code(), rapidjson::kParseErrorTermination);
    Sample r;
    ASSERT_TRUE(s.ToVar(r));
    EXPECT_EQ(3, r.i);
  }
  std::filesystem::remove(file);
}

TEST(SerializerFromString, BomThenLoad) {
  SampleSerializer s;
  ASSERT_TRUE(s.FromString("\xEF\xBB\xBF{\"i\":9}"));
  Sample r;
  ASSERT_TRUE(s.ToVar(r));
  EXPECT_EQ(9, r.i);
}

TEST(SerializerToVar, FromGivenNode) {
  SampleSerializer s;
  ASSERT_TRUE(s.FromString(R"({"outer":{"x":4,"y":"n"}})"));
  Inner r;
  // The second argument makes ToVar read from that value instead of the root. It points into the
  // serializer's own document, so it has to be used before another parse replaces that content.
  ASSERT_TRUE(s.ToVar(r, &(*s.doc)["outer"]));
  EXPECT_EQ(4, r.x);
  EXPECT_EQ("n", r.y);
}

TEST(SerializerDocument, CallerDocumentStaysTheCallers) {
  rapidjson::Document document;
  {
    // The serializer writes straight into the document it is given and goes out of scope before
    // the checks, so they also show that its destructor leaves that document alone.
    SampleSerializer s(&document);
    EXPECT_FALSE(s.own_doc);
    Inner r{2, "b"};
    s.FromVar(r);
  }
  ASSERT_TRUE(document.IsObject());
  EXPECT_EQ(2, document["x"].GetInt());
  SampleSerializer own;
  EXPECT_TRUE(own.own_doc);
  EXPECT_EQ(nullptr, own.current);
  EXPECT_FALSE(own.is_save);
  EXPECT_FALSE(own.has_null);
}

TEST(SerializerFramework, FreeDeclarationsAndCharItems) {
  fw::FwSerializer s;
  fw::Tick t{'B', 3};
  s.FromVar(t);
  std::string out;
  s.ToString(&out);
  EXPECT_EQ(R"({"flag":"B","volume":3})", out);

  struct Case {
    const char* json;
    bool ok;
    char flag;
  };
  // A char is read from a JSON string by taking its first character, and an empty string gives the
  // zero character. Null keeps the old value and succeeds; a number keeps it and fails.
  const std::vector<Case> cases = {
      {R"({"flag":"xy"})", true, 'x'},
      {R"({"flag":""})", true, '\0'},
      {R"({"flag":null})", true, 'k'},
      {R"({"flag":5})", false, 'k'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    fw::FwSerializer r;
    ASSERT_TRUE(r.FromString(c.json));
    fw::Tick got{'k', 0};
    EXPECT_EQ(c.ok, r.ToVar(got));
    EXPECT_EQ(c.flag, got.flag);
  }
}

// gtest builds a new fixture for each test, so every test starts with an empty directory of its
// own. The process id in the name keeps test runs going on at the same time apart.
class SerializerFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("serialize_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The empty braces are the end-of-stream iterator, so this reads to the end of the file. The
    // binary mode above keeps the bytes exactly as stored.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir_;
};

TEST_F(SerializerFile, WriteThenRead) {
  Sample r;
  r.d = kNaN;
  r.s = "合约 SP m2301&m2305";
  r.inner = {8, "v"};
  SampleSerializer w;
  w.FromVar(r);
  const auto path = dir_ / "sample.json";
  ASSERT_TRUE(w.ToFile(path));
  std::string text;
  // The file must hold the same bytes as ToString gives, with no newline or other addition at the
  // end.
  w.ToString(&text);
  EXPECT_EQ(text, Read(path));

  SampleSerializer rd;
  ASSERT_TRUE(rd.FromFile(path));
  Sample got;
  got.s.clear();
  ASSERT_TRUE(rd.ToVar(got));
  ExpectSame(r, got);
}

TEST_F(SerializerFile, ReplacesExistingFileAndLeavesNoTemporary) {
  const auto path = dir_ / "a.json";
  // Longer than the new text, so writing over it without cutting it off would leave a tail that
  // the comparison below catches.
  std::ofstream(path) << "previous content that is longer than the new one";
  SampleSerializer w;
  Inner r{1, ""};
  w.FromVar(r);
  ASSERT_TRUE(w.ToFile(path));
  EXPECT_EQ(R"({"x":1,"y":""})", Read(path));
  // Counts the directory entries: the target alone may remain, so a leftover temporary file would
  // make it 2.
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir_),
                             std::filesystem::directory_iterator()));
}

TEST_F(SerializerFile, PlantedLinkIsReplacedNotFollowed) {
  // A link at the target (or at a guessable temporary name) must not redirect the write.
  const auto victim = dir_ / "victim.txt";
  std::ofstream(victim) << "untouched";
  const auto path = dir_ / "state.json";
  std::filesystem::create_symlink(victim, path);
  SampleSerializer w;
  Inner r{2, "z"};
  w.FromVar(r);
  ASSERT_TRUE(w.ToFile(path));
  // is_symlink looks at the link itself and not at its target, so this proves that the path is now
  // a file in its own right.
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(R"({"x":2,"y":"z"})", Read(path));
  EXPECT_EQ("untouched", Read(victim));
}

TEST_F(SerializerFile, KeepsTheModeOfTheFileItReplaces) {
  SampleSerializer w;
  Inner r{3, ""};
  w.FromVar(r);
  const auto fresh = dir_ / "fresh.json";
  ASSERT_TRUE(w.ToFile(fresh));
  // umask can be read only by setting it, so the old value is put back at once. It belongs to the
  // whole process, not to this test.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  // A new file gets the usual mode for created files: with a mask of 022, 0666 becomes 0644.
  EXPECT_EQ(std::filesystem::status(fresh).permissions(),
            static_cast<std::filesystem::perms>(0666 & ~mask));
  const auto kept = dir_ / "kept.json";
  std::ofstream(kept) << "{}";
  // 0600 is narrower than what a new file gets under a common mask such as 022, so a replacement
  // that did not copy the old mode would show.
  std::filesystem::permissions(kept, static_cast<std::filesystem::perms>(0600));
  ASSERT_TRUE(w.ToFile(kept));
  EXPECT_EQ(std::filesystem::status(kept).permissions(), static_cast<std::filesystem::perms>(0600));
}

TEST_F(SerializerFile, Failures) {
  SampleSerializer s;
  // Gives the document a known root that must survive the failed reads and writes below.
  ASSERT_TRUE(s.FromString(R"({"i":5})"));
  EXPECT_FALSE(s.FromFile(dir_ / "missing.json"));
  // The missing parent directory is not created; the write just reports failure.
  EXPECT_FALSE(s.ToFile(dir_ / "no_such_dir" / "x.json"));
  EXPECT_FALSE(s.ToFile(dir_));  // a directory cannot be replaced by a file

  std::ofstream(dir_ / "bad.json") << R"({"i":6,})";
  EXPECT_FALSE(s.FromFile(dir_ / "bad.json"));
  Sample r;
  ASSERT_TRUE(s.ToVar(r));
  EXPECT_EQ(5, r.i);  // the root parsed before is kept
}

TEST_F(SerializerFile, ByteOrderMarkIsSkipped) {
  std::ofstream(dir_ / "bom.json", std::ios::binary) << "\xEF\xBB\xBF{\"i\":11}";
  SampleSerializer s;
  ASSERT_TRUE(s.FromFile(dir_ / "bom.json"));
  Sample r;
  ASSERT_TRUE(s.ToVar(r));
  EXPECT_EQ(11, r.i);
}

// Serializers share no state: one per thread, used at the same time.
TEST(SerializerThreads, IndependentSerializers) {
  std::vector<std::thread> threads;
  // One counter per thread. Each thread touches its own element, so no lock is needed.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([t, &failures] {
      for (int n = 0; n < 200; ++n) {
        Sample r;
        // With n below 200 the ranges do not overlap: thread 2 uses 2000 to 2199. A value that
        // leaked in from another thread is therefore recognised.
        r.i = t * 1000 + n;
        r.s = "thread " + std::to_string(t);
        SampleSerializer w;
        w.FromVar(r);
        std::string text;
        w.ToString(&text);
        SampleSerializer rd;
        Sample back;
        // The order matters: back is compared only after both the parse and the load have
        // succeeded.
        if (!rd.FromString(text.c_str()) || !rd.ToVar(back) || back.i != r.i || back.s != r.s) {
          ++failures[t];
        }
      }
    });
  }
  // The counters are read only after all threads have ended.
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::vector<int>(4, 0), failures);
}

}  // namespace

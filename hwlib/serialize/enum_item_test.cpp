#include <gtest/gtest.h>

#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "serialize/enum_string_map.h"

// Our own small enums: an 8-bit one like the framework's and a 32-bit one.
enum class Side : char { kAny = 0, kBuy = 1, kSell = 2 };
enum class State : char { kNone = 0, kAlive = 1, kDead = 2 };
enum Mode : int { kModeOff = 0, kModeOn = 1 };

template <>
const std::map<Side, const char*>& GetEnumStringMap<Side>();
template <>
const std::map<State, const char*>& GetEnumStringMap<State>();

#include "serialize/serializer.h"

template <>
const std::map<Side, const char*>& GetEnumStringMap<Side>() {
  static const std::map<Side, const char*> table = {
      {Side::kAny, "ANY"}, {Side::kBuy, "BUY"}, {Side::kSell, "SELL"}};
  return table;
}

// No name for kNone, like a server table that leaves a framework value unnamed.
template <>
const std::map<State, const char*>& GetEnumStringMap<State>() {
  static const std::map<State, const char*> table = {{State::kAlive, "ALIVE"},
                                                     {State::kDead, "DEAD"}};
  return table;
}

namespace {

struct Row {
  Side side = Side::kSell;
  State state = State::kDead;
  int code = 9;
  std::string text_code = "b";
  Mode mode = kModeOn;
};

class RowSerializer : public brisk_serialize::Serializer<RowSerializer> {
 public:
  void DefineStruct(Row& r) {
    AddItemEnum(r.side, "side");
    AddItemEnum(r.state, "state");
    AddItemEnum(r.code, "code", {{1, "ONE"}, {2, "TWO"}, {9, "NINE"}});
    AddItemEnum(r.text_code, "text_code", {{"a", "Alpha"}, {"b", "Bravo"}});
    AddItemEnum(r.mode, "mode", {{kModeOff, "OFF"}, {kModeOn, "ON"}});
  }
};

// Lenient form: enum members as plain items through the serializer's own tables.
struct Lenient {
  Side side = Side::kSell;
  State state = State::kDead;
};

class LenientSerializer : public brisk_serialize::Serializer<LenientSerializer> {
 public:
  const std::map<Side, const char*>& DefineEnum(const Side&) {
    static const std::map<Side, const char*> table = {
        {Side::kAny, "INVALID"}, {Side::kBuy, "BUY"}, {Side::kSell, "SELL"}};
    return table;
  }
  const std::map<State, const char*>& DefineEnum(const State&) {
    static const std::map<State, const char*> table = {{State::kAlive, "ALIVE"}};
    return table;
  }
  void DefineStruct(Lenient& r) {
    AddItem(r.side, "side");
    AddItem(r.state, "state");
  }
};

std::string Save(Row r) {
  RowSerializer s;
  s.FromVar(r);
  std::string out;
  s.ToString(&out);
  return out;
}

struct LoadResult {
  bool ok;
  std::string error;
  bool has_null;
  Row row;
};

LoadResult Load(const char* json) {
  LoadResult result{true, "", false, Row{}};
  RowSerializer s;
  EXPECT_TRUE(s.FromString(json));
  s.is_save = false;
  try {
    s.Process(result.row, *s.doc);
  } catch (const std::invalid_argument& e) {
    result.ok = false;
    result.error = e.what();
  }
  result.has_null = s.has_null;
  return result;
}

TEST(EnumItemWithTable, Save) {
  EXPECT_EQ(R"({"side":"SELL","state":"DEAD","code":"NINE","text_code":"Bravo","mode":"ON"})",
            Save(Row{}));
  Row r;
  r.side = Side::kAny;
  EXPECT_NE(std::string::npos, Save(r).find(R"("side":"ANY")"));
}

TEST(EnumItemWithTable, Load) {
  struct Case {
    const char* json;
    const char* error;  // null: loads
    bool has_null;
    Side side;
    int code;
  };
  const std::vector<Case> cases = {
      {R"({"side":"BUY"})", nullptr, false, Side::kBuy, 9},
      {R"({})", nullptr, false, Side::kSell, 9},
      {R"({"side":null})", nullptr, true, Side::kSell, 9},
      {R"({"side":"buy"})", "enum match failed", false, Side::kSell, 9},
      {R"({"side":""})", "enum match failed", false, Side::kSell, 9},
      {R"({"side":"BUY "})", "enum match failed", false, Side::kSell, 9},
      {R"({"side":"BUY\u0000"})", "enum match failed", false, Side::kSell, 9},
      {R"({"side":1})", "type dismatch, expected: string", false, Side::kSell, 9},
      {R"({"side":true})", "type dismatch, expected: string", false, Side::kSell, 9},
      // A named value is read only by its name, never by its number.
      {R"({"side":"1"})", "enum match failed", false, Side::kSell, 9},
      {R"({"code":"TWO"})", nullptr, false, Side::kSell, 2},
      {R"({"code":"THREE"})", "enum match failed", false, Side::kSell, 9},
      {R"({"code":2})", "type dismatch, expected: string", false, Side::kSell, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    LoadResult r = Load(c.json);
    EXPECT_EQ(c.error == nullptr, r.ok);
    if (c.error != nullptr) {
      EXPECT_EQ(c.error, r.error);
    }
    EXPECT_EQ(c.has_null, r.has_null);
    EXPECT_EQ(c.side, r.row.side);
    EXPECT_EQ(c.code, r.row.code);
  }
}

TEST(EnumItemWithTable, StringCodes) {
  LoadResult r = Load(R"({"text_code":"Alpha"})");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ("a", r.row.text_code);
  r = Load(R"({"text_code":"a"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("enum match failed", r.error);
}

TEST(EnumItemWithTable, ThirtyTwoBitEnum) {
  LoadResult r = Load(R"({"mode":"OFF"})");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(kModeOff, r.row.mode);
}

// A serializer of the server's own files: the codes of values its records may hold read back
// (here every State and int code from 0 to 9); the rows are those of RowSerializer.
class OwnFileSerializer : public brisk_serialize::Serializer<OwnFileSerializer> {
 public:
  void DefineStruct(Row& r) {
    AddItemEnum(r.side, "side");
    AddItemEnum(r.state, "state");
    AddItemEnum(r.code, "code", {{1, "ONE"}, {2, "TWO"}, {9, "NINE"}});
  }
  template <typename T>
  static bool ReadsEnumCode(const T& code) {
    if constexpr (std::is_same_v<T, State>) {
      return code == State::kNone || code == State::kAlive || code == State::kDead;
    } else if constexpr (std::is_same_v<T, int>) {
      return code >= 0 && code <= 9;
    } else {
      return false;
    }
  }
};

// Values that the table cannot name are written as their decimal code. Read back, a code is
// refused like any other name the table lacks, so that no value nothing handles gets into a
// record from outside; only a serializer of the server's own files reads back the codes it
// accepts.
TEST(EnumItemWithTable, UnnamedValuesAreWrittenAsCodesAndReadOnlyWhereAccepted) {
  struct Case {
    Row row;
    const char* fragment;
    bool own_file_reads_it;
  };
  Row none;
  none.state = State::kNone;
  Row out_of_range;
  out_of_range.state = static_cast<State>(-3);
  Row high;
  high.side = static_cast<Side>(127);
  Row int_code;
  int_code.code = 4;
  Row negative_code;
  negative_code.code = -40;
  const std::vector<Case> cases = {
      {none, R"("state":"0")", true},           {out_of_range, R"("state":"-3")", false},
      {high, R"("side":"127")", false},         {int_code, R"("code":"4")", true},
      {negative_code, R"("code":"-40")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fragment);
    std::string text = Save(c.row);
    EXPECT_NE(std::string::npos, text.find(c.fragment)) << text;
    LoadResult back = Load(text.c_str());
    EXPECT_FALSE(back.ok);
    EXPECT_EQ("enum match failed", back.error);

    OwnFileSerializer own;
    ASSERT_TRUE(own.FromString(text.c_str()));
    Row read;
    EXPECT_EQ(c.own_file_reads_it, own.ToVar(read));
    if (c.own_file_reads_it) {
      EXPECT_EQ(c.row.side, read.side);
      EXPECT_EQ(c.row.state, read.state);
      EXPECT_EQ(c.row.code, read.code);
    }
  }
  // A string code the table lacks is written as itself.
  Row text_code;
  text_code.text_code = "zz";
  EXPECT_NE(std::string::npos, Save(text_code).find(R"("text_code":"zz")"));

  // Even where accepted, only the canonical decimal text of a code the table lacks is one.
  for (const char* json : {R"({"state":"00"})", R"({"state":"-0"})", R"({"state":"+1"})",
                           R"({"state":" 0"})", R"({"state":"128"})", R"({"state":"0x1"})",
                           R"({"state":"1"})"}) {
    SCOPED_TRACE(json);
    OwnFileSerializer own;
    ASSERT_TRUE(own.FromString(json));
    Row read;
    EXPECT_FALSE(own.ToVar(read));
    EXPECT_EQ(State::kDead, read.state);
  }
}

TEST(EnumItemWithTable, FirstMatchingNameInValueOrderWins) {
  struct Item {
    int code = 0;
  };
  struct ItemSerializer : brisk_serialize::Serializer<ItemSerializer> {
    void DefineStruct(Item& r) { AddItemEnum(r.code, "c", {{5, "X"}, {3, "X"}, {4, "Y"}}); }
  };
  ItemSerializer s;
  ASSERT_TRUE(s.FromString(R"({"c":"X"})"));
  Item item;
  ASSERT_TRUE(s.ToVar(item));
  EXPECT_EQ(3, item.code);
}

TEST(EnumItemWithTable, NotAnObjectReadsNothing) {
  RowSerializer s;
  ASSERT_TRUE(s.FromString(R"(["side","BUY"])"));
  Row r;
  EXPECT_TRUE(s.ToVar(r));
  EXPECT_EQ(Side::kSell, r.side);
}

TEST(EnumStringMap, SameTableEveryCall) {
  EXPECT_EQ(&GetEnumStringMap<Side>(), &GetEnumStringMap<Side>());
}

TEST(EnumLenient, Save) {
  struct Case {
    Lenient value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{Side::kAny, State::kAlive}, R"({"side":"INVALID","state":"ALIVE"})"},
      {{Side::kBuy, State::kDead}, R"({"side":"BUY","state":""})"},
  };
  for (const Case& c : cases) {
    LenientSerializer s;
    Lenient v = c.value;
    s.FromVar(v);
    std::string out;
    s.ToString(&out);
    EXPECT_EQ(c.text, out);
  }
}

TEST(EnumLenient, Load) {
  struct Case {
    const char* json;
    bool has_null;
    Side side;
  };
  const std::vector<Case> cases = {
      {R"({"side":"BUY"})", false, Side::kBuy},
      {R"({"side":"INVALID"})", false, Side::kAny},
      {R"({"side":"ANY"})", false, Side::kSell},
      {R"({"side":""})", false, Side::kSell},
      {R"({"side":1})", true, Side::kSell},
      {R"({"side":null})", true, Side::kSell},
      {R"({})", false, Side::kSell},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    LenientSerializer s;
    ASSERT_TRUE(s.FromString(c.json));
    Lenient v;
    EXPECT_TRUE(s.ToVar(v));
    EXPECT_EQ(c.has_null, s.has_null);
    EXPECT_EQ(c.side, v.side);
  }
}

}  // namespace

// The framework's form: enum tables as free functions.
namespace fw_enum {
struct Quote {
  Side side = Side::kAny;
};
class FwSerializer : public brisk_serialize::Serializer<FwSerializer> {};
}  // namespace fw_enum

namespace brisk_serialize {
inline const std::map<Side, const char*>& DefineEnum(fw_enum::FwSerializer*, const Side&) {
  static const std::map<Side, const char*> table = {{Side::kAny, "INVALID"}, {Side::kBuy, "BUY"}};
  return table;
}
inline void DefineStruct(fw_enum::FwSerializer* s, fw_enum::Quote& q) { s->AddItem(q.side, "side"); }
}  // namespace brisk_serialize

namespace {

TEST(EnumLenient, FreeFunctionTables) {
  fw_enum::FwSerializer s;
  fw_enum::Quote q;
  s.FromVar(q);
  std::string out;
  s.ToString(&out);
  EXPECT_EQ(R"({"side":"INVALID"})", out);
  ASSERT_TRUE(s.FromString(R"({"side":"BUY"})"));
  ASSERT_TRUE(s.ToVar(q));
  EXPECT_EQ(Side::kBuy, q.side);
}

}  // namespace

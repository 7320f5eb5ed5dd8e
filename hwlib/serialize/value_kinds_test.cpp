/*
 * Checks how serializers derived from brisk_serialize::Serializer turn records with many kinds of
 * member into JSON text and back. A DefineStruct overload per record type lists the members by
 * reference and serves both directions. Save runs FromVar and then ToString; Load runs FromString,
 * clears is_save and calls Process on the parsed doc, handing back the text of a thrown
 * std::invalid_argument. Many load tests start from a record with known contents, which shows what
 * a null, a missing key or a wrong type leaves behind. The last test compares the document's text
 * with that of WriteString.
 */
#include <gtest/gtest.h>

#include <any>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "serialize/serializer.h"

namespace {

// The defaults are part of what is tested: a Role created while loading shows "default" and 0 for
// the keys its JSON leaves out.
struct Role {
  std::string name = "default";
  int level = 0;
};

struct Actions {
  bool forbid_trade = false;
  bool forbid_open = false;
  bool forbid_close = false;
  bool cancel_order = false;
  bool clear_position = false;
};

// A fresh Profile has null pointers, an empty slice_start and empty sequences, so a test sets just
// the members it is about.
struct Profile {
  std::shared_ptr<Role> role;
  std::shared_ptr<Role> group;
  std::vector<std::shared_ptr<Role>> roles;
  std::list<std::shared_ptr<Role>> role_list;
  std::vector<Role> plain;
  std::optional<long> slice_start;
  std::vector<std::any> variable_value;
  std::vector<std::pair<std::string, bool>> sort_fields;
  Actions actions;
};

class AdminLikeSerializer : public brisk_serialize::Serializer<AdminLikeSerializer> {
 public:
  // The reference is mutable because the same declaration reads the member when saving and fills
  // it when loading.
  void DefineStruct(Role& r) {
    AddItem(r.name, "name");
    AddItem(r.level, "level");
  }
  void DefineStruct(Actions& r) {
    AddItem(r.forbid_trade, "forbid_trade");
    AddItem(r.forbid_open, "forbid_open");
    AddItem(r.forbid_close, "forbid_close");
    AddItem(r.cancel_order, "cancel_order");
    AddItem(r.clear_position, "clear_position");
  }
  // The order of these calls is the key order of the saved text. Tests search for runs such as
  // "role":{...},"group":null, so reordering the lines breaks them.
  void DefineStruct(Profile& r) {
    AddItem(r.role, "role");
    AddItem(r.group, "group");
    AddItem(r.roles, "roles");
    AddItem(r.role_list, "role_list");
    AddItem(r.plain, "plain");
    AddItem(r.slice_start, "slice_start");
    AddItem(r.variable_value, "variable_value");
    AddItem(r.sort_fields, "sort_fields");
    AddItem(r.actions, "actions");
  }
};

std::string Save(Profile& p) {
  AdminLikeSerializer s;
  s.FromVar(p);
  std::string out;
  s.ToString(&out);
  return out;
}

// Returns "" when loading succeeds, else the exception's text. Members loaded before the exception
// keep their new values, and some cases below check exactly that.
std::string Load(const std::string& json, Profile* p, bool* has_null = nullptr) {
  AdminLikeSerializer s;
  // EXPECT and not ASSERT: a fatal gtest assertion returns no value, which does not compile in a
  // function returning std::string.
  EXPECT_TRUE(s.FromString(json.c_str())) << json;
  // Process serves both directions and is_save picks one. It is called directly here, so the flag
  // must be cleared first.
  s.is_save = false;
  std::string error;
  try {
    s.Process(*p, *s.doc);
  } catch (const std::invalid_argument& e) {
    error = e.what();
  }
  // Written on the error path too. The serializer is new for each call, so a null seen by an
  // earlier Load does not linger.
  if (has_null != nullptr) *has_null = s.has_null;
  return error;
}

TEST(SharedRecord, NullPointerSavesNullAndLoadKeepsPointer) {
  Profile p;
  p.role = std::make_shared<Role>(Role{"r", 1});
  std::string text = Save(p);
  // The match spans two keys, so it checks both the null text and that group directly follows
  // role.
  EXPECT_NE(std::string::npos, text.find(R"("role":{"name":"r","level":1},"group":null)"))
      << text;

  Profile q;
  auto group = std::make_shared<Role>(Role{"g", 2});
  q.group = group;
  bool has_null = false;
  ASSERT_EQ("", Load(R"({"group":null})", &q, &has_null));
  EXPECT_TRUE(has_null);
  // Compares the pointers themselves: a JSON null must leave the same Role object in place, not an
  // equal copy.
  EXPECT_EQ(group, q.group);
  EXPECT_EQ("g", q.group->name);
}

// Anything but null under the key produces a record, even the number 5, which gives a default Role
// and no error. A null inside the record keeps that one member's default and sets has_null.
TEST(SharedRecord, LoadMakesOrUpdatesRecord) {
  struct Case {
    const char* json;
    const char* name;
    int level;
    bool has_null;
  };
  const std::vector<Case> cases = {
      {R"({"role":{}})", "default", 0, false},
      {R"({"role":5})", "default", 0, false},
      {R"({"role":{"name":"a","level":3}})", "a", 3, false},
      {R"({"role":{"name":null,"level":3}})", "default", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Profile p;
    bool has_null = false;
    ASSERT_EQ("", Load(c.json, &p, &has_null));
    // Fatal, since the next lines dereference the pointer.
    ASSERT_NE(nullptr, p.role);
    EXPECT_EQ(c.name, p.role->name);
    EXPECT_EQ(c.level, p.role->level);
    EXPECT_EQ(c.has_null, has_null);
    EXPECT_EQ(nullptr, p.group);  // missing key: pointer unchanged
  }

  // An existing record is loaded in place, so every holder sees the change.
  Profile p;
  auto shared = std::make_shared<Role>(Role{"keep", 1});
  p.role = shared;
  ASSERT_EQ("", Load(R"({"role":{"level":9}})", &p));
  EXPECT_EQ(shared, p.role);
  EXPECT_EQ("keep", shared->name);
  EXPECT_EQ(9, shared->level);
}

// A null element does not survive the round trip as null: it is saved as null but comes back as a
// default Role. This differs from a single pointer member, where null leaves the pointer alone.
TEST(SharedRecord, Sequences) {
  Profile p;
  p.roles = {std::make_shared<Role>(Role{"a", 1}), nullptr, std::make_shared<Role>(Role{"c", 3})};
  p.role_list = {nullptr};
  std::string text = Save(p);
  EXPECT_NE(std::string::npos,
            text.find(R"("roles":[{"name":"a","level":1},null,{"name":"c","level":3}])"))
      << text;
  EXPECT_NE(std::string::npos, text.find(R"("role_list":[null])"));

  Profile back;
  ASSERT_EQ("", Load(text, &back));
  ASSERT_EQ(3u, back.roles.size());
  for (const auto& r : back.roles) ASSERT_NE(nullptr, r);
  EXPECT_EQ("a", back.roles[0]->name);
  EXPECT_EQ("default", back.roles[1]->name);
  EXPECT_EQ(3, back.roles[2]->level);
  ASSERT_EQ(1u, back.role_list.size());
  EXPECT_NE(nullptr, back.role_list.front());

  // Loading replaces the elements with new records.
  Profile five;
  // Five entries share one Role. Loading two elements must shrink the vector and must not write
  // through the shared pointer, which the last check on old confirms.
  auto old = std::make_shared<Role>(Role{"old", 7});
  five.roles.assign(5, old);
  five.role_list.assign(2, old);
  ASSERT_EQ("", Load(R"({"roles":[{},{"name":"n"}],"role_list":[]})", &five));
  ASSERT_EQ(2u, five.roles.size());
  EXPECT_NE(old, five.roles[0]);
  EXPECT_NE(old, five.roles[1]);
  EXPECT_EQ("default", five.roles[0]->name);
  EXPECT_EQ("n", five.roles[1]->name);
  EXPECT_TRUE(five.role_list.empty());
  EXPECT_EQ("old", old->name);
}

TEST(PlainRecordSequence, RoundTrip) {
  Profile p;
  p.plain = {{"x", 1}, {"y", 2}};
  std::string text = Save(p);
  EXPECT_NE(std::string::npos,
            text.find(R"("plain":[{"name":"x","level":1},{"name":"y","level":2}])"));
  Profile back;
  // Four elements of {"z", 9} are there before loading. The first JSON element has no level and
  // must show 0, not 9, so old elements are not reused; the null element becomes a default Role.
  back.plain.assign(4, Role{"z", 9});
  ASSERT_EQ("", Load(R"({"plain":[{"name":"x"},null]})", &back));
  ASSERT_EQ(2u, back.plain.size());
  EXPECT_EQ("x", back.plain[0].name);
  EXPECT_EQ(0, back.plain[0].level);
  EXPECT_EQ("default", back.plain[1].name);
}

TEST(OptionalInteger, SaveAndLoad) {
  Profile p;
  EXPECT_NE(std::string::npos, Save(p).find(R"("slice_start":null)"));
  p.slice_start = 12;
  // The comma in the pattern makes sure the number ends after 12, and it relies on another key
  // following slice_start.
  EXPECT_NE(std::string::npos, Save(p).find(R"("slice_start":12,)"));

  struct Case {
    const char* json;
    std::optional<long> start;
    std::optional<long> expected;
    const char* error;
    bool has_null;
  };
  // A null keeps the start value, engaged or not. After a type error the optional may still be
  // engaged: 1.5 loaded into an empty one leaves 0, while "7" loaded over 3 leaves 3. The value
  // 5000000000 does not fit 32 bits.
  const std::vector<Case> cases = {
      {R"({"slice_start":null})", 5, 5, "", true},
      {R"({"slice_start":null})", std::nullopt, std::nullopt, "", true},
      {R"({})", 5, 5, "", false},
      {R"({"slice_start":7})", std::nullopt, 7, "", false},
      {R"({"slice_start":5000000000})", 1, 5000000000L, "", false},
      {R"({"slice_start":1.5})", std::nullopt, 0, "type dismatch, expected: number", false},
      {R"({"slice_start":"7"})", 3, 3, "type dismatch, expected: number", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Profile q;
    q.slice_start = c.start;
    bool has_null = false;
    EXPECT_EQ(c.error, Load(c.json, &q, &has_null));
    EXPECT_EQ(c.expected, q.slice_start);
    // has_null is compared just for loads that succeed; after an exception the record was not
    // fully walked.
    if (*c.error == '\0') {
      EXPECT_EQ(c.has_null, has_null);
    }
  }
}

TEST(DynamicValue, SaveThenLoad) {
  Profile p;
  const char* literal = "lit";
  // std::any keeps the exact type, so 1 is an int and 5000000000L a long. An empty any, a
  // nullptr_t and the char are each expected to save as null.
  p.variable_value = {1,    2.5,  std::string("a"), true, 5000000000L, std::any(),
                      literal, std::nullptr_t(), 18446744073709551615UL, 'c'};
  std::string text = Save(p);
  EXPECT_NE(std::string::npos,
            text.find(R"("variable_value":[1,2.5,"a",true,5000000000,null,"lit",null,)"
                      R"(18446744073709551615,null])"))
      << text;

  Profile back;
  // The old element must vanish: the size afterwards is 10, not 11.
  back.variable_value = {std::string("old")};
  ASSERT_EQ("", Load(text, &back));
  const auto& v = back.variable_value;
  ASSERT_EQ(10u, v.size());
  // any_cast by value throws std::bad_any_cast unless the held type matches exactly, so these
  // lines check the chosen type as well as the value.
  EXPECT_EQ(1, std::any_cast<int>(v[0]));
  EXPECT_EQ(2.5, std::any_cast<double>(v[1]));
  EXPECT_EQ("a", std::any_cast<std::string>(v[2]));
  EXPECT_EQ(true, std::any_cast<bool>(v[3]));
  EXPECT_EQ(5000000000L, std::any_cast<long>(v[4]));
  EXPECT_FALSE(v[5].has_value());
  EXPECT_EQ("lit", std::any_cast<std::string>(v[6]));
  EXPECT_FALSE(v[7].has_value());
  EXPECT_EQ(18446744073709551615UL, std::any_cast<unsigned long>(v[8]));
  EXPECT_FALSE(v[9].has_value());
}

TEST(DynamicValue, LoadKinds) {
  Profile p;
  // 2147483648 is one above the int maximum and loads as long, while -2147483648 still fits int.
  // The spellings 1e2 and 1.0 load as double although their values are whole. A string stops at
  // its embedded NUL.
  ASSERT_EQ("", Load(R"({"variable_value":[2147483648,-2147483648,1e2,1.0,"x\u0000y"]})", &p));
  ASSERT_EQ(5u, p.variable_value.size());
  EXPECT_EQ(2147483648L, std::any_cast<long>(p.variable_value[0]));
  // Written as a subtraction so that the constant has type int; 2147483648 by itself does not fit
  // one.
  EXPECT_EQ(-2147483647 - 1, std::any_cast<int>(p.variable_value[1]));
  EXPECT_EQ(100.0, std::any_cast<double>(p.variable_value[2]));
  EXPECT_EQ(1.0, std::any_cast<double>(p.variable_value[3]));
  EXPECT_EQ("x", std::any_cast<std::string>(p.variable_value[4]));

  for (const char* json : {R"({"variable_value":[[1]]})", R"({"variable_value":[{}]})"}) {
    SCOPED_TRACE(json);
    EXPECT_EQ("type dismatch, expected: string/number/boolean", Load(json, &p));
  }
}

TEST(Pairs, SaveAndLoad) {
  Profile p;
  const std::string text = R"({"sort_fields":[["price",true],["volume",false]]})";
  ASSERT_EQ("", Load(text, &p));
  ASSERT_EQ(2u, p.sort_fields.size());
  EXPECT_EQ((std::pair<std::string, bool>{"price", true}), p.sort_fields[0]);
  EXPECT_EQ((std::pair<std::string, bool>{"volume", false}), p.sort_fields[1]);
  EXPECT_NE(std::string::npos, Save(p).find(R"("sort_fields":[["price",true],["volume",false]])"));

  struct Case {
    const char* json;
    const char* error;
    std::vector<std::pair<std::string, bool>> expected;
  };
  // A wrong length is refused before either half is stored, leaving {"", false}. With ["price",1]
  // the first half is already stored when the second fails, leaving {"price", false}. Elements
  // that are null or no array give a default pair without an error.
  const std::vector<Case> cases = {
      {R"({"sort_fields":[["price"]]})", "pair size should equals 2", {{"", false}}},
      {R"({"sort_fields":[["a",true,1]]})", "pair size should equals 2", {{"", false}}},
      {R"({"sort_fields":[["price",1]]})", "type dismatch, expected: boolean", {{"price", false}}},
      {R"({"sort_fields":[[1,true]]})", "type dismatch, expected: string", {{"", false}}},
      {R"({"sort_fields":[[null,null]]})", "", {{"", false}}},
      {R"({"sort_fields":[null,"x"]})", "", {{"", false}, {"", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Profile q;
    // This entry must be gone in each case, even where loading fails.
    q.sort_fields = {{"old", true}};
    EXPECT_EQ(c.error, Load(c.json, &q));
    EXPECT_EQ(c.expected, q.sort_fields);
  }
}

TEST(NestedActions, SaveAndLoad) {
  Profile p;
  p.actions.forbid_open = true;
  p.actions.clear_position = true;
  EXPECT_NE(std::string::npos,
            Save(p).find(R"("actions":{"forbid_trade":false,"forbid_open":true,)"
                         R"("forbid_close":false,"cancel_order":false,"clear_position":true})"));

  // Nested records are loaded in place: cancel_order stays true through a null and through an
  // object that does not name it. An array where the object belongs is passed over without an
  // error.
  Profile q;
  q.actions.cancel_order = true;
  bool has_null = false;
  ASSERT_EQ("", Load(R"({"actions":null})", &q, &has_null));
  EXPECT_TRUE(has_null);
  EXPECT_TRUE(q.actions.cancel_order);
  ASSERT_EQ("", Load(R"({"actions":{"forbid_trade":true}})", &q, &has_null));
  EXPECT_FALSE(has_null);
  EXPECT_TRUE(q.actions.forbid_trade);
  EXPECT_TRUE(q.actions.cancel_order);
  ASSERT_EQ("", Load(R"({"actions":[true]})", &q));
  EXPECT_TRUE(q.actions.forbid_trade);
  EXPECT_EQ("type dismatch, expected: boolean", Load(R"({"actions":{"forbid_open":1}})", &q));
}

TEST(SpecialValues, WholeProfileRoundTrip) {
  Profile p;
  p.role = std::make_shared<Role>(Role{"r", 1});
  p.roles = {std::make_shared<Role>(Role{"a", 2})};
  p.role_list = {std::make_shared<Role>(Role{"b", 3})};
  p.plain = {{"c", 4}};
  p.slice_start = -3;
  p.variable_value = {7, std::string("s")};
  p.sort_fields = {{"f", true}};
  p.actions.forbid_close = true;
  std::string text = Save(p);
  // Goes through ToVar, unlike Load, which sets is_save and calls Process itself.
  AdminLikeSerializer s;
  ASSERT_TRUE(s.FromString(text.c_str()));
  Profile back;
  ASSERT_TRUE(s.ToVar(back));
  // Profile has no operator==, so the two records are compared by their saved text.
  EXPECT_EQ(text, Save(back));
}

}  // namespace

namespace {

struct AbnormalOrder {
  hwlib::NString instrument_id;
  hwlib::NString exchange_id;
};

class InternSerializer : public brisk_serialize::Serializer<InternSerializer> {
 public:
  void DefineStruct(AbnormalOrder& r) {
    AddItem(r.instrument_id, "instrument_id");
    AddItem(r.exchange_id, "exchange_id");
  }
};

TEST(InternedString, SaveAndLoad) {
  AbnormalOrder o;
  // The ampersand must appear unescaped in the output, and the unset exchange_id must appear as
  // "".
  o.instrument_id = "SP m2301&m2305";
  InternSerializer s;
  s.FromVar(o);
  std::string out;
  s.ToString(&out);
  EXPECT_EQ(R"({"instrument_id":"SP m2301&m2305","exchange_id":""})", out);

  struct Case {
    const char* json;
    const char* error;
    const char* instrument;
    bool has_null;
  };
  const std::vector<Case> cases = {
      {R"({"instrument_id":"rb2405"})", "", "rb2405", false},
      {R"({"instrument_id":""})", "", "", false},
      {R"({"instrument_id":"a\u0000b"})", "", "a", false},
      {R"({"instrument_id":null})", "", "old", true},
      {R"({})", "", "old", false},
      {R"({"instrument_id":12})", "type dismatch, expected: string", "old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    InternSerializer r;
    ASSERT_TRUE(r.FromString(c.json));
    AbnormalOrder got;
    // Starting from "old" tells a member left alone (null, missing key, type error) from one
    // loaded as empty text.
    got.instrument_id = "old";
    r.is_save = false;
    std::string error;
    try {
      r.Process(got, *r.doc);
    } catch (const std::invalid_argument& e) {
      error = e.what();
    }
    EXPECT_EQ(c.error, error);
    EXPECT_EQ(c.instrument, static_cast<std::string>(got.instrument_id));
    if (*c.error == '\0') {
      EXPECT_EQ(c.has_null, r.has_null);
    }
  }
}

}  // namespace

namespace {

// kUnnamed has no entry in the DefineEnum table below, which tests an enum value without a name.
enum class Side { kBuy = 1, kSell = 2, kUnnamed = 9 };

struct AllKinds {
  bool b = false;
  int i = 0;
  long l = 0;
  double d = 0;
  std::string s;
  char c = 'x';
  std::optional<long> opt;
  std::any any;
  std::pair<std::string, bool> pair;
  hwlib::NString ns;
  Side side = Side::kBuy;
  Side side_item = Side::kBuy;
  int code = 0;
  std::vector<Role> roles;
  std::list<std::shared_ptr<Role>> shared;
  std::set<std::string> set;
  std::map<std::string, Role> map;
  std::shared_ptr<Role> role;
  Actions actions;
};

class StreamSerializer : public brisk_serialize::Serializer<StreamSerializer> {
 public:
  const std::map<Side, const char*>& DefineEnum(const Side&) {
    // Static because the function returns a reference, which would dangle with a local table.
    static const std::map<Side, const char*> table{{Side::kBuy, "buy"}, {Side::kSell, "sell"}};
    return table;
  }
  void DefineStruct(Role& r) {
    AddItem(r.name, "name");
    AddItem(r.level, "level");
  }
  void DefineStruct(Actions& r) { AddItem(r.forbid_open, "forbid_open"); }
  void DefineStruct(AllKinds& r) {
    AddItem(r.b, "b");
    AddItem(r.i, "i");
    AddItem(r.l, "l");
    AddItem(r.d, "d");
    AddItem(r.s, "s");
    AddItem(r.c, "c");
    AddItem(r.opt, "opt");
    AddItem(r.any, "any");
    AddItem(r.pair, "pair");
    AddItem(r.ns, "ns");
    AddItem(r.side, "side");
    // The same enum type is declared both ways: side through AddItem and side_item with its table
    // passed in.
    AddItemEnum(r.side_item, "side_item", DefineEnum(Side{}));
    AddItemEnum(r.code, "code", std::map<int, const char*>{{1, "one"}});
    AddItem(r.roles, "roles");
    AddItem(r.shared, "shared");
    AddItem(r.set, "set");
    AddItem(r.map, "map");
    AddItem(r.role, "role");
    AddItem(r.actions, "actions");
    AddItem(r.i, "i");  // a key declared twice is written twice
  }
};

// Writing straight from the declarations gives the document's text byte for byte.
TEST(StreamingWrite, SameTextAsTheDocument) {
  AllKinds empty;
  AllKinds full;
  full.b = true;
  full.i = -7;
  full.l = 1L << 40;
  full.d = std::numeric_limits<double>::quiet_NaN();
  // The explicit length carries the string past its embedded NUL, where the constructor from a
  // plain literal would stop. Quote, backslash, newline and multi-byte text are in it as well.
  full.s = std::string("q\"u\\o\0te\n\xe4\xb8\xad", 13);
  full.c = '"';
  full.opt = -3;
  full.any = std::string("text");
  full.pair = {"f", true};
  full.ns = "SP m2301&m2305";
  full.side = Side::kUnnamed;
  full.side_item = Side::kUnnamed;
  full.code = 5;
  full.roles = {{"a", 1}, {"b", 2}};
  full.shared = {std::make_shared<Role>(Role{"c", 3}), nullptr};
  full.set = {"z", "a"};
  full.map = {{"k 2", {"d", 4}}, {"k1", {"e", 5}}};
  full.role = std::make_shared<Role>(Role{"r", 6});
  full.actions.forbid_open = true;
  // A copy of full that changes the values with several forms: an infinity instead of NaN, a
  // double in the any, and enum and code values that do have names.
  AllKinds other = full;
  other.d = -std::numeric_limits<double>::infinity();
  other.any = 2.5;
  other.side = Side::kSell;
  other.code = 1;
  other.ns = hwlib::NString();
  for (AllKinds* record : {&empty, &full, &other}) {
    StreamSerializer s;
    s.FromVar(*record);
    std::string from_document;
    s.ToString(&from_document);
    std::string streamed;
    s.WriteString(*record, &streamed);
    EXPECT_EQ(streamed, from_document);
    // A value that is not a record, too.
    s.is_save = true;
    s.Process(record->set, *s.doc);
    s.ToString(&from_document);
    s.WriteString(record->set, &streamed);
    EXPECT_EQ(streamed, from_document);
  }
}

}  // namespace

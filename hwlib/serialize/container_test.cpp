#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "serialize/serializer.h"

namespace {

enum class Kind : char { kInvalid = 0, kFuture = 1, kOption = 2 };

struct Leg {
  std::string id = "def";
  int volume = 1;
};

struct Book {
  std::vector<Leg> legs;
  std::vector<int> ints;
  std::vector<double> doubles;
  std::vector<std::string> texts;
  std::list<std::string> names;
  std::vector<Kind> kinds;
  std::set<std::string> tags;
  std::map<std::string, std::string> labels;
  std::map<std::string, Leg> by_id;
  std::map<std::string, std::vector<std::string>> groups;
  std::map<std::string, std::map<std::string, double>> weights;
  std::vector<std::vector<int>> grid;
};

class BookSerializer : public brisk_serialize::Serializer<BookSerializer> {
 public:
  const std::map<Kind, const char*>& DefineEnum(const Kind&) {
    static const std::map<Kind, const char*> table = {
        {Kind::kInvalid, "INVALID"}, {Kind::kFuture, "FUTURE"}, {Kind::kOption, "OPTION"}};
    return table;
  }
  void DefineStruct(Leg& r) {
    AddItem(r.id, "id");
    AddItem(r.volume, "volume");
  }
  void DefineStruct(Book& r) {
    AddItem(r.legs, "legs");
    AddItem(r.ints, "ints");
    AddItem(r.doubles, "doubles");
    AddItem(r.texts, "texts");
    AddItem(r.names, "names");
    AddItem(r.kinds, "kinds");
    AddItem(r.tags, "tags");
    AddItem(r.labels, "labels");
    AddItem(r.by_id, "by_id");
    AddItem(r.groups, "groups");
    AddItem(r.weights, "weights");
    AddItem(r.grid, "grid");
  }
};

std::string Save(Book& b) {
  BookSerializer s;
  s.FromVar(b);
  std::string out;
  s.ToString(&out);
  return out;
}

// Loads json into book; returns the error text ("" when it loaded) and the has-null flag.
std::string Load(const char* json, Book* book, bool* has_null = nullptr) {
  BookSerializer s;
  EXPECT_TRUE(s.FromString(json)) << json;
  s.is_save = false;
  std::string error;
  try {
    s.Process(*book, *s.doc);
  } catch (const std::invalid_argument& e) {
    error = e.what();
  }
  if (has_null != nullptr) *has_null = s.has_null;
  return error;
}

Book FiveLegs() {
  Book b;
  b.legs.assign(5, Leg{"x", 9});
  return b;
}

TEST(Sequence, RecordElements) {
  struct Case {
    const char* json;
    std::vector<std::pair<std::string, int>> legs;
    bool has_null;
  };
  const std::vector<Case> cases = {
      {R"({"legs":[]})", {}, false},
      {R"({"legs":[{}]})", {{"def", 1}}, false},
      {R"({"legs":[5]})", {{"def", 1}}, false},
      {R"({"legs":[{"id":"a","volume":2},{"id":"b"}]})", {{"a", 2}, {"b", 1}}, false},
      {R"({"legs":null})", {{"x", 9}, {"x", 9}, {"x", 9}, {"x", 9}, {"x", 9}}, true},
      {R"({})", {{"x", 9}, {"x", 9}, {"x", 9}, {"x", 9}, {"x", 9}}, false},
      // The flag after a sequence of records is the last element's.
      {R"({"legs":[{"id":null},{"id":"b"}]})", {{"def", 1}, {"b", 1}}, false},
      {R"({"legs":[{"id":"a"},{"id":null}]})", {{"a", 1}, {"def", 1}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Book b = FiveLegs();
    bool has_null = false;
    EXPECT_EQ("", Load(c.json, &b, &has_null));
    EXPECT_EQ(c.has_null, has_null);
    std::vector<std::pair<std::string, int>> got;
    for (const Leg& l : b.legs) got.emplace_back(l.id, l.volume);
    EXPECT_EQ(c.legs, got);
  }
}

TEST(Sequence, ScalarElements) {
  Book b;
  b.ints = {4, 4};
  ASSERT_EQ("", Load(R"({"ints":[1,"x",7,null,2.5],"doubles":[1,2.5,"x",null,NaN]})", &b));
  EXPECT_EQ((std::vector<int>{1, 0, 7, 0, 0}), b.ints);
  ASSERT_EQ(5u, b.doubles.size());
  EXPECT_EQ(1.0, b.doubles[0]);
  EXPECT_EQ(2.5, b.doubles[1]);
  EXPECT_TRUE(std::isnan(b.doubles[2]));
  EXPECT_TRUE(std::isnan(b.doubles[3]));
  EXPECT_TRUE(std::isnan(b.doubles[4]));

  ASSERT_EQ("", Load(R"({"texts":["a",null,"b"],"names":["p","q"]})", &b));
  EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), b.texts);
  EXPECT_EQ((std::list<std::string>{"p", "q"}), b.names);

  ASSERT_EQ("", Load(R"({"kinds":["FUTURE","OPION",2,null,"OPTION"]})", &b));
  EXPECT_EQ((std::vector<Kind>{Kind::kFuture, Kind::kInvalid, Kind::kInvalid, Kind::kInvalid,
                               Kind::kOption}),
            b.kinds);

  ASSERT_EQ("", Load(R"({"grid":[[1,2],[],[3]]})", &b));
  EXPECT_EQ((std::vector<std::vector<int>>{{1, 2}, {}, {3}}), b.grid);
}

TEST(Sequence, FailureKeepsElementsReadSoFar) {
  Book b;
  b.texts = {"old1", "old2", "old3"};
  EXPECT_EQ("type dismatch, expected: string", Load(R"({"texts":["a",5]})", &b));
  EXPECT_EQ((std::vector<std::string>{"a", ""}), b.texts);
}

TEST(Sequence, WrongKindLeavesContainerAndCountsAsNull) {
  for (const char* json : {R"({"ints":5})", R"({"ints":{"a":1}})", R"({"tags":"a"})",
                           R"({"labels":[1]})", R"({"labels":"a"})"}) {
    SCOPED_TRACE(json);
    Book b;
    b.ints = {3};
    b.tags = {"t"};
    b.labels = {{"k", "v"}};
    bool has_null = false;
    EXPECT_EQ("", Load(json, &b, &has_null));
    EXPECT_TRUE(has_null);
    EXPECT_EQ(std::vector<int>{3}, b.ints);
    EXPECT_EQ(std::set<std::string>{"t"}, b.tags);
    EXPECT_EQ((std::map<std::string, std::string>{{"k", "v"}}), b.labels);
  }
}

TEST(Set, LoadAndSave) {
  Book b;
  b.tags = {"z"};
  ASSERT_EQ("", Load(R"({"tags":["b","a","b",null]})", &b));
  EXPECT_EQ((std::set<std::string>{"", "a", "b"}), b.tags);
  b.tags = {"b", "a"};
  EXPECT_NE(std::string::npos, Save(b).find(R"("tags":["a","b"])"));
  EXPECT_EQ("type dismatch, expected: string", Load(R"({"tags":["a",1]})", &b));
}

TEST(Map, MergesAndRemoves) {
  Book b;
  b.labels = {{"b", "old"}, {"c", "keep"}};
  ASSERT_EQ("", Load(R"({"labels":{"a":"x","b":null}})", &b));
  EXPECT_EQ((std::map<std::string, std::string>{{"a", "x"}, {"c", "keep"}}), b.labels);

  b.labels = {{"b", "old"}};
  EXPECT_EQ("type dismatch, expected: string", Load(R"({"labels":{"a":"x","n":5}})", &b));
  EXPECT_EQ((std::map<std::string, std::string>{{"a", "x"}, {"b", "old"}, {"n", ""}}), b.labels);
}

TEST(Map, KeysKeepBlanks) {
  Book b;
  b.labels = {{"SP m2301&m2305", "combo"}, {" lead", "l"}, {"a  b ", "t"}};
  b.by_id = {{"SPC a2301&m2305", Leg{"c", 2}}};
  std::string text = Save(b);
  EXPECT_NE(std::string::npos, text.find(R"("SP m2301&m2305":"combo")")) << text;
  Book back;
  ASSERT_EQ("", Load(text.c_str(), &back));
  EXPECT_EQ(b.labels, back.labels);
  ASSERT_EQ(1u, back.by_id.count("SPC a2301&m2305"));
  EXPECT_EQ(2, back.by_id["SPC a2301&m2305"].volume);
}

TEST(Map, WritesKeysInByteOrder) {
  Book b;
  b.labels = {{"b", "1"}, {"B", "2"}, {"a", "3"}};
  EXPECT_NE(std::string::npos, Save(b).find(R"("labels":{"B":"2","a":"3","b":"1"})"));
}

TEST(Map, RecordValues) {
  Book b;
  b.by_id = {{"k", Leg{"old", 5}}, {"gone", Leg{}}};
  bool has_null = false;
  // Merged in place: a member missing from the JSON keeps the entry's value.
  ASSERT_EQ("", Load(R"({"by_id":{"k":{"id":"new"},"n":{"volume":3},"gone":null}})", &b,
                     &has_null));
  ASSERT_EQ(2u, b.by_id.size());
  EXPECT_EQ("new", b.by_id["k"].id);
  EXPECT_EQ(5, b.by_id["k"].volume);
  EXPECT_EQ("def", b.by_id["n"].id);
  EXPECT_EQ(3, b.by_id["n"].volume);

  // An entry whose record holds a null member stays, with that member as it was.
  ASSERT_EQ("", Load(R"({"by_id":{"k":{"id":null,"volume":8},"m":{"id":null}}})", &b, &has_null));
  EXPECT_TRUE(has_null);
  ASSERT_EQ(1u, b.by_id.count("k"));
  EXPECT_EQ("new", b.by_id["k"].id);
  EXPECT_EQ(8, b.by_id["k"].volume);
  ASSERT_EQ(1u, b.by_id.count("m"));
  EXPECT_EQ("def", b.by_id["m"].id);

  // A value that is not an object leaves the entry as found or inserted.
  ASSERT_EQ("", Load(R"({"by_id":{"k":7,"z":[]}})", &b));
  EXPECT_EQ(8, b.by_id["k"].volume);
  EXPECT_EQ("def", b.by_id["z"].id);
}

TEST(Map, RecordEntryWithNullSurvivesRoundTrip) {
  Book b;
  b.by_id = {{"k", Leg{"a", 1}}};
  std::string text = Save(b);
  // A writer elsewhere may leave a member null; the entry must still load.
  std::string with_null = R"({"by_id":{"k":{"id":"a","volume":null}}})";
  Book back;
  ASSERT_EQ("", Load(with_null.c_str(), &back));
  ASSERT_EQ(1u, back.by_id.size());
  EXPECT_EQ("a", back.by_id["k"].id);
  Book again;
  ASSERT_EQ("", Load(text.c_str(), &again));
  EXPECT_EQ(1, again.by_id["k"].volume);
}

TEST(Map, NestedValues) {
  Book b;
  b.groups = {{"g", {"old"}}};
  b.weights = {{"w", {{"a", 1.0}, {"b", 2.0}}}};
  ASSERT_EQ("", Load(R"({"groups":{"g":["x","y"]},"weights":{"w":{"a":0.5,"c":"no"}}})", &b));
  EXPECT_EQ((std::vector<std::string>{"x", "y"}), b.groups["g"]);
  EXPECT_EQ(0.5, b.weights["w"]["a"]);
  EXPECT_EQ(2.0, b.weights["w"]["b"]);
  EXPECT_TRUE(std::isnan(b.weights["w"]["c"]));
}

TEST(Containers, EmptyOnesAreWritten) {
  Book b;
  EXPECT_EQ(
      R"({"legs":[],"ints":[],"doubles":[],"texts":[],"names":[],"kinds":[],"tags":[],)"
      R"("labels":{},"by_id":{},"groups":{},"weights":{},"grid":[]})",
      Save(b));
}

TEST(Containers, RoundTrip) {
  Book b;
  b.legs = {{"a", 1}, {"b", -2}};
  b.ints = {1, -1};
  b.doubles = {0.5, 1.0, std::numeric_limits<double>::infinity()};
  b.texts = {"x y", ""};
  b.names = {"n"};
  b.kinds = {Kind::kOption, Kind::kFuture};
  b.tags = {"t1", "t0"};
  b.labels = {{"k", "v"}};
  b.by_id = {{"i", {"j", 3}}};
  b.groups = {{"g", {"1", "2"}}};
  b.weights = {{"w", {{"x", 0.25}}}};
  b.grid = {{1}, {2, 3}};
  std::string text = Save(b);
  EXPECT_NE(std::string::npos, text.find(R"("kinds":["OPTION","FUTURE"])"));
  Book back;
  ASSERT_EQ("", Load(text.c_str(), &back));
  EXPECT_EQ(text, Save(back));
}

TEST(Containers, DirectFromNullRoot) {
  BookSerializer s;  // a new document's root is null
  std::set<std::string> set = {"a"};
  std::vector<int> seq = {1};
  std::map<std::string, std::string> map = {{"k", "v"}};
  EXPECT_TRUE(s.ToVar(set));
  EXPECT_TRUE(s.ToVar(seq));
  EXPECT_TRUE(s.ToVar(map));
  EXPECT_TRUE(set.empty());
  EXPECT_TRUE(seq.empty());
  EXPECT_EQ(1u, map.size());
}

TEST(Containers, MapAsRoot) {
  BookSerializer s;
  std::map<std::string, std::vector<Leg>> reply = {{"legs", {{"a", 1}}}, {"empty", {}}};
  s.FromVar(reply);
  std::string out;
  s.ToString(&out);
  EXPECT_EQ(R"({"empty":[],"legs":[{"id":"a","volume":1}]})", out);
}

TEST(Containers, TopLevelArray) {
  BookSerializer s;
  ASSERT_TRUE(s.FromString(R"([{"id":"a"},{"volume":4}])"));
  std::vector<Leg> legs;
  ASSERT_TRUE(s.ToVar(legs));
  ASSERT_EQ(2u, legs.size());
  EXPECT_EQ("a", legs[0].id);
  EXPECT_EQ(4, legs[1].volume);
}

}  // namespace

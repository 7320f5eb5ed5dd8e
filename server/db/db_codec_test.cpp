// Literal forms and column-text reading that need no database.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "db/db_codec.h"
#include "db/db_test_util.h"
#include "db/db_where.h"

namespace lm {

namespace dbtest {
namespace {

using Ts = SqliteTypeSelector<double, Numeric<0, 0>>;
using Pd = PostgresTypeSelector<double, Numeric<20, 2>>;

TEST(Literal, PostgresNumbersDatesTimes) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {PostgresTypeSelector<int, Date>::ToString(0, nullptr), "DATE '0001-01-01'"},
      {PostgresTypeSelector<int, Date>::ToString(20240315, nullptr), "DATE '2024-03-15'"},
      {PostgresTypeSelector<int, Date>::ToString(20240231, nullptr), "DATE '2024-02-31'"},
      {PostgresTypeSelector<long, TimeStamp>::ToString(0, nullptr), "TIMESTAMP '1970-01-01 08:00:00.000000+08:00'"},
      {PostgresTypeSelector<long, TimeStamp>::ToString(1000000999, nullptr),
       "TIMESTAMP '1970-01-01 08:00:01.000000+08:00'"},
      {PostgresTypeSelector<long, TimeStamp>::ToString(1000001500, nullptr),
       "TIMESTAMP '1970-01-01 08:00:01.000001+08:00'"},
      {PostgresTypeSelector<long, TimeStamp>::ToString(-1000, nullptr),
       "TIMESTAMP '1970-01-01 07:59:59.999999+08:00'"},
      {PostgresTypeSelector<long, TimeStamp>::ToString(1704159000500000000, nullptr),
       "TIMESTAMP '2024-01-02 09:30:00.500000+08:00'"},
      {PostgresTypeSelector<bool, Boolean>::ToString(true, nullptr), "TRUE"},
      {PostgresTypeSelector<bool, Boolean>::ToString(false, nullptr), "FALSE"},
      {PostgresTypeSelector<long, Integer>::ToString(-15, nullptr), "-15"},
      {PostgresTypeSelector<long, Integer>::ToString(LONG_MIN, nullptr), "-9223372036854775808"},
      {Pd::ToString(1.5, nullptr), "1.500000"},
      {Pd::ToString(std::nan(""), nullptr), "'nan'"},
      {Pd::ToString(0.0000004, nullptr), "0.000000"},
      {Pd::ToString(0.0000006, nullptr), "0.000001"},
      {Pd::ToString(-0.0, nullptr), "-0.000000"},
      {Pd::ToString(INFINITY, nullptr), "'nan'"},  // NUMERIC(20,2) holds no infinity
      {(PostgresTypeSelector<double, Numeric<0, 0>>::ToString(INFINITY, nullptr)), "'Infinity'"},
      {(PostgresTypeSelector<double, Numeric<0, 0>>::ToString(-INFINITY, nullptr)), "'-Infinity'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Literal, Sqlite) {
  std::set<std::string> ba{"b", "a"};
  std::set<std::string> quote{"it's"};
  Lots lots{std::make_shared<Lot>(Lot{20240105, 1.5, "t'1", 2}), nullptr};
  struct Case {
    std::string got, want;
  } cases[] = {
      {Ts::ToString(0.1), "0.100000"},
      {Ts::ToString(2.5e-7), "0.000000"},
      {Ts::ToString(-2.5), "-2.500000"},
      {Ts::ToString(1e20), "100000000000000000000.000000"},
      {Ts::ToString(std::nan("")), "'nan'"},
      {Ts::ToString(-std::nan("")), "'-nan'"},
      {Ts::ToString(INFINITY), "1e999"},
      {SqliteTypeSelector<bool, Boolean>::ToString(true), "1"},
      {SqliteTypeSelector<bool, Boolean>::ToString(false), "0"},
      {SqliteTypeSelector<int, Date>::ToString(20240105), "20240105"},
      {SqliteTypeSelector<int, Date>::ToString(0), "0"},
      {SqliteTypeSelector<long, TimeStamp>::ToString(-1), "-1"},
      {SqliteTypeSelector<Side, Enum>::ToString(Side::kBuy), "'BUY'"},
      {SqliteTypeSelector<Side, Enum>::ToString(Side::kUnnamed), "'57'"},  // its code: row kept
      {SqliteTypeSelector<std::string, Text>::ToString("it's"), "'it''s'"},
      {SqliteTypeSelector<std::string, Text>::ToString(""), "''"},
      {SqliteTypeSelector<std::string, Text>::ToString(std::string("a\0b", 3)), ""},  // refused
      {SqliteTypeSelector<hwlib::NString, Text>::ToString(hwlib::NString{}), "''"},
      {SqliteTypeSelector<Lots, Json<TestSerializer>>::ToString(lots), "'[{\"open_trading_day\":20240105,\"open_price\":1.5,\"open_exchange_trade_id\":\"t''1\",\"volume\":2},null]'"},
      {SqliteTypeSelector<Lots, Json<TestSerializer>>::ToString({}), "'[]'"},
      {SqliteTypeSelector<std::set<std::string>, Json<TestSerializer>>::ToString(ba), "'[\"a\",\"b\"]'"},
      {SqliteTypeSelector<std::set<std::string>, Json<TestSerializer>>::ToString({}), "'[]'"},
      {SqliteTypeSelector<std::set<std::string>, Json<TestSerializer>>::ToString(quote), "'[\"it''s\"]'"},
      {(SqliteTypeSelector<std::map<std::string, std::string>, Json<TestSerializer>>::ToString({})), "'{}'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(SqliteEscapeString("O'Brien's"), "'O''Brien''s'");
  EXPECT_EQ(SqliteEscapeString("plain"), "'plain'");
}

TEST(Reading, Integers) {
  struct Case {
    const char* text;
    long want;
  } longs[] = {{"  42", 42}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"9223372036854775808", LONG_MAX},
               {"-9223372036854775809", LONG_MIN}};
  for (const auto& c : longs) {
    long v = 7;
    PostgresTypeSelector<long, Integer>::FromString(c.text, &v);
    EXPECT_EQ(v, c.want) << c.text;
    v = 7;
    SqliteTypeSelector<long, Integer>::FromString(c.text, &v);
    EXPECT_EQ(v, c.want) << c.text;
  }
  int i = 0;
  SqliteTypeSelector<int, Date>::FromString("2147483648", &i);
  EXPECT_EQ(i, INT_MIN);
  PostgresTypeSelector<int, Integer>::FromString("4294967297", &i);
  EXPECT_EQ(i, 1);
}

TEST(Reading, PostgresDatesAndTimes) {
  struct DateCase {
    const char* text;
    int want;
  } dates[] = {{"2024-01-02", 20240102}, {"", 0}, {"1970-01-01", 19700101}, {"0001-01-01", 0}, {"2024", 20240000}};
  for (const auto& c : dates) {
    int v = 5;
    PostgresTypeSelector<int, Date>::FromString(c.text, &v);
    EXPECT_EQ(v, c.want) << c.text;
  }
  struct TsCase {
    const char* text;
    long want;
  } times[] = {
      {"2024-01-02 09:30:00", 1704159000000000000},       {"2024-01-02 09:30:00.5", 1704159000500000000},
      {"2024-01-02 09:30:00.000123", 1704159000000123000}, {"2024-01-02 09:30:00.123456", 1704159000123456000},
      {"1970-01-01 08:00:00", 0},                          {"2024-01-02", 1704124800000000000},
      {"", 0},                                             {"0001-01-01 00:00:00", 0},
  };
  for (const auto& c : times) {
    long v = 5;
    PostgresTypeSelector<long, TimeStamp>::FromString(c.text, &v);
    EXPECT_EQ(v, c.want) << c.text;
  }
}

TEST(Reading, BooleansNumbersEnums) {
  for (auto [text, want] : std::vector<std::pair<const char*, bool>>{{"t", true}, {"f", false}, {"", false},
                                                                     {"true", false}, {"1", false}}) {
    bool v = !want;
    PostgresTypeSelector<bool, Boolean>::FromString(text, &v);
    EXPECT_EQ(v, want) << text;
  }
  for (auto [text, want] : std::vector<std::pair<const char*, bool>>{
           {"1", true}, {"2", true}, {"0", false}, {"true", false}, {"4294967296", false}}) {
    bool v = !want;
    SqliteTypeSelector<bool, Boolean>::FromString(text, &v);
    EXPECT_EQ(v, want) << text;
  }
  double d = 1;
  for (const char* text : {"NaN", "nan", "-nan"}) {
    Pd::FromString(text, &d);
    EXPECT_TRUE(std::isnan(d)) << text;
  }
  Pd::FromString("Infinity", &d);
  EXPECT_EQ(d, INFINITY);
  Pd::FromString("-Infinity", &d);
  EXPECT_EQ(d, -INFINITY);
  Ts::FromString("Inf", &d);
  EXPECT_EQ(d, INFINITY);
  Pd::FromString("123.4500", &d);
  EXPECT_EQ(d, 123.45);
  Ts::FromString("1e3", &d);
  EXPECT_EQ(d, 1000.0);
  Ts::FromString("", &d);
  EXPECT_EQ(d, 0.0);
  // Unknown words, and codes that are not canonical or that the table names, change nothing.
  for (const char* text : {"buy", "BUY ", "", "HOLD", "057", "48", "-0"}) {
    Side s = Side::kSell;
    SqliteTypeSelector<Side, Enum>::FromString(text, &s);
    EXPECT_EQ(s, Side::kSell) << text;
  }
  Side s = Side::kSell;
  PostgresTypeSelector<Side, Enum>::FromString("BUY", &s);
  EXPECT_EQ(s, Side::kBuy);
  PostgresTypeSelector<Side, Enum>::FromString("57", &s);  // a value stored by its code
  EXPECT_EQ(s, Side::kUnnamed);
}

TEST(Writing, JsonbSafeText) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"({"a":1.5,"b":"x"})", R"({"a":1.5,"b":"x"})"},
      {R"({"a":NaN,"b":Infinity,"c":-Infinity})", R"({"a":"NaN","b":"Infinity","c":"-Infinity"})"},
      {R"([NaN,1.0,-Infinity])", R"(["NaN",1.0,"-Infinity"])"},
      {R"({"NaN":"Infinity","s":"a \"NaN\" b"})", R"({"NaN":"Infinity","s":"a \"NaN\" b"})"},
      {R"({"s":"ends with \\","v":NaN})", R"({"s":"ends with \\","v":"NaN"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonbSafe(c.in), c.out) << c.in;
}

TEST(Reading, JsonSets) {
  using Sel = SqliteTypeSelector<std::set<std::string>, Json<TestSerializer>>;
  struct Case {
    const char* text;
    std::set<std::string> want;
  } cases[] = {
      {"[\"b\", \"a\", \"a\"]", {"a", "b"}},
      {"[\"a\", 1, \"c\"]", {"a"}},
      {"[null]", {""}},
      {"[]", {}},
      {"", {}},
      {"not json", {}},
      {"{\"a\": 1}", {}},
      {"\xEF\xBB\xBF[\"x\"]", {"x"}},
      {"[\"x\"] trailing", {}},
  };
  for (const auto& c : cases) {
    std::set<std::string> v{"old"};
    Sel::FromString(c.text, &v);
    EXPECT_EQ(v, c.want) << c.text;
  }
  std::map<std::string, std::string> kv;
  SqliteTypeSelector<std::map<std::string, std::string>, Json<TestSerializer>>::FromString(
      "{\"k\": \"v\", \"n\": 1}", &kv);
  EXPECT_EQ(kv, (std::map<std::string, std::string>{{"k", "v"}}));
}

TEST(Reading, TextIntoInternedStrings) {
  hwlib::NString s;
  SqliteTypeSelector<hwlib::NString, Text>::FromString("abc", &s);
  EXPECT_EQ(std::string(s), "abc");
}

TEST(Reading, JsonRecordsThroughTheSerializer) {
  using Sel = PostgresTypeSelector<Lots, Json<TestSerializer>>;
  Lots lots;
  Sel::FromString("[{\"open_trading_day\": 20240105, \"volume\": 3}, {\"volume\": 4}]", &lots);
  ASSERT_EQ(lots.size(), 2u);
  EXPECT_EQ(lots.front()->open_trading_day, 20240105);
  EXPECT_EQ(lots.front()->volume, 3);
  EXPECT_EQ(lots.back()->volume, 4);
  for (const char* text : {"[]", "", "not json"}) {
    Sel::FromString(text, &lots);
    EXPECT_TRUE(lots.empty()) << text;
  }
  // A member of the wrong kind stops the reading; every entry still holds a record.
  Sel::FromString("[{\"volume\": \"x\"}, {\"volume\": 4}]", &lots);
  ASSERT_EQ(lots.size(), 2u);
  for (const auto& lot : lots) {
    ASSERT_TRUE(lot);
    EXPECT_EQ(lot->volume, 0);
  }
}

struct Note {
  std::string user_info = "kept";
};

class NoteSerializer : public brisk_serialize::Serializer<NoteSerializer> {
 public:
  void DefineStruct(Note& n) { AddItem(n.user_info, "user_info"); }
};

TEST(Reading, JsonRecordOnlyTakesAStringUnderItsKey) {
  Note n;
  n.user_info = "it's";
  EXPECT_EQ((SqliteTypeSelector<Note, Json<NoteSerializer>>::ToString(n)), "'{\"user_info\":\"it''s\"}'");
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {{"{\"user_info\": \"memo\"}", "memo"}, {"{}", "kept"},      {"{\"user_info\": 5}", "kept"},
               {"{\"user_info\": null}", "kept"},     {"", "kept"},        {"[\"memo\"]", "kept"},
               {"not json", "kept"}};
  for (const auto& c : cases) {
    Note got;
    PostgresTypeSelector<Note, Json<NoteSerializer>>::FromString(c.text, &got);
    EXPECT_EQ(got.user_info, c.want) << c.text;
    Note got_sqlite;
    SqliteTypeSelector<Note, Json<NoteSerializer>>::FromString(c.text, &got_sqlite);
    EXPECT_EQ(got_sqlite.user_info, c.want) << c.text;
  }
}

TEST(WhereRender, SqliteEscapesValuesAndChecksColumns) {
  std::string sql, log, err;
  StatementNotes notes;
  Where w = Where::Eq("name", std::string("x' OR '1'='1")) && (Where::Eq("side", Side::kSell) || Where::Ge("day", 20240101));
  ASSERT_TRUE((w.Render<AllTypes, SqliteDialect>(nullptr, &sql, &log, &notes, &err))) << err;
  EXPECT_EQ(sql, "([name] = 'x'' OR ''1''=''1' AND ([side] = 'SELL' OR [day] >= 20240101))");

  sql.clear();
  log.clear();
  EXPECT_FALSE((Where::Eq("name; DROP TABLE x", 1).Render<AllTypes, SqliteDialect>(nullptr, &sql, &log, &notes, &err)));
  EXPECT_NE(err.find("unknown column"), std::string::npos);
  EXPECT_FALSE((Where::Eq("count", "text").Render<AllTypes, SqliteDialect>(nullptr, &sql, &log, &notes, &err)));
  EXPECT_FALSE((Where::Eq("tags", "a").Render<AllTypes, SqliteDialect>(nullptr, &sql, &log, &notes, &err)));

  sql.clear();
  log.clear();
  ASSERT_TRUE((Where::Eq("side", Side::kUnnamed).Render<AllTypes, SqliteDialect>(nullptr, &sql, &log, &notes, &err)));
  EXPECT_EQ(sql, "[side] = '57'");

  sql.clear();
  log.clear();
  ASSERT_TRUE((Where::In("id", std::vector<long>{1, 2}).Render<AllTypes, SqliteDialect>(nullptr, &sql, &log, &notes, &err)));
  EXPECT_EQ(sql, "[id] IN (1, 2)");
  sql.clear();
  ASSERT_TRUE((Where::In("id", std::vector<long>{}).Render<AllTypes, SqliteDialect>(nullptr, &sql, &log, &notes, &err)));
  EXPECT_EQ(sql, "1 = 0");

  sql.clear();
  log.clear();
  ASSERT_TRUE((Where::Eq("password", "hunter2").Render<Account, SqliteDialect>(nullptr, &sql, &log, &notes, &err)));
  EXPECT_EQ(sql, "[password] = 'hunter2'");
  EXPECT_EQ(log, "[password] = '***'");
}

TEST(WhereRender, PostgresTypedLiterals) {
  std::string sql, log, err;
  StatementNotes notes;
  Where w = Where::Eq("day", 20240105) && Where::Eq("flag", true) && Where::Lt("price", 2.5);
  ASSERT_TRUE((w.Render<AllTypes, PostgresDialect>(nullptr, &sql, &log, &notes, &err))) << err;
  EXPECT_EQ(sql, "(\"day\" = DATE '2024-01-05' AND \"flag\" = TRUE AND \"price\" < 2.500000)");
}

TEST(Masking, ReplacesEverySecret) {
  std::string text = "Key (password)=(hunter2) already exists; 'hunter2'";
  MaskSecrets({"hunter2"}, &text);
  EXPECT_EQ(text, "Key (password)=(***) already exists; '***'");
}

}  // namespace
}  // namespace dbtest

}  // namespace lm

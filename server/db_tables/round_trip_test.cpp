// One row of every table written and read back on both back ends.

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include "db_tables/schema.h"
#include "db_tables/db_test_database.h"

namespace lm {

namespace db {
namespace {

using testing::Backend;
using testing::TestDb;

// Returns a reference into the record that the field points at, so Filler's assignments change the
// row itself and not a copy.
template <class F>
auto& MemberOf(F& field) {
  return *field.value;
}

// Gives every column a value unlike the fresh record's, chosen to survive
// both back ends exactly (two decimals, whole microseconds).
struct Filler {
  // Position of the current column, 1 for the first, since it is raised before Fill() runs. Mixed
  // into the numbers and strings, it makes two columns of one type differ, so swapped columns show
  // up.
  int n = 0;

  template <class C, class Tag>
  Filler& operator&(DbField<C, Tag> f) {
    ++n;
    Fill<C, Tag>(MemberOf(f));
    return *this;
  }

  template <class C, class Tag>
  void Fill(C& m) {
    // The tags are tested before the member types: a Date is a plain int and a TimeStamp a plain
    // long, and would otherwise get numbers that are no date or time.
    if constexpr (std::is_same_v<Tag, Date>) {
      m = n % 2 ? 20240229 : 20240131;
    } else if constexpr (std::is_same_v<Tag, TimeStamp>) {
      // The first column would get 1700000000123457000, one microsecond later than the base.
      m = 1700000000123456000L + n * 1000L;
    } else if constexpr (std::is_same_v<C, bool>) {
      m = true;
    } else if constexpr (std::is_same_v<C, int>) {
      m = -7 - n;
    } else if constexpr (std::is_same_v<C, long>) {
      // Too large for 32 bits, so a column that narrows its value fails the comparison.
      m = 3000000000L + n;
    } else if constexpr (std::is_same_v<C, double>) {
      m = 1234.25 + n;
    } else if constexpr (std::is_enum_v<C>) {
      m = GetEnumStringMap<C>().rbegin()->first;
    } else if constexpr (std::is_same_v<C, std::string> || std::is_same_v<C, hwlib::NString>) {
      // Both kinds of quote and a multi-byte character check the escaping and the encoding of
      // text.
      m = std::string("v'") + std::to_string(n) + "\"中";
    } else if constexpr (std::is_same_v<C, std::set<std::string>>) {
      m = {"b'", "a\"", "中"};
    } else if constexpr (std::is_same_v<C, std::vector<std::string>>) {
      m = {"z", "a'"};
    } else if constexpr (std::is_same_v<C, std::map<std::string, std::string>>) {
      m = {{"u'1", "g\"1"}, {"u2", ""}};
    } else if constexpr (std::is_same_v<C, hwlib::future::MemoBase>) {
      m.user_info = "memo 'x'";
    } else if constexpr (std::is_same_v<C, PositionDetailList>) {
      auto d = std::make_shared<hwlib::future::PositionDetail>();
      d->open_trading_day = 20240102;
      d->open_datetime = 1700000000000000001L;
      d->open_price = 3500.5;
      d->open_exchange_order_id = "o'1";
      d->open_exchange_trade_id = "t1";
      d->volume = 3;
      // The second element keeps its defaults, so the list covers a filled and an untouched lot.
      m = {d, std::make_shared<hwlib::future::PositionDetail>()};
    } else if constexpr (std::is_same_v<C, MessageContent>) {
      m.id = 5;
      m.text = "风险 'x'";
      m.risk_rule_id = 9;
      m.when = 1;
      m.variable_value = {1.5, std::string("x"), true};
      m.actions.forbid_open = true;
      m.time = 1700000000000000000L;
    } else if constexpr (std::is_same_v<C, std::vector<std::any>>) {
      m = {1.5, std::string("x"), true};
    } else if constexpr (std::is_same_v<C, Actions>) {
      m.cancel_order = true;
      m.clear_position = true;
    } else if constexpr (std::is_same_v<C, std::map<std::string, std::shared_ptr<PositionDetails>>>) {
      auto d = std::make_shared<PositionDetails>();
      d->open_trading_day = 20240102;
      d->open_price = 10.5;
      d->direction = hwlib::future::Direction::SELL;
      d->hedge = hwlib::future::PositionHedgeType::HEDGE;
      d->volume = 4;
      m = {{"S|S|20240102", d}};
    } else {
      // The condition depends on C, so it fails the build only when a table has a column type with
      // no branch above.
      static_assert(sizeof(C) == 0, "no sample value for this column type");
    }
  }
};

// Every column as its SQLite literal, so two records compare column by column.
struct Literals {
  std::vector<std::string> values;

  template <class C, class Tag>
  Literals& operator&(DbField<C, Tag> f) {
    values.push_back(SqliteTypeSelector<C, Tag>::ToString(MemberOf(f)));
    return *this;
  }
};

// Takes the record by value because serialize() is not const; this also lets a temporary such as
// T() be passed.
template <class T>
std::vector<std::string> LiteralsOf(T record) {
  Literals l;
  record.serialize(l);
  return l.values;
}

class RoundTrip : public ::testing::TestWithParam<Backend> {};

TEST_P(RoundTrip, OneRowOfEveryTable) {
  auto t = TestDb::Open(GetParam());
  ASSERT_TRUE(t);
  std::string err;
  ASSERT_TRUE(InitSchema(t->db(), &err)) << err;
  int tables = 0;
  ForEachSchemaTable([&]<class T>() {
    ++tables;
    SCOPED_TRACE(T::TABLENAME);
    T row;
    Filler filler;
    row.serialize(filler);
    // A failed ASSERT returns from this lambda only, so the remaining tables are still tested.
    // This one proves that the filler changed something; a row of defaults could match without
    // being stored.
    ASSERT_NE(LiteralsOf(row), LiteralsOf(T())) << "sample equals the fresh record";
    std::string e;
    ASSERT_TRUE(t->db().Insert(row, &e)) << e;
    // InitSchema() has just dropped and recreated the tables, so numbering starts again at 1.
    EXPECT_EQ(row.id, 1);
    std::vector<T> back = t->db().template Select<T>(Where(), &e);
    ASSERT_EQ(back.size(), 1u) << e;
    // Checked separately because id is not among the literals.
    EXPECT_EQ(back[0].id, row.id);
    EXPECT_EQ(LiteralsOf(back[0]), LiteralsOf(row));
  });
  // Has to change whenever a table joins or leaves the schema list; it catches one dropped by
  // accident.
  EXPECT_EQ(tables, 40);
}

INSTANTIATE_TEST_SUITE_P(Backends, RoundTrip, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& info) { return testing::BackendName(info.param); });

}  // namespace
}  // namespace db

}  // namespace lm

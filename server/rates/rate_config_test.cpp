// Rate adjust entries, their keys and union, a group's configuration and its JSON form, and the
// configuration store on both back ends.

#include "rates/rate_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "db_tables/service_tables.h"
#include "db_tables/db_test_database.h"
#include "rates/rates_test_fixture.h"
#include "rates/rate_json.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::PositionHedgeType;

// NaN marks a rate that is not set. It never equals itself, so the tests below check it with
// std::isnan or through the printed sort key, not with EXPECT_EQ on the number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An entry of the group for target; side is the hedge (margin) or the offset (commission).
template <class T, class Side>
T Entry(Side T::*side, const std::string& target, int direction, int side_value, long group, double volume,
        double amount) {
  T entry;
  entry.target = target;
  entry.direction = Direction(direction);
  // The member pointer picks the field and Side is deduced from it, so one body serves both entry
  // types. The cast takes plain numbers, which lets a test build a value that has no word, such as
  // hedge 4.
  entry.*side = Side(side_value);
  entry.group_id = group;
  entry.rate_by_volume = volume;
  entry.rate_by_amount = amount;
  return entry;
}

// An amount left out is 0, not the NaN of a fresh entry, so the sort key of such an entry ends in
// 0.000000 rather than nan.
MarginRate Margin(const std::string& target, int direction, int hedge, long group, double volume,
                  double amount = 0) {
  return Entry(&MarginRate::hedge, target, direction, hedge, group, volume, amount);
}

CommissionRate Commission(const std::string& target, int direction, int offset, long group, double volume,
                          double amount = 0) {
  return Entry(&CommissionRate::offset, target, direction, offset, group, volume, amount);
}

TEST(RateEntries, KeysAndSortKeys) {
  struct Case {
    std::string key, sort_key, expected_key, expected_sort_key;
  };
  // "%f" keeps six decimals, so the sort key can lose part of a rate: 1e-7 prints as 0.000000 and
  // 1234567.0000004 as 1234567.000000. The key without rates is not affected.
  const Case cases[] = {
      {Margin("cu2405", 1, 0, 7, 0.1, 0).GetKey(), Margin("cu2405", 1, 0, 7, 0.1, 0).GetSortKey(), "cu2405|1|0|7",
       "cu2405|1|0|7|0.100000|0.000000"},
      {Margin("", 2, 3, -1, kNaN, kNaN).GetKey(), Margin("", 2, 3, -1, kNaN, kNaN).GetSortKey(), "|2|3|-1",
       "|2|3|-1|nan|nan"},
      {Margin("IF", 0, 1, 123456789012, 1234567.0000004, -0.5).GetKey(),
       Margin("IF", 0, 1, 123456789012, 1234567.0000004, -0.5).GetSortKey(), "IF|0|1|123456789012",
       "IF|0|1|123456789012|1234567.000000|-0.500000"},
      {Commission("m", 2, 6, 3, 1e-7, kInf).GetKey(), Commission("m", 2, 6, 3, 1e-7, kInf).GetSortKey(), "m|2|6|3",
       "m|2|6|3|0.000000|inf"},
      {Commission("SP m2405&m2409", 1, 1, 0, 2.5, 0.0003).GetKey(),
       Commission("SP m2405&m2409", 1, 1, 0, 2.5, 0.0003).GetSortKey(), "SP m2405&m2409|1|1|0",
       "SP m2405&m2409|1|1|0|2.500000|0.000300"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.key, c.expected_key);
    EXPECT_EQ(c.sort_key, c.expected_sort_key);
  }
  // A fresh entry: any direction and side, rates not set.
  EXPECT_EQ(MarginRate().GetSortKey(), "|0|0|-1|nan|nan");
  EXPECT_EQ(CommissionRate().GetKey(), "|0|0|-1");
}

// Comparing sort keys checks entries and their order in one step and lets two NaN rates count as
// equal. A difference beyond the sixth decimal does not show here.
std::vector<std::string> SortKeys(const OrderedSet<MarginRate>& set) {
  std::vector<std::string> keys;
  for (const MarginRate& m : set.data) keys.push_back(m.GetSortKey());
  return keys;
}

TEST(RateEntries, UnionKeepsOneEntryPerSortKeyInSortKeyOrder) {
  const MarginRate a = Margin("cu", 1, 0, 7, 0.1);
  // Differs from the entry above only in its rate. GetKey is the same for both, but the sort keys
  // end in 0.100000 and 0.200000 before the amount, so the union keeps both, the lower printed
  // rate first.
  const MarginRate a2 = Margin("cu", 1, 0, 7, 0.2);
  const MarginRate b = Margin("cu10", 0, 0, 7, 1);
  const MarginRate c = Margin("cu9", 0, 0, 7, 1);
  struct Case {
    const char* name;
    OrderedSet<MarginRate> left, right;
    std::vector<MarginRate> expected;
  };
  const Case cases[] = {
      {"same entry on both sides", {{a}}, {{a}}, {a}},
      {"same key, other rate", {{a2}}, {{a}}, {a, a2}},
      {"empty left", {}, {{a2, c, b}}, {b, c, a2}},  // byte order: '1' < '9' < '|'
      {"empty both", {}, {}, {}},
      {"disjoint", {{c}}, {{b}}, {b, c}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(SortKeys(k.left + k.right), SortKeys(OrderedSet<MarginRate>{k.expected}));
  }

  // Rates that print alike count as one entry: the left one is taken.
  MarginRate close = a;
  // Prints as 0.100000, the same as 0.1, so both sort keys are equal. The exact comparison below
  // can then tell which operand's entry survived.
  close.rate_by_volume = 0.1000001;
  auto merged = OrderedSet<MarginRate>{{close}} + OrderedSet<MarginRate>{{a}};
  ASSERT_EQ(merged.data.size(), 1u);
  EXPECT_EQ(merged.data[0].rate_by_volume, 0.1000001);

  // The left operand holds the larger key, m|0|3|1 against m|0|1|1, so the right one's entry must
  // come first: the order follows the keys, not the operands.
  OrderedSet<CommissionRate> left{{Commission("m", 0, 3, 1, 2)}}, right{{Commission("m", 0, 1, 1, 2)}};
  auto commissions = left + right;
  ASSERT_EQ(commissions.data.size(), 2u);
  EXPECT_EQ(commissions.data[0].GetKey(), "m|0|1|1");
}

TEST(RateEntries, AdjustLookupTakesTheFirstMatchInStoredOrder) {
  GroupRateConfig config;
  config.group_id = 7;
  // The order of this list is part of the test, since a lookup stops at the first match. One entry
  // belongs to group 8 although the configuration is group 7's: the lookup compares the group_id
  // of the entry, not that of the configuration.
  config.margin_adjust.data = {
      Margin("cu2405", 0, 0, 7, 1),  Margin("cu2405", 1, 1, 7, 2),  // the second is never reached
      Margin("cu", 2, 0, 7, 3),      Margin("SHFE.cu2406", 0, 0, 7, 4),
      Margin("cu2406", 0, 0, 8, 5),  Margin("rb2405", 1, 3, 7, 6),
  };
  config.commission_adjust.data = {Commission("cu", 0, 3, 7, 9)};

  struct Case {
    long group;
    const char* instrument;
    const char* product;
    int direction, hedge;
    std::optional<double> volume;
  };
  // For group 7, cu2406 has no entry of its own, because the one with that target is group 8's.
  // The lookup falls back to product cu, whose entry has direction 2: asking for direction 2 gives
  // 3, asking for direction 1 gives nothing. Targets are compared byte for byte, so SHFE.cu2406
  // matches only the entry spelled that way and CU2405 matches none.
  const Case margins[] = {
      {7, "cu2405", "cu", 1, 1, 1},          {7, "cu2405", "cu", 2, 3, 1},
      {7, "cu2406", "cu", 2, 1, 3},          {7, "cu2406", "cu", 1, 1, std::nullopt},
      {8, "cu2406", "cu", 1, 1, 5},          {7, "rb2405", "rb", 1, 3, 6},
      {7, "rb2405", "rb", 1, 1, std::nullopt}, {9, "cu2405", "cu", 1, 1, std::nullopt},
      {7, "SHFE.cu2406", "cu", 1, 1, 4},     {7, "CU2405", "cu", 1, 1, std::nullopt},
  };
  for (const Case& c : margins) {
    SCOPED_TRACE(std::string(c.instrument) + " group " + std::to_string(c.group) + " dir " +
                 std::to_string(c.direction) + " hedge " + std::to_string(c.hedge));
    auto found = config.GetAdjust(c.group, c.instrument, c.product, Direction(c.direction),
                                  PositionHedgeType(c.hedge));
    // Stops the test on a mismatch, so the optional below is read only when it holds a value.
    ASSERT_EQ(static_cast<bool>(found), c.volume.has_value());
    if (found) {
      EXPECT_EQ(found->rate_by_volume, *c.volume);
    }
  }
  // A copy: changing it leaves the configuration alone.
  auto copy = config.GetAdjust(7, "cu2405", Direction(1), PositionHedgeType(1));
  copy->rate_by_volume = 100;
  EXPECT_EQ(config.margin_adjust.data[0].rate_by_volume, 1);

  // The type of the last argument selects the commission overload, so the margin entries for
  // cu2405 play no part. No commission entry names the instrument, and the one for product cu
  // matches: direction 0 accepts 2, and offset 3 equals 3.
  EXPECT_EQ(config.GetAdjust(7, "cu2405", "cu", Direction(2), Offset(3))->rate_by_volume, 9);
  EXPECT_FALSE(config.GetAdjust(7, "cu2405", "cu", Direction(2), Offset(2)));
  EXPECT_FALSE(config.GetAdjust(7, "cu2405", Direction(2), Offset(3)));  // one target: the instrument only
}

// Covers a finite rate, NaN and infinity, and both a set and an "any" direction. The id stays -1
// and config stays empty; neither appears in the JSON form.
GroupRateConfig Sample() {
  GroupRateConfig config;
  config.group_id = 7;
  config.margin_adjust.data = {Margin("cu2405", 1, 0, 7, 0.1, 0)};
  config.commission_adjust.data = {Commission("cu", 0, 3, 7, kNaN, kInf)};
  return config;
}

// The match is exact to the byte, so key order, spacing and number format all count: the amount 0
// is written as 0.0. The store test expects the same text in the table's config column.
constexpr const char* kSampleJson =
    R"({"group_id":7,"margin_adjust":[{"target":"cu2405","group_id":7,"direction":"BUY","hedge":"ANY",)"
    R"("rate_by_volume":0.1,"rate_by_amount":0.0}],"commission_adjust":[{"target":"cu","group_id":7,)"
    R"("direction":"ANY","offset":"CLOSE_TODAY","rate_by_volume":NaN,"rate_by_amount":Infinity}]})";

TEST(RateConfigJson, WrittenCompactWithFoundationWordsAndReadBack) {
  EXPECT_EQ(RateConfigToJson(Sample()), kSampleJson);

  GroupRateConfig back;
  ASSERT_TRUE(RateConfigFromJson(std::string("\xEF\xBB\xBF  ") + kSampleJson, &back));
  EXPECT_EQ(back.group_id, 7);
  ASSERT_EQ(back.margin_adjust.data.size(), 1u);
  EXPECT_EQ(back.margin_adjust.data[0].GetSortKey(), "cu2405|1|0|7|0.100000|0.000000");
  ASSERT_EQ(back.commission_adjust.data.size(), 1u);
  EXPECT_TRUE(std::isnan(back.commission_adjust.data[0].rate_by_volume));
  EXPECT_EQ(back.commission_adjust.data[0].rate_by_amount, kInf);
  EXPECT_EQ(back.commission_adjust.data[0].offset, Offset(3));

  // The hedge value without a word travels as its number.
  GroupRateConfig covered;
  // Reading the number back works only for a code the data model defines, as
  // RateSerializer::ReadsEnumCode checks. Hedge 4 is such a code.
  covered.margin_adjust.data = {Margin("a", 0, 4, 1, 1)};
  GroupRateConfig covered_back;
  ASSERT_TRUE(RateConfigFromJson(RateConfigToJson(covered), &covered_back));
  EXPECT_EQ(covered_back.margin_adjust.data.at(0).hedge, PositionHedgeType(4));

  // Log records use the serialiser's own words.
  EXPECT_STREQ(RateLogWord(Direction(1)), "kBuy");
  // The same zero value is "ANY" in stored JSON, so the two sets of words cannot stand in for each
  // other.
  EXPECT_STREQ(RateLogWord(PositionHedgeType(0)), "kInvalid");
  EXPECT_STREQ(RateLogWord(Offset(4)), "kCloseYesterday");
  EXPECT_STREQ(RateLogWord(PositionHedgeType(4)), "");
}

TEST(RateConfigJson, ReadingStopsAtABadValueAndKeepsWhatCameBefore) {
  struct Case {
    const char* text;
    bool ok;
    size_t margins;
    const char* second_target;
  };
  // In the first case "UP" is an unknown word: entry b is already in the list with its target, its
  // direction stays 0, and its hedge and the commission entries are never reached. In the second
  // the bad group_id comes before the list, so no entry is read. Trailing text fails the parse as
  // a whole, so even the well-formed entry before it is not taken.
  const Case cases[] = {
      {R"({"margin_adjust":[{"target":"a"},{"target":"b","direction":"UP","hedge":"HEDGE"}],)"
       R"("commission_adjust":[{"target":"c"}]})",
       false, 2, "b"},
      {R"({"group_id":"7","margin_adjust":[{"target":"a"}]})", false, 0, nullptr},
      {R"({"margin_adjust":[{"target":"a"}]} trailing)", false, 0, nullptr},
      {"not json", false, 0, nullptr},
      {R"({"margin_adjust":[{"target":"a"},{"target":"b"}]})", true, 2, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GroupRateConfig config;
    // A value other than the default shows that neither an absent group_id nor one of the wrong
    // kind overwrites the field.
    config.group_id = 3;
    EXPECT_EQ(RateConfigFromJson(c.text, &config), c.ok);
    EXPECT_EQ(config.group_id, 3);
    ASSERT_EQ(config.margin_adjust.data.size(), c.margins);
    EXPECT_TRUE(config.commission_adjust.data.empty());
    if (c.second_target) {
      EXPECT_EQ(config.margin_adjust.data[1].target, c.second_target);
      EXPECT_EQ(config.margin_adjust.data[1].direction, Direction(0));
    }
  }
}

// ---- the store ----

using TestBackend = db::testing::Backend;

// Gives each store test an empty RateConfig table on the back end named by the test parameter.
class DBRateTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so without this
    // check the table would be recreated on a database that may not be set up.
    if (IsSkipped() || HasFatalFailure()) return;
    RecreateTable();
  }

  void RecreateTable() {
    std::string err;
    ASSERT_TRUE(db().DropTable<RateConfig>(&err)) << err;
    ASSERT_TRUE(db().CreateTable<RateConfig>(&err)) << err;
  }
  DBAccess& db() { return t_->db(); }
  std::vector<RateConfig> Rows() { return db().Select<RateConfig>(Where(), nullptr); }
  // Writes straight to the table, past the store, to plant what a save would not produce: text
  // that is not JSON, or a second row for one group.
  void AddRow(long group_id, const std::string& config) {
    RateConfig row;
    row.group_id = group_id;
    row.config = config;
    std::string err;
    ASSERT_TRUE(db().Insert(row, &err)) << err;
  }
};

TEST_P(DBRateTest, ASaveInsertsOnceThenUpdatesTheRow) {
  auto store = DBRate::Create(t_->handle());
  EXPECT_TRUE(store->LoadGroupRateConfig().empty());
  std::string err;
  GroupRateConfig config = Sample();
  const long id = store->SaveGroupRateConfig(7, config, &err);
  ASSERT_GT(id, 0) << err;
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, id);
  EXPECT_EQ(rows[0].group_id, 7);
  EXPECT_EQ(rows[0].config, kSampleJson);

  config.id = id;
  config.margin_adjust.data[0].rate_by_volume = 0.25;
  EXPECT_EQ(store->SaveGroupRateConfig(7, config, &err), id) << err;
  // A caller's stale id does not redirect the update.
  config.id = 999;
  config.margin_adjust.data[0].rate_by_amount = 0.5;
  EXPECT_EQ(store->SaveGroupRateConfig(7, config, &err), id) << err;
  rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].config.find(R"("rate_by_volume":0.25,"rate_by_amount":0.5)"), std::string::npos);

  // A second store loads from the table, so these checks cover what was persisted and not the
  // first store's memory.
  auto loaded = DBRate::Create(t_->handle())->LoadGroupRateConfig();
  ASSERT_EQ(loaded.size(), 1u);
  const GroupRateConfig& back = *loaded.at(7);
  EXPECT_EQ(back.id, id);
  EXPECT_EQ(back.config, rows[0].config);
  EXPECT_EQ(back.margin_adjust.data.at(0).rate_by_volume, 0.25);
  EXPECT_TRUE(std::isnan(back.commission_adjust.data.at(0).rate_by_volume));
}

TEST_P(DBRateTest, LoadingReadsEachRowOverItsColumns) {
  // The JSON is read over the columns, so its group_id 4 replaces the column's 3 and also becomes
  // the key in the map.
  AddRow(3, R"({"group_id":4,"margin_adjust":[{"target":"a","group_id":4}]})");
  AddRow(5, "not json");
  AddRow(6, R"({"margin_adjust":[{"target":"old"}]})");
  AddRow(6, R"({"margin_adjust":[{"target":"new"}]})");
  // Reading stops at "UP", but the store keeps the partly read configuration: both entries are
  // there, the second with its target only.
  AddRow(9, R"({"margin_adjust":[{"target":"kept"},{"target":"b","direction":"UP"}]})");
  auto loaded = DBRate::Create(t_->handle())->LoadGroupRateConfig();
  // The ids are taken from the table rather than assumed. The checks below rely on the rows coming
  // back in insertion order, which makes rows[3] the second row of group 6.
  const auto rows = Rows();

  EXPECT_EQ(loaded.count(3), 0u);  // its JSON names group 4
  ASSERT_EQ(loaded.count(4), 1u);
  EXPECT_EQ(loaded.at(4)->id, rows[0].id);
  EXPECT_EQ(loaded.at(4)->margin_adjust.data.at(0).target, "a");

  ASSERT_EQ(loaded.count(5), 1u);
  EXPECT_EQ(loaded.at(5)->group_id, 5);
  EXPECT_EQ(loaded.at(5)->config, "not json");
  EXPECT_TRUE(loaded.at(5)->margin_adjust.data.empty());

  EXPECT_EQ(loaded.at(6)->id, rows[3].id);
  EXPECT_EQ(loaded.at(6)->margin_adjust.data.at(0).target, "new");

  ASSERT_EQ(loaded.at(9)->margin_adjust.data.size(), 2u);
  EXPECT_EQ(loaded.at(9)->margin_adjust.data[0].target, "kept");
}

TEST_P(DBRateTest, AFailedWriteStoresNothingAndIsReportedAsMinusOne) {
  auto store = DBRate::Create(t_->handle());
  std::string err;
  // Dropping the table under a live store is what makes the next write fail.
  ASSERT_TRUE(db().DropTable<RateConfig>(&err)) << err;
  // Cleared so that a non-empty err afterwards can only come from the save.
  err.clear();
  EXPECT_EQ(store->SaveGroupRateConfig(7, Sample(), &err), -1);
  EXPECT_FALSE(err.empty());
  // The store's memory changes only after a successful write, so the refused configuration must
  // not show up here.
  EXPECT_EQ(store->LoadGroupRateConfig().count(7), 0u);

  // The group still has no row: the next save inserts one.
  RecreateTable();
  const long id = store->SaveGroupRateConfig(7, Sample(), &err);
  ASSERT_GT(id, 0) << err;
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(store->LoadGroupRateConfig().at(7)->id, id);

  // A failed update is reported too.
  ASSERT_TRUE(db().DropTable<RateConfig>(&err)) << err;
  err.clear();
  GroupRateConfig changed = Sample();
  changed.id = id;
  EXPECT_EQ(store->SaveGroupRateConfig(7, changed, &err), -1);
  EXPECT_FALSE(err.empty());
}

// Runs every DBRateTest case once per back end, so both must give the same results, including the
// order of rows and the reporting of errors.
INSTANTIATE_TEST_SUITE_P(Backends, DBRateTest, testing::Values(TestBackend::kSqlite, TestBackend::kPostgres),
                         BackendParamName);

}  // namespace
}  // namespace lm

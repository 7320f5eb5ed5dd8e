// Paged and grouped selects on both back ends.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>
#include <stdexcept>

#include "db/db_access.h"
#include "db/db_test_util.h"

namespace lm {

namespace dbtest {
namespace {

using SliceTest = DbFixture;
INSTANTIATE_TEST_SUITE_P(Backends, SliceTest, testing::Values(Backend::kSqlite, Backend::kPostgres), BackendName);

// Ten rows: ids 1..10, a = 100 - id (so ordering by a reverses the ids), b = "c3" for
// odd ids and "c4" for even ones.
void Fill(DBAccess& db) {
  std::vector<Pair> rows;
  for (long i = 1; i <= 10; ++i) rows.push_back(Pair{-1, 100 - i, i % 2 ? "c3" : "c4"});
  std::string err;
  ASSERT_TRUE(db.BatchInsert(rows, &err)) << err;
}

std::vector<long> Ids(const std::vector<Pair>& rows) {
  std::vector<long> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  return ids;
}

TEST_P(SliceTest, Slices) {
  Recreate<Pair>();
  Fill(*db);
  struct Case {
    long start, end;
    const char* order;
    std::vector<long> want;
  } cases[] = {
      {0, kSliceNoEnd, "", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {3, 6, "", {3, 4, 5}},
      {5, 5, "", {}},
      {-1, kSliceNoEnd, "", {10}},
      {-3, -1, "", {8, 9}},
      {-2, -2, "", {}},
      {-5, kSliceNoEnd, "", {6, 7, 8, 9, 10}},
      {0, -2, "", {1, 2, 3, 4, 5, 6, 7, 8}},
      {-2, kSliceNoEnd, "a", {1, 2}},   // newest by a: the smallest ids
      {2, 5, "a", {4, 3, 2}},           // ascending a
  };
  for (const auto& c : cases) {
    std::string err;
    bool ok = false;
    auto rows = db->SelectSlice<Pair>(Where(), &err, c.start, c.end, c.order, &ok);
    EXPECT_TRUE(ok) << err;
    EXPECT_EQ(Ids(rows), c.want) << c.start << ", " << c.end << ", " << c.order;
  }
  std::string err;
  EXPECT_EQ(Ids(db->SelectSlice<Pair>(Where::Eq("b", "c3"), &err, -2, kSliceNoEnd, "")), (std::vector<long>{7, 9}));
}

TEST_P(SliceTest, RefusedBounds) {
  Recreate<Pair>();
  std::string err;
  struct Case {
    long start, end;
  } cases[] = {{3, -1}, {-3, 4}, {-3, 0}, {-2, -5}, {LONG_MIN, kSliceNoEnd}, {0, LONG_MIN}};
  for (const auto& c : cases) {
    try {
      db->SelectSlice<Pair>(Where(), &err, c.start, c.end, "");
      ADD_FAILURE() << c.start << ", " << c.end << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "暂不支持的筛选方式.");
    }
  }
  bool ok = true;
  EXPECT_TRUE(db->SelectSlice<Pair>(Where(), &err, -1, kSliceNoEnd, "a; DROP TABLE x", &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("order column"), std::string::npos);
}

TEST_P(SliceTest, StatementTexts) {
  Recreate<Pair>();
  LogCapture capture;
  std::string err;
  Where w = Where::Eq("a", 3);
  db->SelectSlice<Pair>(w, &err, 0, kSliceNoEnd, "");
  db->SelectSlice<Pair>(w, &err, 10, 20, "");
  db->SelectSlice<Pair>(w, &err, -20, kSliceNoEnd, "");
  db->SelectSlice<Pair>(w, &err, -20, -5, "");
  db->SelectSlice<Pair>(w, &err, 0, -5, "");
  db->SelectSlice<Pair>(Where(), &err, -1, kSliceNoEnd, "a");
  std::vector<std::string> want;
  if (pg()) {
    std::string head = "SELECT \"id\", \"a\", \"b\" FROM \"T\" WHERE 1 = 1  AND \"a\" = 3";
    want = {head + " AND id >=0 ORDER BY id",
            head + " AND id >=10 AND id <20 ORDER BY id",
            head + " ORDER BY id DESC LIMIT 20",
            head + " ORDER BY id DESC LIMIT 15 OFFSET 5",
            head + " AND id >=0 ORDER BY id DESC OFFSET 5",
            "SELECT \"id\", \"a\", \"b\" FROM \"T\" WHERE 1 = 1  ORDER BY \"a\" DESC LIMIT 1"};
  } else {
    std::string head = "SELECT * FROM [T] WHERE 1 = 1 AND [a] = 3";
    want = {head + " AND [id] >=0 ORDER BY [id]",
            head + " AND [id] >=10 AND [id] <20 ORDER BY [id]",
            head + " ORDER BY [id] DESC LIMIT 20",
            head + " ORDER BY [id] DESC LIMIT 15 OFFSET 5",
            head + " AND [id] >=0 ORDER BY [id] DESC LIMIT -1 OFFSET 5",
            "SELECT * FROM [T] WHERE 1 = 1 ORDER BY [a] DESC LIMIT 1"};
  }
  std::vector<std::string> got;
  for (const auto& line : capture.Lines()) {
    auto pos = line.find("\"sql\":\"");
    if (pos == std::string::npos) continue;
    auto end = line.find("\",\"", pos + 7);
    std::string sql = line.substr(pos + 7, end - pos - 7);
    std::string unescaped;
    for (size_t i = 0; i < sql.size(); ++i) {
      if (sql[i] == '\\' && i + 1 < sql.size()) ++i;
      unescaped += sql[i];
    }
    got.push_back(unescaped);
  }
  EXPECT_EQ(got, want);
}

// A few columns of many rows, without whole records: the values in id order as the database
// renders them (NULL as null), the condition applied, names checked before anything runs.
TEST_P(SliceTest, ChosenColumns) {
  Recreate<Pair>();
  Fill(*db);
  std::string err;
  ASSERT_TRUE(db->sqlite ? db->sqlite->ExecuteSql("UPDATE [T] SET [b] = NULL WHERE [id] = 9", &err)
                         : db->pg->ExecuteSql("UPDATE \"T\" SET \"b\" = NULL WHERE id = 9", &err))
      << err;
  std::vector<std::string> read;
  auto collect = [&](const char* const* v) {
    read.push_back(std::string(v[0]) + ":" + (v[1] ? v[1] : "null") + ":" + v[2]);
  };
  ASSERT_TRUE(db->SelectColumns<Pair>(Where::Gt("id", 6L), {"id", "b", "a"}, collect, &err)) << err;
  EXPECT_EQ(read, (std::vector<std::string>{"7:c3:93", "8:c4:92", "9:null:91", "10:c4:90"}));
  read.clear();
  EXPECT_FALSE(db->SelectColumns<Pair>(Where(), {"a", "b; DROP TABLE T", "id"}, collect, &err));
  EXPECT_NE(err.find("unknown column"), std::string::npos) << err;
  EXPECT_FALSE(db->SelectColumns<Pair>(Where::Eq("c", 1), {"a", "b", "id"}, collect, &err));
  ASSERT_TRUE(db->DropTable<Pair>(&err)) << err;
  EXPECT_FALSE(db->SelectColumns<Pair>(Where(), {"a", "b", "id"}, collect, &err));
  EXPECT_TRUE(read.empty());
}

// The highest value of a column per group in one statement: groups of the matching rows only,
// the statement in each dialect, names checked, a failure leaving the caller's map as it was.
TEST_P(SliceTest, GroupedMaximum) {
  Recreate<Pair>();
  Fill(*db);
  std::string err;
  std::map<std::string, long> max;
  ASSERT_TRUE(db->SelectMaxBy<Pair>(Where(), "b", "a", &max, &err)) << err;
  EXPECT_EQ(max, (std::map<std::string, long>{{"c3", 99}, {"c4", 98}}));
  ASSERT_TRUE(db->SelectMaxBy<Pair>(Where::Gt("id", 8L), "b", "a", &max, &err)) << err;
  EXPECT_EQ(max, (std::map<std::string, long>{{"c3", 91}, {"c4", 90}}));
  ASSERT_TRUE(db->SelectMaxBy<Pair>(Where::Eq("a", 0), "b", "a", &max, &err)) << err;
  EXPECT_TRUE(max.empty());

  LogCapture capture;
  max = {{"kept", 1}};
  EXPECT_FALSE(db->SelectMaxBy<Pair>(Where(), "b; DROP TABLE T", "a", &max, &err));
  EXPECT_NE(err.find("unknown column"), std::string::npos) << err;
  EXPECT_FALSE(db->SelectMaxBy<Pair>(Where::Eq("c", 1), "b", "a", &max, &err)) << "an unknown condition column";
  ASSERT_TRUE(db->SelectMaxBy<Pair>(Where::Eq("b", "c3"), "b", "a", &max, &err)) << err;
  const std::string want = pg() ? R"(SELECT "b", MAX("a") FROM "T" WHERE 1 = 1 AND "b" = 'c3' GROUP BY "b")"
                                : R"(SELECT [b], MAX([a]) FROM [T] WHERE 1 = 1 AND [b] = 'c3' GROUP BY [b])";
  bool logged = false;
  for (const auto& line : capture.Lines()) {
    std::string unescaped;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      unescaped += line[i];
    }
    logged = logged || unescaped.find(want) != std::string::npos;
  }
  EXPECT_TRUE(logged) << want;

  max = {{"kept", 1}};
  ASSERT_TRUE(db->DropTable<Pair>(&err)) << err;
  EXPECT_FALSE(db->SelectMaxBy<Pair>(Where(), "b", "a", &max, &err));
  EXPECT_EQ(max, (std::map<std::string, long>{{"kept", 1}}));
}

}  // namespace
}  // namespace dbtest

}  // namespace lm

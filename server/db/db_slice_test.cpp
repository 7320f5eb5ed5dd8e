// Paged select on both back ends.
#include <gtest/gtest.h>

#include <climits>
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

}  // namespace
}  // namespace dbtest

}  // namespace lm

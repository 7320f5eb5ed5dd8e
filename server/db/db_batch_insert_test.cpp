// Batch inserts: rows identical to the statement path, all or none, and failures
// reported as the statement path reports them.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "db/db_test_util.h"

namespace lm {
namespace dbtest {
namespace {

// Values at the edges of every column tag.
std::vector<AllTypes> EdgeRows() {
  std::vector<AllTypes> rows;
  AllTypes plain;
  rows.push_back(plain);  // defaults: day 0, ts 0, empty texts and JSON
  AllTypes a;
  a.count = INT_MIN;
  a.big = LONG_MIN;
  a.name = "O'Brien's \"quoted\" ''";
  a.alias = std::string_view("back\\slash\\N and \\\\ and tab\tnew\nline\rcr");
  a.day = 20240229;
  a.ts = -1234567890123456789;  // before the epoch
  a.flag = true;
  a.side = Side::kUnnamed;      // stored as its code
  a.price = INFINITY;
  a.amount = -INFINITY;
  a.rate = std::nan("");
  a.tags = {"a", "it's", "back\\slash", "tab\t"};
  a.list = {"z", "\"y\""};
  a.kv = {{"k", "v'\\"}};
  a.lots = {std::make_shared<Lot>(Lot{20240105, NAN, "t'1", 2}), std::make_shared<Lot>()};
  rows.push_back(a);
  AllTypes b;
  b.count = INT_MAX;
  b.big = LONG_MAX;
  b.name = "E'not an escape'";
  b.alias = std::string_view("DATE '2024-01-01'");
  b.day = 19700101;
  b.ts = 1704159000123456789;
  b.side = Side::kSell;
  b.price = -INFINITY;
  b.amount = 123.455;
  b.rate = 1e-7;
  b.lots = {std::make_shared<Lot>(Lot{0, INFINITY, "", -1})};
  rows.push_back(b);
  AllTypes c;
  c.price = 0.1 + 0.2;
  c.amount = std::nan("");
  c.rate = INFINITY;
  c.name = "\xe4\xb8\xad\xe6\x96\x87";
  rows.push_back(c);
  return rows;
}

// Column names of T, in declaration order.
struct Names {
  std::vector<std::string> names;
  template <class C, class Tag>
  Names& operator&(DbField<C, Tag> f) {
    names.push_back(f.name);
    return *this;
  }
};

class BatchInsertTest : public DbFixture {
 protected:
  // Every stored row of T as the back end shows its values: SQLite's quote() (type
  // and exact value), PostgreSQL's text output; ids left out.
  template <class T>
  std::vector<std::vector<std::string>> StoredRows() {
    Names names;
    T probe;
    probe.serialize(names);
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < names.names.size(); ++i) {
      if (i) sql += ", ";
      sql += pg() ? "\"" + names.names[i] + "\"::text" : "quote([" + names.names[i] + "])";
    }
    sql += pg() ? std::string(" FROM \"") + T::TABLENAME + "\" ORDER BY id"
                : std::string(" FROM [") + T::TABLENAME + "] ORDER BY id";
    std::vector<std::vector<std::string>> rows;
    std::string err;
    if (pg()) {
      PGresult* res = nullptr;
      EXPECT_TRUE(db->pg->ExecuteSql(sql, &res, &err)) << err;
      for (int r = 0; res && r < PQntuples(res); ++r) {
        rows.emplace_back();
        for (int c = 0; c < PQnfields(res); ++c) {
          rows.back().push_back(PQgetisnull(res, r, c) ? "NULL" : PQgetvalue(res, r, c));
        }
      }
      PQclear(res);
    } else {
      auto collect = [](void* out, int n, char** values, char**) {
        auto* rows = static_cast<std::vector<std::vector<std::string>>*>(out);
        rows->emplace_back();
        for (int c = 0; c < n; ++c) rows->back().push_back(values[c] ? values[c] : "NULL");
        return 0;
      };
      EXPECT_TRUE(db->sqlite->ExecuteSql(sql, collect, &rows, &err)) << err;
    }
    return rows;
  }
};
INSTANTIATE_TEST_SUITE_P(Backends, BatchInsertTest, testing::Values(Backend::kSqlite, Backend::kPostgres),
                         BackendName);

TEST_P(BatchInsertTest, RowsAreThoseOfTheStatementPath) {
  Recreate<AllTypes>();
  Recreate<AllTypesLog>();
  std::string err;
  std::vector<AllTypesLog> batch;
  for (AllTypes row : EdgeRows()) {
    ASSERT_TRUE(db->Insert(row, &err)) << err;
    AllTypesLog copy;
    static_cast<AllTypes&>(copy) = row;
    batch.push_back(copy);
  }
  ASSERT_TRUE(db->BatchInsert(batch, &err)) << err;
  auto by_statement = StoredRows<AllTypes>();
  auto by_batch = StoredRows<AllTypesLog>();
  ASSERT_EQ(by_statement.size(), EdgeRows().size());
  EXPECT_EQ(by_batch, by_statement);
  // Inside a transaction (a savepoint on SQLite) as well.
  ASSERT_TRUE(db->BeginTransaction(&err)) << err;
  ASSERT_TRUE(db->BatchInsert(batch, &err)) << err;
  ASSERT_TRUE(db->CommitTransaction(&err)) << err;
  auto twice = StoredRows<AllTypesLog>();
  ASSERT_EQ(twice.size(), 2 * by_statement.size());
  EXPECT_EQ(std::vector(twice.begin() + by_statement.size(), twice.end()), by_statement);
}

// Empty values, the first column's included, keep their places.
TEST_P(BatchInsertTest, EmptyValuesKeepTheirColumns) {
  Recreate<Account>();
  std::string err;
  std::vector<Account> rows(2);
  rows[0].password = "pw";
  rows[0].index = 7;
  rows[1].user_name = "bob";
  rows[1].deleted = true;
  ASSERT_TRUE(db->BatchInsert(rows, &err)) << err;
  auto stored = db->Select<Account>(Where(), &err);
  ASSERT_EQ(stored.size(), 2u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(stored[i].user_name, rows[i].user_name);
    EXPECT_EQ(stored[i].password, rows[i].password);
    EXPECT_EQ(stored[i].deleted, rows[i].deleted);
    EXPECT_EQ(stored[i].index, rows[i].index);
  }
}

// A failing row takes the whole batch back; the text names the cause, reaches the
// caller (and PostgreSQL's listeners) and the log, and an open transaction then
// commits nothing.
TEST_P(BatchInsertTest, FailureStoresNothingAndIsReported) {
  Recreate<Pair>();
  std::string err;
  ASSERT_TRUE(pg() ? db->pg->ExecuteSql("CREATE UNIQUE INDEX ON \"T\" (b)", &err)
                   : db->sqlite->ExecuteSql("CREATE UNIQUE INDEX pb ON [T] ([b])", &err))
      << err;
  std::vector<std::string> heard;
  if (pg()) db->pg->SetErrorListener("spy", [&](std::string& text) { heard.push_back(text); });
  std::vector<Pair> rows{{-1, 1, "one"}, {-1, 2, "two"}, {-1, 3, "one"}, {-1, 4, "four"}};
  struct Case {
    const char* name;
    bool in_transaction;
  };
  for (const Case& c : {Case{"alone", false}, Case{"in a transaction", true}}) {
    SCOPED_TRACE(c.name);
    heard.clear();
    LogCapture capture;
    if (c.in_transaction) {
      ASSERT_TRUE(db->BeginTransaction(&err)) << err;
      Pair before{-1, 0, "before"};
      ASSERT_TRUE(db->Insert(before, &err)) << err;
    }
    err.clear();
    EXPECT_FALSE(db->BatchInsert(rows, &err));
    EXPECT_TRUE(err.find("unique") != std::string::npos || err.find("UNIQUE") != std::string::npos) << err;
    if (pg()) {
      EXPECT_EQ(heard, std::vector<std::string>{err});
    }
    EXPECT_NE(capture.Text().find("VALUES"), std::string::npos);  // the statement as the log knew it
    if (c.in_transaction) {
      EXPECT_FALSE(db->CommitTransaction(&err));
    }
    EXPECT_TRUE(db->Select<Pair>(Where(), &err).empty());
  }
  // A text without a literal (a NUL byte, on both back ends) refuses the batch and nothing is stored.
  std::vector<Pair> refused{{-1, 1, "fine"}, {-1, 2, std::string("nul\0byte", 8)}};
  err.clear();
  EXPECT_FALSE(db->BatchInsert(refused, &err));
  EXPECT_NE(err.find("column b"), std::string::npos) << err;
  EXPECT_TRUE(db->Select<Pair>(Where(), &err).empty());
  EXPECT_TRUE(db->BatchInsert(std::vector<Pair>{{-1, 1, "fine"}}, &err)) << err;
  EXPECT_EQ(db->Select<Pair>(Where(), &err).size(), 1u);
}

// With the log off the statement text is not built, and nothing is logged.
TEST_P(BatchInsertTest, NoLogCopyWhenTheLogIsOff) {
  Recreate<Pair>();
  std::string err;
  {
    LogCapture capture(jotlog::kInfo);  // successful statements are below info
    EXPECT_TRUE(db->BatchInsert(std::vector<Pair>{{-1, 1, "a"}, {-1, 2, "b"}}, &err)) << err;
    EXPECT_TRUE(capture.Text().empty());
  }
  LogCapture capture;
  EXPECT_TRUE(db->BatchInsert(std::vector<Pair>{{-1, 3, "c"}}, &err)) << err;
  EXPECT_NE(capture.Text().find("'c'"), std::string::npos) << capture.Text();
  EXPECT_EQ(db->Select<Pair>(Where(), &err).size(), 3u);
}

}  // namespace
}  // namespace dbtest
}  // namespace lm

// The handle on both back ends: statements, round trips, transactions, safety.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "base/base_test_wait.h"
#include "db/db_access.h"
#include "db/db_test_util.h"

namespace lm {

namespace dbtest {
namespace {

// The "sql" of every statement record, in order.
std::vector<std::string> Statements(const LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& line : capture.Lines()) {
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    // Lines that do not parse leave the document null, so IsObject screens them out before
    // HasMember is asked. Records without an "sql" key, such as select results, are passed over
    // too.
    if (doc.IsObject() && doc.HasMember("sql")) out.push_back(doc["sql"].GetString());
  }
  return out;
}

// The last record whose last "msg" is `msg`, parsed (keys repeated: the last wins).
rapidjson::Document LastRecord(const LogCapture& capture, const std::string& msg) {
  rapidjson::Document found;
  for (const auto& line : capture.Lines()) {
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    // The message is searched for in the raw line because a lookup in a parsed document finds the
    // first of repeated keys, not the last. The message is pasted in unescaped, so it must hold
    // nothing that JSON would escape.
    if (doc.IsObject() && line.find("\"msg\":\"" + msg + "\"") != std::string::npos) found.Swap(doc);
  }
  // Each match replaces the one before it. With no match the document stays null, which is why
  // callers assert IsObject before they index it.
  return found;
}

// The values are picked to strain the statement builder and the readers: both kinds of quoting
// trouble, the largest long, infinity, NaN and a lot left at its defaults beside a filled one.
// Each must still survive storage unchanged: 123.45 fits NUMERIC(20,2), and the time ends in 000
// nanoseconds, so PostgreSQL's microseconds lose nothing.
AllTypes Sample() {
  AllTypes r;
  r.count = -15;
  r.big = LONG_MAX;
  r.name = "O'Brien's";
  r.alias = std::string_view("back\\slash");
  r.day = 20240105;
  r.ts = 1704159000123456000;  // 2024-01-02 09:30:00.123456 at UTC+8
  r.flag = true;
  r.side = Side::kSell;
  r.price = INFINITY;
  r.amount = 123.45;
  r.rate = std::nan("");
  r.tags = {"a", "it's"};
  r.list = {"z", "y"};
  r.kv = {{"k", "v"}};
  r.lots = {std::make_shared<Lot>(Lot{20240105, 1.25, "t'1", 2}), std::make_shared<Lot>()};
  return r;
}

// The id is left out on purpose, because callers also compare a stored row with a record whose id
// was never set, such as a batch element. A failed ASSERT in here ends only this helper, and the
// calling test goes on.
void ExpectSame(const AllTypes& got, const AllTypes& want) {
  EXPECT_EQ(got.count, want.count);
  EXPECT_EQ(got.big, want.big);
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(std::string(got.alias), std::string(want.alias));
  EXPECT_EQ(got.day, want.day);
  EXPECT_EQ(got.ts, want.ts);
  EXPECT_EQ(got.flag, want.flag);
  EXPECT_EQ(got.side, want.side);
  for (auto [g, w] : {std::pair{got.price, want.price}, {got.amount, want.amount}, {got.rate, want.rate}}) {
    // NaN is unequal to itself, so EXPECT_EQ would fail on a correct round trip. Infinities
    // compare normally and take the other branch.
    if (std::isnan(w)) {
      EXPECT_TRUE(std::isnan(g));
    } else {
      EXPECT_EQ(g, w);
    }
  }
  EXPECT_EQ(got.tags, want.tags);
  EXPECT_EQ(got.list, want.list);
  EXPECT_EQ(got.kv, want.kv);
  // The loop below stops only at the end of got, so equal sizes must be certain first or the
  // second iterator could run past the end of want.
  ASSERT_EQ(got.lots.size(), want.lots.size());
  for (auto g = got.lots.begin(), w = want.lots.begin(); g != got.lots.end(); ++g, ++w) {
    ASSERT_TRUE(*g);
    EXPECT_EQ((*g)->open_trading_day, (*w)->open_trading_day);
    EXPECT_EQ((*g)->open_price, (*w)->open_price);
    EXPECT_EQ((*g)->open_exchange_trade_id, (*w)->open_exchange_trade_id);
    EXPECT_EQ((*g)->volume, (*w)->volume);
  }
}

using DbTest = DbFixture;
// Every DbTest case runs once per back end, so a case must hold on both or branch on pg().
INSTANTIATE_TEST_SUITE_P(Backends, DbTest, testing::Values(Backend::kSqlite, Backend::kPostgres), BackendName);

// Pins the exact table definitions. On SQLite the column order matters beyond looks: its INSERT
// statements name no columns and rely on the position, with NULL standing in for the id.
TEST_P(DbTest, CreateStatements) {
  if (pg()) {
    EXPECT_EQ(PostgresCreateTableSql().Create<Memo>(),
              "CREATE TABLE \"DbLmMemo\" (id integer primary key generated always as identity, \"trading_day\" DATE, "
              "\"user_key\" TEXT, \"order_id\" TEXT, \"memo\" jsonb);");
    EXPECT_EQ(PostgresCreateTableSql().Create<AllTypes>(),
              "CREATE TABLE \"Order\" (id integer primary key generated always as identity, \"count\" BIGINT, "
              "\"big\" BIGINT, \"name\" TEXT, \"alias\" TEXT, \"day\" DATE, \"ts\" TIMESTAMP, \"flag\" BOOLEAN, "
              "\"side\" TEXT, \"price\" DOUBLE PRECISION, \"amount\" NUMERIC(20,2), \"rate\" NUMERIC(20,4), "
              "\"tags\" jsonb, \"list\" jsonb, \"kv\" jsonb, \"lots\" jsonb);");
  } else {
    EXPECT_EQ(SqliteCreateTableSql().Create<Memo>(),
              "CREATE TABLE [DbLmMemo] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [trading_day] INTEGER, [user_key] "
              "TEXT, [order_id] TEXT, [memo] TEXT);");
    EXPECT_EQ(SqliteCreateTableSql().Create<AllTypes>(),
              "CREATE TABLE [Order] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [count] INTEGER, [big] INTEGER, "
              "[name] TEXT, [alias] TEXT, [day] INTEGER, [ts] INTEGER, [flag] NUMERIC, [side] TEXT, [price] REAL, "
              "[amount] REAL, [rate] REAL, [tags] TEXT, [list] TEXT, [kv] TEXT, [lots] TEXT);");
  }
  // This leaves the table in place, so the CreateTable below has something to collide with.
  Recreate<Memo>();
  std::string err;
  EXPECT_FALSE(db->CreateTable<Memo>(&err));  // exists already
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(db->DropTable<Memo>(&err));
  EXPECT_TRUE(db->DropTable<Memo>(&err)) << err;  // missing: still fine
}

TEST_P(DbTest, WriteAndSelectStatements) {
  Recreate<Pair>();
  Pair x{-1, 7, "x"}, y{-1, 8, "y"};
  // The batch holds copies taken before Insert sets x.id. That makes no difference to the
  // statements: on PostgreSQL an insert leaves the id column out, and on SQLite it writes NULL
  // there, so the database assigns it.
  std::vector<Pair> two{x, y};
  // Starts after Recreate, so the drop and create statements stay out of the list compared below.
  LogCapture capture;
  std::string err;
  ASSERT_TRUE(db->Insert(x, &err)) << err;
  ASSERT_TRUE(db->BatchInsert(two, &err)) << err;
  ASSERT_TRUE(db->BatchInsert(std::vector<Pair>{y}, &err)) << err;
  Pair u{42, 7, "x"};
  ASSERT_TRUE(db->Update(u, &err)) << err;
  db->Select<Pair>(Where(), &err);
  db->Select<Pair>(Where::Eq("a", 3), &err);
  std::vector<std::string> want;
  if (pg()) {
    want = {"INSERT INTO \"T\" (\"a\", \"b\") VALUES (7, 'x') RETURNING id;",
            "INSERT INTO \"T\" (\"a\", \"b\") VALUES (7, 'x'), (8, 'y');",
            "INSERT INTO \"T\" (\"a\", \"b\") VALUES (8, 'y');",
            "UPDATE \"T\" SET \"a\"=7, \"b\"='x' WHERE id=42;",
            "SELECT \"id\", \"a\", \"b\" FROM \"T\" WHERE 1 = 1  ORDER BY id ",
            "SELECT \"id\", \"a\", \"b\" FROM \"T\" WHERE 1 = 1  AND \"a\" = 3 ORDER BY id "};
  } else {
    want = {"INSERT INTO [T] VALUES (NULL,7,'x');",
            "INSERT INTO [T] VALUES (NULL,7,'x'), (NULL,8,'y');",
            "INSERT INTO [T] VALUES (NULL,8,'y');",
            "UPDATE [T] SET [id]=42, [a]=7, [b]='x' WHERE [id]=42;",
            "SELECT * FROM [T] ORDER BY [id]",
            "SELECT * FROM [T] WHERE [a] = 3 ORDER BY [id]"};
  }
  // The whole list is compared, so an extra record would fail too. On PostgreSQL this also shows
  // that the COMMIT of a lone write, which AWriteWhoseAnswerIsLostIsStoredOnce relies on, leaves
  // no "sql" record of its own.
  EXPECT_EQ(Statements(capture), want);
  auto record = LastRecord(capture, "select result");
  ASSERT_TRUE(record.IsObject());
  EXPECT_STREQ(record["table_name"].GetString(), "T");
}

TEST_P(DbTest, EveryColumnRoundTrips) {
  Recreate<AllTypes>();
  Recreate<AllTypesLog>();
  AllTypes a = Sample();
  AllTypes b;  // defaults: trading day 0, time 0
  // The second record pairs the default values with the opposite extremes of the first: the
  // smallest long and negative infinity.
  b.big = LONG_MIN;
  b.price = -INFINITY;
  b.rate = std::nan("");
  b.ts = 1000001500;  // cut to whole microseconds on PostgreSQL
  std::string err;
  ASSERT_TRUE(db->Insert(a, &err)) << err;
  ASSERT_TRUE(db->Insert(b, &err)) << err;
  EXPECT_GT(a.id, 0);
  EXPECT_GT(b.id, a.id);
  bool ok = false;
  auto rows = db->Select<AllTypes>(Where(), &err, &ok);
  ASSERT_TRUE(ok) << err;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, a.id);
  ExpectSame(rows[0], a);
  // A PostgreSQL timestamp holds microseconds, so 1000001500 ns (one second and 1.5 microseconds)
  // comes back as 1000001000. SQLite keeps the integer as it is, and the expectation changes for
  // PostgreSQL alone.
  if (pg()) b.ts = 1000001000;
  ExpectSame(rows[1], b);
  EXPECT_TRUE(db->Select<AllTypesLog>(Where(), &err).empty());  // a table of its own
}

TEST_P(DbTest, DaysReadBackAsStored) {
  Recreate<Memo>();
  std::string err;
  std::vector<Memo> rows;
  // Day 0 is stored between two real days. Select returns ascending ids, so the expected list is
  // the insertion order, and a day 0 read back as 19700101 would show at its place.
  for (int day : {19700101, 0, 20240229}) rows.push_back(Memo{-1, day, "u", "o", {}});
  ASSERT_TRUE(db->BatchInsert(rows, &err)) << err;
  std::vector<int> days;
  for (const Memo& m : db->Select<Memo>(Where(), &err)) days.push_back(m.trading_day);
  // Day 0 and 1970-01-01 stay apart on both back ends.
  EXPECT_EQ(days, (std::vector<int>{19700101, 0, 20240229}));
  // Day 0 still sorts before every real day in a condition.
  std::vector<Memo> early = db->Select<Memo>(Where::Lt("trading_day", 19700101), &err);
  // The comparison is strict, so the 19700101 row stays out and the single match has to be the row
  // of day 0.
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0].trading_day, 0);
}

TEST_P(DbTest, JsonColumnHoldingNaNIsStored) {
  // The house JSON writes NaN bare; PostgreSQL's jsonb refuses that, so such a row must
  // still be stored and read back as NaN.
  Recreate<AllTypes>();
  AllTypes row = Sample();
  // Each call of Sample makes new Lot objects, so changing one through the shared pointer touches
  // this record alone.
  row.lots.front()->open_price = std::nan("");
  std::string err;
  ASSERT_TRUE(db->Insert(row, &err)) << err;
  bool ok = false;
  auto rows = db->Select<AllTypes>(Where(), &err, &ok);
  ASSERT_TRUE(ok) << err;
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_FALSE(rows[0].lots.empty());
  EXPECT_TRUE(std::isnan(rows[0].lots.front()->open_price));
  EXPECT_EQ(rows[0].lots.front()->open_exchange_trade_id, "t'1");
}

TEST_P(DbTest, BatchInsertUpdateDelete) {
  Recreate<AllTypes>();
  // The three records are copies that share the same Lot objects. That is fine as long as the test
  // changes only plain fields, as it does with the name.
  std::vector<AllTypes> batch(3, Sample());
  batch[1].name = "second";
  std::string err;
  ASSERT_TRUE(db->BatchInsert(batch, &err)) << err;
  // An empty batch counts as success and stores nothing: the count below is still 3.
  ASSERT_TRUE(db->BatchInsert(std::vector<AllTypes>{}, &err));
  auto rows = db->Select<AllTypes>(Where(), &err);
  ASSERT_EQ(rows.size(), 3u);
  ExpectSame(rows[2], batch[2]);

  rows[1].count = 99;
  rows[1].side = Side::kBuy;
  rows[1].tags = {"updated"};
  // Update rewrites the whole row by id. The record comes from Select, so it carries its id and
  // its other columns keep their values, which the full comparison further down confirms.
  ASSERT_TRUE(db->Update(rows[1], &err)) << err;
  AllTypes never_stored = Sample();
  EXPECT_TRUE(db->Update(never_stored, &err));  // id -1: no row, still success
  auto again = db->Select<AllTypes>(Where::Eq("name", "second"), &err);
  ASSERT_EQ(again.size(), 1u);
  ExpectSame(again[0], rows[1]);

  EXPECT_FALSE(db->Delete<AllTypes>(Where(), &err));  // an empty condition deletes nothing
  EXPECT_EQ(db->Select<AllTypes>(Where(), &err).size(), 3u);
  ASSERT_TRUE(db->Delete<AllTypes>(Where::Eq("id", rows[0].id), &err)) << err;
  EXPECT_EQ(db->Select<AllTypes>(Where(), &err).size(), 2u);
}

TEST_P(DbTest, QuotesAndInjectionAttemptsStayValues) {
  Recreate<Account>();
  std::string err;
  // Each name would break a carelessly quoted literal in its own way: a plain apostrophe, a
  // condition that is true for every row, a backslash before the quote, and a closing quote
  // followed by a second statement. Exactly one row must match each time, however many are stored
  // already.
  for (const char* name : {"O'Brien's", "x' OR '1'='1", "a\\'b", "Robert'); DROP TABLE [User];--"}) {
    Account a;
    a.user_name = name;
    a.password = "pw";
    ASSERT_TRUE(db->Insert(a, &err)) << name << ": " << err;
    auto rows = db->Select<Account>(Where::Eq("user_name", name), &err);
    ASSERT_EQ(rows.size(), 1u) << name;
    EXPECT_EQ(rows[0].user_name, name);
  }
  // If the quote ended the literal, the condition would hold for every row and return all four
  // names instead of none.
  EXPECT_TRUE(db->Select<Account>(Where::Eq("user_name", "nobody' OR '1'='1"), &err).empty());
  // Four rows mean that each insert stored its row and the table outlived the DROP text. It also
  // joins two conditions, on a column whose name is an SQL keyword and on a boolean.
  EXPECT_EQ(db->Select<Account>(Where::Eq("index", 0L) && Where::Eq("deleted", false), &err).size(), 4u);
  // Starts as true, so the check below passes only if Select itself writes false. An unknown
  // column gives the same empty vector as a query without matches.
  bool ok = true;
  EXPECT_TRUE(db->Select<Account>(Where::Eq("no_such_column", 1), &err, &ok).empty());
  EXPECT_FALSE(ok);
}

TEST_P(DbTest, TextWithNulIsRefusedNotCutShort) {
  // Cut at the NUL, such a text would store, match or delete the row of a shorter name.
  Recreate<Account>();
  std::string err;
  Account anchor;
  anchor.user_name = "anchor";
  anchor.password = "pw";
  ASSERT_TRUE(db->Insert(anchor, &err)) << err;
  // The length is given because a constructor from a plain pointer would stop at the NUL and yield
  // "anchor". Six letters, the NUL and four letters make 11.
  const std::string nul("anchor\0junk", 11);

  Account copy;
  copy.user_name = nul;
  EXPECT_FALSE(db->Insert(copy, &err));
  // A failed Insert must leave the id alone, so the record still reads as never stored.
  EXPECT_EQ(copy.id, -1);
  std::vector<Account> batch{copy};
  EXPECT_FALSE(db->BatchInsert(batch, &err));
  // A copy of the stored row keeps its id, so an Update that got through would really change that
  // row and be caught by the final check.
  Account renamed = anchor;
  renamed.user_name = nul;
  EXPECT_FALSE(db->Update(renamed, &err));
  bool ok = true;
  EXPECT_TRUE(db->Select<Account>(Where::Eq("user_name", nul), &err, &ok).empty());
  EXPECT_FALSE(ok);
  // Cut at the NUL, this condition would match the anchor row and delete it.
  EXPECT_FALSE(db->Delete<Account>(Where::Eq("user_name", nul), &err));

  auto rows = db->Select<Account>(Where(), &err, &ok);
  ASSERT_TRUE(ok) << err;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].user_name, "anchor");
}

TEST_P(DbTest, TransactionRollsBackAfterAFailure) {
  Recreate<Pair>();
  std::string err;
  Pair p{-1, 1, "kept"};
  ASSERT_TRUE(db->BeginTransaction(&err)) << err;
  ASSERT_TRUE(db->Insert(p, &err));
  ASSERT_TRUE(db->CommitTransaction(&err)) << err;

  // A failure before the begin does not spoil the transaction.
  EXPECT_FALSE(db->Select<Pair>(Where::Eq("missing", 1), &err).size());
  ASSERT_TRUE(db->BeginTransaction(&err)) << err;
  Pair q{-1, 2, "gone"};
  ASSERT_TRUE(db->Insert(q, &err));
  std::string bad_err;
  // Runs on the adaptor directly because the table does not exist and has no record type. The
  // failure must still count against the transaction that DBAccess commits.
  EXPECT_FALSE(pg() ? db->pg->ExecuteSql("INSERT INTO nowhere VALUES (1)", &bad_err)
                    : db->sqlite->ExecuteSql("INSERT INTO nowhere VALUES (1)", &bad_err));
  std::string commit_err;
  LogCapture capture;
  // False here means that nothing was committed, not that the call itself broke. Callers must go
  // by the return value, since err stays empty when the rollback went through.
  EXPECT_FALSE(db->CommitTransaction(&commit_err));
  EXPECT_TRUE(commit_err.empty());  // the rollback itself succeeded
  EXPECT_EQ(Statements(capture).back(), pg() ? "ROLLBACK" : "ROLLBACK;");
  auto rows = db->Select<Pair>(Where(), &err);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].b, "kept");

  // An empty transaction right after the rollback commits, which shows that neither an open
  // transaction nor the failure flag was left behind.
  ASSERT_TRUE(db->BeginTransaction(&err));
  EXPECT_TRUE(db->CommitTransaction(&err));
}

TEST_P(DbTest, FailedSelectIsNotAnEmptyResult) {
  Recreate<Pair>();
  std::string err;
  // The flag starts at the opposite of the first expected result, so Select has to set it on
  // success as well as on failure. The two calls return equal vectors and differ only in this
  // flag.
  bool ok = false;
  EXPECT_TRUE(db->Select<Pair>(Where(), &err, &ok).empty());
  EXPECT_TRUE(ok);
  ASSERT_TRUE(db->DropTable<Pair>(&err));
  EXPECT_TRUE(db->Select<Pair>(Where(), &err, &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_FALSE(err.empty());
}

TEST_P(DbTest, SecretColumnsAreMasked) {
  Recreate<Account>();
  std::string err;
  // The unique index exists to provoke an error about the secret: PostgreSQL's message for a
  // duplicate key quotes the offending value, which then passes through err, the log and the
  // listeners.
  ASSERT_TRUE((pg() ? db->pg->ExecuteSql("CREATE UNIQUE INDEX ON \"User\" (\"password\")", &err)
                    : db->sqlite->ExecuteSql("CREATE UNIQUE INDEX pw ON [User] ([password])", &err)))
      << err;
  std::string heard;
  if (pg()) db->pg->SetErrorListener("spy", [&](std::string& text) { heard = text; });
  LogCapture capture;
  Account a;
  a.user_name = "alice";
  a.password = "hunter2-hash";
  ASSERT_TRUE(db->Insert(a, &err)) << err;
  a.password = "hunter2-hash";
  ASSERT_TRUE(db->Update(a, &err)) << err;
  std::vector<Account> batch{a};
  EXPECT_FALSE(db->BatchInsert(batch, &err));  // duplicate secret value
  // The secret is now part of a condition and of the returned row, so both the statement record
  // and the result record have to mask it, while the caller still gets the real value.
  auto rows = db->Select<Account>(Where::Eq("password", "hunter2-hash"), &err);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].password, "hunter2-hash");
  std::string log = capture.Text();
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  EXPECT_EQ(heard.find("hunter2"), std::string::npos) << heard;
  // On SQLite no listener is set and the text stays empty, so the check above has meaning only on
  // PostgreSQL. Here the mask must be present, which proves that the error did reach the listener.
  if (pg()) {
    EXPECT_NE(heard.find("***"), std::string::npos) << heard;
  }
  EXPECT_NE(log.find("***"), std::string::npos);
}

TEST_P(DbTest, NullColumnsGiveDefaults) {
  Recreate<AllTypes>();
  std::string err;
  // Only one column is named, so the others are NULL. Reading them must leave the defaults of the
  // record type, which the comparison below builds from a fresh record with count 3.
  ASSERT_TRUE(pg() ? db->pg->ExecuteSql("INSERT INTO \"Order\" (\"count\") VALUES (3)", &err)
                   : db->sqlite->ExecuteSql("INSERT INTO [Order] ([count]) VALUES (3)", &err))
      << err;
  auto rows = db->Select<AllTypes>(Where(), &err);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].count, 3);
  ExpectSame(rows[0], [] {
    AllTypes d;
    d.count = 3;
    return d;
  }());
}

TEST_P(DbTest, ClosedWithTheHandleAndReopened) {
  Recreate<Pair>();
  std::string err;
  Pair p{-1, 1, "a"};
  ASSERT_TRUE(db->Insert(p, &err));
  // Releases the last holder, which closes the connection. Open then builds a new handle on the
  // same database, and the row must be found there.
  db.reset();
  db = Open(&err);
  ASSERT_TRUE(db) << err;
  EXPECT_EQ(db->Select<Pair>(Where(), &err).size(), 1u);
}

// ---- PostgreSQL only -------------------------------------------------------

class PgTest : public DbFixture {};
INSTANTIATE_TEST_SUITE_P(Backends, PgTest, testing::Values(Backend::kPostgres), BackendName);

TEST_P(PgTest, WrongDatabaseGivesNoHandle) {
  LogCapture capture;
  auto p = PgParams();
  std::string err;
  auto bad = DBAccess::UsePostgres(p["host"], p["port"], p["user"], "secret-pw", "no_such_db", logger, &err);
  EXPECT_FALSE(bad);
  EXPECT_NE(err.find("no_such_db"), std::string::npos) << err;
  auto record = LastRecord(capture, "db connection");
  ASSERT_TRUE(record.IsObject());
  EXPECT_NE(capture.Text().find("no_such_db"), std::string::npos);
}

TEST_P(PgTest, ListenersInNameOrder) {
  std::vector<std::string> calls;
  db->pg->SetErrorListener("beta", [&](std::string& t) { calls.push_back("beta:" + t.substr(0, 5)); });
  db->pg->SetErrorListener("alpha", [&](std::string& t) {
    calls.push_back("first");
    t = "EDITED";
  });
  // Registering under a name already in use replaces the earlier listener, so "first" must never
  // be heard. The order follows the names: alpha runs before beta although beta was set earlier.
  db->pg->SetErrorListener("alpha", [&](std::string& t) {
    calls.push_back("alpha");
    t = "EDITED";
  });
  std::string err;
  EXPECT_FALSE(db->pg->ExecuteSql("SELEKT 1", &err));
  // Listeners get the text by reference and each sees what the one before it left: beta records
  // the first five characters of "EDITED". The caller's err receives the final text as well.
  EXPECT_EQ(calls, (std::vector<std::string>{"alpha", "beta:EDITE"}));
  EXPECT_EQ(err, "EDITED");
  EXPECT_TRUE(db->pg->failed);
}

TEST_P(PgTest, FailedBeginKeepsTheFailedFlag) {
  std::string err;
  ASSERT_TRUE(db->BeginTransaction(&err)) << err;
  // PostgreSQL now refuses further statements until the transaction ends. The second
  // BeginTransaction therefore fails, and it must not clear the flag on the way, since the flag is
  // what turns the later commit into a rollback.
  EXPECT_FALSE(db->pg->ExecuteSql("SELEKT", &err));
  std::vector<std::string> heard;
  db->pg->SetErrorListener("spy", [&](std::string& text) { heard.push_back(text); });
  LogCapture capture;
  err.clear();
  EXPECT_FALSE(db->BeginTransaction(&err));  // the transaction is aborted
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_TRUE(db->pg->failed);
  err = "untouched";
  EXPECT_FALSE(db->CommitTransaction(&err));  // a rollback that succeeded
  EXPECT_EQ(err, "untouched");
  auto begin = LastRecord(capture, "begin transaction block");
  ASSERT_TRUE(begin.IsObject());
  EXPECT_STREQ(begin["sql"].GetString(), "BEGIN TRANSACTION");
  EXPECT_EQ(Statements(capture).back(), "ROLLBACK");
}

TEST_P(PgTest, ResultFormWantsRows) {
  Recreate<Pair>();
  PGresult* res = nullptr;
  std::string err;
  EXPECT_FALSE(db->pg->ExecuteSql("UPDATE \"T\" SET a = 1", &res, &err));
  EXPECT_NE(res, nullptr);
  // The result is handed over even when the call reports failure, so the caller has to clear it in
  // both cases.
  PQclear(res);
  EXPECT_TRUE(db->pg->failed);
  EXPECT_FALSE(db->pg->ExecuteSql("SELECT 1", &err));  // a SELECT in the no-rows form
}

TEST_P(PgTest, BadEncodingFailsInsteadOfWritingRawText) {
  Recreate<Pair>();
  std::string err;
  // The bytes FF and FE never occur in UTF-8, so the value cannot be escaped. The insert has to
  // stop there and not fall back to putting the raw text into the statement.
  Pair p{-1, 1, "bad \xff\xfe text"};
  LogCapture capture;
  EXPECT_FALSE(db->Insert(p, &err));
  EXPECT_EQ(p.id, -1);
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(db->pg->failed);
  EXPECT_TRUE(Statements(capture).empty());  // nothing was sent
  EXPECT_TRUE(db->Select<Pair>(Where(), &err).empty());
  EXPECT_FALSE(db->Select<Pair>(Where::Eq("b", "\xff"), &err).size());
}

TEST_P(PgTest, DatesReadTheSameWhateverTheServersDateStyle) {
  // A database whose default date style is not ISO must not change what days read back as.
  Recreate<Memo>();
  auto p = PgParams();
  std::string conninfo = "host=" + p["host"] + " port=" + p["port"] + " user=" + p["user"] + " dbname=postgres";
  PGconn* admin = PQconnectdb(conninfo.c_str());
  ASSERT_EQ(PQstatus(admin), CONNECTION_OK);
  auto alter = [&](const std::string& style) {
    PGresult* r = PQexec(admin, ("ALTER DATABASE " + PgTestDatabase() + " SET datestyle TO " + style).c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(admin);
    PQclear(r);
  };
  // A setting made with ALTER DATABASE applies to sessions opened later, so the handle under test
  // is opened after it. In this style 29 February 2024 would print as 29/02/2024, which a reader
  // expecting ISO order would get wrong.
  alter("'SQL, DMY'");
  std::string err;
  auto fresh = Open(&err);
  ASSERT_TRUE(fresh) << err;
  std::vector<Memo> rows{Memo{-1, 20240229, "u", "o", {}}, Memo{-1, 0, "u", "o", {}}};
  ASSERT_TRUE(fresh->BatchInsert(rows, &err)) << err;
  std::vector<int> days;
  for (const Memo& m : fresh->Select<Memo>(Where(), &err)) days.push_back(m.trading_day);
  // Undone before the comparison, because the setting belongs to the database and would carry over
  // into later sessions of other tests.
  alter("DEFAULT");
  PQfinish(admin);
  EXPECT_EQ(days, (std::vector<int>{20240229, 0}));
}

// Waits until the cluster no longer lists the backend pid (asked over conn); whether it did.
bool BackendEnded(PGconn* conn, int pid) {
  const std::string sql = "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid);
  return hwlib::test::WaitUntil([&] {
    PGresult* res = PQexec(conn, sql.c_str());
    // The value is read only after the status check. A query that failed counts as not gone yet,
    // and the wait simply asks again.
    const bool gone = PQresultStatus(res) == PGRES_TUPLES_OK && std::string(PQgetvalue(res, 0, 0)) == "0";
    PQclear(res);
    return gone;
  });
}

TEST_P(PgTest, DroppedConnectionIsReestablishedOnce) {
  Recreate<Pair>();
  auto p = PgParams();
  std::string conninfo = "host=" + p["host"] + " port=" + p["port"] + " user=" + p["user"] + " dbname=postgres";
  PGconn* admin = PQconnectdb(conninfo.c_str());
  ASSERT_EQ(PQstatus(admin), CONNECTION_OK);
  auto kill = [&] {
    // Read anew on each call, because a reconnect brings a different server process.
    const int pid = PQbackendPID(db->pg->conn);
    std::string sql = "SELECT pg_terminate_backend(" + std::to_string(pid) + ")";
    PQclear(PQexec(admin, sql.c_str()));
    // pg_terminate_backend only signals the process. Without this wait the next statement could
    // still reach the old session and the test would exercise no drop at all.
    ASSERT_TRUE(BackendEnded(admin, pid));
  };
  std::string err;
  kill();
  // Outside a transaction nothing is lost with the connection, so the adaptor may reconnect and
  // send the insert itself.
  Pair a{-1, 1, "after reconnect"};
  EXPECT_TRUE(db->Insert(a, &err)) << err;
  EXPECT_EQ(db->Select<Pair>(Where(), &err).size(), 1u);

  // Inside a transaction the work is lost with the connection: the statement fails and
  // the commit reports failure.
  ASSERT_TRUE(db->BeginTransaction(&err));
  Pair b{-1, 2, "in transaction"};
  ASSERT_TRUE(db->Insert(b, &err));
  kill();
  Pair c{-1, 3, "after drop"};
  EXPECT_FALSE(db->Insert(c, &err));
  // The rest of the lost transaction must not be committed statement by statement.
  Pair d{-1, 4, "later in the lost transaction"};
  EXPECT_FALSE(db->Insert(d, &err));
  std::vector<Pair> more{Pair{-1, 5, "batch"}};
  EXPECT_FALSE(db->BatchInsert(more, &err));
  EXPECT_FALSE(db->CommitTransaction(&err));
  EXPECT_EQ(db->Select<Pair>(Where(), &err).size(), 1u);

  // The next transaction works normally.
  ASSERT_TRUE(db->BeginTransaction(&err)) << err;
  Pair e{-1, 6, "next transaction"};
  EXPECT_TRUE(db->Insert(e, &err)) << err;
  EXPECT_TRUE(db->CommitTransaction(&err)) << err;
  // Two rows: the one stored after the first reconnect and the one of this transaction. Everything
  // sent in the lost transaction is absent.
  EXPECT_EQ(db->Select<Pair>(Where(), &err).size(), 2u);
  PQfinish(admin);
}

// A TCP relay in front of the cluster that, once, drops both links when the server answers
// a query holding `marker`: the statement ran, its answer never reached the client.
class DroppingRelay {
 public:
  // Binds to port 0 so that the system picks a free port, which getsockname then reports. If a
  // step fails, the port stays 0 and no thread starts; OpenThrough checks for that. The port is
  // written before the thread starts.
  DroppingRelay(const std::string& host, int port, std::string marker) : marker_(std::move(marker)) {
    server_.sin_family = AF_INET;
    server_.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &server_.sin_addr);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &any.sin_addr);
    socklen_t size = sizeof any;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&any), size) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&any), &size) != 0) {
      return;
    }
    port_ = ntohs(any.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~DroppingRelay() {
    // The thread must have ended before the sockets are closed, since it polls them and changes
    // the list of links. It notices the flag within about one poll timeout of 20 ms. After a
    // failed setup there is no thread to join.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const Link& l : links_) {
      ::close(l.client);
      ::close(l.server);
    }
    ::close(listener_);
  }
  int Port() const { return port_; }
  bool Dropped() const { return dropped_; }

 private:
  struct Link {
    int client;
    int server;
    bool marked = false;  // a query with the marker went to the server, its answer not yet back
  };

  void Serve() {
    while (!stop_) {
      // The listener takes entry 0, and link i takes entries 1 + 2i for its client and 2 + 2i for
      // its server. With two links the second one is at 3 and 4.
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const Link& l : links_) {
        fds.push_back({l.client, POLLIN, 0});
        fds.push_back({l.server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      // Counted before Accept, which may append a link that has no entry in this round's poll
      // results.
      const size_t polled = links_.size();
      if (fds[0].revents & POLLIN) Accept();
      for (size_t i = 0; i < polled; ++i) {
        if (!Relay(&links_[i], fds[1 + 2 * i].revents, fds[2 + 2 * i].revents)) {
          ::close(links_[i].client);
          ::close(links_[i].server);
          links_.erase(links_.begin() + static_cast<long>(i));
          break;  // the fds no longer line up with the links: poll again
        }
      }
    }
  }

  void Accept() {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(server, reinterpret_cast<const sockaddr*>(&server_), sizeof server_) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    links_.push_back({client, server});
  }

  // False when the link is to be closed.
  bool Relay(Link* l, short client_events, short server_events) {
    char buffer[65536];
    // Hang-up and error are handled like data: the read then returns zero or less, and the link is
    // closed.
    if (client_events & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(l->client, buffer, sizeof buffer);
      if (n <= 0) return false;
      // The marker is ignored once a drop has happened, so the repeated statement and all later
      // traffic on the new connection pass through.
      if (!dropped_ && std::string_view(buffer, static_cast<size_t>(n)).find(marker_) != std::string_view::npos) {
        l->marked = true;
      }
      if (::send(l->server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return false;
    }
    if (server_events & (POLLIN | POLLHUP | POLLERR)) {
      // Data from the server on a marked link is taken as the answer. It is not forwarded:
      // returning false makes Serve close both sockets, so the client sees only a lost connection.
      if (l->marked) {
        dropped_ = true;
        return false;
      }
      const ssize_t n = ::read(l->server, buffer, sizeof buffer);
      if (n <= 0 || ::send(l->client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return false;
    }
    return true;
  }

  std::string marker_;
  sockaddr_in server_{};
  int listener_ = -1;
  int port_ = 0;
  std::vector<Link> links_;
  // These two flags are the only state both threads touch while the relay runs. The links belong
  // to the relay's thread until the destructor has joined it.
  std::atomic<bool> stop_{false};
  std::atomic<bool> dropped_{false};
  std::thread thread_;
};

// A handle on the test database through relay, once relay listens; null (why in err) if not.
std::shared_ptr<DBAccess> OpenThrough(const DroppingRelay& relay, jotlog::Logger& logger, std::string* err) {
  if (relay.Port() == 0) {
    *err = "relay not listening";
    return nullptr;
  }
  auto p = PgParams();
  return DBAccess::UsePostgres("127.0.0.1", std::to_string(relay.Port()), p["user"], "", PgTestDatabase(), logger,
                               err);
}

// A write outside a transaction whose answer is lost with the link is stored exactly once:
// the answer of the insert itself lost (its transaction never committed: sent again), or the
// answer of its COMMIT (committed: the new connection learns so and sends nothing again).
TEST_P(PgTest, AWriteWhoseAnswerIsLostIsStoredOnce) {
  Recreate<Pair>();
  auto p = PgParams();
  struct Case {
    const char* marker;
    bool batch;
  };
  for (const Case& k : {Case{"INSERT INTO", false}, Case{"COMMIT", false}, Case{"COMMIT", true}}) {
    SCOPED_TRACE(std::string(k.marker) + (k.batch ? " (batch)" : ""));
    std::string err;
    // Delete refuses an empty condition, so the table is emptied with one that matches every
    // assigned id.
    ASSERT_TRUE(db->Delete<Pair>(Where::Gt("id", 0L), &err)) << err;
    // Declared before the handle, so it is destroyed after it and the handle closes its connection
    // while the relay still stands.
    DroppingRelay relay(p["host"], std::stoi(p["port"]), k.marker);
    auto through = OpenThrough(relay, logger, &err);
    ASSERT_TRUE(through) << err;
    Pair row{-1, 7, "once"};
    if (k.batch) {
      EXPECT_TRUE(through->BatchInsert(std::vector<Pair>{row}, &err)) << err;
    } else {
      EXPECT_TRUE(through->Insert(row, &err)) << err;
    }
    // Without this check a case whose marker never matched would pass as an ordinary insert.
    EXPECT_TRUE(relay.Dropped());
    // Read through the direct connection, so the count shows what the server stored, whatever the
    // relayed handle believes.
    auto rows = db->Select<Pair>(Where(), &err);
    ASSERT_EQ(rows.size(), 1u);
    // A batch insert does not read ids back. For a single insert, the id reported to the caller
    // must be that of the one stored row, even when the statement was sent twice.
    if (!k.batch) {
      EXPECT_EQ(rows[0].id, row.id);
    }
    // The handle goes on working.
    Pair next{-1, 8, "next"};
    EXPECT_TRUE(through->Insert(next, &err)) << err;
    EXPECT_EQ(db->Select<Pair>(Where(), &err).size(), 2u);
  }
}

// A transaction whose link drops once a statement went out: the answer of its COMMIT lost
// (committed: the new connection learns so, and the commit is a success), or the answer of a
// statement inside it (rolled back with the connection: the commit fails, nothing stored).
TEST_P(PgTest, ATransactionWhoseAnswerIsLostIsTakenAsTheServerEndedIt) {
  Recreate<Pair>();
  auto p = PgParams();
  struct Case {
    const char* marker;
    bool committed;
  };
  for (const Case& k : {Case{"COMMIT", true}, Case{"INSERT INTO", false}}) {
    SCOPED_TRACE(k.marker);
    std::string err;
    ASSERT_TRUE(db->Delete<Pair>(Where::Gt("id", 0L), &err)) << err;
    DroppingRelay relay(p["host"], std::stoi(p["port"]), k.marker);
    auto through = OpenThrough(relay, logger, &err);
    ASSERT_TRUE(through) << err;
    ASSERT_TRUE(through->BeginTransaction(&err)) << err;
    Pair first{-1, 1, "first"};
    Pair second{-1, 2, "second"};
    // With the COMMIT marker both inserts succeed. With the insert marker the first one fails and
    // the second is not sent, so the expected value is the same as for the commit.
    const bool inserted = through->Insert(first, &err) && through->Insert(second, &err);
    EXPECT_EQ(inserted, k.committed) << err;
    err.clear();
    EXPECT_EQ(through->CommitTransaction(&err), k.committed) << err;
    EXPECT_TRUE(relay.Dropped());
    // Both rows or none, since a single row would mean that the transaction was split.
    EXPECT_EQ(db->Select<Pair>(Where(), &err).size(), k.committed ? 2u : 0u);
    // The handle goes on working.
    ASSERT_TRUE(through->BeginTransaction(&err)) << err;
    Pair next{-1, 3, "next"};
    EXPECT_TRUE(through->Insert(next, &err)) << err;
    EXPECT_TRUE(through->CommitTransaction(&err)) << err;
    EXPECT_EQ(db->Select<Pair>(Where::Eq("b", std::string("next")), &err).size(), 1u) << err;
  }
}

// The server's notices (a column or table an IF [NOT] EXISTS passes over, a warning) are log
// records, never text on the operator's console.
TEST_P(PgTest, NoticesGoToTheLogNotToStandardError) {
  struct Case {
    std::string sql, severity, notice;
  };
  const std::vector<Case> cases = {
      {"DROP TABLE IF EXISTS \"NoSuchTable\"", "NOTICE", "table \"NoSuchTable\" does not exist, skipping"},
      {"ALTER TABLE \"T\" ADD COLUMN IF NOT EXISTS \"a\" BIGINT", "NOTICE",
       "column \"a\" of relation \"T\" already exists, skipping"},
      {"DO $$BEGIN RAISE WARNING 'probe warning'; END$$", "WARNING", "probe warning"},
  };
  Recreate<Pair>();
  const std::filesystem::path console = dir / "stderr";
  for (const auto& c : cases) {
    LogCapture capture(jotlog::kInfo);
    // Flushes text buffered earlier to the real standard error, so it does not land in the file
    // and count against the statement.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int file = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, STDERR_FILENO);
    std::string err;
    // The outcome is kept and checked only after standard error is restored. A failure reported
    // here would be written into the file, and an early return would leave the redirection in
    // place.
    const bool ok = db->pg->ExecuteSql(c.sql, &err);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(file);
    EXPECT_TRUE(ok) << c.sql << ": " << err;
    EXPECT_EQ(std::filesystem::file_size(console), 0u) << c.sql;
    auto record = LastRecord(capture, "postgresql notice");
    ASSERT_TRUE(record.IsObject()) << c.sql << ": " << capture.Text();
    EXPECT_EQ(std::string(record["severity"].GetString()), c.severity);
    EXPECT_NE(std::string(record["notice"].GetString()).find(c.notice), std::string::npos) << capture.Text();
  }
}

TEST_P(PgTest, ReleasingTheHandleClosesTheConnection) {
  std::string err;
  auto other = Open(&err);
  ASSERT_TRUE(other) << err;
  // Taken before the release, since the connection is gone with the handle. The second handle's
  // own connection then has to ask whether the process ended.
  int pid = PQbackendPID(other->pg->conn);
  other.reset();
  EXPECT_TRUE(BackendEnded(db->pg->conn, pid));
}

// ---- SQLite only -----------------------------------------------------------


class SqliteTest : public DbFixture {};
INSTANTIATE_TEST_SUITE_P(Backends, SqliteTest, testing::Values(Backend::kSqlite), BackendName);

TEST_P(SqliteTest, FailedBeginKeepsTheFailedFlag) {
  std::string err;
  ASSERT_TRUE(db->BeginTransaction(&err)) << err;
  EXPECT_FALSE(db->sqlite->ExecuteSql("SELEKT", &err));
  EXPECT_FALSE(db->BeginTransaction(&err));  // already in a transaction
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(db->sqlite->failed);
  // The failed second BEGIN left the flag set, so this rolls back and reports false. That it also
  // ended the transaction shows in the next BeginTransaction, which succeeds.
  EXPECT_FALSE(db->CommitTransaction(&err));
  ASSERT_TRUE(db->BeginTransaction(&err)) << err;
  EXPECT_FALSE(db->sqlite->failed);
  EXPECT_TRUE(db->CommitTransaction(&err));
}

// Some failures (an interrupt, a full disk, an I/O error) make SQLite roll the whole
// transaction back itself; what the caller sends after that must not be committed.
TEST_P(SqliteTest, TransactionRolledBackBySqliteStaysRolledBack) {
  Recreate<Pair>();
  std::string err;
  Pair kept{-1, 1, "kept"};
  ASSERT_TRUE(db->Insert(kept, &err)) << err;
  ASSERT_TRUE(db->BeginTransaction(&err)) << err;
  Pair a{-1, 2, "in transaction"};
  ASSERT_TRUE(db->Insert(a, &err)) << err;
  // SQLite calls the handler after every virtual machine instruction, and a nonzero return
  // interrupts the statement. An interrupted write inside a transaction makes SQLite roll back all
  // of it.
  sqlite3_progress_handler(db->sqlite->db, 1, [](void*) { return 1; }, nullptr);
  Pair b{-1, 3, "interrupted"};
  EXPECT_FALSE(db->Insert(b, &err));
  // Removed again, or every later statement would be interrupted as well.
  sqlite3_progress_handler(db->sqlite->db, 0, nullptr, nullptr);
  ASSERT_TRUE(sqlite3_get_autocommit(db->sqlite->db));  // SQLite ended the transaction
  Pair c{-1, 4, "after the rollback"};
  // SQLite is back in autocommit mode here, so this insert would be stored at once if it were
  // sent. The adaptor has to remember the lost transaction and refuse until CommitTransaction is
  // called.
  EXPECT_FALSE(db->Insert(c, &err));
  EXPECT_FALSE(db->CommitTransaction(&err));
  auto rows = db->Select<Pair>(Where(), &err);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].b, "kept");

  ASSERT_TRUE(db->BeginTransaction(&err)) << err;
  Pair d{-1, 5, "next transaction"};
  EXPECT_TRUE(db->Insert(d, &err)) << err;
  EXPECT_TRUE(db->CommitTransaction(&err)) << err;
  EXPECT_EQ(db->Select<Pair>(Where(), &err).size(), 2u);
}

TEST_P(SqliteTest, TextWithNulIsRefusedNotTruncated) {
  Recreate<Pair>();
  std::string err;
  // The explicit length carries the text past the NUL, up to the closing bracket.
  Pair p{-1, 1, std::string("a\0'); DROP TABLE [T];--", 20)};
  EXPECT_FALSE(db->Insert(p, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(db->sqlite->failed);
  bool ok = false;
  EXPECT_TRUE(db->Select<Pair>(Where(), &err, &ok).empty());
  EXPECT_TRUE(ok);  // the table is still there
}

TEST_P(SqliteTest, TwoConnectionsWritingOneFileLoseNothing) {
  Recreate<Pair>();
  constexpr int kRows = 200;
  auto writer = [&](long tag, std::atomic<int>* failures) {
    std::string err;
    // Each thread opens its own handle, because a handle serves one thread at a time. Both write
    // to the same file and wait for each other through the busy timeout.
    auto handle = Open(&err);
    if (!handle) {
      ++*failures;
      return;
    }
    for (int i = 0; i < kRows; ++i) {
      Pair p{-1, tag, "row"};
      bool ok = handle->BeginTransaction(&err) && handle->Insert(p, &err);
      // The commit is called first in the expression, so it runs even when the insert failed.
      // Skipping it would leave the transaction open and make the next begin fail.
      ok = handle->CommitTransaction(&err) && ok;
      if (!ok) ++*failures;
    }
  };
  std::atomic<int> failures{0};
  std::thread t1(writer, 1, &failures), t2(writer, 2, &failures);
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
  std::string err;
  EXPECT_EQ(db->Select<Pair>(Where::Eq("a", 1L), &err).size(), static_cast<size_t>(kRows));
  EXPECT_EQ(db->Select<Pair>(Where::Eq("a", 2L), &err).size(), static_cast<size_t>(kRows));
}

TEST_P(SqliteTest, FailedOpenGivesNoHandle) {
  std::string err;
  // SQLite creates a missing file but not a missing directory, so this open is bound to fail.
  auto bad = DBAccess::UseSqlite((dir / "missing" / "x.db").string(), logger, &err);
  EXPECT_FALSE(bad);
  EXPECT_FALSE(err.empty());
}

TEST_P(SqliteTest, SelectResultRecordAndFailure) {
  Recreate<Pair>();
  std::string err;
  Pair a{-1, 5, "a"}, b{-1, 6, "b"};
  ASSERT_TRUE(db->Insert(a, &err));
  ASSERT_TRUE(db->Insert(b, &err));
  LogCapture capture;
  db->Select<Pair>(Where(), &err);
  auto record = LastRecord(capture, "select result");
  ASSERT_TRUE(record.IsObject());
  // Rows are written in parentheses and joined by semicolons. The ids 1 and 2 follow from the
  // freshly created table.
  EXPECT_STREQ(record["columns_value"].GetString(), "(1, 5, a); (2, 6, b)");
  EXPECT_STREQ(record["columns_name"].GetString(), "id, a, b");
}

TEST(SqliteLibraryLog, WritesOneWarningRecord) {
  LogCapture capture;
  SQLiteLogger(nullptr, 0, "ignored");
  SQLiteLogger(nullptr, 5, "database is locked");
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The search is for one unbroken string, so it fixes the order of these keys as well as their
  // values.
  EXPECT_NE(lines[0].find("\"c1\":\"lm\",\"c2\":\"db_sqlite\",\"c3\":\"sqlite\",\"error_code\":5,\"msg\":\"database is locked\""),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"level\":\"warning\""), std::string::npos);
}

}  // namespace
}  // namespace dbtest

}  // namespace lm

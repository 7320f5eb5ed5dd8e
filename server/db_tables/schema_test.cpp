/*
 * Checks the schema functions and the statements they rest on. The plain tests compare table names
 * and generated create statements with literals and open no database. The SchemaOnBackend tests
 * run once on SQLite and once on PostgreSQL: each opens its own TestDb, calls InitSchema,
 * UpgradeSchema, DropSchema or EndTransaction, and reads the result back through ColumnCounts,
 * SchemaFingerprint, Indexes or Select. The upgrade tests first put an older database in place, by
 * dropping a column or by running stored DDL, and that DDL needs DropSchema to have cleared the
 * tables before it.
 */
#include "db_tables/schema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db_tables/db_test_database.h"

namespace lm {

namespace db {
namespace {

using testing::Backend;
using testing::TestDb;

// Columns of each table, "id" included, as the table definitions give them.
const std::vector<std::pair<std::string, int>> kExpectedTables = {
    {"SysConfig", 4},
    {"AccountSnap", 38},
    {"BackendAccount", 7},
    {"Channel", 6},
    {"CloseLog", 29},
    {"FrontCoreStatus", 3},
    {"Group", 4},
    {"Message", 9},
    {"Order", 42},
    {"OrderLog", 42},
    {"PositionSnap", 44},
    {"ProxyOrderKeyRelation", 6},
    {"RateConfig", 3},
    {"RealOrderKeyRelation", 5},
    {"RealExecOrderKeyRelation", 5},
    {"ExecOrderLog", 19},
    {"ExecOrder", 19},
    {"RiskControlRule", 14},
    {"Role", 5},
    {"Trade", 28},
    {"TradeLog", 28},
    {"TradeModeConfig", 5},
    {"Trader", 10},
    {"TransferRecord", 8},
    {"User", 9},
    {"UserLoginRecords", 5},
    {"PositionDetailInfo", 4},
    {"DbLmMemo", 5},
    {"Settlement", 5},
    {"SelfTradeRule", 4},
    {"DeliveryLog", 15},
    {"ExerciseStatement", 16},
    {"PositionDeliveryDetail", 44},
    {"InstrumentSnap", 3},
    {"AbnormalExerciseStatement", 17},
    {"AbnormalTradeLog", 28},
    {"ProxyExecOrderKeyRelation", 6},
    {"RateLimit", 4},
    {"TraderLoginRecords", 9},
    {"DbTag", 4},
};

// The order counts here: kExpectedTables is written in creation order and compared position by
// position. Its names are those in the database, which can differ from the types, as DbOrder makes
// "Order". The ASSERT on the size comes first because a 41st name would index past the end of
// kExpectedTables.
TEST(Schema, FortyTablesInCreationOrder) {
  std::vector<std::string> names = SchemaTableNames();
  ASSERT_EQ(names.size(), 40u);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], kExpectedTables[i].first) << i;
}

// One table's generated statements in both dialects; the table name is the key under which the
// expected texts are looked up.
struct CreateCase {
  const char* table;
  std::string pg;
  std::string sqlite;
};

// Create<T>() needs the type at compile time, so each table gets its own instantiation. The name
// is passed by hand because it can't be read off the type: UserLoginRecord makes
// "UserLoginRecords", DbFrontCoreStatus makes "FrontCoreStatus".
template <class T>
CreateCase Made(const char* table) {
  return {table, PostgresCreateTableSql().Create<T>(), SqliteCreateTableSql().Create<T>()};
}

// Whole statements are compared, so a change of column order, type or even spacing fails. A column
// added to one of these tables has to be added to both texts here and counted in kExpectedTables,
// where "id" counts too: the eight named columns of "User" give 9.
TEST(Schema, CreateStatementsReadAsDefined) {
  // In each pair the first text is for PostgreSQL and the second for SQLite. They show how types
  // map: BIGINT against INTEGER, BOOLEAN against NUMERIC, jsonb against TEXT, while both DATE and
  // TIMESTAMP become INTEGER on SQLite.
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"User",
       {"CREATE TABLE \"User\" (id integer primary key generated always as identity, \"user_name\" TEXT, "
        "\"password\" TEXT, \"alias_name\" TEXT, \"group_id\" BIGINT, \"role_id\" BIGINT, \"permission_mask\" "
        "BIGINT, \"deleted\" BOOLEAN, \"credential_epoch\" BIGINT);",
        "CREATE TABLE [User] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [user_name] TEXT, [password] TEXT, "
        "[alias_name] TEXT, [group_id] INTEGER, [role_id] INTEGER, [permission_mask] INTEGER, [deleted] NUMERIC, "
        "[credential_epoch] INTEGER);"}},
      {"Trader",
       {"CREATE TABLE \"Trader\" (id integer primary key generated always as identity, \"trader_name\" TEXT, "
        "\"password\" TEXT, \"alias_name\" TEXT, \"trader_type\" TEXT, \"group_id\" BIGINT, \"server_id\" BIGINT, "
        "\"deleted\" BOOLEAN, \"status\" BIGINT, \"status_msg\" TEXT);",
        "CREATE TABLE [Trader] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [trader_name] TEXT, [password] TEXT, "
        "[alias_name] TEXT, [trader_type] TEXT, [group_id] INTEGER, [server_id] INTEGER, [deleted] NUMERIC, "
        "[status] INTEGER, [status_msg] TEXT);"}},
      {"UserLoginRecords",
       {"CREATE TABLE \"UserLoginRecords\" (id integer primary key generated always as identity, \"login_user\" "
        "TEXT, \"login_time\" TIMESTAMP, \"login_result\" TEXT, \"login_ip\" TEXT);",
        "CREATE TABLE [UserLoginRecords] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [login_user] TEXT, "
        "[login_time] INTEGER, [login_result] TEXT, [login_ip] TEXT);"}},
      {"TraderLoginRecords",
       {"CREATE TABLE \"TraderLoginRecords\" (id integer primary key generated always as identity, \"timestamp\" "
        "TIMESTAMP, \"user_key\" TEXT, \"backend_id\" BIGINT, \"client_ip\" TEXT, \"client_port\" BIGINT, "
        "\"client_app_id\" TEXT, \"client_mac_address\" TEXT, \"client_system_info\" TEXT);",
        "CREATE TABLE [TraderLoginRecords] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [timestamp] INTEGER, "
        "[user_key] TEXT, [backend_id] INTEGER, [client_ip] TEXT, [client_port] INTEGER, [client_app_id] TEXT, "
        "[client_mac_address] TEXT, [client_system_info] TEXT);"}},
      {"FrontCoreStatus",
       {"CREATE TABLE \"FrontCoreStatus\" (id integer primary key generated always as identity, \"trading_day\" "
        "BIGINT, \"status\" TEXT);",
        "CREATE TABLE [FrontCoreStatus] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [trading_day] INTEGER, "
        "[status] TEXT);"}},
      {"InstrumentSnap",
       {"CREATE TABLE \"InstrumentSnap\" (id integer primary key generated always as identity, \"product_id\" "
        "TEXT, \"category_chinese\" jsonb);",
        "CREATE TABLE [InstrumentSnap] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [product_id] TEXT, "
        "[category_chinese] TEXT);"}},
      {"DbTag",
       {"CREATE TABLE \"DbTag\" (id integer primary key generated always as identity, \"trading_day\" DATE, "
        "\"user_key\" TEXT, \"tags\" jsonb);",
        "CREATE TABLE [DbTag] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [trading_day] INTEGER, [user_key] TEXT, "
        "[tags] TEXT);"}},
      {"DbLmMemo",
       {"CREATE TABLE \"DbLmMemo\" (id integer primary key generated always as identity, \"trading_day\" DATE, "
        "\"user_key\" TEXT, \"order_id\" TEXT, \"memo\" jsonb);",
        "CREATE TABLE [DbLmMemo] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [trading_day] INTEGER, [user_key] "
        "TEXT, [order_id] TEXT, [memo] TEXT);"}},
      {"BackendAccount",
       {"CREATE TABLE \"BackendAccount\" (id integer primary key generated always as identity, \"alias_name\" "
        "TEXT, \"server_id\" BIGINT, \"server_name\" TEXT, \"user_name\" TEXT, \"password\" TEXT, \"deleted\" "
        "BOOLEAN);",
        "CREATE TABLE [BackendAccount] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [alias_name] TEXT, [server_id] "
        "INTEGER, [server_name] TEXT, [user_name] TEXT, [password] TEXT, [deleted] NUMERIC);"}},
      {"RateConfig",
       {"CREATE TABLE \"RateConfig\" (id integer primary key generated always as identity, \"group_id\" BIGINT, "
        "\"config\" TEXT);",
        "CREATE TABLE [RateConfig] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [group_id] INTEGER, [config] "
        "TEXT);"}},
      {"TradeModeConfig",
       {"CREATE TABLE \"TradeModeConfig\" (id integer primary key generated always as identity, \"group_id\" "
        "BIGINT, \"mode\" BIGINT, \"backend_id\" BIGINT, \"server_id\" BIGINT);",
        "CREATE TABLE [TradeModeConfig] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [group_id] INTEGER, [mode] "
        "INTEGER, [backend_id] INTEGER, [server_id] INTEGER);"}},
      {"Channel",
       {"CREATE TABLE \"Channel\" (id integer primary key generated always as identity, \"owner\" TEXT, "
        "\"title\" TEXT, \"type\" TEXT, \"members\" jsonb, \"deleted\" BOOLEAN);",
        "CREATE TABLE [Channel] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [owner] TEXT, [title] TEXT, [type] "
        "TEXT, [members] TEXT, [deleted] NUMERIC);"}},
      {"PositionDetailInfo",
       {"CREATE TABLE \"PositionDetailInfo\" (id integer primary key generated always as identity, \"user_key\" "
        "TEXT, \"symbol\" TEXT, \"position_details\" jsonb);",
        "CREATE TABLE [PositionDetailInfo] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT, [user_key] TEXT, [symbol] "
        "TEXT, [position_details] TEXT);"}},
  };
  // The order of this list is free, since each entry is looked up by name.
  const CreateCase made[] = {
      Made<User>("User"),
      Made<Trader>("Trader"),
      Made<UserLoginRecord>("UserLoginRecords"),
      Made<TraderLoginRecords>("TraderLoginRecords"),
      Made<DbFrontCoreStatus>("FrontCoreStatus"),
      Made<DbInstrumentSnap>("InstrumentSnap"),
      Made<DbTag>("DbTag"),
      Made<DbLmMemo>("DbLmMemo"),
      Made<BackendAccount>("BackendAccount"),
      Made<RateConfig>("RateConfig"),
      Made<TradeModeConfig>("TradeModeConfig"),
      Made<Channel>("Channel"),
      Made<PositionDetailInfo>("PositionDetailInfo"),
  };
  // With distinct names in the list, equal sizes mean that every expected text gets compared;
  // without this check a table left out of the list would go unnoticed.
  ASSERT_EQ(std::size(made), expected.size());
  for (const CreateCase& c : made) {
    // at() throws for a name that has no expected text, where operator[] could not be used on a
    // const map.
    const auto& want = expected.at(c.table);
    EXPECT_EQ(c.pg, want.first) << c.table;
    EXPECT_EQ(c.sqlite, want.second) << c.table;
  }
}

// Tables that hold the same record must have the same columns in the same order. The statement's
// start up to and including the table name is cut off, and the rest, from the column list on, has
// to be equal.
TEST(Schema, LogAndPictureTablesShareColumns) {
  // Each prefix is measured with its own table name, as the lengths differ: "OrderLog" is three
  // characters longer than "Order", so one shared offset would misalign the two texts.
  EXPECT_EQ(PostgresCreateTableSql().Create<DbOrderLog>().substr(std::string("CREATE TABLE \"OrderLog\"").size()),
            PostgresCreateTableSql().Create<DbOrder>().substr(std::string("CREATE TABLE \"Order\"").size()));
  EXPECT_EQ(SqliteCreateTableSql().Create<DbExecOrder>().substr(std::string("CREATE TABLE [ExecOrder]").size()),
            SqliteCreateTableSql().Create<DbExecOrderLog>().substr(std::string("CREATE TABLE [ExecOrderLog]").size()));
  EXPECT_EQ(
      PostgresCreateTableSql().Create<DbPositionDeliveryDetail>().substr(
          std::string("CREATE TABLE \"PositionDeliveryDetail\"").size()),
      PostgresCreateTableSql().Create<DbPositionSnap>().substr(std::string("CREATE TABLE \"PositionSnap\"").size()));
  // Decimal columns have a fixed scale on PostgreSQL, two places for this balance and four for the
  // price below, while the ratio is a floating-point column. find() returning npos would mean that
  // the exact column text is absent.
  EXPECT_NE(PostgresCreateTableSql().Create<DbAccountSnap>().find("\"pre_balance\" NUMERIC(20,2)"), std::string::npos);
  EXPECT_NE(PostgresCreateTableSql().Create<DbAccountSnap>().find("\"risk_ratio\" DOUBLE PRECISION"),
            std::string::npos);
  EXPECT_NE(PostgresCreateTableSql().Create<DbExerciseStatement>().find("\"price\" NUMERIC(20,4)"),
            std::string::npos);
}

// Googletest builds a new fixture object for each test and backend, so tests share no TestDb
// object.
class SchemaOnBackend : public ::testing::TestWithParam<Backend> {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the bodies can use t_ without
  // testing it. A backend that can't be opened therefore fails its tests and doesn't skip them.
  void SetUp() override {
    t_ = TestDb::Open(GetParam());
    ASSERT_TRUE(t_) << "cannot open " << testing::BackendName(GetParam());
  }
  // Owned by the fixture and released with it when the test ends.
  std::unique_ptr<TestDb> t_;
};

// The comparison is of the whole list, so an extra table fails as surely as a missing one or a
// wrong column count.
TEST_P(SchemaOnBackend, InitCreatesFortyTablesWithTheirColumns) {
  std::string err;
  ASSERT_TRUE(InitSchema(t_->db(), &err)) << err;
  // A copy is sorted because kExpectedTables is const and in creation order, while ColumnCounts()
  // is expected in order of table name.
  auto expected = kExpectedTables;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(t_->ColumnCounts(), expected);
}

// A second InitSchema has to clear the rows and also restart the id numbering: the role inserted
// before it gets id 1, and the one inserted after it gets 1 again, not 2.
TEST_P(SchemaOnBackend, InitTwiceGivesTheSameEmptySchema) {
  std::string err;
  ASSERT_TRUE(InitSchema(t_->db(), &err)) << err;
  std::vector<std::string> first = t_->SchemaFingerprint();
  Role role;
  role.role_name = "r";
  ASSERT_TRUE(t_->db().Insert(role, &err)) << err;
  // Insert writes the id given by the database back into the record.
  EXPECT_EQ(role.id, 1);
  ASSERT_TRUE(InitSchema(t_->db(), &err)) << err;
  EXPECT_EQ(t_->SchemaFingerprint(), first);
  EXPECT_TRUE(t_->db().Select<Role>(Where(), nullptr).empty());
  Role again;
  ASSERT_TRUE(t_->db().Insert(again, &err)) << err;
  EXPECT_EQ(again.id, 1);
}

// A database of the version before the credential epoch: its "User" rows come through the
// upgrade with epoch 0 and can be written again; a second upgrade and an empty database are
// left as they are.
TEST_P(SchemaOnBackend, UpgradeAppendsTheColumnsAddedSince) {
  std::string err;
  // With all tables gone, the upgrade must succeed and still make none.
  ASSERT_TRUE(DropSchema(t_->db(), &err)) << err;
  ASSERT_TRUE(UpgradeSchema(t_->db(), &err)) << err;
  EXPECT_TRUE(t_->ColumnCounts().empty()) << "no table made";
  ASSERT_TRUE(InitSchema(t_->db(), &err)) << err;
  // Taken before the column is dropped, so that it is the target the upgrade has to reach.
  const auto current = t_->ColumnCounts();
  ASSERT_TRUE(t_->Exec(R"(ALTER TABLE "User" DROP COLUMN "credential_epoch")", nullptr, &err)) << err;
  // Inserted by plain SQL that names two columns, because a User record carries credential_epoch,
  // which the table lacks at this point.
  ASSERT_TRUE(t_->Exec(R"(INSERT INTO "User" (user_name, deleted) VALUES ('old', FALSE))", nullptr, &err)) << err;
  // Shows that the column is really gone; otherwise the upgrade would have nothing to do and the
  // checks after it would prove nothing.
  ASSERT_NE(t_->ColumnCounts(), current);

  ASSERT_TRUE(UpgradeSchema(t_->db(), &err)) << err;
  EXPECT_EQ(t_->ColumnCounts(), current);
  // Taken after the first upgrade, so the comparison below tests that a second one finds nothing
  // missing.
  const std::vector<std::string> upgraded = t_->SchemaFingerprint();
  ASSERT_TRUE(UpgradeSchema(t_->db(), &err)) << err;
  EXPECT_EQ(t_->SchemaFingerprint(), upgraded);
  std::vector<User> users = t_->db().Select<User>(Where(), nullptr);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].user_name, "old");
  EXPECT_EQ(users[0].credential_epoch, 0);
  // Writing 3 and reading it back shows that the appended column takes updates like the others,
  // beyond showing its starting value.
  users[0].credential_epoch = 3;
  ASSERT_TRUE(t_->db().Update(users[0], &err)) << err;
  EXPECT_EQ(t_->db().Select<User>(Where(), nullptr)[0].credential_epoch, 3);
}

// The indexes of every table but the primary keys: (table, index) pairs.
std::set<std::pair<std::string, std::string>> Indexes(TestDb& t) {
  // On PostgreSQL only the first existing schema of the search path is read, so a caller must not
  // have another schema in front of the tables' own. On SQLite the indexes the engine makes by
  // itself have a null sql, which leaves those made by CREATE INDEX. The set makes the order of
  // the catalog rows irrelevant.
  std::vector<std::vector<std::string>> rows;
  std::string err;
  const bool read = t.backend() == Backend::kPostgres
                        ? t.Exec("SELECT tablename, indexname FROM pg_indexes WHERE schemaname = current_schema() AND "
                                 "indexname NOT LIKE '%_pkey'",
                                 &rows, &err)
                        : t.Exec("SELECT tbl_name, name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL",
                                 &rows, &err);
  EXPECT_TRUE(read) << err;
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& row : rows) out.emplace(row[0], row[1]);
  return out;
}

// Makes the schema of the version before the query indexes from its own statements (the
// previous version's DDL as it made a database, kept in testdata).
void MakeEarlierSchema(TestDb& t) {
  // The two backends have separate files, as their DDL differs. The tables must not exist yet,
  // which is why callers run DropSchema first.
  const std::string file = std::string(LM_SOURCE_DIR) + "/server/db_tables/testdata/schema_before_query_indexes." +
                           (t.backend() == Backend::kPostgres ? "pg" : "sqlite") + ".sql";
  std::ifstream in(file);
  ASSERT_TRUE(in) << file;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t statements = 0;
  // Cuts the text at each semicolon followed by a newline and runs the part before it. For
  // "A;\nB;\n" the first pass has start 0 and end 1 and runs "A", the second has start 3 and end 4
  // and runs "B", and the search from 6 finds nothing. A last statement without a newline after
  // its semicolon would not be run.
  for (size_t start = 0, end; (end = text.find(";\n", start)) != std::string::npos; start = end + 2) {
    std::string err;
    ASSERT_TRUE(t.Exec(text.substr(start, end - start), nullptr, &err)) << err;
    ++statements;
  }
  // Forty tables and at least one index have to come out of the file. This catches a shortened
  // file, or one with CRLF line ends, where the separator never matches and the count stays 0.
  ASSERT_GT(statements, 40u);
}

// A database made by the version before the query indexes: the upgrade builds them over the rows
// already there, which stay as they were, and the day's highest numbers are then read through
// the index (SQLite's plan says so); a second upgrade changes nothing, and a new schema has the
// same indexes from the start.
TEST_P(SchemaOnBackend, UpgradeBuildsTheQueryIndexesOverAnEarlierVersionsRows) {
  std::string err;
  ASSERT_TRUE(DropSchema(t_->db(), &err)) << err;
  MakeEarlierSchema(*t_);
  // The only two indexes the earlier schema has. Checking them first makes sure that those found
  // after the upgrade were built by it.
  const std::set<std::pair<std::string, std::string>> earlier = {
      {"AbnormalExerciseStatement", "AbnormalExerciseStatement_unit_id"},
      {"AbnormalTradeLog", "AbnormalTradeLog_unit_id"}};
  ASSERT_EQ(Indexes(*t_), earlier);
  ASSERT_EQ(t_->ColumnCounts().size(), 40u);
  // Gives users u0, u1 and u0 with index 0, 1 and 2, so one user has two rows for the same day and
  // the indexes are built over repeated keys.
  for (int i = 0; i < 3; ++i) {
    DbOrderLog row;
    row.trading_day = 20250102;
    row.user_key = "u" + std::to_string(i % 2);
    row.order_id = "o" + std::to_string(i);
    row.index = i;
    ASSERT_TRUE(t_->db().Insert(row, &err)) << err;
  }
  const auto rows_before = t_->db().Select<DbOrderLog>(Where(), nullptr);
  ASSERT_EQ(rows_before.size(), 3u);

  ASSERT_TRUE(UpgradeSchema(t_->db(), &err)) << err;
  // The two earlier indexes must survive next to the fourteen listed here, sixteen in all. The
  // sets are compared for equality, so a new index in the schema has to be added to this list.
  auto expected = earlier;
  for (const auto& index : std::vector<std::pair<std::string, std::string>>{
           {"OrderLog", "OrderLog_day_user_index"},
           {"TradeLog", "TradeLog_day_user_index"},
           {"ExecOrderLog", "ExecOrderLog_day_user"},
           {"CloseLog", "CloseLog_day_user"},
           {"Order", "Order_day_user"},
           {"Trade", "Trade_day_user"},
           {"ExecOrder", "ExecOrder_day_user"},
           {"DeliveryLog", "DeliveryLog_day_user"},
           {"AccountSnap", "AccountSnap_day_type_user"},
           {"PositionSnap", "PositionSnap_day_type_user"},
           {"PositionDeliveryDetail", "PositionDeliveryDetail_day_type_user"},
           {"TransferRecord", "TransferRecord_day_trader"},
           {"UserLoginRecords", "UserLoginRecords_user_time"},
           {"UserLoginRecords", "UserLoginRecords_time"}}) {
    expected.insert(index);
  }
  EXPECT_EQ(Indexes(*t_), expected);
  const auto rows_after = t_->db().Select<DbOrderLog>(Where(), nullptr);
  ASSERT_EQ(rows_after.size(), rows_before.size());
  // Rows are matched by position, so the check relies on Select returning them in the same order
  // both times.
  for (size_t i = 0; i < rows_after.size(); ++i) {
    EXPECT_EQ(rows_after[i].id, rows_before[i].id);
    EXPECT_EQ(rows_after[i].order_id, rows_before[i].order_id);
    EXPECT_EQ(rows_after[i].index, rows_before[i].index);
  }
  // The plan's wording is SQLite's own, so this part runs on that backend alone. Each plan row is
  // one step, with its description in the last column.
  if (GetParam() == Backend::kSqlite) {
    std::vector<std::vector<std::string>> plan;
    ASSERT_TRUE(t_->Exec("EXPLAIN QUERY PLAN SELECT [user_key], MAX([index]) FROM [OrderLog] WHERE 1 = 1 AND "
                         "[trading_day] = 20250102 GROUP BY [user_key]",
                         &plan, &err))
        << err;
    std::string details;
    for (const auto& step : plan) details += step.back() + "\n";
    EXPECT_NE(details.find("OrderLog_day_user_index"), std::string::npos) << details;
    // The newline in the pattern matters: a bare full scan ends right after the table name, while
    // "SCAN OrderLog USING INDEX ..." goes on and is accepted.
    EXPECT_EQ(details.find("SCAN OrderLog\n"), std::string::npos) << details;
  }
  const auto schema = t_->SchemaFingerprint();
  ASSERT_TRUE(UpgradeSchema(t_->db(), &err)) << err;
  EXPECT_EQ(Indexes(*t_), expected);
  EXPECT_EQ(t_->SchemaFingerprint(), schema);
  // Builds the schema anew, so an index known to the upgrade but not to InitSchema, or the other
  // way round, fails here.
  ASSERT_TRUE(InitSchema(t_->db(), &err)) << err;
  EXPECT_EQ(Indexes(*t_), expected);
}

// A database of an earlier version whose login records hold names of any length (its login
// stored what it was sent, a 6,400-character name too): the upgrade builds the indexes over them
// and keeps every row as it was, such a name can still be stored, and the recent attempts of one
// name are still read through that name's index.
TEST_P(SchemaOnBackend, UpgradeIndexesLoginNamesOfAnyLength) {
  std::string err;
  ASSERT_TRUE(DropSchema(t_->db(), &err)) << err;
  MakeEarlierSchema(*t_);
  // The fixed seed gives the same name on each run. Random letters hardly compress, which matters
  // on PostgreSQL: it can compress long values, and a B-tree entry may take only about a third of
  // a page, so a repetitive name of this length could fit where this one does not.
  std::mt19937 random(7);
  std::string long_name;
  for (int i = 0; i < 6400; ++i) long_name += static_cast<char>('a' + random() % 26);
  // The product is about 1.74e18, below the 64-bit limit of about 9.22e18, so long has to be 64
  // bits wide here.
  constexpr long kNow = 1735689600L * 1000000000L;
  // Row 0 has the long name, and the other 299 share u0 to u49. The name u7 comes from i = 7, 57,
  // 107, 157, 207 and 257, so the query below wants 6 rows of 300.
  for (int i = 0; i < 300; ++i) {
    UserLoginRecord row;
    row.login_user = i == 0 ? long_name : "u" + std::to_string(i % 50);
    row.login_time = kNow + i * 1000000000L;
    row.login_ip = "127.0.0.1";
    ASSERT_TRUE(t_->db().Insert(row, &err)) << err;
  }
  const auto before = t_->db().Select<UserLoginRecord>(Where(), nullptr);

  ASSERT_TRUE(UpgradeSchema(t_->db(), &err)) << err;
  EXPECT_EQ(Indexes(*t_).count({"UserLoginRecords", "UserLoginRecords_user_time"}), 1u);
  const auto after = t_->db().Select<UserLoginRecord>(Where(), nullptr);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].login_user, before[i].login_user);
  }
  // Row 0 was stored with the long name, so its copy tests an insert into the finished index. The
  // lookup by the full name must then find two rows, the original and this one.
  UserLoginRecord again = before[0];
  again.id = -1;
  EXPECT_TRUE(t_->db().Insert(again, &err)) << err;
  EXPECT_EQ(t_->db().Select<UserLoginRecord>(Where::Eq("login_user", long_name), nullptr).size(), 2u);

  const bool pg = GetParam() == Backend::kPostgres;
  // The column is a TIMESTAMP on PostgreSQL and an INTEGER on SQLite, so the bound is written
  // differently. It equals the time of row 0, which means that every row passes it and only the
  // name narrows the result.
  const std::string since = pg ? db_detail::PgTimeStampLiteral(kNow) : std::to_string(kNow);
  const std::string query =
      pg ? R"(EXPLAIN SELECT * FROM "UserLoginRecords" WHERE "login_user" = 'u7' AND "login_time" >= )" + since
         : "EXPLAIN QUERY PLAN SELECT * FROM [UserLoginRecords] WHERE [login_user] = 'u7' AND [login_time] >= " + since;
  // On PostgreSQL a plan that uses an index if one serves: the table is small.
  if (pg) {
    ASSERT_TRUE(t_->Exec(R"(ANALYZE "UserLoginRecords")", nullptr, &err)) << err;
    // Makes sequential scans look very costly to the planner without forbidding them. The setting
    // belongs to the session, so it reaches the EXPLAIN only on the same connection, and it is
    // reset once the plan is read.
    ASSERT_TRUE(t_->Exec("SET enable_seqscan = off", nullptr, &err)) << err;
  }
  std::vector<std::vector<std::string>> plan;
  ASSERT_TRUE(t_->Exec(query, &plan, &err)) << err;
  if (pg) t_->Exec("RESET enable_seqscan", nullptr, &err);
  std::string details;
  for (const auto& step : plan) details += step.back() + "\n";
  EXPECT_NE(details.find("UserLoginRecords_user_time"), std::string::npos) << details;
}

// The upgrade looks for the tables, their columns and their indexes where its statements find
// them: an empty schema named like the user, which the default search path puts before the
// tables' own, hides none of them.
TEST_P(SchemaOnBackend, UpgradeFindsTheTablesWhereTheSearchPathDoes) {
  if (GetParam() != Backend::kPostgres) GTEST_SKIP() << "a PostgreSQL search path";
  std::string err;
  ASSERT_TRUE(DropSchema(t_->db(), &err)) << err;
  MakeEarlierSchema(*t_);
  // Leaves the upgrade a column to append as well as indexes to build, so both kinds of lookup are
  // tried.
  ASSERT_TRUE(t_->Exec(R"(ALTER TABLE "User" DROP COLUMN "credential_epoch")", nullptr, &err)) << err;
  // Created after the tables, so they stay in the schema that was current before. The name goes in
  // unquoted and PostgreSQL folds it to lower case, so the user name has to be a plain lower-case
  // identifier to match the search path.
  ASSERT_TRUE(t_->Exec("CREATE SCHEMA " + t_->pg_info().user, nullptr, &err)) << err;
  // Kept in a variable and asserted only after the extra schema is dropped, so that a failed
  // upgrade doesn't end the test with that schema still there.
  const bool upgraded = UpgradeSchema(t_->db(), &err);
  std::vector<std::vector<std::string>> rows;
  // Confirms that the empty schema really came first during the upgrade; without that the test
  // would show nothing.
  EXPECT_TRUE(t_->Exec("SELECT current_schema()", &rows, &err) && rows.size() == 1 && rows[0][0] == t_->pg_info().user)
      << err;
  // Has to come before Indexes(), which reads the current schema and would look into the empty
  // one. CASCADE lets the drop succeed even if the upgrade had put something there.
  ASSERT_TRUE(t_->Exec("DROP SCHEMA " + t_->pg_info().user + " CASCADE", nullptr, &err)) << err;
  ASSERT_TRUE(upgraded) << err;
  const auto indexes = Indexes(*t_);
  const auto columns = t_->ColumnCounts();
  // A new schema serves as the reference for what the upgrade should have reached.
  ASSERT_TRUE(InitSchema(t_->db(), &err)) << err;
  EXPECT_EQ(indexes, Indexes(*t_));
  EXPECT_EQ(columns, t_->ColumnCounts());
}

TEST_P(SchemaOnBackend, FailedInitKeepsTheExistingSchemaAndRows) {
  std::string err;
  ASSERT_TRUE(InitSchema(t_->db(), &err)) << err;
  User user;
  user.user_name = "admin";
  // This row is the evidence: it can be there after the failure only if the whole InitSchema was
  // rolled back.
  ASSERT_TRUE(t_->db().Insert(user, &err)) << err;
  // A view under the name of the last table makes its DROP TABLE fail late.
  ASSERT_TRUE(t_->Exec("DROP TABLE \"DbTag\"", nullptr, &err)) << err;
  ASSERT_TRUE(t_->Exec("CREATE VIEW \"DbTag\" AS SELECT 1 AS x", nullptr, &err)) << err;
  // Taken with the view already in place, since that is the state the failed call has to leave
  // behind.
  std::vector<std::string> before = t_->SchemaFingerprint();

  EXPECT_FALSE(InitSchema(t_->db(), &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(t_->SchemaFingerprint(), before);
  std::vector<User> users = t_->db().Select<User>(Where(), nullptr);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].user_name, "admin");
  // While the view stands, any further InitSchema on this database would fail in the same way.
  ASSERT_TRUE(t_->Exec("DROP VIEW \"DbTag\"", nullptr, &err)) << err;
}

// The insert succeeds in both rounds, so in the first one the rollback can come only from ok being
// false. EndTransaction returns false there and true in the second round, and of the two rows only
// "kept" remains.
TEST_P(SchemaOnBackend, EndTransactionRollsBackAFailedStepWithoutAFailedStatement) {
  std::string err;
  ASSERT_TRUE(InitSchema(t_->db(), &err)) << err;
  for (bool ok : {false, true}) {
    // In the second round this also shows that the rollback left no transaction open.
    ASSERT_TRUE(t_->db().BeginTransaction(&err)) << err;
    SysConfig row;
    row.config_key = ok ? "kept" : "dropped";
    ASSERT_TRUE(t_->db().Insert(row, &err)) << err;
    EXPECT_EQ(EndTransaction(t_->db(), ok, &err), ok);
  }
  std::vector<SysConfig> rows = t_->db().Select<SysConfig>(Where(), nullptr);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].config_key, "kept");
}

TEST_P(SchemaOnBackend, DropSchemaRemovesEveryTable) {
  std::string err;
  ASSERT_TRUE(InitSchema(t_->db(), &err)) << err;
  ASSERT_TRUE(DropSchema(t_->db(), &err)) << err;
  EXPECT_TRUE(t_->ColumnCounts().empty());
  EXPECT_TRUE(DropSchema(t_->db(), &err)) << err;  // dropping what is missing succeeds
}

// Each test runs once per backend, with the backend's name as the last part of the test name.
// Googletest requires these names to be distinct and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, SchemaOnBackend, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& info) { return testing::BackendName(info.param); });

}  // namespace
}  // namespace db

}  // namespace lm

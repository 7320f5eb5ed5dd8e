/*
 * Runs the table helpers and record types against real SQLite and PostgreSQL databases, one run of
 * each parameterized case per backend. A fixture opens the database and creates the schema before
 * the case starts, so ids count from 1 and can be expected as literals. The cases write and read
 * through the typed access object, and use raw SQL beside it to see stored text, to damage a table
 * or to add triggers that make a write fail. Several helpers replace rows, and their cases check
 * both the new contents and that a failed replacement leaves the old ones. The tests at the end
 * open connections from settings and do without the fixture.
 */
#include "db_tables/table_ops.h"

#include <gtest/gtest.h>

#include <chrono>
#include <any>
#include <climits>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "db_tables/db_open.h"
#include "db_tables/db_test_database.h"

namespace lm {

namespace db {
namespace {

using testing::Backend;
using testing::TestDb;

// The test parameter picks the backend. Cases whose expectations differ between the two databases
// branch on pg() instead of being written twice.
class TablesOnBackend : public ::testing::TestWithParam<Backend> {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the bodies can use db() without
  // checking that t_ was opened.
  void SetUp() override {
    t_ = TestDb::Open(GetParam());
    ASSERT_TRUE(t_) << "cannot open " << testing::BackendName(GetParam());
    std::string err;
    ASSERT_TRUE(InitSchema(db(), &err)) << err;
  }
  // The reference points into the object owned by t_, so it is valid only while the fixture lives.
  DBAccess& db() { return t_->db(); }
  bool pg() const { return GetParam() == Backend::kPostgres; }

  // Makes every insert into table fail from now on.
  void RefuseInserts(const std::string& table) {
    std::string err;
    // A PostgreSQL trigger must call a function, while SQLite takes the trigger body inline.
    // CREATE OR REPLACE lets one test call this helper for several tables that share the function.
    if (pg()) {
      ASSERT_TRUE(t_->Exec("CREATE OR REPLACE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END; "
                           "$$ LANGUAGE plpgsql",
                           nullptr, &err))
          << err;
      // The table name goes into the SQL text unescaped, both as part of the trigger name and as a
      // quoted identifier, so it must be a plain word.
      ASSERT_TRUE(t_->Exec("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON \"" + table +
                               "\" FOR EACH ROW EXECUTE FUNCTION refuse()",
                           nullptr, &err))
          << err;
    } else {
      // SQLite trigger names are unique across the whole schema, hence the table name in the
      // trigger name. RAISE(ABORT) undoes just the failing statement and leaves an open
      // transaction open, so an earlier delete in that transaction comes back only if the code
      // under test rolls back.
      ASSERT_TRUE(t_->Exec("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON [" + table +
                               "] BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, &err))
          << err;
    }
  }

  std::unique_ptr<TestDb> t_;
};

Role NamedRole(const std::string& name, long permission) {
  Role r;
  r.role_name = name;
  r.permission = permission;
  return r;
}

// Two rows share the name: id 1 is deleted and id 2 is live. The row with the lowest id decides
// alone, so the add succeeds by reviving id 1 even though a live row with that name exists.
TEST_P(TablesOnBackend, AddByNameRevivesTheLowestIdRowWhenDeleted) {
  std::string err;
  Role first = NamedRole("O'Neil", 1);
  first.deleted = true;
  ASSERT_TRUE(db().Insert(first, &err)) << err;
  Role second = NamedRole("O'Neil", 2);
  ASSERT_TRUE(db().Insert(second, &err)) << err;

  // 4294967295 is 2^32 - 1, which does not fit a signed 32-bit integer, so the revived row also
  // shows that the permission is kept in 64 bits. The quote in the name tests the escaping in the
  // lookup.
  Role added = NamedRole("O'Neil", 4294967295L);
  ASSERT_TRUE(AddByName(db(), "role_name", added.role_name, added, "taken", &err)) << err;
  // The caller's record takes over the id of the revived row, not a new one.
  EXPECT_EQ(added.id, first.id);
  // Two rows mean that nothing was inserted. The checks below go by position, so they need the
  // rows in id order.
  std::vector<Role> rows = db().Select<Role>(Where(), nullptr);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, first.id);
  EXPECT_FALSE(rows[0].deleted);
  EXPECT_EQ(rows[0].permission, 4294967295L);
  EXPECT_EQ(rows[0].role_name, "O'Neil");
}

// The record passed in must not keep the dead row's id when the revival fails, or the caller would
// hold an id for a row that is still deleted.
TEST_P(TablesOnBackend, AddByNameFailedRevivalLeavesTheRecordAsItCame) {
  std::string err;
  User dead;
  dead.user_name = "carol";
  dead.deleted = true;
  ASSERT_TRUE(db().Insert(dead, &err)) << err;
  // RefuseInserts would not help here: reviving writes with an UPDATE, so the trigger has to sit
  // on updates.
  if (pg()) {
    ASSERT_TRUE(t_->Exec("CREATE OR REPLACE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
                         "'refused'; END; $$ LANGUAGE plpgsql",
                         nullptr, &err))
        << err;
    ASSERT_TRUE(t_->Exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON \"User\" FOR EACH ROW EXECUTE FUNCTION "
                         "refuse()",
                         nullptr, &err))
        << err;
  } else {
    ASSERT_TRUE(t_->Exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON [User] BEGIN SELECT RAISE(ABORT, "
                         "'refused'); END",
                         nullptr, &err))
        << err;
  }
  User added;
  added.user_name = "carol";
  EXPECT_FALSE(AddByName(db(), "user_name", added.user_name, added, "taken", &err));
  // The error has to be the database's own text from the trigger, not the "taken" message, which
  // is meant for a live name.
  EXPECT_NE(err.find("refused"), std::string::npos) << err;
  EXPECT_EQ(added.id, -1);
  EXPECT_FALSE(added.deleted);
  EXPECT_TRUE(db().Select<User>(Where(), nullptr).at(0).deleted);
}

// The mirror of the revival case: id 1 is live and id 2 is deleted. The deleted row is not
// considered, because the lower id is live.
TEST_P(TablesOnBackend, AddByNameRefusesWhenTheLowestIdRowIsLive) {
  std::string err;
  Group live;
  live.group_name = "g";
  ASSERT_TRUE(db().Insert(live, &err)) << err;
  Group dead;
  dead.group_name = "g";
  dead.deleted = true;
  ASSERT_TRUE(db().Insert(dead, &err)) << err;

  Group added;
  added.group_name = "g";
  EXPECT_FALSE(AddByName(db(), "group_name", added.group_name, added, "名称已经存在", &err));
  // The caller's message is passed through word for word.
  EXPECT_EQ(err, "名称已经存在");
  EXPECT_EQ(db().Select<Group>(Where(), nullptr).size(), 2u);
}

TEST_P(TablesOnBackend, AddByNameInsertsANewName) {
  std::string err;
  User user;
  user.user_name = "alice";
  ASSERT_TRUE(AddByName(db(), "user_name", user.user_name, user, "taken", &err)) << err;
  EXPECT_EQ(user.id, 1);
  Trader trader;
  trader.trader_name = "t1";
  trader.trader_type = TraderType::FRONT;
  ASSERT_TRUE(AddByName(db(), "trader_name", trader.trader_name, trader, "taken", &err)) << err;
  EXPECT_EQ(db().Select<Trader>(Where(), nullptr).at(0).trader_type, TraderType::FRONT);
}

// A failed lookup must not be taken for "name not found", since that would lead on to an insert.
TEST_P(TablesOnBackend, AddByNameRefusesWhenTheLookupFails) {
  std::string err;
  User user;
  user.user_name = "bob";
  // A lookup on a column the record does not declare is refused before it runs.
  EXPECT_FALSE(AddByName(db(), "no_such_column", user.user_name, user, "taken", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(user.id, -1);
  EXPECT_TRUE(db().Select<User>(Where(), nullptr).empty());
  // A lookup the database rejects is refused too. On SQLite the positional
  // insert would still have worked.
  ASSERT_TRUE(t_->Exec("ALTER TABLE \"User\" RENAME COLUMN user_name TO login_name", nullptr, &err)) << err;
  // Cleared so that the check after the next call proves that this call wrote an error.
  err.clear();
  EXPECT_FALSE(AddByName(db(), "user_name", user.user_name, user, "taken", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(user.id, -1);
  std::vector<std::vector<std::string>> raw;
  // Counting in raw SQL does not depend on the column that was just renamed.
  ASSERT_TRUE(t_->Exec("SELECT count(*) FROM \"User\"", &raw, &err)) << err;
  EXPECT_EQ(raw.at(0).at(0), "0");
}

TEST_P(TablesOnBackend, SelfTradeMapWithQuotesRoundTrips) {
  std::string err;
  SelfTradeRule rule;
  rule.proxy_on = true;
  rule.backend_group_on = true;
  // The single quotes test SQL escaping and the double quotes test JSON escaping. The keys are
  // given out of order and one value is empty, so sorting and empty strings are covered as well.
  rule.backend_rule_map = {{"u'1", "grp \"a\""}, {"u2", "it's"}, {"a", ""}};
  ASSERT_TRUE(db().Insert(rule, &err)) << err;
  std::vector<std::vector<std::string>> raw;
  ASSERT_TRUE(t_->Exec("SELECT backend_rule_map FROM \"SelfTradeRule\"", &raw, &err)) << err;
  // The exact text is compared on SQLite only, because PostgreSQL's jsonb does not preserve the
  // written spacing or key order. Keys come out in byte order: "a", then "u'1" before "u2", since
  // the quote (0x27) sorts below the digit 2 (0x32).
  if (!pg()) {
    EXPECT_EQ(raw.at(0).at(0), R"({"a":"","u'1":"grp \"a\"","u2":"it's"})");
  }
  std::vector<SelfTradeRule> rows = db().Select<SelfTradeRule>(Where(), nullptr);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].proxy_on);
  EXPECT_TRUE(rows[0].backend_group_on);
  EXPECT_EQ(rows[0].backend_rule_map, rule.backend_rule_map);

  SelfTradeRule empty;
  ASSERT_TRUE(db().Insert(empty, &err)) << err;
  // raw still holds the first rule's text, so reading "{}" from its first row also needs Exec to
  // replace the old contents. An empty map is stored as an empty JSON object, not as NULL.
  ASSERT_TRUE(t_->Exec("SELECT backend_rule_map FROM \"SelfTradeRule\" WHERE id=" + std::to_string(empty.id), &raw,
                       &err))
      << err;
  EXPECT_EQ(raw.at(0).at(0), "{}");
  EXPECT_TRUE(db().Select<SelfTradeRule>(Where::Eq("id", empty.id), nullptr).at(0).backend_rule_map.empty());
}

// Current time of the database's clock, nanoseconds since the epoch.
long DatabaseNow(TestDb& t) {
  std::vector<std::vector<std::string>> rows;
  // Both queries give whole seconds, which are scaled to nanoseconds below. The result can
  // therefore lag the real clock by up to a second.
  std::string sql = t.backend() == Backend::kPostgres ? "SELECT floor(extract(epoch from now()))::bigint"
                                                      : "SELECT strftime('%s','now')";
  // EXPECT is used because gtest's ASSERT macros work only in functions that return void. If the
  // query gives no row, at(0) throws and the test fails there.
  EXPECT_TRUE(t.Exec(sql, &rows));
  return std::stol(rows.at(0).at(0)) * 1000000000L;
}

TEST_P(TablesOnBackend, LoginLockOutFollowsTheDatabaseClock) {
  // Attempts are dated from the database's clock, so a difference between it and the clock of the
  // test machine cannot move them in or out of the window. Offsets of whole minutes leave room for
  // the rounding and the running time.
  const long now = DatabaseNow(*t_);
  const long minute = 60L * 1000000000L;
  auto add = [&](const std::string& user, long minutes_ago, UserLoginResultType result) {
    UserLoginRecord r;
    r.login_user = user;
    r.login_time = now - minutes_ago * minute;
    r.login_result = result;
    std::string err;
    ASSERT_TRUE(db().Insert(r, &err)) << err;
  };
  using R = UserLoginResultType;
  // recent is the number of rows the user's query should return, and locked is the verdict on
  // those rows.
  struct Case {
    std::string user;
    std::vector<std::pair<long, R>> attempts;  // minutes ago, oldest first
    size_t recent;
    bool locked;
  };
  // In old_failures the attempts 38 to 40 minutes back fall outside the window, so 3 of 6 remain
  // and do not lock. In newest_succeeded all 6 count as recent, but the success at 5 minutes comes
  // after the failures and clears them. In success_then_five_failures the older success does not
  // help, because the newest five attempts all failed.
  const Case cases[] = {
      {"five_recent_failures", {{10, R::FAILED}, {9, R::FAILED}, {8, R::FAILED}, {7, R::FAILED}, {6, R::FAILED}}, 5,
       true},
      {"old_failures",
       {{40, R::FAILED}, {39, R::FAILED}, {38, R::FAILED}, {8, R::FAILED}, {7, R::FAILED}, {6, R::FAILED}},
       3,
       false},
      {"newest_succeeded",
       {{10, R::FAILED}, {9, R::FAILED}, {8, R::FAILED}, {7, R::FAILED}, {6, R::FAILED}, {5, R::SUCCEEDED}},
       6,
       false},
      {"success_then_five_failures",
       {{10, R::SUCCEEDED}, {9, R::FAILED}, {8, R::FAILED}, {7, R::FAILED}, {6, R::FAILED}, {5, R::FAILED}},
       6,
       true},
      {"o'quote", {{4, R::FAILED}, {3, R::FAILED}, {3, R::FAILED}, {2, R::FAILED}, {1, R::FAILED}}, 5, true},
  };
  // The attempts of all users are stored before the first query, so a query that ignored the user
  // name would return too many rows.
  for (const Case& c : cases) {
    for (auto [ago, result] : c.attempts) add(c.user, ago, result);
  }
  for (const Case& c : cases) {
    std::string err;
    std::vector<UserLoginRecord> rows;
    Where where;
    ASSERT_TRUE(RecentUserLoginWhere(db(), c.user, &where, &err)) << err;
    ASSERT_TRUE(SelectChecked(db(), where, &rows, &err)) << c.user << err;
    EXPECT_EQ(rows.size(), c.recent) << c.user;
    EXPECT_EQ(LoginLockedOut(rows), c.locked) << c.user;
  }
  std::vector<UserLoginRecord> all;
  Where recent;
  ASSERT_TRUE(RecentLoginWhere(db(), &recent, nullptr));
  ASSERT_TRUE(SelectChecked(db(), recent, &all, nullptr));
  // Without a user filter the recent rows of the cases add up: 5 + 3 + 6 + 6 + 5 = 25.
  EXPECT_EQ(all.size(), 25u);
}

TEST_P(TablesOnBackend, FrontCoreStatusKeepsOneRow) {
  std::string err;
  ASSERT_TRUE(SaveFrontCoreStatus(db(), 20240104, CoreStatus::TRADING, &err)) << err;
  // The day differs from the first save, so keeping one row means that the earlier day is replaced
  // too, not kept beside the new one.
  ASSERT_TRUE(SaveFrontCoreStatus(db(), 20240105, CoreStatus::SETTLED, &err)) << err;
  // The starting values differ from the expected ones, so the checks pass only if the load fills
  // both outputs.
  int day = 0;
  CoreStatus status = CoreStatus::NOT_INITED;
  ASSERT_TRUE(LoadFrontCoreStatus(db(), &day, &status, &err)) << err;
  EXPECT_EQ(day, 20240105);
  EXPECT_EQ(status, CoreStatus::SETTLED);
  EXPECT_EQ(db().Select<DbFrontCoreStatus>(Where(), nullptr).size(), 1u);
}

TEST_P(TablesOnBackend, FailedReplacementKeepsTheOldRows) {
  std::string err;
  ASSERT_TRUE(SaveFrontCoreStatus(db(), 20240104, CoreStatus::TRADING, &err)) << err;
  ASSERT_TRUE(SaveInstrumentSnap(db(), {DbInstrumentSnap{-1, "rb", {"黑色", "螺纹"}}}, &err)) << err;
  ASSERT_TRUE(SaveTag(db(), 20240104, "u'1", {"a"}, &err)) << err;
  // The triggers come after the first saves because they refuse every later insert into these
  // tables.
  RefuseInserts("FrontCoreStatus");
  RefuseInserts("InstrumentSnap");
  RefuseInserts("DbTag");

  // Each save must fail at its insert and still leave the earlier row in place, so removing the
  // old row and inserting the new one have to succeed or fail together.
  EXPECT_FALSE(SaveFrontCoreStatus(db(), 20240105, CoreStatus::SETTLED, &err));
  EXPECT_FALSE(SaveInstrumentSnap(db(), {DbInstrumentSnap{-1, "cu", {}}}, &err));
  EXPECT_FALSE(SaveTag(db(), 20240104, "u'1", {"b"}, &err));

  int day = 0;
  CoreStatus status{};
  ASSERT_TRUE(LoadFrontCoreStatus(db(), &day, &status, &err));
  EXPECT_EQ(day, 20240104);
  std::vector<DbInstrumentSnap> snaps = db().Select<DbInstrumentSnap>(Where(), nullptr);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0].category_chinese, (std::vector<std::string>{"黑色", "螺纹"}));
  std::vector<DbTag> tags = db().Select<DbTag>(Where(), nullptr);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].tags, std::set<std::string>{"a"});
}

TEST_P(TablesOnBackend, TagsAreReplacedPerUserAndDay) {
  std::string err;
  ASSERT_TRUE(SaveTag(db(), 20240104, "u1", {"a"}, &err)) << err;
  ASSERT_TRUE(SaveTag(db(), 20240104, "u2", {"x"}, &err)) << err;
  ASSERT_TRUE(SaveTag(db(), 20240104, "u1", {"b", "c"}, &err)) << err;
  std::vector<DbTag> rows;
  ASSERT_TRUE(SelectChecked(db(), Where::Eq("trading_day", 20240104), &rows, &err)) << err;
  ASSERT_EQ(rows.size(), 2u);
  // The third save gave u1 a new row with a higher id, so u2's untouched row now comes first.
  EXPECT_EQ(rows[0].user_key, "u2");
  EXPECT_EQ(rows[1].tags, (std::set<std::string>{"b", "c"}));
}

TEST_P(TablesOnBackend, AbnormalTablesAreReplacedWhole) {
  std::string err;
  AbnormalTradeLog a, b;
  a.unit_id = 7;
  b.unit_id = 8;
  ASSERT_TRUE(SaveAbnormalTradeLogs(db(), {a, b}, &err)) << err;
  ASSERT_TRUE(SaveAbnormalTradeLogs(db(), {b}, &err)) << err;
  std::vector<AbnormalTradeLog> rows = db().Select<AbnormalTradeLog>(Where(), nullptr);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].unit_id, 8);
  // The first save used ids 1 and 2, and the replacement inserts a new row with id 3. Ids are not
  // handed out again even when the table was emptied in between.
  EXPECT_EQ(rows[0].id, 3);
  AbnormalExerciseStatement s;
  s.unit_id = 9;
  ASSERT_TRUE(SaveAbnormalExerciseStatements(db(), {s}, &err)) << err;
  // An empty list is a valid replacement: it clears the table and reports success.
  ASSERT_TRUE(SaveAbnormalExerciseStatements(db(), {}, &err)) << err;
  EXPECT_TRUE(db().Select<AbnormalExerciseStatement>(Where(), nullptr).empty());
}

TEST_P(TablesOnBackend, SettlementKeepsOneRowPerDayAndKey) {
  std::string err;
  DbSettlement row;
  row.trading_day = 20240105;
  row.user_key = "k'1";
  // Newline, single quotes, backslash and non-ASCII text must come back unchanged, since the
  // statement is stored as free text.
  row.settlement = "line 1\n'quoted' \\ 结算单";
  ASSERT_TRUE(SaveSettlement(db(), row, &err)) << err;
  row.state = SettlementState::SUCCESS;
  ASSERT_TRUE(SaveSettlement(db(), row, &err)) << err;
  // Same day but another key, so this save must leave the row of "k'1" alone.
  DbSettlement other = row;
  other.user_key = "k2";
  ASSERT_TRUE(SaveSettlement(db(), other, &err)) << err;

  std::vector<DbSettlement> rows;
  ASSERT_TRUE(SelectChecked(db(), SettlementWhere(20240105, "k'1"), &rows, &err)) << err;
  ASSERT_EQ(rows.size(), 1u);
  // The second save replaced id 1 with a new row, id 2, instead of updating it in place.
  EXPECT_EQ(rows[0].id, 2);
  EXPECT_EQ(rows[0].state, SettlementState::SUCCESS);
  EXPECT_EQ(rows[0].settlement, row.settlement);

  RefuseInserts("Settlement");
  row.state = SettlementState::UNMATCHED;
  EXPECT_FALSE(SaveSettlement(db(), row, &err));
  // rows still holds the earlier result, so a size of 1 also needs SelectChecked to replace the
  // vector's contents. The state must be the one from before the refused save.
  ASSERT_TRUE(SelectChecked(db(), SettlementWhere(20240105, "k'1"), &rows, &err)) << err;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, SettlementState::SUCCESS);
}

TEST_P(TablesOnBackend, RateLimitReplacementCommitsOrLeavesTheRow) {
  std::string err;
  std::vector<DbRateLimit> defaults = DefaultRateLimits();
  ASSERT_EQ(defaults.size(), 18u);
  ASSERT_TRUE(db().BatchInsert(defaults, &err)) << err;
  DbRateLimit changed = defaults[1];
  changed.rate = 5;
  changed.refill_rate = 2;
  ASSERT_TRUE(SaveRateLimit(db(), changed, &err)) << err;
  // The count stays at 18 because the old limit for the interface is replaced. The new row gets
  // the highest id, so it moves from second place to the end, where back() finds it.
  std::vector<DbRateLimit> rows = db().Select<DbRateLimit>(Where(), nullptr);
  ASSERT_EQ(rows.size(), 18u);
  EXPECT_EQ(rows.back().interface, InterfaceType::InsertOrder);
  EXPECT_EQ(rows.back().rate, 5);

  struct Refusal {
    InterfaceType interface;
    int rate, refill_rate;
    const char* message;
  };
  // Zero and negative limits are both refused. The third entry is wrong in both ways and expects
  // the message about the limits, so they are checked before the interface; the fourth has valid
  // limits and gets the unknown-interface message.
  const Refusal refusals[] = {
      {InterfaceType::InsertOrder, 0, 10, "流控参数不能小于等于0"},
      {InterfaceType::InsertOrder, 10, -1, "流控参数不能小于等于0"},
      {InterfaceType(18), 0, 10, "流控参数不能小于等于0"},
      {InterfaceType(18), 10, 10, "接口类型不存在"},
  };
  for (const Refusal& r : refusals) {
    DbRateLimit bad = changed;
    bad.interface = r.interface;
    bad.rate = r.rate;
    bad.refill_rate = r.refill_rate;
    // Cleared so that the message compared below comes from this call and not from the entry
    // before.
    err.clear();
    EXPECT_FALSE(SaveRateLimit(db(), bad, &err));
    EXPECT_EQ(err, r.message);
  }
  // After the refusals the last row must still be the one saved earlier, with rate 5 and refill
  // rate 2.
  rows = db().Select<DbRateLimit>(Where(), nullptr);
  ASSERT_EQ(rows.size(), 18u);
  EXPECT_EQ(rows.back().rate, 5);
  EXPECT_EQ(rows.back().refill_rate, 2);

  RefuseInserts("RateLimit");
  changed.rate = 9;
  // These values are valid, so the failure comes from the insert itself, and the row with rate 5
  // has to survive it.
  EXPECT_FALSE(SaveRateLimit(db(), changed, &err));
  rows = db().Select<DbRateLimit>(Where(), nullptr);
  ASSERT_EQ(rows.size(), 18u);
  EXPECT_EQ(rows.back().rate, 5);
}

TEST_P(TablesOnBackend, KeyRelationFailureIsLoggedAndReported) {
  std::ostringstream out;
  // Log output goes to a local stream so that the text can be searched. It is detached again
  // below, before the stream goes out of scope.
  jotlog::SetOutput(&out);
  jotlog::Logger logger;
  std::string err;
  ProxyOrderKeyRelation rel;
  rel.trading_day = 20240105;
  rel.front_user_key = "f'1";
  rel.back_user_key = "7";
  EXPECT_TRUE(SaveKeyRelation(db(), rel, logger, &err)) << err;
  // Dropping one relation table makes the save of that type fail, while the row saved in the other
  // table stays readable for the last check.
  ASSERT_TRUE(t_->Exec("DROP TABLE \"RealExecOrderKeyRelation\"", nullptr, &err)) << err;
  RealExecOrderKeyRelation real;
  real.back_account_id = 3;
  EXPECT_FALSE(SaveKeyRelation(db(), real, logger, &err));
  EXPECT_FALSE(err.empty());
  jotlog::SetOutput(nullptr);
  EXPECT_NE(out.str().find("save key relation failed"), std::string::npos);
  // The log entry must name the table, since the same message text serves several relation types.
  EXPECT_NE(out.str().find("RealExecOrderKeyRelation"), std::string::npos);
  std::vector<ProxyOrderKeyRelation> rows = db().Select<ProxyOrderKeyRelation>(Where(), nullptr);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].front_user_key, "f'1");
}

TEST_P(TablesOnBackend, SelectSliceOfTransfers) {
  std::string err;
  const long kMax = LONG_MAX;
  // A slice of an empty table is empty, even when a negative start asks for the last row.
  EXPECT_TRUE(db().SelectSlice<TransferRecord>(Where(), nullptr, -1, kMax, "id").empty());
  std::vector<TransferRecord> rows;
  for (int i = 1; i <= 20; ++i) {
    TransferRecord r;
    r.trading_day = 20240105;
    r.trader_id = i % 3;
    // 37 and 20 have no common factor, so i = 1 to 20 gives each remainder once and ordering by
    // amount has no ties.
    r.amount = (i * 37) % 20;  // distinct amounts 0..19
    r.transaction_type = TransferTransactionType::WITHDRAW;
    rows.push_back(r);
  }
  ASSERT_TRUE(db().BatchInsert(rows, &err)) << err;
  auto ids = [](const std::vector<TransferRecord>& v) {
    std::vector<long> out;
    for (auto& r : v) out.push_back(r.id);
    return out;
  };
  EXPECT_EQ(ids(db().SelectSlice<TransferRecord>(Where(), nullptr, -1, kMax, "id")), std::vector<long>{20});
  // Negative bounds count from the end and the end bound is left out. With 20 rows, -10 is id 11
  // and -2 is id 19, so the slice stops at 18.
  EXPECT_EQ(ids(db().SelectSlice<TransferRecord>(Where(), nullptr, -10, -2, "id")),
            (std::vector<long>{11, 12, 13, 14, 15, 16, 17, 18}));
  // Non-negative bounds count from 1 here, not from 0: 5 to 9 gives ids 5 to 8. With an open end
  // the slice from 5 holds 20 - 4 = 16 rows. Ids and positions coincide in this table.
  EXPECT_EQ(ids(db().SelectSlice<TransferRecord>(Where(), nullptr, 5, 9, "")), (std::vector<long>{5, 6, 7, 8}));
  EXPECT_EQ(db().SelectSlice<TransferRecord>(Where(), nullptr, 5, kMax, "id").size(), 16u);
  // A positive start with a negative end is a wrong call and throws, where a database failure
  // would be reported as an error text.
  EXPECT_THROW(db().SelectSlice<TransferRecord>(Where(), nullptr, 5, -1, "id"), std::invalid_argument);
  // The three largest amounts 19, 18, 17 belong to ids 7, 14, 1 (37*i mod 20);
  // the slice comes back in id order.
  EXPECT_EQ(ids(db().SelectSlice<TransferRecord>(Where(), nullptr, -3, kMax, "amount")), (std::vector<long>{1, 7, 14}));
  // The filter applies before the slice. Trader 1 owns ids 1, 4, 7 up to 19, so the last of its
  // rows is 19, although the table ends at 20.
  EXPECT_EQ(db().SelectSlice<TransferRecord>(Where::Eq("trader_id", 1), nullptr, -1, kMax, "id").at(0).id, 19);
}

TEST_P(TablesOnBackend, PostedErrorListenerRunsOnlyWhenDrained) {
  std::vector<std::function<void()>> queue;
  std::vector<std::string> seen;
  // The first callback receives a task to run later and the second receives the error text.
  // Queueing the tasks here lets the test decide when the listener runs.
  bool registered = SetPostedErrorListener(
      db(), "db_bug", [&](std::function<void()> task) { queue.push_back(std::move(task)); },
      [&](const std::string& text) { seen.push_back(text); });
  // The call reports whether a listener was installed, which is expected on PostgreSQL alone.
  EXPECT_EQ(registered, pg());
  std::string err;
  ASSERT_TRUE(t_->Exec("DROP TABLE \"Role\"", nullptr, &err)) << err;
  // The table is gone, so this read fails. The failure may only queue a task, and the listener
  // must not be called from inside the database call.
  db().Select<Role>(Where(), nullptr);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(queue.size(), pg() ? 1u : 0u);
  for (auto& task : queue) task();
  if (pg()) {
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("Role"), std::string::npos);
  }
}

TEST_P(TablesOnBackend, UnknownWordsAndNullsReadAsTheFreshRecord) {
  std::string err;
  // Each record is stored with an enum value other than its default, so a later read that gives
  // the default proves that the odd text caused it.
  Trader trader;
  trader.trader_type = TraderType::FRONT;
  ASSERT_TRUE(db().Insert(trader, &err)) << err;
  DbPositionSnap pos;
  pos.direction = hwlib::future::Direction::SELL;
  pos.hedge_type = hwlib::future::PositionHedgeType::HEDGE;
  ASSERT_TRUE(db().Insert(pos, &err)) << err;
  DbSettlement settlement;
  settlement.state = SettlementState::SUCCESS;
  ASSERT_TRUE(db().Insert(settlement, &err)) << err;
  AbnormalTradeLog trade;
  trade.offset = hwlib::future::Offset::CLOSE_TODAY;
  ASSERT_TRUE(db().Insert(trade, &err)) << err;
  UserLoginRecord login;
  login.login_result = UserLoginResultType::SUCCEEDED;
  ASSERT_TRUE(db().Insert(login, &err)) << err;

  // These values bypass the typed layer, which would write just the words it knows. They are
  // lower-case words and NULLs, and "offset" is quoted because it is an SQL keyword.
  const char* updates[] = {
      "UPDATE \"Trader\" SET trader_type='front'",
      "UPDATE \"PositionSnap\" SET direction='buy', hedge_type=NULL",
      "UPDATE \"Settlement\" SET state='init'",
      "UPDATE \"AbnormalTradeLog\" SET \"offset\"='close_today'",
      "UPDATE \"UserLoginRecords\" SET login_result=NULL",
  };
  for (const char* sql : updates) ASSERT_TRUE(t_->Exec(sql, nullptr, &err)) << sql << err;

  EXPECT_EQ(db().Select<Trader>(Where(), nullptr).at(0).trader_type, TraderType::INVALID);
  DbPositionSnap pos_back = db().Select<DbPositionSnap>(Where(), nullptr).at(0);
  // Compared with a fresh record instead of a literal, because the rule is that an unreadable
  // value leaves the field at its default.
  EXPECT_EQ(pos_back.direction, DbPositionSnap().direction);
  EXPECT_EQ(pos_back.hedge_type, DbPositionSnap().hedge_type);
  EXPECT_EQ(db().Select<DbSettlement>(Where(), nullptr).at(0).state, SettlementState::INIT);
  EXPECT_EQ(db().Select<AbnormalTradeLog>(Where(), nullptr).at(0).offset, hwlib::future::Offset(0));
  // A login without a stored result reads as failed, so it cannot pass for a successful one.
  EXPECT_EQ(db().Select<UserLoginRecord>(Where(), nullptr).at(0).login_result, UserLoginResultType::FAILED);
}

// Raw text of one column of the first row of a table.
std::string RawCell(TestDb& t, const std::string& table, const std::string& column) {
  std::vector<std::vector<std::string>> rows;
  std::string err;
  // Ordering by id makes the first row the one inserted first.
  EXPECT_TRUE(t.Exec("SELECT \"" + column + "\" FROM \"" + table + "\" ORDER BY id", &rows, &err)) << err;
  // The marker keeps an empty table apart from a cell that holds an empty string.
  return rows.empty() ? std::string("<none>") : rows[0][0];
}

TEST_P(TablesOnBackend, JsonColumnsAreStoredCompact) {
  std::string err;
  DbLmMemo memo;
  memo.memo.user_info = "abc";
  ASSERT_TRUE(db().Insert(memo, &err)) << err;
  Channel channel;
  // Given as b, a and stored as a, b: the members are kept sorted, so the order of insertion is
  // lost.
  channel.members = {"b", "a"};
  ASSERT_TRUE(db().Insert(channel, &err)) << err;
  Message message;
  // The string is built explicitly because std::any would otherwise hold a const char*, and the
  // entry would no longer have the std::string type that is expected on reading.
  message.content.variable_value = {1.5, std::string("x"), true};
  ASSERT_TRUE(db().Insert(message, &err)) << err;
  RiskControlRule rule;
  rule.variable_value = {1.5, std::string("x"), true};
  rule.actions.forbid_trade = true;
  rule.mode = -1;
  rule.check_time = "REGULAR_INSERT";
  ASSERT_TRUE(db().Insert(rule, &err)) << err;

  if (!pg()) {  // jsonb hands back its own normal form; SQLite the text as written
    EXPECT_EQ(RawCell(*t_, "DbLmMemo", "memo"), R"({"user_info":"abc"})");
    EXPECT_EQ(RawCell(*t_, "Channel", "members"), R"(["a","b"])");
    // A list that was never filled is stored as an empty array, not as NULL.
    EXPECT_EQ(RawCell(*t_, "Message", "read_members"), "[]");
    EXPECT_EQ(RawCell(*t_, "RiskControlRule", "variable_value"), R"([1.5,"x",true])");
    EXPECT_EQ(RawCell(*t_, "RiskControlRule", "actions"),
              R"({"forbid_trade":true,"forbid_open":false,"forbid_close":false,"cancel_order":false,)"
              R"("clear_position":false})");
    // Nested records write every field, defaults included, in a fixed order. Adding or reordering
    // a field changes this text.
    EXPECT_EQ(RawCell(*t_, "Message", "content"),
              R"({"id":-1,"text":"","risk_rule_id":-1,"risk_rule_name":"","user_id":"","user_name":"",)"
              R"("when":-1,"expression":"","variable_value":[1.5,"x",true],"actions":{"forbid_trade":false,)"
              R"("forbid_open":false,"forbid_close":false,"cancel_order":false,"clear_position":false},"time":-1})");
  }
  RiskControlRule back = db().Select<RiskControlRule>(Where(), nullptr).at(0);
  EXPECT_EQ(back.mode, -1);
  EXPECT_EQ(back.check_time, "REGULAR_INSERT");
  EXPECT_TRUE(back.actions.forbid_trade);
  ASSERT_EQ(back.variable_value.size(), 3u);
  // std::any_cast throws when the held type differs, so these lines check that number, string and
  // boolean each come back as their own C++ type, as well as their values.
  EXPECT_EQ(std::any_cast<double>(back.variable_value[0]), 1.5);
  EXPECT_EQ(std::any_cast<std::string>(back.variable_value[1]), "x");
  EXPECT_EQ(std::any_cast<bool>(back.variable_value[2]), true);
}

TEST_P(TablesOnBackend, MemoReadsTolerateOddText) {
  if (pg()) GTEST_SKIP() << "jsonb accepts only JSON, so odd texts cannot be stored";
  std::string err;
  struct Case {
    const char* stored;
    const char* text;
  };
  // Each stored entry is a complete SQL literal with its own quotes, which is how NULL can stand
  // in the same list. A byte order mark before the object is skipped; a number in place of the
  // text, broken JSON, an array and NULL all read as an empty memo.
  const Case cases[] = {
      {"'\xEF\xBB\xBF{\"user_info\":\"x\"}'", "x"},
      {"'{\"user_info\":5}'", ""},
      {"'not json'", ""},
      {"'[1]'", ""},
      {"NULL", ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(t_->Exec(std::string("INSERT INTO [DbLmMemo] (memo) VALUES (") + c.stored + ")", nullptr, &err)) << err;
  }
  std::vector<DbLmMemo> rows = db().Select<DbLmMemo>(Where(), nullptr);
  // An unreadable memo must not drop its row. The loop below also relies on this, since it pairs
  // rows with cases by index.
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].memo.user_info, cases[i].text) << cases[i].stored;
}

// Callers walk the lots without testing each entry.
TEST_P(TablesOnBackend, PositionLotsReadBackWithoutNullEntries) {
  std::string err;
  DbPositionSnap pos;
  ASSERT_TRUE(db().Insert(pos, &err)) << err;
  ASSERT_TRUE(t_->Exec(R"(UPDATE "PositionSnap" SET his_position_details='[{"open_exchange_order_id":5},{"volume":2}]', )"
                       R"(today_position_details='[null,{"volume":3}]')",
                       nullptr, &err))
      << err;
  DbPositionSnap back = db().Select<DbPositionSnap>(Where(), nullptr).at(0);
  // Objects that name just one field still become lots; the other fields need not be present.
  EXPECT_EQ(back.his_position_details.size(), 2u);
  for (const auto& lot : back.his_position_details) EXPECT_NE(lot, nullptr);
  // The JSON null becomes a lot of its own and is not dropped, so the list keeps its length and
  // order, and volume 3 is still the last entry.
  ASSERT_EQ(back.today_position_details.size(), 2u);
  // This loop asserts, unlike the one above, because the next check dereferences the last entry.
  for (const auto& lot : back.today_position_details) ASSERT_NE(lot, nullptr);
  EXPECT_EQ(back.today_position_details.back()->volume, 3);
}

TEST_P(TablesOnBackend, StoredNumbersFollowTheColumnType) {
  std::string err;
  DbExerciseStatement line;
  line.price = 1.23456;
  ASSERT_TRUE(db().Insert(line, &err)) << err;
  DbPositionSnap pos;
  pos.close_price = std::nan("");
  ASSERT_TRUE(db().Insert(pos, &err)) << err;
  TradeModeConfig mode;
  mode.mode = 3;
  mode.backend_id = -1;
  ASSERT_TRUE(db().Insert(mode, &err)) << err;
  Role admin;
  admin.permission = 4294967295L;
  ASSERT_TRUE(db().Insert(admin, &err)) << err;

  // The PostgreSQL column keeps four decimals, so 1.23456 comes back as 1.2346. SQLite returns the
  // double as it was given.
  EXPECT_DOUBLE_EQ(db().Select<DbExerciseStatement>(Where(), nullptr).at(0).price, pg() ? 1.2346 : 1.23456);
  // NaN is not equal to itself, so an equality check would fail even on a correct round trip.
  EXPECT_TRUE(std::isnan(db().Select<DbPositionSnap>(Where(), nullptr).at(0).close_price));
  TradeModeConfig mode_back = db().Select<TradeModeConfig>(Where(), nullptr).at(0);
  EXPECT_EQ(mode_back.mode, 3);
  EXPECT_EQ(mode_back.backend_id, -1);
  // The raw text shows a plain integer. Squeezed into 32 signed bits the value would have become
  // -1.
  EXPECT_EQ(RawCell(*t_, "Role", "permission"), "4294967295");
  EXPECT_EQ(db().Select<Role>(Where(), nullptr).at(0).permission, 4294967295L);
}

TEST_P(TablesOnBackend, PasswordsNeverReachTheLog) {
  std::ostringstream out;
  jotlog::SetOutput(&out);
  std::string err;
  User user;
  user.password = "$2b$10$userhashuserhash";
  Trader trader;
  trader.password = "$2b$10$traderhashtrader";
  BackendAccount account;
  account.password = "encryptedbrokerpw";
  // Results are collected here and asserted after the log is detached, so a failed write cannot
  // leave the logger pointing at the local stream.
  bool ok = db().Insert(user, &err) && db().Insert(trader, &err) && db().Insert(account, &err) &&
            db().Update(user, &err) && db().Update(trader, &err) && db().Update(account, &err);
  // The reads must run while the log is captured, because results are logged too and would be
  // another place for a password to show.
  std::vector<User> users = db().Select<User>(Where(), nullptr);
  std::vector<Trader> traders = db().Select<Trader>(Where(), nullptr);
  std::vector<BackendAccount> accounts = db().Select<BackendAccount>(Where(), nullptr);
  jotlog::SetOutput(nullptr);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(users.at(0).password, user.password);
  EXPECT_EQ(traders.at(0).password, trader.password);
  EXPECT_EQ(accounts.at(0).password, account.password);
  // Proves that reads were logged at all; with an empty log the search below would pass without
  // testing anything.
  EXPECT_NE(out.str().find("select result"), std::string::npos);
  // Fragments are searched instead of whole passwords, so a shortened or partly masked value would
  // be found as well.
  for (const char* secret : {"userhash", "traderhash", "encryptedbrokerpw"}) {
    EXPECT_EQ(out.str().find(secret), std::string::npos) << secret;
  }
}

TEST_P(TablesOnBackend, NewestTraderLoginOfABackendAccount) {
  std::string err;
  const long base = 1700000000000000000L;
  // The wanted row is the second one: backend 8 has a later login, and the last row inserted for
  // backend 7 is its oldest. Leaving out the filter or ordering by id would therefore pick a wrong
  // row.
  const std::pair<long, long> logins[] = {{7, base + 3000}, {7, base + 9000}, {8, base + 99000}, {7, base + 1000}};
  for (auto [backend, ts] : logins) {
    TraderLoginRecords r;
    r.backend_id = backend;
    r.timestamp = ts;
    r.client_port = 50000;
    r.client_system_info = "sys 'info'";
    ASSERT_TRUE(db().Insert(r, &err)) << err;
  }
  std::vector<TraderLoginRecords> newest =
      db().SelectSlice<TraderLoginRecords>(Where::Eq("backend_id", 7), &err, -1, kSliceNoEnd, "timestamp");
  ASSERT_EQ(newest.size(), 1u) << err;
  EXPECT_EQ(newest[0].id, 2);
  // Near 1.7e18 a double can only step by 256, so base + 9000 would turn into base + 8960. The
  // exact match shows that the timestamp stays an integer throughout.
  EXPECT_EQ(newest[0].timestamp, base + 9000);
  EXPECT_EQ(newest[0].client_system_info, "sys 'info'");
}

// The backend name becomes the suffix of the test name, so gtest requires it to be made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, TablesOnBackend, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& info) { return testing::BackendName(info.param); });

TEST(OpenDatabase, ChoosesTheDriverByName) {
  jotlog::Logger logger;
  std::string err;
  DbSettings s;
  // The driver name is matched with its exact case, so this spelling is refused with a message and
  // no database is opened.
  s.db_driver = "sqlite";
  EXPECT_EQ(OpenDatabase(s, logger, true, &err), nullptr);
  EXPECT_EQ(err, "配置文件中 db_driver 必须是 SQLite 或 PostgreSQL (大小写敏感)");
  s.db_driver = "SQLite";
  s.db_name = (std::filesystem::temp_directory_path() / "lm_dbt_open.sqlite").string();
  auto db = OpenDatabase(s, logger, true, &err);
  ASSERT_NE(db, nullptr) << err;
  EXPECT_NE(db->sqlite, nullptr);
  // The database object is released first, so the file is no longer in use when it is removed.
  db.reset();
  std::filesystem::remove(s.db_name);
}

TEST(OpenDatabase, PostgresByHostAndPortOrBySocket) {
  testing::PgInfo info;
  ASSERT_TRUE(testing::ReadPgInfo(&info));
  jotlog::Logger logger;
  std::string err;
  DbSettings s;
  s.db_driver = "PostgreSQL";
  s.db_server = info.host;
  s.db_port = info.port;
  s.db_uid = info.user;
  s.db_name = info.dbname;
  s.db_unix_socket_directories = info.socket_dir;
  // The socket form passes no port; libpq then takes the cluster's from PGPORT.
  setenv("PGPORT", info.port.c_str(), 1);
  // The same settings serve both ways in, and just the flag changes between host with port and
  // socket directory.
  for (bool socket : {false, true}) {
    auto db = OpenDatabase(s, logger, socket, &err);
    ASSERT_NE(db, nullptr) << err;
    EXPECT_NE(db->pg, nullptr);
  }
  s.db_name = "no_such_database";
  EXPECT_EQ(OpenDatabase(s, logger, false, &err), nullptr);
  // The server's reason must reach the caller, and it names the missing database.
  EXPECT_NE(err.find("no_such_database"), std::string::npos);
}

// Each way in works with the other way's settings broken, so a connection
// that took the wrong way fails.
TEST(OpenDatabase, TakesTheSocketOnlyWhenAskedAndConfigured) {
  testing::PgInfo info;
  ASSERT_TRUE(testing::ReadPgInfo(&info));
  setenv("PGPORT", info.port.c_str(), 1);
  jotlog::Logger logger;
  struct Case {
    bool use_socket;
    std::string server, port, socket_dir;
    bool via_socket;  // expected; empty host and port settings fail
  };
  // The test counts on nothing listening on this port, so a TCP attempt with it fails.
  const std::string closed_port = "1";
  // The first case can connect only through the socket and the second only through host and port.
  // The third asks for the socket without a configured directory and must fall back to host and
  // port.
  const Case cases[] = {
      {true, info.host, closed_port, info.socket_dir, true},
      {false, info.host, info.port, "/no/such/socket/dir", false},
      {true, info.host, info.port, "", false},
  };
  for (const Case& c : cases) {
    DbSettings s;
    s.db_driver = "PostgreSQL";
    s.db_server = c.server;
    s.db_port = c.port;
    s.db_uid = info.user;
    s.db_name = info.dbname;
    s.db_unix_socket_directories = c.socket_dir;
    std::string err;
    auto db = OpenDatabase(s, logger, c.use_socket, &err);
    ASSERT_NE(db, nullptr) << c.use_socket << " " << c.socket_dir << ": " << err;
    ASSERT_NE(db->pg, nullptr);
    // For a Unix socket connection PQhost returns the directory path, and for TCP the host, so it
    // shows which way was taken.
    EXPECT_EQ(std::string(PQhost(db->pg->conn)), c.via_socket ? info.socket_dir : info.host);
  }
}

}  // namespace
}  // namespace db

}  // namespace lm

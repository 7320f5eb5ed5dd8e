// The hold a server keeps on its database: one holder at a time, the holder named to the
// refused, the holder's own connections unhindered, and nothing left behind by a killed holder.
#include "db/db_hold.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/base_test_child.h"
#include "db/db_access.h"
#include "db/db_test_util.h"

namespace lm {

namespace dbtest {
namespace {

class DbHoldTest : public DbFixture {
 protected:
  std::unique_ptr<DatabaseHold> Hold(std::string* err) {
    if (!pg()) return DatabaseHold::OnSqlite((dir / "lm.db").string(), err);
    auto p = PgParams();
    return DatabaseHold::OnPostgres(p["host"], p["port"], p["user"], "", PgTestDatabase(), logger, err);
  }
  // What a refusal names: the database and the holder's process.
  std::string HeldBy(pid_t pid) {
    const std::string what = pg() ? "the database " + PgTestDatabase() + " (schema public)"
                                  : "the database " + (dir / "lm.db").string();
    return what + " is held by another process (pid " + std::to_string(pid);
  }
};
INSTANTIATE_TEST_SUITE_P(Backends, DbHoldTest, testing::Values(Backend::kSqlite, Backend::kPostgres), BackendName);

TEST_P(DbHoldTest, OneHolderAtATimeWhoseConnectionsWorkOn) {
  std::string err;
  auto first = Hold(&err);
  ASSERT_TRUE(first) << err;
  auto second = Hold(&err);
  EXPECT_FALSE(second);
  EXPECT_EQ(err.rfind(HeldBy(getpid()), 0), 0u) << err;

  // The holder's own connections, two of them, read and write beside the hold.
  auto other = Open(&err);
  ASSERT_TRUE(other) << err;
  Recreate<Pair>();
  Pair a{-1, 1, "a"};
  Pair b{-1, 2, "b"};
  EXPECT_TRUE(db->Insert(a, &err)) << err;
  EXPECT_TRUE(other->Insert(b, &err)) << err;
  EXPECT_EQ(other->Select<Pair>(Where(), &err).size(), 2u) << err;

  first.reset();
  EXPECT_TRUE(Hold(&err)) << err;
}

TEST_P(DbHoldTest, AKilledHolderLeavesNothingThatBlocks) {
  hwlib::test::HoldingChild child;
  ASSERT_TRUE(child.Start([this] {
    static std::unique_ptr<DatabaseHold> held;
    std::string err;
    held = Hold(&err);
    return held != nullptr;
  }));
  std::string err;
  EXPECT_FALSE(Hold(&err));
  EXPECT_EQ(err.rfind(HeldBy(child.Pid()), 0), 0u) << err;
  // PostgreSQL ends the killed holder's session once it reads the closed connection: the
  // next hold waits for that instead of refusing.
  child.Kill();
  EXPECT_TRUE(Hold(&err)) << err;
}

TEST_P(DbHoldTest, ADatabaseThatCannotBeReachedIsNotHeld) {
  std::string err;
  std::unique_ptr<DatabaseHold> hold;
  if (pg()) {
    auto p = PgParams();
    hold = DatabaseHold::OnPostgres(p["host"], p["port"], p["user"], "secret-pw", "no_such_db", logger, &err);
    EXPECT_EQ(err.find("secret-pw"), std::string::npos) << err;
  } else {
    hold = DatabaseHold::OnSqlite((dir / "absent" / "lm.db").string(), &err);
  }
  EXPECT_FALSE(hold);
  EXPECT_NE(err.find(pg() ? "the database no_such_db cannot be held: " : "cannot open"), std::string::npos) << err;
}

}  // namespace
}  // namespace dbtest

}  // namespace lm

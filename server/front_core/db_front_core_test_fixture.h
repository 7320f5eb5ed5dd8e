// The fixture of the persistence tests: one fresh database per back end with the schema,
// a row counter and a trigger that refuses inserts into a table.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db_tables/schema.h"
#include "db_tables/db_test_database.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core_impl.h"
#include "front_core/front_core_test_fakes.h"
#include "jotlog/jotlog.h"

namespace lm {

using TestBackend = db::testing::Backend;
using db::testing::TestDb;

// Googletest builds a new fixture object for each test and parameter, so no rows or triggers pass
// from one test to the next.
class DbFrontCoreTest : public ::testing::TestWithParam<TestBackend> {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use t_ without
  // checking it. An unreachable back end therefore fails its tests instead of skipping them.
  void SetUp() override {
    t_ = TestDb::Open(GetParam());
    ASSERT_TRUE(t_) << "cannot open " << db::testing::BackendName(GetParam());
    std::string err;
    ASSERT_TRUE(db::InitSchema(t_->db(), &err)) << err;
  }
  bool pg() const { return GetParam() == TestBackend::kPostgres; }
  // Each call builds a new service on the same handle, so what one call saves can reach the next
  // only through the database.
  DBFrontCore service() { return DBFrontCore(t_->handle()); }
  // PostgreSQL folds unquoted names to lower case, so mixed-case table names need the quotes. A
  // failed query is recorded as a test failure and counts as 0.
  size_t Count(const std::string& table) {
    std::vector<std::vector<std::string>> rows;
    std::string err;
    const std::string sql = pg() ? "SELECT count(*) FROM \"" + table + "\"" : "SELECT count(*) FROM [" + table + "]";
    EXPECT_TRUE(t_->Exec(sql, &rows, &err)) << err;
    return rows.empty() ? 0 : std::stoul(rows[0][0]);
  }
  void RefuseInserts(const std::string& table) {
    std::string err;
    if (pg()) {
      // A PostgreSQL trigger needs a function to call. OR REPLACE lets a test block a second
      // table, while the trigger name carries the table and so works once per table.
      ASSERT_TRUE(t_->Exec("CREATE OR REPLACE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
                           "'refused'; END; $$ LANGUAGE plpgsql",
                           nullptr, &err))
          << err;
      ASSERT_TRUE(t_->Exec("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON \"" + table +
                               "\" FOR EACH ROW EXECUTE FUNCTION refuse()",
                           nullptr, &err))
          << err;
    } else {
      // ABORT undoes just the failing statement and leaves the transaction open, so rolling back
      // the earlier steps is up to the code under test.
      ASSERT_TRUE(t_->Exec("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON [" + table +
                               "] BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, &err))
          << err;
    }
  }
  // Each core gets its own fakes but the shared database handle, so calling this twice in a test
  // imitates a restart.
  std::shared_ptr<FrontCoreImpl> NewCore() {
    auto md = std::make_shared<testing::FakeMdService>();
    md->Add("SHFE", "rb2501", hwlib::md::ProductClass::FUTURE, 10);
    return std::dynamic_pointer_cast<FrontCoreImpl>(FrontCore::Create(
        nullptr, t_->handle(), md, std::make_shared<testing::FakeRateService>(), nullptr, logger_, nullptr));
  }

  jotlog::Logger logger_;
  std::unique_ptr<TestDb> t_;
};

}  // namespace lm

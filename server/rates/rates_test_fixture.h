// Test fixture over a fresh test database on each back end; PostgreSQL cases skip when no
// cluster is configured (outside CTest).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "db_tables/db_test_database.h"

namespace lm {

class BackendTest : public testing::TestWithParam<db::testing::Backend> {
 protected:
  void SetUp() override {
    jotlog::SetOutput(&log_);
    if (GetParam() == db::testing::Backend::kPostgres && !std::getenv("LM_PG_CONNINFO_FILE")) {
      GTEST_SKIP() << "no PostgreSQL cluster";
    }
    t_ = db::testing::TestDb::Open(GetParam());
    ASSERT_TRUE(t_) << "test database did not open";
  }
  void TearDown() override {
    t_.reset();
    jotlog::SetOutput(nullptr);
  }

  std::ostringstream log_;
  std::unique_ptr<db::testing::TestDb> t_;
};

inline std::string BackendParamName(const testing::TestParamInfo<db::testing::Backend>& info) {
  return info.param == db::testing::Backend::kSqlite ? "Sqlite" : "Postgres";
}

}  // namespace lm

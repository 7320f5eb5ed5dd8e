// The statement results cache and the commission switch, on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include "settlement/settlement_test_fixture.h"
#include "db_tables/table_ops.h"
#include "settlement/settlement_adjust_commission.h"
#include "settlement/settlement_result.h"

namespace lm {
namespace {

class StoreTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string err;
    ASSERT_TRUE(db::InitSchema(t_->db(), &err)) << err;
  }
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    std::string err;
    EXPECT_TRUE(t_->Exec(sql, &rows, &err)) << err;
    return rows;
  }
  jotlog::Logger logger_;
};

TEST_P(StoreTest, ResultsAreReadThroughAndReplaced) {
  SettlementResult results(t_->handle());
  const std::string key = "o'brien";  // a quote in the key is a value like any other
  EXPECT_EQ(results.GetResult(20261217, key), nullptr);
  // Two rows left by an older writer: the lower id is the result; the next write leaves one.
  ASSERT_TRUE(t_->Exec("INSERT INTO \"Settlement\" (trading_day, user_key, state, settlement) VALUES "
                       "(20261217, 'o''brien', 'UNMATCHED', 'first'), (20261217, 'o''brien', 'SUCCESS', 'second'), "
                       "(20261218, 'o''brien', 'BOGUS', 'third'), (20261219, 'o''brien', NULL, 'fourth')"));
  auto first = results.GetResult(20261217, key);
  ASSERT_NE(first, nullptr);  // missing rows were not remembered
  EXPECT_EQ(first->settlement, "first");
  EXPECT_EQ(first->state, SettlementState::UNMATCHED);
  EXPECT_EQ(results.GetResult(20261218, key)->state, SettlementState::INIT);
  EXPECT_EQ(results.GetResult(20261219, key)->state, SettlementState::INIT);

  LmSettlementResult next = *first;
  next.state = SettlementState::SUCCESS;
  std::string err;
  ASSERT_TRUE(results.UpdateResult(next, &err)) << err;
  EXPECT_EQ(Rows("SELECT state FROM \"Settlement\" WHERE trading_day = 20261217"),
            (std::vector<std::vector<std::string>>{{"SUCCESS"}}));
  EXPECT_EQ(results.GetResult(20261217, key)->state, SettlementState::SUCCESS);
  EXPECT_EQ(first->state, SettlementState::UNMATCHED);  // holders of the old record keep it
  EXPECT_EQ(results.GetResult(20261218, key)->settlement, "third");

  // A failed write keeps the cached record.
  ASSERT_TRUE(t_->Exec("DROP TABLE \"Settlement\""));
  next.state = SettlementState::UNMATCHED;
  EXPECT_FALSE(results.UpdateResult(next, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(results.GetResult(20261217, key)->state, SettlementState::SUCCESS);
}

TEST_P(StoreTest, CommissionSwitch) {
  auto make = [&] {
    return SettlementAdjustCommission(t_->handle(), nullptr, nullptr, nullptr, nullptr, logger_);
  };
  const std::string rows_sql = "SELECT config_key, config_value, config_desc FROM \"SysConfig\"";
  EXPECT_FALSE(make().GetAutoAdjustFlag());
  const auto created = Rows(rows_sql);
  EXPECT_EQ(created, (std::vector<std::vector<std::string>>{{"AUTO_ADJUST_COMMISSION", "false", "结算对账自动调整手续费"}}));
  EXPECT_FALSE(make().GetAutoAdjustFlag());
  EXPECT_EQ(Rows(rows_sql).size(), 1u);
  const auto id = Rows("SELECT id FROM \"SysConfig\"");

  std::string err;
  auto setter = make();
  ASSERT_TRUE(setter.SetAutoAdjustFlag(true, &err)) << err;
  EXPECT_TRUE(setter.GetAutoAdjustFlag());
  EXPECT_TRUE(make().GetAutoAdjustFlag());
  ASSERT_TRUE(setter.SetAutoAdjustFlag(true, &err)) << err;  // the same value again
  EXPECT_EQ(Rows("SELECT id FROM \"SysConfig\""), id);

  ASSERT_TRUE(t_->Exec("UPDATE \"SysConfig\" SET config_value = 'True'"));
  EXPECT_FALSE(make().GetAutoAdjustFlag());

  // No row to write (its creation failed): the switch refuses and keeps its value.
  ASSERT_TRUE(t_->Exec("DELETE FROM \"SysConfig\""));
  ASSERT_TRUE(t_->Exec("DROP TABLE \"SysConfig\""));
  auto broken = make();
  EXPECT_FALSE(broken.SetAutoAdjustFlag(true, &err));
  EXPECT_FALSE(broken.GetAutoAdjustFlag());
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest,
                         ::testing::Values(db::testing::Backend::kSqlite, db::testing::Backend::kPostgres),
                         BackendParamName);

}  // namespace
}  // namespace lm

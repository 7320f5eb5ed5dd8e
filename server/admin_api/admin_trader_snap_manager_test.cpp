/*
 * Feeds small archives packed in memory to the snapshot import, then looks for the outcome in the
 * user registry, the live front core and the stored rows. An accepted archive has to show up in
 * all three, a refused one in none. Each import runs over the fixture's own objects, so the tests
 * can read its effects through users_, front_ and t_. The suite runs once for each database
 * backend.
 */
#include "settlement/settlement_test_fixture.h"

#include "admin_api/admin_trader_snap_manager.h"
#include <limits>

#include "db_tables/table_access.h"
#include "front_core/db_front_core.h"
#include "tools/monitoring_archive.h"

namespace lm {
namespace {

class SnapManagerTest : public testing::SettlementFixture {
 protected:
  // GTEST_SKIP and ASSERT leave just the function they stand in, so a base set-up that stopped
  // early still returns here. The group is added after a complete one, and imported accounts need
  // it.
  void SetUp() override {
    SettlementFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    AddGroup("localsim", 1, TradeMode::SIM, -1);
  }
  bool Import(const std::vector<lm::tools::ZipEntry>& entries, std::vector<ImportedTrader>* created, std::string* err) {
    auto m = AdminTraderSnapManager::Create(t_->handle(), users_, md_, front_, t_->logger);
    return m->InputSnapArchive(lm::tools::WriteZip(entries), testing::kDay, created, err);
  }
  // cny is spliced in as the inside of the accounts object, so an empty one gives a user without a
  // CNY account; the three earlier-day long lots are there either way.
  static std::string Tree(const std::string& user, const std::string& cny) {
    return R"({"user_id":")" + user + R"(","accounts":{)" + cny + R"(},"positions":{"SHFE.rb2605":{"exchange_id":"SHFE",)" +
           R"("instrument_id":"rb2605","volume_long_his":3}}})";
  }
};

TEST_P(SnapManagerTest, ImportedAccountsAreLiveAndStored) {
  std::vector<ImportedTrader> created;
  std::string err;
  // The file states no balance: 5000 + 10 must give the 5010 checked below.
  ASSERT_TRUE(Import({{"a.json", Tree("imported-account1", R"("CNY":{"currency":"CNY","pre_balance":5000,"deposit":10})")}},
                     &created, &err))
      << err;
  ASSERT_EQ(created.size(), 1u);
  auto trader = users_->GetTrader("imported-account1");
  ASSERT_TRUE(trader);
  EXPECT_EQ(trader->group_id, users_->GetGroup("localsim")->id);
  EXPECT_TRUE(users_->GetTrader("imported-account1", created[0].password)) << "the shown password is the trader's";

  // The live core holds them: the next trading day opens from it.
  auto reader = front_->GetDb()->GetReader(0);
  auto account = reader->GetNode<LmAccount>(hwlib::future::AccountBase::MakeKey("imported-account1", 0, "CNY"));
  ASSERT_NE(account, nullptr);
  EXPECT_DOUBLE_EQ(account->content->balance, 5010) << "balance recomputed from the file's funds";
  EXPECT_EQ(account->content->lm_account_id, trader->id);
  auto position = reader->GetNode<LmPosition>(hwlib::future::PositionBase::MakeKey("imported-account1", 0, "SHFE.rb2605"));
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(position->content->subpos_long_spec.volume_his, 3);
  // A separate DBFrontCore reads the day's rows from the database, which the live nodes above
  // cannot prove.
  EXPECT_EQ(DBFrontCore(t_->handle()).GetAccountSnapForTraders(testing::kDay, {trader}, &err).size(), 1u);
  EXPECT_EQ(log_.str().find(created[0].password), std::string::npos) << "the password is never logged";
}

// The first archive pairs a good account with a bad one, and the good one must vanish too. The
// second holds one entry of 1048577 bytes, one more than kMaxSnapEntryBytes.
TEST_P(SnapManagerTest, RefusedImportLeavesNothing) {
  struct Case {
    std::vector<lm::tools::ZipEntry> entries;
    const char* message;
  } cases[] = {
      {{{"a.json", Tree("first-good-account", R"("CNY":{"pre_balance":1})")},
        {"b.json", Tree("second-without-cny", "")}},
       "快照缺少CNY资金账户"},
      {{{"big.json", std::string((1u << 20) + 1, ' ')}}, "压缩文件格式错误"},
  };
  for (const auto& c : cases) {
    std::vector<ImportedTrader> created;
    std::string err;
    EXPECT_FALSE(Import(c.entries, &created, &err));
    EXPECT_EQ(err, c.message);
    EXPECT_TRUE(created.empty());
    EXPECT_FALSE(users_->GetTrader("first-good-account"));
    EXPECT_EQ(front_->GetDb()->GetReader(0)->GetNode<LmAccount>(
                  hwlib::future::AccountBase::MakeKey("first-good-account", 0, "CNY")),
              nullptr);
  }
  std::string err;
  EXPECT_TRUE(t_->db().Select<DbAccountSnap>(Where::Eq("user_key", std::string("first-good-account")), &err).empty())
      << "the account rows were rolled back";
}

// The bound is inclusive and one-sided: 1e15 passes and 2e15 fails, while -2e15 passes because it
// is finite and below the limit. Each case sets one field of a fresh account, so that field alone
// decides.
TEST_P(SnapManagerTest, AccountChecks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double LmAccount::*field;
    double value;
    bool ok;
  } cases[] = {
      {&LmAccount::balance, 1e15, true},         {&LmAccount::balance, 2e15, false},
      {&LmAccount::pre_balance, nan, false},     {&LmAccount::client_equity, inf, false},
      {&LmAccount::deposit, -inf, false},        {&LmAccount::available, nan, false},
      {&LmAccount::pre_balance, -2e15, true},
  };
  for (const auto& c : cases) {
    auto a = std::make_shared<LmAccount>();
    (*a).*c.field = c.value;
    EXPECT_EQ(AdminTraderSnapManager::CheckAccountSnap(a), c.ok) << c.value;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, SnapManagerTest,
                         ::testing::Values(db::testing::Backend::kSqlite, db::testing::Backend::kPostgres),
                         BackendParamName);

}  // namespace
}  // namespace lm

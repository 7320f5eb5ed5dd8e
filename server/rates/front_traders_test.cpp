// Which front traders trade through which backend account, over the real users component.
#include "rates/front_traders.h"

#include <gtest/gtest.h>

#include "db_tables/schema.h"
#include "rates/rates_test_fixture.h"
#include "rates/trade_mode.h"
#include "users/default_data.h"
#include "users/users_test_fixture.h"

namespace lm {
namespace {

// Runs its cases once for each database listed at the end of the file; the base fixture's t_
// supplies the database handles and the logger.
class FrontTradersTest : public BackendTest {};

TEST_P(FrontTradersTest, ProxyGroupsAndTheirInheritingChildren) {
  if (IsSkipped()) return;
  std::string err;
  // The tables have to exist before the two seeding calls fill them, and the seeded root group has
  // to be there before groups are added under parent 1.
  ASSERT_TRUE(db::InitSchema(t_->db(), &err)) << err;
  ASSERT_TRUE(InitUserGroupRoleData(t_->handle(), "admin", "Admin1234", t_->logger, &err)) << err;
  ASSERT_TRUE(InitRootGroupTradeModeConfig(t_->handle(), &err)) << err;
  auto backend = std::make_shared<users_test::FakeBackend>();
  backend->AddServer(1, "broker", "seat", "channel");
  auto users = UserGroupRole::Create(backend, t_->handle(), t_->logger, nullptr);
  auto modes = TradeModeConfigManager::Create(t_->handle(), users);
  auto group = [&](const std::string& name, long parent) {
    Group g;
    g.group_name = name;
    g.parent_group_id = parent;
    return users->AddGroup(g, &err);
  };
  auto trader = [&](const std::string& name, TraderType type, long group_id) {
    Trader t;
    t.trader_name = name;
    t.password = "Passw0rd!";
    t.trader_type = type;
    t.group_id = group_id;
    // Backend traders point at server 1, the one added to the fake backend above; front traders
    // have no server.
    t.server_id = type == TraderType::BACKEND ? 1 : -1;
    auto added = users->AddTrader(t, &err);
    // ASSERT_TRUE returns void and cannot be used in a lambda that returns a value, so a failed
    // add is only recorded here and the test goes on.
    EXPECT_TRUE(added) << err;
    return added;
  };
  // ROOT > desk (PROXY through b1) > child (inherits); ROOT > other (PROXY through b2)
  auto desk = group("desk", 1);
  auto child = group("child", desk->id);
  auto other = group("other", 1);
  auto b1 = trader("b1", TraderType::BACKEND, desk->id);
  auto b2 = trader("b2", TraderType::BACKEND, other->id);
  // Looked up by name once the traders are added, because SetTradeMode below takes these account
  // ids and not b1->id or b2->id.
  const int64_t b1_account = BackendAccountIdOfTrader(*users, *backend, "b1");
  const int64_t b2_account = BackendAccountIdOfTrader(*users, *backend, "b2");
  ASSERT_GE(b1_account, 0);
  // With equal ids the two proxy groups could not be told apart, and the checks below would prove
  // nothing.
  ASSERT_NE(b1_account, b2_account);
  ASSERT_TRUE(modes->SetTradeMode(desk, static_cast<int>(TradeMode::PROXY), b1_account, 1, &err)) << err;
  ASSERT_TRUE(modes->SetTradeMode(other, static_cast<int>(TradeMode::PROXY), b2_account, 1, &err)) << err;
  auto f1 = trader("f1", TraderType::FRONT, desk->id);
  // child gets no trade mode of its own, so f2 counts as b1's only if the config is inherited from
  // desk.
  auto f2 = trader("f2", TraderType::FRONT, child->id);
  auto f3 = trader("f3", TraderType::FRONT, other->id);

  auto names = [](const std::vector<std::shared_ptr<Trader>>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t->trader_name);
    return out;
  };
  // Comparing vectors checks the order as well as the names. b1 belongs to desk too, but is left
  // out because it is a backend trader.
  EXPECT_EQ(names(GetFrontTradersByBackendAccount(*users, *modes, b1_account)), (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(names(GetFrontTradersByBackendAccount(*users, *modes, b2_account)), (std::vector<std::string>{"f3"}));
  EXPECT_TRUE(GetFrontTradersByBackendAccount(*users, *modes, 424242).empty());
  EXPECT_EQ(BackendAccountIdOfTrader(*users, *backend, "f1"), -1);
  EXPECT_EQ(BackendAccountIdOfTrader(*users, *backend, "nobody"), -1);
  // The link is the backend account's id, not the trader's.
  EXPECT_TRUE(IsSameBackendTrader(*users, *modes, *backend, *f2, *b1));
  EXPECT_FALSE(IsSameBackendTrader(*users, *modes, *backend, *f3, *b1));
  EXPECT_TRUE(IsSameBackendTrader(*users, *modes, *backend, *f3, *b2));
}

INSTANTIATE_TEST_SUITE_P(Backends, FrontTradersTest,
                         testing::Values(db::testing::Backend::kSqlite, db::testing::Backend::kPostgres),
                         BackendParamName);

}  // namespace
}  // namespace lm

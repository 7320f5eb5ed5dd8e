// Users tests: roles.
#include "users/users_test_fixture.h"

namespace lm::users_test {
namespace {

// Shares the setup of the other user tests and adds no state of its own.
class RoleManagerTest : public UsersTest {};

TEST_P(RoleManagerTest, RoleSoftDeleteAndRevival) {
  Init();
  std::string err;
  Role r;
  r.role_name = "审计员";
  r.role_description = "old";
  r.permission = 0x10;
  auto role = ugr_->AddRole(r, &err);
  ASSERT_TRUE(role) << err;
  const long id = role->id;

  EXPECT_FALSE(ugr_->AddRole(r, &err));
  EXPECT_EQ(err, "角色名审计员已经存在");

  // Has the same id and values as the cached role but lives at another address, so both calls
  // below are refused: the pointer identifies the role, not its contents.
  Role copy = *role;
  EXPECT_FALSE(ugr_->DeleteRole(std::make_shared<Role>(copy), &err));
  EXPECT_EQ(err, "角色不存在");
  EXPECT_FALSE(ugr_->UpdateRole(std::make_shared<Role>(copy), copy, &err));
  EXPECT_EQ(err, "角色不存在");

  ASSERT_TRUE(ugr_->DeleteRole(role, &err)) << err;
  EXPECT_FALSE(ugr_->GetRole(id));
  EXPECT_FALSE(ugr_->GetRole(std::string("审计员")));
  auto stored = RowsNamed<Role>("role_name", "审计员");
  // The row is still there after the deletion, marked and not removed.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].deleted);

  // New values under the old name let the checks below tell a revived row that was rewritten from
  // one that merely had its mark cleared.
  r.role_description = "new";
  r.permission = 0x20;
  auto revived = ugr_->AddRole(r, &err);
  ASSERT_TRUE(revived) << err;
  EXPECT_EQ(revived->id, id);
  EXPECT_EQ(revived->role_description, "new");
  stored = RowsNamed<Role>("role_name", "审计员");
  // Still a single row: the revival wrote over the old one and inserted no second.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored[0].deleted);
  EXPECT_EQ(stored[0].permission, 0x20);

  // A restart loads only live rows.
  ASSERT_TRUE(ugr_->DeleteRole(revived, &err));
  Open(messages_);
  EXPECT_FALSE(ugr_->GetRole(id));
  EXPECT_EQ(ugr_->GetRoleMap().size(), 7u);
}

TEST_P(RoleManagerTest, UpdateRoleRefusesEmptyDuplicateAndTraderRename) {
  Init();
  auto watcher = ugr_->GetRole(std::string(kDefaultRoleWatcher));
  auto trader = ugr_->GetRole(std::string(kDefaultRoleTrader));
  struct Case {
    std::shared_ptr<Role> role;
    std::string new_name;
    std::string message;
  };
  // The trader row uses a name no other role has, so the duplicate check passes and the refusal
  // can come from the rename rule alone.
  const Case cases[] = {
      {watcher, "", "角色名不能为空"},
      {watcher, kDefaultRoleOps, std::string("角色名") + kDefaultRoleOps + "已经存在"},
      {watcher, kDefaultRoleTrader, std::string("角色名") + kDefaultRoleTrader + "已经存在"},
      {trader, "柜员", "交易员角色不可改名"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_name);
    Role values = *c.role;
    // Copied before the call, since c.role is the live record that a wrongly accepted update would
    // change.
    const std::string old_name = c.role->role_name;
    values.role_name = c.new_name;
    std::string err;
    EXPECT_FALSE(ugr_->UpdateRole(c.role, values, &err));
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(c.role->role_name, old_name);
  }
  // Keeping its own name, with new bits, is an ordinary update; so is the trader role's.
  Role values = *watcher;
  values.permission = 0x10;
  std::string err;
  ASSERT_TRUE(ugr_->UpdateRole(watcher, values, &err)) << err;
  values = *trader;
  values.role_description = "trading accounts";
  ASSERT_TRUE(ugr_->UpdateRole(trader, values, &err)) << err;
  EXPECT_EQ(RowsNamed<Role>("role_name", kDefaultRoleWatcher)[0].permission, 0x10);
  // Trader creation still finds its role.
  EXPECT_TRUE(ugr_->AddTrader(FrontTrader("t1", RootId()), &err)) << err;
}

TEST_P(RoleManagerTest, FailedRoleWriteLeavesMemoryAsStored) {
  Init();
  auto watcher = ugr_->GetRole(std::string(kDefaultRoleWatcher));
  // Sets up the failure of the update below, which stores the permission value 1.
  FailWritesWhen("Role", "permission", "1");
  Role values = *watcher;
  values.permission = 1;
  std::string err;
  EXPECT_FALSE(ugr_->UpdateRole(watcher, values, &err));
  // The text comes from the database and differs between engines, so it is only required to be
  // there.
  EXPECT_FALSE(err.empty());
  // The watcher's default bits, 0x10 + 0x10000 + 0x4000000: the cached role must not take the new
  // value when the write fails.
  EXPECT_EQ(watcher->permission, 0x04010010L);
}

// EngineName supplies the suffix that tells the two runs of a test apart.
INSTANTIATE_TEST_SUITE_P(Engines, RoleManagerTest, testing::Values(Engine::kSqlite, Engine::kPostgres), EngineName);

}  // namespace
}  // namespace lm::users_test

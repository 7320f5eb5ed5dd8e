// Users tests: the default roles, root group and administrator.
#include "users/users_test_fixture.h"

namespace lm::users_test {
namespace {

class DefaultDataTest : public UsersTest {};

TEST_P(DefaultDataTest, DefaultDataHoldsRolesRootAndAdministrator) {
  Init();
  struct Expected {
    const char* name;
    const char* description;
    long permission;
  };
  const Expected roles[] = {
      {"系统管理员", "拥有系统所有权限", 4294967295L},     {"组管理员", "管理所在组下的所有权限", 4294902032L},
      {"风控员", "管理所在组下的所有权限", 0x0C010110L},  {"交易员", "交易员", 0x100L},
      {"运维管理员", "运维管理员", 0x10004L},             {"数据管理员", "通过 api 获取历史交易数据", 0x04010000L},
      {"观察员", "可以观察所有数据", 0x04010010L},
  };
  // Read back from the table, in insertion (id) order.
  auto rows = Rows<Role>();
  ASSERT_EQ(rows.size(), 7u);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(roles[i].name);
    EXPECT_EQ(rows[i].role_name, roles[i].name);
    EXPECT_EQ(rows[i].role_description, roles[i].description);
    EXPECT_EQ(rows[i].permission, roles[i].permission);
    EXPECT_FALSE(rows[i].deleted);
  }
  EXPECT_EQ(ugr_->GetRoleMap().size(), 7u);

  auto groups = Rows<Group>();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].group_name, "ROOT");
  EXPECT_EQ(groups[0].parent_group_id, -1);

  auto users = Rows<User>();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].user_name, "admin");
  EXPECT_EQ(users[0].alias_name, "admin");
  EXPECT_EQ(users[0].group_id, groups[0].id);
  EXPECT_EQ(users[0].role_id, ugr_->GetRole(std::string("系统管理员"))->id);
  ASSERT_EQ(users[0].password.size(), 60u);
  EXPECT_EQ(users[0].password.substr(0, 7), "$2b$04$");
  EXPECT_TRUE(bcrypt::validatePassword("Admin1234", users[0].password));
  EXPECT_EQ(log_.str().find("Admin1234"), std::string::npos);

  auto admin = ugr_->GetUser("admin", "Admin1234", true);
  ASSERT_TRUE(admin);
  EXPECT_TRUE(ugr_->HasPermission(0x80000000L, admin));
  EXPECT_FALSE(ugr_->HasPermission(0x100000000L, admin));
}

TEST_P(DefaultDataTest, DefaultDataWithoutAdministratorPasswordKeepsRolesAndRoot) {
  std::string err;
  EXPECT_FALSE(InitUserGroupRoleData(db_, "admin", "", logger_, &err));
  EXPECT_EQ(err, "用户名和密码不能为空");
  EXPECT_EQ(Rows<Role>().size(), 7u);
  EXPECT_EQ(Rows<Group>().size(), 1u);
  EXPECT_TRUE(Rows<User>().empty());

  RecreateAll();
  EXPECT_FALSE(InitUserGroupRoleData(db_, "", "Admin1234", logger_, &err));
  EXPECT_EQ(err, "用户名和密码不能为空");
  EXPECT_EQ(Rows<Role>().size(), 7u);
  EXPECT_EQ(Rows<Group>().size(), 1u);
  EXPECT_TRUE(Rows<User>().empty());
}

TEST_P(DefaultDataTest, DefaultDataFollowsThePasswordRule) {
  std::string err;
  EXPECT_FALSE(InitUserGroupRoleData(db_, "admin", "short1", logger_, &err, true));
  EXPECT_EQ(err, "密码长度最少为8位");
  EXPECT_EQ(Rows<Role>().size(), 7u);
  EXPECT_EQ(Rows<Group>().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Engines, DefaultDataTest, testing::Values(Engine::kSqlite, Engine::kPostgres), EngineName);

}  // namespace
}  // namespace lm::users_test

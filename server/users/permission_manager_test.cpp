// Users tests: permissions.
#include "users/users_test_fixture.h"

namespace lm::users_test {
namespace {

// An empty subclass of the shared fixture, so that the permission tests form a suite of their own.
class PermissionManagerTest : public UsersTest {};

TEST_P(PermissionManagerTest, HasPermissionFromRoleBitsAndUserMask) {
  Init();
  std::string err;
  Role r;
  r.role_name = "reader";
  r.permission = PG_READ_GROUP;
  auto reader = ugr_->AddRole(r, &err);
  ASSERT_TRUE(reader) << err;
  auto user = AddOperator("u", RootId(), "reader");

  struct Case {
    long mask;
    long asked;
    bool held;
  };
  // The role grants PG_READ_GROUP alone. The rows cover the granted bit, the same bit withheld by
  // the mask, two bits of which one is not granted, no bits, and a mask on a bit the role never
  // gave, which changes nothing.
  const Case cases[] = {
      {0, PG_READ_GROUP, true},
      {PG_READ_GROUP, PG_READ_GROUP, false},
      {0, PG_READ_GROUP | PG_WRITE_GROUP, false},
      {0, 0, true},
      {PG_WRITE_GROUP, PG_READ_GROUP, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mask) + "/" + std::to_string(c.asked));
    // -1 has all bits set, so this empties the mask and no bit withheld by an earlier row carries
    // over into the next.
    ASSERT_TRUE(ugr_->UnmaskUserPermission(user, -1L, &err)) << err;
    ASSERT_TRUE(ugr_->MaskUserPermission(user, c.mask, &err)) << err;
    EXPECT_EQ(ugr_->HasPermission(c.asked, user), c.held);
  }
  ASSERT_TRUE(ugr_->DeleteRole(reader, &err));
  // The user still carries the id of the deleted role, but the lookup finds no live role. Even
  // asking for 0 bits is now refused, though the same question was answered with true in the table
  // above.
  EXPECT_FALSE(ugr_->HasPermission(0, user));

  const auto& permissions = ugr_->GetPermissionMap();
  // Asserted, not just expected, because the next lines read the first and last entry, which an
  // empty map does not have.
  ASSERT_EQ(permissions.size(), 14u);
  EXPECT_EQ(permissions.begin()->second->name, "P_WRITE_STATUS");
  EXPECT_EQ(permissions.rbegin()->second->name, "PG_WRITE_ROLE");
  EXPECT_EQ(permissions.at(PG_WRITE_USER)->id, 0x1000000L);
}

TEST_P(PermissionManagerTest, PermissionTableListsEveryNamedBitWithItsText) {
  Init();
  struct Entry {
    long bit;
    const char* name;
    const char* description;
  };
  // Listed in ascending bit order, the order in which the map is walked; a new bit has to go in at
  // its place. The bits are written as numbers, so a changed constant in the header shows up here
  // as a failure.
  const Entry expected[] = {
      {0x4, "P_WRITE_STATUS", "允许用户执行结算和交易日初始化"},
      {0x10, "P_READ_BACKEND", "允许用户读取后端账户列表"},
      {0x20, "P_WRITE_BACKEND", "允许用户增加/编辑/删除后端账户"},
      {0x100, "P_WRITE_SELF_ACCOUNT", "允许用户在自己的账户中发送交易指令"},
      {0x10000, "PG_READ_GROUP", "允许用户获取组下各种信息"},
      {0x20000, "PG_WRITE_GROUP", "允许用户新增/修改/删除组"},
      {0x40000, "PG_WRITE_TRADE_MODE", "允许用户设置组的交易模式"},
      {0x80000, "PG_WRITE_RATE", "允许用户新增/修改/删除费率配置"},
      {0x100000, "PG_WRITE_RISK_CONTROL_RULE", "允许用户新增/修改/删除风控规则"},
      {0x1000000, "PG_WRITE_USER",
       "允许用户新增/修改/编辑其它用户。创建和编辑用户时，被创建用户的角色必须是操作者角色的下级角色（包含的权限少于操作者的权限）"},
      {0x2000000, "PG_WRITE_TRANSFER", "允许用户对其它人的账户执行出入金"},
      {0x4000000, "PG_READ_OTHERS_ACCOUNT", "允许用户读取其它用户的账户信息"},
      {0x8000000, "PG_WRITE_OTHERS_ACCOUNT", "允许用户对其它用户的账户发送交易指令"},
      {0x10000000, "PG_WRITE_ROLE", "允许用户新增/修改/删除角色信息"},
  };
  const auto& permissions = ugr_->GetPermissionMap();
  // The loop below moves the iterator on without testing for the end, so the sizes must agree
  // before it starts.
  ASSERT_EQ(permissions.size(), std::size(expected));
  auto it = permissions.begin();
  for (const Entry& e : expected) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(it->first, e.bit);
    EXPECT_EQ(it->second->id, e.bit);
    EXPECT_EQ(it->second->name, e.name);
    EXPECT_EQ(it->second->description, e.description);
    ++it;
  }
  // The P_ bits lie in the low 16 bits, 0x4 + 0x10 + 0x20 + 0x100 = 0x134, and the PG_ bits above
  // them, so the two families cannot overlap.
  EXPECT_EQ(P_WRITE_STATUS | P_READ_BACKEND | P_WRITE_BACKEND | P_WRITE_SELF_ACCOUNT, 0x134L);
  EXPECT_EQ(PG_READ_GROUP | PG_WRITE_GROUP | PG_WRITE_TRADE_MODE | PG_WRITE_RATE | PG_WRITE_RISK_CONTROL_RULE |
                PG_WRITE_USER | PG_WRITE_TRANSFER | PG_READ_OTHERS_ACCOUNT | PG_WRITE_OTHERS_ACCOUNT | PG_WRITE_ROLE,
            0x1F1F0000L);
}

TEST_P(PermissionManagerTest, DefaultRolesGrantTheirNamedBits) {
  Init();
  // Each default role against the bits it is meant to carry, checked through a user of it.
  const std::pair<const char*, long> roles[] = {
      {kDefaultRoleAdmin, 0xFFFFFFFFL},
      {kDefaultRoleGroupAdmin, P_READ_BACKEND | P_WRITE_SELF_ACCOUNT | 0xFFFF0000L},
      {kDefaultRoleRisk,
       P_READ_BACKEND | P_WRITE_SELF_ACCOUNT | PG_READ_GROUP | PG_READ_OTHERS_ACCOUNT | PG_WRITE_OTHERS_ACCOUNT},
      {kDefaultRoleOps, P_WRITE_STATUS | PG_READ_GROUP},
      {kDefaultRoleDataManager, PG_READ_GROUP | PG_READ_OTHERS_ACCOUNT},
      {kDefaultRoleWatcher, P_READ_BACKEND | PG_READ_GROUP | PG_READ_OTHERS_ACCOUNT},
  };
  int n = 0;
  for (auto [name, bits] : roles) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ugr_->GetRole(std::string(name))->permission, bits);
    // The counter gives each user a name of its own, since a live name cannot be added twice.
    auto user = AddOperator("u" + std::to_string(n++), RootId(), name);
    // Goes through all 64 positions, so bits without a name and those above bit 31 must be refused
    // as well unless the role carries them.
    for (int bit = 0; bit < 64; ++bit) {
      // The 1 has to be a long: an int would be too narrow for the higher shifts.
      const long asked = 1L << bit;
      EXPECT_EQ(ugr_->HasPermission(asked, user), (bits & asked) != 0) << bit;
    }
  }
  EXPECT_EQ(ugr_->GetRole(std::string(kDefaultRoleTrader))->permission, P_WRITE_SELF_ACCOUNT);
}

TEST_P(PermissionManagerTest, AddRefusalsOfUsersAndRolesCarryTheirTexts) {
  Init();
  const long watcher = ugr_->GetRole(std::string(kDefaultRoleWatcher))->id;
  AddOperator("taken", RootId());
  struct Case {
    std::string label;
    std::string name;
    long role_id;
    long group_id;
    std::string message;
  };
  // Each row breaks one rule and is otherwise valid, so the message can come from that rule alone.
  // The ids 999 and 998 differ to show which of the two lookups is quoted.
  const Case cases[] = {
      {"unknown role", "u1", 999, RootId(), "不存在编号为999的角色"},
      {"unknown group", "u1", watcher, 998, "不存在编号为998的用户组"},
      {"empty name", "", watcher, RootId(), "用户名和密码不能为空"},
      {"live name", "taken", watcher, RootId(), "用户名taken已经存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    User u;
    u.user_name = c.name;
    u.password = "Passw0rd";
    u.role_id = c.role_id;
    u.group_id = c.group_id;
    std::string err;
    EXPECT_FALSE(ugr_->AddUser(u, &err));
    EXPECT_EQ(err, c.message);
  }
  // The admin and the user named taken: none of the refused adds left a row behind.
  EXPECT_EQ(Rows<User>().size(), 2u);

  std::string err;
  Role r;
  EXPECT_FALSE(ugr_->AddRole(r, &err));
  EXPECT_EQ(err, "角色名不能为空");
  r.role_name = kDefaultRoleOps;
  EXPECT_FALSE(ugr_->AddRole(r, &err));
  EXPECT_EQ(err, std::string("角色名") + kDefaultRoleOps + "已经存在");
  EXPECT_EQ(Rows<Role>().size(), 7u);

  // Without the trader role no trader (and no trader user) can be made.
  ASSERT_TRUE(ugr_->DeleteRole(ugr_->GetRole(std::string(kDefaultRoleTrader)), &err)) << err;
  EXPECT_FALSE(ugr_->AddTrader(FrontTrader("t1", RootId()), &err));
  EXPECT_EQ(err, "系统不存在交易员角色");
  // The refusal must leave nothing half made, neither the trader user nor the trader row.
  EXPECT_FALSE(ugr_->GetUser("t1", true));
  EXPECT_TRUE(Rows<Trader>().empty());
}

TEST_P(PermissionManagerTest, MaskThenUnmaskGivesThePreviousMaskAndIsStored) {
  Init();
  auto user = AddOperator("u", RootId());
  int calls = 0;
  ugr_->AddUserUpdateListener("k", [&](std::shared_ptr<const User>) { ++calls; });
  std::string err;
  ASSERT_TRUE(ugr_->MaskUserPermission(user, 0x30, &err));
  EXPECT_EQ(RowsNamed<User>("user_name", "u")[0].permission_mask, 0x30);
  ASSERT_TRUE(ugr_->UnmaskUserPermission(user, 0x30, &err));
  // 0x400 was not in the mask, so the mask stays 0, but the call succeeds and still notifies the
  // listener. That makes three calls: one for the mask and two for the unmasks.
  ASSERT_TRUE(ugr_->UnmaskUserPermission(user, 0x400, &err));
  EXPECT_EQ(user->permission_mask, 0);
  EXPECT_EQ(RowsNamed<User>("user_name", "u")[0].permission_mask, 0);
  EXPECT_EQ(calls, 3);
}

// A TEST_P body does not run until its suite is instantiated, so this line is what makes the tests
// above run.
INSTANTIATE_TEST_SUITE_P(Engines, PermissionManagerTest, testing::Values(Engine::kSqlite, Engine::kPostgres), EngineName);

}  // namespace
}  // namespace lm::users_test

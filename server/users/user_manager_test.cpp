// Users tests: users and passwords.
#include "users/users_test_fixture.h"

namespace lm::users_test {
namespace {

// The empty subclass gives these tests a suite name to which the engine list at the end of the
// file is bound.
class UserManagerTest : public UsersTest {};

// Covers the scope flag: a trader's companion user is found with all_users true but is unknown to
// the operator calls, which answer as if it did not exist.
TEST_P(UserManagerTest, OperatorAndTraderUsers) {
  Init();
  std::string err;
  User u;
  u.user_name = "sneaky";
  // The password is empty as well, yet the refusal expected names the trader role, so the role has
  // to be checked before the password.
  u.password = "";
  u.group_id = RootId();
  u.role_id = ugr_->GetRole(std::string(kDefaultRoleTrader))->id;
  EXPECT_FALSE(ugr_->AddUser(u, &err));
  EXPECT_EQ(err, "交易账户不可通过用户接口添加, 请调用添加交易账户接口");

  ASSERT_TRUE(ugr_->AddTrader(FrontTrader("t1", RootId()), &err)) << err;
  EXPECT_TRUE(ugr_->GetUser("t1", true));
  EXPECT_FALSE(ugr_->GetUser("t1", false));
  auto trader_user = ugr_->GetUser("t1", true);
  EXPECT_FALSE(ugr_->UpdateUserAlias(trader_user, "x", &err));
  EXPECT_EQ(err, "用户不存在");
  EXPECT_FALSE(ugr_->DeleteUser(trader_user, &err));
  EXPECT_EQ(err, "用户不存在");

  auto op = AddOperator("op", RootId());
  EXPECT_FALSE(ugr_->UpdateUserRole(op, ugr_->GetRole(std::string(kDefaultRoleTrader)), &err));
  EXPECT_EQ(err, "用户不可变更角色为交易账户");
  int calls = 0;
  ugr_->AddUserUpdateListener("k", [&](std::shared_ptr<const User> user) {
    ++calls;
    EXPECT_EQ(user->user_name, "op");
  });
  // Giving a user the role it already has counts as an ordinary update and is announced once. The
  // listener was added after the refused change, so that one is not in the count.
  EXPECT_TRUE(ugr_->UpdateUserRole(op, ugr_->GetRole(op->role_id), &err)) << err;
  EXPECT_EQ(calls, 1);

  EXPECT_FALSE(ugr_->GetUser("op", "wrong", false));
  EXPECT_FALSE(ugr_->GetUser("nobody", "Passw0rd", true));
  EXPECT_TRUE(ugr_->GetUser("op", "Passw0rd", false));
  // A null pointer as password must simply find no user.
  EXPECT_FALSE(ugr_->GetUser("op", static_cast<const char*>(nullptr), false));
  EXPECT_EQ(op->credential_epoch, 0);
  ASSERT_TRUE(ugr_->UpdateUserPassword(op, "N3wPassword", &err)) << err;
  EXPECT_TRUE(ugr_->GetUser("op", "N3wPassword", true));
  // The hash is read back from the table, so the check covers the stored row and not just the
  // cached object.
  EXPECT_TRUE(bcrypt::validatePassword("N3wPassword", RowsNamed<User>("user_name", "op")[0].password));
  // A reset moves the credential epoch, in memory and in the row.
  EXPECT_EQ(op->credential_epoch, 1);
  EXPECT_EQ(RowsNamed<User>("user_name", "op")[0].credential_epoch, 1);
}

// Follows one name through deletion and a second AddUser: same row and id, new alias and password,
// and no listener call, because the revival path of Add does not notify.
TEST_P(UserManagerTest, DeletedUserIsRevivedWithoutListeners) {
  Init();
  auto op = AddOperator("op", RootId());
  const long id = op->id;
  std::string err;
  ASSERT_TRUE(ugr_->DeleteUser(op, &err)) << err;
  EXPECT_FALSE(ugr_->GetUser(id, true));
  EXPECT_TRUE(RowsNamed<User>("user_name", "op")[0].deleted);

  int calls = 0;
  // Registered after the deletion, so a count of 0 speaks for the revival alone.
  ugr_->AddUserUpdateListener("k", [&](std::shared_ptr<const User>) { ++calls; });
  User u;
  u.user_name = "op";
  u.password = "Other123";
  u.alias_name = "back";
  u.group_id = RootId();
  u.role_id = ugr_->GetRole(std::string(kDefaultRoleOps))->id;
  auto revived = ugr_->AddUser(u, &err);
  ASSERT_TRUE(revived) << err;
  EXPECT_EQ(revived->id, id);
  EXPECT_EQ(calls, 0);
  auto row = RowsNamed<User>("user_name", "op");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_FALSE(row[0].deleted);
  EXPECT_EQ(row[0].alias_name, "back");
  EXPECT_TRUE(bcrypt::validatePassword("Other123", row[0].password));
  // The revived name is a new holder: its credential epoch moves on.
  EXPECT_EQ(row[0].credential_epoch, 1);
  EXPECT_EQ(revived->credential_epoch, 1);
}

TEST_P(UserManagerTest, EmptyPasswordsAreNeverAccepted) {
  Init();
  auto op = AddOperator("op", RootId());
  std::string err;
  // The refusals carry the texts an empty password of a new user gets: the add refusal's
  // without the rule, the rule's own with it.
  const std::pair<bool, const char*> modes[] = {{false, "用户名和密码不能为空"}, {true, "密码长度最少为8位"}};
  for (auto [islp, message] : modes) {
    SCOPED_TRACE(islp);
    // The mode is fixed when the facade is built, hence a new one for each mode. op must be
    // fetched again, because updates compare the object and the old one belongs to the earlier
    // facade.
    Open(messages_, islp);
    op = ugr_->GetUser("op", true);
    User u;
    u.user_name = "nopw";
    u.group_id = RootId();
    u.role_id = op->role_id;
    EXPECT_FALSE(ugr_->AddUser(u, &err));
    EXPECT_EQ(err, message);
    EXPECT_FALSE(ugr_->UpdateUserPassword(op, "", &err));
    EXPECT_EQ(err, message);
    EXPECT_FALSE(ugr_->GetUser("op", "", true));
  }
  // A deleted user is not revived with an empty password either.
  Open(messages_);
  op = ugr_->GetUser("op", true);
  ASSERT_TRUE(ugr_->DeleteUser(op, &err));
  User u;
  u.user_name = "op";
  u.group_id = RootId();
  u.role_id = op->role_id;
  // u.password was left empty. Add refuses that before it looks the name up, so the deleted row
  // stays deleted.
  EXPECT_FALSE(ugr_->AddUser(u, &err));
  EXPECT_TRUE(RowsNamed<User>("user_name", "op")[0].deleted);

  auto trader = ugr_->AddTrader(FrontTrader("t1", RootId()), &err);
  ASSERT_TRUE(trader) << err;
  EXPECT_FALSE(ugr_->UpdateTraderPassword(trader, "", &err));
  EXPECT_EQ(err, "账户名和密码不能为空");
  EXPECT_FALSE(ugr_->GetTrader("t1", ""));
  EXPECT_TRUE(ugr_->GetTrader("t1", "Front123"));
}

// Tries the rule's boundaries through UpdateUserPassword, then through trader creation.
TEST_P(UserManagerTest, PasswordRuleWithIslpMode) {
  Init();
  AddOperator("op", RootId());
  Open(messages_, true);
  auto op = ugr_->GetUser("op", true);
  struct Case {
    std::string password;
    std::string message;  // empty: accepted
  };
  // The first password has three classes but only 7 bytes, so length decides. The next three are
  // long enough with a single class. The last three have exactly two classes, the smallest mix
  // that passes.
  const Case cases[] = {
      {"ab1!xyz", "密码长度最少为8位"},
      {"abcdefgh", "密码至少包含数字/字母/符号2种及以上"},
      {"12345678", "密码至少包含数字/字母/符号2种及以上"},
      {"交易员密", "密码至少包含数字/字母/符号2种及以上"},  // multi-byte: all symbols
      {"abcdefgh1", ""},
      {"abcdefg!", ""},
      {"1234567!", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    std::string err;
    bool ok = ugr_->UpdateUserPassword(op, c.password, &err);
    // An empty message in the table means the password must be accepted, so each case checks
    // result and text together.
    EXPECT_EQ(ok, c.message.empty()) << err;
    if (!ok) {
      EXPECT_EQ(err, c.message);
    }
  }
  // Front traders follow the rule; broker passwords of backend traders do not.
  std::string err;
  Trader weak = FrontTrader("t_weak", RootId());
  weak.password = "abcdefgh";
  EXPECT_FALSE(ugr_->AddTrader(weak, &err));
  EXPECT_EQ(err, "密码至少包含数字/字母/符号2种及以上");
  // The refused trader must leave no companion user behind.
  EXPECT_FALSE(ugr_->GetUser("t_weak", true));
  Trader broker = BackendTrader("b_weak", RootId());
  broker.password = "abc";
  EXPECT_TRUE(ugr_->AddTrader(broker, &err)) << err;
}

// Runs the suite once per engine, with EngineName supplying the readable suffix.
INSTANTIATE_TEST_SUITE_P(Engines, UserManagerTest, testing::Values(Engine::kSqlite, Engine::kPostgres), EngineName);

}  // namespace
}  // namespace lm::users_test

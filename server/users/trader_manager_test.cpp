// Users tests: traders and their companions.
#include "users/prehashed_traders.h"
#include "users/users_test_fixture.h"

namespace lm::users_test {
namespace {

// Runs the user facade against a database and a test back end, and checks that a trader, its
// trader user, its backend account and their stored rows change together or not at all. Init()
// prepares the data and the facade in ugr_, and a later Open() makes a new facade over the same
// database, so what it returns was read back from storage. Refusals are forced through switches on
// backend_ or through FailWritesWhen, which makes chosen row writes fail. The tests run once on
// SQLite and once on Postgres, so expectations must hold for both engines.
class TraderManagerTest : public UsersTest {};

TEST_P(TraderManagerTest, FrontAndBackendTradersAreCreatedWithTheirCompanions) {
  Init();
  std::string err;
  auto front = ugr_->AddTrader(FrontTrader("f1", RootId()), &err);
  ASSERT_TRUE(front) << err;
  EXPECT_TRUE(bcrypt::validatePassword("Front123", front->password));
  auto front_user = ugr_->GetUser("f1", true);
  ASSERT_TRUE(front_user);
  EXPECT_EQ(front_user->role_id, ugr_->GetRole(std::string(kDefaultRoleTrader))->id);
  EXPECT_EQ(front_user->alias_name, "f1 alias");
  EXPECT_TRUE(ugr_->GetTrader("f1", "Front123"));
  EXPECT_FALSE(ugr_->GetTrader("f1", "wrong"));
  // A front trader gets no backend account, so accounts[0] below belongs to b1.
  EXPECT_TRUE(backend_->accounts.empty());

  auto back = ugr_->AddTrader(BackendTrader("b1", RootId()), &err);
  ASSERT_TRUE(back) << err;
  ASSERT_EQ(backend_->accounts.size(), 1u);
  const auto& account = *backend_->accounts[0];
  EXPECT_EQ(account.user_name, "b1");
  EXPECT_EQ(account.server_id, 7);
  EXPECT_EQ(account.server_name, "远山期货主席电信");
  // The account keeps the broker password in the test back end's "enc:" form, not as the one-way
  // hash kept for the trader, because a broker login needs the clear text again.
  EXPECT_EQ(account.password, "enc:broker-pw");
  EXPECT_EQ(account.status, static_cast<int>(BackendAccountStatus::BEFORE_LOGIN));
  EXPECT_EQ(account.alias_name, "b1 alias");

  // A restart takes the status from the back end for backend traders only.
  backend_->Report(backend_->accounts[0], BackendAccountStatus::LOGINED, "登录成功");
  Open(messages_);
  // f1 has no account to take a status from, so it comes back as INVALID, while b1 picks up the
  // LOGINED reported just before the reopening.
  EXPECT_EQ(ugr_->GetTrader(std::string("f1"))->status, static_cast<int>(TraderStatus::INVALID));
  EXPECT_EQ(ugr_->GetTrader(std::string("b1"))->status, static_cast<int>(TraderStatus::LOGINED));
  EXPECT_EQ(ugr_->GetTrader(std::string("b1"))->status_msg, "登录成功");
  EXPECT_EQ(ugr_->GetTraderMap().size(), 2u);
}

// Whoever hashes a trader's new password (an administrator's reset here, a client's change
// off the main thread), its user's credential epoch moves: tokens issued before stop passing.
TEST_P(TraderManagerTest, APasswordChangeMovesTheTraderUsersCredentialEpoch) {
  Init();
  std::string err;
  auto trader = ugr_->AddTrader(FrontTrader("e1", RootId()), &err);
  ASSERT_TRUE(trader) << err;
  // Copied as a plain number, so the base stays put while the user's own epoch moves. Each
  // password change must add exactly one: with a base of 0, the reset gives 1 and the prehashed
  // change gives 2.
  const long before = ugr_->GetUser("e1", true)->credential_epoch;
  ASSERT_TRUE(ugr_->UpdateTraderPassword(trader, "Front456", &err)) << err;
  EXPECT_EQ(ugr_->GetUser("e1", true)->credential_epoch, before + 1);
  PrehashedTraders* prehashed = PrehashedTradersOf(*ugr_);
  ASSERT_NE(prehashed, nullptr);
  ASSERT_TRUE(prehashed->UpdateTraderPasswordWithHash(trader, "Front789", HashTraderPassword("Front789"), &err))
      << err;
  EXPECT_EQ(ugr_->GetUser("e1", true)->credential_epoch, before + 2);
  Open(messages_);  // as stored
  // The reopened facade has only the database to read from, so an epoch raised in memory alone
  // would fail here.
  EXPECT_EQ(ugr_->GetUser("e1", true)->credential_epoch, before + 2);
  EXPECT_TRUE(ugr_->GetTrader("e1", "Front789"));
}

// A hash made elsewhere (off the main thread) is what the trader and its user keep: the login
// checks it; the password rule still reads the clear password, and a refusal leaves nothing.
TEST_P(TraderManagerTest, ATraderAddedWithItsHashKeepsThatHash) {
  Init();
  std::string err;
  const std::string hash = HashTraderPassword("Front123");
  PrehashedTraders* prehashed = PrehashedTradersOf(*ugr_);
  ASSERT_NE(prehashed, nullptr);
  auto trader = prehashed->AddTraderWithHash(FrontTrader("h1", RootId()), hash, &err);
  ASSERT_TRUE(trader) << err;
  // Comparing the strings is stricter than a login check: bcrypt salts each hash, so hashing
  // "Front123" a second time would still log in but would not be equal.
  EXPECT_EQ(trader->password, hash);
  ASSERT_TRUE(ugr_->GetUser("h1", true));
  EXPECT_EQ(ugr_->GetUser("h1", true)->password, hash);
  EXPECT_TRUE(ugr_->GetTrader("h1", "Front123"));
  EXPECT_FALSE(ugr_->GetTrader("h1", "Front124"));
  Open(messages_);  // as stored
  EXPECT_EQ(ugr_->GetTrader(std::string("h1"))->password, hash);

  Open(messages_, true);
  Trader weak = FrontTrader("h2", RootId());
  // Five characters, below the minimum of eight. The hash of a short password looks like any
  // other, so only the clear text can reveal the length.
  weak.password = "short";
  // Fetched again because Open() has replaced the facade; the earlier prehashed pointer came from
  // the previous one.
  EXPECT_FALSE(PrehashedTradersOf(*ugr_)->AddTraderWithHash(weak, HashTraderPassword("short"), &err));
  EXPECT_EQ(err, "密码长度最少为8位");
  EXPECT_FALSE(ugr_->GetTrader(std::string("h2")));
  EXPECT_FALSE(ugr_->GetUser("h2", true));
}

TEST_P(TraderManagerTest, TraderCreationRefusalsLeaveNothingBehind) {
  Init();
  // An operator is a user without a trader, so the clash tested below is with the user names, not
  // with another trader.
  AddOperator("taken", RootId());
  struct Case {
    std::string label;
    Trader trader;
    std::string message;
  };
  Trader no_group = FrontTrader("g", 999);
  Trader no_password = FrontTrader("p", RootId());
  no_password.password = "";
  Trader no_type = FrontTrader("x", RootId());
  no_type.trader_type = TraderType::INVALID;
  Trader no_server = BackendTrader("s", RootId(), -1);
  Trader unknown_server = BackendTrader("u", RootId(), 42);
  // Each case breaks a single rule and keeps the rest valid, so the message shows which check
  // refused it.
  const Case cases[] = {
      {"no group", no_group, "不存在编号为999的组"},
      {"no password", no_password, "账户名和密码不能为空"},
      {"invalid type", no_type, "账户类型不能为空"},
      {"operator's name", FrontTrader("taken", RootId()), "用户名taken已经存在"},
      {"no server", no_server, "后端账户的服务器信息不允许为空"},
      {"unknown server", unknown_server, "后端账户的服务器不存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string err;
    EXPECT_FALSE(ugr_->AddTrader(c.trader, &err));
    EXPECT_EQ(err, c.message);
    EXPECT_FALSE(ugr_->GetTrader(c.trader.trader_name));
    // The name "taken" rightly still has a user, the operator added above; for the other names a
    // user would be a leftover.
    if (c.trader.trader_name != "taken") {
      EXPECT_FALSE(ugr_->GetUser(c.trader.trader_name, true));
    }
  }
  // Deleted traders keep their rows, so an empty table means that no refused trader was stored
  // even as a deleted one.
  EXPECT_TRUE(Rows<Trader>().empty());
  EXPECT_TRUE(backend_->accounts.empty());

  // Refused by the back end: the trader user is taken back.
  backend_->refuse_add = true;
  std::string err;
  EXPECT_FALSE(ugr_->AddTrader(BackendTrader("b1", RootId()), &err));
  EXPECT_EQ(err, "所要添加的主帐户与原有主帐户重复");
  EXPECT_FALSE(ugr_->GetUser("b1", true));
  backend_->refuse_add = false;

  // The trader row refused: the trader user and the backend account are taken back.
  FailWritesWhen("Trader", "trader_name", "'b2'");
  // Only rows named b2 fail to be written, which is why b1 can be added further down without
  // lifting the failure.
  EXPECT_FALSE(ugr_->AddTrader(BackendTrader("b2", RootId()), &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(ugr_->GetUser("b2", true));
  // The refused b1 left no account, so the single entry is b2's: it was added, then marked deleted
  // when the trader row failed.
  ASSERT_EQ(backend_->accounts.size(), 1u);
  EXPECT_TRUE(backend_->accounts[0]->deleted);

  // The names stay usable.
  EXPECT_TRUE(ugr_->AddTrader(BackendTrader("b1", RootId()), &err)) << err;
  ASSERT_TRUE(ugr_->AddTrader(FrontTrader("f1", RootId()), &err)) << err;
  // The trader's own user already holds the name, so a second f1 gets the same message as a clash
  // with an operator.
  EXPECT_FALSE(ugr_->AddTrader(FrontTrader("f1", RootId()), &err));
  EXPECT_EQ(err, "用户名f1已经存在");
}

TEST_P(TraderManagerTest, DeletedTraderIsRevivedUnderItsId) {
  Init();
  std::string err;
  auto trader = ugr_->AddTrader(FrontTrader("f1", RootId()), &err);
  ASSERT_TRUE(trader) << err;
  const long id = trader->id;
  ASSERT_TRUE(ugr_->DeleteTrader(trader, &err)) << err;
  EXPECT_FALSE(ugr_->GetTrader(id));
  EXPECT_FALSE(ugr_->GetUser("f1", true));
  // Deletion only sets a flag. The row and its id stay, which is what lets the same name be
  // revived below.
  EXPECT_TRUE(RowsNamed<Trader>("trader_name", "f1")[0].deleted);

  Trader again = FrontTrader("f1", RootId());
  // A password different from the first one shows that reviving takes the new values rather than
  // restoring the old ones.
  again.password = "Again456";
  auto revived = ugr_->AddTrader(again, &err);
  ASSERT_TRUE(revived) << err;
  EXPECT_EQ(revived->id, id);
  EXPECT_TRUE(ugr_->GetTrader("f1", "Again456"));
  EXPECT_TRUE(ugr_->GetUser("f1", "Again456", true));
  // Still one row: the deleted one was updated in place, with no second one inserted beside it.
  EXPECT_EQ(RowsNamed<Trader>("trader_name", "f1").size(), 1u);
}

TEST_P(TraderManagerTest, TraderUpdatesKeepCompanionsInStep) {
  Init();
  std::string err;
  auto a = AddGroup("A", RootId());
  auto trader = ugr_->AddTrader(BackendTrader("b1", RootId()), &err);
  ASSERT_TRUE(trader) << err;
  auto account = backend_->accounts[0];

  // Equal values, but a different object. The manager accepts only the object it holds itself, so
  // callers must pass the pointer they got from AddTrader or GetTrader; a copy counts as an
  // unknown trader.
  auto copy = std::make_shared<Trader>(*trader);
  EXPECT_FALSE(ugr_->UpdateTraderAlias(copy, "x", &err));
  EXPECT_EQ(err, "账户不存在");
  EXPECT_FALSE(ugr_->DeleteTrader(copy, &err));
  EXPECT_EQ(err, "账户不存在");

  ASSERT_TRUE(ugr_->UpdateTraderPassword(trader, "new-broker-pw", &err)) << err;
  // One call has to reach three holders of the password: the account in its "enc:" form, and the
  // trader and its user, whose logins are checked next.
  EXPECT_EQ(account->password, "enc:new-broker-pw");
  EXPECT_TRUE(ugr_->GetTrader("b1", "new-broker-pw"));
  EXPECT_TRUE(ugr_->GetUser("b1", "new-broker-pw", true));

  ASSERT_TRUE(ugr_->UpdateTraderGroup(trader, a, &err)) << err;
  EXPECT_EQ(ugr_->GetUser("b1", true)->group_id, a->id);
  EXPECT_EQ(RowsNamed<Trader>("trader_name", "b1")[0].group_id, a->id);

  ASSERT_TRUE(ugr_->UpdateTraderServer(trader, 8, &err)) << err;
  // The account carries the server's name as well as its id, so a move must change both.
  EXPECT_EQ(account->server_name, "青禾期货次席联通");
  EXPECT_FALSE(ugr_->UpdateTraderServer(trader, 99, &err));
  EXPECT_EQ(err, "目标服务器不存在");

  ASSERT_TRUE(ugr_->UpdateTraderAlias(trader, "renamed", &err)) << err;
  EXPECT_EQ(account->alias_name, "renamed");
  EXPECT_EQ(ugr_->GetUser("b1", true)->alias_name, "renamed");

  auto front = ugr_->AddTrader(FrontTrader("f1", RootId()), &err);
  // Server 8 exists, as the move above shows, so the refusal comes from the trader's type alone.
  EXPECT_FALSE(ugr_->UpdateTraderServer(front, 8, &err));
  EXPECT_EQ(err, "非后端账户不可修改服务器");
}

TEST_P(TraderManagerTest, FailedTraderRowWriteUndoesTheBackendChange) {
  Init();
  std::string err;
  auto trader = ugr_->AddTrader(BackendTrader("b1", RootId()), &err);
  ASSERT_TRUE(trader) << err;
  auto account = backend_->accounts[0];
  // The back end accepts server 8 and only the trader row refuses it. The move from 7 to 8 must
  // therefore be taken back in the account, and the cached trader must still say 7.
  FailWritesWhen("Trader", "server_id", "8");
  EXPECT_FALSE(ugr_->UpdateTraderServer(trader, 8, &err));
  EXPECT_EQ(trader->server_id, 7);
  EXPECT_EQ(account->server_id, 7);
  EXPECT_EQ(account->server_name, "远山期货主席电信");

  // The value is given as an SQL literal: text needs its own quotes, while the number 8 above does
  // not.
  FailWritesWhen("Trader", "alias_name", "'bad'");
  EXPECT_FALSE(ugr_->UpdateTraderAlias(trader, "bad", &err));
  EXPECT_EQ(trader->alias_name, "b1 alias");
  EXPECT_EQ(account->alias_name, "b1 alias");
  // The alias lives in the trader, the account and the trader user; one left at "bad" would put
  // them out of step.
  EXPECT_EQ(ugr_->GetUser("b1", true)->alias_name, "b1 alias");
}

TEST_P(TraderManagerTest, DeleteTraderRemovesCompanionsOrNothing) {
  Init();
  std::string err;
  auto trader = ugr_->AddTrader(BackendTrader("b1", RootId()), &err);
  ASSERT_TRUE(trader) << err;
  auto account = backend_->accounts[0];

  backend_->refuse_delete = true;
  EXPECT_FALSE(ugr_->DeleteTrader(trader, &err));
  EXPECT_EQ(err, "后端账户不存在");
  EXPECT_TRUE(ugr_->GetTrader(std::string("b1")));
  EXPECT_TRUE(ugr_->GetUser("b1", true));
  // The stored rows are checked besides the cache, because a flag left set in the database would
  // make the trader vanish at the next load.
  EXPECT_FALSE(RowsNamed<Trader>("trader_name", "b1")[0].deleted);
  EXPECT_FALSE(RowsNamed<User>("user_name", "b1")[0].deleted);
  EXPECT_FALSE(account->deleted);

  backend_->refuse_delete = false;
  // The same pointer is still accepted, so the refused deletion left the trader registered.
  ASSERT_TRUE(ugr_->DeleteTrader(trader, &err)) << err;
  EXPECT_FALSE(ugr_->GetTrader(std::string("b1")));
  EXPECT_FALSE(ugr_->GetUser("b1", true));
  EXPECT_TRUE(account->deleted);
  EXPECT_TRUE(RowsNamed<Trader>("trader_name", "b1")[0].deleted);
}

TEST_P(TraderManagerTest, BackendDropsAreAnnouncedOnce) {
  const long b1_channel = AddChannel("账户监控(b1)");
  Init();
  std::string err;
  auto trader = ugr_->AddTrader(BackendTrader("b1", RootId()), &err);
  ASSERT_TRUE(trader) << err;
  Trader front_values = FrontTrader("f1", RootId());
  front_values.status = static_cast<int>(TraderStatus::INVALID);
  auto front = ugr_->AddTrader(front_values, &err);
  ASSERT_TRUE(front) << err;
  auto account = backend_->accounts[0];

  using S = BackendAccountStatus;
  // Only a change into DISCONNECTED is announced. Of the five reports, the second and the fifth
  // each send a notice; the third repeats the status already held and sends none. That makes two
  // messages.
  for (S s : {S::LOGINED, S::DISCONNECTED, S::DISCONNECTED, S::LOGINED, S::DISCONNECTED}) {
    backend_->Report(account, s, s == S::LOGINED ? "登录成功" : "连接断开");
  }
  // Stored (not transient) in table Message, stamped by the message core.
  ASSERT_EQ(Rows<Message>().size(), 2u);
  const Message m = Rows<Message>()[0];
  EXPECT_GT(m.id, 0);
  EXPECT_EQ(m.type, "TEXT");
  EXPECT_EQ(m.content.text, "b1 后端账户掉线");
  EXPECT_EQ(m.channel_id, b1_channel);
  auto user = ugr_->GetUser("b1", true);
  // The notice is sent in the name of the trader's own user, not of an administrator or a system
  // account.
  EXPECT_EQ(m.sender_user_id, user->id);
  EXPECT_EQ(m.sender_alias, user->alias_name);
  EXPECT_GT(m.create_date_time, 0);
  EXPECT_EQ(trader->status, static_cast<int>(TraderStatus::DISCONNECTED));
  EXPECT_EQ(trader->status_msg, "连接断开");

  // A first login that fails is announced too; accounts without a trader change nothing.
  auto fresh = ugr_->AddTrader(BackendTrader("b2", RootId()), &err);
  ASSERT_TRUE(fresh) << err;
  AddChannel("账户监控(b2)");
  // Index 1 is b2's account, since f1 added none. There was no login before this report, yet the
  // count goes from two to three.
  backend_->Report(backend_->accounts[1], S::DISCONNECTED, "密码错误");
  EXPECT_EQ(Rows<Message>().size(), 3u);
  EXPECT_EQ(fresh->status_msg, "密码错误");
  auto stray = std::make_shared<BackendAccount>();
  stray->user_name = "nobody";
  backend_->Report(stray, S::DISCONNECTED, "");
  EXPECT_EQ(Rows<Message>().size(), 3u);
  // A trader whose status is INVALID gets no notice, only the status.
  AddChannel("账户监控(f1)");
  // Reports are matched to traders by name alone, so this account reaches the front trader f1. A
  // channel for f1 exists, so a missing channel cannot be why no notice appears.
  auto namesake = std::make_shared<BackendAccount>();
  namesake->user_name = "f1";
  backend_->Report(namesake, S::DISCONNECTED, "连接断开");
  EXPECT_EQ(Rows<Message>().size(), 3u);
  EXPECT_EQ(front->status, static_cast<int>(TraderStatus::DISCONNECTED));
}

TEST_P(TraderManagerTest, WithoutMessageCoreADropOnlyUpdatesTheStatus) {
  std::string err;
  ASSERT_TRUE(InitUserGroupRoleData(db_, "admin", "Admin1234", logger_, &err)) << err;
  // The channel is there, so the only thing keeping the message away is the null message core.
  AddChannel("账户监控(b1)");
  auto ugr = Open(nullptr);
  auto trader = ugr->AddTrader(BackendTrader("b1", RootId()), &err);
  ASSERT_TRUE(trader) << err;
  backend_->Report(backend_->accounts[0], BackendAccountStatus::DISCONNECTED, "连接断开");
  EXPECT_TRUE(Rows<Message>().empty());
  EXPECT_EQ(trader->status, static_cast<int>(TraderStatus::DISCONNECTED));
  // The watch leaves with the facade.
  ugr_.reset();
  // ugr_ and this local pointer both own the facade, so both must go before it is destroyed. The
  // trader still held here must not keep it alive.
  ugr.reset();
  EXPECT_TRUE(backend_->listeners.empty());
}

TEST_P(TraderManagerTest, CallsFromAnotherThreadAreReported) {
  Init();
  // Emptied first, so that both searches see only what the calls below have logged.
  log_.str("");
  EXPECT_TRUE(ugr_->GetRole(std::string(kDefaultRoleAdmin)));
  EXPECT_EQ(log_.str().find("assert log"), std::string::npos);
  std::thread other([&] { ugr_->GetRole(std::string(kDefaultRoleAdmin)); });
  // Joining before the log is read keeps the two threads from using log_ at the same time.
  other.join();
  EXPECT_NE(log_.str().find("assert log"), std::string::npos);
}

TEST_P(TraderManagerTest, NamesHoldingNulNeverActOnTheShorterName) {
  // Cut at the NUL, "victim\0x" would be the user "victim" in every statement.
  Init();
  // The length must be given, because the constructor from a C string alone would stop at the NUL
  // and yield plain "victim". Eight is six letters, the NUL and the x.
  const std::string nul_user("victim\0x", 8);
  const std::string nul_trader("tv\0x", 4);
  auto victim = AddOperator("victim", RootId());
  std::string err;
  ASSERT_TRUE(ugr_->AddTrader(FrontTrader("tv", RootId()), &err)) << err;
  // The first round runs with victim and tv live, where a shortened name would hit an existing
  // record. The second runs with both deleted, where it could revive them instead.
  for (int deleted = 0; deleted < 2; ++deleted) {
    SCOPED_TRACE(deleted ? "victim deleted" : "victim live");
    User u;
    u.user_name = nul_user;
    u.password = "Passw0rd";
    u.group_id = RootId();
    u.role_id = victim->role_id;
    err.clear();
    EXPECT_FALSE(ugr_->AddUser(u, &err));
    // This message would mean that the lookup had matched the shorter name, so the refusal must
    // have another reason.
    EXPECT_NE(err, "用户名" + nul_user + "已经存在");
    EXPECT_FALSE(err.empty());
    Trader t = FrontTrader(nul_trader, RootId());
    err.clear();
    EXPECT_FALSE(ugr_->AddTrader(t, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(ugr_->GetUser(nul_user, true));
    EXPECT_FALSE(ugr_->GetTrader(nul_trader));
    auto users = RowsNamed<User>("user_name", "victim");
    ASSERT_EQ(users.size(), 1u);
    // In the second round the flag must still be set: a cleared one would mean that adding the
    // longer name had revived victim.
    EXPECT_EQ(users[0].deleted, deleted == 1);
    auto traders = RowsNamed<Trader>("trader_name", "tv");
    ASSERT_EQ(traders.size(), 1u);
    EXPECT_EQ(traders[0].deleted, deleted == 1);
    if (!deleted) {
      ASSERT_TRUE(ugr_->DeleteUser(victim, &err)) << err;
      ASSERT_TRUE(ugr_->DeleteTrader(ugr_->GetTrader("tv"), &err)) << err;
    }
  }

  // Login attempts of "A\0x" neither lock out nor are counted for "A".
  auto records = UserLoginRecords::Create(db_, logger_, true);
  const std::string nul_login("A\0x", 3);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(records->RecordLoginAttempt(nul_login, false, "", &err));
  EXPECT_TRUE(RowsNamed<UserLoginRecord>("login_user", "A").empty());
  EXPECT_FALSE(records->LimitLoginAttempts("A", &err));
  // Five failures under A's own name do lock it, as the last check shows, so the five refused ones
  // above would have been enough had they been counted for A.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(records->RecordLoginAttempt("A", false, "", &err)) << err;
  // The lock-out check of such a name fails closed instead of reading A's attempts.
  err.clear();
  EXPECT_TRUE(records->LimitLoginAttempts(nul_login, &err));
  // The message is what tells the cases apart: a name cut to "A" would also be limited, because of
  // A's five failures, but not for this reason.
  EXPECT_EQ(err, "无法读取登录记录, 请稍后重新尝试");
  EXPECT_TRUE(records->LimitLoginAttempts("A", &err));
}

// A table of roles, groups, users or traders that cannot be read when the facade is made leaves
// it unloaded, with the reason, instead of empty: a run must not start with no traders. Read
// again, the same tables load.
TEST_P(TraderManagerTest, AFacadeWhoseTablesCannotBeReadIsNotLoaded) {
  auto facade = Init();
  std::string err;
  Trader trader;
  trader.trader_name = "t1";
  trader.password = "Front123";
  trader.trader_type = TraderType::FRONT;
  trader.group_id = 1;
  ASSERT_TRUE(facade->AddTrader(trader, &err)) << err;
  EXPECT_TRUE(facade->Loaded(&err)) << err;
  struct Case {
    const char* table;
    const char* reason;
  } cases[] = {{"Role", "角色读取失败: "}, {"Group", "用户组读取失败: "}, {"User", "用户读取失败: "},
               {"Trader", "交易账户读取失败: "}};
  const auto rename = [&](const std::string& from, const std::string& to) {
    // The names are quoted because Group is a reserved word in SQL, and because Postgres would
    // turn unquoted names into lower case.
    Sql("ALTER TABLE \"" + from + "\" RENAME TO \"" + to + "\"");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // One table at a time is moved aside, so the reason reported must name that table and no
    // other.
    rename(c.table, std::string(c.table) + "Aside");
    auto unread = Open(messages_);
    err.clear();
    EXPECT_FALSE(unread->Loaded(&err));
    // A match at position 0 means that err starts with the reason. The rest is the driver's own
    // text, which differs between engines.
    EXPECT_EQ(err.rfind(c.reason, 0), 0u) << err;
    // Put back before the next round, which would otherwise find two tables missing and could
    // report the wrong one.
    rename(std::string(c.table) + "Aside", c.table);
  }
  auto again = Open(messages_);
  EXPECT_TRUE(again->Loaded(&err)) << err;
  // The trader added at the start is found again, so the failed loads did not alter the stored
  // data.
  EXPECT_TRUE(again->GetTrader(std::string("t1")));
}

INSTANTIATE_TEST_SUITE_P(Engines, TraderManagerTest, testing::Values(Engine::kSqlite, Engine::kPostgres), EngineName);

}  // namespace
}  // namespace lm::users_test

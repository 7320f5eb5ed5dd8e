// The message core on both back ends: a fresh SQLite file and a private database on the test
// PostgreSQL cluster.

#include "message/message_core.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db_tables/db_test_database.h"
#include "message/message_core_impl.h"
#include "message/message_records.h"

namespace lm {
namespace {

using TestBackend = db::testing::Backend;
using db::testing::TestDb;

// The names sit in a std::set, so the order they are written in cannot matter. An empty name still
// takes its place before the dash, while an empty set gives an empty title.
TEST(DirectMessageChannelTitle, JoinsTheNamesInByteOrder) {
  struct Case {
    std::set<std::string> names;
    const char* title;
  };
  const Case cases[] = {
      {{"wang", "li"}, "私信频道(li-wang)"},
      {{"li", "wang"}, "私信频道(li-wang)"},
      {{"li"}, "私信频道(li)"},
      {{"Zed", "amy"}, "私信频道(Zed-amy)"},  // byte order: upper case first
      {{"", "a"}, "私信频道(-a)"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Channel::GetDirectMessageChannelTitle(c.names), c.title);
}

// Runs each test once per back end. SetUp opens a database with empty channel and message tables
// but builds no service; a test calls Open for that, after preparing any rows the service should
// find at start-up. Helpers that read the table directly let a test compare it with the service's
// memory.
class MessageCoreTest : public testing::TestWithParam<TestBackend> {
 protected:
  void SetUp() override {
    // Redirected before the skip below, since TearDown runs for a skipped test too and undoes it.
    jotlog::SetOutput(&log_);
    if (pg() && !std::getenv("LM_PG_CONNINFO_FILE")) GTEST_SKIP() << "no PostgreSQL cluster";
    t_ = TestDb::Open(GetParam());
    ASSERT_TRUE(t_) << "test database did not open";
    // A failed assertion inside Recreate returns from Recreate only, but it counts as fatal, so
    // the test body does not run.
    Recreate<Channel>();
    Recreate<Message>();
  }

  void TearDown() override {
    // The service goes first because it holds a handle to the database. The log output is detached
    // last, while log_ still exists, so that later logging does not write to a destroyed stream.
    core_.reset();
    t_.reset();
    hwlib::MockDateTime(0);
    jotlog::SetOutput(nullptr);
  }

  bool pg() const { return GetParam() == TestBackend::kPostgres; }
  DBAccess& db() { return t_->db(); }

  // Dropping first gives each test empty tables, which the tests that count rows rely on.
  template <class T>
  void Recreate() {
    std::string err;
    ASSERT_TRUE(db().DropTable<T>(&err)) << err;
    ASSERT_TRUE(db().CreateTable<T>(&err)) << err;
  }

  // Uses EXPECT, so a failing statement is reported with its text and the test carries on.
  void Sql(const std::string& sql) {
    std::string err;
    EXPECT_TRUE(t_->Exec(sql, nullptr, &err)) << sql << ": " << err;
  }

  // From now on every insert or update of a row of the table whose column holds value (an
  // SQL literal) fails; rows already there are left alone.
  void FailWritesWhen(const std::string& table, const std::string& column, const std::string& value) {
    // The counter gives each rule its own name, so one test can set up several.
    const std::string name = "refuse_" + std::to_string(++refusals_);
    if (pg()) {
      // NOT VALID makes PostgreSQL skip the rows already stored but check later inserts and
      // updates, including an update of an old row that holds the value. The value is pasted in as
      // SQL, so a text needs its own quotes, as in "'locked'".
      Sql("ALTER TABLE \"" + table + "\" ADD CONSTRAINT " + name + " CHECK (\"" + column + "\" <> " + value +
          ") NOT VALID");
      return;
    }
    // SQLite cannot add a CHECK to an existing table, so triggers stand in for it. A trigger names
    // a single event, hence one for inserts and one for updates.
    for (const char* when : {"INSERT", "UPDATE"}) {
      Sql("CREATE TRIGGER " + name + "_" + when + " BEFORE " + when + " ON [" + table + "] WHEN NEW.[" + column +
          "] = " + value + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
  }

  // A service over the test database, as built at start-up.
  MessageCoreImpl& Open() {
    // The old service is destroyed before the new one reads the table, so a reference returned by
    // an earlier Open must not be used afterwards. Channels the test holds by shared_ptr stay
    // alive but no longer belong to the running service.
    core_.reset();
    core_ = std::make_shared<MessageCoreImpl>(t_->handle(), t_->logger);
    return *core_;
  }

  // The id may be the same for all users, because the service tells them apart by user_name.
  static std::shared_ptr<User> MakeUser(const std::string& name, long id = 1) {
    auto user = std::make_shared<User>();
    user->id = id;
    user->user_name = name;
    return user;
  }

  // Needs Open to have been called. Direct-message channels are made through CreateChannel here
  // too, so the test writes their title by hand.
  std::shared_ptr<Channel> Create(const std::string& title, std::set<std::string> members,
                                  const char* type = kChannel) {
    Channel c;
    c.owner = "admin";
    c.title = title;
    c.type = type;
    c.members = std::move(members);
    std::string err;
    auto created = core_->CreateChannel(c, &err);
    EXPECT_TRUE(created) << err;
    return created;
  }

  // Leaves id and create_date_time at -1, so the service sets the time when the message is sent.
  Message Text(long channel_id, const std::string& text) {
    Message m;
    m.channel_id = channel_id;
    m.content.text = text;
    m.sender_user_id = 7;
    m.sender_user_name = "admin";
    m.sender_alias = "管理员";
    return m;
  }

  // Sends a stored message and returns its new id (read back from the table).
  long SendStored(long channel_id, const std::string& text) {
    std::string err;
    EXPECT_TRUE(core_->SendLMMessage(Text(channel_id, text), &err, false)) << err;
    // SendLMMessage writes the new id into its own copy and not into the caller's message, so the
    // id is taken from the last row of the whole table, whichever channel that belongs to.
    auto rows = db().Select<Message>(Where(), nullptr);
    return rows.empty() ? -1 : rows.back().id;
  }

  // Reads the table and not the map. A missing row gives a default Channel, so a comparison fails
  // without an index error.
  Channel StoredChannel(long id) {
    auto rows = db().Select<Channel>(Where::Eq("id", id), nullptr);
    return rows.empty() ? Channel() : rows[0];
  }

  std::ostringstream log_;
  std::unique_ptr<TestDb> t_;
  std::shared_ptr<MessageCoreImpl> core_;
  int refusals_ = 0;
};

// The name becomes part of the test's name and must be unique within the suite.
std::string BackendParamName(const testing::TestParamInfo<TestBackend>& info) {
  return info.param == TestBackend::kSqlite ? "Sqlite" : "Postgres";
}

// ---- records ----

TEST_P(MessageCoreTest, AdminChannelIsStoredAtInitialisation) {
  std::string err;
  // Must come before Open, because the service reads the channels in its constructor and would not
  // notice a row added later.
  ASSERT_TRUE(InitAdminChanData(t_->handle(), "root", t_->logger, &err)) << err;
  auto& core = Open();
  auto admin = core.GetChannel(std::string("系统管理"), &err);
  ASSERT_TRUE(admin) << err;
  EXPECT_GT(admin->id, 0);
  EXPECT_EQ(admin->owner, "root");
  EXPECT_EQ(admin->type, "channel");
  EXPECT_EQ(admin->members, (std::set<std::string>{"root"}));
  EXPECT_FALSE(admin->deleted);
  EXPECT_EQ(admin->latest_message_id, -1);

  // Without the table the same call must fail and say why, not pass for an initialised channel.
  std::string drop_err;
  ASSERT_TRUE(db().DropTable<Channel>(&drop_err)) << drop_err;
  err.clear();
  EXPECT_FALSE(InitAdminChanData(t_->handle(), "root", t_->logger, &err));
  EXPECT_FALSE(err.empty());
}

TEST_P(MessageCoreTest, OddStoredBodiesAndSetsReadAsFarAsTheyGo) {
  // The row is written by hand because the service would not store a number among the members.
  // latest_message_id is left out and must read as -1.
  Sql(R"(INSERT INTO "Channel" ("owner", "title", "type", "members", "deleted") )"
      R"(VALUES ('o', 't', 'channel', '["a", 5, "b"]', FALSE))");
  auto& core = Open();
  auto channel = core.GetChannel(std::string("t"), nullptr);
  ASSERT_TRUE(channel);
  // Reading stops at the number 5, so "b" behind it is lost as well.
  EXPECT_EQ(channel->members, (std::set<std::string>{"a"}));
  EXPECT_EQ(channel->latest_message_id, -1);

  const std::string id = std::to_string(channel->id);
  const std::string columns =
      R"(INSERT INTO "Message" ("type", "content", "channel_id", "sender_user_id", "sender_alias", )"
      R"("sender_user_name", "create_date_time", "read_members") VALUES ('TEXT', )";
  // The wrong type sits in the middle of the body on purpose: "id" stands before it, "user_id" and
  // "actions" after it.
  Sql(columns + R"('{"id": 3, "text": 5, "user_id": "u", "actions": {"cancel_order": true}}', )" + id +
      R"(, 1, '', '', 5, '["x", 1]'))");
  Sql(columns + R"('{"text": "no actions"}', )" + id + R"(, 1, '', '', 6, '[]'))");

  std::string err;
  auto listed = core.ListMessage(channel->id, 0, kSliceNoEnd, &err);
  ASSERT_EQ(listed.size(), 2u) << err;
  // The number under "text" stops the reading: "id" before it is kept, the rest stays default.
  EXPECT_EQ(listed[0].content.id, 3);
  EXPECT_EQ(listed[0].content.text, "");
  EXPECT_EQ(listed[0].content.user_id, "");
  EXPECT_FALSE(listed[0].content.actions.cancel_order);
  EXPECT_EQ(listed[0].read_members, (std::set<std::string>{"x"}));
  EXPECT_EQ(listed[1].content.text, "no actions");
  const Actions& a = listed[1].content.actions;
  // A body without "actions" must read as no action at all.
  EXPECT_FALSE(a.forbid_trade || a.forbid_open || a.forbid_close || a.cancel_order || a.clear_position);
}

// ---- channels ----

TEST_P(MessageCoreTest, CreateChannelRefusesEmptyAndTakenTitles) {
  auto& core = Open();
  auto first = Create("告警", {"a"});
  ASSERT_TRUE(first);
  EXPECT_GT(first->id, 0);
  // Compares pointers: the map holds the very object that was returned.
  EXPECT_EQ(core.GetChannelMap().at(first->id), first);
  EXPECT_EQ(StoredChannel(first->id).members, (std::set<std::string>{"a"}));

  struct Case {
    const char* title;
    const char* err;
  };
  const Case cases[] = {
      {"", "频道名称不允许为空"},
      {"告警", "频道告警已经存在, 不允许重复创建"},
  };
  // Both titles are turned away before any write, which the counts of one after the loop confirm
  // for the map and the table.
  for (const Case& c : cases) {
    Channel channel;
    channel.title = c.title;
    std::string err;
    EXPECT_FALSE(core.CreateChannel(channel, &err)) << c.title;
    EXPECT_EQ(err, c.err);
  }
  EXPECT_EQ(core.GetChannelMap().size(), 1u);
  EXPECT_EQ(db().Select<Channel>(Where(), nullptr).size(), 1u);

  // A failed insert leaves the map as it was.
  FailWritesWhen("Channel", "title", "'refused'");
  // This title passes the checks on empty and taken names, so the refusal can only come from the
  // insert.
  Channel refused;
  refused.title = "refused";
  std::string err;
  EXPECT_FALSE(core.CreateChannel(refused, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(core.GetChannelMap().size(), 1u);
  EXPECT_FALSE(core.GetChannel(std::string("refused"), nullptr));
}

TEST_P(MessageCoreTest, ChannelLookups) {
  auto& core = Open();
  auto a = Create("a", {});
  Create("b", {});
  std::string err;
  // Both overloads must return the shared object itself, not an equal copy.
  EXPECT_EQ(core.GetChannel(std::string("a"), &err), a);
  EXPECT_EQ(core.GetChannel(a->id, &err), a);
  EXPECT_FALSE(core.GetChannel(std::string("c"), &err));
  EXPECT_EQ(err, "频道c不存在");
  EXPECT_FALSE(core.GetChannel(999, &err));
  EXPECT_EQ(err, "频道 ID 999不存在");
}

TEST_P(MessageCoreTest, JoinChannelAddsAMemberOnce) {
  auto& core = Open();
  auto channel = Create("告警", {"admin"});
  auto wang = MakeUser("wang");
  std::string err;
  // Members are checked in the shared object and in the row, since StoreChannel changes them one
  // after the other.
  EXPECT_EQ(core.JoinChannel(channel->id, wang, &err), channel) << err;
  EXPECT_EQ(channel->members, (std::set<std::string>{"admin", "wang"}));
  EXPECT_EQ(StoredChannel(channel->id).members, (std::set<std::string>{"admin", "wang"}));

  // Again: the channel comes back with the refusal and nothing is written.
  Sql(R"(UPDATE "Channel" SET "owner" = 'marker')");
  // The marker was put into the table behind the service's back. An update rewrites the row from
  // memory, where the owner is still "admin", so a surviving marker proves that nothing was
  // written.
  EXPECT_EQ(core.JoinChannel(channel->id, wang, &err), channel);
  EXPECT_EQ(err, "用户wang已在频道告警中");
  EXPECT_EQ(StoredChannel(channel->id).owner, "marker");

  EXPECT_FALSE(core.JoinChannel(404, wang, &err));
  EXPECT_EQ(err, "频道 ID 404不存在");
}

TEST_P(MessageCoreTest, FailedJoinLeavesTheMembersAsTheyWere) {
  auto& core = Open();
  auto channel = Create("locked", {"admin"});
  // Set after the channel exists: its row is left alone, but the update made by JoinChannel
  // carries the title 'locked' and is refused.
  FailWritesWhen("Channel", "title", "'locked'");
  std::string err;
  EXPECT_FALSE(core.JoinChannel(channel->id, MakeUser("wang"), &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(channel->members, (std::set<std::string>{"admin"}));
  EXPECT_EQ(StoredChannel(channel->id).members, (std::set<std::string>{"admin"}));
}

// Channels of a small desk: the admin channel, two account-monitor channels and two
// direct-message channels, and one whose title merely mentions wang.
class LeaveChannelTest : public MessageCoreTest {
 protected:
  void SetUp() override {
    MessageCoreTest::SetUp();
    // A skip in the base class ends only the base SetUp. Without this return Open would use a
    // database that was not opened.
    if (IsSkipped()) return;
    Open();
    // The order of creation gives the order of ids, and LeaveChannel walks by id. The failure
    // tests below rely on the admin channel coming first, wang's monitor second and the direct
    // channels later.
    admin = Create("系统管理", {"admin", "li", "wang"});
    wang_monitor = Create("账户监控(wang)", {"admin", "wang"});
    wang2_monitor = Create("账户监控(wang2)", {"wang", "wang2"});
    dm_li_wang = Create("私信频道(li-wang)", {"li", "wang"}, kDirectMessageChannel);
    dm_li_wang2 = Create("私信频道(li-wang2)", {"li", "wang2"}, kDirectMessageChannel);
    notes = Create("wang的笔记", {"wang"});
  }

  std::shared_ptr<Channel> admin, wang_monitor, wang2_monitor, dm_li_wang, dm_li_wang2, notes;
};

TEST_P(LeaveChannelTest, RemovesTheUserAndDeletesOnlyTheirOwnChannels) {
  auto& core = *core_;
  // Sent before wang leaves, to show at the end that the message is still tied to the channel.
  const long dm_message = SendStored(dm_li_wang->id, "你好");
  std::string err;
  ASSERT_TRUE(core.LeaveChannel(MakeUser("wang"), &err)) << err;

  struct Case {
    std::shared_ptr<Channel> channel;
    std::set<std::string> members;
    bool deleted;
  };
  const Case cases[] = {
      {admin, {"admin", "li"}, false},
      {wang_monitor, {"admin"}, true},
      {wang2_monitor, {"wang2"}, false},  // another user's channel, though its title holds "wang"
      {dm_li_wang, {"li"}, true},
      {dm_li_wang2, {"li", "wang2"}, false},
      {notes, {}, false},
  };
  // The fixture's pointers keep the channels alive after the map has dropped them, so the values
  // that LeaveChannel wrote into the shared objects can still be read. The map must hold exactly
  // those that are not deleted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel->title);
    Channel stored = StoredChannel(c.channel->id);
    EXPECT_EQ(stored.members, c.members);
    EXPECT_EQ(stored.deleted, c.deleted);
    EXPECT_EQ(c.channel->members, c.members);
    EXPECT_EQ(c.channel->deleted, c.deleted);
    EXPECT_EQ(core.GetChannelMap().count(c.channel->id), c.deleted ? 0u : 1u);
  }

  // After a restart the deleted direct-message channel is loaded again and li still sees it.
  auto& reopened = Open();
  auto joined = reopened.ListJoinedChannels(MakeUser("li"));
  // The three are the admin channel, the deleted channel with wang and the live one with wang2.
  // Deleted channels are listed because callers do that filtering.
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(joined[0]->title, "系统管理");
  EXPECT_EQ(joined[1]->id, dm_li_wang->id);
  EXPECT_TRUE(joined[1]->deleted);
  EXPECT_EQ(joined[2]->title, "私信频道(li-wang2)");

  // Creating it again brings the old row back with its messages.
  auto again = Create("私信频道(li-wang)", {"li", "wang"}, kDirectMessageChannel);
  // The live-title check passes over the deleted entry, the lookup in the table finds its row, and
  // EnableChannel rewrites that row under the old id.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, dm_li_wang->id);
  EXPECT_FALSE(again->deleted);
  // The map must now hold the new object in place of the one loaded at start-up.
  EXPECT_EQ(reopened.GetChannelMap().at(again->id), again);
  EXPECT_FALSE(StoredChannel(again->id).deleted);
  EXPECT_EQ(StoredChannel(again->id).members, (std::set<std::string>{"li", "wang"}));
  auto listed = reopened.ListMessage(again->id, 0, kSliceNoEnd, &err);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, dm_message);
}

TEST_P(LeaveChannelTest, AUserInNoChannelChangesNothing) {
  auto before = db().Select<Channel>(Where(), nullptr);
  // Any update by the service would write the owner "admin" back over the marker.
  Sql(R"(UPDATE "Channel" SET "owner" = 'marker')");
  std::string err;
  EXPECT_TRUE(core_->LeaveChannel(MakeUser("nobody"), &err));
  for (const Channel& c : db().Select<Channel>(Where(), nullptr)) EXPECT_EQ(c.owner, "marker");
  EXPECT_EQ(core_->GetChannelMap().size(), before.size());
}

TEST_P(LeaveChannelTest, AFailedUpdateStopsAndKeepsMemoryInStepWithTheTable) {
  // Leaving the admin channel goes through; marking the monitor channel deleted fails.
  FailWritesWhen("Channel", "deleted", pg() ? "TRUE" : "1");
  std::string err;
  EXPECT_FALSE(core_->LeaveChannel(MakeUser("wang"), &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(admin->members, (std::set<std::string>{"admin", "li"}));
  EXPECT_EQ(StoredChannel(admin->id).members, (std::set<std::string>{"admin", "li"}));
  // The first of the two writes, taking wang out, does not set the deleted mark and goes through;
  // the second is refused. Memory and table therefore agree on a live channel without wang.
  EXPECT_EQ(wang_monitor->members, (std::set<std::string>{"admin"}));
  EXPECT_FALSE(wang_monitor->deleted);
  EXPECT_FALSE(StoredChannel(wang_monitor->id).deleted);
  EXPECT_EQ(core_->GetChannelMap().count(wang_monitor->id), 1u);
  // The channels after the failure are untouched.
  EXPECT_EQ(StoredChannel(dm_li_wang->id).members, (std::set<std::string>{"li", "wang"}));
  EXPECT_EQ(dm_li_wang->members, (std::set<std::string>{"li", "wang"}));
}

TEST_P(LeaveChannelTest, AFailedMembershipUpdateLeavesTheMembersInMemory) {
  // The admin channel has the lowest id, so the very first update fails and the monitor channel
  // behind it is not reached.
  FailWritesWhen("Channel", "title", "'系统管理'");
  std::string err;
  EXPECT_FALSE(core_->LeaveChannel(MakeUser("wang"), &err));
  EXPECT_EQ(admin->members, (std::set<std::string>{"admin", "li", "wang"}));
  EXPECT_EQ(wang_monitor->members, (std::set<std::string>{"admin", "wang"}));
}

// ---- messages ----

TEST_P(MessageCoreTest, StoredAndTransientMessages) {
  auto& core = Open();
  auto channel = Create("账户监控(b1)", {"admin"});
  // A fixed clock lets the test compare the time given to an undated message to the nanosecond.
  hwlib::MockDateTime(1700000000123456789L);
  std::vector<std::shared_ptr<Message>> delivered;
  ASSERT_TRUE(core.Subscribe(MakeUser("admin"), "k", [&](std::shared_ptr<Message> m) { delivered.push_back(m); },
                             nullptr));

  Message stored = Text(channel->id, "b1 后端账户掉线");
  std::string err;
  ASSERT_TRUE(core.SendLMMessage(stored, &err, false)) << err;
  EXPECT_EQ(stored.id, -1);  // the caller's message is not changed
  EXPECT_EQ(stored.create_date_time, -1);
  // A time other than -1 belongs to the caller and must be kept.
  Message dated = Text(channel->id, "dated");
  dated.create_date_time = 42;
  ASSERT_TRUE(core.SendLMMessage(dated, &err, false)) << err;
  ASSERT_TRUE(core.SendLMMessage(Text(channel->id, "transient"), &err, true)) << err;

  auto rows = db().Select<Message>(Where(), nullptr);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].create_date_time, 1700000000123456789L);
  EXPECT_EQ(rows[0].content.text, "b1 后端账户掉线");
  EXPECT_EQ(rows[0].sender_alias, "管理员");
  EXPECT_EQ(rows[1].create_date_time, 42);

  ASSERT_EQ(delivered.size(), 3u);
  // The listener sees the id of the row, which shows that the insert comes before the call. The
  // transient message below has a time but keeps id -1.
  EXPECT_EQ(delivered[0]->id, rows[0].id);
  EXPECT_EQ(delivered[1]->id, rows[1].id);
  EXPECT_EQ(delivered[2]->id, -1);
  EXPECT_EQ(delivered[2]->create_date_time, 1700000000123456789L);

  auto listed = core.ListMessage(channel->id, 0, kSliceNoEnd, &err);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].content.text, "transient");
  EXPECT_EQ(listed[2].id, -1);
  // Listing does not use the transient messages up; a new service has none.
  EXPECT_EQ(core.ListMessage(channel->id, 0, kSliceNoEnd, &err).size(), 3u);
  // Opening again empties the queue, which lives in the service alone. It also ends the life of
  // core, so this stays the last use of the service.
  EXPECT_EQ(Open().ListMessage(channel->id, 0, kSliceNoEnd, &err).size(), 2u);
}

TEST_P(MessageCoreTest, MessagesThatAreNotKeptReachNoOne) {
  auto& core = Open();
  auto channel = Create("c", {"admin"});
  int calls = 0;
  core.Subscribe(MakeUser("admin"), "k", [&](std::shared_ptr<Message>) { ++calls; }, nullptr);

  std::string err;
  // The channel is looked up before the message is stored or queued, so the stored and the
  // transient form are refused alike.
  EXPECT_FALSE(core.SendLMMessage(Text(12345, "x"), &err, false));
  EXPECT_EQ(err, "频道 ID 12345不存在");
  EXPECT_FALSE(core.SendLMMessage(Text(12345, "x"), &err, true));

  FailWritesWhen("Message", "sender_alias", "'boom'");
  // The channel is valid and the sender_alias is what the database rejects, so this covers the
  // failure of the insert itself.
  Message refused = Text(channel->id, "x");
  refused.sender_alias = "boom";
  err.clear();
  EXPECT_FALSE(core.SendLMMessage(refused, &err, false));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(calls, 0);
  // An empty list also shows that the refused message did not end up in the transient queue.
  EXPECT_TRUE(core.ListMessage(channel->id, 0, kSliceNoEnd, &err).empty());
}

TEST_P(MessageCoreTest, UserTextsAreStoredAndReturnedAsGiven) {
  auto& core = Open();
  // Each text goes through three kinds of storage: a field inside the message body, a plain text
  // column and a stored set. Quotes, backslashes, placeholders, line breaks and text that looks
  // like a body itself must come back unchanged, as must an empty text.
  const std::vector<std::string> texts = {
      "'); DROP TABLE \"Message\"; --",
      "it's \"quoted\" \\ back\\slash",
      R"({"text":"not a body","id":9})",
      "$1 %s ? :name [id]",
      "多行\n文本\t制表",
      "",
  };
  auto channel = Create("频道 'x' \"y\"", {"admin"});
  for (const std::string& text : texts) {
    Message m = Text(channel->id, text);
    m.sender_alias = text;
    m.read_members = {text, "admin"};
    std::string err;
    ASSERT_TRUE(core.SendLMMessage(m, &err, false)) << text << ": " << err;
  }
  std::string err;
  // Read through a new service, so that the channel comes from the table as well.
  auto listed = Open().ListMessage(channel->id, 0, kSliceNoEnd, &err);
  ASSERT_EQ(listed.size(), texts.size()) << err;
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(listed[i].content.text, texts[i]);
    EXPECT_EQ(listed[i].sender_alias, texts[i]);
    EXPECT_EQ(listed[i].read_members, (std::set<std::string>{texts[i], "admin"}));
  }
  // Uses core_ because core refers to the service that Open has just replaced. The quoted title
  // must have survived the reload too.
  EXPECT_TRUE(core_->GetChannel(std::string("频道 'x' \"y\""), nullptr));
}

TEST_P(MessageCoreTest, UpdateMessageRewritesTheRowAndFailuresAreReported) {
  auto& core = Open();
  auto channel = Create("c", {"admin", "li"});
  SendStored(channel->id, "hello");
  std::string err;
  // Start -1 without an end selects the newest stored message; at(0) throws if there is none. The
  // test changes its own copy, so the row keeps its old readers until UpdateMessage.
  auto message = std::make_shared<Message>(core.ListMessage(channel->id, -1, kSliceNoEnd, &err).at(0));
  message->read_members.insert("li");
  ASSERT_TRUE(core.UpdateMessage(message, &err)) << err;
  EXPECT_EQ(core.ListMessage(channel->id, 0, kSliceNoEnd, &err).at(0).read_members,
            (std::set<std::string>{"li"}));

  // Queued before the table is dropped, so the listing below has something to return although the
  // select fails.
  ASSERT_TRUE(core.SendLMMessage(Text(channel->id, "transient"), &err, true)) << err;
  std::string drop_err;
  ASSERT_TRUE(db().DropTable<Message>(&drop_err)) << drop_err;
  EXPECT_FALSE(core.UpdateMessage(message, &err));
  EXPECT_FALSE(err.empty());
  // A failed select is reported, not passed off as a channel without stored messages.
  err.clear();
  auto listed = core.ListMessage(channel->id, 0, kSliceNoEnd, &err);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].content.text, "transient");
  EXPECT_FALSE(err.empty());
}

TEST_P(MessageCoreTest, MissingUsersAndMessagesAreReportedAndChangeNothing) {
  auto& core = Open();
  auto channel = Create("c", {"admin"});
  std::string err;
  // Each call gets a null user or message and must return its failure value without touching it.
  EXPECT_FALSE(core.JoinChannel(channel->id, nullptr, &err));
  EXPECT_FALSE(core.LeaveChannel(nullptr, &err));
  EXPECT_TRUE(core.ListJoinedChannels(nullptr).empty());
  EXPECT_FALSE(core.Subscribe(nullptr, "k", [](std::shared_ptr<Message>) {}, &err));
  core.UnSubscribe(nullptr, "k");
  EXPECT_FALSE(core.UpdateMessage(nullptr, &err));
  EXPECT_EQ(channel->members, (std::set<std::string>{"admin"}));
  // SetUp sent the log to log_, so the soft assertions can be found there under the component name
  // that the constructor attached.
  const std::string log = log_.str();
  EXPECT_NE(log.find("\"c2\":\"message_core\""), std::string::npos);
  EXPECT_NE(log.find("assert log"), std::string::npos);
}

// ---- paging ----

TEST_P(MessageCoreTest, PagesCountNewestFirstAndKeepTransientMessagesLast) {
  auto& core = Open();
  auto channel = Create("a", {"admin"});
  auto other = Create("b", {"admin"});
  std::vector<long> ids;  // the channel's stored ids, oldest first; the other channel's interleaved
  for (int i = 0; i < 10; ++i) {
    ids.push_back(SendStored(channel->id, "m" + std::to_string(i)));
    // Messages of the other channel follow m0, m3, m6 and m9, so this channel's ids have gaps.
    // Counting from the newest must count its rows and cannot be done by subtracting from the last
    // id.
    if (i % 3 == 0) SendStored(other->id, "other");
  }
  std::string err;
  ASSERT_TRUE(core.SendLMMessage(Text(channel->id, "t1"), &err, true));
  ASSERT_TRUE(core.SendLMMessage(Text(channel->id, "t2"), &err, true));
  // Positions in ids, with to excluded: range(2, 5) is the third, fourth and fifth message.
  auto range = [&](int from, int to) { return std::vector<long>(ids.begin() + from, ids.begin() + to); };

  struct Case {
    long start, end;
    std::vector<long> stored;
  };
  // With ten stored messages, start -5 and end -2 take positions 5 to 9 without the newest two,
  // which leaves 5, 6 and 7, or range(5, 8). End -20 leaves out more than there are and gives
  // nothing, while start -20 gives all ten. An end of LONG_MIN is not above -5, so SelectsNothing
  // answers before the database is asked.
  const Case cases[] = {
      {0, kSliceNoEnd, ids},
      {ids[2], ids[5], range(2, 5)},
      {ids[3], ids[3] + 1, {ids[3]}},
      {ids[9] + 100, kSliceNoEnd, {}},
      {0, -3, range(0, 7)},
      {0, -20, {}},
      {-4, kSliceNoEnd, range(6, 10)},
      {-20, kSliceNoEnd, ids},
      {-5, -2, range(5, 8)},
      {-3, -3, {}},
      {-3, -5, {}},
      {-3, 0, {}},
      {-5, LONG_MIN, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ", " + std::to_string(c.end));
    err.clear();
    auto listed = core.ListMessage(channel->id, c.start, c.end, &err);
    // An empty slice is a valid answer, so err must stay empty for it too.
    EXPECT_EQ(err, "");
    std::vector<long> got;
    for (const Message& m : listed) got.push_back(m.id);
    std::vector<long> want = c.stored;
    // The two transient messages have id -1 and follow whatever the slice selected, even nothing.
    want.push_back(-1);
    want.push_back(-1);
    EXPECT_EQ(got, want);
    // Keeps the index below in range when the comparison above has already failed.
    if (listed.size() >= 2) {
      EXPECT_EQ(listed[listed.size() - 2].content.text, "t1");
      EXPECT_EQ(listed.back().content.text, "t2");
    }
    // The look-ups of stored messages take the same slice without the transient queue.
    got.clear();
    for (const Message& m : core.ListStoredMessage(channel->id, c.start, c.end, &err)) got.push_back(m.id);
    EXPECT_EQ(err, "");
    EXPECT_EQ(got, c.stored);
  }

  // The first two mix a position by id with a count from the newest. The others hold LONG_MIN,
  // whose positive counterpart does not fit into a long, so it cannot serve as a count.
  const std::pair<long, long> refused[] = {
      {5, -3}, {-1, 5}, {LONG_MIN, kSliceNoEnd}, {0, LONG_MIN}, {LONG_MIN, -1},
  };
  for (auto [start, end] : refused) {
    SCOPED_TRACE(std::to_string(start) + ", " + std::to_string(end));
    err.clear();
    // A refusal returns no transient messages either, unlike an empty slice.
    EXPECT_TRUE(core.ListMessage(channel->id, start, end, &err).empty());
    EXPECT_EQ(err, "暂不支持的筛选方式.");
    err.clear();
    EXPECT_TRUE(core.ListStoredMessage(channel->id, start, end, &err).empty());
    EXPECT_EQ(err, "暂不支持的筛选方式.");
  }

  EXPECT_TRUE(core.ListMessage(999, 0, kSliceNoEnd, &err).empty());
  EXPECT_EQ(err, "频道 ID 999不存在");
  EXPECT_TRUE(core.ListStoredMessage(999, 0, kSliceNoEnd, &err).empty());
}

// ---- subscriptions ----

TEST_P(MessageCoreTest, ListenersRunOncePerMessageForMembersInOrder) {
  auto& core = Open();
  auto channel = Create("c", {"b", "a"});
  std::vector<std::string> calls;
  // The listener keeps its own copy of tag, which is gone once listen returns, but refers to
  // calls, which outlives the service's use of it.
  auto listen = [&](const std::string& user, const std::string& key, const std::string& tag) {
    std::string err;
    EXPECT_TRUE(core.Subscribe(MakeUser(user), key,
                               [&calls, tag](std::shared_ptr<Message> m) {
                                 calls.push_back(tag + ":" + m->content.text);
                               },
                               &err))
        << err;
  };
  listen("a", "k2", "a/k2");
  listen("a", "k1", "a/k1 first");
  listen("a", "k1", "a/k1");  // replaces the first
  listen("b", "k1", "b/k1");
  listen("c", "k1", "c/k1");  // not a member

  std::string err;
  ASSERT_TRUE(core.SendLMMessage(Text(channel->id, "one"), &err, false)) << err;
  // Members and keys were registered out of order and come out sorted: a before b, k1 before k2.
  // The listener of c is not called, since c does not belong to the channel.
  EXPECT_EQ(calls, (std::vector<std::string>{"a/k1:one", "a/k2:one", "b/k1:one"}));

  calls.clear();
  // Removing an unknown key, or a key of a user without subscriptions, does nothing; the third
  // call removes a real one.
  core.UnSubscribe(MakeUser("a"), "never");
  core.UnSubscribe(MakeUser("nobody"), "k1");
  core.UnSubscribe(MakeUser("a"), "k2");
  // Sent as transient this time: delivery does not depend on the message being stored.
  ASSERT_TRUE(core.SendLMMessage(Text(channel->id, "two"), &err, true)) << err;
  EXPECT_EQ(calls, (std::vector<std::string>{"a/k1:two", "b/k1:two"}));

  EXPECT_FALSE(core.Subscribe(MakeUser("a"), "", [](std::shared_ptr<Message>) {}, &err));
  EXPECT_EQ(err, "订阅主键 key 不能为空");
}

TEST_P(MessageCoreTest, AListenerMayUnsubscribeWhileCalled) {
  auto& core = Open();
  auto channel = Create("c", {"a"});
  auto a = MakeUser("a");
  int calls = 0;
  core.Subscribe(a, "once", [&](std::shared_ptr<Message>) {
    ++calls;
    // Erases the entry from the service while it is being called. NotifyMessage walks a copy, so
    // the running function stays alive and "z" still gets its turn.
    core.UnSubscribe(a, "once");
  }, nullptr);
  core.Subscribe(a, "z", [&](std::shared_ptr<Message>) { ++calls; }, nullptr);
  ASSERT_TRUE(core.SendLMMessage(Text(channel->id, "x"), nullptr, false));
  ASSERT_TRUE(core.SendLMMessage(Text(channel->id, "y"), nullptr, false));
  // The first message calls "once" and "z", the second only "z": 2 + 1 = 3.
  EXPECT_EQ(calls, 3);
}

// A derived fixture forms a suite of its own, so each of the two needs its own instantiation to
// run on both back ends.
INSTANTIATE_TEST_SUITE_P(Backends, MessageCoreTest, testing::Values(TestBackend::kSqlite, TestBackend::kPostgres),
                         BackendParamName);
INSTANTIATE_TEST_SUITE_P(Backends, LeaveChannelTest, testing::Values(TestBackend::kSqlite, TestBackend::kPostgres),
                         BackendParamName);

}  // namespace
}  // namespace lm

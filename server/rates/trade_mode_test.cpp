// Trade modes of user groups on both back ends, over the real users component.

#include "rates/trade_mode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "db_tables/schema.h"
#include "db_tables/db_test_database.h"
#include "rates/rates_test_fixture.h"
#include "users/default_data.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

using TestBackend = db::testing::Backend;

// Checks each listed mode with both label variants; 5 and -1 lie just outside the enum on either
// side and must give the fallback words instead of failing.
TEST(TradeModeWords, NamesAndLabels) {
  struct Case {
    int mode;
    const char* name;
    const char* label;
    const char* individual_label;
  };
  const Case cases[] = {
      {0, "INHERIT", "继承父组模式", "继承父组模式"},
      {1, "NONE", "不可交易", "不可交易"},
      {2, "SIM", "模拟交易", "模拟交易"},
      {3, "PROXY", "分账户", "多策略"},
      {4, "REAL", "直通", "直通"},
      {5, "", "未设置", "未设置"},
      {-1, "", "未设置", "未设置"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_STREQ(TradeModeName(c.mode), c.name);
    EXPECT_EQ(TradeModeLabel(c.mode, false), c.label);
    EXPECT_EQ(TradeModeLabel(c.mode, true), c.individual_label);
  }
}

// SetTradeMode and the row's mode field are plain ints, and a scoped enum does not convert by
// itself.
constexpr int kInherit = static_cast<int>(TradeMode::INHERIT);
constexpr int kNone = static_cast<int>(TradeMode::NONE);
constexpr int kSim = static_cast<int>(TradeMode::SIM);
constexpr int kProxy = static_cast<int>(TradeMode::PROXY);
constexpr int kReal = static_cast<int>(TradeMode::REAL);

// A freshly initialised database: default users, the root group "ROOT" (id 1) with its NONE row.
class TradeModeTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function; without this
    // check the lines below would go on with a null t_.
    if (IsSkipped() || HasFatalFailure()) return;
    std::string err;
    ASSERT_TRUE(db::InitSchema(t_->db(), &err)) << err;
    ASSERT_TRUE(InitUserGroupRoleData(t_->handle(), "admin", "Admin1234", t_->logger, &err)) << err;
    ASSERT_TRUE(InitRootGroupTradeModeConfig(t_->handle(), &err)) << err;
    // Both components open after the rows above exist, because the mode manager reads its table
    // only on construction; users come first, as Open hands groups_ to it.
    OpenUsers();
    Open();
    root_ = groups_->GetGroup(std::string("ROOT"));
    ASSERT_TRUE(root_);
    ASSERT_EQ(root_->id, 1);
  }

  void TearDown() override {
    // The components were given the database handle, so they are let go before the base class
    // closes the test database.
    modes_.reset();
    groups_.reset();
    BackendTest::TearDown();
  }

  // Builds new Group records, as a restart would. Modes are keyed by record identity, so Open has
  // to follow, and groups fetched earlier no longer match a key and are fetched again by id.
  void OpenUsers() { groups_ = UserGroupRole::Create(nullptr, t_->handle(), t_->logger, nullptr); }
  TradeModeConfigManager& Open() {
    modes_ = TradeModeConfigManager::Create(t_->handle(), groups_);
    return *modes_;
  }

  // Returns the record UserGroupRole handed back, not the local g, since only that one serves as a
  // key of the mode map.
  std::shared_ptr<Group> AddGroup(const std::string& name, const std::shared_ptr<Group>& parent) {
    Group g;
    g.group_name = name;
    g.parent_group_id = parent->id;
    std::string err;
    auto added = groups_->AddGroup(g, &err);
    EXPECT_TRUE(added) << err;
    return added;
  }

  std::shared_ptr<TradeModeConfig> Set(const std::shared_ptr<Group>& group, int mode, long backend = -1,
                                       long server = -1) {
    std::string err;
    auto entry = modes_->SetTradeMode(group, mode, backend, server, &err);
    EXPECT_TRUE(entry) << err;
    return entry;
  }

  // Reads the table itself, past the manager's cache, to show what was really stored.
  std::vector<TradeModeConfig> Rows() { return t_->db().Select<TradeModeConfig>(Where(), nullptr); }

  std::shared_ptr<UserGroupRole> groups_;
  std::shared_ptr<TradeModeConfigManager> modes_;
  std::shared_ptr<Group> root_;
};

// leaf shows the longest walk: no row, then follow's INHERIT, then sim's SIM, which hides the
// root's NONE. desk has no row of its own and reaches the root in one step.
TEST_P(TradeModeTest, ModesAreInheritedFromTheNearestConcreteAncestor) {
  // ROOT (NONE) > desk (no row) > sim (SIM) > follow (INHERIT row) > leaf (no row)
  //                             > proxy (PROXY)
  auto desk = AddGroup("desk", root_);
  auto sim = AddGroup("sim", desk);
  auto follow = AddGroup("follow", sim);
  auto leaf = AddGroup("leaf", follow);
  auto proxy = AddGroup("proxy", desk);
  Set(sim, kSim);
  Set(follow, kInherit);
  Set(proxy, kProxy, 12, 3);

  struct Case {
    std::shared_ptr<Group> group;
    std::shared_ptr<Group> governed_by;
    int mode;
  };
  const Case cases[] = {
      {root_, root_, kNone}, {desk, root_, kNone}, {sim, sim, kSim},
      {follow, sim, kSim},   {leaf, sim, kSim},    {proxy, proxy, kProxy},
  };
  auto map = modes_->GetTradeModeMap();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group->group_name);
    auto entry = modes_->GetTradeMode(c.group);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->mode, c.mode);
    EXPECT_EQ(entry->group_id, c.governed_by->id);
    EXPECT_EQ(entry, map.at(c.governed_by));  // the shared entry, not a copy
  }
  EXPECT_EQ(modes_->GetTradeMode(proxy)->backend_id, 12);
  EXPECT_EQ(modes_->GetTradeMode(proxy)->server_id, 3);

  // A change of the root shows through the entry the inheriting group was given.
  auto desk_entry = modes_->GetTradeMode(desk);
  // The root's row was loaded by Open, so this takes the update path and rewrites the entry in
  // place.
  Set(root_, kReal);
  EXPECT_EQ(desk_entry->mode, kReal);
  EXPECT_EQ(modes_->GetTradeMode(desk), desk_entry);

  // INHERIT all the way up: no trade mode at all.
  Set(root_, kInherit);
  EXPECT_FALSE(modes_->GetTradeMode(root_));
  EXPECT_FALSE(modes_->GetTradeMode(desk));
  EXPECT_EQ(modes_->GetTradeMode(leaf)->mode, kSim);
  EXPECT_FALSE(modes_->GetTradeMode(nullptr));
}

// A second SetTradeMode on a group must update its row, and a row must outlive the deletion of its
// group.
TEST_P(TradeModeTest, RowsRoundTripAndOneRowPerGroup) {
  auto desk = AddGroup("desk", root_);
  auto gone = AddGroup("gone", root_);
  auto first = Set(desk, kSim, -1, 4);
  auto second = Set(desk, kProxy, 21, 5);
  EXPECT_EQ(first, second);
  Set(gone, kReal);
  std::string err;
  ASSERT_TRUE(groups_->DeleteGroup(gone, &err)) << err;

  auto rows = Rows();
  // Four writes but three rows: the root's, desk's (inserted, then updated) and the deleted
  // group's.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].group_id, 1);
  EXPECT_EQ(rows[0].mode, kNone);
  EXPECT_EQ(rows[0].backend_id, -1);
  EXPECT_EQ(rows[0].server_id, -1);
  EXPECT_EQ(rows[1].id, first->id);
  EXPECT_EQ(rows[1].group_id, desk->id);
  EXPECT_EQ(rows[1].mode, kProxy);
  EXPECT_EQ(rows[1].backend_id, 21);
  EXPECT_EQ(rows[1].server_id, 5);

  // After a restart: the same entries, and the deleted group's row under the empty key.
  OpenUsers();
  auto& reopened = Open();
  auto desk_again = groups_->GetGroup(desk->id);
  auto entry = reopened.GetTradeMode(desk_again);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->id, first->id);
  EXPECT_EQ(entry->mode, kProxy);
  EXPECT_EQ(entry->backend_id, 21);
  EXPECT_EQ(entry->server_id, 5);
  auto map = reopened.GetTradeModeMap();
  EXPECT_EQ(map.size(), 3u);
  ASSERT_EQ(map.count(nullptr), 1u);
  EXPECT_EQ(map.at(nullptr)->group_id, gone->id);
  EXPECT_EQ(map.at(nullptr)->mode, kReal);
}

TEST_P(TradeModeTest, FailedWritesLeaveTheCachedModesAsTheyWere) {
  auto desk = AddGroup("desk", root_);
  auto sim = AddGroup("sim", desk);
  auto sim_entry = Set(sim, kSim, 7, 8);
  std::string err;
  // Without its table every write fails, while the manager keeps the modes it had loaded and set;
  // that separates the cache from the database.
  ASSERT_TRUE(t_->db().DropTable<TradeModeConfig>(&err)) << err;

  struct Case {
    std::shared_ptr<Group> group;
    const char* name;
  };
  // sim has an entry and so goes through Update, desk has none and goes through Insert; together
  // they cover both failure exits.
  for (const Case& c : {Case{sim, "update of an existing row"}, Case{desk, "insert of a new row"}}) {
    SCOPED_TRACE(c.name);
    err.clear();
    EXPECT_FALSE(modes_->SetTradeMode(c.group, kReal, 1, 2, &err));
    EXPECT_FALSE(err.empty());
  }
  EXPECT_EQ(sim_entry->mode, kSim);
  EXPECT_EQ(sim_entry->backend_id, 7);
  EXPECT_EQ(sim_entry->server_id, 8);
  // A refused insert must leave no entry behind, otherwise desk would stop inheriting.
  EXPECT_EQ(modes_->GetTradeModeMap().count(desk), 0u);
  EXPECT_EQ(modes_->GetTradeMode(desk)->mode, kNone);  // still the root's

  EXPECT_FALSE(modes_->SetTradeMode(nullptr, kSim, 1, 2, &err));
  EXPECT_EQ(err, "组不存在");
  err.clear();
  EXPECT_FALSE(InitRootGroupTradeModeConfig(t_->handle(), &err));
  EXPECT_FALSE(err.empty());
}

// A damaged "Group" table whose parents go round in a circle: the walk up ends where it meets
// a group again, with the mode of a group on the way when one has it.
TEST_P(TradeModeTest, ACycleOfParentsEndsTheWalk) {
  auto a = AddGroup("a", root_);
  auto b = AddGroup("b", a);
  auto c = AddGroup("c", b);
  auto lone = AddGroup("lone", root_);
  Set(c, kSim);
  std::string err;
  // The circle is written straight into the table, past UserGroupRole; reopening both components
  // then loads the damaged parents.
  auto rows = t_->db().Select<Group>(Where(), &err);
  for (Group& row : rows) {
    if (row.id == a->id) row.parent_group_id = c->id;      // a > c > b > a
    if (row.id == lone->id) row.parent_group_id = lone->id;  // its own parent
    ASSERT_TRUE(t_->db().Update(row, &err)) << err;
  }
  OpenUsers();
  Open();
  struct Case {
    std::shared_ptr<Group> group;
    int mode;  // -1: none
  };
  // From b the walk goes b, a, c and stops at SIM. The root is no longer on the way, so its NONE
  // cannot show. lone meets itself at the second step and has no mode.
  for (const Case& k : {Case{a, kSim}, Case{b, kSim}, Case{c, kSim}, Case{lone, -1}}) {
    SCOPED_TRACE(k.group->group_name);
    auto entry = modes_->GetTradeMode(groups_->GetGroup(k.group->id));
    if (k.mode < 0) {
      EXPECT_FALSE(entry);
    } else {
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->mode, k.mode);
    }
  }
  // With no mode in the circle: none, for every group of it.
  Set(groups_->GetGroup(c->id), kInherit);
  // Walks a, c, b and would meet a again, so it ends with null.
  EXPECT_FALSE(modes_->GetTradeMode(groups_->GetGroup(a->id)));
}

INSTANTIATE_TEST_SUITE_P(Backends, TradeModeTest, testing::Values(TestBackend::kSqlite, TestBackend::kPostgres),
                         BackendParamName);

}  // namespace
}  // namespace lm

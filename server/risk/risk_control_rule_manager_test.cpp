// The rule manager on both databases (a fresh SQLite file, a private database on the test
// PostgreSQL cluster), over the real users service.
#include "risk/risk_control_rule_manager.h"

#include <gtest/gtest.h>

#include <any>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/schema.h"
#include "db_tables/table_access.h"
#include "db_tables/db_test_database.h"
#include "message/message_core.h"
#include "message/message_records.h"
#include "risk/risk_control_rule.h"
#include "users/default_data.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

using TestBackend = db::testing::Backend;

// Pins the defaults other code starts from, then follows one rule through three normalisations: no
// flag set, one forbid flag set, and finally cancel_order set.
TEST(RiskControlRuleTest, DefaultsAndNormalisation) {
  RiskControlRule rule;
  EXPECT_EQ(rule.id, -1);
  EXPECT_EQ(rule.mode, 0);
  EXPECT_EQ(rule.when, -1);
  EXPECT_EQ(rule.check_time, "INVALID");
  EXPECT_TRUE(rule.enable);
  EXPECT_EQ(rule.version, 0);
  EXPECT_FALSE(rule.actions.forbid_trade || rule.actions.forbid_open || rule.actions.forbid_close ||
               rule.actions.cancel_order || rule.actions.clear_position);

  RegulateRuleAction(&rule);
  EXPECT_FALSE(rule.actions.forbid_trade);
  rule.actions.forbid_open = true;
  RegulateRuleAction(&rule);  // never clears, never sets without cancel_order
  EXPECT_TRUE(rule.actions.forbid_open);
  EXPECT_FALSE(rule.actions.forbid_close);
  rule.actions.cancel_order = true;
  RegulateRuleAction(&rule);
  EXPECT_TRUE(rule.actions.forbid_trade && rule.actions.forbid_open && rule.actions.forbid_close);
  // Cancelling orders implies the three forbid flags but not the closing of positions.
  EXPECT_FALSE(rule.actions.clear_position);
}

// Gives each test a fresh database with default data and a small group tree. The manager is not
// created here, so that a test can put rows into the table before calling Open.
class RuleManagerTest : public ::testing::TestWithParam<TestBackend> {
 protected:
  void SetUp() override {
    jotlog::SetOutput(&log_);
    // Skipping here also skips the test body. TearDown still runs, with its pointers null, and
    // puts the log output back.
    if (GetParam() == TestBackend::kPostgres && !std::getenv("LM_PG_CONNINFO_FILE")) {
      GTEST_SKIP() << "no PostgreSQL cluster";
    }
    t_ = db::testing::TestDb::Open(GetParam());
    ASSERT_TRUE(t_);
    std::string err;
    // The schema must exist before the default data is written, and that data must be there before
    // the users service loads, or ROOT would not be found.
    ASSERT_TRUE(db::InitSchema(t_->db(), &err)) << err;
    ASSERT_TRUE(InitUserGroupRoleData(t_->handle(), "admin", "Admin1234", t_->logger, &err)) << err;
    ASSERT_TRUE(InitAdminChanData(t_->handle(), "admin", t_->logger, &err)) << err;
    users_ = UserGroupRole::Create(nullptr, t_->handle(), t_->logger, nullptr);
    root_ = users_->GetGroup(std::string("ROOT"));
    ASSERT_TRUE(root_);
    a_ = AddGroup("A", root_);
    b_ = AddGroup("B", root_);
    // The tree is now ROOT with children A and B, and A1 under A.
    child_ = AddGroup("A1", a_);
  }

  void TearDown() override {
    // The manager and the users service were given the database handle, so they go before the
    // database. The log output is reset last because log_ is destroyed with the fixture and must
    // not be written to afterwards.
    manager_.reset();
    users_.reset();
    t_.reset();
    jotlog::SetOutput(nullptr);
  }

  std::shared_ptr<Group> AddGroup(const std::string& name, const std::shared_ptr<Group>& parent) {
    Group g;
    g.group_name = name;
    g.parent_group_id = parent->id;
    std::string err;
    auto added = users_->AddGroup(g, &err);
    EXPECT_TRUE(added) << err;
    return added;
  }

  // Replaces the current manager, which stands for a restart on the same table. The reference
  // stays valid until the next call, so a test must not use an older one after opening again.
  RiskControlRuleManager& Open(std::shared_ptr<MessageCore> messages = nullptr) {
    manager_ = RiskControlRuleManager::Create(t_->handle(), users_, t_->logger, std::move(messages));
    return *manager_;
  }

  // Builds a rule that passes the add checks when the group exists: the default expression is a
  // bare constant, which compiles without naming a variable.
  static RiskControlRule Rule(const std::string& name, long group_id, const std::string& expression = "1") {
    RiskControlRule r;
    r.name = name;
    r.group_id = group_id;
    r.expression = expression;
    r.check_time = CHECK_TIME_REGULAR;
    return r;
  }

  // Reads the table itself, so a test can compare what is stored with what the manager holds in
  // memory.
  std::vector<RiskControlRule> Rows() { return t_->db().Select<RiskControlRule>(Where(), nullptr); }

  void Sql(const std::string& sql) {
    std::string err;
    // A failed assertion leaves this helper but not the calling test, which goes on with its next
    // line.
    ASSERT_TRUE(t_->Exec(sql, nullptr, &err)) << sql << ": " << err;
  }

  std::ostringstream log_;
  std::unique_ptr<db::testing::TestDb> t_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<RiskControlRuleManager> manager_;
  // Group handles from SetUp; the tests use their ids to place rules in the tree.
  std::shared_ptr<Group> root_, a_, b_, child_;
};

// Places rules on ROOT, A and B and reads them from each level, so both inheritance and separation
// between siblings show.
TEST_P(RuleManagerTest, RulesOfAGroupComeFromItAndItsAncestors) {
  auto& m = Open();
  std::string msg;
  auto on_root = m.AddRiskControlRule(Rule("root", root_->id), &msg);
  auto on_a = m.AddRiskControlRule(Rule("a", a_->id), &msg);
  auto disabled = Rule("a-off", a_->id);
  disabled.enable = false;
  auto on_a_off = m.AddRiskControlRule(disabled, &msg);
  auto on_b = m.AddRiskControlRule(Rule("b", b_->id), &msg);
  ASSERT_TRUE(on_root && on_a && on_a_off && on_b) << msg;

  auto ids = [](const RiskControlRuleManager::RuleMap& map) {
    std::vector<long> out;
    for (const auto& [id, rule] : map) out.push_back(id);
    return out;
  };
  // Written in the order the rules were added, which matches the map's order because later rows
  // get higher ids. The disabled rule is expected too.
  const std::vector<long> root_and_a{on_root->id, on_a->id, on_a_off->id};
  EXPECT_EQ(ids(m.GetRiskControlRuleMap(a_)), root_and_a);
  // A1 has no rule of its own; all three come from its ancestors A and ROOT.
  EXPECT_EQ(ids(m.GetRiskControlRuleMap(child_)), root_and_a);
  EXPECT_EQ(ids(m.GetRiskControlRuleMap(b_)), (std::vector<long>{on_root->id, on_b->id}));
  // Rules pass down the tree and not up: ROOT does not get those of A or B.
  EXPECT_EQ(ids(m.GetRiskControlRuleMap(root_)), std::vector<long>{on_root->id});
  EXPECT_EQ(m.GetRiskControlRuleMap().size(), 4u);
  EXPECT_EQ(m.GetRiskControlRuleMap(a_).at(on_a->id), on_a);  // the live object

  // A rule whose group went is listed in full but applies to no group.
  std::string err;
  ASSERT_TRUE(users_->DeleteGroup(b_, &err)) << err;
  // The rule on B is still in memory, but its group lookup now fails, so the group query passes
  // over it.
  EXPECT_EQ(ids(m.GetRiskControlRuleMap(root_)), std::vector<long>{on_root->id});
  EXPECT_EQ(m.GetRiskControlRuleMap().count(on_b->id), 1u);

  // A new manager loads the same rules from the table.
  auto& reloaded = Open();
  // Opening again released the first manager; on_root, on_a and on_a_off keep their rules alive,
  // so their ids can still be compared.
  EXPECT_EQ(ids(reloaded.GetRiskControlRuleMap(child_)), root_and_a);
  EXPECT_EQ(reloaded.GetRiskControlRule(on_a->id)->name, "a");
}

TEST_P(RuleManagerTest, AddChecksInOrderAndStoresANormalisedCopy) {
  auto& m = Open();
  std::string msg;
  // Both the expression and the group are wrong here, and the message shows that the expression is
  // looked at first.
  EXPECT_FALSE(m.AddRiskControlRule(Rule("x", 987654, ""), &msg));
  EXPECT_EQ(msg, "表达式不能为空");
  EXPECT_FALSE(m.AddRiskControlRule(Rule("x", 987654), &msg));
  EXPECT_EQ(msg, "对应的组不存在");
  EXPECT_FALSE(m.AddRiskControlRule(Rule("x", a_->id, "OrderVolume > 1 and Nope < 2"), &msg));
  // Positions count from 1: OrderVolume fills 1 to 11, the comparison ends at 15, "and" takes 17
  // to 19, and Nope starts at 21.
  EXPECT_EQ(msg, "参数错误:风控规则表达式不合法:undefined symbol: Nope at position 21");
  EXPECT_FALSE(m.AddRiskControlRule(Rule("x", a_->id, "x := 1"), &msg));
  EXPECT_EQ(msg, "参数错误:风控规则表达式不合法:assignment is not allowed at position 3");
  // None of the four refusals left a row behind.
  EXPECT_TRUE(Rows().empty());

  auto rule = Rule("cancel", a_->id, "InvestorRiskRatio > 0.8");
  // An id chosen by the caller must not survive the insert, hence the check against 77 below.
  rule.id = 77;
  rule.actions.cancel_order = true;
  rule.variable_value = {std::any(7), std::any(2.5)};
  auto added = m.AddRiskControlRule(rule, &msg);
  ASSERT_TRUE(added) << msg;
  EXPECT_NE(added->id, 77);
  EXPECT_EQ(added->version, 1);
  EXPECT_TRUE(added->actions.forbid_trade && added->actions.forbid_open && added->actions.forbid_close);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, added->id);
  EXPECT_EQ(rows[0].version, 1);
  EXPECT_TRUE(rows[0].actions.forbid_close);
  EXPECT_EQ(rows[0].expression, "InvestorRiskRatio > 0.8");
  // The pointer returned by the add and the one found by id are the same object.
  EXPECT_EQ(m.GetRiskControlRule(added->id), added);
}

// Follows the version through the whole test: 1 after the add, 2 and 3 after two updates, and
// still 3 after a refused expression and a failed write.
TEST_P(RuleManagerTest, UpdateRaisesTheVersionAndAFailedWriteChangesNothing) {
  auto& m = Open();
  std::string msg;
  auto rule = m.AddRiskControlRule(Rule("r", a_->id, "OrderVolume > 5"), &msg);
  ASSERT_TRUE(rule) << msg;

  RiskControlRule values = *rule;
  ASSERT_TRUE(m.UpdateRiskControlRule(rule, values, &msg)) << msg;  // unchanged values still count
  EXPECT_EQ(rule->version, 2);
  values = *rule;
  values.id = 12345;  // the target's id holds
  // Clearing the expression is allowed in an update, and the row must then hold the empty text.
  values.expression = "";
  values.actions.cancel_order = true;
  ASSERT_TRUE(m.UpdateRiskControlRule(rule, values, &msg)) << msg;
  EXPECT_EQ(rule->id, Rows().at(0).id);
  EXPECT_EQ(rule->version, 3);
  EXPECT_TRUE(rule->actions.forbid_open);
  EXPECT_EQ(Rows().at(0).version, 3);
  EXPECT_EQ(Rows().at(0).expression, "");

  values = *rule;
  values.expression = "OrderVolume >";
  EXPECT_FALSE(m.UpdateRiskControlRule(rule, values, &msg));
  EXPECT_EQ(msg, "参数错误:风控规则表达式不合法:unexpected end of expression at position 14");
  // The expression is refused before anything is written, so the version does not move.
  EXPECT_EQ(rule->version, 3);

  // The database refuses the write: the live rule and the row stay equal.
  const RiskControlRule before = *rule;
  // The name needs quoting in PostgreSQL, which folds unquoted names to lower case.
  const std::string table = GetParam() == TestBackend::kPostgres ? "\"RiskControlRule\"" : "[RiskControlRule]";
  // With the table gone, the new values still pass the checks, so the failure can come from the
  // database alone.
  Sql("DROP TABLE " + table);
  values = *rule;
  values.name = "renamed";
  values.expression = "OrderVolume > 9";
  // msg still holds the compile error from above; without clearing it, the check that the failed
  // write sets a text would prove nothing.
  msg.clear();
  EXPECT_FALSE(m.UpdateRiskControlRule(rule, values, &msg));
  EXPECT_FALSE(msg.empty());
  // Compared with a copy taken before the attempt, since rule is the live object itself and would
  // match whatever the update did to it.
  EXPECT_EQ(m.GetRiskControlRule(rule->id)->name, before.name);
  EXPECT_EQ(rule->expression, before.expression);
  EXPECT_EQ(rule->version, before.version);
  // and a failed delete keeps the rule
  EXPECT_FALSE(m.DeleteRiskControlRule(rule, &msg));
  EXPECT_EQ(m.GetRiskControlRule(rule->id), rule);
}

TEST_P(RuleManagerTest, DeleteRemovesRowAndRule) {
  auto& m = Open();
  std::string msg;
  auto keep = m.AddRiskControlRule(Rule("keep", a_->id), &msg);
  auto gone = m.AddRiskControlRule(Rule("gone", a_->id), &msg);
  ASSERT_TRUE(keep && gone) << msg;
  ASSERT_TRUE(m.DeleteRiskControlRule(gone, &msg)) << msg;
  // The id is read through the test's own pointer, which outlives the manager's entry.
  EXPECT_FALSE(m.GetRiskControlRule(gone->id));
  EXPECT_EQ(m.GetRiskControlRuleMap(a_).size(), 1u);
  EXPECT_EQ(m.GetRiskControlRuleMap().size(), 1u);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].name, "keep");
}

// Writes the rows straight to the database, because the manager would refuse the bad expression
// and would set the forbid flags before storing.
TEST_P(RuleManagerTest, LoadNormalisesAndReportsBadStoredExpressions) {
  RiskControlRule row = Rule("stored", a_->id, "OrderVolume >> 1");
  row.actions.cancel_order = true;
  std::string err;
  ASSERT_TRUE(t_->db().Insert(row, &err)) << err;
  // A second row that compiles shows that loading reports the bad one alone.
  RiskControlRule good = Rule("good", a_->id, "OrderVolume > 1");
  ASSERT_TRUE(t_->db().Insert(good, &err)) << err;

  // Must exist before the manager is opened: bad expressions are reported while it is being
  // created.
  auto messages = MessageCore::Create(t_->handle(), t_->logger);
  auto& m = Open(messages);
  // The insert wrote the new id into row, so it can be used for the lookup. The rule is present
  // although its expression does not compile.
  auto loaded = m.GetRiskControlRule(row.id);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->actions.forbid_trade && loaded->actions.forbid_close);
  EXPECT_FALSE(Rows().at(0).actions.forbid_trade);  // not written back

  auto admin = messages->GetChannel(kSysAdminChannel, nullptr);
  ASSERT_TRUE(admin);
  auto notices = messages->ListMessage(admin->id, 0, kSliceNoEnd, &err);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].content.risk_rule_id, row.id);
  // In "OrderVolume >> 1" the first > stands at 13 and is accepted; the second, at 14, is the one
  // reported.
  EXPECT_NE(notices[0].content.text.find("unexpected '>' at position 14"), std::string::npos)
      << notices[0].content.text;
  EXPECT_NE(log_.str().find("stored risk rule expression does not compile"), std::string::npos);
}

// Runs each parameterised test once per database; the PostgreSQL runs skip themselves when
// LM_PG_CONNINFO_FILE is not set.
INSTANTIATE_TEST_SUITE_P(Databases, RuleManagerTest, ::testing::Values(TestBackend::kSqlite, TestBackend::kPostgres),
                         [](const auto& info) { return db::testing::BackendName(info.param); });

}  // namespace
}  // namespace lm

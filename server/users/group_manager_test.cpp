// Users tests: the group tree.
#include "users/users_test_fixture.h"

namespace lm::users_test {
namespace {

// Adds nothing to the shared fixture; the separate type gives these tests their own suite name,
// which the instantiation at the end binds to the engines.
class GroupManagerTest : public UsersTest {};

TEST_P(GroupManagerTest, GroupTreeOperationsAndRefusals) {
  Init();
  const long root = RootId();
  auto a = AddGroup("A", root);
  auto b = AddGroup("B", a->id);
  auto c = AddGroup("C", b->id);
  auto d = AddGroup("D", root);

  std::string err;
  Group g;
  g.group_name = "X";
  // No group has the id 0, so the parent lookup fails, and the refusal quotes the number that was
  // asked for.
  g.parent_group_id = 0;
  EXPECT_FALSE(ugr_->AddGroup(g, &err));
  EXPECT_EQ(err, "不存在编号为0用户组");
  g.parent_group_id = root;
  g.group_name = "";
  EXPECT_FALSE(ugr_->AddGroup(g, &err));
  EXPECT_EQ(err, "用户组名称不能为空");
  // B already lives under A, yet adding it under the root is refused too: a live group name is
  // unique over the whole tree, not just among the children of one parent.
  g.group_name = "B";
  EXPECT_FALSE(ugr_->AddGroup(g, &err));
  EXPECT_EQ(err, "组名B已经存在");

  struct Case {
    std::shared_ptr<Group> group;
    std::string name;
    long parent;
    std::string message;  // empty: accepted
  };
  // The rows run in order on one tree, root > A > B > C and root > D. The row that moves B must
  // stay last: with B already under D, C would no longer lie below A, and the row that puts A
  // under C would be accepted instead of refused.
  const Case cases[] = {
      {b, "B", a->id, ""},                                  // own name kept
      {b, "D", a->id, "组名D已经存在"},                     // another live group's name
      {b, "B", b->id, "上级组不能是本组或其下级组"},        // itself as parent
      {a, "A", c->id, "上级组不能是本组或其下级组"},        // a grandchild as parent
      {b, "B2", d->id, ""},                                 // moved to another branch
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name + " under " + std::to_string(k.parent));
    Group values = *k.group;
    values.group_name = k.name;
    values.parent_group_id = k.parent;
    // Copied by value before the call, because k.group points to the live record; after a refusal
    // the record is compared with this copy to show that name and parent are untouched.
    const Group before = *k.group;
    bool ok = ugr_->UpdateGroup(k.group, values, &err);
    EXPECT_EQ(ok, k.message.empty()) << err;
    if (!ok) {
      EXPECT_EQ(err, k.message);
      EXPECT_EQ(k.group->group_name, before.group_name);
      EXPECT_EQ(k.group->parent_group_id, before.parent_group_id);
    }
  }
  EXPECT_EQ(RowsNamed<Group>("group_name", "B2")[0].parent_group_id, d->id);
  // C was never updated itself. Its chain now runs C, B2, D, root, so moving B took its subtree
  // along and cut it off from A.
  EXPECT_TRUE(ugr_->IsDescendant(c, d));
  EXPECT_FALSE(ugr_->IsDescendant(c, a));

  // Copies are not the cached group.
  auto copy = std::make_shared<Group>(*a);
  EXPECT_FALSE(ugr_->UpdateGroup(copy, *a, &err));
  EXPECT_EQ(err, "组不存在");
  EXPECT_FALSE(ugr_->DeleteGroup(copy, &err));
  EXPECT_EQ(err, "组不存在");
}

TEST_P(GroupManagerTest, DeleteGroupOnlyWhenEmptyAndRevival) {
  Init();
  const long root = RootId();
  auto with_trader = AddGroup("with_trader", root);
  auto with_child = AddGroup("with_child", root);
  AddGroup("child", with_child->id);
  auto with_user = AddGroup("with_user", root);
  auto empty = AddGroup("empty", root);
  std::string err;
  ASSERT_TRUE(ugr_->AddTrader(FrontTrader("t1", with_trader->id), &err)) << err;
  AddOperator("op", with_user->id);

  // Each group is kept from being empty in a different way: a trader with its trader user, a child
  // group, or an operator. A check that missed child groups or operators would let one of them be
  // deleted.
  for (auto& group : {with_trader, with_child, with_user}) {
    SCOPED_TRACE(group->group_name);
    EXPECT_FALSE(ugr_->DeleteGroup(group, &err));
    EXPECT_EQ(err, "只允许删除空组");
    EXPECT_TRUE(ugr_->GetGroup(group->id));
  }
  // Saved first so that the checks after the deletion do not depend on what the deleted record
  // holds.
  const long empty_id = empty->id;
  ASSERT_TRUE(ugr_->DeleteGroup(empty, &err)) << err;
  EXPECT_FALSE(ugr_->GetGroup(empty_id));
  EXPECT_FALSE(ugr_->GetGroup(std::string("empty")));
  // The row stays in the table and is just marked, which is what makes the revival below possible.
  EXPECT_TRUE(RowsNamed<Group>("group_name", "empty")[0].deleted);

  // The parent differs from the first time, so the old id together with the new parent shows that
  // the stored row was reused and filled with the new values.
  auto revived = AddGroup("empty", with_user->id);
  EXPECT_EQ(revived->id, empty_id);
  EXPECT_EQ(revived->parent_group_id, with_user->id);
  EXPECT_FALSE(RowsNamed<Group>("group_name", "empty")[0].deleted);
}

TEST_P(GroupManagerTest, RelationsOverTheTree) {
  Init();
  const long root_id = RootId();
  auto root = ugr_->GetGroup(root_id);
  auto a = AddGroup("A", root_id);
  auto b = AddGroup("B", a->id);
  auto op_root = AddOperator("op_root", root_id);
  auto op_b = AddOperator("op_b", b->id);
  auto op_b2 = AddOperator("op_b2", b->id);
  std::string err;
  auto t_a = ugr_->AddTrader(FrontTrader("t_a", a->id), &err);
  ASSERT_TRUE(t_a) << err;

  // A group counts as its own descendant but not as its own child, since the child test looks at
  // its parent id.
  EXPECT_TRUE(ugr_->IsDescendant(a, a));
  EXPECT_FALSE(ugr_->IsChild(a, a));
  EXPECT_TRUE(ugr_->IsChild(b, a));
  // Operators are placed by their group: both are in B, so each is a descendant of the other.
  EXPECT_TRUE(ugr_->IsDescendant(op_b, op_b2));
  EXPECT_TRUE(ugr_->IsDescendant(op_b2, op_b));
  // The group of op_b is B, so it is no direct member of A, but the climb from B to its parent A
  // makes it a descendant.
  EXPECT_FALSE(ugr_->IsChild(op_b, a));
  EXPECT_TRUE(ugr_->IsDescendant(op_b, a));
  EXPECT_FALSE(ugr_->IsDescendant(a, op_b));
  // t_a sits in A. B lies below A, so B and its operators are below the trader, while the reverse
  // fails.
  EXPECT_TRUE(ugr_->IsDescendant(b, t_a));
  EXPECT_TRUE(ugr_->IsDescendant(op_b, t_a));
  EXPECT_FALSE(ugr_->IsDescendant(t_a, op_b));
  EXPECT_TRUE(ugr_->IsChild(t_a, a));
  EXPECT_FALSE(ugr_->IsDescendant(std::shared_ptr<Group>(), a));

  // Root, A and B make three because the group itself is included; the direct children of the root
  // are A alone.
  EXPECT_EQ(ugr_->GetDescendantGroups(root).size(), 3u);
  EXPECT_EQ(ugr_->GetChildGroups(root).size(), 1u);
  EXPECT_EQ(ugr_->GetChildGroups(a).count(a->id), 0u);
  EXPECT_EQ(ugr_->GetDescendantUsers(a, false).size(), 2u);  // op_b, op_b2
  EXPECT_EQ(ugr_->GetDescendantUsers(a, true).size(), 3u);   // and t_a's trader user
  EXPECT_EQ(ugr_->GetChildUsers(root, false).size(), 2u);    // admin, op_root
  EXPECT_EQ(ugr_->GetDescendantTraders(root).size(), 1u);
  EXPECT_EQ(ugr_->GetChildTraders(b).size(), 0u);
  EXPECT_TRUE(ugr_->GetDescendantGroups(nullptr).empty());
  (void)op_root;
}

TEST_P(GroupManagerTest, ParentCycleInTheTableDoesNotHangTheWalks) {
  Init();
  auto a = AddGroup("A", RootId());
  auto b = AddGroup("B", a->id);
  // Written behind the managers' back: A and B parents of each other.
  Group row = *a;
  // B already has A as parent, so this row closes the loop A, B, A and neither chain gets to the
  // root.
  row.parent_group_id = b->id;
  std::string err;
  ASSERT_TRUE(db_->Update(row, &err)) << err;
  // The row was written straight to the database, so the managers have to be opened again to load
  // it.
  Open(messages_);
  auto root = ugr_->GetGroup(RootId());
  auto loaded_a = ugr_->GetGroup(a->id);
  // With root, A and B in the map, the climb from A gives up after four comparisons and answers
  // false.
  EXPECT_FALSE(ugr_->IsDescendant(loaded_a, root));
  // Just the root itself is left, since A and B no longer lead up to it.
  EXPECT_EQ(ugr_->GetDescendantGroups(root).size(), 1u);
  // Moving the root below A is refused: A's chain never reaches a root.
  Group values = *root;
  values.parent_group_id = a->id;
  EXPECT_FALSE(ugr_->UpdateGroup(root, values, &err));
  EXPECT_EQ(err, "上级组不能是本组或其下级组");
}

// Runs each test above twice, once on SQLite and once on PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Engines, GroupManagerTest, testing::Values(Engine::kSqlite, Engine::kPostgres), EngineName);

}  // namespace
}  // namespace lm::users_test

#include "nodedb/node_db.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "nodedb/nodedb_test_records.h"

namespace nodedb_test {

// A record type with invariants: Assert counts the records it is given.
struct Checked {
  std::string id;
  std::string GetKey() const { return id; }
};
inline int checked_asserts = 0;

}  // namespace nodedb_test

template <>
inline constexpr bool hwlib::kHasReplaceChecks<nodedb_test::Checked> = true;
template <>
void hwlib::NodeDbReplaceChecker::Assert<nodedb_test::Checked>(const nodedb_test::Checked&) {
  ++nodedb_test::checked_asserts;
}

namespace nodedb_test {
namespace {

using hwlib::NodePointer;

TEST(NodeDbTest, GetReaderAnswersOnlyExistingIndices) {
  TestDb db(false, 2);
  EXPECT_EQ(db.ReaderCount(), 3);
  EXPECT_EQ(db.GetReader(-1), nullptr);
  EXPECT_EQ(db.GetReader(3), nullptr);
  ASSERT_NE(db.GetReader(0), nullptr);
  EXPECT_EQ(db.GetReader(0), db.GetReader(0));
  EXPECT_NE(db.GetReader(1), db.GetReader(2));
}

TEST(NodeDbTest, WriteIsReadBackThroughReaderZeroAtOnce) {
  TestDb db(false, 1);
  auto reader0 = db.GetReader(0);
  auto node = db.ReplaceRecord(MakeItem("a", 1));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->key, "a");
  EXPECT_EQ(node->content->value, 1);
  EXPECT_EQ(node->PrevContent(), node->content);
  EXPECT_EQ(node->commit_content, nullptr);
  EXPECT_EQ(reader0->GetNode<Item>("a"), node);
  EXPECT_EQ(reader0->GetNode<Note>("a"), nullptr);  // keys are per type
  EXPECT_EQ(db.GetReader(1)->GetNode<Item>("a"), nullptr);

  db.CommitTransaction();
  EXPECT_EQ(node->commit_content, node->content);
  EXPECT_EQ(node->prev_commit_content, nullptr);
  EXPECT_EQ(db.GetReader(1)->GetNode<Item>("a"), nullptr);  // not caught up yet
  db.GetReader(1)->UpdateData();
  auto copy = db.GetReader(1)->GetNode<Item>("a");
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, node);
  EXPECT_EQ(copy->content, node->content);  // records are shared, not copied
  EXPECT_EQ(copy->commit_content, node->content);
}

TEST(NodeDbTest, WrittenNodeStaysTheKeysNodeUntilDeleted) {
  TestDb db(false, 0);
  auto first = db.ReplaceRecord(MakeItem("a", 1));
  db.CommitTransaction();
  auto second = db.ReplaceRecord(MakeItem("a", 2));
  EXPECT_EQ(first, second);
  db.CommitTransaction();
  EXPECT_EQ(second->content->value, 2);
  EXPECT_EQ(second->prev_commit_content->value, 1);
  db.DeleteRecord<Item>("a");
  auto third = db.ReplaceRecord(MakeItem("a", 3));
  EXPECT_NE(third, first);
  EXPECT_EQ(third->PrevContent(), third->content);
  EXPECT_EQ(third->commit_content, nullptr);  // a new node starts empty
}

TEST(NodeDbTest, TwoWritesOfOneKeyMakeOneChangedNode) {
  TestDb db(false, 0);
  auto reader = db.GetReader(0);
  db.ReplaceRecord(MakeItem("a", 0));
  db.CommitTransaction();
  auto n1 = db.ReplaceRecord(MakeItem("a", 1));
  auto n2 = db.ReplaceRecord(MakeItem("a", 2));
  EXPECT_EQ(n1, n2);
  EXPECT_EQ(std::get<0>(reader->changed_sets).size(), 1u);
  db.CommitTransaction();
  EXPECT_EQ(n2->commit_content->value, 2);
  EXPECT_EQ(n2->prev_commit_content->value, 0);
  EXPECT_TRUE(std::get<0>(reader->changed_sets).empty());
}

TEST(NodeDbTest, DeleteThenWriteInOneTransactionMakesTwoNodes) {
  TestDb db(false, 0);
  auto reader = db.GetReader(0);
  auto old_node = db.ReplaceRecord(MakeItem("a", 1));
  db.CommitTransaction();
  auto deleted = db.DeleteRecord<Item>("a");
  EXPECT_EQ(deleted, old_node);
  EXPECT_EQ(deleted->content, nullptr);
  EXPECT_EQ(reader->GetNode<Item>("a"), nullptr);
  auto fresh = db.ReplaceRecord(MakeItem("a", 2));
  EXPECT_NE(fresh, old_node);
  const auto& changed = std::get<0>(reader->changed_sets);
  EXPECT_EQ(changed.size(), 2u);
  EXPECT_TRUE(changed.count(old_node));
  EXPECT_TRUE(changed.count(fresh));
  EXPECT_EQ(reader->GetNode<Item>("a"), fresh);
  db.CommitTransaction();
  EXPECT_EQ(old_node->commit_content, nullptr);
  EXPECT_EQ(old_node->prev_commit_content->value, 1);
}

TEST(NodeDbTest, DeleteOfMissingKeyLeavesNoEntry) {
  TestDb db(false, 1);
  auto reader = db.GetReader(0);
  int calls = 0;
  auto view = db.CreateView<Item>(nullptr, nullptr);
  view->AfterCommit("c", [&](const ItemNodePtr&, bool) { ++calls; });
  auto node = db.DeleteRecord<Item>("missing");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->key, "missing");
  EXPECT_EQ(node->content, nullptr);
  EXPECT_TRUE(reader->GetNodeMap<Item>().empty());
  EXPECT_EQ(std::get<0>(reader->changed_sets).count(node), 1u);
  EXPECT_TRUE(view->NodeMap().empty());
  EXPECT_TRUE(view->PendingNodes().empty());
  db.CommitTransaction();
  EXPECT_EQ(calls, 0);
  db.GetReader(1)->UpdateData();
  EXPECT_TRUE(db.GetReader(1)->GetNodeMap<Item>().empty());
}

TEST(NodeDbTest, WriteThenDeleteInOneTransaction) {
  TestDb db(false, 0);
  db.ReplaceRecord(MakeItem("a", 1));
  db.CommitTransaction();
  auto node = db.ReplaceRecord(MakeItem("a", 2));
  db.DeleteRecord<Item>("a");
  db.CommitTransaction();
  EXPECT_EQ(node->commit_content, nullptr);
  EXPECT_EQ(node->prev_commit_content->value, 1);
  EXPECT_EQ(db.GetReader(0)->GetNode<Item>("a"), nullptr);
}

TEST(NodeDbTest, FunctionFormCopiesModifiesAndStores) {
  TestDb db(false, 0);
  auto original = MakeItem("a", 1, "g");
  db.ReplaceRecord(original);
  auto node = db.ReplaceRecord<Item>("a", [](std::shared_ptr<Item> item) { item->value += 10; });
  EXPECT_EQ(node->content->value, 11);
  EXPECT_EQ(node->content->group, "g");
  EXPECT_EQ(original->value, 1);  // the stored record is never handed out
  EXPECT_NE(node->content, original);
}

TEST(NodeDbTest, FunctionFormOnMissingKeyStartsFromDefaultRecord) {
  TestDb db(false, 0);
  Item seen{"x", 99, "x"};
  auto node = db.ReplaceRecord<Item>("b", [&](std::shared_ptr<Item> item) {
    seen = *item;
    item->id = "b";
    item->value = 5;
  });
  EXPECT_EQ(seen.id, "");
  EXPECT_EQ(seen.value, 0);
  EXPECT_EQ(node->key, "b");
  // A modifier that does not set the key stores under the default record's key.
  auto unkeyed = db.ReplaceRecord<Item>("c", [](std::shared_ptr<Item> item) { item->value = 7; });
  EXPECT_EQ(unkeyed->key, "");
  EXPECT_EQ(db.GetReader(0)->GetNode<Item>("c"), nullptr);
  EXPECT_EQ(db.GetReader(0)->GetNode<Item>("")->content->value, 7);
}

TEST(NodeDbTest, FunctionFormLookupAndEmptyKeyLogNothing) {
  TestDb db(false, 0);
  db.CommitTransaction();
  const auto held = db.HeldActionCount();
  EXPECT_EQ(db.ReplaceRecord<Item>("", [](std::shared_ptr<Item>) { FAIL(); }), nullptr);
  EXPECT_EQ(db.ReplaceRecord<Item>("a", nullptr), nullptr);
  auto written = db.ReplaceRecord(MakeItem("a", 1));  // open transaction
  const auto after_write = db.HeldActionCount();
  EXPECT_EQ(after_write, held + 1);
  EXPECT_EQ(db.ReplaceRecord<Item>("a", nullptr), written);
  EXPECT_EQ(db.HeldActionCount(), after_write);
}

TEST(NodeDbTest, ThrowingModifierLeavesDatabaseUnchanged) {
  TestDb db(false, 0);
  db.ReplaceRecord(MakeItem("a", 1));
  db.CommitTransaction();
  const auto held = db.HeldActionCount();
  EXPECT_THROW(db.ReplaceRecord<Item>("a", [](std::shared_ptr<Item>) { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(db.HeldActionCount(), held);
  EXPECT_EQ(db.GetReader(0)->GetNode<Item>("a")->content->value, 1);
}

TEST(NodeDbTest, SingleReaderLogKeepsOnlyTheLastAction) {
  TestDb db(false, 0);
  EXPECT_EQ(db.HeldActionCount(), 1u);  // the sentinel
  for (int i = 0; i < 5; ++i) db.ReplaceRecord(MakeItem("k" + std::to_string(i), i));
  EXPECT_EQ(db.HeldActionCount(), 6u);
  db.CommitTransaction();
  EXPECT_EQ(db.HeldActionCount(), 1u);
  db.CommitTransaction();  // empty: frees nothing, changes nothing
  EXPECT_EQ(db.HeldActionCount(), 1u);
}

TEST(NodeDbTest, LogWaitsForEveryReader) {
  TestDb db(false, 1);
  auto reader1 = db.GetReader(1);
  for (int round = 0; round < 3; ++round) {
    db.ReplaceRecord(MakeItem("a", round));
    db.ReplaceRecord(MakeItem("b", round));
    db.CommitTransaction();
  }
  EXPECT_EQ(db.HeldActionCount(), 7u);  // sentinel + six actions: reader 1 passed none
  int calls = 0;
  auto view = reader1->CreateView<Item>(nullptr, nullptr);
  view->AfterCommit("c", [&](const ItemNodePtr&, bool) { ++calls; });
  reader1->UpdateData();
  EXPECT_EQ(calls, 2);  // one notification for three commits, each key once
  EXPECT_EQ(reader1->GetNode<Item>("a")->content->value, 2);
  EXPECT_EQ(reader1->GetNode<Item>("a")->prev_commit_content, nullptr);
  EXPECT_EQ(view->LastCommitNodes().size(), 2u);
  db.ReplaceRecord(MakeItem("c", 0));
  db.CommitTransaction();
  EXPECT_EQ(db.HeldActionCount(), 2u);  // reader 1 stands on the last "b" action
  reader1->UpdateData();
  EXPECT_EQ(calls, 3);
  db.CommitTransaction();  // empty commit frees nothing
  EXPECT_EQ(db.HeldActionCount(), 2u);
  db.ReplaceRecord(MakeItem("d", 0));
  db.CommitTransaction();
  EXPECT_EQ(db.HeldActionCount(), 2u);
}

// A further reader nobody drives yet is caught up by the writer, so the log stays
// short; its first use on its own thread takes it over and the log waits for it again.
TEST(NodeDbTest, FollowedReaderHoldsNoLogUntilTakenOver) {
  TestDb db(false, 1);
  db.ReplaceRecord(MakeItem("a", -1));
  db.CommitTransaction();
  db.FollowReader(1);
  db.FollowReader(0);  // reader 0 is the writer's own: ignored
  db.FollowReader(2);  // no such reader: ignored
  EXPECT_EQ(db.HeldActionCount(), 1u);
  for (int round = 0; round < 100; ++round) {
    db.ReplaceRecord(MakeItem("a", round));
    db.ReplaceRecord(MakeItem("b", round));
    db.CommitTransaction();
    ASSERT_EQ(db.HeldActionCount(), 1u) << round;
  }
  auto reader1 = db.GetReader(1);
  auto a = reader1->GetNode<Item>("a");  // takes the reader over
  ASSERT_TRUE(a && a->content);
  EXPECT_EQ(a->content->value, 99);
  EXPECT_EQ(a->commit_content, a->content);
  for (int round = 100; round < 103; ++round) {
    db.ReplaceRecord(MakeItem("a", round));
    db.ReplaceRecord(MakeItem("b", round));
    db.CommitTransaction();
  }
  EXPECT_EQ(db.HeldActionCount(), 7u);  // the writer follows no more
  EXPECT_EQ(a->content->value, 99);
  reader1->UpdateData();
  EXPECT_EQ(a->content->value, 102);
  EXPECT_EQ(db.HeldActionCount(), 7u);  // freed by the next commit
  db.CommitTransaction();
  db.ReplaceRecord(MakeItem("c", 0));
  db.CommitTransaction();
  EXPECT_EQ(db.HeldActionCount(), 2u);
}

// With publication held, commits reach reader 0 at once and the other readers only when
// published, every commit made so far in one step; the open transaction stays behind.
TEST(NodeDbTest, HeldPublicationReachesOtherReadersOnlyWhenPublished) {
  TestDb db(false, 1);
  db.HoldPublication();
  auto reader1 = db.GetReader(1);
  // A batch goes out in node address order, which differs between allocators: compared as a
  // multiset (each key once).
  std::multiset<std::string> delivered;
  auto view = reader1->CreateView<Item>(nullptr, nullptr);
  view->AfterCommit("c", [&](const ItemNodePtr& n, bool) { delivered.insert(n->key); });
  db.PublishCommits();  // nothing committed: nothing to do
  auto a = db.ReplaceRecord(MakeItem("a", 1));
  db.CommitTransaction();
  db.ReplaceRecord(MakeItem("b", 1));
  db.CommitTransaction();
  EXPECT_EQ(a->commit_content, a->content);  // reader 0 took the commit in
  EXPECT_EQ(db.UnpublishedActionCount(), 2u);
  EXPECT_EQ(db.HeldActionCount(), 3u);  // sentinel + two unpublished actions
  reader1->UpdateData();
  EXPECT_EQ(reader1->GetNode<Item>("a"), nullptr);
  EXPECT_TRUE(delivered.empty());

  db.PublishCommits();
  EXPECT_EQ(db.UnpublishedActionCount(), 0u);
  db.ReplaceRecord(MakeItem("c", 1));
  db.CommitTransaction();
  db.ReplaceRecord(MakeItem("d", 1));  // the open transaction
  reader1->UpdateData();
  EXPECT_EQ(delivered, (std::multiset<std::string>{"a", "b"}));
  EXPECT_EQ(reader1->GetNode<Item>("c"), nullptr);

  db.PublishCommits();
  reader1->UpdateData();
  EXPECT_NE(reader1->GetNode<Item>("c"), nullptr);
  EXPECT_EQ(reader1->GetNode<Item>("d"), nullptr);
  db.CommitTransaction();
  db.PublishCommits();
  reader1->UpdateData();
  EXPECT_EQ(delivered, (std::multiset<std::string>{"a", "b", "c", "d"}));
  db.ReplaceRecord(MakeItem("e", 1));
  db.CommitTransaction();
  EXPECT_EQ(db.HeldActionCount(), 2u);  // "d", where reader 1 stands, and the unpublished "e"
}

// A followed reader is caught up at each publication, not at each commit.
TEST(NodeDbTest, FollowedReaderIsCaughtUpWhenCommitsArePublished) {
  TestDb db(false, 1);
  db.FollowReader(1);
  db.HoldPublication();
  for (int round = 0; round < 3; ++round) {
    db.ReplaceRecord(MakeItem("a", round));
    db.CommitTransaction();
  }
  EXPECT_EQ(db.HeldActionCount(), 4u);
  db.PublishCommits();
  EXPECT_EQ(db.HeldActionCount(), 1u);
  db.ReplaceRecord(MakeItem("a", 3));
  db.CommitTransaction();
  auto a = db.GetReader(1)->GetNode<Item>("a");  // takes the reader over
  ASSERT_TRUE(a && a->content);
  EXPECT_EQ(a->content->value, 2);
}

TEST(NodeDbTest, UpdateDataWithNothingNewEmptiesLastCommit) {
  TestDb db(false, 1);
  auto reader1 = db.GetReader(1);
  auto view = reader1->CreateView<Item>("v", true, nullptr);
  db.ReplaceRecord(MakeItem("a", 1));
  db.CommitTransaction();
  reader1->UpdateData();
  EXPECT_EQ(KeysOf(view->LastCommitNodes()), std::vector<std::string>{"a"});
  reader1->UpdateData();
  EXPECT_TRUE(view->LastCommitNodes().empty());
}

TEST(NodeDbTest, OtherReadersApplyDeletes) {
  TestDb db(false, 1);
  auto reader1 = db.GetReader(1);
  db.ReplaceRecord(MakeItem("a", 1));
  db.ReplaceRecord(MakeNote("a", "n"));
  db.CommitTransaction();
  reader1->UpdateData();
  auto node = reader1->GetNode<Item>("a");
  db.DeleteRecord<Item>("a");
  db.CommitTransaction();
  EXPECT_NE(reader1->GetNode<Item>("a"), nullptr);
  reader1->UpdateData();
  EXPECT_EQ(reader1->GetNode<Item>("a"), nullptr);
  EXPECT_EQ(node->commit_content, nullptr);
  EXPECT_EQ(reader1->GetNode<Note>("a")->content->text, "n");
}

TEST(NodeDbTest, EmptyCommitRunsOnlyTheCleanStep) {
  TestDb db(false, 0);
  int calls = 0;
  auto view = db.CreateView<Item>(nullptr, nullptr);
  view->AfterCommit("c", [&](const ItemNodePtr&, bool) { ++calls; });
  auto node = db.ReplaceRecord(MakeItem("a", 1));
  db.CommitTransaction();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(view->LastCommitNodes().size(), 1u);
  db.CommitTransaction();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(view->LastCommitNodes().empty());
  EXPECT_EQ(node->commit_content->value, 1);
  EXPECT_EQ(node->prev_commit_content, nullptr);
  EXPECT_TRUE(db.outside_commit());
}

TEST(NodeDbTest, EqualRecordIsStillAChange) {
  TestDb db(false, 0);
  auto record = MakeItem("a", 1);
  db.ReplaceRecord(record);
  db.CommitTransaction();
  int calls = 0;
  auto view = db.CreateView<Item>(nullptr, nullptr);
  view->AfterCommit("c", [&](const ItemNodePtr&, bool) { ++calls; });
  auto node = db.ReplaceRecord(record);
  db.CommitTransaction();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(node->prev_commit_content, record);
}

// A write made by an after-commit callback belongs to the next transaction: it is
// visible in reader 0 at once and delivered by the next commit, by every view,
// whether its notification already ran, is running or is still to come.
TEST(NodeDbTest, WriteFromCallbackIsDeliveredByTheNextCommit) {
  TestDb db(false, 1);
  std::vector<std::string> early_seen, late_seen, self_seen;
  auto early = db.CreateView<Item>(nullptr, nullptr);  // notified before "self"
  auto self = db.GetReader(0)->CreateView<Item>("self", true, nullptr);
  auto late = db.GetReader(0)->CreateView<Item>("zlate", false, nullptr);  // after "self"
  early->AfterCommit("c", [&](const ItemNodePtr& n, bool) { early_seen.push_back(n->key); });
  late->AfterCommit("c", [&](const ItemNodePtr& n, bool) { late_seen.push_back(n->key); });
  bool wrote = false;
  self->AfterCommit("c", [&](const ItemNodePtr& n, bool last) {
    self_seen.push_back(n->key);
    if (!wrote && last) {
      wrote = true;
      // Several keys, so that some sort after the node being delivered.
      for (const char* key : {"w1", "w2", "w3", "w4"}) db.ReplaceRecord(MakeItem(key, 1));
      EXPECT_NE(db.GetReader(0)->GetNode<Item>("w1"), nullptr);
    }
  });
  db.ReplaceRecord(MakeItem("a", 1));
  db.CommitTransaction();
  EXPECT_EQ(early_seen, std::vector<std::string>{"a"});
  EXPECT_EQ(self_seen, std::vector<std::string>{"a"});
  EXPECT_EQ(late_seen, std::vector<std::string>{"a"});
  EXPECT_EQ(KeysOf(self->LastCommitNodes()), std::vector<std::string>{"a"});

  db.CommitTransaction();
  const std::set<std::string> written{"w1", "w2", "w3", "w4"};
  for (auto* seen : {&early_seen, &self_seen, &late_seen}) {
    ASSERT_EQ(seen->size(), 5u);
    EXPECT_EQ(std::set<std::string>(seen->begin() + 1, seen->end()), written);
  }
  auto w1 = db.GetReader(0)->GetNode<Item>("w1");
  EXPECT_EQ(w1->commit_content, w1->content);
  db.GetReader(1)->UpdateData();
  EXPECT_NE(db.GetReader(1)->GetNode<Item>("w4"), nullptr);
}

TEST(NodeDbTest, ReplaceCheckRunsOnlyWhenSwitchedOnAndOnlyForCheckedTypes) {
  using CheckedDb = hwlib::NodeDb<Item, Checked>;
  checked_asserts = 0;
  CheckedDb off(false, 0);
  off.ReplaceRecord(std::make_shared<const Checked>(Checked{"a"}));
  EXPECT_EQ(checked_asserts, 0);
  CheckedDb on(true, 0);
  on.ReplaceRecord(std::make_shared<const Checked>(Checked{"a"}));
  on.ReplaceRecord<Checked>("a", [](std::shared_ptr<Checked>) {});
  on.ReplaceRecord<Checked>("a", nullptr);  // lookup only
  on.DeleteRecord<Checked>("a");
  on.ReplaceRecord(MakeItem("i", 1));
  EXPECT_EQ(checked_asserts, 2);
}

TEST(NodePointerTest, OrdersByKeyAndKeepsItsNode) {
  TestDb db(false, 0);
  NodePointer<Item> empty;
  EXPECT_TRUE(empty.key.empty());
  NodePointer<Item> a = db.ReplaceRecord(MakeItem("a", 1));
  NodePointer<Item> a10 = db.ReplaceRecord(MakeItem("a10", 1));
  NodePointer<Item> b = db.ReplaceRecord(MakeItem("b", 1));
  EXPECT_EQ(a.key, "a");
  EXPECT_TRUE(a < a10);
  EXPECT_TRUE(a10 < b);
  EXPECT_TRUE(empty < a);
  a = nullptr;
  EXPECT_TRUE(a.key.empty());

  db.CommitTransaction();
  NodePointer<Item> kept = db.GetReader(0)->GetNode<Item>("b");
  db.DeleteRecord<Item>("b");
  db.CommitTransaction();
  db.ReplaceRecord(MakeItem("b", 2));  // a new node; the reference keeps the old one
  db.CommitTransaction();
  EXPECT_EQ(kept.key, "b");
  EXPECT_EQ(kept.node->content, nullptr);
  EXPECT_EQ(kept.node->prev_commit_content->value, 1);
  NodePointer<Item> other = db.GetReader(0)->GetNode<Item>("b");
  EXPECT_FALSE(kept < other);  // different nodes, equal keys: equivalent
  EXPECT_FALSE(other < kept);
  std::set<NodePointer<Item>> refs{kept, other};
  EXPECT_EQ(refs.size(), 1u);
  NodePointer<Item> moved = std::move(kept);
  EXPECT_EQ(moved.key, "b");
}

TEST(NodeDbTest, ReadersAndNodesOutliveTheDatabase) {
  std::shared_ptr<TestDb::Reader> reader;
  ItemNodePtr node;
  {
    auto db = std::make_shared<TestDb>(false, 1);
    node = db->ReplaceRecord(MakeItem("a", 1));
    db->CommitTransaction();
    db->ReplaceRecord(MakeItem("b", 1));  // left in the open transaction
    reader = db->GetReader(0);
  }
  EXPECT_EQ(reader->GetNode<Item>("a"), node);
  EXPECT_EQ(node->content->value, 1);
}


TEST(NodeDbTest, ReplacedVersionGoesAfterOneCommitWithoutChange) {
  // The commit generations keep a replaced record only for the commit that replaced it: an
  // order's entered version must not stay beside its final one all day, in any reader.
  TestDb db(false, 1);
  auto reader1 = db.GetReader(1);
  auto node = db.ReplaceRecord(MakeItem("a", 1));
  db.CommitTransaction();
  std::weak_ptr<const Item> entered = node->content;
  db.ReplaceRecord(MakeItem("a", 2));
  db.CommitTransaction();
  reader1->UpdateData();
  auto copy = reader1->GetNode<Item>("a");
  EXPECT_EQ(node->prev_commit_content->value, 1);  // readable by that commit's callbacks
  EXPECT_EQ(copy->prev_commit_content, nullptr);   // reader 1 took both writes in one step
  db.ReplaceRecord(MakeItem("b", 1));
  db.CommitTransaction();
  EXPECT_EQ(node->prev_commit_content, node->commit_content);
  reader1->UpdateData();
  EXPECT_EQ(copy->prev_commit_content, copy->commit_content);
  EXPECT_TRUE(entered.expired());
  // A node written again right after keeps the usual generations.
  db.ReplaceRecord(MakeItem("a", 3));
  db.CommitTransaction();
  EXPECT_EQ(node->prev_commit_content->value, 2);
  EXPECT_EQ(node->commit_content->value, 3);
}
}  // namespace
}  // namespace nodedb_test

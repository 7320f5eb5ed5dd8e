/*
 * Drives an aggregating view through writes and commits of a small database and checks its nodes,
 * its bookkeeping and its notifications. The fixture's view sums item values by group, and its
 * functions log what they do as strings, so tests can compare order as well as results. A write
 * reaches the aggregate function at once, while commit_content and the callbacks wait for
 * CommitTransaction(), which is why tests look at the view on both sides of a commit. Cases that
 * need other functions or another reader build their own view.
 */
#include "nodedb/node_db_advance_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "nodedb/node_db.h"
#include "nodedb/nodedb_test_records.h"

namespace nodedb_test {
namespace {

using AdvanceView = hwlib::NodeDbAdvanceView<Item>;

// Sums the values of the items of one group into a derived item keyed by the group.
class AdvanceViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view = db.GetReader(0)->CreateAdvanceView<Item>(
        [this](const std::shared_ptr<const Item>& item) {
          // Counted so that a test can show that writes of another record type do not reach the
          // key function.
          ++key_calls;
          return item->group;
        },
        [this](const AdvanceView::NodePtr& derived, Item* sum, const Item* source, bool merge) {
          // Logs the source's value, not the running sum: merging 5 into "g" gives "g+5", taking
          // it out gives "g-5".
          aggregations.push_back(derived->key + (merge ? "+" : "-") + std::to_string(source->value));
          sum->id = derived->key;
          // Split must undo merge exactly, because an update is a split of the old record followed
          // by a merge of the new one.
          sum->value += merge ? source->value : -source->value;
        },
        [](const std::shared_ptr<const Item>& item) { return item->value >= 0; });
    // The text is built from commit_content, so a delivery made before the commit step had moved
    // the generations would show an old value or fail on a null record.
    view->AfterCommit("c", [this](const AdvanceView::NodePtr& derived, bool last) {
      delivered.push_back(derived->key + "=" + std::to_string(derived->commit_content->value) +
                          (last ? "!" : ""));
      // The size is copied here because the view clears these moves once the notification has
      // ended.
      changes_seen = view->CommitChanges().size();
    });
  }

  // Derived nodes are delivered in address order, which can differ between runs. Tests that expect
  // several nodes therefore compare a sorted copy, without the "!" that falls on whichever node
  // came last.
  std::vector<std::string> SortedDelivered() {
    std::vector<std::string> sorted = delivered;
    for (auto& text : sorted) {
      if (!text.empty() && text.back() == '!') text.pop_back();
    }
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  TestDb db{false, 0};
  // Holds the view alive, since the reader keeps only a weak reference. The callback captures the
  // fixture rather than this pointer, so the view does not own itself.
  std::shared_ptr<AdvanceView> view;
  int key_calls = 0;
  std::vector<std::string> aggregations;
  std::vector<std::string> delivered;
  std::size_t changes_seen = 0;
};

TEST_F(AdvanceViewTest, FirstWriteCreatesAndReportsTheDerivedNode) {
  auto source = db.ReplaceRecord(MakeItem("a", 5, "g"));
  ASSERT_EQ(view->nodes.count("g"), 1u);
  auto derived = view->nodes.at("g");
  EXPECT_EQ(derived->content->value, 5);
  EXPECT_EQ(derived->PrevContent(), derived->content);
  EXPECT_EQ(aggregations, std::vector<std::string>{"g+5"});
  EXPECT_EQ(view->sources.at(derived).count(source), 1u);
  db.CommitTransaction();
  EXPECT_EQ(delivered, std::vector<std::string>{"g=5!"});
  EXPECT_EQ(derived->commit_content, derived->content);
  // The first commit moves the still empty commit_content into the previous generation.
  EXPECT_EQ(derived->prev_commit_content, nullptr);
  EXPECT_EQ(changes_seen, 1u);  // readable during the notification
  EXPECT_TRUE(view->source_changes.empty());
  EXPECT_TRUE(view->pending.empty());
}

TEST_F(AdvanceViewTest, WriteKeepingTheKeySplitsThenMergesOnFreshCopies) {
  db.ReplaceRecord(MakeItem("a", 5, "g"));
  db.CommitTransaction();
  // Keeping this pointer holds the old record alive, so its value can be checked after the write
  // has replaced it in the node.
  auto before = view->nodes.at("g")->content;
  aggregations.clear();
  delivered.clear();
  db.ReplaceRecord(MakeItem("a", 7, "g"));
  // The sum goes 5 - 5 = 0, then 0 + 7 = 7. Both halves hit the same node, so it is pending once
  // and delivered once.
  EXPECT_EQ(aggregations, (std::vector<std::string>{"g-5", "g+7"}));
  EXPECT_EQ(before->value, 5);  // never changed in place
  db.CommitTransaction();
  EXPECT_EQ(delivered, std::vector<std::string>{"g=7!"});
  EXPECT_EQ(view->nodes.at("g")->prev_commit_content->value, 5);
}

TEST_F(AdvanceViewTest, MovingToAnotherKeyReportsBothNodes) {
  auto source = db.ReplaceRecord(MakeItem("a", 5, "g"));
  // A second item stays behind in "g", so the move leaves 5 + 1 - 5 = 1 there.
  db.ReplaceRecord(MakeItem("b", 1, "g"));
  db.CommitTransaction();
  delivered.clear();
  db.ReplaceRecord(MakeItem("a", 5, "h"));
  auto g = view->nodes.at("g");
  auto h = view->nodes.at("h");
  EXPECT_EQ(view->source_changes.at(source).split_node, g);
  EXPECT_EQ(view->source_changes.at(source).merge_node, h);
  EXPECT_EQ(view->sources.at(g).count(source), 0u);
  EXPECT_EQ(view->sources.at(h).count(source), 1u);
  db.CommitTransaction();
  EXPECT_EQ(SortedDelivered(), (std::vector<std::string>{"g=1", "h=5"}));
}

TEST_F(AdvanceViewTest, SeveralChangesKeepTheFirstSplitAndTheLastMerge) {
  auto source = db.ReplaceRecord(MakeItem("a", 1, "k1"));
  db.CommitTransaction();
  delivered.clear();
  db.ReplaceRecord(MakeItem("a", 1, "k2"));
  db.ReplaceRecord(MakeItem("a", 1, "k3"));
  // The first move stores {k1, k2}; the second only overwrites the merge side, giving {k1, k3}.
  // The reference has to be used before the commit, whose notification destroys the entry.
  const auto& change = view->source_changes.at(source);
  EXPECT_EQ(change.split_node, view->nodes.at("k1"));
  EXPECT_EQ(change.merge_node, view->nodes.at("k3"));
  db.CommitTransaction();
  // k2 is missing from the source's recorded move, yet it was touched and so is still delivered,
  // with 1 - 1 = 0.
  EXPECT_EQ(SortedDelivered(), (std::vector<std::string>{"k1=0", "k2=0", "k3=1"}));
}

TEST_F(AdvanceViewTest, DeleteAndFilterSplitOnlyAndDerivedNodesStay) {
  auto a = db.ReplaceRecord(MakeItem("a", 5, "g"));
  db.ReplaceRecord(MakeItem("b", 2, "g"));
  db.CommitTransaction();
  delivered.clear();
  db.DeleteRecord<Item>("a");
  // A deleted source has no content to merge, so only the split side of its move is filled.
  EXPECT_EQ(view->source_changes.at(a).merge_node, nullptr);
  db.ReplaceRecord(MakeItem("b", -1, "g"));  // fails the filter: split only
  db.CommitTransaction();
  // Both splits fall in one commit: 7 - 5 - 2 = 0, reported once.
  EXPECT_EQ(delivered, std::vector<std::string>{"g=0!"});
  ASSERT_EQ(view->nodes.count("g"), 1u);
  EXPECT_TRUE(view->sources.at(view->nodes.at("g")).empty());
  delivered.clear();
  // The previous record, -1, fails the filter too, so nothing is split out and the sum is 0 + 4.
  db.ReplaceRecord(MakeItem("b", 4, "g"));  // merge only
  db.CommitTransaction();
  EXPECT_EQ(delivered, std::vector<std::string>{"g=4!"});
}

TEST_F(AdvanceViewTest, RecordOlderThanTheViewSplitsOnlyWhereANodeExists) {
  TestDb local(false, 0);
  local.ReplaceRecord(MakeItem("old", 3, "x"));
  local.ReplaceRecord(MakeItem("other", 3, "y"));
  local.CommitTransaction();
  std::vector<std::string> log;
  // Creating the view does not take in the records already stored, so it starts without nodes.
  auto late = local.GetReader(0)->CreateAdvanceView<Item>(
      [](const std::shared_ptr<const Item>& item) { return item->group; },
      [&](const AdvanceView::NodePtr& derived, Item* sum, const Item* source, bool merge) {
        log.push_back(derived->key + (merge ? "+" : "-") + std::to_string(source->value));
        sum->value += merge ? source->value : -source->value;
      },
      nullptr);
  local.ReplaceRecord(MakeItem("old", 4, "x"));  // no node for "x" yet: merge only
  EXPECT_EQ(log, std::vector<std::string>{"x+4"});
  local.ReplaceRecord(MakeItem("new", 1, "y"));
  local.ReplaceRecord(MakeItem("other", 5, "y"));  // splits 3 out of "y", never merged in
  EXPECT_EQ(log, (std::vector<std::string>{"x+4", "y+1", "y-3", "y+5"}));
  // The running value of "y" is 1, then -2, then 3.
  EXPECT_EQ(late->nodes.at("y")->content->value, 3);
}

TEST_F(AdvanceViewTest, EmptyCommitRunsNeitherCommitNorNotify) {
  db.ReplaceRecord(MakeItem("a", 5, "g"));
  db.CommitTransaction();
  delivered.clear();
  db.CommitTransaction();
  EXPECT_TRUE(delivered.empty());
  // Had the empty commit moved the generations again, the record with 5 would now be here.
  EXPECT_EQ(view->nodes.at("g")->prev_commit_content, nullptr);
}

TEST_F(AdvanceViewTest, FlagMarksOnlyTheLastDerivedNode) {
  for (const char* group : {"a", "b", "c"}) db.ReplaceRecord(MakeItem(std::string("s") + group, 1, group));
  db.CommitTransaction();
  ASSERT_EQ(delivered.size(), 3u);
  // Which group comes last depends on node addresses, so the test checks only that one entry is
  // flagged and that it is the final one.
  EXPECT_EQ(std::count_if(delivered.begin(), delivered.end(), [](const std::string& t) { return t.back() == '!'; }),
            1);
  EXPECT_EQ(delivered.back().back(), '!');
}

TEST_F(AdvanceViewTest, SwitchedOffCallbackIsErasedByTheNextDelivery) {
  view->RemoveAfterCommit("c");
  db.CommitTransaction();
  // Nothing was pending, so no walk over the callbacks took place and the switched-off entry is
  // still there.
  EXPECT_EQ(view->commit_callbacks.size(), 1u);
  db.ReplaceRecord(MakeItem("a", 5, "g"));
  db.CommitTransaction();
  EXPECT_TRUE(delivered.empty());
  EXPECT_TRUE(view->commit_callbacks.empty());
}

// An ordinary view's throwing callback leaves the aggregating view's batch for the
// next commit; a derived node touched again meanwhile is settled and reported once.
TEST_F(AdvanceViewTest, BatchLeftByAThrowingNotificationIsReportedOnce) {
  auto thrower = db.CreateView<Item>(nullptr, nullptr);  // notified before the view
  bool fail = true;
  thrower->AfterCommit("t", [&](const ItemNodePtr&, bool) {
    if (fail) throw std::runtime_error("callback");
  });
  db.ReplaceRecord(MakeItem("a", 5, "g"));
  EXPECT_THROW(db.CommitTransaction(), std::runtime_error);
  EXPECT_TRUE(delivered.empty());
  fail = false;
  db.ReplaceRecord(MakeItem("b", 2, "g"));
  db.CommitTransaction();
  // "g" is both in the batch left over and in the new pending set; sealing merges the two, so it
  // appears once, with 5 + 2 = 7.
  EXPECT_EQ(delivered, std::vector<std::string>{"g=7!"});
  EXPECT_TRUE(view->pending.empty());
  auto g = view->nodes.at("g");
  EXPECT_EQ(g->prev_commit_content->value, 5);
  delivered.clear();
  // A commit that does not touch "g" shows that it has left the pending set. If it were still
  // there, its generations would move again and prev_commit_content would hold 7 instead of 5.
  db.ReplaceRecord(MakeItem("x", 1, "h"));
  db.CommitTransaction();
  EXPECT_EQ(delivered, std::vector<std::string>{"h=1!"});
  EXPECT_EQ(g->commit_content->value, 7);
  EXPECT_EQ(g->prev_commit_content->value, 5);
}

TEST_F(AdvanceViewTest, ExpiredViewIsErasedAndOtherTypesPassOver) {
  db.ReplaceRecord(MakeNote("n"));
  EXPECT_EQ(key_calls, 0);
  // This drops the last strong reference; the reader's entry stays behind, expired, until a step
  // walks over it.
  view.reset();
  EXPECT_EQ(db.GetReader(0)->advance_views.size(), 1u);
  db.ReplaceRecord(MakeNote("m"));  // a write of another type passes the entry over
  EXPECT_EQ(db.GetReader(0)->advance_views.size(), 1u);
  db.CommitTransaction();  // the commit step walks every entry
  EXPECT_TRUE(db.GetReader(0)->advance_views.empty());
}

TEST_F(AdvanceViewTest, ThrowingAggregateOnFirstMergeLeavesAnEmptyNode) {
  TestDb local(false, 0);
  bool fail = true;
  auto failing = local.GetReader(0)->CreateAdvanceView<Item>(
      [](const std::shared_ptr<const Item>& item) { return item->group; },
      [&](const AdvanceView::NodePtr&, Item* sum, const Item* source, bool merge) {
        if (fail) throw std::runtime_error("aggregate");
        sum->value += merge ? source->value : -source->value;
      },
      nullptr);
  EXPECT_THROW(local.ReplaceRecord(MakeItem("a", 2, "g")), std::runtime_error);
  // The node is inserted before the aggregate function runs, so the exception leaves it in the map
  // without content, and Update() does not get as far as marking it pending.
  ASSERT_EQ(failing->nodes.count("g"), 1u);
  EXPECT_EQ(failing->nodes.at("g")->content, nullptr);
  EXPECT_TRUE(failing->pending.empty());
  fail = false;
  local.ReplaceRecord(MakeItem("b", 3, "g"));  // starts from a default record
  // The failed 2 left no trace: 0 + 3 = 3.
  EXPECT_EQ(failing->nodes.at("g")->content->value, 3);
}

TEST_F(AdvanceViewTest, MissingFunctionsThrowBadFunctionCall) {
  auto no_key = db.GetReader(0)->CreateAdvanceView<Item>(nullptr, nullptr, nullptr);
  EXPECT_THROW(db.ReplaceRecord(MakeItem("a", 1, "g")), std::bad_function_call);
  // Dropped so that its missing key function cannot stop the next write before the second view's
  // aggregate function is reached.
  no_key.reset();
  auto no_aggregate = db.GetReader(0)->CreateAdvanceView<Item>(
      [](const std::shared_ptr<const Item>& item) { return item->group; }, nullptr, nullptr);
  EXPECT_THROW(db.ReplaceRecord(MakeItem("b", 1, "h")), std::bad_function_call);
  // The key was computed and the node created before the empty aggregate function was called.
  EXPECT_EQ(no_aggregate->nodes.count("h"), 1u);
}

TEST_F(AdvanceViewTest, FurtherReaderDrivesItsOwnView) {
  TestDb local(false, 1);
  auto reader1 = local.GetReader(1);
  auto remote = reader1->CreateAdvanceView<Item>(
      [](const std::shared_ptr<const Item>& item) { return item->group; },
      [](const AdvanceView::NodePtr&, Item* sum, const Item* source, bool merge) {
        sum->value += merge ? source->value : -source->value;
      },
      nullptr);
  std::vector<int> sums;
  remote->AfterCommit("c", [&](const AdvanceView::NodePtr& derived, bool) {
    sums.push_back(derived->commit_content->value);
  });
  local.ReplaceRecord(MakeItem("a", 2, "g"));
  local.CommitTransaction();
  local.ReplaceRecord(MakeItem("b", 3, "g"));
  local.CommitTransaction();
  // One update takes in both committed transactions, and the callback runs once with 2 + 3 = 5; a
  // delivery for each transaction would have given 2 and then 5.
  reader1->UpdateData();
  EXPECT_EQ(sums, std::vector<int>{5});
}

}  // namespace
}  // namespace nodedb_test

/*
 * Checks how finished records are collected on commit and deleted on request, using a small
 * database of three plain record types. A typical test builds a Release on the fixture's database,
 * changes records through the writer and commits, which fills the key sets through the
 * after-commit callbacks. It then calls ReleaseNode and compares the keys that are left. Reader 0
 * shows those deletes at once, while reader 1 needs a further commit and its own UpdateData.
 */
#include "nodedb/node_release.h"

#include <gtest/gtest.h>

#include <memory>
#include <cstdint>
#include <set>
#include <type_traits>
#include <string>
#include <vector>

#include "jotlog/jotlog.h"
#include "nodedb/node_db.h"

namespace nodedb_test {
namespace {

struct Order {
  std::string id;
  bool finished = false;
  std::string GetKey() const { return id; }
};
struct Trade {
  std::string id;
  bool finished = false;
  std::string GetKey() const { return id; }
};
struct Quote {
  std::string id;
  bool finished = false;
  std::string GetKey() const { return id; }
};

using ReleaseDb = hwlib::NodeDb<Quote, Trade, Order>;
using Release = hwlib::NodeRelease<ReleaseDb, Order, Trade, Quote>;

// Serves as the predicate for all three types; naming an instance such as Finished<Order> gives a
// function that fits the matching std::function.
template <typename T>
bool Finished(const std::shared_ptr<const T>& record) {
  return record->finished;
}

template <typename T>
std::shared_ptr<const T> Make(std::string id, bool finished) {
  // Aggregate initialisation goes by position, so each record type must keep id first and finished
  // second.
  return std::make_shared<const T>(T{std::move(id), finished});
}

// GoogleTest builds a new fixture for each test, so no records or callbacks carry over from one
// test to the next.
class NodeReleaseTest : public ::testing::Test {
 protected:
  // The order of the list must follow the members of NodeReleaseFunc: order, trade, quote.
  Release::NodeReleaseFunc AllFuncs() { return {Finished<Order>, Finished<Trade>, Finished<Quote>}; }

  template <typename T>
  std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    // Copies each key into a string, so the result stays usable after the nodes are deleted.
    for (const auto& [key, node] : db->GetReader(0)->GetNodeMap<T>()) keys.emplace_back(key);
    return keys;
  }

  std::shared_ptr<ReleaseDb> db = std::make_shared<ReleaseDb>(false, 1);
  jotlog::Logger logger;
};

TEST_F(NodeReleaseTest, NoPredicatesNoViews) {
  // The empty braces leave all three std::function members empty, and InitViews skips a type whose
  // function is empty.
  Release release(db, {}, logger);
  EXPECT_EQ(release.order_view, nullptr);
  EXPECT_EQ(release.trade_view, nullptr);
  EXPECT_EQ(release.quote_view, nullptr);
  EXPECT_TRUE(db->GetReader(0)->kept_views.empty());
  db->ReplaceRecord(Make<Order>("o", true));
  db->CommitTransaction();
  // No callback ran, so the key sets are empty and the finished order stays.
  release.ReleaseNode();
  EXPECT_EQ(Keys<Order>(), std::vector<std::string>{"o"});
}

TEST_F(NodeReleaseTest, OnlyTheTypesWithPredicatesAreCollected) {
  // A nullptr turns into an empty std::function, so trades and quotes get no view and no callback.
  Release release(db, {Finished<Order>, nullptr, nullptr}, logger);
  EXPECT_NE(release.order_view, nullptr);
  EXPECT_EQ(release.trade_view, nullptr);
  db->ReplaceRecord(Make<Order>("o", true));
  db->ReplaceRecord(Make<Trade>("t", true));
  db->ReplaceRecord(Make<Quote>("q", true));
  db->CommitTransaction();
  release.ReleaseNode();
  EXPECT_TRUE(Keys<Order>().empty());
  EXPECT_EQ(Keys<Trade>(), std::vector<std::string>{"t"});
  EXPECT_EQ(Keys<Quote>(), std::vector<std::string>{"q"});
}

TEST_F(NodeReleaseTest, CollectsFinishedRecordsAndDeletesThemOnRequest) {
  Release release(db, AllFuncs(), logger);
  // The key order is that of std::string: A1 is a prefix of A10 and so comes first, and B follows
  // both.
  db->ReplaceRecord(Make<Order>("A10", true));
  db->ReplaceRecord(Make<Order>("B", true));
  db->ReplaceRecord(Make<Order>("A1", true));
  db->ReplaceRecord(Make<Order>("live", false));
  db->ReplaceRecord(Make<Trade>("t", true));
  db->ReplaceRecord(Make<Quote>("q", true));
  db->CommitTransaction();
  // The sets are filled by the time CommitTransaction returns; "live" is missing because its
  // predicate answered false.
  EXPECT_EQ(release.order_keys, (std::set<std::string>{"A1", "A10", "B"}));
  // Reader 1 takes in the records before the release, so that the later checks can tell a
  // published delete from a record it never saw.
  auto reader1 = db->GetReader(1);
  reader1->UpdateData();

  release.ReleaseNode();
  EXPECT_EQ(Keys<Order>(), std::vector<std::string>{"live"});
  EXPECT_TRUE(Keys<Trade>().empty());
  EXPECT_TRUE(Keys<Quote>().empty());
  EXPECT_TRUE(release.order_keys.empty());
  EXPECT_TRUE(release.trade_keys.empty());
  EXPECT_TRUE(release.quote_keys.empty());
  // The other reader keeps the records until the next commit publishes the deletes.
  reader1->UpdateData();
  EXPECT_NE(reader1->GetNode<Order>("B"), nullptr);
  db->CommitTransaction();
  reader1->UpdateData();
  EXPECT_EQ(reader1->GetNode<Order>("B"), nullptr);
  EXPECT_EQ(reader1->GetNode<Quote>("q"), nullptr);

  // ReleaseNode emptied the key sets, so a second call runs none of its loops and must leave this
  // count as it is.
  const auto held = db->HeldActionCount();
  release.ReleaseNode();  // nothing left to delete
  EXPECT_EQ(db->HeldActionCount(), held);
}

// Splits of aggregating views on a further reader show the order of the deletes.
TEST_F(NodeReleaseTest, DeletesInKeyOrderOrdersThenTradesThenQuotes) {
  auto reader1 = db->GetReader(1);
  std::vector<std::string> splits;
  // The tag carries only a type, which lets one generic lambda create the view for each record
  // type.
  auto watch = [&](auto tag, const char* name) {
    using T = typename decltype(tag)::type;
    // Grouping by id gives every record a group of its own, so a split names exactly one deleted
    // record.
    return reader1->CreateAdvanceView<T>(
        [](const std::shared_ptr<const T>& record) { return record->id; },
        [&splits, name](const auto& derived, T*, const T*, bool merge) {
          if (!merge) splits.push_back(std::string(name) + " " + derived->key);
        },
        nullptr);
  };
  auto orders = watch(std::type_identity<Order>(), "order");
  auto trades = watch(std::type_identity<Trade>(), "trade");
  auto quotes = watch(std::type_identity<Quote>(), "quote");

  Release release(db, AllFuncs(), logger);
  // Records go in as quote, trade, order, and the orders as B, A10, A1: the reverse of the
  // expected deletes. The expected list can then not come from the order of insertion.
  db->ReplaceRecord(Make<Quote>("q", true));
  db->ReplaceRecord(Make<Trade>("t", true));
  for (const char* key : {"B", "A10", "A1"}) db->ReplaceRecord(Make<Order>(key, true));
  db->CommitTransaction();
  // The records must reach reader 1 in an update before their deletes, or there would be nothing
  // to split from a group.
  reader1->UpdateData();
  release.ReleaseNode();
  db->CommitTransaction();
  reader1->UpdateData();
  EXPECT_EQ(splits, (std::vector<std::string>{"order A1", "order A10", "order B", "trade t", "quote q"}));
}

TEST_F(NodeReleaseTest, RecordCollectedTwiceIsDeletedOnceAndStaysCollected) {
  Release release(db, AllFuncs(), logger);
  db->ReplaceRecord(Make<Order>("o", true));
  db->CommitTransaction();
  // The callback inserts "o" a second time, which a std::set ignores.
  db->ReplaceRecord(Make<Order>("o", true));
  db->CommitTransaction();
  EXPECT_EQ(release.order_keys.size(), 1u);
  db->ReplaceRecord(Make<Order>("o", false));  // no longer finished: still collected
  db->CommitTransaction();
  EXPECT_EQ(release.order_keys.size(), 1u);
  // ReleaseNode goes by the key alone and does not ask the predicate again, so "o" is deleted
  // although its latest record is not finished.
  release.ReleaseNode();
  EXPECT_TRUE(Keys<Order>().empty());
}

TEST_F(NodeReleaseTest, DeletedAndOlderRecordsAreNotOffered) {
  // Committed before the Release exists, so no callback is there to see it.
  db->ReplaceRecord(Make<Order>("old", true));
  db->CommitTransaction();
  int asked = 0;
  Release release(db,
                  {[&](const std::shared_ptr<const Order>& order) {
                     ++asked;
                     return order->finished;
                   },
                   nullptr, nullptr},
                  logger);
  // Added and deleted within one transaction, so nothing is left to offer when the commit comes.
  db->ReplaceRecord(Make<Order>("gone", true));
  db->DeleteRecord<Order>("gone");
  db->CommitTransaction();
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(release.order_keys.empty());
  // A new change to "old" is what brings it to the predicate, once for this commit.
  db->ReplaceRecord(Make<Order>("old", true));
  db->CommitTransaction();
  EXPECT_EQ(asked, 1);
}

// Keys collected several commits before ReleaseNode stay valid even when their
// node has gone meanwhile.
TEST_F(NodeReleaseTest, KeysSurviveTheirNodesAcrossCommits) {
  Release release(db, AllFuncs(), logger);
  // A key of 64 characters is too long for the small buffer of the common std::string
  // implementations, so its text lies in memory of its own that can go away with the node.
  db->ReplaceRecord(Make<Order>(std::string(64, 'k'), true));
  db->CommitTransaction();
  db->DeleteRecord<Order>(std::string(64, 'k'));
  db->CommitTransaction();
  // Reader 1 catches up with the delete, so it no longer lags behind at the commit that follows.
  db->GetReader(1)->UpdateData();
  db->ReplaceRecord(Make<Order>("other", false));
  db->CommitTransaction();  // the deleted node and its key text are freed by now
  ASSERT_EQ(release.order_keys.size(), 1u);
  EXPECT_EQ(*release.order_keys.begin(), std::string(64, 'k'));
  release.ReleaseNode();  // a delete of a key no longer present
  db->CommitTransaction();
  EXPECT_EQ(Keys<Order>(), std::vector<std::string>{"other"});
}

TEST_F(NodeReleaseTest, TwoInstancesShareTheNamedViewsWithOwnCallbacks) {
  Release first(db, AllFuncs(), logger);
  Release second(db, AllFuncs(), logger);
  // Order views are created under a reuse key and share one impl; quote views are created without
  // a key, so each instance has its own.
  EXPECT_EQ(first.order_view->impl, second.order_view->impl);
  EXPECT_NE(first.quote_view->impl, second.quote_view->impl);
  // Each instance registers under its own address, so the second callback does not replace the
  // first.
  EXPECT_EQ(first.order_view->impl->commit_callbacks.size(), 2u);
  db->ReplaceRecord(Make<Order>("o", true));
  db->CommitTransaction();
  EXPECT_EQ(first.order_keys.size(), 1u);
  EXPECT_EQ(second.order_keys.size(), 1u);
  first.ReleaseNode();
  second.ReleaseNode();  // deletes the same record again
  db->CommitTransaction();
  EXPECT_TRUE(Keys<Order>().empty());
}

TEST_F(NodeReleaseTest, DestroyedInstanceCollectsNoMore) {
  auto release = std::make_unique<Release>(db, AllFuncs(), logger);
  // Keeps the impl alive beyond the instance, so that its callback list can still be inspected.
  auto order_view = release->order_view->impl;
  // The callbacks refer to the predicate and key set inside the instance, so none of them may run
  // after this.
  release.reset();
  db->ReplaceRecord(Make<Order>("o", true));
  db->CommitTransaction();  // the switched-off entry is skipped and erased
  EXPECT_TRUE(order_view->commit_callbacks.empty());
  EXPECT_EQ(Keys<Order>(), std::vector<std::string>{"o"});
}

TEST_F(NodeReleaseTest, LoggerCarriesTheInstanceAddress) {
  Release release(db, {}, logger);
  const std::string text(release.logger.Text());
  // The address is expected as a bare decimal number, without quotes around it.
  EXPECT_NE(text.find("\"node_release\":" + std::to_string(reinterpret_cast<intptr_t>(&release))), std::string::npos);
}

}  // namespace
}  // namespace nodedb_test

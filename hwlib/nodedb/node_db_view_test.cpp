/*
 * Checks views end to end through a small test database: records are written or deleted, a commit
 * delivers the batches, and the calls and view maps are compared with what is expected. Reader 0
 * takes writes in at once, while a further reader catches up only when its UpdateData is called. A
 * dropped handle switches its callbacks off, so the tests keep handles in locals and reset them on
 * purpose to end a registration. Many checks go through `impl` or the reader's view lists, because
 * entry counts and expiry do not show in the handle's own methods.
 */
#include "nodedb/node_db_view.h"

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

using ItemView = hwlib::NodeDbView<Item>;

// Does not test for an empty pointer. The view asks its filter only about existing records: Init
// skips nodes without content, Update returns early on a delete, and Qualifies tests the record
// first.
bool Positive(const std::shared_ptr<const Item>& item) { return item->value > 0; }

// One after-commit call: the node's key, its value as committed, the flag.
struct Call {
  // The label passed to Recorder::Callback, which may differ from the name the callback is
  // registered under. Tests use it to tell apart functions that share one registered name.
  std::string name;
  std::string key;
  bool last;
  // Lets whole vectors of calls be compared with EXPECT_EQ, so a test fixes the number and the
  // order of the calls as well as their contents.
  bool operator==(const Call&) const = default;
};

// Collects calls from any number of callbacks in one list, which makes their relative order
// visible across views. The callbacks hold a pointer to the recorder, so it must stay in place for
// as long as a view may call them.
struct Recorder {
  std::vector<Call> calls;
  auto Callback(std::string name) {
    // The label is captured by value and the recorder by address, so the returned function can
    // outlive the argument but not the recorder.
    return [this, name](const ItemNodePtr& node, bool last) { calls.push_back({name, node->key, last}); };
  }
};

// Handles made in a test body are destroyed before the fixture's members, so the recorder is still
// there when their callbacks are switched off.
class ViewTest : public ::testing::Test {
 protected:
  // Declared before `reader`, whose initialiser uses it; members are initialised in the order of
  // their declaration.
  TestDb db{false, 0};
  std::shared_ptr<TestDb::Reader> reader = db.GetReader(0);
  Recorder recorder;
};

TEST_F(ViewTest, NamedViewIsSharedPerNameAndType) {
  db.ReplaceRecord(MakeItem("a", 1));
  auto first = reader->CreateView<Item>(hwlib::ReuseViewKey::kOrder, true, Positive);
  // The null filter is ignored because the name already has a view for this type; the view keeps
  // the filter of the first call.
  auto second = reader->CreateView<Item>(hwlib::ReuseViewKey::kOrder, true, nullptr);
  auto note_view = reader->CreateView<Note>(hwlib::ReuseViewKey::kOrder, true, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->impl, second->impl);
  EXPECT_TRUE(second->impl->filter);  // the first filter stays
  EXPECT_EQ(reader->kept_views.size(), 2u);
  // The registry key is the view name followed by the type's name, so the same view name asked for
  // Item and for Note gives two separate entries.
  EXPECT_EQ(reader->kept_views.count("keep_order" + std::string(typeid(Item).name())), 1u);
  // The value -1 fails Positive, so "b" must stay out even for the handle that asked without a
  // filter.
  db.ReplaceRecord(MakeItem("b", -1));
  EXPECT_EQ(MapKeys(second->NodeMap()), std::vector<std::string>{"a"});
  EXPECT_TRUE(note_view->NodeMap().empty());
}

TEST_F(ViewTest, KeptViewOutlivesItsHandles) {
  // A weak pointer observes the view without keeping it alive. After the block ends, only the
  // reader's kept entry can be holding it.
  std::weak_ptr<hwlib::NodeDbViewImpl<Item>> impl;
  {
    auto handle = reader->CreateView<Item>("kept", true, nullptr);
    impl = handle->impl;
  }
  db.ReplaceRecord(MakeItem("a", 1));
  ASSERT_FALSE(impl.expired());
  EXPECT_EQ(impl.lock()->Members().size(), 1u);
  // The keep flag matters only when the view is created. Asking for a kept view with false finds
  // the kept one and adds no weak entry.
  auto again = reader->CreateView<Item>("kept", false, nullptr);
  EXPECT_EQ(again->impl, impl.lock());
  EXPECT_TRUE(reader->weak_views.empty());
}

TEST_F(ViewTest, WeakViewExpiresAndIsReplacedByAFreshOne) {
  db.ReplaceRecord(MakeItem("a", 1));
  auto handle = reader->CreateView<Item>("weak", false, Positive);
  handle->AfterCommit("c", recorder.Callback("old"));
  // Observes the first view, so that its end can be checked once both handles are gone.
  std::weak_ptr<hwlib::NodeDbViewImpl<Item>> old_impl = handle->impl;
  // Asked for again with keep set, it stays weak.
  auto kept_ask = reader->CreateView<Item>("weak", true, nullptr);
  EXPECT_EQ(kept_ask->impl, handle->impl);
  EXPECT_TRUE(reader->kept_views.empty());
  handle.reset();
  kept_ask.reset();
  EXPECT_TRUE(old_impl.expired());
  EXPECT_EQ(reader->weak_views.size(), 1u);  // expired, not yet erased

  auto fresh = reader->CreateView<Item>("weak", false, nullptr);  // overwrites in place
  EXPECT_EQ(reader->weak_views.size(), 1u);
  // The fresh view takes the arguments of the call that made it: no filter here, where the expired
  // view had Positive.
  EXPECT_FALSE(fresh->impl->filter);
  EXPECT_EQ(fresh->NodeMap().size(), 1u);
  db.ReplaceRecord(MakeItem("a", 2));
  db.CommitTransaction();
  EXPECT_TRUE(recorder.calls.empty());  // callbacks of the old view do not carry over
}

TEST_F(ViewTest, ExpiredWeakEntriesAreErasedByTheNextWalk) {
  auto named = reader->CreateView<Item>("weak", false, nullptr);
  auto anonymous = reader->CreateView<Note>(nullptr, nullptr);
  named.reset();
  anonymous.reset();
  // Dropping the handles ends the views but not their entries in the reader, which stay until a
  // walk comes past them.
  EXPECT_EQ(reader->weak_views.size(), 1u);
  EXPECT_EQ(reader->anonymous_views.size(), 1u);
  // A write visits only the views of its own type (the note view is passed over); the
  // commit's walks reach every entry and erase them both.
  db.ReplaceRecord(MakeItem("a", 1));
  EXPECT_TRUE(reader->weak_views.empty());
  EXPECT_EQ(reader->anonymous_views.size(), 1u);
  db.CommitTransaction();
  EXPECT_TRUE(reader->anonymous_views.empty());
}

TEST_F(ViewTest, NewViewStartsWithQualifyingRecordsAndReportsNone) {
  db.ReplaceRecord(MakeItem("b", 1));
  db.ReplaceRecord(MakeItem("a", 1));
  db.ReplaceRecord(MakeItem("n", -1));
  // Deletes a key that was never written. It must leave nothing behind that a new view would take
  // for a member.
  db.DeleteRecord<Item>("gone");
  db.CommitTransaction();
  auto view = reader->CreateView<Item>(Positive, nullptr);
  auto rejecting = reader->CreateView<Item>([](const std::shared_ptr<const Item>&) { return false; }, nullptr);
  EXPECT_EQ(MapKeys(view->NodeMap()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(rejecting->NodeMap().empty());
  view->AfterCommit("c", recorder.Callback("c"));
  db.ReplaceRecord(MakeItem("b", 2));
  db.CommitTransaction();
  // Only "b" is delivered: Init makes members of existing records without adding them to
  // `pending`, so "a", unchanged since, is not reported.
  EXPECT_EQ(recorder.calls, (std::vector<Call>{{"c", "b", true}}));
}

TEST_F(ViewTest, CallbacksRunNodeByNodeInAddressOrderThenNameOrder) {
  auto view_a = reader->CreateView<Item>("shared", true, nullptr);
  auto view_b = reader->CreateView<Item>("shared", true, nullptr);
  // Registered in reverse name order and through different handles, to show that neither the order
  // of registration nor the handle decides who is called first.
  view_b->AfterCommit("b", recorder.Callback("b"));
  view_a->AfterCommit("a", recorder.Callback("a"));
  std::vector<ItemNodePtr> nodes;
  for (const char* key : {"x", "y", "z"}) nodes.push_back(db.ReplaceRecord(MakeItem(key, 1)));
  // Comparing shared pointers compares the addresses they hold, which is the order of the view's
  // node sets. The addresses need not follow the order in which the keys were written.
  std::sort(nodes.begin(), nodes.end());  // address order
  db.CommitTransaction();
  std::vector<Call> expected;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // The flag belongs to the node, not to the single call: on the last node both "a" and "b"
    // receive true.
    const bool last = i + 1 == nodes.size();
    expected.push_back({"a", nodes[i]->key, last});
    expected.push_back({"b", nodes[i]->key, last});
  }
  EXPECT_EQ(recorder.calls, expected);
}

TEST_F(ViewTest, OneNodeCarriesTheFlag) {
  auto view = db.CreateView<Item>(nullptr, nullptr);
  view->AfterCommit("c", recorder.Callback("c"));
  // Writes 0, 1 and 2 to one key. `pending` is a set of nodes, so the three writes leave one
  // entry, and the callback finds the value 2.
  for (int i = 0; i < 3; ++i) db.ReplaceRecord(MakeItem("a", i));  // delivered once, last content
  int seen_value = -1;
  view->AfterCommit("d", [&](const ItemNodePtr& n, bool) { seen_value = n->commit_content->value; });
  db.CommitTransaction();
  EXPECT_EQ(recorder.calls, (std::vector<Call>{{"c", "a", true}}));
  EXPECT_EQ(seen_value, 2);
}

TEST_F(ViewTest, CallbacksFollowRegistryOrderAcrossViews) {
  // weak "a" sorts before kept "z", but kept views come first; anonymous before both.
  auto weak = reader->CreateView<Item>("a", false, nullptr);
  auto kept = reader->CreateView<Item>("z", true, nullptr);
  // Created before anonymous1 but given its callback after it. The expected order, "anon2" then
  // "anon1", shows that creation decides between anonymous views, not registration.
  auto anonymous2 = reader->CreateView<Item>(nullptr, nullptr);
  auto anonymous1 = reader->CreateView<Item>(nullptr, nullptr);
  weak->AfterCommit("x", recorder.Callback("weak"));
  kept->AfterCommit("x", recorder.Callback("kept"));
  anonymous1->AfterCommit("x", recorder.Callback("anon1"));
  anonymous2->AfterCommit("x", recorder.Callback("anon2"));
  db.ReplaceRecord(MakeItem("k", 1));
  db.CommitTransaction();
  std::vector<std::string> order;
  for (const auto& call : recorder.calls) order.push_back(call.name);
  EXPECT_EQ(order, (std::vector<std::string>{"anon2", "anon1", "kept", "weak"}));
}

// What one view reports for a record at a commit, by what happened since the last.
TEST_F(ViewTest, ReportsFollowMembershipAtCommitAndAfterLastWrite) {
  struct Case {
    const char* name;
    // The value 99 is a marker that the loop below turns into a delete, so no case can write it as
    // a record value.
    std::vector<int> writes;  // values written in one transaction after the base commit; 99 deletes
    bool start_member;
    bool reported;
    bool member_after;
  };
  // In the case that enters and leaves, writing 3 makes the node a member and puts it in
  // `pending`. Writing -1 then ends the membership but does not take the node out of `pending`, so
  // it is reported once although it is no longer in the view. A delete differs: it erases the node
  // from `pending` too, so {5, 99} reports nothing.
  const std::vector<Case> cases = {
      {"member, untouched", {}, true, false, true},
      {"member, stays", {5, 6}, true, true, true},
      {"member, leaves", {-1}, true, true, false},
      {"absent, enters", {-1, 3}, false, true, true},
      {"enters and leaves in one transaction", {3, -1}, false, true, false},
      {"never qualifies", {-1, -2}, false, false, false},
      {"member, deleted", {5, 99}, true, false, false},
      {"absent, written then deleted", {3, 99}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database per case keeps records and pending nodes of one case out of the next.
    TestDb local(false, 0);
    local.ReplaceRecord(MakeItem("k", c.start_member ? 1 : -1));
    local.CommitTransaction();
    // Made after the base commit, so the base record counts as a starting member or non-member and
    // not as a change.
    auto view = local.CreateView<Item>(Positive, nullptr);
    int calls = 0;
    view->AfterCommit("c", [&](const ItemNodePtr& node, bool) {
      ++calls;
      // A record that left the view is reported but is no longer a member.
      EXPECT_EQ(view->NodeMap().count(node->key) == 1, node->content->value > 0);
    });
    for (int value : c.writes) {
      if (value == 99) {
        local.DeleteRecord<Item>("k");
      } else {
        local.ReplaceRecord(MakeItem("k", value));
      }
    }
    local.CommitTransaction();
    EXPECT_EQ(calls, c.reported ? 1 : 0);
    EXPECT_EQ(view->NodeMap().count("k"), c.member_after ? 1u : 0u);
    // Must hold for the unreported cases as well: a node that never qualified was never added, and
    // a deleted one was taken out.
    EXPECT_TRUE(view->PendingNodes().empty());
  }
}

TEST_F(ViewTest, DeleteAfterWriteTakesTheNodeOutOfPendingAndMaps) {
  // A key function alone, without a filter, is enough to give the view its own `nodes` and `index`
  // instead of the reader's map.
  auto view = reader->CreateView<Item>(nullptr, [](const std::shared_ptr<const Item>& item) { return item->group; });
  view->AfterCommit("c", recorder.Callback("c"));
  db.ReplaceRecord(MakeItem("a", 1, "g"));
  EXPECT_EQ(view->PendingNodes().size(), 1u);
  // With a key function the map is keyed by index value, so it shows "g" and not the record key
  // "a".
  EXPECT_EQ(MapKeys(view->NodeMap()), std::vector<std::string>{"g"});
  db.DeleteRecord<Item>("a");
  EXPECT_TRUE(view->PendingNodes().empty());
  EXPECT_TRUE(view->NodeMap().empty());
  EXPECT_TRUE(view->impl->nodes.empty());
  // The group must go with its last member. `index` holds string views into the keys of
  // `index_keys`, so the two have to be emptied together, the `index` entry first.
  EXPECT_TRUE(view->impl->index_keys.empty());
  db.CommitTransaction();
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(ViewTest, DeleteTakesTheRecordOutWithoutAskingTheFilter) {
  int filter_calls = 0;
  auto view = reader->CreateView<Item>(
      [&](const std::shared_ptr<const Item>& item) {
        ++filter_calls;
        return item->value > 0;
      },
      [](const std::shared_ptr<const Item>& item) { return item->group; });
  db.ReplaceRecord(MakeItem("in", 1, "g1"));
  db.ReplaceRecord(MakeItem("out", -1, "g2"));
  db.CommitTransaction();
  // The two writes above did ask the filter; counting starts again so that only the deletes are
  // measured.
  filter_calls = 0;
  db.DeleteRecord<Item>("in");
  // This record never was a member, so erasing it finds no entry in `nodes` or the index and must
  // change nothing.
  db.DeleteRecord<Item>("out");
  EXPECT_EQ(filter_calls, 0);
  EXPECT_TRUE(view->impl->nodes.empty());
  EXPECT_TRUE(view->NodeMap().empty());
}

TEST_F(ViewTest, LastCommitHoldsTheDeliveryUntilTheNextCycle) {
  auto view = reader->CreateView<Item>("v", true, nullptr);
  auto node = db.ReplaceRecord(MakeItem("a", 1));
  // A write alone only fills `pending`; the last-commit set changes when a commit delivers.
  EXPECT_TRUE(view->LastCommitNodes().empty());
  db.CommitTransaction();
  EXPECT_EQ(view->LastCommitNodes().count(node), 1u);
  db.ReplaceRecord(MakeItem("b", 1));  // stays until the commit begins
  EXPECT_EQ(view->LastCommitNodes().count(node), 1u);
  db.CommitTransaction();
  EXPECT_EQ(KeysOf(view->LastCommitNodes()), std::vector<std::string>{"b"});
}

TEST_F(ViewTest, KeyFunctionIndexShowsTheLastWrittenOfEqualValues) {
  db.ReplaceRecord(MakeItem("b", 1, "g"));
  db.ReplaceRecord(MakeItem("a", 1, "g"));
  db.ReplaceRecord(MakeItem("c", 1, "h"));
  auto view = reader->CreateView<Item>(nullptr, [](const std::shared_ptr<const Item>& item) { return item->group; });
  EXPECT_EQ(view->impl->nodes.size(), 3u);
  EXPECT_EQ(MapKeys(view->NodeMap()), (std::vector<std::string>{"g", "h"}));
  // Init walks the reader's map in record key order, not in the order of writing: "a" is indexed
  // under "g" first and "b" after it, so "b" is the newest of the group.
  EXPECT_EQ(view->NodeMap().at("g")->key, "b");  // the greater record key
  // The index value stays "g", but the write moves "a" to the back of its group, from [a, b] to
  // [b, a], and `index` shows the back element.
  db.ReplaceRecord(MakeItem("a", 2, "g"));
  EXPECT_EQ(view->NodeMap().at("g")->key, "a");  // the last write
}

// Two members under one index value: whichever leaves, the other stays indexed.
TEST_F(ViewTest, MemberLeavingTheIndexKeepsTheOtherOfItsValue) {
  struct Case {
    const char* name;
    const char* leaving;
    bool by_delete;
  };
  // "a" is written before "b", so the group is [a, b] and `index` shows "b". When "a" leaves, the
  // entry must stay on "b"; when "b" leaves, it must fall back to "a".
  for (const Case& c : {Case{"older leaves by filter", "a", false}, Case{"newer leaves by filter", "b", false},
                        Case{"older deleted", "a", true}, Case{"newer deleted", "b", true}}) {
    SCOPED_TRACE(c.name);
    TestDb local(false, 0);
    auto view = local.CreateView<Item>(Positive, [](const std::shared_ptr<const Item>& item) { return item->group; });
    local.ReplaceRecord(MakeItem("a", 1, "g"));
    local.ReplaceRecord(MakeItem("b", 1, "g"));
    if (c.by_delete) {
      local.DeleteRecord<Item>(c.leaving);
    } else {
      // The group value stays "g" and only the filter rejects the record, so the member leaves
      // because of its value and not by moving to another index entry.
      local.ReplaceRecord(MakeItem(c.leaving, -1, "g"));
    }
    const std::string staying = std::string(c.leaving) == "a" ? "b" : "a";
    ASSERT_EQ(view->NodeMap().count("g"), 1u);
    EXPECT_EQ(view->NodeMap().at("g")->key, staying);
    // With the second member gone the group is empty, and both the `index` entry and the
    // `index_keys` entry have to disappear.
    local.DeleteRecord<Item>(staying);
    EXPECT_TRUE(view->NodeMap().empty());
    EXPECT_TRUE(view->impl->index_keys.empty());
  }
}

TEST_F(ViewTest, MemberChangingItsIndexValueMovesInTheIndex) {
  auto view = reader->CreateView<Item>(nullptr, [](const std::shared_ptr<const Item>& item) { return item->group; });
  db.ReplaceRecord(MakeItem("a", 1, "g"));
  // The member is taken out of "g" before it is entered under "h". It was alone in "g", so that
  // group is dropped and no entry for the old value remains.
  db.ReplaceRecord(MakeItem("a", 1, "h"));
  EXPECT_EQ(MapKeys(view->NodeMap()), std::vector<std::string>{"h"});
}

TEST_F(ViewTest, TwoHandlesSharingANameShareOneEntry) {
  auto first = reader->CreateView<Item>("v", true, nullptr);
  auto second = reader->CreateView<Item>("v", true, nullptr);
  first->AfterCommit("same", recorder.Callback("first"));
  // Replaces the function in the shared entry, yet both handles now have the name in their own
  // sets. Either one will switch the entry off when destroyed, whoever registered last.
  second->AfterCommit("same", recorder.Callback("second"));
  db.ReplaceRecord(MakeItem("a", 1));
  db.CommitTransaction();
  EXPECT_EQ(recorder.calls, (std::vector<Call>{{"second", "a", true}}));
  first.reset();  // switches the shared name off for both
  db.ReplaceRecord(MakeItem("a", 2));
  db.CommitTransaction();
  EXPECT_EQ(recorder.calls.size(), 1u);
  EXPECT_TRUE(second->impl->commit_callbacks.empty());  // erased by the delivering walk
}

TEST_F(ViewTest, OneHandleRegisteringANameTwiceRecordsItOnce) {
  auto view = db.CreateView<Item>(nullptr, nullptr);
  view->AfterCommit("n", recorder.Callback("one"));
  view->AfterCommit("n", recorder.Callback("two"));
  // The handle keeps names in a set, and the second registration replaces the function, so one
  // destroyed handle switches one entry off once.
  EXPECT_EQ(view->commit_callback_names.size(), 1u);
  db.ReplaceRecord(MakeItem("a", 1));
  db.CommitTransaction();
  EXPECT_EQ(recorder.calls, (std::vector<Call>{{"two", "a", true}}));
}

TEST_F(ViewTest, DestroyedHandleStopsItsCallbacksWhileTheViewGoesOn) {
  auto keeper = reader->CreateView<Item>("v", true, nullptr);
  auto leaver = reader->CreateView<Item>("v", true, nullptr);
  keeper->AfterCommit("keeper", recorder.Callback("keeper"));
  leaver->AfterCommit("leaver", recorder.Callback("leaver"));
  // Keeps the view reachable for counting its callback entries, inactive ones included.
  auto impl = keeper->impl;
  leaver.reset();
  db.CommitTransaction();  // delivers nothing: the inactive entry survives
  EXPECT_EQ(impl->commit_callbacks.size(), 2u);
  db.ReplaceRecord(MakeItem("a", 1));
  // With a node to deliver, the callbacks are walked: "leaver" is passed over and its entry
  // erased, which takes the count from 2 to 1.
  db.CommitTransaction();
  EXPECT_EQ(recorder.calls, (std::vector<Call>{{"keeper", "a", true}}));
  EXPECT_EQ(impl->commit_callbacks.size(), 1u);
}

TEST_F(ViewTest, NameSwitchedOffAndRegisteredAgainRunsTheNewFunction) {
  auto keeper = reader->CreateView<Item>("v", true, nullptr);
  {
    auto other = reader->CreateView<Item>("v", true, nullptr);
    other->AfterCommit("n", recorder.Callback("old"));
  }
  // No walk has run since `other` was destroyed, so the switched-off entry may still be in place.
  // Registering must make the name active again with the new function.
  keeper->AfterCommit("n", recorder.Callback("new"));
  db.ReplaceRecord(MakeItem("a", 1));
  db.CommitTransaction();
  EXPECT_EQ(recorder.calls, (std::vector<Call>{{"new", "a", true}}));
}

TEST_F(ViewTest, HandleDestroyedInsideItsOwnCallback) {
  auto view = db.CreateView<Item>(nullptr, nullptr);  // the handle is the only owner
  // Weak, because a shared pointer here would keep the view alive and hide what the test checks.
  std::weak_ptr<hwlib::NodeDbViewImpl<Item>> impl = view->impl;
  int own_calls = 0;
  view->AfterCommit("a", [&](const ItemNodePtr& node, bool last) {
    ++own_calls;
    recorder.calls.push_back({"a", node->key, last});
    // Runs the handle's destructor, which switches off "a" and "b". The remaining two nodes are
    // still walked but find no active callback, hence one call in all for three written nodes.
    view.reset();  // the view lives until its notification returns
    EXPECT_FALSE(impl.expired());
  });
  view->AfterCommit("b", recorder.Callback("b"));
  for (const char* key : {"x", "y", "z"}) db.ReplaceRecord(MakeItem(key, 1));
  db.CommitTransaction();
  EXPECT_EQ(own_calls, 1);
  ASSERT_EQ(recorder.calls.size(), 1u);  // "b" sorts after "a" and is off by then
  EXPECT_TRUE(impl.expired());
  // The commit that ended the view leaves its expired entry in the list; the next write of an Item
  // walks the list and erases it.
  EXPECT_EQ(reader->anonymous_views.size(), 1u);
  db.ReplaceRecord(MakeItem("x", 2));
  EXPECT_TRUE(reader->anonymous_views.empty());
}

TEST_F(ViewTest, CallbackRegisteredDuringAWalkRunsInItIfItSortsAfter) {
  auto view = db.CreateView<Item>(nullptr, nullptr);
  view->AfterCommit("m", [&](const ItemNodePtr& node, bool last) {
    recorder.calls.push_back({"m", node->key, last});
    view->AfterCommit("a", recorder.Callback("a"));
    view->AfterCommit("z", recorder.Callback("z"));
  });
  // One node is enough, and a second would change the result: callbacks are walked once per node,
  // so "a" would run for the next node although it sorts before "m".
  db.ReplaceRecord(MakeItem("k", 1));
  db.CommitTransaction();
  EXPECT_EQ(recorder.calls, (std::vector<Call>{{"m", "k", true}, {"z", "k", true}}));
}

TEST_F(ViewTest, ThrowingCallbackLeavesTheBatchPending) {
  // Created first and therefore notified first, so that its exception stops the commit before the
  // second view is reached.
  auto first = db.CreateView<Item>(nullptr, nullptr);
  auto second = db.CreateView<Item>(nullptr, nullptr);
  bool fail = true;
  first->AfterCommit("c", [&](const ItemNodePtr& node, bool last) {
    recorder.calls.push_back({"first", node->key, last});
    if (fail) throw std::runtime_error("callback");
  });
  second->AfterCommit("c", recorder.Callback("second"));
  db.ReplaceRecord(MakeItem("a", 1));
  db.ReplaceRecord(MakeItem("b", 1));
  EXPECT_THROW(db.CommitTransaction(), std::runtime_error);
  EXPECT_EQ(recorder.calls.size(), 1u);  // nothing after the throwing call
  // The whole batch goes back, including the node whose callback threw and the one not yet
  // visited.
  EXPECT_EQ(first->PendingNodes().size(), 2u);
  EXPECT_TRUE(first->LastCommitNodes().empty());
  fail = false;
  recorder.calls.clear();
  db.ReplaceRecord(MakeItem("c", 1));
  db.CommitTransaction();
  std::vector<std::string> first_keys, second_keys;
  for (const auto& call : recorder.calls) (call.name == "first" ? first_keys : second_keys).push_back(call.key);
  // Batches come in address order, which is not predictable from the keys, so the keys are sorted
  // before they are compared.
  std::sort(first_keys.begin(), first_keys.end());
  std::sort(second_keys.begin(), second_keys.end());
  EXPECT_EQ(first_keys, (std::vector<std::string>{"a", "b", "c"}));
  // The second view was never called in the failed commit, but its batch was already sealed. The
  // next seal merges "c" into it, so nothing is lost.
  EXPECT_EQ(second_keys, (std::vector<std::string>{"a", "b", "c"}));
}

// The views after a throwing one keep their batch for the next commit; a node
// written again meanwhile is delivered then once, and not again after that.
TEST_F(ViewTest, BatchLeftByAThrowingNotificationIsDeliveredOnce) {
  auto first = db.CreateView<Item>(nullptr, nullptr);
  auto second = db.CreateView<Item>(nullptr, nullptr);
  bool fail = true;
  first->AfterCommit("c", [&](const ItemNodePtr&, bool) {
    if (fail) throw std::runtime_error("callback");
  });
  second->AfterCommit("c", recorder.Callback("second"));
  db.ReplaceRecord(MakeItem("a", 1));
  EXPECT_THROW(db.CommitTransaction(), std::runtime_error);
  EXPECT_TRUE(recorder.calls.empty());
  fail = false;
  // The second view now has the node both in its sealed batch and in `pending`. Merging leaves the
  // duplicate behind in `pending`, and it has to be cleared or the node would be delivered again
  // with "b" below.
  db.ReplaceRecord(MakeItem("a", 2));
  db.CommitTransaction();
  EXPECT_EQ(recorder.calls, (std::vector<Call>{{"second", "a", true}}));
  EXPECT_TRUE(second->PendingNodes().empty());
  recorder.calls.clear();
  db.ReplaceRecord(MakeItem("b", 1));
  db.CommitTransaction();
  EXPECT_EQ(recorder.calls, (std::vector<Call>{{"second", "b", true}}));
}

// Deletes asked for by after-commit callbacks wait until the notification ends:
// the batch being delivered and the views still to be notified deliver every node
// with its record, the lookup of a delivered key finds it, and exactly one call
// carries the flag, whatever the callbacks delete. The deletes join the next
// transaction, and a replace of the key before the notification ends cancels its
// delete.
TEST_F(ViewTest, DeletesByCallbacksWaitForTheEndOfTheNotification) {
  struct Case {
    const char* name;
    bool replace_after_delete;  // the callback writes the last key again after deleting it
  };
  for (const Case& c : {Case{"deletes", false}, Case{"delete then replace", true}}) {
    SCOPED_TRACE(c.name);
    TestDb local(false, 1);
    auto local_reader = local.GetReader(0);
    auto further = local.GetReader(1);
    // An anonymous view is notified before a kept one, so its callback asks for the deletes while
    // "later" still has its batch to deliver.
    auto deleter = local.CreateView<Item>(nullptr, nullptr);  // notified first
    auto later = local_reader->CreateView<Item>("later", true, nullptr);
    std::vector<ItemNodePtr> nodes;
    for (const char* key : {"a", "b", "c"}) nodes.push_back(local.ReplaceRecord(MakeItem(key, 1)));
    std::sort(nodes.begin(), nodes.end());  // address order
    std::vector<Call> calls;
    bool deleted = false;
    deleter->AfterCommit("d", [&](const ItemNodePtr& node, bool last) {
      // A failed ASSERT inside a lambda returns from the lambda only; the commit goes on.
      ASSERT_NE(node->content, nullptr);
      EXPECT_EQ(local_reader->GetNode<Item>(node->key), node);
      calls.push_back({"d", node->key, last});
      // The deletes are asked for once, in the first call. Later calls, in this commit and the
      // next, only record.
      if (deleted) return;
      deleted = true;
      // Every later node of the batch, the first without a record.
      auto gone = local.DeleteRecord<Item>(nodes[1]->key);
      EXPECT_EQ(gone, nodes[1]);
      // The node is returned with its record still in place, since the delete is only noted while
      // the notification runs.
      EXPECT_NE(gone->content, nullptr);
      local.DeleteRecord<Item>(nodes[2]->key);
      // The write takes back the delete noted just before: the key stays in the reader and is
      // reported at the next commit as an ordinary change.
      if (c.replace_after_delete) local.ReplaceRecord(MakeItem(nodes[2]->key, 7));
    });
    later->AfterCommit("l", [&](const ItemNodePtr& node, bool last) {
      ASSERT_NE(node->content, nullptr);
      calls.push_back({"l", node->key, last});
    });
    local.CommitTransaction();
    const std::string k0 = nodes[0]->key, k1 = nodes[1]->key, k2 = nodes[2]->key;
    EXPECT_EQ(calls, (std::vector<Call>{{"d", k0, false},
                                        {"d", k1, false},
                                        {"d", k2, true},
                                        {"l", k0, false},
                                        {"l", k1, false},
                                        {"l", k2, true}}));
    // Taken effect now, in reader 0 only.
    EXPECT_EQ(local_reader->GetNode<Item>(k1), nullptr);
    EXPECT_EQ(local_reader->GetNode<Item>(k2) != nullptr, c.replace_after_delete);
    // Reader 1 takes in the first commit only. The deletes belong to the next transaction, so it
    // must still find k1.
    further->UpdateData();
    EXPECT_NE(further->GetNode<Item>(k1), nullptr);
    calls.clear();
    local.CommitTransaction();  // publishes them; deletes are never delivered
    // Only k2 was written after its delete, so it is the single node of the next batch in both
    // views and carries the flag.
    const std::vector<Call> replaced = {{"d", k2, true}, {"l", k2, true}};
    EXPECT_EQ(calls, c.replace_after_delete ? replaced : std::vector<Call>{});
    further->UpdateData();
    EXPECT_EQ(further->GetNode<Item>(k1), nullptr);
    EXPECT_EQ(further->GetNode<Item>(k2) != nullptr, c.replace_after_delete);
    EXPECT_NE(further->GetNode<Item>(k0), nullptr);
  }
}

// A delete deferred by a notification that threw is applied by the next commit.
TEST_F(ViewTest, DeleteDeferredByAThrowingNotificationIsNotLost) {
  auto view = db.CreateView<Item>(nullptr, nullptr);
  bool fail = true;
  view->AfterCommit("c", [&](const ItemNodePtr& node, bool) {
    if (!fail) return;
    db.DeleteRecord<Item>(node->key);
    throw std::runtime_error("callback");
  });
  db.ReplaceRecord(MakeItem("a", 1));
  EXPECT_THROW(db.CommitTransaction(), std::runtime_error);
  // The delete was noted but the notification did not end normally, so the record is still there
  // after the exception.
  EXPECT_NE(reader->GetNode<Item>("a"), nullptr);
  fail = false;
  db.CommitTransaction();
  EXPECT_EQ(reader->GetNode<Item>("a"), nullptr);
  db.DeleteRecord<Item>("b");  // outside a notification: at once
  EXPECT_EQ(db.HeldActionCount(), 2u);
}

TEST_F(ViewTest, EmptyCallbackThrowsBadFunctionCall) {
  auto view = db.CreateView<Item>(nullptr, nullptr);
  // An empty function is accepted at registration; the exception comes only when the commit calls
  // it.
  view->AfterCommit("c", nullptr);
  db.ReplaceRecord(MakeItem("a", 1));
  EXPECT_THROW(db.CommitTransaction(), std::bad_function_call);
}

TEST_F(ViewTest, ThrowingFilterDuringCreationRegistersNothing) {
  // A record must exist first: on an empty map Init would never ask the filter, and nothing would
  // throw.
  db.ReplaceRecord(MakeItem("a", 1));
  // The return type has to be spelled out. The body only throws, so it would be deduced as void
  // and would not fit a filter returning bool.
  auto thrower = [](const std::shared_ptr<const Item>&) -> bool { throw std::runtime_error("filter"); };
  EXPECT_THROW(reader->CreateView<Item>("v", true, thrower), std::runtime_error);
  EXPECT_THROW(reader->CreateView<Item>(thrower, nullptr), std::runtime_error);
  // The exception must reach the caller before the view is entered in the reader's lists, so that
  // no half-filled view is left to be found by name.
  EXPECT_TRUE(reader->kept_views.empty());
  EXPECT_TRUE(reader->anonymous_views.empty());
}

TEST_F(ViewTest, UpdateCallbacksRunForWritesTheViewCanSee) {
  auto view = reader->CreateView<Item>(Positive, nullptr);
  std::vector<std::string> seen;
  view->OnUpdate("u", [&](const ItemNodePtr& node) {
    // The last number is the membership seen inside the callback. Update changes the maps before
    // it calls, so an entering record shows 1 and a leaving one 0, as in "a:-2:0".
    seen.push_back(node->key + ":" + std::to_string(node->content->value) + ":" +
                   std::to_string(view->NodeMap().count(node->key)));
  });
  db.ReplaceRecord(MakeItem("a", -1));  // not visible
  db.ReplaceRecord(MakeItem("a", 1));   // enters
  db.ReplaceRecord(MakeItem("a", 2));   // stays
  db.ReplaceRecord(MakeItem("a", -2));  // leaves
  db.DeleteRecord<Item>("a");           // deletes never call
  EXPECT_EQ(seen, (std::vector<std::string>{"a:1:1", "a:2:1", "a:-2:0"}));
}

// The record before a write is known to the views during the write only (no node keeps
// it all day): a callback sees it, a write nested in the callback sees its own, and after
// the write, or a write that threw, it is the content itself.
TEST_F(ViewTest, PreviousContentIsTheRecordBeforeTheWriteBeingApplied) {
  auto view = reader->CreateView<Item>(nullptr, nullptr);
  // Shows a missing record as "-", so the first write of "a" reads "a:->1": nothing before, 1
  // after.
  auto text = [](const std::shared_ptr<const Item>& item) { return item ? std::to_string(item->value) : "-"; };
  std::vector<std::string> seen;
  bool nest = false;
  bool fail = false;
  view->OnUpdate("u", [&](const ItemNodePtr& node) {
    seen.push_back(node->key + ":" + text(node->PrevContent()) + ">" + text(node->content));
    if (nest && node->key == "a") {
      nest = false;
      // Held by reference on purpose, to check that a write to another node does not disturb the
      // previous record of the outer write.
      const auto& held = node->PrevContent();  // stays valid through the nested write
      db.ReplaceRecord(MakeItem("b", 20));
      seen.push_back("back in a:" + text(node->PrevContent()) + "," + text(held));
    }
    if (fail) throw std::runtime_error("callback failed");
  });
  auto a = db.ReplaceRecord(MakeItem("a", 1));
  db.ReplaceRecord(MakeItem("b", 10));
  EXPECT_EQ(a->PrevContent(), a->content);
  nest = true;
  db.ReplaceRecord(MakeItem("a", 2));
  fail = true;
  // The callback throws after the record was put in place. The value 3 therefore stays, while the
  // previous content must not remain at 2.
  EXPECT_THROW(db.ReplaceRecord(MakeItem("a", 3)), std::runtime_error);
  fail = false;
  EXPECT_EQ(a->content->value, 3);
  EXPECT_EQ(a->PrevContent(), a->content);
  db.DeleteRecord<Item>("a");
  EXPECT_EQ(seen, (std::vector<std::string>{"a:->1", "b:->10", "a:1>2", "b:10>20", "back in a:1,1", "a:2>3"}));
}

TEST_F(ViewTest, ViewsOfAFurtherReaderSeeOneBatchPerCatchUp) {
  TestDb local(false, 1);
  auto reader1 = local.GetReader(1);
  auto view = reader1->CreateView<Item>(Positive, nullptr);
  std::vector<Call> calls;
  view->AfterCommit("c", [&](const ItemNodePtr& node, bool last) {
    EXPECT_EQ(node->commit_content, node->content);
    calls.push_back({"c", node->key, last});
  });
  local.ReplaceRecord(MakeItem("a", 1));
  local.CommitTransaction();
  // The two transactions are taken in by one UpdateData, so "a" is delivered once with its final
  // value. The write of "b" fails the filter and adds nothing, which leaves the flag with "a".
  local.ReplaceRecord(MakeItem("a", 2));
  local.ReplaceRecord(MakeItem("b", -1));
  local.CommitTransaction();
  reader1->UpdateData();
  EXPECT_EQ(calls, (std::vector<Call>{{"c", "a", true}}));
  EXPECT_EQ(KeysOf(view->LastCommitNodes()), std::vector<std::string>{"a"});
  // The value 1 from the first transaction was passed over within the same catch-up and does not
  // appear as a previous commit.
  EXPECT_EQ(reader1->GetNode<Item>("a")->prev_commit_content, nullptr);
}

}  // namespace
}  // namespace nodedb_test

namespace nodedb_test {
namespace {

// Views skip the member-map lookup while membership follows the previous content;
// these are the writes that break that pairing, after which they look up again.
class MembershipAfterUnusualWritesTest : public ::testing::Test {
 protected:
  // Writes `value` to "k" and checks every view's membership against the filter.
  void WriteAndCheck(int value) {
    // The same key is used in every write, so the record before each write is known to the test,
    // and any view whose membership drifted from the filter is caught at the next check.
    db.ReplaceRecord(MakeItem("k", value));
    for (const auto& view : views) {
      EXPECT_EQ(view->NodeMap().count("k"), value > 0 ? 1u : 0u) << "value " << value;
    }
  }

  // Declared before `views`, so the handles are destroyed before the database they came from.
  TestDb db{false, 0};
  std::vector<std::shared_ptr<hwlib::NodeDbView<Item>>> views;
};

TEST_F(MembershipAfterUnusualWritesTest, WriteThatThrewHalfway) {
  views.push_back(db.CreateView<Item>(Positive, nullptr));
  bool fail = true;
  // Creation succeeds although `fail` is set: there is no record yet, so Init does not call the
  // filter.
  auto thrower = db.CreateView<Item>(
      [&](const std::shared_ptr<const Item>& item) {
        if (fail) throw std::runtime_error("filter");
        return item->value > 0;
      },
      nullptr);
  // The throwing view never made "k" a member, yet the record 1 is in place and would qualify as
  // previous content. If it still relied on that, a following write of 2 would see no change and
  // leave "k" out.
  EXPECT_THROW(db.ReplaceRecord(MakeItem("k", 1)), std::runtime_error);
  EXPECT_EQ(views[0]->NodeMap().count("k"), 1u);  // the first view took the write in
  fail = false;
  views.push_back(thrower);
  WriteAndCheck(-1);
  WriteAndCheck(2);
  // A view made after the failed write has to agree with the two that went through it.
  views.push_back(db.CreateView<Item>(Positive, nullptr));
  WriteAndCheck(-3);
}

TEST_F(MembershipAfterUnusualWritesTest, ViewMadeInTheMiddleOfAWrite) {
  auto maker = db.CreateView<Item>(nullptr, nullptr);
  maker->OnUpdate("make", [&](const ItemNodePtr&) {
    // The new view is filled from the map while the write is still being applied, so its members
    // already reflect the new record although PrevContent() still gives the one before. It is made
    // once only.
    if (views.empty()) views.push_back(db.CreateView<Item>(Positive, nullptr));
  });
  db.ReplaceRecord(MakeItem("k", -1));
  ASSERT_EQ(views.size(), 1u);
  WriteAndCheck(1);
  WriteAndCheck(-1);
  WriteAndCheck(1);
}

TEST_F(MembershipAfterUnusualWritesTest, WriteNestedInAWrite) {
  views.push_back(db.CreateView<Item>(Positive, nullptr));
  auto rewriter = db.CreateView<Item>(nullptr, nullptr);
  // Made after the rewriter, so the views stand on both sides of it: one sees the outer write
  // before the nested one starts, the other after.
  views.push_back(db.CreateView<Item>(Positive, nullptr));
  bool nested = false;
  rewriter->OnUpdate("rewrite", [&](const ItemNodePtr& node) {
    if (!nested && node->content->value == 5) {
      // Set before the nested write, since that write calls this same callback again.
      nested = true;
      db.ReplaceRecord(MakeItem("k", -5));
    }
  });
  db.ReplaceRecord(MakeItem("k", 5));  // the last view sees -5 first, then 5
  WriteAndCheck(-1);
  WriteAndCheck(1);
  WriteAndCheck(-1);
}


TEST_F(ViewTest, ViewOfEveryRecordShowsTheReadersMapInsteadOfACopy) {
  db.ReplaceRecord(MakeItem("a", 1));
  auto all = reader->CreateView<Item>(hwlib::ReuseViewKey::kOrder, true, nullptr);
  auto anonymous = reader->CreateView<Item>(nullptr, nullptr);
  // Compares addresses, not contents: the handle must return the reader's own map, which a copy
  // with equal entries would not satisfy.
  EXPECT_EQ(&all->NodeMap(), &reader->GetNodeMap<Item>());
  EXPECT_EQ(&anonymous->NodeMap(), &reader->GetNodeMap<Item>());
  EXPECT_TRUE(all->impl->nodes.empty());
  all->AfterCommit("r", recorder.Callback("r"));
  db.ReplaceRecord(MakeItem("b", -1));
  db.DeleteRecord<Item>("a");
  db.CommitTransaction();
  EXPECT_EQ(MapKeys(all->NodeMap()), std::vector<std::string>{"b"});
  // The deleted "a" is not delivered, so "b" is the only node and has the flag, though its value
  // is negative: without a filter every record is a member.
  EXPECT_EQ(recorder.calls, (std::vector<Call>{{"r", "b", true}}));
}

TEST(ViewLifetimeTest, ViewOfEveryRecordOutlivingItsReaderShowsNoMember) {
  // Declared outside the block so that the handle is still there when the database and its reader
  // are gone.
  std::shared_ptr<ItemView> view;
  {
    TestDb db(false, 0);
    db.ReplaceRecord(MakeItem("a", 1));
    view = db.GetReader(0)->CreateView<Item>(nullptr, nullptr);
    EXPECT_EQ(view->NodeMap().size(), 1u);
  }
  // The view pointed at the reader's map, which no longer exists. With that pointer cleared,
  // Members() falls back to the view's own `nodes`, which such a view never fills.
  EXPECT_TRUE(view->NodeMap().empty());
}
}  // namespace
}  // namespace nodedb_test

#include "nodedb/process_view.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "nodedb/node_db_view.h"
#include "nodedb/nodedb_test_records.h"

namespace nodedb_test {
namespace {

using hwlib::NodeDbViewImpl;
using hwlib::ProcessView;
using ItemImpl = NodeDbViewImpl<Item>;
using NoteImpl = NodeDbViewImpl<Note>;
using WeakEntry = std::variant<std::weak_ptr<ItemImpl>, std::weak_ptr<NoteImpl>>;
using KeptEntry = std::variant<std::shared_ptr<ItemImpl>, std::shared_ptr<NoteImpl>>;

std::shared_ptr<ItemImpl> NewItemView() { return std::make_shared<ItemImpl>(nullptr, nullptr); }
std::shared_ptr<NoteImpl> NewNoteView() { return std::make_shared<NoteImpl>(nullptr, nullptr); }

// A visitor that records which views it met, by type.
struct Tally {
  std::vector<const void*>* seen;
  int* items;
  void operator()(const std::shared_ptr<ItemImpl>& view) const {
    seen->push_back(view.get());
    ++*items;
  }
  void operator()(const std::shared_ptr<NoteImpl>& view) const { seen->push_back(view.get()); }
};

TEST(ProcessViewTest, EmptyRegistriesCallNothing) {
  std::list<WeakEntry> list;
  std::map<std::string, WeakEntry> weak;
  std::map<std::string, KeptEntry> kept;
  int calls = 0;
  auto visitor = [&](const auto&) { ++calls; };
  ProcessView(list, visitor);
  ProcessView(weak, visitor);
  ProcessView(kept, visitor);
  EXPECT_EQ(calls, 0);
}

TEST(ProcessViewTest, ListVisitsLiveEntriesInOrderAndErasesExpiredOnes) {
  auto item = NewItemView();
  auto note = NewNoteView();
  std::list<WeakEntry> list;
  list.emplace_back(std::in_place_index<0>, NewItemView());  // already expired
  list.emplace_back(std::in_place_index<1>, note);
  list.emplace_back(std::in_place_index<1>, NewNoteView());
  list.emplace_back(std::in_place_index<0>, item);
  std::vector<const void*> seen;
  int items = 0;
  ProcessView(list, Tally{&seen, &items});
  EXPECT_EQ(seen, (std::vector<const void*>{note.get(), item.get()}));
  EXPECT_EQ(items, 1);
  EXPECT_EQ(list.size(), 2u);
}

TEST(ProcessViewTest, AllExpiredLeavesTheRegistryEmpty) {
  std::list<WeakEntry> list;
  std::map<std::string, WeakEntry> weak;
  for (int i = 0; i < 3; ++i) {
    list.emplace_back(std::in_place_index<0>, NewItemView());
    weak.emplace(std::to_string(i), WeakEntry(std::in_place_index<1>, NewNoteView()));
  }
  int calls = 0;
  ProcessView(list, [&](const auto&) { ++calls; });
  ProcessView(weak, [&](const auto&) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(weak.empty());
}

TEST(ProcessViewTest, EntryWithAliveControlBlockButNullViewIsErased) {
  auto owner = std::make_shared<int>(0);
  std::shared_ptr<ItemImpl> null_view(owner, nullptr);  // aliasing: counted, but no view
  std::list<WeakEntry> list;
  list.emplace_back(std::in_place_index<0>, null_view);
  std::map<std::string, WeakEntry> weak;
  weak.emplace("k", WeakEntry(std::in_place_index<0>, null_view));
  int calls = 0;
  ProcessView(list, [&](const auto&) { ++calls; });
  ProcessView(weak, [&](const auto&) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(weak.empty());
}

TEST(ProcessViewTest, DroppingTheLastOwnerInsideTheVisitKeepsTheViewForTheCall) {
  auto view = NewItemView();
  std::weak_ptr<ItemImpl> watch = view;
  std::list<WeakEntry> list;
  list.emplace_back(std::in_place_index<0>, view);
  int calls = 0;
  ProcessView(list, [&](const auto& visited) {
    ++calls;
    view.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_NE(visited, nullptr);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(list.size(), 1u);  // erased by the next walk, not this one
  ProcessView(list, [&](const auto&) { ++calls; });
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(calls, 1);
}

TEST(ProcessViewTest, EntriesAddedDuringAWalk) {
  auto first = NewItemView();
  std::vector<std::shared_ptr<ItemImpl>> made;
  std::list<WeakEntry> list;
  list.emplace_back(std::in_place_index<0>, first);
  int list_calls = 0;
  ProcessView(list, [&](const auto&) {
    if (++list_calls == 1) {
      made.push_back(NewItemView());
      list.emplace_back(std::in_place_index<0>, made.back());
    }
  });
  EXPECT_EQ(list_calls, 2);  // appended entries are reached

  std::map<std::string, WeakEntry> weak;
  weak.emplace("m", WeakEntry(std::in_place_index<0>, first));
  std::vector<std::string> order;
  ProcessView(weak, [&](const auto& view) {
    for (const auto& [key, entry] : weak) {
      if (static_cast<const void*>(std::get<0>(entry).lock().get()) == view.get()) order.push_back(key);
    }
    if (order.size() == 1) {
      made.push_back(NewItemView());
      weak.emplace("a", WeakEntry(std::in_place_index<0>, made.back()));  // before: not reached
      made.push_back(NewItemView());
      weak.emplace("z", WeakEntry(std::in_place_index<0>, made.back()));  // after: reached
    }
  });
  EXPECT_EQ(order, (std::vector<std::string>{"m", "z"}));
}

TEST(ProcessViewTest, ThrowingVisitorStopsTheWalkWhereItIs) {
  auto a = NewItemView();
  auto b = NewItemView();
  std::list<WeakEntry> list;
  list.emplace_back(std::in_place_index<0>, a);
  list.emplace_back(std::in_place_index<0>, b);
  list.emplace_back(std::in_place_index<0>, NewItemView());  // expired third
  int calls = 0;
  EXPECT_THROW(ProcessView(list,
                           [&](const auto&) {
                             if (++calls == 2) throw std::runtime_error("visit");
                           }),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(list.size(), 3u);  // the expired third is neither visited nor erased
}

TEST(ProcessViewTest, KeptEntriesAreVisitedByKeyAndNeverErased) {
  std::map<std::string, KeptEntry> kept;
  auto b = NewItemView();
  auto a = NewNoteView();
  kept.emplace("b", KeptEntry(std::in_place_index<0>, b));
  kept.emplace("a", KeptEntry(std::in_place_index<1>, a));
  std::vector<const void*> seen;
  int items = 0;
  ProcessView(kept, Tally{&seen, &items});
  EXPECT_EQ(seen, (std::vector<const void*>{a.get(), b.get()}));
  EXPECT_EQ(items, 1);
  EXPECT_EQ(kept.size(), 2u);
}

// The typed walk of a write: only the entries of the written type are visited, in registry
// order, whatever the registry form; expired entries of that type go, others stay for a
// full walk.
TEST(ProcessViewTest, TypedWalkVisitsOnlyTheEntriesOfOneType) {
  auto item = NewItemView();
  auto note = NewNoteView();
  auto kept_item = NewItemView();
  std::list<WeakEntry> list;
  list.emplace_back(std::in_place_index<1>, NewNoteView());  // expired, other type
  list.emplace_back(std::in_place_index<0>, NewItemView());  // expired, this type
  list.emplace_back(std::in_place_index<1>, note);
  list.emplace_back(std::in_place_index<0>, item);
  std::map<std::string, WeakEntry> weak;
  weak.emplace("a", WeakEntry(std::in_place_index<0>, NewItemView()));  // expired, this type
  weak.emplace("b", WeakEntry(std::in_place_index<1>, NewNoteView()));  // expired, other type
  weak.emplace("c", WeakEntry(std::in_place_index<0>, item));
  std::map<std::string, KeptEntry> kept;
  kept.emplace("x", KeptEntry(std::in_place_index<1>, note));
  kept.emplace("y", KeptEntry(std::in_place_index<0>, kept_item));
  std::vector<const void*> seen;
  auto visit = [&](const std::shared_ptr<ItemImpl>& view) { seen.push_back(view.get()); };
  hwlib::ProcessViewsOf<0>(list, visit);
  hwlib::ProcessViewsOf<0>(weak, visit);
  hwlib::ProcessViewsOf<0>(kept, visit);
  EXPECT_EQ(seen, (std::vector<const void*>{item.get(), item.get(), kept_item.get()}));
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(weak.size(), 2u);
  EXPECT_EQ(kept.size(), 2u);
  int notes = 0;
  hwlib::ProcessViewsOf<1>(list, [&](const std::shared_ptr<NoteImpl>&) { ++notes; });
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(list.size(), 2u);
}

// A nested walk from inside a visit finds the visited entry alive and erases only
// expired entries elsewhere.
TEST(ProcessViewTest, NestedWalkDoesNotDisturbTheOuterOne) {
  auto a = NewItemView();
  auto c = NewItemView();
  std::list<WeakEntry> list;
  list.emplace_back(std::in_place_index<0>, a);
  list.emplace_back(std::in_place_index<0>, NewItemView());  // expired
  list.emplace_back(std::in_place_index<0>, c);
  int outer = 0;
  int inner = 0;
  ProcessView(list, [&](const auto&) {
    if (++outer == 1) ProcessView(list, [&](const auto&) { ++inner; });
  });
  EXPECT_EQ(outer, 2);
  EXPECT_EQ(inner, 2);
  EXPECT_EQ(list.size(), 2u);
}

}  // namespace
}  // namespace nodedb_test

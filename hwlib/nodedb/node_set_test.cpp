/*
 * Tests the address-ordered set by comparing what it holds with sorted vectors and, under random
 * use, with a std::set given the same operations. The inputs are shared pointers to numbered ints:
 * the address decides the order, while the number lets a test pick members or mark them as gone.
 * Since reading puts the set in order, the tests place their reads with care.
 */
#include "nodedb/node_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

using Ptr = std::shared_ptr<int>;
using Set = hwlib::AddressOrderedSet<Ptr>;

// Whichever of begin and end runs first puts the set in order; the other then changes nothing, so
// the two iterators match.
std::vector<Ptr> Contents(const Set& set) { return std::vector<Ptr>(set.begin(), set.end()); }

// Copied shared pointers keep their addresses, so this gives the order the set must show.
std::vector<Ptr> Sorted(std::vector<Ptr> ptrs) {
  std::sort(ptrs.begin(), ptrs.end(), std::less<Ptr>());
  return ptrs;
}

// Enough pointers that inserts cross several reorderings.
std::vector<Ptr> MakePtrs(int count) {
  std::vector<Ptr> ptrs;
  // Each int equals its index, so a test on the number is a test on the position.
  for (int i = 0; i < count; ++i) ptrs.push_back(std::make_shared<int>(i));
  return ptrs;
}

TEST(AddressOrderedSetTest, KeepsEachNodeOnceInAddressOrder) {
  const auto ptrs = MakePtrs(200);
  Set set;
  for (int round = 0; round < 3; ++round) {
    // The first round reorders at 32 and 96 entries (2 * 32 + 32). The next reordering comes at
    // 224 entries, in round two, and drops 24 repeats to leave 200.
    for (auto it = ptrs.rbegin(); it != ptrs.rend(); ++it) set.insert(*it);
  }
  set.insert(ptrs[5]);
  EXPECT_EQ(set.size(), ptrs.size());
  EXPECT_EQ(Contents(set), Sorted(ptrs));
  EXPECT_EQ(set.count(ptrs[7]), 1u);
  EXPECT_EQ(set.count(std::make_shared<int>(0)), 0u);
}

TEST(AddressOrderedSetTest, EraseMergeAndEraseIf) {
  const auto ptrs = MakePtrs(100);
  Set a, b;
  for (int i = 0; i < 60; ++i) a.insert(ptrs[i]);
  for (int i = 40; i < 100; ++i) b.insert(ptrs[i]);
  a.erase(ptrs[10]);
  a.erase(ptrs[99]);  // not in: nothing happens
  EXPECT_EQ(a.count(ptrs[10]), 0u);
  EXPECT_EQ(a.size(), 59u);
  a.merge(b);
  EXPECT_TRUE(b.empty());
  // 59 nodes and 60 nodes with 20 in common (40 to 59) make 99.
  EXPECT_EQ(a.size(), 99u);
  a.EraseIf([](const Ptr& p) { return *p % 2 == 1; });
  std::vector<Ptr> even;
  for (const auto& p : ptrs) {
    // Node 10 is even but was erased from the set before the merge.
    if (*p % 2 == 0 && *p != 10) even.push_back(p);
  }
  EXPECT_EQ(Contents(a), Sorted(even));
  a.swap(b);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.size(), even.size());
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.begin(), b.end());
}

// A pointer to a negative number has left for good.
struct Negative {
  bool operator()(const Ptr& p) const { return *p < 0; }
};

TEST(AddressOrderedSetTest, GoneNodesLeaveWithoutASearchEach) {
  const auto ptrs = MakePtrs(100);
  hwlib::AddressOrderedSet<Ptr, Negative> set;
  for (const auto& p : ptrs) set.insert(p);
  // The newest entry is node 99, so this repeat is appended and not skipped.
  set.insert(ptrs[3]);  // a second entry, not at the back
  std::vector<Ptr> kept;
  for (const auto& p : ptrs) {
    if (*p % 3 == 0) {
      *p = -1;
      // The number must be negative before the set is next read, since Gone then decides what
      // leaves. For node 3 only the repeat at the back is popped here; its earlier entry goes at
      // the next read.
      set.EraseGone(p);
    } else {
      kept.push_back(p);
    }
  }
  const Ptr last = ptrs.back();  // 99: gone, and the newest entry
  EXPECT_EQ(set.count(ptrs[3]), 0u);
  EXPECT_EQ(set.size(), kept.size());
  EXPECT_EQ(std::vector<Ptr>(set.begin(), set.end()), Sorted(kept));
  hwlib::AddressOrderedSet<Ptr, Negative> single;
  single.insert(last);
  single.EraseGone(last);
  EXPECT_TRUE(single.empty());
}

// Random inserts (many of them repeats of nodes already ordered), erases and reads
// in between, against std::set: the set must stay exact across partial reorderings.
TEST(AddressOrderedSetTest, MatchesAnOrderedSetUnderRandomUse) {
  const auto ptrs = MakePtrs(300);
  // The fixed seed repeats the same steps on each run, so a reported step can be reached again.
  std::mt19937 random(7);
  Set set;
  std::set<Ptr> oracle;
  for (int step = 0; step < 20000; ++step) {
    const Ptr& p = ptrs[random() % ptrs.size()];
    switch (random() % 10) {
      case 0:
        set.erase(p);
        oracle.erase(p);
        break;
      case 1:
        ASSERT_EQ(set.count(p), oracle.count(p)) << "step " << step;
        break;
      case 2:
        // About one in 50 of these steps compares the whole contents, which keeps the 20000 steps
        // quick.
        if (random() % 50 == 0) {
          ASSERT_EQ(Contents(set), std::vector<Ptr>(oracle.begin(), oracle.end())) << "step " << step;
        }
        break;
      default:
        set.insert(p);
        oracle.insert(p);
    }
  }
  EXPECT_EQ(Contents(set), std::vector<Ptr>(oracle.begin(), oracle.end()));
}

}  // namespace

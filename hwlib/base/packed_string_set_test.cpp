#include "base/packed_string_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using hwlib::PackedStringSet;

std::vector<std::string> Texts(const PackedStringSet& set) { return {set.begin(), set.end()}; }

// Every change keeps the set equal to a std::set fed the same changes: order (bytes as unsigned,
// so "\xff" after "a"), one copy of each text, the empty text as an element.
TEST(PackedStringSet, FollowsAStdSetThroughChanges) {
  std::mt19937 random(7);
  const std::vector<std::string> pool = {"", "a", "ab", "b", "\xff", std::string("z\0z", 3), std::string(40, 'k')};
  PackedStringSet packed;
  std::set<std::string> expected;
  for (int step = 0; step < 400; ++step) {
    const std::string& text = pool[random() % pool.size()];
    if (random() % 3 == 0) {
      EXPECT_EQ(packed.erase(text), expected.erase(text));
    } else {
      EXPECT_EQ(packed.insert(text), expected.insert(text).second);
    }
    ASSERT_EQ(Texts(packed), std::vector<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(packed.size(), expected.size());
    EXPECT_EQ(packed.empty(), expected.empty());
    for (const std::string& t : pool) EXPECT_EQ(packed.count(t), expected.count(t));
    EXPECT_EQ(static_cast<std::set<std::string>>(packed), expected);
    EXPECT_TRUE(PackedStringSet(expected) == packed);
  }
}

TEST(PackedStringSet, BuildsFromAnyOrderWithRepeats) {
  const std::vector<std::string> texts = {"c", "a", "c", "b", "a"};
  PackedStringSet set(texts.begin(), texts.end());
  EXPECT_EQ(Texts(set), (std::vector<std::string>{"a", "b", "c"}));
  set.insert(texts.begin(), texts.end());
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(PackedStringSet({"b", "a"}), PackedStringSet({"a", "b"}));
  EXPECT_FALSE(PackedStringSet({"a"}) == PackedStringSet({"a", "b"}));
  EXPECT_FALSE(PackedStringSet({""}) == PackedStringSet());
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_TRUE(set.begin() == set.end());
}

// Copies share the block; a change to one leaves the others as they were, on any thread.
TEST(PackedStringSet, CopiesStayWhatTheyWere) {
  PackedStringSet first({"k1"});
  PackedStringSet second = first;
  second.insert("k2");
  EXPECT_EQ(Texts(first), (std::vector<std::string>{"k1"}));
  EXPECT_EQ(Texts(second), (std::vector<std::string>{"k1", "k2"}));
  PackedStringSet moved = std::move(second);
  EXPECT_TRUE(second.empty());  // NOLINT: a moved-from set is empty
  first = moved;
  first = first;
  EXPECT_EQ(Texts(first), (std::vector<std::string>{"k1", "k2"}));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([moved] {
      for (int n = 0; n < 1000; ++n) {
        PackedStringSet copy = moved;
        copy.insert("t");
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(moved.size(), 2u);
}

}  // namespace

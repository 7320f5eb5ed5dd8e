/*
 * Checks interned strings at two levels: NString as a value, and the entries and blocks of the
 * table beneath it. The NString tests share the process-wide table, which keeps growing from test
 * to test, so they compare addresses and differences of offsets instead of absolute positions. The
 * layout tests build private tables, where fill, offsets and block counts start from known values.
 * The last test returns to the shared table and interns the same texts from several threads at
 * once.
 */
#include "base/nstring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using hwlib::NString;
using hwlib::SSTable;

TEST(NString, EmptyFromEveryEmptySource) {
  const char* null_text = nullptr;
  std::string empty_std;
  // The last two views have a data pointer but length 0, so it is the length that makes Store
  // return null for them.
  NString cases[] = {NString(), NString(""), NString(null_text), NString(std::string_view()),
                     NString(std::string_view(empty_std)), NString(std::string_view("abc", 0))};
  for (const NString& s : cases) {
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(s);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.c_str(), nullptr);
    EXPECT_EQ(s.data(), nullptr);
    EXPECT_EQ(s.begin(), nullptr);
    EXPECT_EQ(s.end(), nullptr);
    EXPECT_EQ(s.index(), 0xFFFFFFFFu);
    EXPECT_EQ(static_cast<std::string_view>(s).data(), nullptr);
    EXPECT_EQ(static_cast<std::string>(s), "");
  }
  NString s = "x";
  // Only the pointer is reset; the stored "x" stays in the append-only table.
  s = "";
  EXPECT_TRUE(s.empty());
}

TEST(NString, SameTextFromDifferentSourcesSharesOneAddress) {
  std::string buffer = "user_key_1|suffix";
  NString from_c = "user_key_1";
  // The view ends in the middle of the buffer with no NUL after it, so Store has to go by the
  // length and add its own NUL.
  NString from_view = std::string_view(buffer).substr(0, 10);
  // The temporary string dies at the end of this statement; the NString stays valid because it
  // points at the table's copy.
  NString from_std = std::string_view(std::string("user_key_1"));
  EXPECT_EQ(from_c.c_str(), from_view.c_str());
  EXPECT_EQ(from_c.c_str(), from_std.c_str());
  EXPECT_EQ(from_c, from_view);
  // Only the prefix was interned: the stored copy ends there.
  EXPECT_EQ(from_view.size(), 10u);
  EXPECT_STREQ(from_view.c_str(), "user_key_1");
  EXPECT_NE(from_c, NString("user_key_2"));
  EXPECT_EQ(std::string(from_view.begin(), from_view.end()), "user_key_1");
}

TEST(NString, ComparisonWithCStrings) {
  NString abc = "abc";
  NString empty;
  struct Case {
    const NString* s;
    const char* c;
    bool equal;
  } cases[] = {
      {&abc, "abc", true},  {&abc, "ab", false},     {&abc, "abcd", false},
      {&abc, "abd", false}, {&abc, "", false},       {&abc, nullptr, false},
      {&empty, "", false},  {&empty, nullptr, true}, {&empty, "abc", false},
  };
  // "ab" fails at its NUL at position 2, while "abcd" matches three characters and fails because
  // position 3 is not a NUL.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c ? c.c : "(null)");
    EXPECT_EQ(*c.s == c.c, c.equal);
    EXPECT_EQ(*c.s != c.c, !c.equal);
  }
  EXPECT_TRUE("abc" == abc);
}

TEST(NString, EmbeddedNulNeverEqualsShorterCString) {
  // The length is passed explicitly because a C string would end after "a". Against "a" the
  // comparison stops at position 1, where the C string has its NUL.
  NString s = std::string_view("a\0b", 3);
  EXPECT_EQ(s.size(), 3u);
  EXPECT_FALSE(s == "a");
  EXPECT_TRUE(s == std::string_view("a\0b", 3));
}

TEST(NString, ComparisonWithViews) {
  NString abc = "abc";
  NString empty;
  struct Case {
    const NString* s;
    std::string_view v;
    bool equal;
  } cases[] = {
      {&abc, "abc", true},
      {&abc, "abcd", false},
      {&abc, std::string_view("abcd", 3), true},
      {&abc, "", false},
      {&abc, std::string_view(), false},
      {&empty, std::string_view(), true},
      {&empty, "", false},  // has a data pointer
      {&empty, "x", false},
  };
  // Size and bytes decide for a stored text, so the first 3 bytes of "abcd" equal "abc". For the
  // empty NString the data pointer decides, so "" differs although its length is 0 too.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.v));
    EXPECT_EQ(*c.s == c.v, c.equal);
    EXPECT_EQ(*c.s != c.v, !c.equal);
  }
}

TEST(NString, SubstrNeverThrows) {
  NString s = "hello";
  struct Case {
    size_t pos, count;
    std::string want;
  } cases[] = {
      {0, NString::npos, "hello"}, {1, 3, "ell"}, {3, 100, "lo"},
      {4, 1, "o"},                 {5, 1, ""},    {10, 2, ""},
  };
  // A count past the end is cut: from 3, 100 becomes 5 - 3 = 2 characters, "lo". Position 10 gives
  // "", where std::string::substr would throw.
  for (const Case& c : cases) EXPECT_EQ(s.substr(c.pos, c.count), c.want) << c.pos;
  EXPECT_EQ(NString().substr(0, 3), "");
}

TEST(NString, Find) {
  NString s = "abcabc";
  struct Case {
    const char* needle;
    size_t pos;
    size_t want;
  } cases[] = {
      {"abc", 0, 0},           {"abc", 1, 3},          {"bc", 0, 1},
      {"c", 5, 5},             {"abcd", 0, NString::npos}, {"cab", 3, NString::npos},
      {"", 2, 2},              {"", 6, NString::npos},  {"a", 6, NString::npos},
      {nullptr, 0, NString::npos}, {"abcabcx", 0, NString::npos},
  };
  // The "cab" at position 2 lies before the start of 3, so it is not found. An empty needle
  // matches at 2 but not at 6, the size, where std::string::find would return 6.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needle ? c.needle : "(null)");
    EXPECT_EQ(s.find(c.needle, c.pos), c.want) << c.pos;
  }
  // The check for an empty NString comes before the one for an empty needle, so even "" is not
  // found.
  EXPECT_EQ(NString().find("", 0), NString::npos);
  EXPECT_EQ(NString::npos, static_cast<size_t>(-1));
}

TEST(NString, ConcatenationInternsNothing) {
  NString a = "front";
  NString empty;
  const char* null_text = nullptr;
  EXPECT_EQ(a + "_x", "front_x");
  // Takes the const char* overload, which tests for null before appending.
  EXPECT_EQ(a + null_text, "front");
  EXPECT_EQ(a + std::string_view("_v"), "front_v");
  EXPECT_EQ(a + NString("_n"), "front_n");
  EXPECT_EQ(a + empty, "front");
  EXPECT_EQ(empty + "x", "x");
  EXPECT_EQ(std::string_view("pre_") + a, "pre_front");
  EXPECT_EQ(std::string("pre_") + a, "pre_front");
  EXPECT_EQ("pre_" + empty, "pre_");
}

TEST(NString, IndexAndOrderFollowInterningOrder) {
  // Both texts are new to this process, interned one after the other.
  NString first = "zzz-order-test-first";
  NString second = "aaa-order-test-second";
  // The offsets differ by the whole first entry, 20 + 9 = 29 bytes, which holds only if nothing
  // else is interned between the two.
  EXPECT_EQ(second.index() - first.index(), first.size() + SSTable::kEntryOverhead);
  // The texts are in reverse alphabetical order, so an order by text would fail here.
  EXPECT_TRUE(first < second);
  EXPECT_FALSE(second < first);
  EXPECT_FALSE(first < first);
  NString empty;
  // By index alone the empty NString, at 0xFFFFFFFF, would come last; operator< handles null
  // before it compares indexes.
  EXPECT_TRUE(empty < first);
  EXPECT_FALSE(first < empty);
  EXPECT_FALSE(empty < NString());
  std::map<NString, int> ordered{{second, 2}, {first, 1}};
  EXPECT_EQ(ordered.begin()->first, first);
}

TEST(NString, KeysAnUnorderedMap) {
  std::unordered_map<NString, int> m;
  m[NString("k1")] = 1;
  m[NString("k2")] = 2;
  // The key made from a view has the same address as the first "k1", so it hits the same slot: 1 +
  // 10 = 11.
  m[NString(std::string_view("k1"))] += 10;
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m[NString("k1")], 11);
  EXPECT_EQ(std::hash<NString>()(NString("k2")), std::hash<const char*>()(NString("k2").c_str()));
}

TEST(NString, ConvertsToViewAndString) {
  NString s = "IF2501";
  std::string_view v = s;
  std::string copy(s);
  std::string assigned;
  assigned = static_cast<std::string>(s);
  EXPECT_EQ(v, "IF2501");
  EXPECT_EQ(copy, "IF2501");
  EXPECT_EQ(assigned, "IF2501");
  NString from_std;
  from_std = std::string("IF2501");
  EXPECT_EQ(from_std, s);
  // Copying is just copying an address, so NStrings can be passed by value without touching the
  // table.
  EXPECT_EQ(sizeof(NString), sizeof(void*));
  static_assert(std::is_trivially_copyable_v<NString>);
}

// Block layout, on private tables so the fill is known.
TEST(SSTable, EntryLayout) {
  SSTable table;
  const char* p = table.Store("abc", 3);
  const char* q = table.Store("de", 2);
  ASSERT_NE(p, nullptr);
  // 12 bytes lie between the two texts: 3 of text, the NUL, and the two header words of the next
  // entry.
  EXPECT_EQ(q, p + 3 + SSTable::kEntryOverhead);
  uint32_t words[2];
  // Entries are packed without padding, so a header can be unaligned (a third entry here would
  // start at byte 23); memcpy reads it at any address.
  std::memcpy(words, p - 8, 8);
  EXPECT_EQ(words[0], 3u);
  EXPECT_EQ(words[1], 0u);
  std::memcpy(words, q - 8, 8);
  EXPECT_EQ(words[0], 2u);
  EXPECT_EQ(words[1], 12u);
  EXPECT_EQ(p[3], '\0');
  EXPECT_EQ(table.Store("abc", 3), p);
  EXPECT_EQ(table.Store("abcd", 3), p);
  // 12 + 11 bytes: the repeated stores of "abc" found the existing copy and added nothing.
  EXPECT_EQ(table.fill(), 23u);
  EXPECT_EQ(table.Store(nullptr, 3), nullptr);
  EXPECT_EQ(table.Store("abc", 0), nullptr);
}

TEST(SSTable, BlockBoundaries) {
  // An entry takes its length plus 9 bytes. A text of kBlock - 10 leaves 1 byte, too little for
  // the 10 of a one-letter text, while kBlock - 19 leaves exactly 10.
  constexpr uint32_t kBlock = SSTable::kBlockSize;
  struct Case {
    const char* name;
    std::vector<size_t> lengths;  // interned in order, each a distinct text
    size_t blocks;                // block count afterwards
    uint32_t fill;                // fill of the last block afterwards
  } cases[] = {
      {"fresh table", {}, 1, 0},
      {"exact fit fills the block", {kBlock - 9}, 1, kBlock},
      {"after an exact fit a new block", {kBlock - 9, 1}, 2, 10},
      {"one byte short", {kBlock - 10, 1}, 2, 10},
      {"last entry fits exactly", {kBlock - 19, 1}, 1, kBlock},
      {"oversize entry gets its own block", {kBlock - 8}, 2, kBlock + 1},
      {"entry after oversize starts a 1 MiB block", {kBlock - 8, 1}, 3, 10},
      {"oversize after partial fill", {5, 2 * kBlock}, 2, 2 * kBlock + 9},
      {"then back to normal blocks", {5, 2 * kBlock, 3, 4}, 3, 12 + 13},
  };
  // An oversize entry leaves the first block behind, even an empty one, hence 2 blocks. Its fill
  // is then above kBlockSize, which Store must test before subtracting, or the unsigned free space
  // would wrap and look huge.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SSTable table;
    std::vector<const char*> stored;
    char fill_char = 'a';
    for (size_t length : c.lengths) {
      // A new letter for each entry keeps the texts distinct, as a repeated text would add no
      // entry, and lets the last loop recognise them.
      std::string text(length, fill_char++);
      stored.push_back(table.Store(text.data(), text.size()));
      ASSERT_NE(stored.back(), nullptr);
      EXPECT_EQ(std::string_view(stored.back(), length), text);
      EXPECT_EQ(stored.back()[length], '\0');
    }
    EXPECT_EQ(table.block_count(), c.blocks);
    EXPECT_EQ(table.fill(), c.fill);
    // Nothing moved while later blocks were added.
    fill_char = 'a';
    for (size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(stored[i][0], fill_char++);
    }
  }
}

TEST(SSTable, RunningOffsetSpansBlocks) {
  SSTable table;
  std::string big(SSTable::kBlockSize - 9, 'x');
  table.Store(big.data(), big.size());
  const char* next = table.Store("y", 1);
  uint32_t offset;
  std::memcpy(&offset, next - 4, 4);
  // The first entry fills its block exactly, (kBlockSize - 9) + 9. The offset counts on from there
  // and does not restart with the second block.
  EXPECT_EQ(offset, SSTable::kBlockSize);
  EXPECT_EQ(table.block_count(), 2u);
}

TEST(SSTable, ConcurrentInterningGivesOneAddressPerText) {
  constexpr int kThreads = 8;
  constexpr int kTexts = 2000;
  std::vector<std::string> texts;
  for (int i = 0; i < kTexts; ++i) texts.push_back("concurrent-" + std::to_string(i));
  // Sized before the threads start; each thread writes only its own row, so no lock is needed.
  std::vector<std::vector<const char*>> seen(kThreads, std::vector<const char*>(kTexts));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      std::vector<int> order(kTexts);
      for (int i = 0; i < kTexts; ++i) order[i] = i;
      // Seeding with t gives each thread its own repeatable order, so a text may be new to one
      // thread while another is storing it.
      std::shuffle(order.begin(), order.end(), std::mt19937(t));
      for (int i : order) {
        NString s(texts[i]);
        seen[t][i] = s.c_str();
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<const char*> distinct;
  for (int i = 0; i < kTexts; ++i) {
    for (int t = 1; t < kThreads; ++t) ASSERT_EQ(seen[t][i], seen[0][i]) << texts[i];
    EXPECT_EQ(NString(texts[i]) == texts[i].c_str(), true);
    distinct.push_back(seen[0][i]);
  }
  // Sorting puts equal addresses side by side, so std::unique returns end() only if no two texts
  // share one.
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
}

}  // namespace

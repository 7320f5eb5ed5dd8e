// Further readers catching up on their own threads while the writer commits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nodedb/node_db.h"
#include "nodedb/nodedb_test_records.h"

namespace nodedb_test {
namespace {

constexpr int kRounds = 1500;
constexpr int kKeys = 16;

std::string KeyOf(int i) { return "key" + std::to_string(i); }

// What one reader thread saw, checked on its own thread and handed over at the end.
struct ReaderResult {
  std::map<std::string, int> final_values;
  int notifications = 0;
  int out_of_order = 0;
  int wrong_generation = 0;
  int flags_wrong = 0;
};

// Catches up until the writer's "done" note arrives, watching every delivered
// node through a callback and through the last-commit set.
ReaderResult FollowWriter(const std::shared_ptr<TestDb::Reader>& reader) {
  ReaderResult result;
  std::map<std::string, int> last_seen;
  auto view = reader->CreateView<Item>(nullptr, nullptr);
  std::size_t delivered_this_round = 0;
  std::size_t flags_this_round = 0;
  view->AfterCommit("watch", [&](const ItemNodePtr& node, bool last) {
    ++delivered_this_round;
    if (last) ++flags_this_round;
    if (node->commit_content != node->content) ++result.wrong_generation;
    const int value = node->commit_content->value;
    auto [it, inserted] = last_seen.try_emplace(node->key, value);
    if (!inserted) {
      if (value < it->second) ++result.out_of_order;
      it->second = value;
    }
  });
  while (!reader->GetNode<Note>("done")) {
    delivered_this_round = 0;
    flags_this_round = 0;
    reader->UpdateData();
    if (view->LastCommitNodes().size() != delivered_this_round) ++result.flags_wrong;
    if (flags_this_round != (delivered_this_round > 0 ? 1u : 0u)) ++result.flags_wrong;
    if (delivered_this_round > 0) ++result.notifications;
    std::this_thread::yield();
  }
  for (const auto& [key, node] : reader->GetNodeMap<Item>()) result.final_values[std::string(key)] = node->content->value;
  return result;
}

TEST(NodeDbThreadTest, FurtherReadersCatchUpWhileTheWriterCommits) {
  auto db = std::make_shared<TestDb>(false, 2);
  ReaderResult results[2];
  std::vector<std::thread> threads;
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] { results[r] = FollowWriter(db->GetReader(r + 1)); });
  }

  for (int round = 1; round <= kRounds; ++round) {
    for (int k = 0; k < kKeys; ++k) {
      if ((round + k) % 7 == 0) {
        db->DeleteRecord<Item>(KeyOf(k));
      } else {
        db->ReplaceRecord<Item>(KeyOf(k), [&](std::shared_ptr<Item> item) {
          item->id = KeyOf(k);
          item->value = round;
        });
      }
    }
    db->CommitTransaction();
  }
  db->ReplaceRecord(MakeNote("done"));
  db->CommitTransaction();
  for (auto& thread : threads) thread.join();

  std::map<std::string, int> expected;
  for (const auto& [key, node] : db->GetReader(0)->GetNodeMap<Item>()) expected[std::string(key)] = node->content->value;
  for (const auto& result : results) {
    EXPECT_EQ(result.final_values, expected);
    EXPECT_GT(result.notifications, 0);
    EXPECT_EQ(result.out_of_order, 0);
    EXPECT_EQ(result.wrong_generation, 0);
    EXPECT_EQ(result.flags_wrong, 0);
  }
  // Every reader has passed everything but the last action.
  db->CommitTransaction();
  db->ReplaceRecord(MakeNote("after"));
  db->CommitTransaction();
  EXPECT_EQ(db->HeldActionCount(), 2u);
}

// A reader the writer follows is taken over by its own thread half-way through.
TEST(NodeDbThreadTest, FollowedReaderIsTakenOverWhileTheWriterCommits) {
  auto db = std::make_shared<TestDb>(false, 1);
  db->FollowReader(1);
  std::atomic<bool> start{false};
  ReaderResult result;
  std::thread thread([&] {
    while (!start.load()) std::this_thread::yield();
    result = FollowWriter(db->GetReader(1));
  });
  std::size_t most_held_before = 0;
  for (int round = 1; round <= kRounds; ++round) {
    for (int k = 0; k < kKeys; ++k) {
      db->ReplaceRecord<Item>(KeyOf(k), [&](std::shared_ptr<Item> item) {
        item->id = KeyOf(k);
        item->value = round;
      });
    }
    db->CommitTransaction();
    if (round < kRounds / 2) most_held_before = std::max(most_held_before, db->HeldActionCount());
    if (round == kRounds / 2) start.store(true);
  }
  db->ReplaceRecord(MakeNote("done"));
  db->CommitTransaction();
  thread.join();
  EXPECT_EQ(most_held_before, 1u);
  std::map<std::string, int> expected;
  for (const auto& [key, node] : db->GetReader(0)->GetNodeMap<Item>()) expected[std::string(key)] = node->content->value;
  EXPECT_EQ(result.final_values, expected);
  EXPECT_EQ(result.out_of_order, 0);
  EXPECT_EQ(result.wrong_generation, 0);
  EXPECT_EQ(result.flags_wrong, 0);
}

// With publication held, a reader on its own thread never takes in a commit before the
// writer published it, and ends with everything once all is published.
TEST(NodeDbThreadTest, HeldCommitsReachAFurtherReaderOnlyOncePublished) {
  auto db = std::make_shared<TestDb>(false, 1);
  db->HoldPublication();
  // The last round published: stored before the publication, so that a reader that took a
  // round in sees at least that round here.
  std::atomic<int> published{0};
  int ahead = 0;
  std::map<std::string, int> final_values;
  std::thread thread([&] {
    auto reader = db->GetReader(1);
    while (!reader->GetNode<Note>("done")) {
      reader->UpdateData();
      const int limit = published.load(std::memory_order_acquire);
      for (const auto& [key, node] : reader->GetNodeMap<Item>()) ahead += node->content->value > limit;
      std::this_thread::yield();
    }
    for (const auto& [key, node] : reader->GetNodeMap<Item>()) final_values[std::string(key)] = node->content->value;
  });
  for (int round = 1; round <= kRounds; ++round) {
    for (int k = 0; k < kKeys; ++k) db->ReplaceRecord(MakeItem(KeyOf(k), round));
    db->CommitTransaction();
    if (round % 3 == 0) {
      published.store(round, std::memory_order_release);
      db->PublishCommits();
    }
  }
  db->ReplaceRecord(MakeNote("done"));
  db->CommitTransaction();
  published.store(kRounds, std::memory_order_release);
  db->PublishCommits();
  thread.join();
  EXPECT_EQ(ahead, 0);
  std::map<std::string, int> expected;
  for (const auto& [key, node] : db->GetReader(0)->GetNodeMap<Item>()) expected[std::string(key)] = node->content->value;
  EXPECT_EQ(final_values, expected);
}

}  // namespace
}  // namespace nodedb_test

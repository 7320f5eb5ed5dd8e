// The shared lot list: every edit leaves the copies made before it as they read, chunk
// boundaries are invisible to readers, and the per-chunk sums follow each edit.
#include "model/shared_chunk_list.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "model/model_future.h"

namespace hwlib {
namespace {

using future::LotList;
using future::PositionDetail;

// A small chunk so that a few elements already span several chunks.
using SmallList = SharedChunkList<PositionDetail, future::LotAmount, 3>;

std::shared_ptr<PositionDetail> Lot(int volume, double price, std::string id = "") {
  auto d = std::make_shared<PositionDetail>();
  d->volume = volume;
  d->open_price = price;
  d->open_exchange_trade_id = std::move(id);
  return d;
}

template <typename List>
std::vector<int> Volumes(const List& list) {
  std::vector<int> out;
  for (const auto& d : list) out.push_back(d->volume);
  return out;
}

template <typename List>
double FlatAmount(const List& list) {
  double sum = 0;
  for (const auto& d : list) sum += d->volume * d->open_price;
  return sum;
}

// Each edit is made on a copy of the list of the step before; the old copy must read as it
// did, and the new one as a plain vector edited alike.
TEST(SharedChunkListTest, EditsLeaveEarlierCopiesAsTheyRead) {
  struct Step {
    const char* name;
    void (*edit)(SmallList*, std::vector<int>*);
  };
  const Step steps[] = {
      {"append into a fresh chunk", [](SmallList* l, std::vector<int>* v) { l->push_back(Lot(9, 10)); v->push_back(9); }},
      {"append into the open chunk", [](SmallList* l, std::vector<int>* v) { l->push_back(Lot(8, 11)); v->push_back(8); }},
      {"take the front", [](SmallList* l, std::vector<int>* v) { l->pop_front(); v->erase(v->begin()); }},
      {"lower the front",
       [](SmallList* l, std::vector<int>* v) {
         auto copy = std::make_shared<PositionDetail>(*l->front());
         copy->volume -= 1;
         l->set_front(copy);
         v->front() -= 1;
       }},
      {"erase in the middle",
       [](SmallList* l, std::vector<int>* v) {
         auto it = l->begin();
         std::advance(it, 3);
         it = l->erase(it);
         v->erase(v->begin() + 3);
         ASSERT_EQ((*it)->volume, (*v)[3]);
       }},
      {"remove where", [](SmallList* l, std::vector<int>* v) {
         l->remove_if([](const auto& d) { return d->volume % 2 == 0; });
         std::erase_if(*v, [](int x) { return x % 2 == 0; });
       }},
      {"append a whole list",
       [](SmallList* l, std::vector<int>* v) {
         SmallList other{Lot(21, 1), Lot(22, 2), Lot(23, 3), Lot(24, 4)};
         l->append(std::move(other));
         EXPECT_TRUE(other.empty());
         v->insert(v->end(), {21, 22, 23, 24});
       }},
      {"rewrite every lot",
       [](SmallList* l, std::vector<int>* v) {
         l->Rewrite([](std::shared_ptr<PositionDetail>& d) {
           d = std::make_shared<PositionDetail>(*d);
           d->volume += 100;
         });
         for (int& x : *v) x += 100;
       }},
  };
  SmallList list;
  std::vector<int> expected;
  for (int i = 1; i <= 7; ++i) {
    list.push_back(Lot(i, 100 + i));
    expected.push_back(i);
  }
  std::vector<std::pair<SmallList, std::vector<int>>> history;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    history.emplace_back(list, expected);
    step.edit(&list, &expected);
    EXPECT_EQ(Volumes(list), expected);
    EXPECT_EQ(list.size(), expected.size());
    EXPECT_DOUBLE_EQ(list.Measure(), FlatAmount(list));
    for (const auto& [old_list, old_volumes] : history) {
      EXPECT_EQ(Volumes(old_list), old_volumes);
      EXPECT_DOUBLE_EQ(old_list.Measure(), FlatAmount(old_list));
    }
  }
}

TEST(SharedChunkListTest, EmptiesAndWalksBothWays) {
  SmallList list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
  EXPECT_EQ(list.Measure(), 0);
  for (int i = 1; i <= 4; ++i) list.push_back(Lot(i, 1));
  std::vector<int> backwards;
  for (auto it = list.end(); it != list.begin();) backwards.push_back((*--it)->volume);
  EXPECT_EQ(backwards, (std::vector<int>{4, 3, 2, 1}));
  const SmallList kept = list;
  while (!list.empty()) list.pop_front();
  EXPECT_EQ(list.begin(), list.end());
  EXPECT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept.back()->volume, 4);
  // Null lots (as a stored list may hold) count nothing in the sum.
  list = {nullptr, Lot(2, 5)};
  EXPECT_DOUBLE_EQ(list.Measure(), 10);
  list = {};
  EXPECT_TRUE(list.empty());
}

// Copies are one reference: a copy of a large list shares every chunk, and an append copies
// only the last chunk, so every other lot is the very same object in both versions.
TEST(SharedChunkListTest, CopyAndAppendShareUntouchedLots) {
  std::list<std::shared_ptr<PositionDetail>> row;
  for (int i = 0; i < 1000; ++i) row.push_back(Lot(1, i));
  LotList list = row;  // as a database row becomes a record
  ASSERT_EQ(list.size(), 1000u);
  const LotList before = list;
  const long count_before = before.front().use_count();
  list.push_back(Lot(1, 5000));
  list.pop_front();
  EXPECT_EQ(before.size(), 1000u);
  EXPECT_EQ(before.front()->open_price, 0);
  EXPECT_EQ(list.front()->open_price, 1);
  EXPECT_EQ(before.front().use_count(), count_before);
  EXPECT_EQ(&**std::next(list.begin(), 500), &**std::next(before.begin(), 501));
  EXPECT_DOUBLE_EQ(list.Measure(), FlatAmount(list));
  EXPECT_FALSE(list == before);
  EXPECT_TRUE(LotList(before) == before);
}

// A record copy shares its lists; moving today's lots into history (the day switch) leaves the
// copied-from record alone.
TEST(SharedChunkListTest, SubPositionKeepsItsLotsThroughCopies) {
  future::SubPosition s;
  s.today_position_details = {Lot(2, 100, "a"), Lot(3, 101, "b")};
  future::SubPosition copy = s;
  copy.today_position_details.pop_front();
  copy.his_position_details.append(std::move(copy.today_position_details));
  EXPECT_EQ(Volumes(s.today_position_details), (std::vector<int>{2, 3}));
  EXPECT_TRUE(s.his_position_details.empty());
  EXPECT_EQ(Volumes(copy.his_position_details), (std::vector<int>{3}));
  EXPECT_TRUE(copy.today_position_details.empty());
}

}  // namespace
}  // namespace hwlib

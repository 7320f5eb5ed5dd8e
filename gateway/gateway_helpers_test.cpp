// The position-detail calculator and the Femas order-reference helper.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gateway/femas_order_ref_helper.h"
#include "gateway/position_detail_calculator.h"

namespace hwlib::future {
namespace {

// The trade id is made from the order id and the day is fixed, so batches with the same order id
// have the same key whatever their volume: Batch("A", 5) and Batch("A", 2) both give
// "AtA20261216".
std::shared_ptr<PositionDetail> Batch(const std::string& order_id, int volume) {
  auto d = std::make_shared<PositionDetail>();
  d->open_exchange_order_id = order_id;
  d->open_exchange_trade_id = "t" + order_id;
  d->open_trading_day = 20261216;
  d->volume = volume;
  return d;
}

// Keeps the given order, which matters because closing is expected at the front. Each call makes
// new objects, so an old and a new list share no pointers and can be matched by content only.
PositionDetailList List(std::initializer_list<std::pair<const char*, int>> items) {
  PositionDetailList out;
  for (auto& [id, volume] : items) out.push_back(Batch(id, volume));
  return out;
}

// Returns the order ids alone, not the full detail keys, which is enough because Batch derives the
// trade id from them.
std::vector<std::string> Keys(const std::vector<std::shared_ptr<PositionDetail>>& details) {
  std::vector<std::string> out;
  for (auto& d : details) out.push_back(d->open_exchange_order_id);
  return out;
}

TEST(PositionDetailKey, JoinsOrderTradeAndDayWithoutSeparator) {
  PositionDetail d;
  d.open_exchange_order_id = "O1";
  d.open_exchange_trade_id = "T9";
  d.open_trading_day = 20260105;
  EXPECT_EQ(GetPositionDetailKey(d), "O1T920260105");
}

// What one comparison should report. remove_count is the number of old batches gone, close_volume
// the volume lost by the old batch now at the front, and added the order ids of new batches in
// list order.
struct ListCase {
  const char* name;
  PositionDetailList old_list, new_list;
  bool changed;
  int close_volume, remove_count;
  std::vector<std::string> added;
};

TEST(PositionDetailCalculator, ListChanges) {
  // In "front closed and one added" A is gone, so remove_count is 1; B fell from 3 to 1, so
  // close_volume is 2; A's own 5 lots are not in it. In "head grew" 5 - 7 leaves close_volume at
  // -2 although the result is false, so callers must look at the result first.
  const std::vector<ListCase> cases = {
      {"both empty", {}, {}, false, 0, 0, {}},
      {"all closed", List({{"A", 5}, {"B", 3}}), {}, true, 0, 2, {}},
      {"first opening", {}, List({{"A", 1}, {"B", 2}}), true, 0, 0, {"A", "B"}},
      {"front closed and one added", List({{"A", 5}, {"B", 3}}), List({{"B", 1}, {"C", 2}}), true, 2, 1, {"C"}},
      {"front partly closed", List({{"A", 5}}), List({{"A", 2}}), true, 3, 0, {}},
      {"replaced entirely", List({{"A", 5}, {"B", 3}}), List({{"C", 4}}), true, 0, 2, {"C"}},
      {"one appended", List({{"A", 5}}), List({{"A", 5}, {"B", 1}}), true, 0, 0, {"B"}},
      {"volume unchanged", List({{"A", 5}, {"B", 3}}), List({{"A", 5}, {"B", 3}}), false, 0, 0, {}},
      {"head grew is no change", List({{"A", 5}}), List({{"A", 7}}), false, -2, 0, {}},
  };
  for (const auto& c : cases) {
    PositionDetailChangeBase change;
    // The new list comes before the old one; swapped, openings would be read as closings.
    EXPECT_EQ(CalcChangeByDetails(c.new_list, c.old_list, change), c.changed) << c.name;
    EXPECT_EQ(change.close_volume, c.close_volume) << c.name;
    EXPECT_EQ(change.remove_count, c.remove_count) << c.name;
    EXPECT_EQ(Keys(change.add_details), c.added) << c.name;
  }
}

TEST(PositionDetailCalculator, FirstCommitFillsTheChangedSlotOnly) {
  // prev_commit_content stays unset, so the whole position counts as newly opened.
  auto node = std::make_shared<ContentNode<Position>>("SHFE.rb2605");
  auto position = std::make_shared<Position>();
  position->subpos_short_spec.today_position_details = List({{"A", 1}, {"B", 2}});
  node->commit_content = position;

  std::vector<std::shared_ptr<PositionDetailChange>> ret;
  PositionDetailCalculator::CalcPositionDetailChange(node, &ret);
  // An assertion that ends the test, since the lines below index all four slots.
  ASSERT_EQ(ret.size(), 4u);
  // Order: long speculation, short speculation, long other, short other.
  EXPECT_EQ(Keys(ret[1]->today_change->add_details), (std::vector<std::string>{"A", "B"}));
  for (size_t i : {0u, 2u, 3u}) {
    EXPECT_TRUE(ret[i]->today_change->add_details.empty());
    EXPECT_EQ(ret[i]->his_change->remove_count, 0);
  }
  EXPECT_TRUE(ret[1]->his_change->add_details.empty());
}

TEST(PositionDetailCalculator, PriceOnlyChangesGiveNothing) {
  auto node = std::make_shared<ContentNode<Position>>("SHFE.rb2605");
  auto before = std::make_shared<Position>();
  before->subpos_long_spec.his_position_details = List({{"A", 4}});
  // Starts as a copy, so the price set next is the only difference between the two commits.
  auto now = std::make_shared<Position>(*before);
  now->subpos_long_spec.position_price = 3999;
  node->prev_commit_content = before;
  node->commit_content = now;

  // Starts with one entry, so an empty result shows that the calculator clears what the caller
  // passed in.
  std::vector<std::shared_ptr<PositionDetailChange>> ret{std::make_shared<PositionDetailChange>()};
  PositionDetailCalculator::CalcPositionDetailChange(node, &ret);
  EXPECT_TRUE(ret.empty());
  PositionDetailCalculator::CalcPositionDetailChange(nullptr, &ret);  // reported, not a crash
  EXPECT_TRUE(ret.empty());
}

}  // namespace
}  // namespace hwlib::future

namespace hwlib {
namespace {

TEST(FemasOrderRef, CountsFromTheReportedReference) {
  struct Case {
    std::string initial;
    std::vector<std::string> next;
  };
  // "123" is filled up with 17 zeros on the right before counting, so the first step changes the
  // twentieth character. Twenty nines carry out of every place, go back to nines and then step the
  // last code from '9' to ':'. With "X" the count is by codes from the start: '~' wraps to a blank
  // and carries into the '0' before it.
  const std::vector<Case> cases = {
      {"123", {"12300000000000000001", "12300000000000000002"}},
      {std::string(20, '9'), {std::string(19, '9') + ":", std::string(19, '9') + ";"}},
      {"AB", {"AB000000000000000001"}},
      {std::string(19, '0') + "9", {"00000000000000000010"}},
      {"  ", {"  000000000000000001"}},
      {"X" + std::string(18, '0') + "~", {"X" + std::string(17, '0') + "1 "}},
      {"123456789012345678901234", {"12345678901234567891"}},  // cut to 20, reported
  };
  for (const auto& c : cases) {
    FemasOrderRefHelper helper(c.initial);
    // One helper serves all expected values of a case, so they have to be consecutive references.
    for (const auto& expected : c.next) EXPECT_EQ(helper.GetNextOrderRef(), expected) << c.initial;
  }
}

TEST(FemasOrderRef, CharacterSteps) {
  char c = ' ';
  EXPECT_FALSE(NumIncrease(c));
  EXPECT_EQ(c, '1');
  c = '9';
  EXPECT_TRUE(NumIncrease(c));
  EXPECT_EQ(c, '0');
  // The last code that advances without a carry; '~' and 127 after it both wrap to a blank.
  c = '}';
  EXPECT_FALSE(CharIncrease(c));
  EXPECT_EQ(c, '~');
  EXPECT_TRUE(CharIncrease(c));
  EXPECT_EQ(c, ' ');
  c = 127;
  EXPECT_TRUE(CharIncrease(c));
  EXPECT_EQ(c, ' ');
}

}  // namespace
}  // namespace hwlib

/*
 * Pins the weight arithmetic with small worked numbers and one pair of extreme factors, calling
 * the compute functions directly.
 */
#include "db_tables/weights.h"

#include <climits>

#include <gtest/gtest.h>

namespace lm {

namespace db {
namespace {

TEST(OrderWeights, ThreeLotsOneTradedMultiplierTen) {
  OrderWeights w = ComputeOrderWeights(10, 3, 2);
  EXPECT_EQ(w.weight_origin, 30);
  EXPECT_EQ(w.weight_left, 20);
  EXPECT_EQ(w.weight_trade, 10);
  EXPECT_EQ(w.volume_trade, 1);
}

// INT_MAX squared is about 4.6e18, below the 64-bit limit of about 9.2e18, so it fits once the
// factors are widened before multiplying.
TEST(OrderWeights, LargeFactorsDoNotOverflow) {
  OrderWeights w = ComputeOrderWeights(INT_MAX, INT_MAX, 0);
  EXPECT_EQ(w.weight_origin, static_cast<long>(INT_MAX) * INT_MAX);
  EXPECT_EQ(w.weight_trade, w.weight_origin);
}

// Yesterday's volume stays out of the total: 3 + 2 = 5, and the 2 of yesterday yields only its own
// weight of 20.
TEST(PositionWeights, SellThreeTodayTwoEarlierMultiplierTen) {
  PositionWeights w = ComputePositionWeights(10, 2, 3, 2, /*is_buy=*/false);
  EXPECT_EQ(w.volume, 5);
  EXPECT_EQ(w.weight, 50);
  EXPECT_EQ(w.weight_yesterday, 20);
  EXPECT_EQ(w.weight_today, 30);
  EXPECT_EQ(w.weight_his, 20);
  EXPECT_EQ(w.net_volume, -5);
  EXPECT_EQ(w.net_weight, -50);
}

TEST(PositionWeights, BuySideIsPositive) {
  PositionWeights w = ComputePositionWeights(5, 0, 1, 1, /*is_buy=*/true);
  EXPECT_EQ(w.net_volume, 2);
  EXPECT_EQ(w.net_weight, 10);
}

}  // namespace
}  // namespace db

}  // namespace lm

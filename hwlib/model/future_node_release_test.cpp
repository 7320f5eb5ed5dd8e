/*
 * Builds the futures node release over a three-record database and runs it once.
 */
#include "model/future_node_release.h"

#include <gtest/gtest.h>

#include <memory>

#include "jotlog/jotlog.h"
#include "nodedb/node_db.h"

namespace model_test {
namespace {

TEST(FutureNodeReleaseTest, ReleasesTheFuturesRecords) {
  using FuturesDb = hwlib::NodeDb<hwlib::future::Order, hwlib::future::Trade, hwlib::future::Quote>;
  auto db = std::make_shared<FuturesDb>(true, 0);
  jotlog::Logger logger;
  // Only orders get a filter. A null filter leaves its view null, as checked for trades, and
  // ReleaseNode must still run.
  hwlib::FutureNodeRelease<FuturesDb> release(
      db, {[](const auto& order) { return order->status == hwlib::future::OrderStatus::DEAD; }, nullptr, nullptr},
      logger);
  EXPECT_NE(release.order_view, nullptr);
  EXPECT_EQ(release.trade_view, nullptr);
  release.ReleaseNode();
}

}  // namespace
}  // namespace model_test

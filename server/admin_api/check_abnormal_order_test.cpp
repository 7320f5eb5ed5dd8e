// Whether a front account's position can take a closing abnormal order, by exchange rules.
#include <gtest/gtest.h>

#include "admin_api/routes_abnormal.h"
#include "front_core/lm_records.h"
#include "model/model_future.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;

// A sell closes the long side and a buy the short side, and the exchange decides which lots of
// that side count. An order passes when its volume is at most those lots, frozen ones excluded.
TEST(CheckAbnormalOrder, ByExchange) {
  // Long: speculation 2 today (1 frozen) + 3 earlier; other hedge 4 earlier. Short: speculation 1, other 2.
  auto p = std::make_shared<LmPosition>();
  // The parts of a side differ in size, so a wrong sum shows: long 2 + 3 + 4 = 9 lots, 8 without
  // the frozen one, short 1 + 2 = 3.
  p->subpos_long_spec.volume_today = 2;
  p->subpos_long_spec.volume_today_frozen = 1;
  p->subpos_long_spec.volume_his = 3;
  p->subpos_long_other.volume_his = 4;
  p->subpos_short_spec.volume_his = 1;
  p->subpos_short_other.volume_today = 2;
  struct Case {
    const char* name;
    const char* exchange;
    Direction direction;
    Offset offset;
    OrderHedgeFlag hedge;
    int volume;
    bool want;
  };
  // CZCE adds both hedge parts, so 8 long lots pass and 9 fail. SHFE and INE keep to the order's
  // hedge part and split it by day: today 2 - 1 = 1, earlier days 3, with a plain CLOSE drawing on
  // the earlier ones. The others take the hedge part over both days, 2 + 3 - 1 = 4 for
  // speculation; the CFFEX buy of 2 finds 1, because the other part's 2 lots do not count.
  const std::vector<Case> cases = {
      {"CZCE buy close counts both short parts", "CZCE", Direction::BUY, Offset::CLOSE, OrderHedgeFlag::SPECULATION, 3, true},
      {"CZCE buy close one lot too many", "CZCE", Direction::BUY, Offset::CLOSE, OrderHedgeFlag::SPECULATION, 4, false},
      {"CZCE sell close less frozen", "CZCE", Direction::SELL, Offset::CLOSE, OrderHedgeFlag::HEDGE, 8, true},
      {"CZCE sell close frozen not counted", "CZCE", Direction::SELL, Offset::CLOSE, OrderHedgeFlag::HEDGE, 9, false},
      {"SHFE close today equal", "SHFE", Direction::SELL, Offset::CLOSE_TODAY, OrderHedgeFlag::SPECULATION, 1, true},
      {"SHFE close today one fewer", "SHFE", Direction::SELL, Offset::CLOSE_TODAY, OrderHedgeFlag::SPECULATION, 2, false},
      {"SHFE close takes earlier days", "SHFE", Direction::SELL, Offset::CLOSE, OrderHedgeFlag::SPECULATION, 3, true},
      {"INE close yesterday", "INE", Direction::SELL, Offset::CLOSE_YESTERDAY, OrderHedgeFlag::SPECULATION, 4, false},
      {"SHFE other hedge", "SHFE", Direction::SELL, Offset::CLOSE, OrderHedgeFlag::HEDGE, 4, true},
      {"others: available lots", "DCE", Direction::SELL, Offset::CLOSE, OrderHedgeFlag::SPECULATION, 4, true},
      {"others: frozen not available", "DCE", Direction::SELL, Offset::CLOSE, OrderHedgeFlag::SPECULATION, 5, false},
      {"others: buy close takes the short part", "CFFEX", Direction::BUY, Offset::CLOSE, OrderHedgeFlag::SPECULATION, 2, false},
  };
  for (const auto& c : cases) {
    auto order = std::make_shared<hwlib::future::Order>();
    order->exchange_id = c.exchange;
    order->direction = c.direction;
    order->offset = c.offset;
    order->hedge_flag = c.hedge;
    order->volume_orign = c.volume;
    EXPECT_EQ(CheckAbnormalOrder(order, p), c.want) << c.name;
  }
  // A null order is refused, not dereferenced.
  EXPECT_FALSE(CheckAbnormalOrder(nullptr, p));
}

}  // namespace
}  // namespace lm

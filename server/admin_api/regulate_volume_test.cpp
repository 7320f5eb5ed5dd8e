// The lots a closing administrator's order without a volume gets, by side, hedge and exchange.
#include <gtest/gtest.h>

#include "admin_api/routes_orders.h"
#include "front_core/lm_records.h"
#include "model/model_future_command.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::InsertOrder;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;

// u1 holds in SHFE.rb2405 and DCE.m2405: long speculation 5 today (2 frozen) and 4 earlier
// (1 frozen); long hedge 7 earlier; short speculation 3 earlier; short hedge none.
std::shared_ptr<FrontCoreDb> Holdings() {
  auto db = std::make_shared<FrontCoreDb>(true, 0);
  for (auto [exchange, instrument] : {std::pair{"SHFE", "rb2405"}, std::pair{"DCE", "m2405"}}) {
    const std::string symbol = std::string(exchange) + "." + instrument;
    db->ReplaceRecord<LmPosition>(hwlib::future::PositionBase::MakeKey("u1", 0, symbol),
                                  [&](std::shared_ptr<LmPosition> p) {
                                    p->user_key = "u1";
                                    p->exchange_id = exchange;
                                    p->instrument_id = instrument;
                                    p->subpos_long_spec.volume_today = 5;
                                    p->subpos_long_spec.volume_today_frozen = 2;
                                    p->subpos_long_spec.volume_his = 4;
                                    p->subpos_long_spec.volume_his_frozen = 1;
                                    p->subpos_long_other.volume_his = 7;
                                    p->subpos_short_spec.volume_his = 3;
                                  });
  }
  db->CommitTransaction();
  return db;
}

TEST(RegulateVolume, ClosingOrdersWithoutVolumeTakeWhatCanBeClosed) {
  auto db = Holdings();
  struct Case {
    const char* name;
    const char* exchange;
    const char* instrument;
    Direction direction;
    Offset offset;
    OrderHedgeFlag hedge;
    int volume;
    int want;
  };
  const Case cases[] = {
      {"SHFE close today: today less frozen", "SHFE", "rb2405", Direction::SELL, Offset::CLOSE_TODAY,
       OrderHedgeFlag::SPECULATION, 0, 3},
      {"SHFE close: earlier lots less frozen", "SHFE", "rb2405", Direction::SELL, Offset::CLOSE,
       OrderHedgeFlag::SPECULATION, 0, 3},
      {"SHFE close yesterday", "SHFE", "rb2405", Direction::SELL, Offset::CLOSE_YESTERDAY,
       OrderHedgeFlag::SPECULATION, -1, 3},
      {"other exchange: available lots", "DCE", "m2405", Direction::SELL, Offset::CLOSE_TODAY,
       OrderHedgeFlag::SPECULATION, 0, 6},
      {"other hedge flag picks the other part", "DCE", "m2405", Direction::SELL, Offset::CLOSE,
       OrderHedgeFlag::HEDGE, 0, 7},
      {"a buy closes the short side", "DCE", "m2405", Direction::BUY, Offset::CLOSE, OrderHedgeFlag::SPECULATION,
       0, 3},
      {"short hedge part empty", "DCE", "m2405", Direction::BUY, Offset::CLOSE, OrderHedgeFlag::HEDGE, 0, 0},
      {"no position", "DCE", "y2405", Direction::SELL, Offset::CLOSE, OrderHedgeFlag::SPECULATION, 0, 0},
      {"a given volume stays", "DCE", "m2405", Direction::SELL, Offset::CLOSE, OrderHedgeFlag::SPECULATION, 4, 4},
      {"an open order stays", "DCE", "m2405", Direction::SELL, Offset::OPEN, OrderHedgeFlag::SPECULATION, 0, 0},
  };
  for (const Case& c : cases) {
    InsertOrder order("u1");
    order.exchange_id = c.exchange;
    order.instrument_id = c.instrument;
    order.direction = c.direction;
    order.offset = c.offset;
    order.hedge_flag = c.hedge;
    order.volume = c.volume;
    RegulateVolume(&order, db);
    EXPECT_EQ(order.volume, c.want) << c.name;
  }
  InsertOrder other("u2");  // another account's order never sees u1's position
  other.exchange_id = "DCE";
  other.instrument_id = "m2405";
  other.direction = Direction::SELL;
  other.offset = Offset::CLOSE;
  other.hedge_flag = OrderHedgeFlag::SPECULATION;
  EXPECT_EQ(GetSubPosition(&other, db), nullptr);
  RegulateVolume(&other, db);
  EXPECT_EQ(other.volume, 0);
}

}  // namespace
}  // namespace lm

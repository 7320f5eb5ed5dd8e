// Trade view and position view: close splits, commissions, volumes, prices, details, frozen
// contracts and combination blocks.
#include <cmath>

#include "front_views/combine_detail.h"
#include "front_views/all_views_test_fixture.h"

namespace lm::testing {
namespace {

// The three offsets cost 1, 2 and 3 per contract, so a trade's commission alone tells how the
// close was split between history and today's contracts.
class PositionViewsTest : public ViewsTest {
 protected:
  PositionViewsTest() {
    md->AddFuture("DCE.a2405", 10, 100);
    md->AddFuture("DCE.a2409", 10, 90);
    md->AddCombine("DCE.SP a2405&a2409", "DCE.a2405", "DCE.a2409");
    md->AddFuture("SHFE.cu2405", 5, 70000);
    md->AddFuture("CZCE.SR405", 10, 6000);
    md->AddOption("DCE.a2405-C-100", 10, 5, "DCE.a2405", 100, true);
    for (const char* s : {"DCE.a2405", "DCE.a2409", "SHFE.cu2405", "CZCE.SR405", "DCE.a2405-C-100"}) {
      rates->SetMargin(s, 0.1, 0);
      rates->SetCommission(s, 0, 1, Offset::OPEN);
      rates->SetCommission(s, 0, 2, Offset::CLOSE);
      rates->SetCommission(s, 0, 3, Offset::CLOSE_TODAY);
    }
    OpenAccount("u", 1e7);
  }

  // Opens volume at price with one order and one trade.
  LmOrder Open(const std::string& id, const std::string& symbol, Direction d, int volume, double price,
               OrderHedgeFlag h = OrderHedgeFlag::SPECULATION) {
    // The trade id is the order id with a t in front, so each call in a test needs an id of its
    // own.
    LmOrder order = Order("u", id, symbol, d, Offset::OPEN, price, volume, h);
    core->InputOrder(order);
    core->InputTrade(Trade(order, "t" + id, volume, price));
    return order;
  }
  // Closes volume with one order of offset and one trade; answers the stored trade.
  std::shared_ptr<const LmTrade> Close(const std::string& id, const std::string& symbol, Direction d, Offset o,
                                       int volume, double price, OrderHedgeFlag h = OrderHedgeFlag::SPECULATION) {
    // The order has to go in before its trade: it freezes the contracts that the trade then takes
    // out of the frozen count.
    LmOrder order = Order("u", id, symbol, d, o, price, volume, h);
    core->InputOrder(order);
    LmTrade trade = Trade(order, "t" + id, volume, price);
    core->InputTrade(trade);
    return StoredTrade(trade);
  }
};

TEST_F(PositionViewsTest, OpenTradesAverageAndAddDetails) {
  Open("1", "DCE.a2405", Direction::BUY, 2, 100);
  Open("2", "DCE.a2405", Direction::BUY, 1, 103);
  auto p = Position("u", "DCE.a2405");
  const auto& s = p->subpos_long_spec;
  // Weighted by volume: (2 x 100 + 1 x 103) / 3 = 101.
  EXPECT_DOUBLE_EQ(s.open_price, 101);
  EXPECT_DOUBLE_EQ(s.position_price, 101);
  EXPECT_EQ(s.volume_today, 3);
  EXPECT_EQ(p->comb_long_spec.count, 3);
  // One lot per trade, not one per price or day, because each lot keeps the exchange ids of the
  // trade that opened it.
  ASSERT_EQ(s.today_position_details.size(), 2u);
  EXPECT_EQ(s.today_position_details.front()->volume, 2);
  EXPECT_EQ(s.today_position_details.front()->open_trading_day, 20240105);
  EXPECT_EQ(s.today_position_details.front()->open_exchange_order_id, "x1");
  EXPECT_EQ(s.today_position_details.front()->open_exchange_trade_id, "t1");
  EXPECT_DOUBLE_EQ(s.today_position_details.back()->open_price, 103);
  EXPECT_DOUBLE_EQ(s.commission, 3);
  // No last price was set for the instrument, and NaN stands for that; 0 would read as a price.
  EXPECT_TRUE(std::isnan(p->last_price));
  EXPECT_EQ(p->lm_account_id, 7);
}

// Two rules split the same close differently. The commission counts today's contracts first, up to
// the today-open count, while the lots and volumes are taken from history first.
TEST_F(PositionViewsTest, DceCloseTakesFrozenHistoryFirstAndCountsTodayFirst) {
  SetPosition("u", "DCE.a2405", [](LmPosition& p) {
    p.subpos_long_spec.volume_his = 2;
    p.subpos_long_spec.his_position_details = {Lot(2, 95)};
    p.subpos_long_spec.volume_today = 4;
    p.subpos_long_spec.today_position_details = {Lot(4, 100, 20240105)};
    p.comb_long_spec.count = 4;
  });
  // Of the 3 contracts, all 3 pay the today rate (3 x 3 = 9), yet 2 leave history and only 1
  // leaves today's volume.
  auto t = Close("1", "DCE.a2405", Direction::SELL, Offset::CLOSE, 3, 110);
  // Commission: today's first by the today-open count -> 3 at CLOSE_TODAY.
  EXPECT_EQ(t->volume_close_today_spec, 3);
  EXPECT_EQ(t->volume_close_his_spec, 0);
  EXPECT_DOUBLE_EQ(t->commission, 9);
  // Close logs: history lots first, priced from the pre-settlement price.
  ASSERT_EQ(t->close_logs.size(), 2u);
  // The history lot earns (110 - 100) x 10 x 2 = 200 from the pre-settlement price but 300 from
  // its open price of 95.
  EXPECT_DOUBLE_EQ(t->close_logs.front()->close_profit, (110 - 100) * 10 * 2);
  EXPECT_DOUBLE_EQ(t->close_logs.front()->close_profit_by_open, (110 - 95) * 10 * 2);
  EXPECT_DOUBLE_EQ(t->close_logs.back()->close_profit, (110 - 100) * 10 * 1);
  EXPECT_DOUBLE_EQ(t->close_profit_spec, 300);
  auto p = Position("u", "DCE.a2405");
  const auto& s = p->subpos_long_spec;
  EXPECT_EQ(s.volume_his, 0);
  EXPECT_EQ(s.volume_today, 3);
  EXPECT_EQ(s.volume_his_frozen, 0);
  EXPECT_EQ(s.volume_today_frozen, 0);
  // Falls by the 3 contracts charged as today's, although today's volume fell by only 1. The count
  // and the volume are therefore separate figures and must not be derived from each other.
  EXPECT_EQ(p->comb_long_spec.count, 1);
  EXPECT_TRUE(s.his_position_details.empty());
  ASSERT_EQ(s.today_position_details.size(), 1u);
  EXPECT_EQ(s.today_position_details.front()->volume, 3);
  EXPECT_DOUBLE_EQ(s.open_price, 100);
  EXPECT_DOUBLE_EQ(s.position_price, 100);
  EXPECT_DOUBLE_EQ(s.close_profit, 300);
  EXPECT_DOUBLE_EQ(s.commission, 9);
  EXPECT_DOUBLE_EQ(Account("u")->close_profit, 300);
  EXPECT_DOUBLE_EQ(Account("u")->commission, 9);
}

TEST_F(PositionViewsTest, ConsumedDetailsAreCopiesNotShared) {
  SetPosition("u", "DCE.a2405", [](LmPosition& p) {
    p.subpos_long_spec.volume_his = 5;
    p.subpos_long_spec.his_position_details = {Lot(5, 95)};
  });
  // Keeps the published version alive across the close. Versions share their lots through
  // pointers, so reducing a lot in place would also change this one; the close has to put a new
  // lot in its place.
  auto before = Position("u", "DCE.a2405");
  Close("1", "DCE.a2405", Direction::SELL, Offset::CLOSE, 2, 110);
  EXPECT_EQ(Position("u", "DCE.a2405")->subpos_long_spec.his_position_details.front()->volume, 3);
  EXPECT_EQ(before->subpos_long_spec.his_position_details.front()->volume, 5);  // the earlier version is intact
}

TEST_F(PositionViewsTest, ShfeOffsetsNameTheContracts) {
  SetPosition("u", "SHFE.cu2405", [](LmPosition& p) {
    p.subpos_long_spec.volume_his = 2;
    p.subpos_long_spec.his_position_details = {Lot(2, 69000)};
    p.subpos_long_spec.volume_today = 3;
    p.subpos_long_spec.today_position_details = {Lot(3, 70500, 20240105)};
    p.comb_long_spec.count = 3;
  });
  // The offset alone picks the contracts here: history is left untouched although 2 older
  // contracts are there.
  auto today = Close("1", "SHFE.cu2405", Direction::SELL, Offset::CLOSE_TODAY, 1, 71000);
  EXPECT_EQ(today->volume_close_today_spec, 1);
  EXPECT_DOUBLE_EQ(today->commission, 3);
  // (71000 - 70500) x 5 for one contract opened today.
  EXPECT_DOUBLE_EQ(today->close_profit_spec, 500 * 5);  // from the open price
  auto p = Position("u", "SHFE.cu2405");
  EXPECT_EQ(p->subpos_long_spec.volume_today, 2);
  EXPECT_EQ(p->subpos_long_spec.volume_his, 2);
  EXPECT_EQ(p->comb_long_spec.count, 2);
  // Plain CLOSE takes history only: 2 contracts at 2 each in commission, and (71000 - 70000) x 5 x
  // 2 = 10000 in profit.
  auto his = Close("2", "SHFE.cu2405", Direction::SELL, Offset::CLOSE, 2, 71000);
  EXPECT_EQ(his->volume_close_his_spec, 2);
  EXPECT_DOUBLE_EQ(his->commission, 4);
  EXPECT_DOUBLE_EQ(his->close_profit_spec, 1000 * 5 * 2);  // from the pre-settlement price
  p = Position("u", "SHFE.cu2405");
  EXPECT_EQ(p->subpos_long_spec.volume_his, 0);
  EXPECT_EQ(p->subpos_long_spec.volume_today, 2);
  EXPECT_EQ(p->comb_long_spec.count, 2);  // a CLOSE leaves the today-open count alone
  EXPECT_EQ(p->subpos_long_spec.volume_his_frozen, 0);
}

TEST_F(PositionViewsTest, EmptyingCloseZeroesPricesAndNoPreSettlementKeepsThem) {
  Open("1", "DCE.a2405", Direction::SELL, 2, 100);
  Close("2", "DCE.a2405", Direction::BUY, Offset::CLOSE, 2, 98);
  auto p = Position("u", "DCE.a2405");
  EXPECT_EQ(p->subpos_short_spec.Volume(), 0);
  // Exactly 0, not the 0 / 0 that an average over no contracts would give.
  EXPECT_EQ(p->subpos_short_spec.open_price, 0);
  EXPECT_EQ(p->subpos_short_spec.position_price, 0);
  // A short position earns when the price falls: (100 - 98) x 10 x 2 = 40.
  EXPECT_DOUBLE_EQ(p->subpos_short_spec.close_profit, 2 * 10 * 2);

  Open("3", "DCE.a2405", Direction::SELL, 2, 100);
  Open("4", "DCE.a2405", Direction::SELL, 2, 104);
  // Without a pre-settlement price the averages are not rebuilt after a close. The open price
  // stays at (2 x 100 + 2 x 104) / 4 = 102, while rebuilding it from the remaining lots would give
  // about 102.67.
  md->Change("DCE.a2405", [](hwlib::md::Instrument& i) { i.pre_settlement = kNaN; });
  Close("5", "DCE.a2405", Direction::BUY, Offset::CLOSE, 1, 98);
  p = Position("u", "DCE.a2405");
  EXPECT_DOUBLE_EQ(p->subpos_short_spec.open_price, 102);
  EXPECT_EQ(p->subpos_short_spec.Volume(), 3);
}

TEST_F(PositionViewsTest, TradeViewSplitsAndPremiums) {
  // The helper serves here for an opening trade too, since it passes on whatever offset it is
  // given. An opening trade writes no close logs.
  auto sell = Close("1", "DCE.a2405-C-100", Direction::SELL, Offset::OPEN, 2, 35.5);
  // 2 x 35.5 x 10 = 710, positive for the seller who receives it and negative for the buyer below.
  EXPECT_DOUBLE_EQ(sell->premium, 710);
  EXPECT_TRUE(sell->close_logs.empty());
  EXPECT_EQ(sell->close_profit_spec, 0);
  auto buy = Close("2", "DCE.a2405-C-100", Direction::BUY, Offset::OPEN, 2, 35.5);
  EXPECT_DOUBLE_EQ(buy->premium, -710);
  auto p = Position("u", "DCE.a2405-C-100");
  EXPECT_DOUBLE_EQ(p->subpos_short_spec.premium, 710);
  EXPECT_DOUBLE_EQ(p->subpos_long_spec.premium, -710);

  // DCE close of 5 against a long position with 3 opened today: 3 today's + 2 history.
  SetPosition("u", "DCE.a2409", [](LmPosition& p) {
    p.subpos_long_spec.volume_his = 4;
    p.subpos_long_spec.his_position_details = {Lot(4, 88)};
    p.subpos_long_spec.volume_today = 3;
    p.subpos_long_spec.today_position_details = {Lot(3, 91, 20240105)};
    p.comb_long_spec.count = 3;
  });
  auto dce = Close("3", "DCE.a2409", Direction::SELL, Offset::CLOSE, 5, 92);
  EXPECT_EQ(dce->volume_close_today_spec, 3);
  EXPECT_EQ(dce->volume_close_his_spec, 2);
  // The parts are charged separately, 3 x 3 = 9 and 2 x 2 = 4, and the trade's commission is their
  // sum.
  EXPECT_DOUBLE_EQ(dce->commission_close_today_spec, 9);
  EXPECT_DOUBLE_EQ(dce->commission_close_his_spec, 4);
  EXPECT_DOUBLE_EQ(dce->commission, 13);
  EXPECT_EQ(dce->volume_close_spec, 5);
}

// An order marked as speculation may also close contracts of the other-hedge slot here. The order
// decides the split when it freezes, and the trade follows that split.
TEST_F(PositionViewsTest, CzceSplitsBetweenTheHedgeSlots) {
  SetPosition("u", "CZCE.SR405", [](LmPosition& p) {
    p.subpos_long_spec.volume_his = 3;
    p.subpos_long_spec.his_position_details = {Lot(3, 5900)};
    p.subpos_long_other.volume_his = 2;
    p.subpos_long_other.volume_today = 2;
    p.subpos_long_other.his_position_details = {Lot(2, 5800)};
    p.subpos_long_other.today_position_details = {Lot(2, 5950, 20240105)};
    p.comb_long_other.count = 2;
  });
  // A close order of 5 freezes the 3 free speculation contracts and 2 of the other slot.
  LmOrder order = Order("u", "1", "CZCE.SR405", Direction::SELL, Offset::CLOSE, 6000, 5);
  core->InputOrder(order);
  auto p = Position("u", "CZCE.SR405");
  EXPECT_EQ(p->subpos_long_spec.volume_his_frozen, 3);
  EXPECT_EQ(p->subpos_long_other.volume_his_frozen, 2);
  // The trade splits by the speculation slot's frozen contracts: 3 speculation, 2 other (today's first by count).
  LmTrade trade = Trade(order, "t1", 5, 6010);
  // Depends on the freeze above: without the 3 contracts frozen in the speculation slot, the trade
  // would have nothing to split by.
  core->InputTrade(trade);
  auto t = StoredTrade(trade);
  EXPECT_EQ(t->volume_close_spec, 3);
  EXPECT_EQ(t->volume_close_other, 2);
  EXPECT_EQ(t->volume_close_his_spec, 3);
  // Charged as today's, yet the volumes below show that the 2 contracts left the slot's history,
  // the same two rules as for a DCE close.
  EXPECT_EQ(t->volume_close_today_other, 2);
  EXPECT_EQ(t->volume_close_his_other, 0);
  p = Position("u", "CZCE.SR405");
  EXPECT_EQ(p->subpos_long_spec.volume_his, 0);
  EXPECT_EQ(p->subpos_long_other.volume_his, 0);
  EXPECT_EQ(p->subpos_long_other.volume_today, 2);
  EXPECT_EQ(p->subpos_long_spec.VolumeFrozen() + p->subpos_long_other.VolumeFrozen(), 0);

  // Cancelled untraded: the other slot gives back first.
  SetPosition("u", "CZCE.SR405", [](LmPosition& p) {
    p.subpos_long_spec.volume_his = 3;
    p.subpos_long_other.volume_his = 4;
    p.subpos_long_spec.his_position_details = {};
    p.subpos_long_other.his_position_details = {};
  });
  LmOrder again = Order("u", "2", "CZCE.SR405", Direction::SELL, Offset::CLOSE, 6000, 5);
  core->InputOrder(again);
  p = Position("u", "CZCE.SR405");
  EXPECT_EQ(p->subpos_long_spec.volume_his_frozen, 3);
  EXPECT_EQ(p->subpos_long_other.volume_his_frozen, 2);
  // All 5 come back, 2 to the other slot and 3 to the speculation slot, so both frozen counts end
  // at zero.
  Enter(&again, OrderStatus::DEAD, 5);
  p = Position("u", "CZCE.SR405");
  EXPECT_EQ(p->subpos_long_spec.VolumeFrozen(), 0);
  EXPECT_EQ(p->subpos_long_other.VolumeFrozen(), 0);
}

TEST_F(PositionViewsTest, CloseOrdersFreezeByExchange) {
  // In the first row 3 more are frozen on top of 2, which makes 5 although only 2 history
  // contracts exist; today's stay untouched. In the last row 1 of 2 history contracts is still
  // free, so the order takes that one and then 2 of today's, although its offset says CLOSE_TODAY.
  struct Case {
    const char* symbol;
    Offset offset;
    int his, today, his_frozen_before;
    int volume;
    int his_frozen, today_frozen;
  } cases[] = {
      {"SHFE.cu2405", Offset::CLOSE, 2, 5, 2, 3, 5, 0},        // history even when already frozen
      {"SHFE.cu2405", Offset::CLOSE_TODAY, 2, 5, 0, 3, 0, 3},  // today only
      {"DCE.a2405", Offset::CLOSE, 2, 5, 0, 3, 2, 1},          // free history first, then today
      {"DCE.a2405", Offset::CLOSE_TODAY, 2, 5, 1, 3, 2, 2},
  };
  int id = 0;
  for (const auto& c : cases) {
    SetPosition("u", c.symbol, [&](LmPosition& p) {
      // Starts from a fresh sub-position, because two cases share each symbol and would otherwise
      // inherit each other's counts.
      p.subpos_long_spec = hwlib::future::SubPosition(Direction::BUY, PositionHedgeType::SPECULATION);
      p.subpos_long_spec.volume_his = c.his;
      p.subpos_long_spec.volume_today = c.today;
      p.subpos_long_spec.volume_his_frozen = c.his_frozen_before;
    });
    LmOrder order = Order("u", std::to_string(++id), c.symbol, Direction::SELL, c.offset, 100, c.volume);
    core->InputOrder(order);
    auto p = Position("u", c.symbol);
    EXPECT_EQ(p->subpos_long_spec.volume_his_frozen, c.his_frozen) << c.symbol << int(c.offset);
    EXPECT_EQ(p->subpos_long_spec.volume_today_frozen, c.today_frozen) << c.symbol << int(c.offset);
    // The cancellation must undo exactly what the order froze. It empties today's frozen count
    // first, so in the last row 2 come from today and 1 from history, which leaves the 1 frozen
    // beforehand.
    Enter(&order, OrderStatus::DEAD, c.volume);
    p = Position("u", c.symbol);
    EXPECT_EQ(p->subpos_long_spec.volume_his_frozen, c.his_frozen_before) << c.symbol << int(c.offset);
    EXPECT_EQ(p->subpos_long_spec.volume_today_frozen, 0) << c.symbol << int(c.offset);
  }
  // Opening orders and orders with nothing left create no position.
  core->InputOrder(Order("u", "o1", "DCE.a2409", Direction::BUY, Offset::OPEN, 90, 1));
  EXPECT_FALSE(Position("u", "DCE.a2409"));
  // A dead order giving back more today-frozen than there is takes the rest from history.
  SetPosition("u", "DCE.a2409", [](LmPosition& p) {
    p.subpos_long_spec.volume_his = 5;
    p.subpos_long_spec.volume_his_frozen = 4;
    p.subpos_long_spec.volume_today_frozen = 1;
  });
  LmOrder dead = Order("u", "d1", "DCE.a2409", Direction::SELL, Offset::CLOSE, 90, 3);
  dead.status = OrderStatus::DEAD;
  core->InputOrder(dead);  // new and dead: no callback at all
  EXPECT_EQ(Position("u", "DCE.a2409")->subpos_long_spec.volume_his_frozen, 4);
  LmOrder live = Order("u", "d2", "DCE.a2409", Direction::SELL, Offset::CLOSE, 90, 1);
  // History is now frozen 5 of 5, next to the 1 frozen in today's contracts.
  core->InputOrder(live);  // freezes the last free history contract
  live.volume_left = 3;    // reports more left than it froze
  // Gives back 3: the single frozen contract of today's and then 2 from history, 5 - 2 = 3.
  // Today's frozen count must stop at 0 and not turn negative.
  Enter(&live, OrderStatus::DEAD, 3);
  auto p = Position("u", "DCE.a2409");
  EXPECT_EQ(p->subpos_long_spec.volume_today_frozen, 0);
  EXPECT_EQ(p->subpos_long_spec.volume_his_frozen, 3);
}

TEST_F(PositionViewsTest, ExerciseFreezesContractsOnce) {
  SetPosition("u", "DCE.a2405-C-100", [](LmPosition& p) {
    p.subpos_long_spec.volume_his = 1;
    p.subpos_long_spec.volume_today = 3;
  });
  LmExecOrder e;
  e.user_key = "u";
  e.investor_id = "u";
  e.exec_order_id = "e1";
  e.exchange_id = "DCE";
  e.instrument_id = "a2405-C-100";
  e.volume = 2;
  e.direction = hwlib::future::PosiDirection::LONG;
  e.offsetflag = Offset::CLOSE;
  e.hedge_flag = OrderHedgeFlag::SPECULATION;
  // Two contracts are needed and history has only 1, so the other comes from today's. They are
  // counted in the strike-frozen fields, apart from the contracts frozen by close orders.
  core->InputExecOrder(e);
  // A repeated input must not freeze another 2.
  core->InputExecOrder(e);
  auto p = Position("u", "DCE.a2405-C-100");
  EXPECT_EQ(p->subpos_long_spec.volume_strike_frozen_his, 1);
  EXPECT_EQ(p->subpos_long_spec.volume_strike_frozen_today, 1);
  // The exchange number marks the exercise as accepted, which releases the contracts; the repeated
  // input must not take the counts below zero.
  e.exchange_exec_order_sysid = "S1";
  core->InputExecOrder(e);
  core->InputExecOrder(e);
  p = Position("u", "DCE.a2405-C-100");
  EXPECT_EQ(p->subpos_long_spec.volume_strike_frozen_his, 0);
  EXPECT_EQ(p->subpos_long_spec.volume_strike_frozen_today, 0);
}

TEST_F(PositionViewsTest, CombinationBlocksFormAndDissolve) {
  // The block is dissolved through the first leg in one round and through the second leg in the
  // other, since a close on either side has to reach both leg positions and the combination's own
  // position.
  for (int leg_closed : {1, 2}) {
    const std::string id = std::to_string(leg_closed);
    LmOrder order = Order("u", "c" + id, "DCE.SP a2405&a2409", Direction::BUY, Offset::OPEN, 10, 1);
    core->InputOrder(order);
    LmTrade leg2 = Trade(order, "l2" + id, 1, 90, "DCE.a2409");
    leg2.direction = Direction::SELL;
    auto blocks = [&] {
      auto p = Position("u", "DCE.a2409");
      // The leg has no position at all before the first round, and that counts as no blocks.
      return p ? p->comb_short_spec.details.size() : 0u;
    };
    // Taken in each round because the block dissolved in the first one is still in the list during
    // the second.
    const size_t before = blocks();
    core->InputTrade(leg2);  // the second leg first: volume_comb only, no block
    EXPECT_EQ(blocks(), before);
    core->InputTrade(Trade(order, "l1" + id, 1, 100, "DCE.a2405"));
    auto p1 = Position("u", "DCE.a2405");
    auto p2 = Position("u", "DCE.a2409");
    auto comb = Position("u", "DCE.SP a2405&a2409");
    EXPECT_EQ(p1->subpos_long_spec.volume_comb, 1);
    EXPECT_EQ(p2->subpos_short_spec.volume_comb, 1);
    ASSERT_EQ(p2->comb_short_spec.details.size(), before + 1);  // a dissolved block stays until walked past
    // Compares pointers: both legs refer to one and the same block.
    EXPECT_EQ(p1->comb_long_spec.details.back(), p2->comb_short_spec.details.back());
    EXPECT_EQ(p1->comb_long_spec.details.back()->symbol, "DCE.SP a2405&a2409");
    EXPECT_EQ(p1->comb_long_spec.details.back()->volume, 1);
    EXPECT_EQ(comb->subpos_long_spec.volume_today, 1);

    // A plain close of one leg dissolves the block through either leg; the versions already
    // published keep theirs as it was.
    const auto held1 = p1;
    // The two held versions still point to the original block. Dissolving it must put a changed
    // copy into both new leg positions, and these versions must go on showing a volume of 1.
    const auto held2 = p2;
    if (leg_closed == 1) {
      Close("x" + id, "DCE.a2405", Direction::SELL, Offset::CLOSE, 1, 101);
    } else {
      Close("x" + id, "DCE.a2409", Direction::BUY, Offset::CLOSE, 1, 89);
    }
    p1 = Position("u", "DCE.a2405");
    p2 = Position("u", "DCE.a2409");
    comb = Position("u", "DCE.SP a2405&a2409");
    EXPECT_EQ(p1->subpos_long_spec.volume_comb, 0) << leg_closed;
    EXPECT_EQ(p2->subpos_short_spec.volume_comb, 0) << leg_closed;
    EXPECT_EQ(comb->subpos_long_spec.volume_today, 0) << leg_closed;
    EXPECT_EQ(p1->comb_long_spec.details.back()->volume, 0) << leg_closed;
    EXPECT_EQ(p2->comb_short_spec.details.back()->volume, 0) << leg_closed;
    EXPECT_EQ(held1->comb_long_spec.details.back()->volume, 1) << leg_closed;
    EXPECT_EQ(held2->comb_short_spec.details.back()->volume, 1) << leg_closed;
    // The fixture counts soft assertions; a dissolve that cannot match its legs could otherwise
    // pass unnoticed.
    EXPECT_EQ(Asserts(), 0) << leg_closed;
    // Close the remaining leg as well so the next round starts flat.
    if (leg_closed == 1) {
      // Only the leg that is still open needs closing. Its block is already empty, so this is an
      // ordinary close.
      Close("y" + id, "DCE.a2409", Direction::BUY, Offset::CLOSE, 1, 89);
    } else {
      Close("y" + id, "DCE.a2405", Direction::SELL, Offset::CLOSE, 1, 101);
    }
  }
  // A swap order creates no block.
  LmOrder swap = Order("u", "s", "DCE.SP a2405&a2409", Direction::BUY, Offset::OPEN, 10, 1);
  swap.is_swap_order = true;
  core->InputOrder(swap);
  core->InputTrade(Trade(swap, "s1", 1, 100, "DCE.a2405"));
  EXPECT_EQ(Position("u", "DCE.a2405")->subpos_long_spec.volume_comb, 0);
}

TEST_F(PositionViewsTest, SettledStatusTakesLastPrices) {
  Open("1", "DCE.a2405", Direction::BUY, 1, 100);
  Open("2", "DCE.a2409", Direction::BUY, 1, 90);
  md->SetLast("DCE.a2405", 105);
  // The status change itself fetches the last prices; no quote is entered. The second contract has
  // none, so its price stays NaN.
  core->SetStatus(20240105, CoreStatus::SETTLED);
  EXPECT_DOUBLE_EQ(Position("u", "DCE.a2405")->last_price, 105);
  EXPECT_TRUE(std::isnan(Position("u", "DCE.a2409")->last_price));
  // While not trading, trades change no position.
  core->snap_changed = false;
  LmOrder order = Order("u", "3", "DCE.a2405", Direction::BUY, Offset::OPEN, 100, 1);
  core->InputOrder(order);
  // The volume stays at the 1 contract opened while trading, although both the order and its trade
  // were entered.
  core->InputTrade(Trade(order, "t3", 1, 100));
  EXPECT_EQ(Position("u", "DCE.a2405")->subpos_long_spec.volume_today, 1);
}

}  // namespace
}  // namespace lm::testing

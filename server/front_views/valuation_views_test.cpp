// Position-account view and rate view: re-pricing positions on quotes and trades, and
// re-applying rate changes to positions, alive orders, trades and accounts.
#include <cmath>

#include "front_views/all_views_test_fixture.h"

namespace lm::testing {
namespace {

// Fixture for both views: a soybean-style future, a copper future and an option on the first, each
// charged 10% margin and a commission of 1 per lot. User u sits in rate group 7 and v in group 8,
// so a rate change sent to one group can be checked against the other.
class ValuationViewsTest : public ViewsTest {
 protected:
  ValuationViewsTest() {
    md->AddFuture("DCE.m2405", 10, 4000);
    md->AddFuture("SHFE.cu2405", 5, 70000);
    auto opt = md->AddOption("DCE.m2405-C-4000", 10, 50, "DCE.m2405", 4000, true);
    opt->upper_limit = 300;
    for (const char* s : {"DCE.m2405", "SHFE.cu2405", "DCE.m2405-C-4000"}) {
      rates->SetMargin(s, 0.1, 0);
      rates->SetCommission(s, 0, 1);
    }
    groups = {{"u", 7}, {"v", 8}};
    OpenAccount("u", 1e7);
    OpenAccount("v", 1e7);
  }

  // Brings an opening order through its whole life: entered, traded in full, then ended with
  // nothing left, so that only the position and no freeze remains for the assertions. The trade id
  // is derived from the order id, so each call for one user needs an id of its own.
  void Fill(const std::string& user, const std::string& id, const std::string& symbol, Direction d, int volume,
            double price) {
    LmOrder order = Order(user, id, symbol, d, Offset::OPEN, price, volume);
    core->InputOrder(order);
    core->InputTrade(Trade(order, "t" + id, volume, price));
    Enter(&order, OrderStatus::DEAD, 0);
  }
};

TEST_F(ValuationViewsTest, QuotesRepricePositionsAndMoveTheDifferences) {
  Fill("u", "1", "DCE.m2405", Direction::BUY, 2, 4010);
  auto a = Account("u");
  // Margin is taken from the 4000 given to AddFuture, not from the fill price: 4000 * 10 * 2 * 0.1
  // = 8000, where 4010 would give 8020.
  EXPECT_DOUBLE_EQ(a->margin, 8000);
  EXPECT_EQ(a->position_profit, 0);  // no last price yet
  md->SetLast("DCE.m2405", 4050);
  core->InputQuote("DCE.m2405");
  a = Account("u");
  EXPECT_DOUBLE_EQ(a->position_profit, 40 * 2 * 10);
  EXPECT_DOUBLE_EQ(a->float_profit, 40 * 2 * 10);
  EXPECT_DOUBLE_EQ(Position("u", "DCE.m2405")->last_price, 4050);
  // A move below 1e-5 and a repeated price write nothing and leave the flag alone.
  for (double last : {4050.0, 4050.000001}) {
    md->SetLast("DCE.m2405", last);
    // The repricing quote above raised the flag; it is lowered here so that a raised flag can only
    // come from the next InputQuote.
    core->snap_changed = false;
    auto before = Position("u", "DCE.m2405");
    core->InputQuote("DCE.m2405");
    EXPECT_EQ(Position("u", "DCE.m2405"), before) << last;
    EXPECT_FALSE(core->snap_changed) << last;
  }
  // No last price any more: the profit goes, the position shows NaN.
  md->SetLast("DCE.m2405", kNaN);
  // The 800 of profit booked at 4050 must be taken back out of the account, since a NaN price
  // offers no new figure to form a difference with.
  core->InputQuote("DCE.m2405");
  EXPECT_DOUBLE_EQ(Account("u")->position_profit, 0);
  EXPECT_TRUE(std::isnan(Position("u", "DCE.m2405")->last_price));
  EXPECT_EQ(Position("u", "DCE.m2405")->subpos_long_spec.market_value, 0);
  core->snap_changed = false;
  core->InputQuote("DCE.m2405");  // nothing left to clear
  EXPECT_FALSE(core->snap_changed);
}

TEST_F(ValuationViewsTest, OptionMarketValuesAndDelivery) {
  Fill("u", "1", "DCE.m2405-C-4000", Direction::SELL, 2, 60);
  Fill("u", "2", "DCE.m2405-C-4000", Direction::BUY, 1, 55);
  md->SetLast("DCE.m2405-C-4000", 40);
  core->InputQuote("DCE.m2405-C-4000");
  auto a = Account("u");
  // An option's value is last price * multiplier * volume, negative for the sold side: -800 for
  // the two sold lots and +400 for the bought one, net -400. The fill prices 60 and 55 play no
  // part.
  EXPECT_DOUBLE_EQ(a->option_sell_market_value, -40 * 10 * 2);
  EXPECT_DOUBLE_EQ(a->option_buy_market_value, 40 * 10 * 1);
  EXPECT_DOUBLE_EQ(a->option_market_value, -400);
  // Price moves of options show up in the market values, not in the account's position profit.
  EXPECT_EQ(a->position_profit, 0);
  // Futures leave the option values alone.
  Fill("u", "3", "DCE.m2405", Direction::BUY, 1, 4000);
  md->SetLast("DCE.m2405", 4010);
  core->InputQuote("DCE.m2405");
  EXPECT_DOUBLE_EQ(Account("u")->option_market_value, -400);
  // In delivery only the margin follows.
  core->db->ReplaceRecord<LmPosition>(PositionKey("u", "DCE.m2405"),
                                      [](std::shared_ptr<LmPosition> p) { p->doing_delivery = true; });
  // The flag is written straight into the store, past the views, so the test commits it itself
  // before the quote that has to see it.
  core->db->CommitTransaction();
  md->Change("DCE.m2405", [](hwlib::md::Instrument& i) {
    i.last_price = 4100;
    i.pre_settlement = 4200;
  });
  core->InputQuote("DCE.m2405");
  auto p = Position("u", "DCE.m2405");
  // Margin follows the new pre-settlement price: 4200 * 10 * 1 * 0.1 = 4200.
  EXPECT_DOUBLE_EQ(p->subpos_long_spec.margin, 4200);
  // Still the profit of the 4010 quote, (4010 - 4000) * 10 * 1; the last price of 4100 would have
  // made it 1000.
  EXPECT_DOUBLE_EQ(p->subpos_long_spec.position_profit, 100);
}

TEST_F(ValuationViewsTest, CombinationTradesRepriceTheCombinationPosition) {
  md->AddFuture("DCE.m2409", 10, 3900);
  md->AddCombine("DCE.SP m2405&m2409", "DCE.m2405", "DCE.m2409");
  rates->SetMargin("DCE.m2409", 0.1, 0);
  rates->SetCommission("DCE.m2409", 0, 1);
  // One order for two lots of the spread; its two leg trades below each carry the full volume of 2
  // and name their own leg's symbol.
  LmOrder order = Order("u", "c1", "DCE.SP m2405&m2409", Direction::BUY, Offset::OPEN, 100, 2);
  core->InputOrder(order);
  core->InputTrade(Trade(order, "l1", 2, 4000, "DCE.m2405"));
  LmTrade leg2 = Trade(order, "l2", 2, 3900, "DCE.m2409");
  // Buying the spread sells its second leg, so this trade has to land on the short side of m2409.
  leg2.direction = Direction::SELL;
  core->InputTrade(leg2);
  // The legs hold their contracts in the combination; the combination position carries the larger leg.
  EXPECT_EQ(Position("u", "DCE.m2405")->subpos_long_spec.margin, 0);
  EXPECT_EQ(Position("u", "DCE.m2409")->subpos_short_spec.margin, 0);
  // The legs alone would need 4000 * 10 * 2 * 0.1 = 8000 and 3900 * 10 * 2 * 0.1 = 7800; the
  // larger is charged once, so the account below shows 8000 and not 15800.
  EXPECT_DOUBLE_EQ(Position("u", "DCE.SP m2405&m2409")->subpos_long_spec.margin, 8000);
  EXPECT_DOUBLE_EQ(Account("u")->margin, 8000);
}

TEST_F(ValuationViewsTest, RealAccountsAreNeverRepriced) {
  Fill("u", "1", "DCE.m2405", Direction::BUY, 1, 4000);
  // Marked only after the fill, so that the account already has a position which the quote would
  // otherwise move by (4100 - 4000) * 10 = 1000.
  core->db->ReplaceRecord<LmAccount>(AccountKey("u"), [](std::shared_ptr<LmAccount> a) { a->is_real_account = true; });
  core->db->CommitTransaction();
  auto before = Account("u");
  md->SetLast("DCE.m2405", 4100);
  core->InputQuote("DCE.m2405");
  EXPECT_EQ(Account("u")->position_profit, before->position_profit);
  EXPECT_EQ(Account("u")->margin, before->margin);
}

TEST_F(ValuationViewsTest, MarginChangeRepricesOnlyTheGroup) {
  Fill("u", "1", "DCE.m2405", Direction::BUY, 2, 4000);
  Fill("v", "1", "DCE.m2405", Direction::BUY, 2, 4000);
  Fill("u", "2", "SHFE.cu2405", Direction::SELL, 1, 70000);
  // Three lots left unfilled freeze 4000 * 10 * 3 * 0.1 = 12000 for each user.
  LmOrder alive_u = Order("u", "3", "DCE.m2405", Direction::BUY, Offset::OPEN, 4000, 3);
  LmOrder alive_v = Order("v", "3", "DCE.m2405", Direction::BUY, Offset::OPEN, 4000, 3);
  core->InputOrder(alive_u);
  core->InputOrder(alive_v);
  rates->SetMargin("DCE.m2405", 0.2, 0);
  rates->SetMargin("SHFE.cu2405", 0.2, 0);
  // Setting a rate changes no record; this call announces the change. The target is just a part of
  // the instrument id, yet it matches m2405.
  core->InputMargin(7, "m24", Direction::BUY, PositionHedgeType::SPECULATION);
  // u: its m2405 long position and alive order follow; cu (not matched) stays.
  EXPECT_DOUBLE_EQ(Position("u", "DCE.m2405")->subpos_long_spec.margin, 16000);
  // The rate for cu is already 0.2, but its margin stays at 70000 * 5 * 1 * 0.1 = 35000 until a
  // change that covers it is announced.
  EXPECT_DOUBLE_EQ(Position("u", "SHFE.cu2405")->subpos_short_spec.margin, 35000);
  EXPECT_DOUBLE_EQ(StoredOrder(alive_u)->frozen_margin, 24000);
  EXPECT_DOUBLE_EQ(Account("u")->margin, 16000 + 35000);
  EXPECT_DOUBLE_EQ(Account("u")->frozen_margin, 24000);
  // v belongs to group 8: untouched.
  EXPECT_DOUBLE_EQ(Position("v", "DCE.m2405")->subpos_long_spec.margin, 8000);
  EXPECT_DOUBLE_EQ(StoredOrder(alive_v)->frozen_margin, 12000);
  EXPECT_DOUBLE_EQ(Account("v")->margin, 8000);
  EXPECT_DOUBLE_EQ(Account("v")->frozen_margin, 12000);
  // The order now releases what it holds.
  Enter(&alive_u, OrderStatus::DEAD, 3);
  // The release must be the repriced 24000; giving back the original 12000 would leave half of it
  // frozen. The tolerance allows for rounding in the running sum.
  EXPECT_NEAR(Account("u")->frozen_margin, 0, 1e-9);
  // An empty target with INVALID sides re-prices everything of the group.
  core->InputMargin(7, "", Direction::INVALID, PositionHedgeType::INVALID);
  EXPECT_DOUBLE_EQ(Position("u", "SHFE.cu2405")->subpos_short_spec.margin, 70000);
  // A group nobody is in writes nothing.
  core->snap_changed = false;
  core->InputMargin(9, "", Direction::INVALID, PositionHedgeType::INVALID);
  EXPECT_FALSE(core->snap_changed);
}

TEST_F(ValuationViewsTest, CommissionChangeRepricesTradesAndAliveOrders) {
  // Lots from today and from earlier days together, so that a single close is charged at two
  // different rates.
  SetPosition("u", "DCE.m2405", [](LmPosition& p) {
    p.subpos_long_spec.volume_his = 2;
    p.subpos_long_spec.volume_today = 3;
    p.subpos_long_spec.today_position_details = {Lot(3, 4000, 20240105)};
    p.subpos_long_spec.his_position_details = {Lot(2, 3990)};
    p.comb_long_spec.count = 3;
  });
  LmOrder close = Order("u", "1", "DCE.m2405", Direction::SELL, Offset::CLOSE, 4010, 5);
  core->InputOrder(close);
  LmTrade trade = Trade(close, "t1", 5, 4010);
  core->InputTrade(trade);
  Enter(&close, OrderStatus::DEAD, 0);
  // All five lots cost 1 each while both closing rates are still equal.
  EXPECT_DOUBLE_EQ(StoredTrade(trade)->commission, 5);
  LmOrder alive = Order("u", "2", "DCE.m2405", Direction::BUY, Offset::OPEN, 4000, 4);
  core->InputOrder(alive);
  EXPECT_DOUBLE_EQ(Account("u")->commission, 5);
  EXPECT_DOUBLE_EQ(Account("u")->frozen_commission, 4);

  rates->SetCommission("DCE.m2405", 0, 2, Offset::CLOSE);
  rates->SetCommission("DCE.m2405", 0, 3, Offset::CLOSE_TODAY);
  // The filter looks at the offset the trade was entered with, not at how its lots were split, so
  // the three lots closed from today do not make it match.
  core->InputCommission(7, "", Direction::INVALID, Offset::CLOSE_TODAY);  // the trade was entered as CLOSE
  EXPECT_DOUBLE_EQ(StoredTrade(trade)->commission, 5);
  core->InputCommission(7, "m2405", Direction::INVALID, Offset::CLOSE);
  auto t = StoredTrade(trade);
  // Once the trade matches, each part takes its own rate: three lots of today at 3 make 9, two
  // older lots at 2 make 4, together 13. Account and position move along from 5 to 13.
  EXPECT_DOUBLE_EQ(t->commission_close_today_spec, 9);
  EXPECT_DOUBLE_EQ(t->commission_close_his_spec, 4);
  EXPECT_DOUBLE_EQ(t->commission, 13);
  EXPECT_DOUBLE_EQ(Account("u")->commission, 13);
  EXPECT_DOUBLE_EQ(Position("u", "DCE.m2405")->subpos_long_spec.commission, 13);
  // Alive orders of the matching offset take the new rate for what they have left.
  rates->SetCommission("DCE.m2405", 0, 1.5, Offset::OPEN);
  core->InputCommission(7, "m2405", Direction::BUY, Offset::OPEN);
  // Four lots left at 1.5 each.
  EXPECT_DOUBLE_EQ(StoredOrder(alive)->frozen_commission, 6);
  EXPECT_DOUBLE_EQ(Account("u")->frozen_commission, 6);
  core->InputTrade(Trade(alive, "t2", 4, 4000));
  Enter(&alive, OrderStatus::DEAD, 0);
  // The fill has to release the repriced 6; releasing the 4 frozen at entry would leave 2 behind.
  EXPECT_NEAR(Account("u")->frozen_commission, 0, 1e-9);
}

}  // namespace
}  // namespace lm::testing

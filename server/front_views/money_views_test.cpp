// Order view and account view: what orders, trades, exercises, transfers and adjustments
// freeze, release and book.
#include <cmath>

#include "front_views/all_views_test_fixture.h"

namespace lm::testing {
namespace {

// Every expected amount below builds on these rates. One m2405 contract holds 0.1 x 4000 x 10 =
// 4000 of margin, one m2409 contract 3900, and each contract costs 1.5 in commission whatever its
// price.
class MoneyViewsTest : public ViewsTest {
 protected:
  MoneyViewsTest() {
    md->AddFuture("DCE.m2405", 10, 4000);
    md->AddFuture("DCE.m2409", 10, 3900);
    // The combination gets no rates of its own, because its orders are priced by their legs.
    md->AddCombine("DCE.SP m2405&m2409", "DCE.m2405", "DCE.m2409");
    auto opt = md->AddOption("DCE.m2405-C-4000", 10, 50, "DCE.m2405", 4000, true);
    opt->upper_limit = 300;
    for (const char* s : {"DCE.m2405", "DCE.m2409", "DCE.m2405-C-4000"}) {
      rates->SetMargin(s, 0.1, 0);
      rates->SetCommission(s, 0, 1.5);
    }
    OpenAccount("u", 1000000);
  }
};

// Ten contracts freeze 10 x 4000 = 40000 of margin and 10 x 1.5 = 15 of commission. The fill of 4
// turns 16000 from frozen into held margin and books 6 of commission; cancelling the other 6 gives
// back 24000 and 9.
TEST_F(MoneyViewsTest, LimitOrderFreezesThenTradesAndCancelRelease) {
  struct Step {
    const char* what;
    double order_margin, order_commission, account_margin, account_frozen_margin, account_commission;
  };
  LmOrder order = Order("u", "1", "DCE.m2405", Direction::BUY, Offset::OPEN, 4010, 10);
  auto expect = [&](const Step& s) {
    EXPECT_NEAR(StoredOrder(order)->frozen_margin, s.order_margin, 1e-9) << s.what;
    EXPECT_NEAR(StoredOrder(order)->frozen_commission, s.order_commission, 1e-9) << s.what;
    auto a = Account("u");
    EXPECT_NEAR(a->margin, s.account_margin, 1e-9) << s.what;
    EXPECT_NEAR(a->frozen_margin, s.account_frozen_margin, 1e-9) << s.what;
    // Compared with the order's own figure: with a single order in the account, the order view and
    // the account view must hold the same amount.
    EXPECT_NEAR(a->frozen_commission, s.order_commission, 1e-9) << s.what;
    EXPECT_NEAR(a->commission, s.account_commission, 1e-9) << s.what;
    // Rebuilds the available money from the account's other fields, so a step that changes one of
    // them without refreshing the total fails here.
    EXPECT_NEAR(a->available,
                1000000 - a->margin - a->frozen_margin - a->frozen_commission - a->commission + a->position_profit,
                1e-6)
        << s.what;
  };
  core->InputOrder(order);
  expect({"order arrives", 40000, 15, 0, 40000, 0});
  // The fill at 4005 does not show in the margin: both the release and the held margin are
  // computed from the pre-settlement price of 4000.
  core->InputTrade(Trade(order, "t1", 4, 4005));
  expect({"4 traded", 24000, 9, 16000, 24000, 6});
  Enter(&order, OrderStatus::ALIVE, 6);  // a later state of the alive order reaches no view
  expect({"order update", 24000, 9, 16000, 24000, 6});
  // The last argument is the volume left, and it is what the release is computed from: 6
  // contracts, not the original 10.
  Enter(&order, OrderStatus::DEAD, 6);
  expect({"rest cancelled", 0, 0, 16000, 0, 6});
  EXPECT_EQ(StoredOrder(order)->trade_key_set.size(), 1u);
  Enter(&order, OrderStatus::DEAD, 6);  // dead already: nothing more
  expect({"dead again", 0, 0, 16000, 0, 6});
}

TEST_F(MoneyViewsTest, MarketOptionBuyHoldsPremiumAtTheUpperLimit) {
  LmOrder order = Order("u", "1", "DCE.m2405-C-4000", Direction::BUY, Offset::OPEN, 0, 2);
  order.price_type = PriceType::ANY;
  // The limit price is 0, so the premium can only come from the upper limit: 2 x 300 x 10 = 6000.
  core->InputOrder(order);
  EXPECT_DOUBLE_EQ(StoredOrder(order)->frozen_premium, 6000);
  EXPECT_DOUBLE_EQ(StoredOrder(order)->frozen_margin, 0);
  EXPECT_DOUBLE_EQ(Account("u")->frozen_premium, 6000);
  // One contract releases the 3000 it froze at the upper limit, while the premium actually booked
  // is 1 x 120 x 10 = 1200, negative because the buyer pays it.
  core->InputTrade(Trade(order, "t1", 1, 120));
  EXPECT_DOUBLE_EQ(StoredOrder(order)->frozen_premium, 3000);
  EXPECT_DOUBLE_EQ(Account("u")->frozen_premium, 3000);
  EXPECT_DOUBLE_EQ(StoredTrade(Trade(order, "t1", 1, 120))->premium, -1200);
  EXPECT_DOUBLE_EQ(Account("u")->premium, -1200);
  // The one contract left gives back the last 3000.
  Enter(&order, OrderStatus::DEAD, 1);
  EXPECT_DOUBLE_EQ(Account("u")->frozen_premium, 0);
}

TEST_F(MoneyViewsTest, CloseOrderFreezesCommissionOnly) {
  SetPosition("u", "DCE.m2405", [](LmPosition& p) { p.subpos_long_spec.volume_his = 5; });
  LmOrder order = Order("u", "1", "DCE.m2405", Direction::SELL, Offset::CLOSE, 4010, 3);
  core->InputOrder(order);
  // Three contracts at 1.5 each. Closing opens nothing, so no margin is added.
  EXPECT_DOUBLE_EQ(StoredOrder(order)->frozen_commission, 4.5);
  EXPECT_DOUBLE_EQ(StoredOrder(order)->frozen_margin, 0);
  EXPECT_DOUBLE_EQ(Account("u")->frozen_margin, 0);
}

TEST_F(MoneyViewsTest, CombinationOrdersFreezeByLeg) {
  struct Case {
    bool swap;
    // A normal order opens both legs and freezes 4000 + 3900; a swap order freezes the first leg's
    // 4000 only. Both pay commission on two legs, 2 x 1.5 = 3.
    double margin;
  } cases[] = {{false, 4000 + 3900}, {true, 4000}};
  int id = 0;
  for (const auto& c : cases) {
    LmOrder order = Order("u", std::to_string(++id), "DCE.SP m2405&m2409", Direction::BUY, Offset::OPEN, 100, 1);
    order.is_swap_order = c.swap;
    core->InputOrder(order);
    EXPECT_DOUBLE_EQ(StoredOrder(order)->frozen_margin, c.margin) << c.swap;
    EXPECT_DOUBLE_EQ(StoredOrder(order)->frozen_commission, 3) << c.swap;
    // Gives the freeze back before the next case; otherwise the account's frozen margin could not
    // be zero at the end of the test.
    Enter(&order, OrderStatus::DEAD, 1);
  }
  // Each leg's trade releases its own share at the leg's pre-settlement price.
  LmOrder order = Order("u", "9", "DCE.SP m2405&m2409", Direction::BUY, Offset::OPEN, 100, 1);
  core->InputOrder(order);
  // The fill prices of 4010 and 3905 differ from the pre-settlement prices of 4000 and 3900, so a
  // release priced by the fill would leave a remainder.
  LmTrade leg1 = Trade(order, "t1", 1, 4010, "DCE.m2405");
  LmTrade leg2 = Trade(order, "t2", 1, 3905, "DCE.m2409");
  // Buying the combination sells its second leg.
  leg2.direction = Direction::SELL;
  core->InputTrade(leg1);
  // 7900 was frozen and the first leg gave back its 4000.
  EXPECT_DOUBLE_EQ(StoredOrder(order)->frozen_margin, 3900);
  core->InputTrade(leg2);
  EXPECT_NEAR(StoredOrder(order)->frozen_margin, 0, 1e-9);
  EXPECT_NEAR(StoredOrder(order)->frozen_commission, 0, 1e-9);
  EXPECT_NEAR(Account("u")->frozen_margin, 0, 1e-9);
}

TEST_F(MoneyViewsTest, CommissionsAreSummedToTheCent) {
  rates->SetCommission("DCE.m2405", 0, 0.1);
  LmOrder a = Order("u", "1", "DCE.m2405", Direction::BUY, Offset::OPEN, 4000, 1);
  core->InputOrder(a);
  core->InputTrade(Trade(a, "t1", 1, 4000));
  // Changed in the rate service alone, so the first trade keeps the 0.1 it was booked at.
  rates->SetCommission("DCE.m2405", 0, 0.2);
  LmOrder b = Order("u", "2", "DCE.m2405", Direction::BUY, Offset::OPEN, 4000, 1);
  core->InputOrder(b);
  core->InputTrade(Trade(b, "t2", 1, 4000));
  // Deliberately an exact comparison: in binary floating point 0.1 + 0.2 gives
  // 0.30000000000000004, which passes only if the sum is rounded to the cent.
  EXPECT_EQ(Account("u")->commission, 0.3);
}

// The pre-settlement price is NaN, so the margin is NaN too. It must be dropped with a soft
// assertion and not added, since one NaN in a sum would make the available money NaN from then on.
TEST_F(MoneyViewsTest, UnpricedMarginLeavesTheAccountAlone) {
  md->AddFuture("DCE.nopx", 10, kNaN);
  rates->SetMargin("DCE.nopx", 0.1, 0);
  rates->SetCommission("DCE.nopx", 0, 1.5);
  LmOrder order = Order("u", "1", "DCE.nopx", Direction::BUY, Offset::OPEN, 4000, 2);
  const int before = Asserts();
  core->InputOrder(order);
  auto a = Account("u");
  EXPECT_EQ(a->frozen_margin, 0);
  EXPECT_DOUBLE_EQ(a->frozen_commission, 3);  // priced at the limit price
  EXPECT_TRUE(std::isfinite(a->available));
  EXPECT_EQ(StoredOrder(order)->frozen_margin, 0);
  EXPECT_GT(Asserts(), before);
}

TEST_F(MoneyViewsTest, ExerciseFreezesOnceAndReleasesOnce) {
  LmExecOrder e;
  e.user_key = "u";
  e.investor_id = "u";
  e.exec_order_id = "e1";
  e.exchange_id = "DCE";
  e.instrument_id = "m2405-C-4000";
  e.volume = 2;
  e.direction = hwlib::future::PosiDirection::LONG;
  e.offsetflag = Offset::CLOSE;
  e.hedge_flag = OrderHedgeFlag::SPECULATION;
  struct Step {
    const char* sysid;
    hwlib::future::ExecOrderResultType result;
    double frozen;
  } steps[] = {
      {"", hwlib::future::ExecOrderResultType::UNKNOWN, 8000},   // waits: 0.1 x 4000 x 10 x 2
      {"", hwlib::future::ExecOrderResultType::UNKNOWN, 8000},   // the same state again
      {"S1", hwlib::future::ExecOrderResultType::UNKNOWN, 0},    // accepted
      {"S1", hwlib::future::ExecOrderResultType::SUCCESS, 0},    // again
      {"S1", hwlib::future::ExecOrderResultType::CANCELED, 0},   // cancelled after release
      {"", hwlib::future::ExecOrderResultType::UNKNOWN, 8000},   // waits again (a verdict taken back)
      {"", hwlib::future::ExecOrderResultType::UNKNOWN, 8000},   // the same state again
      {"S2", hwlib::future::ExecOrderResultType::UNKNOWN, 0},    // accepted: released once more
  };
  // All rows drive the same exercise order, so each expectation depends on the state the row
  // before it left behind; reordering the rows changes the results.
  for (const auto& s : steps) {
    e.exchange_exec_order_sysid = s.sysid;
    e.exec_result = s.result;
    core->InputExecOrder(e);
    EXPECT_DOUBLE_EQ(Account("u")->frozen_margin, s.frozen) << s.sysid << " " << int(s.result);
  }
  // One cancelled while waiting releases it.
  e.exec_order_id = "e2";
  e.exchange_exec_order_sysid = "";
  e.exec_result = hwlib::future::ExecOrderResultType::UNKNOWN;
  // A new key is at its first sight and freezes. e1 ended released, so the 8000 belongs to e2
  // alone.
  core->InputExecOrder(e);
  EXPECT_DOUBLE_EQ(Account("u")->frozen_margin, 8000);
  e.exec_result = hwlib::future::ExecOrderResultType::CANCELED;
  core->InputExecOrder(e);
  EXPECT_DOUBLE_EQ(Account("u")->frozen_margin, 0);
}

TEST_F(MoneyViewsTest, TransfersAndAdjustments) {
  hwlib::future::TransferMoney t("u");
  t.amount = 500;
  t.is_deposit = false;
  core->InputTransfer(t, 7);
  EXPECT_DOUBLE_EQ(Account("u")->withdraw, 500);
  EXPECT_DOUBLE_EQ(Account("u")->available, 1000000 - 500);
  t.currency = "USD";
  t.is_deposit = true;
  // The other currency goes to an account of its own, which this transfer creates; the deposit on
  // the first account stays at 1000000.
  core->InputTransfer(t, 7);
  auto usd = core->Get<LmAccount>("u|0|USD");
  ASSERT_TRUE(usd);
  EXPECT_DOUBLE_EQ(usd->deposit, 500);
  EXPECT_DOUBLE_EQ(Account("u")->deposit, 1000000);
  // NaN amounts are ignored and set no flag.
  core->snap_changed = false;
  // The flag was cleared just above, so if it is set afterwards, one of the two NaN inputs did it.
  t.amount = kNaN;
  core->InputTransfer(t, 7);
  core->InputAdjustCommission(AccountKey("u"), kNaN);
  EXPECT_FALSE(core->snap_changed);
  core->InputAdjustCommission(AccountKey("u"), 12.5);
  EXPECT_DOUBLE_EQ(Account("u")->adjust_commission, 12.5);
  // The adjustment is charged like a commission: 1000000 - 500 - 12.5 = 999487.5.
  EXPECT_DOUBLE_EQ(Account("u")->available, 1000000 - 500 - 12.5);
  // Unlike a transfer, an adjustment does not create a missing account.
  core->InputAdjustCommission(AccountKey("ghost"), 1);
  EXPECT_FALSE(Account("ghost"));
  // A real account takes neither.
  core->db->ReplaceRecord<LmAccount>(AccountKey("real"), [](std::shared_ptr<LmAccount> a) {
    InitAccount("real", "real", 1, a);
    // This flag is what makes the account refuse the transfer and the adjustment below.
    a->is_real_account = true;
  });
  t.amount = 100;
  t.user_key = "real";
  t.currency = "CNY";
  core->InputTransfer(t, 1);
  core->InputAdjustCommission(AccountKey("real"), 3);
  EXPECT_EQ(Account("real")->deposit, 0);
  EXPECT_EQ(Account("real")->adjust_commission, 0);
}

TEST_F(MoneyViewsTest, OutsideTradingOnlyTransfersBook) {
  core->SetStatus(20240105, CoreStatus::SETTLED);
  LmOrder order = Order("u", "1", "DCE.m2405", Direction::BUY, Offset::OPEN, 4010, 10);
  core->InputOrder(order);
  EXPECT_EQ(Account("u")->frozen_margin, 0);
  EXPECT_EQ(StoredOrder(order)->frozen_margin, 40000);  // the order view runs in every status
  // A deposit is added to the earlier one, giving 1000000 + 1, even though the core is settled.
  OpenAccount("u", 1);
  EXPECT_DOUBLE_EQ(Account("u")->deposit, 1000001);
}

// Every figure a day of trades books, to the cent: partial fills of one order in one commit,
// a quote, a commission and a margin change between trades, and closes down to a flat
// position. Pinned against the views as they were when each view stored its own copy of a
// record per trade.
TEST_F(MoneyViewsTest, TradeFiguresToTheCent) {
  // Puts the user into group 7, which the commission and margin inputs further down are addressed
  // to.
  groups["u"] = 7;
  // Two history lots entered as a snapshot would, without prices of their own: the open price
  // averages them in at 0.
  SetPosition("u", "DCE.m2405", [](LmPosition& p) {
    // The volume and the lot must agree, because closes consume the lots. With no open price set,
    // the first fills average to (2 x 0 + 4005 + 2 x 4008) / 5 = 2404.20.
    p.subpos_long_spec.volume_his = 2;
    p.subpos_long_spec.his_position_details.push_back(Lot(2, 3950));
  });
  std::string figures;
  auto note = [&](const char* what) {
    auto a = Account("u");
    auto p = Position("u", "DCE.m2405");
    const auto& s = p->subpos_long_spec;
    char line[640];
    // Two decimals make the comparison one of cents. snprintf cuts a line that is too long instead
    // of overrunning the buffer.
    std::snprintf(line, sizeof line,
                  "%s: a %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f | p %d %d %d %d %.2f %.2f %.2f %.2f %.2f %.2f "
                  "%.2f %zu %zu\n",
                  what, a->margin, a->frozen_margin, a->frozen_commission, a->commission, a->close_profit,
                  a->position_profit, a->float_profit, a->available, a->balance, s.volume_his, s.volume_today,
                  s.volume_his_frozen, s.volume_today_frozen, s.open_price, s.position_price, s.margin,
                  s.position_profit, s.float_profit, s.close_profit, s.commission, s.his_position_details.size(),
                  s.today_position_details.size());
    figures += line;
  };
  auto trade = [&](const LmOrder& o, const char* id) {
    // The trade built here only supplies the key, so its volume of 1 and price of 0 do not matter:
    // t2 is found although it was entered with 2 contracts.
    auto t = core->Get<LmTrade>(Trade(o, id, 1, 0).GetKey());
    char line[256];
    std::snprintf(line, sizeof line, "%s: t %.2f %.2f %.2f %d %d\n", id, t->commission, t->close_profit_spec,
                  t->close_profit_by_open_spec, t->volume_close_spec, t->volume_close_today_spec);
    figures += line;
  };
  LmOrder open = Order("u", "1", "DCE.m2405", Direction::BUY, Offset::OPEN, 4010, 3);
  core->InputOrder(open);
  note("open order");
  // The second fill has to build on what the first one changed although both are stored together:
  // the margin covers all 5 contracts, 5 x 4000 = 20000.
  core->InputTrades({Trade(open, "t1", 1, 4005), Trade(open, "t2", 2, 4008)});
  trade(open, "t1");
  trade(open, "t2");
  note("two fills, one commit");
  Enter(&open, OrderStatus::DEAD, 0);  // filled
  // With a last price of 4020 the profit becomes (4020 - 2404.20) x 10 x 5 = 80790.
  md->SetLast("DCE.m2405", 4020);
  core->InputQuote("DCE.m2405");
  note("quote");
  rates->SetCommission("DCE.m2405", 0, 2.5);
  // Reprices what was already traded: 3 contracts at 2.5 make 7.5. The margin input that follows
  // does the same for the position, 5 x 0.12 x 4000 x 10 = 24000.
  core->InputCommission(7, "m2405", Direction::INVALID, Offset::INVALID);
  rates->SetMargin("DCE.m2405", 0.12, 0);
  core->InputMargin(7, "m2405", Direction::INVALID, PositionHedgeType::INVALID);
  note("rates");
  LmOrder close = Order("u", "2", "DCE.m2405", Direction::SELL, Offset::CLOSE, 3990, 4);
  core->InputOrder(close);
  note("close order");
  // Takes one contract of the history lot: (4001 - 4000) x 10 = 10 against the pre-settlement
  // price, (4001 - 3950) x 10 = 510 against the open price. Afterwards the averages are rebuilt
  // from the remaining lots, so the open price becomes (3950 + 4005 + 2 x 4008) / 4 = 3992.75.
  core->InputTrade(Trade(close, "t3", 1, 4001));
  trade(close, "t3");
  note("close one");
  // No commission input follows, so the 10.00 already booked stands and only the next trades cost
  // 1.25 per contract.
  rates->SetCommission("DCE.m2405", 0, 1.25);
  // t4 spans two lots: -10 from the last history contract and -60 from the one opened at 4005. t5
  // closes one opened at 4008 for -50. It counts no contract as today's, because t3 and t4 used up
  // the 3 opened today.
  core->InputTrades({Trade(close, "t4", 2, 3999), Trade(close, "t5", 1, 4003)});
  trade(close, "t4");
  trade(close, "t5");
  note("close three, one commit");
  Enter(&close, OrderStatus::DEAD, 0);
  LmOrder last = Order("u", "3", "DCE.m2405", Direction::SELL, Offset::CLOSE, 3990, 1);
  core->InputOrder(last);
  // Closes the last contract, opened at 4008, for 30, which brings the total close profit to 10 -
  // 70 - 50 + 30 = -80.
  core->InputTrade(Trade(last, "t6", 1, 4011));
  trade(last, "t6");
  note("flat");
  EXPECT_EQ(figures, R"(open order: a 0.00 12000.00 4.50 0.00 0.00 0.00 0.00 987995.50 1000000.00 | p 2 0 0 0 0.00 0.00 0.00 0.00 0.00 0.00 0.00 1 0
t1: t 1.50 0.00 0.00 0 0
t2: t 3.00 0.00 0.00 0 0
two fills, one commit: a 20000.00 0.00 0.00 4.50 0.00 0.00 0.00 979995.50 999995.50 | p 2 3 0 0 2404.20 2404.20 20000.00 0.00 0.00 0.00 4.50 1 2
quote: a 20000.00 0.00 0.00 4.50 0.00 80790.00 80790.00 1060785.50 1080785.50 | p 2 3 0 0 2404.20 2404.20 20000.00 80790.00 80790.00 0.00 4.50 1 2
rates: a 24000.00 0.00 0.00 7.50 0.00 80790.00 80790.00 1056782.50 1080782.50 | p 2 3 0 0 2404.20 2404.20 24000.00 80790.00 80790.00 0.00 7.50 1 2
close order: a 24000.00 0.00 10.00 7.50 0.00 80790.00 80790.00 1056772.50 1080782.50 | p 2 3 2 2 2404.20 2404.20 24000.00 80790.00 80790.00 0.00 7.50 1 2
t3: t 2.50 10.00 510.00 1 1
close one: a 19200.00 0.00 7.50 10.00 10.00 590.00 1090.00 981382.50 1000590.00 | p 1 3 1 2 3992.75 4005.25 19200.00 590.00 1090.00 10.00 10.00 1 2
t4: t 2.50 -70.00 430.00 2 2
t5: t 1.25 -50.00 -50.00 1 0
close three, one commit: a 4800.00 0.00 3.75 13.75 -110.00 120.00 120.00 995192.50 999996.25 | p 0 1 0 0 4008.00 4008.00 4800.00 120.00 120.00 -110.00 13.75 0 1
t6: t 1.25 30.00 30.00 1 0
flat: a 0.00 0.00 3.75 15.00 -80.00 0.00 0.00 999901.25 999905.00 | p 0 0 0 0 0.00 0.00 0.00 0.00 0.00 -80.00 15.00 0 0
)");
}

}  // namespace
}  // namespace lm::testing

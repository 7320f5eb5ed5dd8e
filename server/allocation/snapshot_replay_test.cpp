// Cutting shares out of trades and exercise statements and replaying them on a day snapshot.
#include <gtest/gtest.h>

#include <cmath>

#include "allocation/snapshot_replay.h"
#include "front_core/front_core_test_fakes.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::PositionHedgeType;

// The halves in both signs pin rounding away from zero: -0.005 is -0.5 cents and becomes -0.01.
TEST(SnapshotReplay, RoundAndAdjustVolume) {
  for (auto [x, want] : std::vector<std::pair<double, double>>{
           {0.125, 0.13}, {-0.125, -0.13}, {66.666, 66.67}, {0.004, 0}, {-0.005, -0.01}, {2, 2}}) {
    EXPECT_DOUBLE_EQ(Round(x), want) << x;
  }
  struct Case {
    int today, his, n, want_today, want_his;
  };
  // In the first row 2 of the 4 lots come from today and 2 from history, leaving 0 and 3. The rows
  // with n = 9 and n = 10 ask for more than the 7 lots held and stop at zero. The negative row
  // raises today's lots only.
  for (auto c : std::vector<Case>{{2, 5, 4, 0, 3}, {2, 5, 10, 0, 0}, {2, 5, 9, 0, 0}, {2, 5, -3, 5, 5},
                                  {2, 5, 2, 0, 5}, {2, 5, 1, 1, 5}, {0, 0, 1, 0, 0}}) {
    hwlib::future::SubPosition sub;
    sub.volume_today = c.today;
    sub.volume_his = c.his;
    AdjustVolume(sub, c.n);
    EXPECT_EQ(sub.volume_today, c.want_today) << c.n;
    EXPECT_EQ(sub.volume_his, c.want_his) << c.n;
  }
}

TEST(SnapshotReplay, GenerateShares) {
  DbTrade source;
  source.user_key = "8001";
  source.volume = 10;
  source.commission = 10;
  source.close_profit = 77;
  source.volume_multiple = 10;
  source.price = 5;
  Trader front;
  front.id = 42;
  front.trader_type = TraderType::FRONT;
  // Three of ten lots: the commission is 10 / 10 * 3 = 3 and the weight is 3 lots times the
  // multiple of 10.
  auto t = GenerateTrade("f1", 3, source, front);
  EXPECT_EQ(std::string(t.user_key), "f1");
  EXPECT_EQ(std::string(t.investor_id), "f1");
  EXPECT_EQ(std::string(t.user_id), "f1");
  EXPECT_EQ(t.volume, 3);
  EXPECT_DOUBLE_EQ(t.commission, 3);
  EXPECT_EQ(t.weight, 30);
  EXPECT_DOUBLE_EQ(t.close_profit, 77);
  EXPECT_EQ(t.lm_account_id, 42);
  EXPECT_FALSE(t.is_real_account);
  Trader backend = front;
  backend.trader_type = TraderType::BACKEND;
  EXPECT_TRUE(GenerateTrade("f1", 3, source, backend).is_real_account);

  DbExerciseStatement s;
  s.volume = 4;
  s.price = 2.5;
  // This amount does not match price times lots, so a share cut from it (999 / 4) could not pass
  // for the expected 2.5.
  s.amount = 999;
  s.profit = 40;
  s.commission = 8;
  auto e = GenerateExecStatement("f1", 1, s);
  EXPECT_EQ(e.user_key, "f1");
  EXPECT_DOUBLE_EQ(e.amount, 2.5);  // price times lots, not a share of the amount
  EXPECT_DOUBLE_EQ(e.profit, 10);
  EXPECT_DOUBLE_EQ(e.commission, 2);
}

// One front account f1 that starts with 2 long speculation lots of cu2605 from history at 100. The
// members live through a whole test, so each Replay builds on the result of the one before.
class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With multiplier 10, settlement 110 and margin 50 a lot, one lot held at 100 is worth 100 of
    // profit on the long side.
    auto cu = md_.Add("SHFE", "cu2605", hwlib::md::ProductClass::FUTURE, 10);
    cu->settlement = 110;
    cu->base->margin = 50;
    md_.Add("CFFEX", "IO2606-C-4000", hwlib::md::ProductClass::OPTION, 100);
    md_.Add("SHFE", "cu2605C70000", hwlib::md::ProductClass::OPTION, 5);
    trader_.id = 1;
    trader_.trader_name = "f1";
    trader_.trader_type = TraderType::FRONT;
    account_ = std::make_shared<LmAccount>();
    account_->user_key = "f1";
    auto p = Position("cu2605");
    // The history lots have no detail entries; the detail lists hold only what a replay adds.
    p->subpos_long_spec.volume_his = 2;
    p->subpos_long_spec.open_price = p->subpos_long_spec.position_price = 100;
    p->subpos_long_spec.margin = 100;
    p->subpos_long_spec.close_profit = 5;
    positions_["cu2605"] = p;
  }
  std::shared_ptr<LmPosition> Position(const std::string& ins) {
    auto p = std::make_shared<LmPosition>();
    p->user_key = "f1";
    p->exchange_id = ins.rfind("IO", 0) == 0 ? "CFFEX" : "SHFE";
    p->instrument_id = ins;
    return p;
  }
  // Each trade carries commission 1 and close profit 20. The close profit counts on a close only;
  // the opening branch does not read it.
  DbTrade Trade(const std::string& ins, Direction d, Offset o, int n, double price) {
    DbTrade t;
    t.user_key = "f1";
    t.exchange_id = "SHFE";
    t.instrument_id = ins;
    t.direction = d;
    t.offset = o;
    t.hedge_flag = OrderHedgeFlag::SPECULATION;
    t.volume = n;
    t.price = price;
    t.commission = 1;
    t.close_profit = 20;
    t.trading_day = 20261217;
    return t;
  }
  bool Replay(const std::vector<DbTrade>& trades, std::string* err = nullptr) {
    return UpdateSnapsFromTrades(trades, md_, trader_, account_, positions_, logger_, err);
  }

  testing::FakeMdService md_;
  Trader trader_;
  std::shared_ptr<LmAccount> account_;
  PositionMap positions_;
  jotlog::Logger logger_;
};

TEST_F(ReplayTest, OpeningReaveragesAndClosingScales) {
  // One lot at 103 joins two at 100: (103 + 200) / 3 = 101.
  ASSERT_TRUE(Replay({Trade("cu2605", Direction::BUY, Offset::OPEN, 1, 103)}));
  // This reference stays good over the next Replay because the position is changed in place and
  // not emptied.
  auto& sub = positions_["cu2605"]->subpos_long_spec;
  EXPECT_DOUBLE_EQ(sub.open_price, 101);
  EXPECT_EQ(sub.Volume(), 3);
  EXPECT_DOUBLE_EQ(sub.margin, 150);
  EXPECT_DOUBLE_EQ(sub.market_value, 3 * 10 * 110);
  EXPECT_DOUBLE_EQ(sub.float_profit, 1 * 10 * (110 - 101));  // today's lots only
  EXPECT_DOUBLE_EQ(sub.position_profit, 3 * 10 * (110 - 101));
  // A margin of 100 does not divide evenly by three, so the close below also shows the rounding to
  // cents.
  sub.margin = 100;
  // A SELL CLOSE takes the long lots: one of three leaves the margin at two thirds.
  ASSERT_TRUE(Replay({Trade("cu2605", Direction::SELL, Offset::CLOSE, 1, 105)}));
  EXPECT_DOUBLE_EQ(sub.margin, 66.67);
  // The starting 5 plus the 20 of the closing trade; the opening trade's 20 was not added.
  EXPECT_DOUBLE_EQ(sub.close_profit, 25);
  EXPECT_EQ(sub.Volume(), 2);
  EXPECT_TRUE(sub.today_position_details.empty());  // the today detail went first
  EXPECT_DOUBLE_EQ(account_->commission, 2);
  EXPECT_DOUBLE_EQ(account_->margin, 66.67);
}

TEST_F(ReplayTest, MissingPositionsAndUnknownInstruments) {
  // A close of an unheld instrument is skipped; the later trades apply and the account is
  // recomputed; the emptied position leaves the map and the totals.
  md_.Add("SHFE", "rb2605", hwlib::md::ProductClass::FUTURE, 10);
  // Both trades are charged, which gives the commission of 2 below although the first one finds no
  // position.
  ASSERT_TRUE(Replay({Trade("rb2605", Direction::SELL, Offset::CLOSE, 1, 1),
                      Trade("cu2605", Direction::SELL, Offset::CLOSE, 2, 100)}));
  EXPECT_FALSE(positions_.count("rb2605"));
  EXPECT_FALSE(positions_.count("cu2605"));
  EXPECT_DOUBLE_EQ(account_->commission, 2);
  EXPECT_DOUBLE_EQ(account_->margin, 0);
  EXPECT_DOUBLE_EQ(account_->close_profit, 0);

  // An opening trade creates the position; a short one counts its profit negated.
  ASSERT_TRUE(Replay({Trade("cu2605", Direction::SELL, Offset::OPEN, 2, 100)}));
  // The earlier position was erased, so this is a new object with lots from the opening trade
  // alone.
  auto& shorts = positions_.at("cu2605")->subpos_short_spec;
  EXPECT_EQ(shorts.volume_today, 2);
  EXPECT_DOUBLE_EQ(shorts.position_profit, -2 * 10 * (110 - 100));
  EXPECT_EQ(shorts.today_position_details.size(), 1u);

  // An unknown instrument refuses the whole replay before anything changes.
  std::string err;
  const double commission = account_->commission;
  // The first trade alone would be valid. It must not be applied either, because the instruments
  // of all trades are looked up before any is replayed.
  EXPECT_FALSE(Replay({Trade("cu2605", Direction::SELL, Offset::OPEN, 1, 100), Trade("zz999", Direction::BUY,
                                                                                    Offset::OPEN, 1, 1)},
                      &err));
  EXPECT_EQ(err, "合约:zz999不存在");
  EXPECT_EQ(shorts.volume_today, 2);
  EXPECT_DOUBLE_EQ(account_->commission, commission);
}

TEST_F(ReplayTest, ExerciseStatements) {
  struct Case {
    std::string exchange, ins;
    double want_profit;
  };
  // The two cases differ in exchange and instrument: the profit of 30 reaches the account for
  // CFFEX and stays off it for SHFE.
  for (const auto& c : std::vector<Case>{{"CFFEX", "IO2606-C-4000", 30}, {"SHFE", "cu2605C70000", 0}}) {
    SCOPED_TRACE(c.ins);
    // A new account for each case starts the commission and profit sums from zero.
    account_ = std::make_shared<LmAccount>();
    auto p = Position(c.ins);
    p->subpos_long_spec.volume_his = 3;
    p->subpos_long_spec.margin = 90;
    positions_[c.ins] = p;
    DbExerciseStatement s;
    s.exchange_id = c.exchange;
    s.instrument_id = c.ins;
    s.direction = Direction::BUY;
    s.hedge_type = PositionHedgeType::SPECULATION;
    s.volume = 1;
    s.profit = 30;
    s.commission = 2;
    UpdateSnapsFromExecStatement({s}, account_, positions_, logger_);
    EXPECT_DOUBLE_EQ(account_->option_exec_profit, c.want_profit);
    EXPECT_DOUBLE_EQ(account_->option_exec_commission, 2);
    EXPECT_EQ(p->subpos_long_spec.Volume(), 2);
    // Two of three lots remain, so the margin goes from 90 to 60.
    EXPECT_DOUBLE_EQ(p->subpos_long_spec.margin, 60);
    // A statement without a position ends the replay: the account is not recomputed.
    s.instrument_id = "none";
    // No sum of the margins here gives -1, so the value survives only if the recomputation did not
    // run.
    account_->margin = -1;
    // Two statements go in, but the replay ends at the first: the commission rises from 2 to 4,
    // not to 6.
    UpdateSnapsFromExecStatement({s, s}, account_, positions_, logger_);
    EXPECT_DOUBLE_EQ(account_->option_exec_commission, 4);
    EXPECT_DOUBLE_EQ(account_->margin, -1);
    positions_.erase(c.ins);
  }
}

}  // namespace
}  // namespace lm

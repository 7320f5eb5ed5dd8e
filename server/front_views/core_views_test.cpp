// The views and the checker built by BuildFrontCoreViews inside a real front core, driven
// through the core's own inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "front_core/account_helpers.h"
#include "front_views/views_test_fakes.h"
#include "front_views/views_test_orders.h"
#include "front_views/front_core_calculator.h"
#include "front_views/front_views.h"
#include "front_views/view_util.h"
#include "jotlog/jotlog.h"

namespace lm::testing {
namespace {

using front_views_detail::AccountKey;
using front_views_detail::PositionKey;
using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::OrderStatus;
using hwlib::future::PositionHedgeType;
using hwlib::future::PriceType;

// Each test gets a fresh core on fake market data and rate services, already trading. Tests feed
// the core's inputs and read the records back from its database, so they compare what the views
// really wrote. A user needs a Deposit before Place can succeed, because the checker refuses a
// user without an account.
class CoreViewsTest : public ::testing::Test {
 protected:
  CoreViewsTest() : md(std::make_shared<ViewsMdService>()), rates(std::make_shared<ViewsRateService>()) {
    jotlog::SetOutput(&log_text);
    auto m = md->AddFuture("DCE.m2405", 10, 4000);
    m->upper_limit = 4400;
    m->lower_limit = 3600;
    auto cu = md->AddFuture("SHFE.cu2405", 5, 70000);
    cu->upper_limit = 77000;
    cu->lower_limit = 63000;
    rates->SetMargin("DCE.m2405", 0.11, 0);
    rates->SetMargin("SHFE.cu2405", 0.07, 3.3);
    rates->SetCommission("DCE.m2405", 0.0001, 1.1);
    rates->SetCommission("SHFE.cu2405", 0.00005, 0.7);
    core = CreateFrontCoreWithViews(nullptr, nullptr, md, rates, nullptr, logger);
    // Trading has to be on before the first order: in other states the account view ignores
    // orders, exercise orders and trades. Transfers are booked in any state.
    core->SetStatus(20240105, CoreStatus::TRADING, nullptr);
  }
  // The log output is set globally and points at log_text, a member, so it is unhooked before the
  // members are destroyed.
  ~CoreViewsTest() override { jotlog::SetOutput(nullptr); }

  void Deposit(const std::string& user, double amount) {
    hwlib::future::TransferMoney t(user);
    t.amount = amount;
    t.is_deposit = true;
    core->InputTransfer(t, 1);
  }

  static hwlib::future::InsertOrder Request(const std::string& user, const std::string& symbol, Direction d,
                                            Offset o, double price, int volume) {
    return LimitOrder(user, symbol, d, o, price, volume);
  }

  // Checks the request with the core and enters it ALIVE when accepted; answers the order id
  // or "" with the refusal in *msg.
  std::string Place(const hwlib::future::InsertOrder& r, std::string* msg = nullptr) {
    // A refusal returns before next_id moves, so ids number the accepted orders only. msg is
    // written on refusal alone and keeps its old text when the request is accepted.
    std::string reason;
    if (!core->CheckInsertOrderValidity(r, &reason)) {
      if (msg) *msg = reason;
      return "";
    }
    const std::string id = std::to_string(++next_id);
    core->InputOrder(hwlib::future::OrderBase::MakeKey(r.user_key, id),
                     [&](std::shared_ptr<LmOrder>& o) {
                       o->user_key = r.user_key;
                       o->user_id = r.user_key;
                       o->investor_id = r.user_key;
                       o->order_id = id;
                       // Fill copies this id into its trades and into their keys; it is what ties
                       // a trade to its order, so it must differ between orders.
                       o->exchange_order_id = "x" + id;
                       o->exchange_id = r.exchange_id;
                       o->instrument_id = r.instrument_id;
                       o->direction = r.direction;
                       o->offset = r.offset;
                       o->hedge_flag = r.hedge_flag;
                       o->price_type = r.price_type;
                       o->volume_condition = r.volume_condition;
                       o->time_condition = r.time_condition;
                       o->force_close_reason = hwlib::future::ForceCloseReason::NOT_FORCE_CLOSE;
                       o->limit_price = r.limit_price;
                       o->volume_orign = r.volume;
                       o->volume_left = r.volume;
                       o->status = OrderStatus::ALIVE;
                       o->lm_account_id = 1;
                     },
                     false);
    return id;
  }

  // Null when there is no such record; the account and position getters below answer the same way.
  std::shared_ptr<const LmOrder> GetOrder(const std::string& user, const std::string& id) {
    auto node = core->GetDb()->GetReader(0)->GetNode<LmOrder>(hwlib::future::OrderBase::MakeKey(user, id));
    return node ? node->content : nullptr;
  }
  std::shared_ptr<const LmAccount> GetAccount(const std::string& user) {
    auto node = core->GetDb()->GetReader(0)->GetNode<LmAccount>(AccountKey(user));
    return node ? node->content : nullptr;
  }
  std::shared_ptr<const LmPosition> GetPosition(const std::string& user, const std::string& symbol) {
    auto node = core->GetDb()->GetReader(0)->GetNode<LmPosition>(PositionKey(user, symbol));
    return node ? node->content : nullptr;
  }

  void UpdateOrder(const std::string& user, const std::string& id, int volume_left) {
    core->InputOrder(hwlib::future::OrderBase::MakeKey(user, id),
                     [&](std::shared_ptr<LmOrder>& o) {
                       o->volume_left = volume_left;
                       // A full fill ends the order with volume_left 0. For a DEAD order the
                       // account view takes -volume_left as the volume to freeze, which is then 0,
                       // so only the trade releases money.
                       if (volume_left == 0) o->status = OrderStatus::DEAD;
                     },
                     false);
  }
  // volume_left must stay untouched, because it is the volume still to be released. With 4 of 10
  // contracts traded it is 6, and the account view turns it into -6.
  void Cancel(const std::string& user, const std::string& id) {
    core->InputOrder(hwlib::future::OrderBase::MakeKey(user, id),
                     [&](std::shared_ptr<LmOrder>& o) { o->status = OrderStatus::DEAD; }, false);
  }
  // Enters one fill as its two inputs, the trade and the order's new volume_left, in the sequence
  // trade_first picks. Either sequence has to end in the same sums. The order must exist, and
  // volume must not exceed its volume_left.
  void Fill(const std::string& user, const std::string& id, int volume, double price, bool trade_first) {
    auto order = GetOrder(user, id);
    const int left = order->volume_left - volume;
    if (!trade_first) UpdateOrder(user, id, left);
    // The running number keeps the keys of several fills of one order apart; a repeated key would
    // name the same trade record.
    const std::string trade_id = id + "-" + std::to_string(++next_trade);
    core->InputTrade(hwlib::future::TradeBase::MakeKey(user, trade_id, order->exchange_order_id),
                     [&](std::shared_ptr<LmTrade>& t) {
                       t->user_key = order->user_key;
                       t->user_id = order->user_id;
                       t->investor_id = order->investor_id;
                       t->order_id = id;
                       t->exchange_order_id = order->exchange_order_id;
                       t->exchange_trade_id = trade_id;
                       t->exchange_id = order->exchange_id;
                       t->instrument_id = order->instrument_id;
                       t->direction = order->direction;
                       t->offset = order->offset;
                       t->hedge_flag = order->hedge_flag;
                       t->volume = volume;
                       t->price = price;
                       t->lm_account_id = 1;
                     },
                     false);
    if (trade_first) UpdateOrder(user, id, left);
  }

  std::ostringstream log_text;
  // Declared before core and so destroyed after it: the account view holds a reference to its
  // logger, not a copy.
  jotlog::Logger logger;
  std::shared_ptr<ViewsMdService> md;
  std::shared_ptr<ViewsRateService> rates;
  std::shared_ptr<FrontCore> core;
  int next_id = 0;
  int next_trade = 0;
};

TEST_F(CoreViewsTest, OrderFillCancelThroughEveryView) {
  Deposit("u", 100000);
  std::string msg;
  // Margin 0.11 x 4000 x 10 = 4400 and commission 0.0001 x 4010 x 10 + 1.1 = 5.11 per lot.
  const std::string id = Place(Request("u", "DCE.m2405", Direction::BUY, Offset::OPEN, 4010, 10), &msg);
  ASSERT_FALSE(id.empty()) << msg;
  EXPECT_NEAR(GetOrder("u", id)->frozen_margin, 44000, 1e-6);
  EXPECT_NEAR(GetAccount("u")->frozen_margin, 44000, 1e-6);
  EXPECT_NEAR(GetAccount("u")->frozen_commission, 51.1, 1e-6);
  // The trade comes while the order still shows 10 left, and the order update to 6 follows. The
  // release must happen once over both inputs: 6 x 4400 = 26400 stays frozen and 4 x 4400 = 17600
  // becomes used margin.
  Fill("u", id, 4, 4005, true);
  EXPECT_NEAR(GetOrder("u", id)->frozen_margin, 26400, 1e-6);
  EXPECT_NEAR(GetAccount("u")->frozen_margin, 26400, 1e-6);
  EXPECT_NEAR(GetAccount("u")->margin, 17600, 1e-6);
  EXPECT_NEAR(GetAccount("u")->commission, 20.42, 1e-9);  // 4 x (4.005 + 1.1), to the cent
  EXPECT_EQ(GetPosition("u", "DCE.m2405")->subpos_long_spec.volume_today, 4);
  Cancel("u", id);
  EXPECT_NEAR(GetOrder("u", id)->frozen_margin, 0, 1e-6);
  auto a = GetAccount("u");
  EXPECT_NEAR(a->frozen_margin, 0, 1e-6);
  EXPECT_NEAR(a->frozen_commission, 0, 1e-6);
  EXPECT_NEAR(a->available, 100000 - 17600 - 20.42, 1e-6);
  // A quote reaches the position-account view through the market data listener.
  md->SetLast("DCE.m2405", 4025);
  core->FlushQuotes();  // at the end of the loop's turn
  // Profit runs from the trade price 4005, not from the limit 4010: 20 x 10 x 4 = 800.
  EXPECT_NEAR(GetAccount("u")->position_profit, (4025 - 4005) * 10 * 4, 1e-6);
  // The checker sees the account as the views left it.
  EXPECT_TRUE(Place(Request("u", "DCE.m2405", Direction::BUY, Offset::OPEN, 4010, 20), &msg).empty());
  EXPECT_EQ(msg, "账户可用余额不足, 无法开仓");
  EXPECT_TRUE(Place(Request("u", "DCE.m2405", Direction::SELL, Offset::CLOSE, 4010, 5), &msg).empty());
  EXPECT_EQ(msg, "账户持仓量不足, 无法平仓");
  // Closing exactly the 4 contracts held is the accepted boundary, where 5 was refused just above.
  // The alive close order then reserves all 4 on the long side, since a SELL closes a long.
  EXPECT_FALSE(Place(Request("u", "DCE.m2405", Direction::SELL, Offset::CLOSE, 4010, 4), &msg).empty());
  EXPECT_EQ(GetPosition("u", "DCE.m2405")->subpos_long_spec.VolumeFrozen(), 4);
}

TEST_F(CoreViewsTest, ChecksRefuseOutsideTrading) {
  Deposit("u", 100000);
  std::string msg;
  core->SetStatus(20240105, CoreStatus::SETTLED, nullptr);
  // The account exists and has money here, so the refusal can come from the status alone.
  EXPECT_TRUE(Place(Request("u", "DCE.m2405", Direction::BUY, Offset::OPEN, 4010, 1), &msg).empty());
  EXPECT_EQ(msg, "非交易状态, 无法下单");
  core->SetStatus(20240108, CoreStatus::TRADING, nullptr);  // an empty snapshot clears the accounts
  EXPECT_TRUE(Place(Request("u", "DCE.m2405", Direction::BUY, Offset::OPEN, 4010, 1), &msg).empty());
  EXPECT_EQ(msg, "没有对应的账户信息, 无法下单");
  // The transfer creates the account again, after which the request refused two lines earlier
  // passes.
  Deposit("u", 100000);
  EXPECT_FALSE(Place(Request("u", "DCE.m2405", Direction::BUY, Offset::OPEN, 4010, 1), &msg).empty()) << msg;
}

TEST_F(CoreViewsTest, TradeBeforeItsOrder) {
  Deposit("u", 100000);
  // The trade of order "1" arrives first and waits in the core; the order then arrives with 2 traded.
  core->InputTrade(hwlib::future::TradeBase::MakeKey("u", "t1", "x1"),
                   [](std::shared_ptr<LmTrade>& t) {
                     t->user_key = "u";
                     t->investor_id = "u";
                     t->order_id = "1";
                     t->exchange_order_id = "x1";
                     t->exchange_trade_id = "t1";
                     t->exchange_id = "DCE";
                     t->instrument_id = "m2405";
                     t->direction = Direction::BUY;
                     t->offset = Offset::OPEN;
                     t->hedge_flag = OrderHedgeFlag::SPECULATION;
                     t->volume = 2;
                     t->price = 4000;
                   },
                   false);
  // No position may appear from a trade whose order is unknown; the trade is booked only once the
  // order below arrives with the same exchange_order_id.
  EXPECT_FALSE(GetPosition("u", "DCE.m2405"));
  core->InputOrder(hwlib::future::OrderBase::MakeKey("u", "1"),
                   [](std::shared_ptr<LmOrder>& o) {
                     o->user_key = "u";
                     o->user_id = "u";
                     o->investor_id = "u";
                     o->order_id = "1";
                     o->exchange_order_id = "x1";
                     o->exchange_id = "DCE";
                     o->instrument_id = "m2405";
                     o->direction = Direction::BUY;
                     o->offset = Offset::OPEN;
                     o->hedge_flag = OrderHedgeFlag::SPECULATION;
                     o->price_type = PriceType::LIMIT;
                     o->limit_price = 4000;
                     o->volume_orign = 5;
                     // 5 ordered less the 2 of the waiting trade: the order's own count already
                     // includes that trade when it arrives.
                     o->volume_left = 3;
                     o->status = OrderStatus::ALIVE;
                   },
                   false);
  // Three lots stay frozen, 13200. Freezing all 5 would give 22000, and taking the waiting trade
  // off the remaining 3 again would leave 4400.
  EXPECT_NEAR(GetOrder("u", "1")->frozen_margin, 3 * 4400, 1e-6);
  EXPECT_NEAR(GetAccount("u")->frozen_margin, 3 * 4400, 1e-6);
  EXPECT_EQ(GetPosition("u", "DCE.m2405")->subpos_long_spec.volume_today, 2);
  EXPECT_EQ(GetOrder("u", "1")->trade_key_set.size(), 1u);
}

// Random orders, fills, cancels and quotes for a few accounts. After every input each account's
// frozen and used margin and frozen commission equal what its alive orders and positions give
// when priced afresh, and every position's frozen contracts equal its alive close orders' rest.
TEST_F(CoreViewsTest, RandomSequenceKeepsTheSumsExact) {
  const std::vector<std::string> users = {"a", "b", "c"};
  const std::vector<std::string> symbols = {"DCE.m2405", "SHFE.cu2405"};
  for (const auto& u : users) Deposit(u, 3e6);
  auto calc = core->GetCalculator();
  // The fixed seed makes a run of the same build repeat itself, so the step number in a failure
  // message leads back to the failing input.
  std::mt19937 rng(20240105);
  // Gives 0 to n - 1. n must be above 0, which is why the fill and cancel branches first test that
  // the user has alive orders.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The test's own list of what should be alive. Ids leave it on a full fill or a cancel, so each
  // listed order has volume_left of at least 1.
  std::map<std::string, std::vector<std::string>> alive;  // user -> alive order ids
  int placed = 0, refused = 0, fills = 0;

  // Recomputes each user's sums from nothing and compares them with the running ones the views
  // keep by adding and subtracting. A missed or doubled release shows at the very step that caused
  // it.
  auto check = [&](int step) {
    for (const auto& u : users) {
      double fm = 0, fc = 0, margin = 0;
      std::map<std::string, int> frozen_close;  // position key + side -> contracts
      for (const auto& id : alive[u]) {
        auto o = GetOrder(u, id);
        auto ins = md->GetInstrument(o->Symbol(), false);
        // Frozen commission is priced at the order's limit price, while frozen margin below uses
        // the previous settlement price. Both cover only the contracts not yet traded.
        fc += calc->CalcCommission(u, o->Symbol(), o->direction, o->offset, o->limit_price, o->volume_left);
        if (o->offset == Offset::OPEN) {
          fm += calc->CalcMargin(u, o->Symbol(), o->direction, o->hedge_flag, ins->pre_settlement, o->volume_left);
        } else {
          // A close works on the opposite side, so a SELL of DCE.m2405 counts under
          // "DCE.m2405|long".
          frozen_close[o->Symbol() + (o->direction == Direction::SELL ? "|long" : "|short")] += o->volume_left;
        }
      }
      for (const auto& s : symbols) {
        auto p = GetPosition(u, s);
        if (!p) continue;
        auto ins = md->GetInstrument(s, false);
        for (const auto* sp : {&p->subpos_long_spec, &p->subpos_long_other, &p->subpos_short_spec,
                               &p->subpos_short_other}) {
          margin += calc->CalcSubPositionMargin(u, ins, *sp);
          ASSERT_GE(sp->volume_today, 0) << step;
          ASSERT_GE(sp->volume_his, 0) << step;
          int details = 0;
          for (const auto& d : sp->today_position_details) details += d->volume;
          for (const auto& d : sp->his_position_details) details += d->volume;
          // The volume is kept twice, as totals and as a list of details per opening; a close has
          // to lower both by the same amount.
          ASSERT_EQ(details, sp->Volume()) << step << " " << u << " " << s;
        }
        // operator[] yields 0 for a side without close orders, so this also proves that a filled
        // or cancelled close leaves nothing frozen.
        ASSERT_EQ(p->subpos_long_spec.VolumeFrozen(), frozen_close[s + "|long"]) << step << " " << u << " " << s;
        ASSERT_EQ(p->subpos_short_spec.VolumeFrozen(), frozen_close[s + "|short"]) << step << " " << u << " " << s;
      }
      auto a = GetAccount(u);
      ASSERT_NEAR(a->frozen_margin, fm, 1e-6) << "step " << step << " user " << u;
      ASSERT_NEAR(a->frozen_commission, fc, 1e-6) << "step " << step << " user " << u;
      ASSERT_NEAR(a->margin, margin, 1e-6) << "step " << step << " user " << u;
      ASSERT_TRUE(std::isfinite(a->available)) << step;
    }
  };

  for (int step = 0; step < 600; ++step) {
    const std::string u = users[pick(3)];
    // 0 to 3 places an order, 4 to 7 fills one, 8 cancels one and 9 moves a quote. A fill or
    // cancel for a user without alive orders falls through to the quote.
    const int action = pick(10);
    auto& mine = alive[u];
    if (action < 4) {
      const std::string symbol = symbols[pick(2)];
      auto ins = md->GetInstrument(symbol, false);
      const Direction d = pick(2) ? Direction::BUY : Direction::SELL;
      const bool open = pick(3) != 0;
      // One request in three closes, without looking at the position first, so some are refused.
      // On SHFE the offset is CLOSE_TODAY, as the contracts were opened in this same trading day.
      const Offset o = open ? Offset::OPEN : (symbol[0] == 'S' ? Offset::CLOSE_TODAY : Offset::CLOSE);
      const double price = ins->pre_settlement + (pick(21) - 10) * ins->PriceTick();
      const std::string id = Place(Request(u, symbol, d, o, price, 1 + pick(5)));
      if (id.empty()) {
        ++refused;
      } else {
        ++placed;
        mine.push_back(id);
      }
    } else if (action < 8 && !mine.empty()) {
      const int i = pick(static_cast<int>(mine.size()));
      auto o = GetOrder(u, mine[i]);
      // 1 up to the whole rest, so partial and full fills both occur.
      const int q = 1 + pick(o->volume_left);
      // Trading 0 to 2 below the limit makes the commission charged differ from the one frozen.
      // The release must still use the frozen price, or the frozen commission would drift.
      Fill(u, mine[i], q, o->limit_price - pick(3), pick(2) == 0);
      ++fills;
      // o was read before Fill, and the comparison relies on it still holding the earlier
      // volume_left: q equal to that means the order is now done.
      if (q == o->volume_left) mine.erase(mine.begin() + i);
    } else if (action < 9 && !mine.empty()) {
      const int i = pick(static_cast<int>(mine.size()));
      Cancel(u, mine[i]);
      mine.erase(mine.begin() + i);
    } else {
      const std::string symbol = symbols[pick(2)];
      auto ins = md->GetInstrument(symbol, false);
      md->SetLast(symbol, ins->pre_settlement + (pick(41) - 20) * ins->PriceTick());
    }
    core->FlushQuotes();  // each step is a turn of the loop
    check(step);
    // A failed ASSERT inside check leaves only the lambda, so the test has to stop itself here.
    if (HasFatalFailure()) return;
  }
  // Guards against a run that proves little: about 240 of the 600 steps try to place an order, and
  // the checks mean something only if many orders and fills got through.
  EXPECT_GT(placed, 100);
  EXPECT_GT(refused, 0);
  EXPECT_GT(fills, 100);
}

}  // namespace
}  // namespace lm::testing

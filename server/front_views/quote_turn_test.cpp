// Quotes through the real front core and its views: coalesced per symbol until the loop's
// turn ends, and priced only into the accounts holding the quoted symbol; a fill against a
// position of many lots leaves every published version as it read.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "front_core/front_core_json.h"
#include "front_views/views_test_fakes.h"
#include "front_views/front_views.h"
#include "front_views/view_util.h"
#include "jotlog/jotlog.h"

namespace lm::testing {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::OrderStatus;
using front_views_detail::AccountKey;
using front_views_detail::PositionKey;

struct Core {
  Core() : md(std::make_shared<ViewsMdService>()), rates(std::make_shared<ViewsRateService>()) {
    md->AddFuture("DCE.m2405", 10, 4000);
    md->AddFuture("DCE.m2409", 10, 3900);
    for (const char* s : {"DCE.m2405", "DCE.m2409"}) {
      rates->SetMargin(s, 0.1, 0);
      rates->SetCommission(s, 0, 1);
    }
    core = CreateFrontCoreWithViews(nullptr, nullptr, md, rates, nullptr, logger);
    core->SetStatus(20240105, CoreStatus::TRADING, nullptr);
  }

  void Deposit(const std::string& user) {
    hwlib::future::TransferMoney t(user);
    t.amount = 1e7;
    t.is_deposit = true;
    core->InputTransfer(t, 1);
  }
  // A long position of `lots` one-contract lots opened at 4000 minus the lot's number.
  void Hold(const std::string& user, const std::string& symbol, int lots) {
    core->InputPosition(PositionKey(user, symbol),
                        [&](std::shared_ptr<LmPosition> p) {
                          p->user_key = user;
                          p->investor_id = user;
                          p->exchange_id = symbol.substr(0, symbol.find('.'));
                          p->instrument_id = symbol.substr(symbol.find('.') + 1);
                          auto& s = p->subpos_long_spec;
                          s.volume_today = lots;
                          double amount = 0;
                          for (int i = 0; i < lots; ++i) {
                            auto lot = std::make_shared<hwlib::future::PositionDetail>();
                            lot->open_trading_day = 20240105;
                            lot->open_price = 4000 - i;
                            lot->open_exchange_trade_id = "h" + std::to_string(i);
                            lot->volume = 1;
                            amount += lot->open_price;
                            s.today_position_details.push_back(std::move(lot));
                          }
                          s.open_price = amount / lots;
                          s.position_price = s.open_price;
                          p->comb_long_spec.count = lots;
                        },
                        false);
  }
  // One order of one contract on symbol and its fill at price.
  void Fill(const std::string& user, const std::string& id, const std::string& symbol, Direction d, Offset o,
            double price) {
    const std::string exchange = symbol.substr(0, symbol.find('.'));
    const std::string instrument = symbol.substr(symbol.find('.') + 1);
    auto order = [&](OrderStatus status, int left) {
      core->InputOrder(hwlib::future::OrderBase::MakeKey(user, id),
                       [&](std::shared_ptr<LmOrder>& r) {
                         r->user_key = user;
                         r->user_id = user;
                         r->investor_id = user;
                         r->order_id = id;
                         r->exchange_order_id = "x" + id;
                         r->exchange_id = exchange;
                         r->instrument_id = instrument;
                         r->direction = d;
                         r->offset = o;
                         r->hedge_flag = OrderHedgeFlag::SPECULATION;
                         r->price_type = hwlib::future::PriceType::LIMIT;
                         r->limit_price = price;
                         r->volume_orign = 1;
                         r->volume_left = left;
                         r->status = status;
                       },
                       false);
    };
    order(OrderStatus::ALIVE, 1);
    core->InputTrade(hwlib::future::TradeBase::MakeKey(user, "t" + id, "x" + id),
                     [&](std::shared_ptr<LmTrade>& t) {
                       t->user_key = user;
                       t->investor_id = user;
                       t->order_id = id;
                       t->exchange_order_id = "x" + id;
                       t->exchange_trade_id = "t" + id;
                       t->exchange_id = exchange;
                       t->instrument_id = instrument;
                       t->direction = d;
                       t->offset = o;
                       t->hedge_flag = OrderHedgeFlag::SPECULATION;
                       t->volume = 1;
                       t->price = price;
                     },
                     false);
    order(OrderStatus::DEAD, 0);
  }

  std::shared_ptr<const LmPosition> Position(const std::string& user, const std::string& symbol) {
    auto node = core->GetDb()->GetReader(0)->GetNode<LmPosition>(PositionKey(user, symbol));
    return node ? node->content : nullptr;
  }
  std::shared_ptr<const LmAccount> Account(const std::string& user) {
    auto node = core->GetDb()->GetReader(0)->GetNode<LmAccount>(AccountKey(user));
    return node ? node->content : nullptr;
  }

  jotlog::Logger logger;
  std::shared_ptr<ViewsMdService> md;
  std::shared_ptr<ViewsRateService> rates;
  std::shared_ptr<FrontCore> core;
};

class QuoteTurnTest : public ::testing::Test {
 protected:
  QuoteTurnTest() { jotlog::SetOutput(nullptr); }
};

// Many accounts, one symbol quoted: the holders' positions and accounts are priced anew, every
// other record stays the very version it was; a holder that appears by a fill is priced too,
// and a position without its account creates none.
TEST_F(QuoteTurnTest, AQuoteTouchesOnlyTheHoldersOfItsSymbol) {
  Core c;
  std::vector<std::string> holders, others;
  for (int i = 0; i < 30; ++i) {
    const std::string user = "u" + std::to_string(i);
    c.Deposit(user);
    (i % 3 == 0 ? holders : others).push_back(user);
    c.Hold(user, i % 3 == 0 ? "DCE.m2405" : "DCE.m2409", 1 + i % 4);
  }
  c.Deposit("late");
  c.Fill("late", "1", "DCE.m2405", Direction::BUY, Offset::OPEN, 4000);  // a holder from a fill
  holders.push_back("late");
  c.Hold("nobody", "DCE.m2405", 1);  // no account for it
  c.md->SetLast("DCE.m2409", 3900);
  c.core->FlushQuotes();

  std::map<std::string, std::shared_ptr<const LmAccount>> accounts_before;
  std::map<std::string, std::shared_ptr<const LmPosition>> positions_before;
  for (const auto& user : others) {
    accounts_before[user] = c.Account(user);
    positions_before[user] = c.Position(user, "DCE.m2409");
  }
  const auto nobody_before = c.Position("nobody", "DCE.m2405");

  c.md->SetLast("DCE.m2405", 4010);
  c.core->FlushQuotes();
  for (const auto& user : holders) {
    SCOPED_TRACE(user);
    auto p = c.Position(user, "DCE.m2405");
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->last_price, 4010);
    EXPECT_DOUBLE_EQ(p->subpos_long_spec.position_profit,
                     (4010 - p->subpos_long_spec.position_price) * 10 * p->subpos_long_spec.Volume());
    EXPECT_DOUBLE_EQ(c.Account(user)->position_profit, p->PositionProfit());
  }
  for (const auto& user : others) {
    SCOPED_TRACE(user);
    EXPECT_EQ(c.Account(user), accounts_before[user]);
    EXPECT_EQ(c.Position(user, "DCE.m2409"), positions_before[user]);
  }
  EXPECT_EQ(c.Position("nobody", "DCE.m2405"), nobody_before);
  EXPECT_FALSE(c.Account("nobody"));
}

// A burst of quotes of one symbol inside one turn leaves the same records as its last quote
// alone; until the turn ends the records keep the price of the turn before.
TEST_F(QuoteTurnTest, ABurstInOneTurnEqualsItsLastQuote) {
  Core burst, single;
  for (Core* c : {&burst, &single}) {
    c->Deposit("u");
    c->Hold("u", "DCE.m2405", 5);
  }
  for (double last : {4100.0, 3900.0, 4055.0}) burst.md->SetLast("DCE.m2405", last);
  EXPECT_TRUE(std::isnan(burst.Position("u", "DCE.m2405")->last_price));
  burst.core->FlushQuotes();
  single.md->SetLast("DCE.m2405", 4055);
  single.core->FlushQuotes();
  EXPECT_DOUBLE_EQ(burst.Position("u", "DCE.m2405")->last_price, 4055);
  EXPECT_EQ(ToFrontCoreJson(*burst.Position("u", "DCE.m2405")), ToFrontCoreJson(*single.Position("u", "DCE.m2405")));
  EXPECT_EQ(ToFrontCoreJson(*burst.Account("u")), ToFrontCoreJson(*single.Account("u")));
}

// Fills against a position of lots spanning many chunks: each version read before a fill
// reads the same after it (lots, volumes, prices), and the new version closes the oldest lot
// and appends the new one.
TEST_F(QuoteTurnTest, FillsLeavePublishedVersionsOfManyLotsAsTheyRead) {
  Core c;
  c.Deposit("u");
  c.Hold("u", "DCE.m2405", 300);
  auto lots_of = [](const LmPosition& p) {
    std::vector<std::string> ids;
    for (const auto& d : p.subpos_long_spec.today_position_details) {
      ids.push_back(d->open_exchange_trade_id + ":" + std::to_string(d->volume));
    }
    return ids;
  };
  std::vector<std::pair<std::shared_ptr<const LmPosition>, std::string>> versions;
  for (int i = 0; i < 4; ++i) {
    auto p = c.Position("u", "DCE.m2405");
    versions.emplace_back(p, ToFrontCoreJson(*p));
    c.Fill("u", "c" + std::to_string(i), "DCE.m2405", Direction::SELL, Offset::CLOSE, 4001);
    c.Fill("u", "o" + std::to_string(i), "DCE.m2405", Direction::BUY, Offset::OPEN, 4002);
  }
  for (const auto& [p, json] : versions) EXPECT_EQ(ToFrontCoreJson(*p), json);
  const auto now = c.Position("u", "DCE.m2405");
  const auto ids = lots_of(*now);
  ASSERT_EQ(ids.size(), 300u);
  EXPECT_EQ(ids.front(), "h4:1");
  EXPECT_EQ(ids[295], "h299:1");
  EXPECT_EQ(ids.back(), "to3:1");
  EXPECT_EQ(now->subpos_long_spec.Volume(), 300);
  double amount = 0;
  for (const auto& d : now->subpos_long_spec.today_position_details) amount += d->volume * d->open_price;
  EXPECT_DOUBLE_EQ(now->subpos_long_spec.open_price, amount / 300);
}

}  // namespace
}  // namespace lm::testing

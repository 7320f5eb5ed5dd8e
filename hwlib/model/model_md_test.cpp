#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "base/date_time.h"
#include "model/model_md.h"

namespace {

using namespace hwlib::md;
using hwlib::ContentNode;

constexpr int64_t kSecond = 1000000000LL;
constexpr int64_t kJan5At1030 = 1704421800LL * kSecond;  // 2024-01-05 10:30:00 UTC+8
constexpr int64_t kJan5At2105 = 1704459900LL * kSecond;  // 2024-01-05 21:05:00 UTC+8

std::shared_ptr<ContentNode<Instrument>> Node(const std::string& key, TradeStatus status) {
  auto node = std::make_shared<ContentNode<Instrument>>(key);
  auto ins = std::make_shared<Instrument>();
  ins->symbol = key;
  ins->trade_status = status;
  node->content = ins;
  return node;
}

Instrument OnExchange(const char* exchange, ProductClass product_class = ProductClass::FUTURE) {
  Instrument ins;
  ins.base->product->exchange_id = exchange;
  ins.base->product->product_class = product_class;
  return ins;
}

TEST(Instrument, Defaults) {
  Instrument ins;
  EXPECT_TRUE(std::isnan(ins.GetAskPrice()));
  EXPECT_TRUE(std::isnan(ins.GetBidPrice()));
  EXPECT_EQ(ins.TradeStatus(), TradeStatus::UNKNOWN);
  EXPECT_FALSE(ins.IsTradingAllowed(false));
  EXPECT_FALSE(ins.NightTrading());
  EXPECT_EQ(ins.PriceTick(), 0.0);
  EXPECT_EQ(ins.VolumeMultiple(), 1.0);
  EXPECT_EQ(ins.ProductClass(), ProductClass::FUTURE);
  EXPECT_TRUE(std::isnan(ins.base->margin));
}

TEST(Instrument, CheckQuote) {
  Instrument fresh;  // 08:00 at UTC+8 on 1970-01-01: outside the day session
  EXPECT_TRUE(fresh.CheckQuote("20240105"));
  EXPECT_TRUE(fresh.quote_checked.Get());

  Instrument day;
  day.datetime = kJan5At1030;
  EXPECT_FALSE(day.CheckQuote("20240108"));
  EXPECT_FALSE(day.quote_checked.Get());
  EXPECT_FALSE(day.CheckQuote(""));
  EXPECT_TRUE(day.CheckQuote("20240105"));
  EXPECT_TRUE(day.CheckQuote("20240108"));  // remembered
  Instrument copy = day;
  EXPECT_TRUE(copy.CheckQuote("20990101"));

  Instrument night;
  night.datetime = kJan5At2105;
  EXPECT_TRUE(night.CheckQuote("20240108"));
}

TEST(Instrument, CheckQuoteFromSeveralThreads) {
  auto ins = std::make_shared<const Instrument>();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([ins] {
      for (int j = 0; j < 100; ++j) {
        EXPECT_TRUE(ins->CheckQuote("20240105"));
        EXPECT_EQ(ins->ExchangeTimeStr(), "1970-01-01 08:00:00");
      }
    });
  }
  for (auto& t : threads) t.join();
}

TEST(Instrument, ExchangeTimeStr) {
  Instrument ins;
  ins.datetime = 1704421815LL * kSecond + 123456789;
  EXPECT_EQ(ins.ExchangeTimeStr(), "2024-01-05 10:30:15");
}

struct PriceCase {
  const char* name;
  int32_t ask_volume, bid_volume;
  double ask, bid, tick, upper, lower;
  double expected_ask, expected_bid;
};

TEST(Instrument, AskAndBidFallbacks) {
  const double nan = std::nan("");
  const std::vector<PriceCase> cases = {
      {"ask level used even with NaN price", 5, 0, nan, nan, 1, 120, 80, nan, 99999},
      {"ask from bid plus tick", 0, 3, nan, 100, 1, 120, 80, 101, 100},
      {"ask capped by NaN upper limit", 0, 3, nan, 100, 1, nan, 80, nan, 100},
      {"ask with NaN bid gives upper limit", 0, 3, nan, nan, 1, 120, 80, 120, nan},
      {"ask capped at upper limit", 0, 3, nan, 120, 1, 120, 80, 120, 120},
      {"bid from ask minus tick", 2, 0, 100, nan, 1, 120, 95, 100, 99},
      {"bid floored at lower limit", 2, 0, 100, nan, 1, 120, 99.5, 100, 99.5},
      {"no volume either side", 0, 0, 100, 99, 1, 120, 80, nan, nan},
  };
  for (const auto& c : cases) {
    Instrument ins;
    ins.ask_volume[0] = c.ask_volume;
    ins.bid_volume[0] = c.bid_volume;
    ins.ask_price[0] = c.ask;
    ins.bid_price[0] = c.bid;
    ins.base->price_tick = c.tick;
    ins.upper_limit = c.upper;
    ins.lower_limit = c.lower;
    double ask = ins.GetAskPrice();
    if (std::isnan(c.expected_ask)) {
      EXPECT_TRUE(std::isnan(ask)) << c.name;
    } else {
      EXPECT_DOUBLE_EQ(ask, c.expected_ask) << c.name;
    }
    if (c.expected_bid == 99999) continue;  // not part of this case
    double bid = ins.GetBidPrice();
    if (std::isnan(c.expected_bid)) {
      EXPECT_TRUE(std::isnan(bid)) << c.name;
    } else {
      EXPECT_DOUBLE_EQ(bid, c.expected_bid) << c.name;
    }
  }
}

TEST(Instrument, ExchangeRules) {
  Instrument cffex = OnExchange("CFFEX");
  cffex.instrument_id = "IF2401";
  EXPECT_TRUE(cffex.IsCffexIndex());
  cffex.instrument_id = "T2403";
  EXPECT_FALSE(cffex.IsCffexIndex());
  cffex.instrument_id = hwlib::NString();
  EXPECT_FALSE(cffex.IsCffexIndex());
  Instrument lower = OnExchange("cffex");
  lower.instrument_id = "IF2401";
  EXPECT_FALSE(lower.IsCffexIndex());

  EXPECT_TRUE(OnExchange("SHFE").HasCloseToday());
  EXPECT_TRUE(OnExchange("INE").HasCloseToday());
  EXPECT_FALSE(OnExchange("DCE").HasCloseToday());
  EXPECT_FALSE(OnExchange("SHFE", ProductClass::CUS_COMBINE).HasCloseToday());
}

TEST(Instrument, TradeStatusOfLinkedContracts) {
  Instrument lt = OnExchange("LT");
  lt.trade_status = TradeStatus::NOT_TRADING;
  EXPECT_EQ(lt.TradeStatus(), TradeStatus::NOT_TRADING);
  lt.base->underlying = Node("SHFE.cu2105", TradeStatus::CONTINUOUS);
  EXPECT_EQ(lt.TradeStatus(), TradeStatus::CONTINUOUS);

  struct ComboCase {
    int leg;
    int expected;
  };
  for (ComboCase c : std::vector<ComboCase>{{3, 1}, {0, 0}, {5, 5}, {2, 1}}) {
    Instrument combo = OnExchange("DCE", ProductClass::COMBINE);
    combo.base->leg1 = Node("DCE.a", static_cast<TradeStatus>(c.leg));
    EXPECT_EQ(static_cast<int>(combo.TradeStatus()), c.expected) << c.leg;
  }
  Instrument unlinked = OnExchange("DCE", ProductClass::COMBINE);
  unlinked.trade_status = TradeStatus::AUCTION_MATCH;
  EXPECT_EQ(unlinked.TradeStatus(), TradeStatus::AUCTION_MATCH);

  struct CustomCase {
    std::vector<int> legs;
    int expected;
  };
  for (const CustomCase& c : std::vector<CustomCase>{{{5, 2}, 2}, {{5, 5}, 5}, {{2, 1}, 1}, {{}, 5}}) {
    Instrument custom = OnExchange("DCE", ProductClass::CUS_COMBINE);
    int i = 0;
    for (int leg : c.legs) {
      custom.base->custom_legs[Node("DCE.l" + std::to_string(i++), static_cast<TradeStatus>(leg))] =
          1.0;
    }
    EXPECT_EQ(static_cast<int>(custom.TradeStatus()), c.expected);
  }
}

TEST(Instrument, IsTradingAllowed) {
  Instrument czce = OnExchange("CZCE");
  czce.trade_status = TradeStatus::AUCTION_ORDERING;
  EXPECT_TRUE(czce.IsTradingAllowed(false));
  czce.volume = 1;
  EXPECT_FALSE(czce.IsTradingAllowed(false));
  Instrument shfe = OnExchange("SHFE");
  shfe.trade_status = TradeStatus::AUCTION_ORDERING;
  EXPECT_TRUE(shfe.IsTradingAllowed(false));
  EXPECT_FALSE(shfe.IsTradingAllowed(true));
  Instrument combo = OnExchange("DCE", ProductClass::COMBINE);
  combo.trade_status = TradeStatus::AUCTION_ORDERING;
  EXPECT_FALSE(combo.IsTradingAllowed(false));
  for (Instrument* ins : {&czce, &shfe, &combo}) {
    ins->trade_status = TradeStatus::CONTINUOUS;
    EXPECT_TRUE(ins->IsTradingAllowed(false));
    EXPECT_TRUE(ins->IsTradingAllowed(true));
  }
}

TEST(Instrument, GetTradeStatusCurrentAndPrevious) {
  EXPECT_EQ(Instrument::GetTradeStatus(nullptr, false), TradeStatus::UNKNOWN);
  auto node = Node("SHFE.cu2105", TradeStatus::CONTINUOUS);
  EXPECT_EQ(Instrument::GetTradeStatus(node, false), TradeStatus::CONTINUOUS);
  EXPECT_EQ(Instrument::GetTradeStatus(node, true), TradeStatus::UNKNOWN);  // no earlier commit
  auto previous = std::make_shared<Instrument>();
  previous->trade_status = TradeStatus::AUCTION_ORDERING;
  node->prev_commit_content = previous;
  EXPECT_EQ(Instrument::GetTradeStatus(node, true), TradeStatus::AUCTION_ORDERING);

  auto combo_node = std::make_shared<ContentNode<Instrument>>("DCE.sp");
  auto combo = std::make_shared<Instrument>(OnExchange("DCE", ProductClass::COMBINE));
  combo->base->leg1 = node;
  combo_node->content = combo;
  EXPECT_EQ(Instrument::GetTradeStatus(combo_node, true), TradeStatus::NOT_TRADING);
  EXPECT_EQ(Instrument::GetTradeStatus(combo_node, false), TradeStatus::CONTINUOUS);
}

TEST(MarketDataKeys, AllKinds) {
  EXPECT_EQ(Instrument::MakeKey("SHFE", "cu2105"), "SHFE.cu2105");
  Product product;
  product.product_id = "cu";
  product.exchange_id = "SHFE";
  EXPECT_EQ(product.GetKey(), "cu.SHFE");
  EXPECT_EQ(Product::MakeKey("cu", "SHFE"), "cu.SHFE");
  Product unnamed;
  unnamed.exchange_id = "SHFE";
  EXPECT_EQ(unnamed.GetKey(), ".SHFE");
  Exchange exchange;
  exchange.exchange_id = "SHFE";
  EXPECT_EQ(exchange.GetKey(), "SHFE");
  EXPECT_EQ(Exchange::MakeKey("SHFE"), "SHFE");
  EXPECT_EQ(Session().GetKey(), "md_session");
  EXPECT_EQ(Session::MakeKey(), "md_session");
  KlineInfo kline;
  kline.symbol = "SHFE.cu2105";
  kline.duration = 60000000000LL;
  EXPECT_EQ(kline.GetKey(), "SHFE.cu2105@60000000000");
  EXPECT_EQ(KlineInfo::MakeKey("SHFE.cu2105", -5), "SHFE.cu2105@-5");
  ChartContent chart;
  chart.chart_id = "c1";
  EXPECT_EQ(chart.GetKey(), "c1");
  TickInfo tick;
  tick.symbol = "SHFE.cu2105";
  EXPECT_EQ(tick.GetKey(), TickInfo::MakeKey("SHFE.cu2105"));
}

TEST(Exchange, GetDateTime) {
  hwlib::MockDateTime(5 * kSecond);
  Exchange exchange;
  EXPECT_EQ(exchange.GetDateTime(), 5 * kSecond);
  exchange.time_offset = 3 * kSecond;
  EXPECT_EQ(exchange.GetDateTime(), 8 * kSecond);
  exchange.time_offset = -2 * kSecond;
  EXPECT_EQ(exchange.GetDateTime(), 3 * kSecond);
  hwlib::MockDateTime(0);
}

}  // namespace

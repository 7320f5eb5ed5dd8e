// Test fixture of the views library: fake market data and rates, a test core, the logger
// (with its records captured so that soft assertions can be counted) and record builders.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "front_views/views_test_fakes.h"
#include "front_views/front_core_calculator.h"
#include "front_views/views_test_core.h"
#include "front_views/view_util.h"
#include "jotlog/jotlog.h"

namespace lm::testing {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::OrderStatus;
using hwlib::future::PositionHedgeType;
using hwlib::future::PriceType;

// Wires one FrontCoreCalculator to a TestCore, a ViewsMdService and a ViewsRateService, all built
// anew for each test. Tests prepare instruments and rates through md and rates, feed records built
// by Order and Trade into core, then read the results back with core->Get and check Asserts.
class ViewsFixture : public ::testing::Test {
 protected:
  ViewsFixture()
      : md(std::make_shared<ViewsMdService>()),
        rates(std::make_shared<ViewsRateService>()),
        core(std::make_shared<TestCore>()) {
    // Set before the calculator is built, so that records logged during its construction are
    // captured too.
    jotlog::SetOutput(&log_text);
    calc = std::make_shared<FrontCoreCalculator>(core, md, rates, logger);
  }
  // The destructor body runs before the members are destroyed, so the logger lets go of log_text
  // while the stream still exists.
  ~ViewsFixture() override { jotlog::SetOutput(nullptr); }

  // Number of soft assertions logged so far.
  int Asserts() const {
    const std::string all = log_text.str();
    int n = 0;
    // Stepping one character past each match finds the next one; two occurrences in the text give
    // 2. The count is cumulative, so a test interested in one step compares the values before and
    // after it.
    for (size_t pos = 0; (pos = all.find("assert log", pos)) != std::string::npos; ++pos) ++n;
    return n;
  }

  // Enters a position directly, as a snapshot would.
  void SetPosition(const std::string& user, const std::string& symbol, const std::function<void(LmPosition&)>& fill) {
    // Writes straight to the database without calling the core's position list. The key comes from
    // the arguments, so a fill that changes user_key or instrument_id does not move the record.
    core->db->ReplaceRecord<LmPosition>(front_views_detail::PositionKey(user, symbol),
                                        [&](std::shared_ptr<LmPosition> p) {
                                          const auto dot = symbol.find('.');
                                          p->user_key = user;
                                          p->investor_id = user;
                                          p->exchange_id = symbol.substr(0, dot);
                                          p->instrument_id = symbol.substr(dot + 1);
                                          // Runs last, so fill can override the identity fields
                                          // set above.
                                          fill(*p);
                                        });
    core->db->CommitTransaction();
  }

  static LmOrder Order(const std::string& user, const std::string& id, const std::string& symbol, Direction d,
                       Offset o, double price, int volume, OrderHedgeFlag h = OrderHedgeFlag::SPECULATION) {
    LmOrder order;
    // "EXCH.ID" splits at the first dot into "EXCH" and "ID". Without a dot, npos + 1 wraps to 0
    // and both fields receive the whole text.
    const auto dot = symbol.find('.');
    order.user_key = user;
    order.user_id = user;
    order.investor_id = user;
    order.order_id = id;
    order.exchange_id = symbol.substr(0, dot);
    order.instrument_id = symbol.substr(dot + 1);
    order.exchange_order_id = "x" + id;
    order.direction = d;
    order.offset = o;
    order.hedge_flag = h;
    order.price_type = PriceType::LIMIT;
    order.volume_condition = hwlib::future::OrderVolumeCondition::ANY;
    order.time_condition = hwlib::future::OrderTimeCondition::GFD;
    order.force_close_reason = hwlib::future::ForceCloseReason::NOT_FORCE_CLOSE;
    order.limit_price = price;
    order.volume_orign = volume;
    // Nothing is traded yet; a test of a partial fill lowers this itself, since Trade leaves the
    // order untouched.
    order.volume_left = volume;
    order.status = OrderStatus::ALIVE;
    order.lm_account_id = 7;
    return order;
  }

  // Only builds the record; a symbol other than the order's own suits a trade in one leg of a
  // combination.
  static LmTrade Trade(const LmOrder& order, const std::string& trade_id, int volume, double price,
                       const std::string& symbol = "") {
    LmTrade t;
    t.user_key = order.user_key;
    t.user_id = order.user_id;
    t.investor_id = order.investor_id;
    t.order_id = order.order_id;
    t.exchange_order_id = order.exchange_order_id;
    t.exchange_trade_id = trade_id;
    const std::string s = symbol.empty() ? order.Symbol() : symbol;
    const auto dot = s.find('.');
    t.exchange_id = s.substr(0, dot);
    t.instrument_id = s.substr(dot + 1);
    t.direction = order.direction;
    t.offset = order.offset;
    t.hedge_flag = order.hedge_flag;
    t.volume = volume;
    t.price = price;
    t.lm_account_id = order.lm_account_id;
    return t;
  }

  std::ostringstream log_text;
  jotlog::Logger logger;
  std::shared_ptr<ViewsMdService> md;
  std::shared_ptr<ViewsRateService> rates;
  std::shared_ptr<TestCore> core;
  std::shared_ptr<FrontCoreCalculator> calc;
};

}  // namespace lm::testing

// Fixture of the view tests: every view built on the test core in the core's order, the rate
// view with a user-to-group table of its own.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "front_core/account_helpers.h"
#include "front_views/front_core_account_view.h"
#include "front_views/front_core_order_view.h"
#include "front_views/front_core_position_account_view.h"
#include "front_views/front_core_position_view.h"
#include "front_views/front_core_rate_view.h"
#include "front_views/front_core_trade_view.h"
#include "front_views/record_edits.h"
#include "front_views/view_util.h"
#include "front_views/views_test_fixture.h"

namespace lm::testing {

using front_views_detail::AccountKey;
using front_views_detail::PositionKey;

class ViewsTest : public ViewsFixture {
 protected:
  // edits has to exist before the five views that share it, and EndEachStep is called once those
  // views are built. The trading day is set last, when the rate view is in place too.
  ViewsTest() {
    auto* flag = &core->snap_changed;
    auto edits = std::make_shared<RecordEdits>(core->db);
    views.push_back(edits);
    views.push_back(std::make_shared<FrontCoreTradeView>(core, calc, md, core->db, edits, logger));
    views.push_back(std::make_shared<FrontCoreOrderView>(core, calc, md, core->db, edits, logger));
    views.push_back(std::make_shared<FrontCorePositionView>(core, calc, md, core->db, edits, flag, logger));
    views.push_back(std::make_shared<FrontCoreAccountView>(core, calc, md, core->db, edits, flag, logger));
    views.push_back(std::make_shared<FrontCorePositionAccountView>(core, calc, md, core->db, edits, flag, logger));
    RecordEdits::EndEachStep(*core, edits);
    // Reads groups at call time, so a test may fill the map after construction. A user without an
    // entry yields nullopt, not group 0.
    auto group_of = [this](const std::string& user) -> std::optional<long> {
      auto it = groups.find(user);
      if (it == groups.end()) return std::nullopt;
      return it->second;
    };
    views.push_back(std::make_shared<FrontCoreRateView>(core, calc, md, group_of, core->db, flag, logger));
    core->SetStatus(20240105, CoreStatus::TRADING);
  }

  std::shared_ptr<const LmAccount> Account(const std::string& user) { return core->Get<LmAccount>(AccountKey(user)); }
  std::shared_ptr<const LmPosition> Position(const std::string& user, const std::string& symbol) {
    return core->Get<LmPosition>(PositionKey(user, symbol));
  }
  // Looks up by the key of the argument, so the order passed in may be out of date in its other
  // fields.
  std::shared_ptr<const LmOrder> StoredOrder(const LmOrder& order) { return core->Get<LmOrder>(order.GetKey()); }
  std::shared_ptr<const LmTrade> StoredTrade(const LmTrade& trade) { return core->Get<LmTrade>(trade.GetKey()); }

  // The account comes into being through the deposit input, not through a record written directly.
  void OpenAccount(const std::string& user, double deposit) {
    hwlib::future::TransferMoney t(user);
    t.amount = deposit;
    t.is_deposit = true;
    core->InputTransfer(t, 7);
  }

  // The order with its status, left volume and an order input.
  void Enter(LmOrder* order, OrderStatus status, int volume_left) {
    // Changes the caller's order, so successive calls carry one order through its life.
    order->status = status;
    order->volume_left = volume_left;
    core->InputOrder(*order);
  }

  std::map<std::string, long> groups;
  // Keeps the views alive for the test; shared_ptr<void> still destroys each by its real type.
  // Declared after groups, which the rate view reads, so the views are released first.
  std::vector<std::shared_ptr<void>> views;
};

// The default day lies before the 20240105 that ViewsTest sets; pass that day for a lot opened
// today.
inline std::shared_ptr<hwlib::future::PositionDetail> Lot(int volume, double price, int day = 20240104) {
  auto d = std::make_shared<hwlib::future::PositionDetail>();
  d->volume = volume;
  d->open_price = price;
  d->open_trading_day = day;
  return d;
}

}  // namespace lm::testing

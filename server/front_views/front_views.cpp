/*
 * Creates the calculator, the views and the checker and hands them back in one FrontCoreParts. The
 * calculator comes first because the trade, order, position, account, position-account and rate
 * views and the checker all take it. The edit set comes next because the five views after it write
 * their record changes through it. The two check functions capture the checker by shared pointer,
 * so it lives at least as long as either of them.
 */
#include "front_views/front_views.h"

#include "front_views/front_core_account_view.h"
#include "front_views/front_core_calculator.h"
#include "front_views/front_core_checker.h"
#include "front_views/front_core_order_view.h"
#include "front_views/front_core_position_account_view.h"
#include "front_views/front_core_position_view.h"
#include "front_views/front_core_rate_view.h"
#include "front_views/front_core_trade_view.h"
#include "front_views/record_edits.h"

namespace lm {

FrontCoreParts BuildFrontCoreViews(std::shared_ptr<FrontCoreInterface> self, std::shared_ptr<MdService> md,
                                   std::shared_ptr<RateService> rates, std::shared_ptr<UserGroupRole> users,
                                   std::shared_ptr<FrontCoreDb> db, std::atomic<bool>* snap_changed,
                                   jotlog::Logger& logger) {
  FrontCoreParts parts;
  auto calc = std::make_shared<FrontCoreCalculator>(self, md, rates, logger);
  parts.calculator = calc;
  // Construction order is registration order, and so the order the core calls them in. The
  // views a trade runs through change its records in one edit set, stored after the last.
  auto edits = std::make_shared<RecordEdits>(db);
  // The edit set is kept among the views, so the parts own it along with the views that share it.
  parts.views.push_back(edits);
  parts.views.push_back(std::make_shared<FrontCoreTradeView>(self, calc, md, db, edits, logger));
  parts.views.push_back(std::make_shared<FrontCoreOrderView>(self, calc, md, db, edits, logger));
  parts.views.push_back(std::make_shared<FrontCorePositionView>(self, calc, md, db, edits, snap_changed, logger));
  parts.views.push_back(std::make_shared<FrontCoreAccountView>(self, calc, md, db, edits, snap_changed, logger));
  parts.views.push_back(
      std::make_shared<FrontCorePositionAccountView>(self, calc, md, db, edits, snap_changed, logger));
  // Must stay behind the five views that write to edits: registered earlier, it would end a step
  // before the later ones had made their changes. The rate view gets db but no edits, so it can
  // follow. A null self has no core to register on.
  if (self) RecordEdits::EndEachStep(*self, edits);
  parts.views.push_back(std::make_shared<FrontCoreRateView>(self, calc, md, users, db, snap_changed, logger));
  auto checker = std::make_shared<FrontCoreChecker>(self, calc, md, rates, db, logger);
  parts.views.push_back(checker);
  parts.check_order = [checker](const hwlib::future::InsertOrder& order, std::string* msg) {
    return checker->CheckInsertOrder(order, msg);
  };
  parts.check_exec_order = [checker](const hwlib::future::InsertExecOrder& order, std::string* msg) {
    return checker->CheckInsertExecOrder(order, msg);
  };
  return parts;
}

}  // namespace lm

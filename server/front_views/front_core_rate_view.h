// Re-applies a changed margin or commission rate of a user group to the front core's records
// priced with the old one: position margins, frozen margins of alive opening orders, trade
// commissions and frozen commissions of alive orders, moving each difference into the
// owner's account. Only records of users directly in the group; real accounts never.
// Main thread only, inside the core's InputMargin / InputCommission.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "front_core/front_core_db.h"
#include "model/model_enum.h"
#include "nodedb/node_db_view.h"
#include "users/user_group_role.h"

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

class FrontCoreCalculator;
class FrontCoreInterface;
class MdService;

class FrontCoreRateView {
 public:
  // The group of the user named user_key, or none when there is no such user.
  using GroupOfUser = std::function<std::optional<long>(const std::string& user_key)>;

  // Registers the margin and commission callbacks on core and opens its two order views.
  FrontCoreRateView(std::shared_ptr<FrontCoreInterface> core, std::shared_ptr<FrontCoreCalculator> calculator,
                    std::shared_ptr<MdService> md, std::shared_ptr<UserGroupRole> users,
                    std::shared_ptr<FrontCoreDb> db, std::atomic<bool>* snap_changed, jotlog::Logger& logger);
  // The same with the owner lookup given directly.
  FrontCoreRateView(std::shared_ptr<FrontCoreInterface> core, std::shared_ptr<FrontCoreCalculator> calculator,
                    std::shared_ptr<MdService> md, GroupOfUser group_of, std::shared_ptr<FrontCoreDb> db,
                    std::atomic<bool>* snap_changed, jotlog::Logger& logger);
  virtual ~FrontCoreRateView();

  // An empty target, direction INVALID and hedge (offset) INVALID each match everything; a
  // target matches every symbol that contains it.
  void ProcessMargin(long group_id, const std::string& target, const hwlib::future::Direction& direction,
                     const hwlib::future::PositionHedgeType& hedge);
  void ProcessFrozenMargin(long group_id, const std::string& target, const hwlib::future::Direction& direction,
                           const hwlib::future::PositionHedgeType& hedge);
  void ProcessCommission(long group_id, const std::string& target, const hwlib::future::Direction& direction,
                         const hwlib::future::Offset& offset);
  void ProcessFrozenCommission(long group_id, const std::string& target, const hwlib::future::Direction& direction,
                               const hwlib::future::Offset& offset);

 private:
  bool IsOwnedBy(const std::string& user_key, long group_id) const;
  void UpdateTradeCommission(LmTrade* trade) const;
  // Applies move to the front account of user_key (not a real account) and re-balances it.
  void MoveIntoAccount(const std::string& user_key, const std::string& investor_id, int64_t lm_account_id,
                       const std::function<void(LmAccount*)>& move);

  std::weak_ptr<FrontCoreInterface> core_;
  std::shared_ptr<FrontCoreCalculator> calculator_;
  std::shared_ptr<MdService> md_;
  GroupOfUser group_of_;
  std::shared_ptr<FrontCoreDb> db_;
  std::atomic<bool>* snap_changed_;
  jotlog::Logger& logger_;
  std::shared_ptr<hwlib::NodeDbView<LmOrder>> alive_open_orders_;
  std::shared_ptr<hwlib::NodeDbView<LmOrder>> alive_orders_;
};

}  // namespace lm
